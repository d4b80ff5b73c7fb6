"""Risk figures of an equity curve from its daily closes (the equity at the last bar of each trading
day): annualised return and volatility, Sharpe, Sortino and Calmar ratios, the maximum drawdown of the
daily closes with its length, the longest time under water, the worst day and month.

One code path (numpy and pandas) for every Python the package runs on. The definitions are the usual
ones of daily return series, 252 trading days to a year: volatility is the sample standard deviation of
the daily returns (ddof 1) times sqrt(252); Sharpe the mean daily return over the risk-free rate divided
by their standard deviation, times sqrt(252); Sortino the mean daily excess return times 252 over the
downside deviation (the root mean square of the excess returns below 0) times sqrt(252); Calmar the
annualised return over the depth of the maximum drawdown. A figure that cannot be computed is None, and
`reasons` says why."""
import collections
import math

import numpy as np
import pandas as pd

from ..i18n import N_

TRADING_DAYS = 252

NEED_TWO_DAYS = N_("needs at least two trading days")


def daily_closes(equity):
    """The last value of each trading day of a series indexed by bar time (a Series by date)."""
    equity = pd.Series(equity, dtype=float)
    if not len(equity):
        return equity
    days = pd.DatetimeIndex(equity.index).normalize()
    closes = equity.groupby(days).last()
    closes.index = pd.DatetimeIndex(closes.index)
    return closes


def daily_returns(closes, start_value=None):
    """Return of each day against the day before; the first day's against start_value (None: the
    first day has no return and is left out)."""
    values = closes.values.astype(float)
    if start_value is not None:
        before = np.concatenate([[float(start_value)], values[:-1]])
        return pd.Series(values / before - 1.0, index=closes.index)
    if len(values) < 2:
        return pd.Series([], dtype=float)
    return pd.Series(values[1:] / values[:-1] - 1.0, index=closes.index[1:])


def daily_rate(yearly):
    """The daily rate that compounds to a yearly rate over 252 trading days."""
    return (1.0 + yearly) ** (1.0 / TRADING_DAYS) - 1.0


def annual_return(returns):
    """Compound yearly rate of a daily return series (252 trading days a year)."""
    if not len(returns):
        return None
    growth = float(np.prod(1.0 + returns.values))
    if growth <= 0:
        return None
    return growth ** (TRADING_DAYS / float(len(returns))) - 1.0


def annual_volatility(returns):
    if len(returns) < 2:
        return None
    return float(np.std(returns.values, ddof=1)) * math.sqrt(TRADING_DAYS)


def sharpe(returns, risk_free_daily=0.0):
    if len(returns) < 2:
        return None
    excess = returns.values - risk_free_daily
    spread = float(np.std(excess, ddof=1))
    if not spread > 0:
        return None
    return float(np.mean(excess)) / spread * math.sqrt(TRADING_DAYS)


def downside_deviation(returns, required_daily=0.0):
    """Root mean square of the daily returns' shortfall under the required return, annualised."""
    if len(returns) < 2:
        return None
    shortfall = np.minimum(returns.values - required_daily, 0.0)
    return math.sqrt(float(np.mean(shortfall ** 2))) * math.sqrt(TRADING_DAYS)


def sortino(returns, required_daily=0.0):
    downside = downside_deviation(returns, required_daily)
    if downside is None or not downside > 0:
        return None
    return float(np.mean(returns.values - required_daily)) * TRADING_DAYS / downside


def max_drawdown(returns):
    """Depth (0 or negative) of the deepest fall of the compounded returns below a former peak; the
    value before the first return is the first peak."""
    if not len(returns):
        return None
    path = np.concatenate([[1.0], np.cumprod(1.0 + returns.values)])
    peaks = np.maximum.accumulate(path)
    return float(np.min(path / peaks - 1.0))


def calmar(returns):
    yearly = annual_return(returns)
    depth = max_drawdown(returns)
    if yearly is None or depth is None or not depth < 0:
        return None
    return yearly / abs(depth)


# ---- the same figures of many series at once: the columns of a (days x series) array of daily returns,
# NaN where the figure above is None. The sweep ranks its points by them on subsets of their days.

def columns_annual_return(returns):
    returns = np.asarray(returns, dtype=float)
    growth = np.prod(1.0 + returns, axis=0)
    out = np.full(returns.shape[1], np.nan)
    if returns.shape[0]:
        ok = growth > 0
        out[ok] = growth[ok] ** (TRADING_DAYS / float(returns.shape[0])) - 1.0
    return out


def columns_max_drawdown(returns):
    returns = np.asarray(returns, dtype=float)
    if not returns.shape[0]:
        return np.full(returns.shape[1], np.nan)
    path = np.vstack([np.ones((1, returns.shape[1])), np.cumprod(1.0 + returns, axis=0)])
    peaks = np.maximum.accumulate(path, axis=0)
    return np.min(path / peaks - 1.0, axis=0)


def columns_calmar(returns):
    yearly = columns_annual_return(returns)
    depth = columns_max_drawdown(returns)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(depth < 0, yearly / np.abs(depth), np.nan)


def columns_sortino(returns, required_daily=0.0):
    returns = np.asarray(returns, dtype=float)
    if returns.shape[0] < 2:
        return np.full(returns.shape[1], np.nan)
    shortfall = np.minimum(returns - required_daily, 0.0)
    downside = np.sqrt(np.mean(shortfall ** 2, axis=0)) * math.sqrt(TRADING_DAYS)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(downside > 0, np.mean(returns - required_daily, axis=0) * TRADING_DAYS / downside, np.nan)


