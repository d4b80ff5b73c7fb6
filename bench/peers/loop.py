"""The two floors of the peer bench: the grid rule in a plain Python loop over the bars (one account for
every security, orders filled at the bar's close), and, with --read-only, the reading of the bars alone.

    python bench/peers/loop.py --config FILE [--period 1min] [--sweep] [--read-only]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jobs  # noqa: E402
from grid_rule import Grid  # noqa: E402


def columns(members, period):
    """For every code: (high, low, close, closing-window flag) lists over the union of the bar times."""
    import pandas as pd
    frames = dict((code, jobs.read_bars(code, period)) for code in members)
    index = frames[next(iter(frames))].index
    for frame in frames.values():
        if not frame.index.equals(index):
            index = index.union(frame.index)
    window = jobs.closing_window(index).tolist()
    found = {}
    for code, frame in frames.items():
        frame = frame.reindex(index)
        found[code] = (frame["High"].tolist(), frame["Low"].tolist(), frame["Close"].tolist(), window,
                       pd.isna(frame["Close"]).tolist())
    return found, len(index)


def run(members, bars, count):
    cash = jobs.CASH
    grids = [(code, Grid(member), bars[code]) for code, member in members.items()]
    held = dict((code, 0) for code in members)
    last = dict((code, 0.0) for code in members)
    orders = evaluated = 0
    for i in range(count):
        for code, grid, (high, low, close, window, missing) in grids:
            if missing[i]:
                continue
            price = close[i]
            last[code] = price
            evaluated += 1
            if window[i]:
                continue
            for amount in grid.step(high[i], low[i], price, cash, held[code]):
                value = amount * price
                cash -= value + abs(value) * jobs.FEE_RATE
                held[code] += amount
                orders += 1
    return evaluated, orders, cash + sum(held[code] * last[code] for code in members)


def main():
    args = jobs.arguments(__doc__)
    members = jobs.read_members(args.config)
    if args.read_only:
        bars, count = columns(members, args.period)
        jobs.report("bars read", count * len(members), 0, 0.0)
        return
    bars, count = columns(members, args.period)
    points = jobs.POINTS if args.sweep else [{}]
    total = orders = 0
    best = None
    for point in points:
        evaluated, placed, equity = run(jobs.with_point(members, point), bars, count)
        total += evaluated
        orders += placed
        best = equity if best is None else max(best, equity)
    jobs.report("plain loop", total, orders, best, points=len(points))


if __name__ == "__main__":
    main()
