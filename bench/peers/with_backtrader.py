"""The grid rule on backtrader: every security a data feed of one Cerebro (one account, as in the simulated
terminal), market orders filled at the close of the bar that placed them (cheat-on-close), no observers;
for the sweep Cerebro.optstrategy over the 36 points on --workers processes (maxcpus).

    .venv/peers/bin/python bench/peers/with_backtrader.py --config FILE [--period 1min] [--sweep --workers N]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jobs  # noqa: E402
from grid_rule import Grid  # noqa: E402

import backtrader as bt  # noqa: E402

MEMBERS = {}  # code: member, filled before the runs (the workers are forked with it)
WINDOWS = {}  # code: the closing-window flag of every bar


class GridStrategy(bt.Strategy):
    params = (("upGridRate", None), ("downGridRate", None))

    def __init__(self):
        self.grids = []
        for data in self.datas:
            member = dict(MEMBERS[data._name])
            if self.p.upGridRate is not None:
                member.update(upGridRate=self.p.upGridRate, downGridRate=self.p.downGridRate)
            self.grids.append((data, Grid(member), WINDOWS[data._name]))
        self.placed = 0

    def next(self):
        for data, grid, window in self.grids:
            if window[len(data) - 1]:
                continue
            close = data.close[0]
            held = self.getposition(data).size
            for amount in grid.step(data.high[0], data.low[0], close, self.broker.getcash(), held):
                if amount > 0:
                    self.buy(data=data, size=amount)
                else:
                    self.sell(data=data, size=-amount)
                self.placed += 1


def cerebro(members, period, workers=1):
    engine = bt.Cerebro(stdstats=False, maxcpus=workers)
    engine.broker.setcash(jobs.CASH)
    engine.broker.setcommission(commission=jobs.FEE_RATE)
    engine.broker.set_coc(True)
    count = 0
    for code in members:
        frame = jobs.read_bars(code, period)
        WINDOWS[code] = jobs.closing_window(frame.index).tolist()
        engine.adddata(bt.feeds.PandasData(dataname=frame, name=code))
        count += len(frame)
    return engine, count


def main():
    args = jobs.arguments(__doc__)
    members = jobs.read_members(args.config)
    MEMBERS.update(members)
    engine, count = cerebro(members, args.period, args.workers)
    if args.sweep:
        engine.optstrategy(GridStrategy, upGridRate=list(jobs.RATES), downGridRate=list(jobs.RATES))
        runs = engine.run(optreturn=False)
        placed = sum(run[0].placed for run in runs)
        equity = max(run[0].broker.getvalue() for run in runs)
        jobs.report("backtrader", count * len(runs), placed, equity, runs=len(runs))
        return
    engine.addstrategy(GridStrategy)
    strategy = engine.run()[0]
    jobs.report("backtrader", count, strategy.placed, strategy.broker.getvalue(), runs=1)


if __name__ == "__main__":
    main()