def under_water(closes, start_value=None):
    """The stretches of days whose close lies below the highest close before them (start_value, the
    value before the first day, counts as a peak): a list of dicts with peak (the date of that peak,
    None for the start value), first and last day under water, recovered (the first day back at the
    peak, None if never), trading_days, calendar_days (first to last day under water, both included),
    depth (the lowest close against the peak) and trough (its date)."""
    values = closes.values.astype(float)
    dates = list(closes.index)
    stretches = []
    peak = float(start_value) if start_value is not None else None
    peak_date = None
    current = None
    for n, value in enumerate(values):
        if peak is None or value >= peak:
            if current is not None:
                current["recovered"] = dates[n]
                stretches.append(current)
                current = None
            peak, peak_date = value, dates[n]
            continue
        depth = value / peak - 1.0
        if current is None:
            current = {"peak": peak_date, "first": dates[n], "last": dates[n], "recovered": None,
                       "trading_days": 0, "depth": depth, "trough": dates[n]}
        current["last"] = dates[n]
        current["trading_days"] += 1
        if depth < current["depth"]:
            current["depth"], current["trough"] = depth, dates[n]
    if current is not None:
        stretches.append(current)
    for stretch in stretches:
        stretch["calendar_days"] = int((stretch["last"] - stretch["first"]).days) + 1
    return stretches


def monthly_returns(closes, start_value=None):
    """Return of each calendar month: its last close against the last close of the month before (the
    first month against start_value, or its first close without one). A Series by (year, month)."""
    if not len(closes):
        return pd.Series([], dtype=float)
    index = pd.DatetimeIndex(closes.index)
    ends = closes.groupby([np.asarray(index.year), np.asarray(index.month)]).last()
    values = ends.values.astype(float)
    first = float(start_value) if start_value is not None else float(closes.values[0])
    before = np.concatenate([[first], values[:-1]])
    return pd.Series(values / before - 1.0, index=[(int(y), int(m)) for y, m in ends.index])


def _date(value):
    return None if value is None else pd.Timestamp(value).strftime("%Y-%m-%d")


def _round(value, digits=6):
    if value is None:
        return None
    value = float(value)
    if math.isnan(value) or math.isinf(value):
        return None
    return round(value, digits)


def _stretch(stretch):
    if stretch is None:
        return None
    return collections.OrderedDict([
        ("peak", _date(stretch["peak"])), ("first_day", _date(stretch["first"])), ("trough", _date(stretch["trough"])),
        ("last_day", _date(stretch["last"])), ("recovered", _date(stretch["recovered"])),
        ("depth", _round(stretch["depth"])), ("trading_days", stretch["trading_days"]),
        ("calendar_days", stretch["calendar_days"]),
    ])


def figures(equity, start_value, risk_free=0.0, closes=None, months=None):
    """The risk figures of an equity series by bar time that started from start_value, as a dict for
    summary.json; risk_free is a yearly rate (0.02 for 2 %). closes, months: the series' daily_closes
    and their monthly_returns from start_value, when the caller has them already."""
    if closes is None:
        closes = daily_closes(equity)
    returns = daily_returns(closes, start_value)
    rf_daily = daily_rate(risk_free)
    reasons = collections.OrderedDict()
    out = collections.OrderedDict()
    out["trading_days"] = int(len(closes))
    out["annualised_return"] = _round(annual_return(returns))
    out["annualised_volatility"] = _round(annual_volatility(returns))
    out["sharpe"] = _round(sharpe(returns, rf_daily), 4)
    out["sortino"] = _round(sortino(returns, rf_daily), 4)
    depth = max_drawdown(returns)
    out["max_drawdown"] = _round(depth)
    out["calmar"] = _round(calmar(returns), 4)
    stretches = under_water(closes, start_value)
    deepest = min(stretches, key=lambda s: s["depth"]) if stretches else None
    longest = max(stretches, key=lambda s: (s["trading_days"], s["calendar_days"])) if stretches else None
    out["max_drawdown_period"] = _stretch(deepest)
    out["longest_under_water"] = _stretch(longest)
    # time under water as a figure of its own: the trading days that closed below a former peak, in all
    out["days_under_water"] = int(sum(s["trading_days"] for s in stretches))
    if len(returns):
        worst = int(np.argmin(returns.values))
        out["worst_day"] = collections.OrderedDict([("date", _date(returns.index[worst])),
                                                    ("return", _round(returns.values[worst]))])
    else:
        out["worst_day"] = None
    if months is None:
        months = monthly_returns(closes, start_value)
    if len(months):
        worst = int(np.argmin(months.values))
        year, month = months.index[worst]
        out["worst_month"] = collections.OrderedDict([("month", "%04d-%02d" % (year, month)),
                                                      ("return", _round(months.values[worst]))])
    else:
        out["worst_month"] = None

    if not len(returns):
        for key in ("annualised_return", "max_drawdown", "worst_day", "worst_month"):
            reasons[key] = N_("no trading day in the run")
    elif out["annualised_return"] is None:
        reasons["annualised_return"] = N_("the equity fell to nothing")
    if len(returns) < 2:
        for key in ("annualised_volatility", "sharpe", "sortino"):
            reasons[key] = NEED_TWO_DAYS
    else:
        if out["sharpe"] is None:
            reasons["sharpe"] = N_("the daily returns do not vary")
        if out["sortino"] is None:
            reasons["sortino"] = N_("no day's return fell below the risk-free rate")
    if out["calmar"] is None:
        reasons["calmar"] = reasons.get("annualised_return") or (
            N_("no drawdown: the daily closes never fell below a former peak"))
    if deepest is None:
        reasons["max_drawdown_period"] = reasons["longest_under_water"] = \
            N_("the daily closes never fell below a former peak")
    out["reasons"] = reasons
    return out
