"""summary.json has one shape (report/summary_shape): what the report writes for a back-test, a paper run
and a run that never trades is that shape exactly, key for key and in its order; the view its readers
read through refuses a key the shape does not have, and the check finds each way a summary can depart
from it."""
import collections
import copy

import pytest

from quorvane_sim import app
from quorvane_sim.report import summary_shape

from tests.support import BUILD
from tests.support.cli import read_json, write_config


def _run(folder, mode="backtest", **changes):
    config = app.read_config(write_config(folder / "grid.txt", **changes))
    spec = app.RunSpec(mode=mode, config=config, market=app.MarketChoice(), start="2022-03-01", end="2022-03-11",
                       module=BUILD, out=str(folder / "run"), report=app.ReportOptions(charts=False))
    app.run(spec)
    return read_json(folder / "run" / "summary.json")


@pytest.fixture(scope="module")
def summaries(tmp_path_factory):
    """summary.json of a back-test that trades, a paper run, and a back-test whose grid never buys."""
    return {"backtest": _run(tmp_path_factory.mktemp("backtest")),
            "paper": _run(tmp_path_factory.mktemp("paper"), mode="paper"),
            "idle": _run(tmp_path_factory.mktemp("idle"), firstBuyGrids=0, basePrice=0.5, upPrice=0.6,
                         downPrice=0.4)}


@pytest.mark.parametrize("name", ["backtest", "paper", "idle"])
def test_what_the_report_writes_is_the_shape(summaries, name):
    summary = summaries[name]
    assert summary_shape.differences(summary) == []
    assert list(summary) == [k for k in summary_shape.SUMMARY.keys if k in summary]


def test_the_runs_reach_the_parts_the_report_writes_only_for_some(summaries):
    traded, idle = summary_shape.view(summaries["backtest"]), summary_shape.view(summaries["idle"])
    assert traded.trades.filled_orders > 0 and traded.round_trips.count > 0
    assert traded.buy_and_hold is not None and traded.risk.buy_and_hold_capital_used is not None
    assert idle.trades.filled_orders == 0 and idle.capital.peak_capital == 0.0
    assert idle.buy_and_hold_capital_used.max_drawdown is None          # a part the report leaves null
    assert idle.risk.buy_and_hold_capital_used is None                  # and one it leaves out
    assert "buy_and_hold_capital_used" not in idle.risk


def test_the_view_reads_the_keys_of_the_shape_and_refuses_others(summaries):
    s = summary_shape.view(summaries["backtest"])
    raw = summaries["backtest"]
    assert s.result.max_drawdown.depth == raw["result"]["max_drawdown"]["depth"]
    assert s.risk.grid.worst_day["return"] == raw["risk"]["grid"]["worst_day"]["return"]
    assert s.per_security["510880.SH"].trades_by_kind.first_buy == raw["per_security"]["510880.SH"][
        "trades_by_kind"]["first_buy"]
    assert [row.year for row in s.monthly_returns.grid] == [2022]
    assert s.trades.by_kind.raw is raw["trades"]["by_kind"]
    for read in (lambda: s.result.max_drawdown.deepth, lambda: s.reslt, lambda: s.risk.grid.sharp):
        with pytest.raises(AttributeError) as caught:
            read()
        assert "summary.json has no key" in str(caught.value)
    with pytest.raises(KeyError):
        s.trades["refused"]
    with pytest.raises(KeyError):
        s.get("drawdown")
    without = summary_shape.view(dict((k, v) for k, v in raw.items() if k != "bridge"))
    with pytest.raises(KeyError):   # a part every summary has is not read as missing
        without.bridge


def _moved(changes):
    def change(summary):
        changes(summary)
        return summary
    return change


def _swap(part, first, second):
    def change(summary):
        keys = list(summary[part])
        i, j = keys.index(first), keys.index(second)
        keys[i], keys[j] = keys[j], keys[i]
        summary[part] = collections.OrderedDict((k, summary[part][k]) for k in keys)
        return summary
    return change


@pytest.mark.parametrize("change, found", [
    (_moved(lambda s: s["result"].pop("profit")), ["summary.result: no profit"]),
    (_moved(lambda s: s["capital"].__setitem__("peak", 1)), ["summary.capital: peak is not in the shape"]),
    (_moved(lambda s: s.pop("trades")), ["summary: no trades"]),
    (_moved(lambda s: s["risk"]["grid"]["worst_month"].pop("month")), ["summary.risk.grid.worst_month: no month"]),
    (_moved(lambda s: s["per_security"]["510880.SH"]["trades_by_kind"].pop("other")),
     ["summary.per_security['510880.SH'].trades_by_kind: no other"]),
    (_moved(lambda s: s["holdings"][0].__setitem__("price", 1.0)), ["summary.holdings[0]: price is not in the shape"]),
    (_moved(lambda s: s.__setitem__("holdings", {})), ["summary.holdings: a list in the shape, dict here"]),
    (_moved(lambda s: s["result"].__setitem__("max_drawdown", 0.1)),
     ["summary.result.max_drawdown: an object in the shape, float here"]),
    (_swap("result", "final_cash", "final_equity"),
     ["summary.result: keys in the order ['final_cash', 'final_equity', 'final_market_value', 'profit', "
      "'total_return', 'annualised_return', 'max_drawdown'], the shape's is ['final_equity', 'final_cash', "
      "'final_market_value', 'profit', 'total_return', 'annualised_return', 'max_drawdown']"]),
    (_moved(lambda s: s.pop("buy_and_hold")), []),                     # a part some runs do not have
    (_moved(lambda s: s["result"].__setitem__("max_drawdown", None)), []),
])
def test_the_check_finds_each_departure_from_the_shape(summaries, change, found):
    assert summary_shape.differences(change(copy.deepcopy(summaries["backtest"]))) == found


def test_a_shape_names_its_nested_keys_among_its_keys():
    with pytest.raises(ValueError) as caught:
        summary_shape.Part("depth peak_time", trough=summary_shape.DRAWDOWN)
    assert "trough" in str(caught.value)
