"""The Windows module in the official Windows CPython (3.8.10 x64) under wine, in cp936: the same
console and the same files as the Linux module on the same runs, its files in GBK, the encodings
a Windows user has, and a save against a file that another process holds open."""
import os
import re
import subprocess
import sys

import pytest

from tests.support import BUILD, ROOT
from tests.support.persist import SAMPLE
from tests.support.readers_language import english_lines, english_words, page_texts
from tests.support.windows import read_decoded, run_linux
from tests.windows import scenarios


def module_files(folder, mode, encoding):
    """The module's files of a run, whole: the log's stamps are the run's time on both platforms."""
    files = {}
    for name in scenarios.MODULE_FILES[mode]:
        path = os.path.join(str(folder), name)
        if os.path.exists(path):
            files[name] = read_decoded(path, encoding)
    return files


@pytest.fixture(scope="module")
def linux(tmp_path_factory):
    """The back-test, the paper run and the version scenario with the Linux module (UTF-8)."""
    runs = {}
    for mode, command, members in (("backtest", scenarios.BACKTEST, scenarios.BACKTEST_MEMBERS),
                                   ("paper", scenarios.PAPER, scenarios.PAPER_MEMBERS)):
        folder = tmp_path_factory.mktemp("linux_" + mode)
        (folder / "config.txt").write_bytes(scenarios.config_text(members).encode("utf-8"))
        status, out = run_linux(command + ["--module", BUILD], folder)
        assert status == 0, out
        runs[mode] = folder / "run"
    folder = tmp_path_factory.mktemp("linux_version")
    runs["version"] = subprocess.check_output(
        [sys.executable, os.path.join(ROOT, "tests", "support", "version_scenario.py"), BUILD, str(folder)],
        universal_newlines=True)
    return runs


GBK_NOTE = ("note: The configuration is not UTF-8: it is read as GBK, the terminal's encoding, as the strategy reads "
            "it there, and so are the system parameter file and the log.")


def ran(result):
    assert "exception" not in result, result.get("exception")
    return result


def test_the_interpreter_is_the_official_windows_cpython_in_cp936(windows):
    facts = ran(windows[0]["platform_facts"])
    assert facts["encoding"] == "cp936"
    assert facts["version"].startswith("3.8.10 ") and "MSC v." in facts["version"] and "AMD64" in facts["version"]
    assert facts["os"] == "nt" and facts["module"].endswith("build-win64\\quorvane.pyd")


def test_the_version_scenario_prints_what_it_prints_on_linux(windows, linux):
    out = ran(windows[0]["version"])["out"]
    assert "休眠：所有计划完成" in out
    assert out == linux["version"]


@pytest.mark.parametrize("mode", ["backtest", "paper"])
def test_a_run_gives_the_linux_console_and_module_files(windows, linux, mode):
    results, out = windows
    run = ran(results[mode])
    assert run["status"] == 0, run["err"]
    here, there = out / mode / "run", linux[mode]
    console = read_decoded(here / "console.txt", "utf-8")
    assert console == read_decoded(there / "console.txt", "utf-8")
    assert "参数保存成功" in console and "卖出股数：" in console  # the range trades and saves
    files = module_files(here, mode, "gbk")
    assert set(scenarios.MODULE_FILES[mode][:2]) <= set(files)  # the log once something is logged
    assert files == module_files(there, mode, "utf-8")
    if mode == "paper":  # each line of the log is a fill, stamped with the time of the bar it came on
        fills = [line[:19] for line in read_decoded(here / "terminal.log", "utf-8").splitlines() if " 成交 " in line]
        stamps = [line[:19] for line in files["quorvane_log.log"].splitlines()]
        assert stamps and stamps == fills
    assert read_decoded(here / "trades.csv", "utf-8-sig") == read_decoded(there / "trades.csv", "utf-8-sig")


def test_a_traders_files_go_into_the_store_and_back_test_as_the_bundled_bars_on_linux(windows, linux):
    results, out = windows
    seen = ran(results["store"])
    assert seen["import"]["status"] == 0, seen["import"]["err"]
    said = seen["import"]["out"]
    assert "510300_5分钟.csv: GBK text" in said and "stored 510300.SH 5min in " in said
    assert "stored 510880.SH 5min in " in said and "stored 512880.SH daily in " in said
    assert seen["backtest"]["status"] == 0, seen["backtest"]["err"]
    here, there = out / "store" / "run", linux["backtest"]
    assert read_decoded(here / "console.txt", "utf-8") == read_decoded(there / "console.txt", "utf-8")
    assert read_decoded(here / "trades.csv", "utf-8-sig") == read_decoded(there / "trades.csv", "utf-8-sig")
    rows = [line.split()[:3] for line in seen["list"]["out"].splitlines()[2:]]
    assert rows == [["510300.SH", "沪深300ETF", "5min"], ["510880.SH", "红利ETF", "5min"], ["512880.SH", "证券ETF", "daily"]]


