"""The capital a grid had in the market and how exposed its equity was, bar by bar.

A grid keeps part of its cash idle, so its returns are also measured on the most it ever had in the
securities: the holdings at the prices paid for them (fees left out) plus the buys waiting for their
fill (their shares still to fill at the close of the bar they were placed on, as the broker freezes
cash for them), after every bar. The peak of that is the capital the grid used."""
import collections

import numpy as np
import pandas as pd

OPEN_STATUSES = (50, 55)  # accepted, partly filled: the order still waits for shares


def _positions(bar_index, times):
    """Bar positions of time texts: the bar at that time, or the last one before it."""
    moments = pd.DatetimeIndex(pd.to_datetime(list(times)))
    return bar_index.searchsorted(moments, side="right") - 1


def holdings_at_cost(trades, bar_index, codes):
    """DataFrame by bar: per security, its shares held after the bar at the prices paid."""
    frame = pd.DataFrame(0.0, index=bar_index, columns=list(codes))
    if not len(trades) or not len(bar_index):
        return frame
    for code in codes:
        mine = trades[trades["代码"] == code]
        if not len(mine):
            continue
        at = _positions(bar_index, mine["交易时间"])
        values = pd.Series(mine["cost_paid"].values.astype(float), index=at)
        values = values[~values.index.duplicated(keep="last")]
        values = values[values.index >= 0]
        column = pd.Series(np.nan, index=np.arange(len(bar_index)))
        column[values.index] = values.values
        frame[code] = column.ffill().fillna(0.0).values
    return frame


def waiting_buys(result, bar_index):
    """Series by bar: the buys placed and not yet filled after each bar, at the close of the bar
    each was placed on (0 in a back-test, where orders fill inside the order call)."""
    waiting = pd.Series(0.0, index=bar_index)
    if not len(bar_index) or not result.order_events:
        return waiting
    orders = dict((o["order_id"], o) for o in result.orders if o["side"] == "buy")
    if not orders:
        return waiting
    closes = result.closes
    placed_close = {}
    placed_at = _positions(bar_index, [order["time"] for order in orders.values()])
    for (order_id, order), at in zip(orders.items(), placed_at):
        price = closes[order["code"]].iloc[at] if at >= 0 and order["code"] in closes else np.nan
        placed_close[order_id] = 0.0 if price != price else float(price)
    # Each event sets what its order waits for; the changes add up bar by bar.
    changes = collections.defaultdict(float)
    now = {}
    mine = [event for event in result.order_events if event["order_id"] in orders]
    for event, at in zip(mine, _positions(bar_index, [event["time"] for event in mine])):
        order_id = event["order_id"]
        value = float(event["remaining"]) * placed_close[order_id] if event["status"] in OPEN_STATUSES else 0.0
        at = int(at)
        changes[max(at, 0)] += value - now.get(order_id, 0.0)
        now[order_id] = value
    steps = np.zeros(len(bar_index))
    for at, change in changes.items():
        steps[at] += change
    return pd.Series(np.cumsum(steps), index=bar_index)


def capital_in_market(result, trades, codes):
    """DataFrame by bar: holdings (at the prices paid), waiting (buys not yet filled), capital."""
    bar_index = result.equity.index
    held = holdings_at_cost(trades, bar_index, codes).sum(axis=1)
    waiting = waiting_buys(result, bar_index)
    frame = pd.DataFrame({"holdings": held.values, "waiting": waiting.values}, index=bar_index)
    # A cent's rounding left over from matching sales to lots is no capital.
    frame["capital"] = (frame["holdings"] + frame["waiting"]).round(6).clip(lower=0.0)
    return frame


def exposure(equity_frame):
    """Series by bar: the holdings' value over the equity (None where the equity is not positive)."""
    equity = equity_frame["equity"].astype(float)
    value = equity_frame["market_value"].astype(float)
    return (value / equity.where(equity > 0)).astype(float)


def time_weights(index):
    """Weight of each bar: the calendar time until the next bar (nights and holidays included); the
    last bar gets the median of the others."""
    if len(index) < 2:
        return np.ones(len(index))
    index = pd.DatetimeIndex(index)
    gaps = np.diff(np.asarray((index - index[0]).total_seconds(), dtype=float))
    return np.concatenate([gaps, [float(np.median(gaps))]])
