"""The fetch through akshare, on a stand-in of its functions (tests never touch the network): its answers
checked as an import, the dividends stored beside the bars, one line without a network or without akshare."""
import inspect
import sys

import numpy as np
import pytest

from quorvane_sim import cli
from quorvane_sim.app import market_data
from quorvane_sim.data import fetch
from quorvane_sim.data.store import Store
from quorvane_sim.terminal.bars import read_intraday_csv

from tests.support import bar_files
from tests.support.akshare_standin import StandIn


def _fetch(tmp_path, codes, period, source, start=None, end=None):
    said, errors = [], []
    failed = market_data.fetch_codes(codes, period, start, end, str(tmp_path / "store"), source, said.append,
                                     errors.append)
    return failed, said, errors


def test_a_fetch_of_five_minute_bars_stores_them_checked_with_the_dividends(tmp_path):
    source = StandIn()
    failed, said, errors = _fetch(tmp_path, ["510300.SH"], "5min", source, "2021-01-01", "2023-12-31")
    assert (failed, errors) == (0, [])
    asked = "symbol='510300', start_date='2021-01-01 09:30:00', end_date='2023-12-31 15:00:00', period='5', adjust=''"
    assert said[0] == ("fund_etf_hist_min_em(%s): 23568 row(s) from 2021-04-22 09:35 to 2023-04-28 15:00; the source keeps "
                       "recent intraday bars only" % asked)
    label = "fund_etf_hist_min_em(%s)" % asked
    assert "%s: the volume is in lots of 100 (the amount is about 100 times volume x close): stored as shares, 100 " \
           "times the file's number" % label in said
    assert "%s: did not use the column(s) 涨跌幅, 涨跌额, 振幅, 换手率" % label in said
    store = Store(str(tmp_path / "store"))
    table, meta = store.read("510300.SH", "5min")
    reference = read_intraday_csv(bar_files.bundled("510300.SH_5min.csv"))
    assert np.array_equal(table.tags, reference.tags)
    for field in ("open", "high", "low", "close", "amount"):
        assert np.array_equal(table.column(field), reference.column(field)), field
    assert meta["source"] == "akshare fund_etf_hist_min_em"
    events, _meta = store.read_events("510300.SH")
    expected = [(int(day.replace("-", "")), float(cash)) for code, day, cash in bar_files.rows("dividends_derived.csv")
                if code == "510300.SH" and "2021-04-22" <= day <= "2023-04-28"]
    assert [(e.ex_date, e.cash) for e in events] == expected and len(expected) == 2
    assert [name for name, _k in source.calls] == ["fund_etf_hist_min_em", "fund_fh_em", "fund_cf_em", "fund_fh_em",
                                                  "fund_cf_em", "fund_fh_em", "fund_cf_em"]
    assert any(line.startswith("fund_fh_em/fund_cf_em: %d event(s) of 510300.SH from 2021-04-22 to 2023-04-28"
                               % len(events)) for line in said)


def test_a_one_minute_fetch_drops_the_auction_bar_and_says_how_far_back_the_source_reaches(tmp_path):
    failed, said, errors = _fetch(tmp_path, ["510880.SH"], "1min", StandIn())
    assert (failed, errors) == (0, [])
    assert said[0].endswith("; the source keeps 1-minute bars of the last 5 trading days only")
    assert any("dropped 100 bar(s) stamped 09:30, the opening auction before the day's first bar" in line
               for line in said)
    table, _meta = Store(str(tmp_path / "store")).read("510880.SH", "1min")
    assert np.array_equal(table.tags, read_intraday_csv(bar_files.bundled("510880.SH_1min.csv")).tags)


def test_a_split_with_no_ratio_is_said_and_not_used(tmp_path):
    source = StandIn(splits=[("510300", "2022-05-06", "份额折算", float("nan")), ("510300", "2022-07-01", "份额分拆", 2.0)])
    failed, said, errors = _fetch(tmp_path, ["510300.SH"], "daily", source, "2021-01-01", "2022-12-31")
    assert failed == 0
    assert "fund_cf_em: the split of 510300.SH on 2022-05-06 gives no ratio (份额折算): not used" in said
    events, _meta = Store(str(tmp_path / "store")).read_events("510300.SH")
    assert [(e.ex_date, e.split_ratio) for e in events if e.split_ratio != 1.0] == [(20220701, 2.0)]


def test_a_shares_dividends_are_per_ten_shares(tmp_path):
    failed, said, errors = _fetch(tmp_path, ["600000.SH"], "5min", StandIn())
    assert failed == 0, errors
    events, _meta = Store(str(tmp_path / "store")).read_events("600000.SH")
    assert [(e.ex_date, e.cash, e.split_ratio) for e in events] == [(20220610, 0.32, 1.5)]


def test_an_answer_with_a_price_that_is_not_one_is_refused_as_a_file_would_be(tmp_path):
    def damage(name, frame):
        if name == "fund_etf_hist_min_em":
            frame.loc[11, "收盘"] = float("nan")
        return frame
    failed, said, errors = _fetch(tmp_path, ["510300.SH"], "5min", StandIn(change=damage))
    assert (failed, said) == (1, [])
    assert errors == ["fund_etf_hist_min_em(symbol='510300', start_date='1979-09-01 09:30:00', end_date='2222-01-01 "
                      "15:00:00', period='5', adjust=''): row 13, column 收盘: 'nan' is not a number"]
    assert not Store(str(tmp_path / "store")).exists


def test_without_a_network_one_line_says_so_and_nothing_is_stored(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(fetch, "load_akshare", lambda: StandIn(offline=True))
    status = cli.main(["data", "fetch", "510300.SH", "159915.SZ", "--period", "5min", "--data", str(tmp_path / "store")])
    out, err = capsys.readouterr()
    assert (status, out) == (1, "")
    assert err.splitlines() == ["python -m quorvane_sim: error: no network: fund_etf_hist_min_em could not reach its "
                                "source (HTTPSConnectionPool(host='push2his.eastmoney.com', port=443): Max retries "
                                "exceeded); import a file instead: data import FILE"]
    assert not Store(str(tmp_path / "store")).exists


def test_without_akshare_one_line_names_the_extra(tmp_path, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "akshare", None)  # import akshare then fails, as where it is not installed
    status = cli.main(["data", "fetch", "510300.SH", "--period", "daily", "--data", str(tmp_path / "store")])
    out, err = capsys.readouterr()
    assert (status, out) == (1, "")
    assert len(err.splitlines()) == 1
    assert err.startswith("python -m quorvane_sim: error: fetching needs akshare, the development environment's extra: "
                          "pip install \"quorvane[fetch]\"")


def test_the_stand_in_has_akshares_functions_and_parameters():
    akshare = pytest.importorskip("akshare")  # the development environment's extra; not in the terminal's 3.6
    assert fetch.signatures(StandIn()) == fetch.signatures(akshare)
    for name in fetch.FUNCTIONS:
        ours = inspect.signature(getattr(StandIn, name)).parameters
        theirs = inspect.signature(getattr(akshare, name)).parameters
        assert [(p.name, p.default) for p in list(ours.values())[1:]] == [(p.name, p.default) for p in theirs.values()]
