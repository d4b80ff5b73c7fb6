"""The grid against an index benchmark (--benchmark CODE): the daily bars of any security or index, not traded,
compared day by day with the grid's daily closes (the equity at the last bar of each trading day), 252 trading
days to a year, as the risk figures are.

The benchmark's level on each of the run's trading days is its close that day (a day it has no bar: its close
before, said in `days_filled`); it starts at its open on the run's first day, where the grid starts with its
cash, so that both first days' returns span the same day. Its return is its price's (an index's points, an
ETF's price without its dividends). With r the grid's daily returns, b the benchmark's and f the daily rate of
the risk-free rate:

    excess return      the grid's total return less the benchmark's
    beta               cov(r - f, b - f) / var(b - f)         (population moments, as in the usual tools)
    alpha              (1 + mean(r - f - beta (b - f)))^252 - 1
    tracking error     std(r - b) sqrt(252)                   (sample standard deviation)
    information ratio  mean(r - b) / std(r - b) sqrt(252)

A figure that cannot be computed is None with its reason."""
import collections
import math
import typing

import numpy as np
import pandas as pd

from ..i18n import N_
from . import risk

NEED_TWO_DAYS = risk.NEED_TWO_DAYS
FLAT = N_("the benchmark did not move: its daily returns have no variance")
SAME = N_("the grid's daily returns equal the benchmark's: no tracking error")
NOT_COVERED = N_("the benchmark's bars do not reach the run's first trading day")
BASIS = ("the benchmark's close on each of the run's trading days (its close before on a day without a bar), from "
         "its open on the first day; daily returns, 252 trading days a year")
DIGITS = 12  # kept to the precision of the arithmetic: the figures are checked against other tools to 1e-9


class IndexBenchmark(typing.NamedTuple):
    """The benchmark of a run: its code and name, its daily bars (terminal.bars.DailyBars), where they came
    from."""
    code: str
    name: str
    daily: typing.Any
    source: str


def levels(benchmark, days):
    """(start level, closes on the days as a Series, the days filled with the close before) of the benchmark
    over the run's trading days (a DatetimeIndex); start None where its bars begin after the first day."""
    bars = benchmark.daily
    keys = np.asarray(bars.keys, dtype=np.int64)
    wanted = np.asarray([int(d.strftime("%Y%m%d")) for d in days], dtype=np.int64)
    at = np.searchsorted(keys, wanted, side="right") - 1  # the bar of the day, else the one before
    if not len(wanted) or at[0] < 0:
        return None, pd.Series([], dtype=float), 0
    exact = keys[at] == wanted
    closes = pd.Series(bars.close[at].astype(float), index=days)
    start = float(bars.open[at[0]]) if exact[0] else float(bars.close[at[0]])
    return start, closes, int((~exact).sum())


def figures(benchmark, grid_closes, start_cash, grid_total_return, risk_free=0.0):
    """summary.json's index_benchmark: the benchmark's return and the grid's figures against it."""
    days = pd.DatetimeIndex(grid_closes.index)
    start, closes, filled = levels(benchmark, days)
    out = collections.OrderedDict()
    reasons = collections.OrderedDict()
    out["code"] = benchmark.code
    out["name"] = benchmark.name
    out["source"] = benchmark.source
    out["first_day"] = days[0].strftime("%Y-%m-%d") if len(days) else None
    out["last_day"] = days[-1].strftime("%Y-%m-%d") if len(days) else None
    out["trading_days"] = int(len(days))
    out["days_filled"] = filled
    names = ("start_level", "end_level", "total_return", "annualised_return", "excess_return", "alpha", "beta",
             "tracking_error", "information_ratio")
    for name in names:
        out[name] = None
    out["risk_free_rate"] = float(risk_free)
    out["basis"] = BASIS
    out["reasons"] = reasons
    if start is None:
        for name in names:
            reasons[name] = NOT_COVERED
        return out
    grid = risk.daily_returns(grid_closes, start_cash)
    bench = risk.daily_returns(closes, start)
    out["start_level"] = start
    out["end_level"] = float(closes.values[-1])
    out["total_return"] = _round(float(closes.values[-1]) / start - 1.0)
    out["annualised_return"] = _round(risk.annual_return(bench))
    out["excess_return"] = _round(grid_total_return - out["total_return"]) if grid_total_return is not None else None
    found = against(grid.values, bench.values, risk.daily_rate(risk_free))
    for name, (value, reason) in found.items():
        out[name] = _round(value)
        if value is None:
            reasons[name] = reason
    return out


def against(grid, bench, risk_free_daily=0.0):
    """{figure: (value, why it is None)} of daily returns ``grid`` against ``bench`` (arrays of one length)."""
    grid = np.asarray(grid, dtype=float)
    bench = np.asarray(bench, dtype=float)
    found = collections.OrderedDict()
    if len(grid) < 2:
        for name in ("alpha", "beta", "tracking_error", "information_ratio"):
            found[name] = (None, NEED_TWO_DAYS)
        return found
    own, index = grid - risk_free_daily, bench - risk_free_daily
    spread = index - index.mean()
    variance = float(np.mean(spread * spread))
    if variance > 0:
        beta = float(np.mean(spread * own)) / variance
        found["alpha"] = ((1.0 + float(np.mean(own - beta * index))) ** risk.TRADING_DAYS - 1.0, None)
        found["beta"] = (beta, None)
    else:
        found["alpha"] = found["beta"] = (None, FLAT)
    active = grid - bench
    deviation = float(np.std(active, ddof=1))
    if deviation > 0:
        found["tracking_error"] = (deviation * math.sqrt(risk.TRADING_DAYS), None)
        found["information_ratio"] = (float(np.mean(active)) / deviation * math.sqrt(risk.TRADING_DAYS), None)
    else:
        found["tracking_error"] = (0.0, None)
        found["information_ratio"] = (None, SAME)
    return found


def _round(value):
    if value is None or value != value or math.isinf(value):
        return None
    return round(float(value), DIGITS)
