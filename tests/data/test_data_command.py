"""data list and data show: what the store holds, and one code's first and last bars and gaps."""
from quorvane_sim import cli

from tests.support import bar_files


def _lines(capsys):
    return capsys.readouterr().out.splitlines()


def test_list_shows_every_code_and_period_with_its_source(tmp_path, capsys):
    store = str(tmp_path / "store")
    assert cli.main(["data", "list", "--data", store]) == 0
    assert _lines(capsys) == ["the store %s (--data)" % store,
                              "the store %s holds no bars yet: data import FILE, or data fetch CODE --period 1min" % store]
    files = [bar_files.bundled(n) for n in ("510880.SH_1min.csv", "510880.SH_daily.csv", "dividends_derived.csv")]
    assert cli.main(["data", "import"] + files + ["--data", store]) == 0
    capsys.readouterr()
    assert cli.main(["data", "list", "--data", store]) == 0
    lines = _lines(capsys)
    assert lines[1].split() == ["code", "name", "period", "first", "last", "rows", "source", "imported"]
    rows = [line.split()[:9] for line in lines[2:]]
    assert [r[:3] for r in rows] == [["510300.SH", "沪深300ETF", "dividends"], ["510880.SH", "红利ETF", "1min"],
                                     ["510880.SH", "红利ETF", "daily"], ["510880.SH", "红利ETF", "dividends"]]
    assert "1min (also makes 5min, 15min, 30min, 60min)" in lines[3]
    assert "  2022-12-16 09:31  2023-05-18 15:00  24000  510880.SH_1min.csv  " in lines[3]


def test_show_gives_the_first_and_last_bars_the_gaps_and_the_dividends(tmp_path, capsys):
    store = str(tmp_path / "store")
    files = [bar_files.bundled(n) for n in ("510880.SH_5min.csv", "dividends_derived.csv")]
    assert cli.main(["data", "import"] + files + ["--data", store]) == 0
    capsys.readouterr()
    assert cli.main(["data", "show", "510880.SH", "--data", store]) == 0
    lines = _lines(capsys)
    assert lines[0].startswith("510880.SH 红利ETF 5min: 23568 bar(s) from 2021-04-22 09:35 to 2023-04-28 15:00; from "
                               "510880.SH_5min.csv, imported ")
    assert lines[1:4] == ["  first bars", "    time              open   high   low    close  volume   amount",
                          "    2021-04-22 09:35  2.785  2.802  2.785  2.802  2387800  6672634.00"]
    assert lines[6] == "  last bars"
    assert lines[11].startswith("  gaps of more than one weekday without bars (holidays among them): 2021-04-30..2021-05-06 "
                                "(3), ")
    assert lines[12].startswith("dividends and splits: 2010-07-15 cash 0.02, 2010-10-22 cash 0.021, ")


def test_show_of_a_code_the_store_lacks_is_one_line(tmp_path, capsys):
    store = str(tmp_path / "store")
    assert cli.main(["data", "import", bar_files.bundled("510880.SH_5min.csv"), "--data", store]) == 0
    capsys.readouterr()
    assert cli.main(["data", "show", "159915.SZ", "--data", store]) == 1
    assert capsys.readouterr().err == ("python -m quorvane_sim: error: the store %s holds nothing of 159915.SZ (it holds "
                                       "510880.SH)\n" % store)
