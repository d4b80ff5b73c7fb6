"""daily.csv beside the report: the account at each trading day's close. Every daily figure of summary.json is
recomputed here from it alone (with the starting cash), in plain Python: the figures a reader checks must come
out of the files beside them."""
import csv
import io
import math
import os

import pytest

COLUMNS = ["date", "equity", "cash", "holdings_value", "day_result", "day_return", "exposure"]


def _daily(run):
    with io.open(os.path.join(run.folder, "daily.csv"), encoding="utf-8-sig", newline="") as handle:
        rows = list(csv.reader(handle))
    assert rows[0] == COLUMNS
    return [dict(zip(COLUMNS, [row[0]] + [float(v) if v else None for v in row[1:]])) for row in rows[1:]]


@pytest.fixture(scope="module", params=["demo_run", "two_run"])
def run(request):
    return request.getfixturevalue(request.param)


def test_the_daily_closes_give_summary_jsons_figures(run):
    s = run.summary
    days = _daily(run)
    start = s.run.initial_cash
    closes = [d["equity"] for d in days]
    before = [start] + closes[:-1]
    returns = [c / b - 1 for c, b in zip(closes, before)]
    grid = s.risk.grid
    assert len(days) == grid.trading_days == s.run.trading_days
    assert closes[-1] == s.result.final_equity and days[-1]["cash"] == s.result.final_cash
    assert closes[-1] / start - 1 == pytest.approx(s.result.total_return, abs=1e-6)
    growth = 1.0
    for r in returns:
        growth *= 1 + r
    assert growth ** (252.0 / len(returns)) - 1 == pytest.approx(grid.annualised_return, abs=1e-6)
    peak, depth = start, 0.0
    for close in closes:
        peak = max(peak, close)
        depth = min(depth, close / peak - 1)
    assert depth == pytest.approx(grid.max_drawdown, abs=1e-6)
    mean = sum(returns) / len(returns)
    spread = math.sqrt(sum((r - mean) ** 2 for r in returns) / (len(returns) - 1))
    assert spread * math.sqrt(252) == pytest.approx(grid.annualised_volatility, abs=1e-6)
    worst = min(range(len(returns)), key=lambda n: returns[n])
    assert (days[worst]["date"], round(returns[worst], 6)) == (grid.worst_day.date, grid.worst_day["return"])
    # each month's last close against the month before's (the first against the starting cash)
    last_of = {}
    for d in days:
        last_of[d["date"][:7]] = d["equity"]
    months = sorted(last_of)
    shown = dict(("%04d-%02d" % (row.year, n + 1), value) for row in s.monthly_returns.grid
                 for n, value in enumerate(row.months) if value is not None)
    for n, month in enumerate(months):
        previous = last_of[months[n - 1]] if n else start
        assert last_of[month] / previous - 1 == pytest.approx(shown[month], abs=1e-6), month


def test_each_day_adds_up(run):
    days = _daily(run)
    before = run.summary.run.initial_cash
    for d in days:
        assert d["equity"] == pytest.approx(d["cash"] + d["holdings_value"], abs=0.011)
        assert d["day_result"] == pytest.approx(d["equity"] - before, abs=0.011)
        assert d["day_return"] == pytest.approx(d["equity"] / before - 1, abs=1e-8)
        assert d["exposure"] == pytest.approx(d["holdings_value"] / d["equity"], abs=1e-6)
        before = d["equity"]
    assert round(sum(d["day_result"] for d in days), 2) == pytest.approx(run.summary.result.profit, abs=0.01 * len(days))
    assert [d["date"] for d in days] == sorted(set(d["date"] for d in days))


def test_the_page_links_its_data_files(run):
    for name in ("trades.csv", "daily.csv", "summary.json"):
        assert '<a href="%s">%s</a>' % (name, name) in run.page
        assert os.path.isfile(os.path.join(run.folder, name))
