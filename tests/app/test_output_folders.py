"""The folders runs write into keep the user's files: a folder of someone else's files is refused (or, with
--into-existing, written beside them without replacing one), the files a run replaces or removes are
only those its manifest lists and that are still as a run left them, an input of the run never lies in
the folder it writes (the configuration is always copied, never traded in place), and no write follows
a link, replaces a FIFO or a device, or leaves half a file on a full disk."""
import errno
import hashlib
import io
import json
import os
import stat
import subprocess
import tempfile

import pytest

from quorvane_sim import cli, safe_files
from quorvane_sim.app import output_folders

from tests.support.cli import write_config

RANGE = ["--start", "2022-03-14", "--end", "2022-03-15"]
MANIFEST = output_folders.MANIFEST
# A user's files, named as a run's report files are, and one of their own.
SEEDED = {"trades.csv": b"my own trades\n", "summary.json": b'{"mine": true}\n', "report.html": b"<p>mine</p>\n",
          "console.txt": b"my console\n", "notes.txt": "my notes 笔记\n".encode("utf-8")}


def _tree(folder):
    """{path under folder: (kind, sha256 of a file's bytes or a link's target)} of everything there."""
    found = {}
    for here, dirs, names in os.walk(str(folder)):
        for name in dirs + names:
            path = os.path.join(here, name)
            relative = os.path.relpath(path, str(folder))
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                found[relative] = ("link", os.readlink(path))
            elif stat.S_ISREG(mode):
                with open(path, "rb") as handle:
                    found[relative] = ("file", hashlib.sha256(handle.read()).hexdigest())
            else:
                found[relative] = ("other", None)
    return found


def _seed(folder):
    os.makedirs(str(folder))
    for name, data in SEEDED.items():
        with open(os.path.join(str(folder), name), "wb") as handle:
            handle.write(data)
    return _tree(folder)


def _run(argv, capsys):
    status = cli.main(argv)
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def config(tmp_path):
    return write_config(tmp_path / "grid.txt", codes=["510880.SH"])


def _backtest(config, out, *extra):
    return ["backtest", "--config", config, "--out", str(out), "--quiet", "--no-charts"] + RANGE + list(extra)


def _paper(config, out, *extra):
    return ["paper", "--config", config, "--out", str(out), "--quiet", "--no-charts"] + RANGE + list(extra)


@pytest.mark.parametrize("command", [_backtest, _paper], ids=["backtest", "paper"])
def test_a_folder_of_the_users_files_keeps_every_one_byte_for_byte(tmp_path, config, capsys, command):
    folder = tmp_path / "mine"
    before = _seed(folder)
    status, _, err = _run(command(config, folder), capsys)
    assert status == 1 and err.count("\n") == 1
    assert "holds files but no manifest" in err and "--into-existing" in err
    assert _tree(folder) == before
    # --into-existing writes beside them, never over one: trades.csv is the user's, so nothing runs
    status, _, err = _run(command(config, folder, "--into-existing"), capsys)
    assert status == 1 and err.count("\n") == 1 and "which the tools did not write" in err
    assert _tree(folder) == before


def test_into_existing_writes_beside_the_users_files_and_keeps_them(tmp_path, config, capsys):
    folder = tmp_path / "mine"
    os.makedirs(str(folder))
    (folder / "notes.txt").write_bytes(SEEDED["notes.txt"])
    status, _, err = _run(_backtest(config, folder, "--into-existing"), capsys)
    assert status == 0, err
    assert (folder / "notes.txt").read_bytes() == SEEDED["notes.txt"]
    listed = json.loads((folder / MANIFEST).read_text(encoding="utf-8"))["files"]
    assert "notes.txt" not in listed and {"report.html", "console.txt", "test_quorvane_config.txt"} <= set(listed)
    # a second run replaces what the first wrote, with or without the option, and the notes stay
    status, _, err = _run(_backtest(config, folder), capsys)
    assert status == 0, err
    assert (folder / "notes.txt").read_bytes() == SEEDED["notes.txt"]