def test_the_status_of_a_backtest_folder_says_what_it_says_on_linux(windows, linux, tmp_path):
    results, out = windows
    seen = ran(results["status"])
    assert seen["status"] == 0, seen["err"]
    assert seen["page"]
    args = ["status", "--dir", str(linux["backtest"]), "--backtest", "--price", "510880.SH=2.9",
            "--price", "512880.SH=0.95", "--html", "status.html", "--module", BUILD]
    status, there = run_linux(args, tmp_path)
    assert status == 0, there
    # The first and the last line name the folder and the page, which differ; the grids, the
    # levels and the verdicts do not. The folder on Windows is in GBK, as the note says.
    # The second says when the folder's files were written, which differs too.
    here, there = written_masked(seen["out"].splitlines()), written_masked(there.splitlines())
    assert here[0].endswith("(back-test files: test_quorvane_config.txt, test_quorvane_param.tmp)")
    assert here[-1].startswith("page: ") and here[-1].endswith("status.html")
    assert "acts next at" in seen["out"] and "now at 2.900:" in seen["out"]
    assert here[1] == there[1] == WRITTEN % "test_quorvane_param.tmp"
    assert here[2] == GBK_NOTE and GBK_NOTE not in there
    assert here[3:-1] == there[2:-1]
    # And Linux reads the Windows folder, in GBK, the same way.
    args[2] = str(out / "backtest" / "run")
    status, linux_of_windows = run_linux(args, tmp_path)
    assert status == 0, linux_of_windows
    assert written_masked(linux_of_windows.splitlines())[1:-1] == here[1:-1]


WRITTEN = "as of <written>: the strategy's files were last written then (%s)"


def written_masked(lines):
    """The status lines, the time the folder's files were last written taken out."""
    return [re.sub(r"^as of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:", "as of <written>:", line) for line in lines]


def test_a_paper_run_reads_both_files_back_at_each_restart(windows):
    console = read_decoded(windows[1] / "paper" / "run" / "console.txt", "utf-8")
    # Day 1 starts without a parameter file; days 2 and 3 start from what day 1 and 2 saved.
    assert console.count("用户参数读取成功") == 3
    assert console.count("系统参数读取错误，采用初始值！") == 1 and console.count("系统参数读取成功") == 2


def test_a_gbk_configuration_with_chinese_names_is_saved_back_in_gbk(windows):
    data = (windows[1] / "backtest" / "run" / "test_quorvane_config.txt").read_bytes()
    with pytest.raises(UnicodeDecodeError):
        data.decode("utf-8")
    text = data.decode("gbk")
    for code, member in scenarios.BACKTEST_MEMBERS:
        assert '"%s":{"name":"%s",' % (code, member["name"]) in text
    assert b"\r\n" in data  # text mode on Windows


@pytest.mark.parametrize("case, data, encoding, mark", scenarios.ENCODINGS, ids=[c[0] for c in scenarios.ENCODINGS])
def test_under_cp936_each_kind_of_configuration_reads_and_keeps_its_encoding(windows, case, data, encoding, mark):
    results, out = windows
    seen = ran(results["encodings"])[case]
    folder = out / "encodings" / case
    saved = (folder / "quorvane_config.txt").read_bytes()
    if encoding is None:  # neither UTF-8 nor GBK: the sample is appended, the strategy waits
        assert not seen["first"]["ok"] and not seen["again"]["ok"]
        assert "样例配置文件已生成，请修改./quorvane_config.txt后，重启策略！" in seen["first"]["console"]
        assert saved == data + (SAMPLE + SAMPLE).replace("\n", "\r\n").encode("gbk")
        return
    names = dict((code, m["name"]) for code, m in scenarios.BACKTEST_MEMBERS[:2])
    for start in (seen["first"], seen["again"]):
        assert start["ok"] and start["names"] == names
        assert "用户参数读取成功" in start["console"] and "参数保存成功" in start["console"]
    assert (folder / "first_save.bin").read_bytes() == saved  # the saved file reads and saves the same
    assert saved.startswith(scenarios.MARK) == mark
    text = saved[len(scenarios.MARK) if mark else 0:].decode(encoding)
    assert text.startswith('"512880.SH":{"name":"证券ETF（国泰）","planTotalShares":0,')
    if encoding == "gbk":
        with pytest.raises(UnicodeDecodeError):
            saved.decode("utf-8")
    assert "半坡重启" in (folder / "quorvane_param.tmp").read_bytes().decode("gbk")  # the platform's


def holder_times(seen):
    """When the holder held the file and let it go, checked against the save's own times."""
    assert seen["held"][0] == "held" and seen["released"][0] == "released"
    held, released = float(seen["held"][1]), float(seen["released"][1])
    assert held <= seen["began"]
    return released


def test_a_save_waits_for_a_file_released_in_time(windows):
    results, out = windows
    seen = ran(results["held_open"])["released"]
    released = holder_times(seen)
    assert seen["error"] is None
    # It ended once the file was free, and within the retries.
    assert released <= seen["ended"] and seen["ended"] - seen["began"] < 1.5
    assert '"basePrice":1.5,' in read_decoded(out / "held_open" / "released" / "quorvane_config.txt", "gbk")
    assert not seen["part_left"]


