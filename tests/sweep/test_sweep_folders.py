"""A sweep's folder keeps the user's files as a run's does: a folder of someone else's files is refused (and
with --into-existing a file of a sweep's name that a sweep did not write), a sweep again in its own folder
replaces what the earlier one wrote, best/ and consoles/ included, and an input never lies in the folder."""
import hashlib
import json
import os

import pytest

from tests.support.cli import write_config
from tests.support.sweep import NO_DASK, finish, have_dask, sweep_command

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

ARGS = ["--vary", "upGridRate=0.006,0.01", "--start", "2022-03-14", "--end", "2022-03-16", "--workers", "2",
        "--no-charts", "--quiet"]
SEEDED = {"trades.csv": b"my own trades\n", "summary.json": b'{"mine": true}\n', "report.html": b"<p>mine</p>\n",
          "console.txt": b"my console\n", "notes.txt": b"my notes\n", "sweep.csv": b"my own sweep\n"}


def _digests(folder):
    found = {}
    for here, _dirs, names in os.walk(str(folder)):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as handle:
                found[os.path.relpath(path, str(folder))] = hashlib.sha256(handle.read()).hexdigest()
    return found


def _sweep(tmp_path, out, *extra):
    base = write_config(tmp_path / "grid.txt", codes=["510880.SH"])
    return finish(sweep_command(["--config", base, "--out", str(out)] + ARGS + list(extra), tmp_path))


def test_a_sweep_pointed_at_the_users_folder_keeps_every_file(tmp_path):
    folder = tmp_path / "mine"
    folder.mkdir()
    for name, data in SEEDED.items():
        (folder / name).write_bytes(data)
    before = _digests(folder)
    status, _, err = _sweep(tmp_path, folder)
    assert status == 1 and err.count("\n") == 1 and "holds files but no manifest" in err, err
    status, _, err = _sweep(tmp_path, folder, "--into-existing")
    assert status == 1 and err.count("\n") == 1 and "holds sweep.csv, which the tools did not write" in err, err
    assert _digests(folder) == before
    # without a file of a sweep's name in the way, --into-existing writes beside the user's files
    os.remove(str(folder / "sweep.csv"))
    before = _digests(folder)
    status, _, err = _sweep(tmp_path, folder, "--into-existing", "--keep-console")
    assert status == 0, err
    after = _digests(folder)
    assert dict((k, after[k]) for k in before) == before
    listed = json.loads((folder / ".quorvane-manifest.json").read_text(encoding="utf-8"))
    assert {"sweep.csv", "sweep.json", "best_config.txt"} <= set(listed["files"])
    assert set(listed["folders"]) == {"best", "consoles"}
    # the best point's report: a run folder with a manifest of its own
    assert json.loads((folder / "best" / ".quorvane-manifest.json").read_text(encoding="utf-8"))["files"]
    # again, without consoles: the earlier sweep's consoles/ goes, the user's files stay
    status, _, err = _sweep(tmp_path, folder)
    assert status == 0, err
    assert not (folder / "consoles").exists() and (folder / "best" / "report.html").exists()
    after = _digests(folder)
    assert dict((k, after[k]) for k in before) == before


def test_a_sweep_whose_folder_holds_its_configuration_is_refused(tmp_path):
    base = write_config(tmp_path / "grid.txt", codes=["510880.SH"])
    status, _, err = finish(sweep_command(["--config", base, "--out", str(tmp_path)] + ARGS, tmp_path))
    assert status == 2 and err.count("\n") == 1 and "an input of the run (the configuration)" in err, err
    assert sorted(os.listdir(str(tmp_path))) == ["grid.txt"]