def test_a_run_again_replaces_only_what_a_run_wrote_and_what_is_unchanged(tmp_path, config, capsys):
    folder = tmp_path / "run"
    assert _run(_backtest(config, folder), capsys)[0] == 0
    listed = json.loads((folder / MANIFEST).read_text(encoding="utf-8"))
    assert listed["written_by"] == "quorvane_sim"
    with open(str(folder / "report.html"), "rb") as handle:
        assert listed["files"]["report.html"] == hashlib.sha256(handle.read()).hexdigest()
    (folder / "mine.txt").write_bytes(b"mine")
    assert _run(_backtest(config, folder), capsys)[0] == 0
    assert (folder / "mine.txt").read_bytes() == b"mine"
    # the user changed a file a run wrote: it is theirs now, and the run is refused
    (folder / "summary.json").write_bytes(b"{}")
    status, _, err = _run(_backtest(config, folder), capsys)
    assert status == 1 and "summary.json was changed since a run of the tools wrote it" in err
    assert (folder / "summary.json").read_bytes() == b"{}"


def test_an_earlier_runs_charts_go_only_as_far_as_the_manifest_lists_them(tmp_path, config, capsys):
    folder = tmp_path / "run"
    assert _run(_backtest(config, folder), capsys)[0] == 0
    manifest = json.loads((folder / MANIFEST).read_text(encoding="utf-8"))
    manifest["files"]["price_512880_SH.png"] = None  # an earlier run's chart of another code
    (folder / "price_512880_SH.png").write_bytes(b"png")
    (folder / "price_510300_SH.png").write_bytes(b"the user's own chart")
    (folder / MANIFEST).write_text(json.dumps(manifest), encoding="utf-8")
    assert _run(_backtest(config, folder), capsys)[0] == 0
    assert not (folder / "price_512880_SH.png").exists()
    assert (folder / "price_510300_SH.png").read_bytes() == b"the user's own chart"


@pytest.mark.parametrize("where", ["config", "bars", "dividends"])
@pytest.mark.parametrize("option", ["--out", "--workdir"])
def test_a_folder_that_holds_an_input_of_the_run_is_refused(tmp_path, capsys, where, option):
    folder = tmp_path / "terminal"
    os.makedirs(str(folder))
    config = write_config((folder if where == "config" else tmp_path) / "quorvane_config.txt", codes=["510880.SH"])
    from tests.support import ROOT
    bars = os.path.join(ROOT, "data", "510880.SH_5min.csv")
    argv = ["paper", "--config", config, option, str(folder), "--quiet", "--no-charts"] + RANGE
    if where == "bars":
        bars_copy = folder / "trades.csv"  # a bars file named as a report file
        bars_copy.write_bytes(open(bars, "rb").read())
        argv += ["--bars", "510880.SH=%s" % bars_copy]
    if where == "dividends":
        (folder / "events.csv").write_text("code,ex_date,cash_per_unit_cny\n", encoding="utf-8")
        argv += ["--dividends", str(folder / "events.csv")]
    before = _tree(folder)
    status, _, err = _run(argv, capsys)
    assert status == 2 and err.count("\n") == 1
    assert "%s %s holds" % (option, folder) in err and "an input of the run" in err
    assert _tree(folder) == before


def test_the_configuration_is_copied_never_traded_in_place(tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=["510880.SH"])
    with open(config, "rb") as handle:
        mine = handle.read()
    assert _run(_paper(config, tmp_path / "run"), capsys)[0] == 0
    with open(config, "rb") as handle:
        assert handle.read() == mine
    assert (tmp_path / "run" / "quorvane_config.txt").exists()


def test_a_planted_link_is_refused_and_its_target_untouched(tmp_path, config, capsys):
    folder = tmp_path / "run"
    assert _run(_backtest(config, folder), capsys)[0] == 0
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"outside the folder")
    for name in ("test_quorvane_config.txt", "trades.csv"):
        os.remove(str(folder / name))
        os.symlink(str(outside), str(folder / name))
        before = _tree(folder)
        status, _, err = _run(_backtest(config, folder), capsys)
        assert status == 1 and err.count("\n") == 1
        assert "%s is a symbolic link, not a regular file" % (folder / name) in err
        assert outside.read_bytes() == b"outside the folder" and _tree(folder) == before
        os.remove(str(folder / name))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")