def test_a_file_held_open_past_the_retries_stays_whole_and_the_error_names_it(windows):
    results, out = windows
    seen = ran(results["held_open"])["kept"]
    folder = out / "held_open" / "kept"
    released = holder_times(seen)
    error = seen["error"]
    assert error["type"] == "PermissionError" and error["cause"] == "PermissionError"
    assert "./quorvane_config.txt" in error["message"] and "文件被其他程序打开占用" in error["message"]
    # It gave up while the file was still held, after about a second of retries.
    assert seen["ended"] < released and 0.9 < seen["ended"] - seen["began"] < 3.0
    assert (folder / "quorvane_config.txt").read_bytes() == (folder / "before.bin").read_bytes()
    assert not seen["part_left"] and not (folder / "quorvane_config.txt.part").exists()


def test_the_wheel_installs_with_pip_and_runs_a_backtest_and_a_check(windows, linux, tmp_path):
    results, out = windows
    seen = ran(results["wheel"])
    if "skipped" in seen:
        pytest.skip("no dist/quorvane-*-cp36-abi3-win_amd64.whl (scripts/windows_dist.py makes it)")
    assert seen["install"]["status"] == 0, seen["install"]["out"]
    assert re.search(r"Successfully installed quorvane-\S+", seen["install"]["out"])
    assert seen["backtest"]["status"] == 0, seen["backtest"]["out"]
    where = seen["where"]["out"].split()
    assert len(where) == 2 and all("\\Lib\\site-packages\\" in p for p in where), where
    assert where[0].endswith("quorvane.pyd")
    assert seen["script"]["status"] == 0 and "{backtest,paper," in seen["script"]["out"]  # the console script
    console = read_decoded(out / "wheel" / "run" / "console.txt", "utf-8")
    assert console == read_decoded(linux["backtest"] / "console.txt", "utf-8")
    assert seen["uninstall"]["status"] == 0, seen["uninstall"]["out"]
    # The installed command checks the same GBK configuration as Linux checks it, line for line.
    (tmp_path / "config.txt").write_bytes(scenarios.config_text(scenarios.BACKTEST_MEMBERS).encode("gbk"))
    status, there = run_linux(scenarios.check_args(os.path.join(ROOT, "data"), os.path.join) + ["--module", BUILD],
                              tmp_path)
    assert (seen["check"]["status"], status) == (0, 0), (seen["check"]["out"], there)
    assert seen["check"]["out"].splitlines() == there.splitlines()
    assert there.splitlines()[0].startswith("note: the file is not UTF-8: it is read as GBK")
    assert there.splitlines()[-1].startswith("config.txt: the strategy would trade it as written")


def test_the_windows_module_reads_the_ambiguous_file_as_utf8_as_check_says(windows, tmp_path):
    seen = ran(windows[0]["ambiguous"])
    assert seen["ok"] and seen["names"] == {"512880.SH": "֤ȯETF"}  # its rule: valid UTF-8 is UTF-8
    assert seen["check_names"] == seen["names"]  # check's one reading there, as the Windows module reads it
    assert seen["check"]["status"] == 0, seen["check"]["err"]
    fixture = os.path.join(ROOT, "tests", "fixtures", "ambiguous_gbk_config.txt")
    status, there = run_linux(["check", fixture, "--module", BUILD], tmp_path)
    lines = seen["check"]["out"].splitlines()
    assert status == 0 and lines[:-1] == there.splitlines()[:-1]
    assert lines[0].startswith("warning: the file reads as UTF-8 and as GBK into different texts: the strategy "
                               "takes UTF-8 (512880.SH ֤ȯETF), GBK gives 512880.SH 证券ETF")


def test_the_installed_wheel_speaks_chinese_under_the_chinese_code_page(windows, linux):
    results, out = windows
    seen = ran(results["wheel"])
    if "skipped" in seen:
        pytest.skip("no dist/quorvane-*-cp36-abi3-win_amd64.whl (scripts/windows_dist.py makes it)")
    run = seen["backtest_zh"]
    assert run["status"] == 0, run["out"]
    lines = run["out"].splitlines()
    assert any(line.startswith("报告：") for line in lines) and any(line.startswith("  总收益率 ") for line in lines)
    assert english_lines(lines) == []
    page = read_decoded(out / "wheel" / "run_zh" / "report.html", "utf-8")
    assert '<html lang="zh-CN">' in page and "<h2>收益来源</h2>" in page
    assert [t for t in page_texts(page) if english_words(t)] == []
    # The figures are those of the English run on Linux.
    assert read_decoded(out / "wheel" / "run_zh" / "trades.csv", "utf-8-sig") == \
        read_decoded(linux["backtest"] / "trades.csv", "utf-8-sig")
    # The installed command's check of the same GBK file, in Chinese, says what the English one says.
    check, english = seen["check_zh"], seen["check"]["out"].splitlines()
    lines = check["out"].splitlines()
    assert check["status"] == 0 and len(lines) == len(english), check["out"]
    assert lines[0].startswith("提示：文件不是 UTF-8：按终端的编码 GBK 读取")
    assert lines[-1].startswith("config.txt：策略会按原样交易")
    assert english_lines(lines) == []
