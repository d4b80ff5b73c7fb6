"""Shapes and contents of get_market_data / get_market_data_ex answers."""
import numpy as np
import pandas as pd
import pytest

import quorvane_sim as sim
from tests.support.simfakes import CODE, OTHER, FakeStrategy


def terminal_at(market, time, **kwargs):
    t = sim.Terminal(market, **kwargs)
    tag = sim.timetag_from_local(sim.terminal.timetags.parse_moment(time))
    t.begin_bar(int(np.searchsorted(t.times, tag)))
    assert t.current_time_text().startswith(time)
    return t


def minute(context, code=CODE, **kwargs):
    return context.get_market_data(["high", "low", "close"], stock_code=[code], skip_paused=True, period="1m",
                                   dividend_type="front", **kwargs)


def daily(context, code=CODE, count=720):
    return context.get_market_data(["close"], stock_code=[code], period="1d", dividend_type="front", count=count)


def closes_ex(context, code=CODE, start="", end="", count=3):
    return context.get_market_data_ex(["close"], [code], period="1d", start_time=start, end_time=end, count=count,
                                      dividend_type="front", fill_data=True, subscribe=True)


def test_current_bar_is_a_series_by_field_name(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:32").context
    df = minute(C)
    assert isinstance(df, pd.Series)
    assert list(df.index) == ["high", "low", "close"]
    assert type(df["close"]) is np.float64
    assert (float(df["high"]), float(df["low"]), float(df["close"])) == pytest.approx((1.052, 1.038, 1.05))


@pytest.mark.parametrize("code, time", [
    ("600000.SH", "2023-03-02 09:32"),  # not in the terminal
    (CODE, None),                        # asked before the code's first bar
])
def test_current_bar_is_none_without_data(tiny_market, code, time):
    market = tiny_market
    if time is None:
        late = sim.terminal.bars.intraday_from_rows([("2023-03-03 09:33", 1, 1, 1, 1)])
        market = sim.Market({CODE: late, OTHER: tiny_market.intraday[OTHER]})
        time = "2023-03-01 09:31"
    C = terminal_at(market, time).context
    assert minute(C, code) is None


def test_skip_paused_uses_the_last_bar_and_strict_mode_does_not(tiny_market):
    b = sim.terminal.bars.intraday_from_rows([("2023-03-01 09:31", 2, 2.1, 1.9, 2.05)])
    market = sim.Market({CODE: tiny_market.intraday[CODE], OTHER: b})
    C = terminal_at(market, "2023-03-01 09:33").context
    assert float(minute(C, OTHER)["close"]) == 2.05
    strict = C.get_market_data(["close"], stock_code=[OTHER], skip_paused=False, period="1m")
    assert strict is None


def test_daily_closes_are_completed_days_with_text_dates(tiny_market):
    C = terminal_at(tiny_market, "2023-03-03 09:31").context
    df = daily(C)
    assert isinstance(df, pd.DataFrame) and list(df.columns) == ["close"]
    assert df.index.dtype == object and all(type(x) is str for x in df.index)
    assert list(df.index) == ["20230301", "20230302"]       # today is not complete yet
    assert list(df["close"]) == [1.03, 1.07]                  # last close of each day
    assert df["close"].iloc[-1] == 1.07 and df["close"].iloc[-2:].mean() == pytest.approx(1.05)


@pytest.mark.parametrize("count, expected", [(720, 2), (1, 1), (-1, None)])
def test_daily_count_limits_rows(tiny_market, count, expected):
    C = terminal_at(tiny_market, "2023-03-03 09:31").context
    df = daily(C, count=count)
    if expected is None:  # count -1: the last completed day, as a Series
        assert isinstance(df, pd.Series) and float(df["close"]) == 1.07
    else:
        assert len(df) == expected and df.index[-1] == "20230302"


def test_daily_none_for_unknown_code(tiny_market):
    C = terminal_at(tiny_market, "2023-03-03 09:31").context
    assert daily(C, "600000.SH") is None


def test_ex_latest_closes_and_date_forms(tiny_market):
    C = terminal_at(tiny_market, "2023-03-03 09:31").context
    latest = closes_ex(C)
    assert list(latest) == [CODE] and list(latest[CODE].index) == ["20230301", "20230302"]
    one = closes_ex(C, start="20230301", end="20230301", count=-1)[CODE]
    assert list(one.index) == ["20230301"] and one["close"].iloc[0] == 1.03
    holiday = closes_ex(C, start="20230225", end="20230225", count=-1)[CODE]
    assert holiday.empty and list(holiday.columns) == ["close"]
    assert closes_ex(C, "600000.SH") is None


def test_ex_never_shows_the_future(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:33").context
    assert closes_ex(C, start="20230303", end="20230303", count=-1)[CODE].empty
    assert closes_ex(C, start="20230302", end="20230302", count=-1)[CODE].empty  # still trading


def test_intraday_history_table_up_to_the_current_bar(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:32").context
    df = C.get_market_data(["open", "close"], stock_code=[CODE], period="1m", count=3)
    assert list(df.index) == ["20230301093400", "20230302093100", "20230302093200"]
    assert list(df.columns) == ["open", "close"]


def test_several_codes(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:32").context
    now = C.get_market_data(["close"], stock_code=[CODE, OTHER, "600000.SH"], period="1m")
    assert list(now.index) == [CODE, OTHER] and list(now["close"]) == [1.05, 2.1]
    both = closes_ex(C, CODE)  # one code in, one table out
    assert list(both) == [CODE]
    tables = C.get_market_data_ex(["close"], [CODE, OTHER], period="1d", count=1)
    assert sorted(tables) == [CODE, OTHER] and tables[OTHER]["close"].iloc[0] == 2.0


def test_plain_path_gives_floats_by_field(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:32", market_data="plain").context
    assert minute(C) == {"high": 1.052, "low": 1.038, "close": 1.05}


@pytest.mark.parametrize("call", [
    lambda C: C.get_market_data(["vwap"], stock_code=[CODE], period="1m"),
    lambda C: C.get_market_data(["close"], stock_code=[CODE], period="1w"),
    lambda C: C.get_market_data(["close"], stock_code=[CODE], period="1d", dividend_type="sideways", count=3),
])
def test_bad_requests_raise(tiny_market, call):
    C = terminal_at(tiny_market, "2023-03-02 09:32").context
    with pytest.raises((KeyError, ValueError)):
        call(C)


def test_every_call_is_recorded_with_its_arguments(tiny_market):
    C = terminal_at(tiny_market, "2023-03-02 09:32").context
    codes = [CODE]
    minute(C, codes[0])
    closes_ex(C, CODE, "20230301", "20230301", -1)
    codes.append("changed later")
    names = [c["name"] for c in C.calls]
    assert names == ["get_market_data", "get_market_data_ex"]
    first, second = C.calls
    assert first["args"] == (["high", "low", "close"],)
    assert first["kwargs"]["stock_code"] == [CODE] and first["kwargs"]["period"] == "1m"
    assert first["kwargs"]["skip_paused"] is True and first["kwargs"]["dividend_type"] == "front"
    assert second["args"] == (["close"], [CODE])
    assert (second["kwargs"]["start_time"], second["kwargs"]["count"]) == ("20230301", -1)
    assert first["barpos"] == C.barpos


# A bar of open 2.0, high 2.1, low 1.95, close 2.05 goes 2.0 -> 1.95 -> 2.1 -> 2.05 (the low is nearer):
# 0.25 of path; the k-th of 4 calls sees (k - 1) / 3 of it.
FORMING = [
    ("first call", (2.0, 2.1, 1.95, 2.05), 1, 4, (2.0, 2.0, 2.0, 2.0), 0.0),
    ("past the low", (2.0, 2.1, 1.95, 2.05), 2, 4, (2.0, 2.0, 1.95, 1.983), 1 / 3.0),
    ("on the way up", (2.0, 2.1, 1.95, 2.05), 3, 4, (2.0, 2.067, 1.95, 2.067), 2 / 3.0),
    ("last call", (2.0, 2.1, 1.95, 2.05), 4, 4, (2.0, 2.1, 1.95, 2.05), 1.0),
    ("a call beyond the last", (2.0, 2.1, 1.95, 2.05), 6, 4, (2.0, 2.1, 1.95, 2.05), 1.0),
    ("high nearer", (2.0, 2.02, 1.9, 1.95), 2, 3, (2.0, 2.02, 1.945, 1.945), 0.5),
    ("tie, a rising bar goes down first", (2.0, 2.1, 1.9, 2.05), 2, 3, (2.0, 2.0, 1.9, 1.975), 0.5),
    ("tie, a falling bar goes up first", (2.0, 2.1, 1.9, 1.95), 2, 3, (2.0, 2.1, 2.0, 2.025), 0.5),
    ("flat bar", (2.0, 2.0, 2.0, 2.0), 2, 3, (2.0, 2.0, 2.0, 2.0), 0.5),
    ("one call a bar sees the open", (2.0, 2.1, 1.95, 2.05), 1, 1, (2.0, 2.0, 2.0, 2.0), 0.0),
]


@pytest.mark.parametrize("bar, step, steps, seen, share", [c[1:] for c in FORMING], ids=[c[0] for c in FORMING])
def test_a_bar_forms_along_its_path(bar, step, steps, seen, share):
    formed = sim.terminal.market_answers.formed_bar(*bar + (1000.0, 2000.0, step, steps))
    assert tuple(formed[k] for k in ("open", "high", "low", "close")) == pytest.approx(seen, abs=1e-12)
    assert (formed["volume"], formed["amount"]) == pytest.approx((1000 * share, 2000 * share))


def test_live_calls_see_the_newest_bar_form_and_nothing_else_changes(tiny_market):
    """Three calls on each bar: the first sees the open, the last the whole bar; the earlier bars of a
    table, the daily bars, the fills and a back-test stay whole."""
    seen = []

    def look(bar):
        if bar.time == "2023-03-02 09:32:00":
            now = minute(bar.C)
            table = bar.C.get_market_data(["open", "high", "low", "close"], stock_code=[CODE], period="1m",
                                          count=2)
            seen.append(([float(now[k]) for k in ("high", "low", "close")], table.values.tolist(),
                         list(daily(bar.C, count=1)["close"])))

    strategy = FakeStrategy({"2023-03-02 09:31:00": lambda b: b.buy(1000)}, every_call=look)
    result = sim.Runner(strategy, tiny_market, mode="paper", handlebar_calls_per_bar=3,
                        live=sim.LiveSettings(fill_price="close")).run()
    # 09:32 opens at 1.04, high 1.052, low 1.038, close 1.05: the low first, 0.018 of path, 0.009 by the
    # second call (1.038, then up to 1.045).
    earlier = [1.04, 1.042, 1.038, 1.04]
    assert seen == [
        ([1.04, 1.04, 1.04], [earlier, [1.04, 1.04, 1.04, 1.04]], [1.03]),
        ([1.045, 1.038, 1.045], [earlier, [1.04, 1.045, 1.038, 1.045]], [1.03]),
        ([1.052, 1.038, 1.05], [earlier, [1.04, 1.052, 1.038, 1.05]], [1.03]),
    ]
    assert result.fills[0]["price"] == 1.05  # filled at the whole bar's close

    whole = []
    sim.Runner(FakeStrategy(every_call=lambda b: b.time == "2023-03-02 09:32:00" and whole.append(
        float(minute(b.C)["close"]))), tiny_market, mode="backtest").run()
    assert whole == [1.05]


def test_replayed_history_bars_are_whole(tiny_market):
    seen = []

    def look(bar):
        if not bar.C.is_last_bar():
            seen.append(float(minute(bar.C)["close"]))

    sim.Runner(FakeStrategy(every_call=look), tiny_market, mode="paper", start="2023-03-02", history_bars=2,
               handlebar_calls_per_bar=3).run()
    assert seen == [1.02, 1.03]


def _answer(call):
    try:
        return ("value", call())
    except Exception as error:  # the general way's error is the answer too
        return ("error", type(error), str(error))


def _same(a, b):
    if a[0] != "value" or b[0] != "value":
        return a == b
    x, y = a[1], b[1]
    if isinstance(x, pd.Series):
        return isinstance(y, pd.Series) and x.name == y.name and list(x.index) == list(y.index) and \
            x.values.tolist() == y.values.tolist() and x.dtype == y.dtype
    return type(x) is type(y) and x == y


@pytest.mark.parametrize("market_data", ["plain", "pandas"])
def test_current_bar_from_the_tables_is_the_general_answer(market_data):
    # OTHER has no bar on the second day, whose ex-date is its dividend's: with skip_paused its current bar is
    # the first day's close, front adjusted; strict mode has none; an unknown adjustment fails only there.
    a = [("2023-03-0%d 09:3%d" % (day, m), 1.0 + day / 10, 1.1 + day / 10, 0.9 + day / 10, 1.0 + day / 10 + m / 1000,
          100 + m, 1000 + m) for day in (1, 2, 3) for m in (1, 2, 3)]
    b = [row for row in a if not row[0].startswith("2023-03-02")]
    market = sim.Market.from_frames({CODE: a, OTHER: b}, dividends=[(OTHER, "2023-03-02", 0.05)])
    t = sim.Terminal(market, market_data=market_data)
    general = sim.terminal.market_answers.MarketData(market, plain_current_bar=market_data == "plain")
    requests = [dict(fields=fields, stock_code=[code], skip_paused=skip, period=period, dividend_type=kind)
                for fields in (["high", "low", "close"], ["close", "volume", "open", "amount"])
                for code in (CODE, OTHER, "600000.SH") for skip in (True, False)
                for period, kind in (("1m", "front"), ("5m", "back"), ("follow", "none"), ("1m", "sideways"),
                                     ("2m", "front"))]
    for index in range(len(t.times)):
        t.begin_bar(index)
        for request in requests:
            fast = _answer(lambda: t.context.get_market_data(**request))
            slow = _answer(lambda: general.get_market_data(
                t.current_tag(), request["fields"], request["stock_code"], "", "", request["skip_paused"],
                request["period"], request["dividend_type"], -1))
            assert _same(fast, slow), (t.current_time_text(), request, fast, slow)
        t.end_bar()
    assert sum(1 for table in t.market_data._current.values() if table) == 2 * 3 * 2 * 4  # the tables answered
    adjusted = t.market_data.get_market_data(t._tags[3], ["close"], [OTHER], "", "", True, "1m", "front", -1)
    assert adjusted is not None and float(adjusted["close"]) == pytest.approx(1.103 * (1 - 0.05 / 1.103))
