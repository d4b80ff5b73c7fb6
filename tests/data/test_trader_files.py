"""What a trader's own files give: an export with Chinese headers in GBK and bar-start stamps, a minute file
and a day file of the bundled bars of 510300.SH import into the store and back-test to the same console as
the bundled files; the demo's three securities imported back-test to the same outputs as the bundled
bars; bad files each give one clear line and leave the store as it was."""
import io
import json
import os

import numpy as np
import pytest

from quorvane_sim import cli
from quorvane_sim.data import importer
from quorvane_sim.data.store import Store
from quorvane_sim.terminal.bars import FIELDS, read_daily_csv, read_intraday_csv

from tests.support import ROOT, bar_files
from tests.support.cli import write_config

RANGE = ["--start", "2021-05-06", "--end", "2021-08-31"]
FIVE = "510300.SH_5min.csv"
DAILY = "510300.SH_daily.csv"


def _run(argv, out):
    assert cli.main(argv + ["--out", str(out), "--no-charts", "--quiet"]) == 0
    return out


def _console(folder):
    with io.open(os.path.join(str(folder), "console.txt"), "rb") as handle:
        return handle.read()


@pytest.fixture(scope="module")
def bundled_run(tmp_path_factory):
    """The back-test of 510300.SH on its bundled bars."""
    folder = tmp_path_factory.mktemp("bundled")
    config = write_config(folder / "grid.txt", codes=("510300.SH",))
    return config, _run(["backtest", "--config", config] + RANGE, folder / "run")


def _same_bars(table, reference, fields=FIELDS):
    stamps = (table.keys, reference.keys) if hasattr(table, "keys") else (table.tags, reference.tags)
    assert np.array_equal(*stamps)
    for field in fields:
        if field != "amount":  # the binary files keep the amount as a 32-bit float, to the fen
            assert np.array_equal(table.column(field), reference.column(field)), field


def _gbk_export(folder):
    return bar_files.export(folder / "510300_5分钟.csv", FIVE)


def _minute_file(folder):
    return bar_files.minute_file(folder / "sh510300.lc5", FIVE)


@pytest.mark.parametrize("write", [_gbk_export, _minute_file], ids=["gbk-export", "minute-file"])
def test_a_traders_file_back_tests_to_the_console_of_the_bundled_file(write, bundled_run, tmp_path, capsys):
    config, reference = bundled_run
    path = write(tmp_path)
    store = tmp_path / "store"
    assert cli.main(["data", "import", path, "--data", str(store)]) == 0
    said = capsys.readouterr().out
    assert "510300.SH 5min" in said and "stored 510300.SH 5min" in said
    table, meta = Store(str(store)).read("510300.SH", "5min")
    _same_bars(table, read_intraday_csv(bar_files.bundled(FIVE)))
    run = _run(["backtest", "--config", config, "--data", str(store)] + RANGE, tmp_path / "run")
    assert _console(run) == _console(reference)


def test_the_gbk_export_says_what_it_found(tmp_path, capsys):
    path = _gbk_export(tmp_path)
    assert cli.main(["data", "import", path, "--data", str(tmp_path / "store")]) == 0
    lines = capsys.readouterr().out.splitlines()
    name = os.path.basename(path)
    assert lines[:4] == [
        "%s: GBK text" % name,
        "%s: title '510300 沪深300ETF 5分钟线 不复权'" % name,
        "%s: header on line 2 (日期, 时间, 开盘, 最高, 最低, 收盘, 成交量, 成交额)" % name,
        "%s: could not use line 23571 at its end, no bars: '数据来源:行情软件'" % name,
    ]
    assert lines[4] == ("%s: the stamps are the bars' start times (bars at 13:00, none at 11:30): stored by their end "
                        "times, 5 minute(s) later, as every run reads them" % name)
    assert lines[5].startswith("%s: 510300.SH 5min (the code from the file's name; the exchange SH by the number's "
                               "first digit, the period from the bars' spacing): 23568 bar(s) from 2021-04-22 09:35 to "
                               "2023-04-28 15:00" % name)


