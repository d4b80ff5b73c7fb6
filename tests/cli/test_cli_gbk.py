"""A configuration saved in GBK, as the terminal and Notepad's "ANSI" write it, back-tested and
paper-run on Linux: the same transcript as its UTF-8 twin, its folder's files in GBK as the terminal
would write them, and the status view of that folder the same as of its twin's. A file whose bytes
read both ways is run as the strategy reads it, or as --encoding gbk says, and the run says so."""
import io
import json
import os
import re

import pytest

from tests.support import ROOT
from tests.support.cli import member_line, read_csv, read_json, read_summary, run_command
from tests.support.sweep import NO_DASK, have_dask

AMBIGUOUS = os.path.join(ROOT, "tests", "fixtures", "ambiguous_gbk_config.txt")
RUNS = {
    "backtest": ["--no-t-plus-one", "--start", "2022-03-14", "--end", "2022-03-16"],
    "paper": ["--period", "1min", "--start", "2023-01-03", "--end", "2023-01-05", "--restart-daily"],
}
CODES = {"backtest": ("512880.SH", "510300.SH", "510880.SH"), "paper": ("510880.SH",)}
FILES = {"backtest": ("test_quorvane_config.txt", "test_quorvane_param.tmp", "test_quorvane_log.log"),
         "paper": ("quorvane_config.txt", "quorvane_param.tmp", "quorvane_log.log")}
NOTE = ("note: the file is not UTF-8: it is read as GBK, the terminal's encoding, as the strategy reads it there, and "
        "a run's folder gets it and the module's files in GBK")


def config_text(mode):
    changes = {"firstBuyFlag": "自动买入", "basePrice": 2.862, "upGridRate": 0.003, "downGridRate": 0.003} \
        if mode == "paper" else {}
    # Names with characters of GBK beyond the ASCII range, full-width brackets among them.
    names = {"512880.SH": "证券ETF（国泰）", "510300.SH": "沪深300ETF·华泰柏瑞", "510880.SH": "红利ETF【上证】"}
    return "".join(member_line(code, name=names[code], **changes) + "\n" for code in CODES[mode])


def run(tmp_path, mode, data, name, extra=()):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "config.txt").write_bytes(data)
    status, out, err = run_command([mode, "--config", "config.txt", "--out", "run", "--no-charts"] + RUNS[mode]
                                   + list(extra), folder)
    assert status == 0, err
    return folder / "run", out, err


@pytest.fixture(scope="module", params=["backtest", "paper"])
def twins(request, tmp_path_factory):
    mode = request.param
    tmp_path = tmp_path_factory.mktemp("gbk_" + mode)
    text = config_text(mode)
    return mode, run(tmp_path, mode, text.encode("utf-8"), "utf8"), run(tmp_path, mode, text.encode("gbk"), "gbk")


def decoded(path, encoding):
    with io.open(str(path), encoding=encoding, newline=None) as handle:
        return handle.read()


def test_a_gbk_configuration_runs_to_the_transcript_of_its_utf8_twin(twins):
    mode, (utf8, out8, err8), (gbk, out, err) = twins
    console = decoded(gbk / "console.txt", "utf-8")
    assert console == decoded(utf8 / "console.txt", "utf-8")
    assert "参数保存成功" in console and "卖出股数：" in console  # it trades and saves
    assert out.replace(str(gbk), str(utf8)) == out8
    assert err.splitlines() == [NOTE] + err8.splitlines()  # said once, in one line
    assert read_csv(gbk / "trades.csv") == read_csv(utf8 / "trades.csv")
    assert read_summary(gbk / "summary.json").result.raw == read_summary(utf8 / "summary.json").result.raw


def test_its_folder_gets_the_files_in_gbk_as_the_terminal_writes_them(twins):
    mode, (utf8, _, _), (gbk, _, _) = twins
    present = [name for name in FILES[mode] if (utf8 / name).exists()]
    assert present[:2] == list(FILES[mode][:2]) and [n for n in FILES[mode] if (gbk / n).exists()] == present
    for name in present:
        data = (gbk / name).read_bytes()
        with pytest.raises(UnicodeDecodeError):
            data.decode("utf-8")
        if name.endswith(".log"):  # the same lines, each after its wall-clock stamp
            mine, theirs = data.decode("gbk").splitlines(), (utf8 / name).read_bytes().decode("utf-8").splitlines()
            assert [line[20:] for line in mine] == [line[20:] for line in theirs] and mine
        else:
            assert data.decode("gbk") == (utf8 / name).read_bytes().decode("utf-8")
    assert "GBK, the terminal's" in decoded(gbk / "report.html", "utf-8")


