"""What the Windows build leaves: a .pyd that imports only system DLLs and 3.6's python3.dll, and
the zip and wheel a user of the terminal downloads. Needs the build, not wine."""
import base64
import glob
import hashlib
import io
import os
import re
import subprocess
import sys
import zipfile

import pytest

from tests.support import ROOT
from tests.support.windows import PYD

sys.path.insert(0, os.path.join(ROOT, "sim"))
from quorvane_sim.config.reader import read_configuration  # noqa: E402

# Without the cross compiler, a build-win64/ left from another machine's run is not this tree's build.
needs_pyd = pytest.mark.skipif(
    bool(os.environ.get("QUORVANE_WINDOWS_BUILD_SKIP")) or not os.path.exists(PYD),
    reason=os.environ.get("QUORVANE_WINDOWS_BUILD_SKIP") or "no build-win64/quorvane.pyd (bash scripts/build.sh --windows)")


@needs_pyd
def test_the_pyd_imports_only_system_dlls_and_the_36_python3_dll():
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "check-abi3"), "--list", PYD],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    assert proc.returncode == 0, proc.stdout
    assert "warning" not in proc.stdout  # PyInit_quorvane exported, no DLL to ship beside it
    dlls = sorted(re.findall(r"^  (\S+\.dll): \d+ names$", proc.stdout, re.M), key=str.lower)
    assert dlls == ["KERNEL32.dll", "msvcrt.dll", "python3.dll"], proc.stdout


def dist_file(pattern):
    found = sorted(glob.glob(os.path.join(ROOT, "dist", pattern)))
    if not found:
        pytest.skip("no dist/%s (make windows)" % pattern)
    return found[-1]


def sha(data):
    return hashlib.sha256(data).hexdigest()


@needs_pyd
def test_the_zip_holds_what_the_install_guide_names():
    archive = zipfile.ZipFile(dist_file("quorvane-*-win64.zip"))
    folder = os.path.basename(archive.filename)[:-len(".zip")]
    names = sorted(n[len(folder) + 1:] for n in archive.namelist())
    wheel = [n for n in names if n.endswith("-cp36-abi3-win_amd64.whl")]
    assert names == sorted(["quorvane.pyd", "host_strategy.py", "quorvane_config.txt", "INSTALL_zh.txt"] + wheel)
    read = lambda name: archive.read(folder + "/" + name)  # noqa: E731
    assert sha(read("quorvane.pyd")) == sha(open(PYD, "rb").read())
    config = read("quorvane_config.txt")
    with pytest.raises(UnicodeDecodeError):
        config.decode("utf-8")
    sample = read_configuration("quorvane_config.txt", data=config)
    members = sample.accepted()
    assert sample.reading.encoding == "gbk" and list(members) == ["512880.SH", "512660.SH"] and members["512880.SH"]["name"] == "证券ETF"
    guide = read("INSTALL_zh.txt").decode("utf-8-sig")
    for text in ("quorvane.pyd", "site-packages", "pandas", "bin.x64", "用户参数读取成功", "quorvane_param.tmp"):
        assert text in guide
    assert guide.replace("\r\n", "\n") == io.open(os.path.join(ROOT, "docs", "windows-install.zh.md"),
                                                  encoding="utf-8").read()


@needs_pyd
def test_the_wheel_records_every_file_with_its_hash():
    wheel = zipfile.ZipFile(dist_file("quorvane-*-cp36-abi3-win_amd64.whl"))
    info = [n for n in wheel.namelist() if n.endswith(".dist-info/WHEEL")][0].rsplit("/", 1)[0]
    assert "Tag: cp36-abi3-win_amd64" in wheel.read(info + "/WHEEL").decode()
    metadata = wheel.read(info + "/METADATA").decode()
    assert all("Requires-Dist: %s" % p in metadata for p in ("pandas", "numpy", "scipy"))
    rows = [line.split(",") for line in wheel.read(info + "/RECORD").decode().splitlines()]
    assert sorted(r[0] for r in rows) == sorted(wheel.namelist())
    for name, digest, size in rows:
        if name == info + "/RECORD":
            assert digest == size == ""
            continue
        data = wheel.read(name)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == ("sha256=" + expected, len(data)), name
    assert sha(wheel.read("quorvane.pyd")) == sha(open(PYD, "rb").read())
    assert "quorvane_sim/cli.py" in wheel.namelist()
    catalogue = "quorvane_sim/locale/zh_CN/LC_MESSAGES/quorvane_sim.mo"
    with io.open(os.path.join(ROOT, "sim", catalogue), "rb") as handle:
        assert wheel.read(catalogue) == handle.read()
    assert not [n for n in wheel.namelist() if n.endswith(".po")]
    assert "quorvane-sim = quorvane_sim.cli:main" in wheel.read(info + "/entry_points.txt").decode()