def test_a_day_file_with_the_minute_file_back_tests_to_the_bundled_console(bundled_run, tmp_path, capsys):
    config, reference = bundled_run
    store = tmp_path / "store"
    day = bar_files.day_file(tmp_path / "sh510300.day", DAILY)
    assert cli.main(["data", "import", _minute_file(tmp_path), day, "--data", str(store)]) == 0
    said = capsys.readouterr().out
    assert "sh510300.day: prices in thousandths of a yuan, as a fund's (checked: amount / volume" in said
    # 510300.SH traded more than 2**32 shares on some days: the day file counts its volume in lots
    assert "sh510300.day: the volume is in lots of 100 (amount / volume is 100 times the day's prices)" in said
    table, meta = Store(str(store)).read("510300.SH", "daily")
    days = read_daily_csv(bar_files.bundled(DAILY))
    _same_bars(table, days, ("open", "high", "low", "close"))
    assert np.array_equal(table.volume, days.volume // 100 * 100)
    run = _run(["backtest", "--config", config, "--data", str(store)] + RANGE, tmp_path / "run")
    with io.open(os.path.join(str(run), "summary.json"), encoding="utf-8") as handle:
        settings = json.load(handle)["settings"]
    assert settings["daily bars"] == "510300.SH %s" % os.path.join(str(store), "510300.SH", "daily.parquet")
    assert _console(run) == _console(reference)


def _figures(folder):
    with io.open(os.path.join(str(folder), "summary.json"), encoding="utf-8") as handle:
        summary = json.load(handle)
    summary.pop("settings")  # where the bars came from: the files, then the store
    return summary


def _bytes(folder, name):
    with io.open(os.path.join(str(folder), name), "rb") as handle:
        return handle.read()


def test_the_demo_from_the_store_gives_the_outputs_of_the_bundled_bars(tmp_path, capsys):
    store = tmp_path / "store"
    files = [bar_files.bundled("%s_%s.csv" % (code, period)) for code in ("512880.SH", "510300.SH", "510880.SH")
             for period in ("5min", "daily")] + [bar_files.bundled("dividends_derived.csv")]
    assert cli.main(["data", "import"] + files + ["--data", str(store)]) == 0
    config = os.path.join(ROOT, "examples", "backtest_config.txt")
    bundled = _run(["backtest", "--config", config], tmp_path / "bundled")
    stored = _run(["backtest", "--config", config, "--data", str(store)], tmp_path / "stored")
    for name in ("console.txt", "trades.csv"):
        assert _bytes(stored, name) == _bytes(bundled, name), name
    assert _figures(stored) == _figures(bundled)
    with io.open(os.path.join(str(stored), "summary.json"), encoding="utf-8") as handle:
        settings = json.load(handle)["settings"]
    assert settings["bars"].startswith("512880.SH %s" % os.path.join(str(store), "512880.SH", "5min.parquet"))
    assert os.path.join(str(store), "510880.SH", "dividends.parquet") in settings["dividends"]


# Bad files: (name, what the file holds, words of its one line).
def _random(folder):
    path = folder / "sh510300.lc5"
    path.write_bytes(bytes(bytearray((i * 7919 + 13) % 256 for i in range(32 * 50))))
    return str(path)


def _truncated(folder):
    path = bar_files.minute_file(folder / "sh510300.lc5", FIVE)
    with io.open(path, "rb+") as handle:
        handle.truncate(32 * 1000 + 20)
    return path


def _unsorted(folder):
    def swap(lines):
        lines[100], lines[101] = lines[101], lines[100]
        return lines
    return bar_files.export(folder / "510300.csv", FIVE, lines_after=swap)


def _missing_column(folder):
    return bar_files.export(folder / "510300.csv", FIVE, header=("日期", "时间", "开盘", "最高", "最低", "成交量", "成交额"),
                            lines_after=lambda lines: [",".join(l.split(",")[:5] + l.split(",")[6:]) for l in lines])


def _empty(folder):
    path = folder / "510300.csv"
    path.write_bytes(b"")
    return str(path)


def _random_text(folder):
    path = folder / "510300.txt"
    path.write_bytes(bytes(bytearray((i * 7919 + 13) % 255 + 1 for i in range(3000))))
    return str(path)


BAD_FILES = [
    ("random-bytes", _random, "sh510300.lc5: record 1: "),
    ("random-text", _random_text, "510300.txt: not a table of bars"),
    ("truncated-binary", _truncated, "sh510300.lc5: 32020 bytes are no whole number of 32-byte records: the file is "
                                     "cut short (its last record, record 1001, has 20 of 32 bytes)"),
    ("unsorted-stamps", _unsorted, "510300.csv: line 104: 2021-04-26 09:50 comes before 2021-04-26 09:55 of line 103 "
                                   "above it: the bars are not in time order"),
    ("missing-column", _missing_column, "510300.csv: the header on line 2 has no column for close"),
    ("empty-file", _empty, "510300.csv: empty: no bars"),
]


@pytest.fixture
def filled_store(tmp_path):
    """A store holding 510300.SH's bundled bars, and its files as bytes."""
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, bar_files.bundled(FIVE))
    return store, bar_files.store_files(store.root)


@pytest.mark.parametrize("name, write, words", BAD_FILES, ids=[case[0] for case in BAD_FILES])
def test_a_bad_file_gives_one_clear_line_and_leaves_the_store_unchanged(name, write, words, filled_store, tmp_path,
                                                                        capsys):
    store, before = filled_store
    path = write(tmp_path)
    assert cli.main(["data", "import", path, "--data", store.root]) == 1
    out, err = capsys.readouterr()
    assert out == ""
    assert len(err.splitlines()) == 1, err
    assert err.startswith("python -m quorvane_sim: error: ") and words in err, err
    assert bar_files.store_files(store.root) == before


def test_one_bad_file_among_good_ones_leaves_the_others_imported(filled_store, tmp_path, capsys):
    store, before = filled_store
    good = bar_files.export(tmp_path / "sh510880.csv", "510880.SH_5min.csv", title=None)
    assert cli.main(["data", "import", _empty(tmp_path), good, "--data", store.root]) == 1
    out, err = capsys.readouterr()
    assert err.count("\n") == 1 and "510300.csv: empty: no bars" in err
    assert "stored 510880.SH 5min" in out
    assert Store(store.root).periods("510880.SH") == ["5min"]