def unstamped(out):
    """The status lines, the wall-clock stamp of each log line and the time the files were written taken out."""
    lines = [re.sub(r"^(  log +)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", r"\1", line) for line in out.splitlines()]
    return [re.sub(r"^as of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:", "as of <written>:", line) for line in lines]


def test_the_status_of_the_gbk_folder_is_that_of_its_twin(twins, tmp_path):
    mode, (utf8, _, _), (gbk, _, _) = twins
    flags = ["--backtest"] if mode == "backtest" else []
    seen = {}
    for name, folder in (("utf8", utf8), ("gbk", gbk)):
        status, out, err = run_command(["status", "--dir", str(folder)] + flags, tmp_path)
        assert (status, err) == (0, ""), err
        seen[name] = unstamped(out)
    note = ("note: The configuration is not UTF-8: it is read as GBK, the terminal's encoding, as the strategy reads "
            "it there, and so are the system parameter file and the log.")
    assert seen["gbk"][1].startswith("as of <written>: ") and seen["gbk"][2] == note and note not in seen["utf8"]
    assert seen["gbk"][3:] == seen["utf8"][2:]
    assert any("【上证】" in line for line in seen["gbk"])


def test_a_terminals_folder_with_a_utf8_configuration_and_gbk_files_reads(twins, tmp_path):
    mode, (utf8, _, _), (gbk, _, _) = twins
    folder = tmp_path / "terminal"
    folder.mkdir()
    # The terminal keeps a UTF-8 configuration in UTF-8 and writes its other files in GBK.
    for name in [n for n in FILES[mode] if (gbk / n).exists()]:
        source = utf8 if name.endswith("config.txt") else gbk
        (folder / name).write_bytes((source / name).read_bytes())
    flags = ["--backtest"] if mode == "backtest" else []
    status, out, err = run_command(["status", "--dir", str(folder)] + flags, tmp_path)
    assert (status, err) == (0, ""), err
    lines = unstamped(out)
    assert lines[2] == ("note: The system parameter file or the log is GBK text, as the terminal writes them: both "
                        "are read as GBK.")
    status, twin, _ = run_command(["status", "--dir", str(utf8)] + flags, tmp_path)
    # the twin is a run's folder, whose summary.json gives the account and the run's events; a terminal's
    # folder says it keeps no account
    assert any(line.startswith("The folder keeps no record of the account") for line in lines)
    assert strategy_lines(lines[3:]) == strategy_lines(unstamped(twin)[2:])


def strategy_lines(lines):
    """The status lines that come from the strategy's files, not from a run's record: the account, and the
    run's events (the lines under "the run's record (summary.json) says:")."""
    kept, recorded = [], False
    for line in lines:
        if line == "  the run's record (summary.json) says:":
            recorded = True
            continue
        if recorded and line.startswith("    "):
            continue
        recorded = False
        if not re.match(r"^(the account|The folder keeps no record|  the account at)", line):
            kept.append(line)
    return kept


# ---- bytes that read both ways -------------------------------------------------------------------

def test_an_ambiguous_file_runs_as_the_strategy_reads_it_and_says_how_to_settle_it(tmp_path):
    data = open(AMBIGUOUS, "rb").read()
    folder, _, err = run(tmp_path, "backtest", data, "auto", ["--end", "2022-03-14"])
    assert err.splitlines()[0] == (
        "warning: the file reads as UTF-8 and as GBK into different texts: the strategy takes UTF-8 (512880.SH "
        "֤ȯETF), GBK gives 512880.SH 证券ETF; saved as UTF-8 with a byte-order mark (Notepad: UTF-8 with BOM) it "
        "reads one way only, and the strategy keeps the mark; --encoding gbk runs it as GBK")
    assert read_csv(folder / "trades.csv")[1][1] == "֤ȯETF"
    assert (folder / "test_quorvane_config.txt").read_bytes().decode("utf-8").startswith('"512880.SH":{"name":"֤ȯETF",')


