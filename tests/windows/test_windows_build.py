"""What the Windows build leaves: a .pyd that imports only system DLLs and 3.6's python3.dll, and
the zip and wheel a user of the terminal downloads. Needs the build, not wine."""
import base64
import collections
import glob
import hashlib
import io
import json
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
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import windows_dist  # noqa: E402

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


def members(data):
    """The members of a sample configuration (GBK, CRLF, one member a line), in their order, read as every
    command reads a configuration: as GBK, one way only."""
    sample = read_configuration("quorvane_config.txt", data=data)
    assert sample.reading.encoding == "gbk" and not sample.reading.ambiguous
    return sample.accepted()


@needs_pyd
def test_the_zip_holds_what_the_install_guide_names():
    archive = zipfile.ZipFile(dist_file("quorvane-*-win64.zip"))
    folder = os.path.basename(archive.filename)[:-len(".zip")]
    names = sorted(n[len(folder) + 1:] for n in archive.namelist())
    wheel = [n for n in names if n.endswith("-cp36-abi3-win_amd64.whl")]
    bars = ["bars/510880.SH_1min.csv", "bars/510880.SH_daily.csv"]
    assert names == sorted(["quorvane.pyd", "host_strategy.py", "INSTALL_zh.txt"] + list(windows_dist.SAMPLE_CONFIGS)
                           + wheel + bars)
    read = lambda name: archive.read(folder + "/" + name)  # noqa: E731
    assert sha(read("quorvane.pyd")) == sha(open(PYD, "rb").read())
    assert read("host_strategy.py") == open(os.path.join(ROOT, "examples", "host_strategy.py"), "rb").read()
    guide = read("INSTALL_zh.txt").decode("utf-8-sig")
    assert guide.replace("\r\n", "\n") == io.open(os.path.join(ROOT, "docs", "windows-install.zh.md"),
                                                  encoding="utf-8").read()
    # The guide names every file of the zip, the wheel and the folder by their real names.
    for name in names:
        assert name.replace("/", "\\") in guide, name
    assert "%s.zip" % folder in guide
    assert set(re.findall(r"quorvane-[^\s`\[]*\.whl", guide)) == set(wheel)  # no placeholder for the version
    samples = {}
    for name in windows_dist.SAMPLE_CONFIGS:
        data = read(name)
        with pytest.raises(UnicodeDecodeError):
            data.decode("utf-8")  # GBK, as Notepad saves "ANSI" on a Chinese Windows: read as GBK, never two ways
        assert b"\r\n" in data
        samples[name] = members(data)
    held, empty = samples["quorvane_config.txt"], samples["quorvane_config_empty_account.txt"]
    # Every code of the samples has the bars the guide's commands give it.
    assert list(held) == list(empty) == [windows_dist.SAMPLE_CODE]
    held, empty = held[windows_dist.SAMPLE_CODE], empty[windows_dist.SAMPLE_CODE]
    # The two differ where the guide says, and in nothing else.
    assert [k for k in held if held[k] != empty[k]] == ["firstBuyFlag", "planPositionAmount"]
    assert (held["firstBuyFlag"], held["planPositionAmount"], empty["firstBuyFlag"], empty["planPositionAmount"]) == (
        "手工填写", 5000, "自动买入", 0)
    assert '"firstBuyFlag":"手工填写","planPositionAmount":5000' in guide
    assert '"firstBuyFlag":"自动买入","planPositionAmount":0' in guide
    # The guide's example line is the sample as shipped; its sentences name every key of it.
    assert read("quorvane_config.txt").decode("gbk").strip() in guide
    for key in held:
        assert "- `%s`：" % key in guide, key


@needs_pyd
def test_the_sample_bars_are_rows_of_the_bundled_bars_as_they_stand():
    archive = zipfile.ZipFile(dist_file("quorvane-*-win64.zip"))
    folder = os.path.basename(archive.filename)[:-len(".zip")]
    guide = archive.read(folder + "/INSTALL_zh.txt").decode("utf-8-sig")
    first, last = windows_dist.SAMPLE_DAYS
    for period, since, rows in (("1min", first, 5 * 240), ("daily", windows_dist.SAMPLE_DAILY_FROM, None)):
        name = "%s_%s.csv" % (windows_dist.SAMPLE_CODE, period)
        shipped = archive.read("%s/bars/%s" % (folder, name)).splitlines(True)
        with open(os.path.join(ROOT, "data", name), "rb") as handle:
            bundled = handle.read().splitlines(True)
        assert shipped[0] == bundled[0]
        start = bundled.index(shipped[1])
        assert shipped[1:] == bundled[start:start + len(shipped) - 1]  # a run of rows, none changed
        days = sorted(set(row[:10].decode() for row in shipped[1:]))
        assert days[0] >= since and days[-1] == last
        assert bundled[start - 1][:10].decode() < since and bundled[start + len(shipped) - 1][:10].decode() > last
        if rows:
            assert len(shipped) - 1 == rows and len(days) == 5
        assert "%s 至 %s" % (days[0] if rows else since, last) in guide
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