def test_status_html_onto_a_fifo_or_a_link_is_refused(tmp_path, config, capsys):
    assert _run(_backtest(config, tmp_path / "run"), capsys)[0] == 0
    fifo = tmp_path / "page.html"
    os.mkfifo(str(fifo))
    status, out, err = _run(["status", "--dir", str(tmp_path / "run"), "--backtest", "--html", str(fifo)], capsys)
    assert status == 1 and out == "" and err.count("\n") == 1
    assert "%s is a FIFO (named pipe), not a regular file" % fifo in err
    assert stat.S_ISFIFO(os.lstat(str(fifo)).st_mode)
    outside = tmp_path / "outside.html"
    outside.write_bytes(b"mine")
    os.symlink(str(outside), str(tmp_path / "link.html"))
    status, _, err = _run(["status", "--dir", str(tmp_path / "run"), "--backtest", "--html",
                           str(tmp_path / "link.html")], capsys)
    assert status == 1 and "is a symbolic link" in err and outside.read_bytes() == b"mine"


def test_check_json_onto_a_device_is_refused(tmp_path, config, capsys):
    if not os.path.exists("/dev/null"):
        pytest.skip("no /dev/null")
    status, _, err = _run(["check", config, "--json", "/dev/null"], capsys)
    assert status == 1 and "/dev/null is a device, not a regular file" in err
    assert stat.S_ISCHR(os.lstat("/dev/null").st_mode)


@pytest.mark.parametrize("out, says", [
    ("", "--out names no folder (it is empty)"),
    ("{file}", "exists and is not a folder"),
    ("{file}/below", "cannot create the folder"),
    ("/proc/1/quorvane-out", "cannot create the folder /proc/1/quorvane-out"),
])
def test_an_empty_or_unwritable_out_is_one_line(tmp_path, config, capsys, out, says):
    (tmp_path / "a-file").write_bytes(b"x")
    if out.startswith("/proc") and not os.path.isdir("/proc/1"):
        pytest.skip("no /proc")
    status, _, err = _run(_backtest(config, out.format(file=tmp_path / "a-file")), capsys)
    assert status in (1, 2) and err.count("\n") == 1 and says in err, err
    assert "Traceback" not in err


def test_a_damaged_manifest_is_refused(tmp_path, config, capsys):
    folder = tmp_path / "run"
    assert _run(_backtest(config, folder), capsys)[0] == 0
    for text in ("{", '{"written_by": "quorvane_sim", "files": {"../../etc/passwd": null}}', "[]"):
        (folder / MANIFEST).write_text(text, encoding="utf-8")
        status, _, err = _run(_backtest(config, folder), capsys)
        assert status == 1 and "cannot be read as the manifest of the tools" in err


class _FailingHandle(io.BytesIO):
    def write(self, data):
        io.BytesIO.write(self, data)
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def test_a_write_that_fails_leaves_the_old_file_and_no_part(tmp_path):
    target = tmp_path / "summary.json"
    target.write_bytes(b"old")
    with pytest.raises(safe_files.WriteError) as failed:
        with safe_files.replacing(str(target), "wb") as handle:
            handle.write(b"half")
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    assert str(failed.value) == "cannot write %s: the disk is full (nothing of it was left behind)" % target
    assert target.read_bytes() == b"old" and os.listdir(str(tmp_path)) == ["summary.json"]


@pytest.fixture
def small_disk():
    """A 1 MiB file system of its own (tmpfs)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs the superuser")
    folder = tempfile.mkdtemp(prefix="qv-out-disk-")
    if subprocess.call(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder], stderr=subprocess.DEVNULL):
        os.rmdir(folder)
        pytest.skip("this machine does not let the tests mount a tmpfs")
    try:
        yield folder
    finally:
        subprocess.call(["umount", folder])
        os.rmdir(folder)


def test_a_full_disk_is_one_line_and_leaves_no_half_written_file(small_disk, tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt")
    status, _, err = _run(["backtest", "--config", config, "--out", os.path.join(small_disk, "run"), "--quiet",
                           "--start", "2022-03-01", "--end", "2022-03-31"], capsys)
    assert status == 1 and err.count("\n") == 1 and "the disk is full" in err, err
    left = os.listdir(os.path.join(small_disk, "run"))
    assert not [n for n in left if n.endswith(safe_files.PART_SUFFIX)]
    listed = json.loads(open(os.path.join(small_disk, "run", MANIFEST), encoding="utf-8").read())["files"]
    for name in left:  # whatever is there is whole: listed with the digest of what was written
        if name != MANIFEST and listed.get(name):
            with open(os.path.join(small_disk, "run", name), "rb") as handle:
                assert hashlib.sha256(handle.read()).hexdigest() == listed[name]