def test_encoding_gbk_settles_an_ambiguous_file_and_its_folder_gets_it_unambiguous(tmp_path):
    data = open(AMBIGUOUS, "rb").read()
    folder, _, err = run(tmp_path, "backtest", data, "gbk", ["--end", "2022-03-14", "--encoding", "gbk"])
    assert err.splitlines()[0].startswith(
        "warning: the file reads as UTF-8 and as GBK into different texts: as --encoding gbk says, it is read as GBK "
        "(512880.SH 证券ETF) and a run's folder gets it as UTF-8 with a byte-order mark")
    assert read_csv(folder / "trades.csv")[1][1] == "证券ETF"
    saved = (folder / "test_quorvane_config.txt").read_bytes()
    assert saved.startswith(b"\xef\xbb\xbf") and saved[3:].decode("utf-8").startswith('"512880.SH":{"name":"证券ETF",')
    assert "半坡重启" in (folder / "test_quorvane_param.tmp").read_bytes().decode("gbk")


def test_encoding_utf8_settles_it_the_strategys_way_without_a_word(tmp_path):
    data = open(AMBIGUOUS, "rb").read()
    folder, _, err = run(tmp_path, "backtest", data, "utf8", ["--end", "2022-03-14", "--encoding", "utf-8"])
    assert "UTF-8 and as GBK" not in err
    assert read_csv(folder / "trades.csv")[1][1] == "֤ȯETF"


# ---- the warnings a run prints before it runs -------------------------------------------------------

def test_a_run_prints_the_checks_warnings_once_before_it_runs(tmp_path):
    (tmp_path / "config.txt").write_text(member_line("510880.SH", basePrice=3.2) + "\n// bought in March\n",
                                         encoding="utf-8")
    status, out, err = run_command(["backtest", "--config", "config.txt", "--out", "run", "--no-charts", "--start",
                                    "2022-03-14", "--end", "2022-03-14"], tmp_path)
    assert status == 0, err
    lines = err.splitlines()
    first = [line for line in lines if "run's first close" in line]
    assert first == ["warning: line 1, column %d: 510880.SH basePrice: 3.2 lies 12.1%% from the run's first close, "
                     "2.854 (2022-03-14 09:35): the first bar measures its move from the base price; set it near the "
                     "price at the start, or run with --anchor range, which sets it at the close before the first bar "
                     "and moves upPrice and downPrice by the same ratio"
                     % (member_line("510880.SH", basePrice=3.2).index("3.2") + 1)]
    assert lines[:2] == ["warning: line 2, column 1: a comment after the last member (// bought in March): the "
                         "strategy ignores it and its first save drops it", first[0]]
    status, _, quiet = run_command(["backtest", "--config", "config.txt", "--out", "run", "--no-charts", "--quiet",
                                    "--start", "2022-03-14", "--end", "2022-03-14"], tmp_path)
    assert (status, quiet) == (0, "")
    assert json.dumps(read_json(tmp_path / "run" / "summary.json"))  # the run went on


@pytest.mark.skipif(not have_dask(), reason=NO_DASK)
def test_a_sweep_prints_the_warnings_of_its_gbk_base_once_before_it_runs(tmp_path):
    (tmp_path / "grid.txt").write_bytes((member_line("510880.SH") + "\n// a note\n").encode("gbk"))
    status, _, err = run_command(["sweep", "--config", "grid.txt", "--vary", "upGridRate=0.006,0.01", "--start",
                                  "2022-03-14", "--end", "2022-03-14", "--workers", "1", "--no-charts", "--out",
                                  "sweep"], tmp_path)
    assert status == 0, err
    lines = err.splitlines()
    assert lines[:2] == [NOTE, "warning: line 2, column 1: a comment after the last member (// a note): the strategy "
                               "ignores it and its first save drops it"]
    assert sum("// a note" in line for line in lines) == 1 and lines[2].startswith("sweep: 2 points x 1 range(s)")
