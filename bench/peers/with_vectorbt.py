"""The grid rule on vectorbt: Portfolio.from_order_func with the rule compiled by numba (grid_rule.py's
decisions, one order per security and bar: on a bar where the first buy and a sale would both come, their
difference), the securities one group sharing its cash, orders at the bar's close. The sweep is one call
of 108 columns: the 36 points times the 3 securities, each point a group of its own. The time numba takes
to compile the rule and vectorbt's simulation for it is part of the command, as for every user's first
call in a process; the script also prints the seconds of the call alone, made again once compiled.

    .venv/peers/bin/python bench/peers/with_vectorbt.py --config FILE [--period 1min] [--sweep]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jobs  # noqa: E402

import numpy as np  # noqa: E402
from numba import njit  # noqa: E402
import vectorbt as vbt  # noqa: E402
from vectorbt.portfolio import nb as pnb  # noqa: E402
from vectorbt.portfolio.enums import NoOrder  # noqa: E402

# The state of a column (one security of one point), in this order.
BASE, UP, DOWN, UP_RATE, DOWN_RATE, PORTION, FIRST_GRIDS, PLAN, HIGH, LOW, FALLBACK, REBOUND, FIRST, DONE = range(14)


@njit(cache=False)
def threshold_nb(low, high, reference):
    if low > high:
        return 0.002
    move = high - low
    rate = abs(move / reference)
    level = 0.382
    if rate > 0.2:
        level = 0.236
    elif rate < 0.03:
        level = 0.191
    value = np.round(abs(level * move / reference), 4)
    return 0.002 if value < 0.002 else value


@njit(cache=False)
def order_func_nb(c, highs, lows, window, state, fee):
    i, col = c.i, c.col
    close = c.close[i, col]
    s = state[col]
    if window[i] or np.isnan(close) or s[DONE] > 0 or s[BASE] <= 0:
        return NoOrder
    high, low = highs[i, col], lows[i, col]
    cash, held = c.cash_now, c.position_now
    gain = (close - s[BASE]) / s[BASE]
    if close < s[DOWN] and s[PLAN] > 0:
        return NoOrder
    net = 0.0
    if s[FIRST] > 0:
        s[FIRST] = 0
        amount = s[PORTION] * s[FIRST_GRIDS]
        if cash >= amount * close:
            net += amount
            s[BASE] = close
            s[PLAN] = amount
            held += amount
    if high > s[HIGH]:
        s[HIGH] = high
        lower = s[UP] if s[BASE] > s[UP] else s[BASE]
        s[FALLBACK] = threshold_nb(lower, s[HIGH], s[HIGH])
    if low < s[LOW]:
        s[LOW] = low
        s[REBOUND] = threshold_nb(s[LOW], s[BASE], s[LOW])
    if gain >= s[UP_RATE]:
        fall = (close - s[HIGH]) / s[HIGH]
        if fall <= -s[FALLBACK]:
            if held > 0:
                amount = min(s[PORTION] * np.trunc(gain / s[UP_RATE]), s[PLAN])
                net -= amount
                s[BASE] = close
                s[HIGH] = close
                s[LOW] = close
                s[PLAN] -= amount
                s[REBOUND] = 0.002
                if s[PLAN] <= 0:
                    s[DONE] = 1
            if net == 0:
                return NoOrder
            return pnb.order_nb(size=net, price=close, fees=fee, direction=0)
    if gain < -s[DOWN_RATE] and close < s[UP]:
        rise = max((close - s[LOW]) / s[LOW], 0.0)
        if rise >= s[REBOUND]:
            grids = np.rint(abs(gain) / s[DOWN_RATE])
            if s[BASE] > s[UP]:
                grids = max(np.rint(abs((close - s[UP]) / s[UP] / s[DOWN_RATE])), 1.0)
            amount = s[PORTION] * grids
            if cash >= amount * close:
                net += amount
                bound = np.round(s[BASE] * (1 - s[DOWN_RATE] * 10), 3)
                if s[DOWN] < bound < s[UP] * (1 - s[DOWN_RATE] * 10):
                    s[DOWN] = bound
                s[BASE] = close
                s[HIGH] = close
                s[LOW] = close
                s[PLAN] += amount
                s[FALLBACK] = 0.002
    if net == 0:
        return NoOrder
    return pnb.order_nb(size=net, price=close, fees=fee, direction=0)


def state_of(members_by_column):
    state = np.zeros((len(members_by_column), 14))
    for col, m in enumerate(members_by_column):
        state[col] = (m["basePrice"], m["upPrice"], m["downPrice"], m["upGridRate"], abs(m["downGridRate"]),
                      m["oneGridAmount"], m["firstBuyGrids"], m.get("planPositionAmount", 0), 0.0, 999999.0,
                      0.002, 0.002, 1, 0)
    return state


def simulate(prices, members_by_column, groups, window):
    close, high, low = prices
    return vbt.Portfolio.from_order_func(close, order_func_nb, high, low, window, state_of(members_by_column),
                                         jobs.FEE_RATE, init_cash=jobs.CASH, cash_sharing=True, group_by=groups)


def main():
    args = jobs.arguments(__doc__)
    members = jobs.read_members(args.config)
    codes = list(members)
    frames = [jobs.read_bars(code, args.period) for code in codes]
    index = frames[0].index
    for frame in frames[1:]:
        if not frame.index.equals(index):
            index = index.union(frame.index)
    frames = [frame.reindex(index) for frame in frames]
    window = np.asarray(jobs.closing_window(index))
    columns = [np.column_stack([frame[name].values for frame in frames]) for name in ("Close", "High", "Low")]
    points = jobs.POINTS if args.sweep else [{}]
    by_column = [member for point in points for member in jobs.with_point(members, point).values()]
    groups = np.repeat(np.arange(len(points)), len(codes))
    prices = tuple(np.tile(column, (1, len(points))) for column in columns)
    portfolio = simulate(prices, by_column, groups, window)
    orders = len(portfolio.orders.values)
    equity = float(np.max(np.asarray(portfolio.final_value())))
    began = time.time()
    simulate(prices, by_column, groups, window)  # once more, compiled: the call alone
    call = time.time() - began
    bars = int(np.sum(~np.isnan(prices[0])))
    jobs.report("vectorbt", bars, orders, equity, runs=len(points), call_seconds=round(call, 3))


if __name__ == "__main__":
    main()
