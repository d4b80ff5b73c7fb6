"""The grid rule on backtesting.py: one Backtest per security (the engine trades one instrument per
account, so each security gets the whole cash), orders at the bar's close (trade_on_close), and for the
sweep Backtest.optimize over the 36 points on --workers processes (its overridable Pool).

    .venv/peers/bin/python bench/peers/with_backtesting.py --config FILE [--period 1min] [--sweep --workers N]
"""
import multiprocessing
import os
import sys
import warnings

os.environ["TQDM_DISABLE"] = "1"  # its progress bars on stderr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jobs  # noqa: E402
from grid_rule import Grid  # noqa: E402

import backtesting  # noqa: E402
from backtesting import Backtest, Strategy  # noqa: E402


MEMBERS = {}  # code: member, filled before the runs (the workers are forked with it)


class GridStrategy(Strategy):
    code = None
    upGridRate = None
    downGridRate = None

    def init(self):
        member = dict(MEMBERS[self.code])
        if self.upGridRate is not None:
            member.update(upGridRate=self.upGridRate, downGridRate=self.downGridRate)
        self.grid = Grid(member)
        self.window = jobs.closing_window(self.data.index).tolist()
        self.placed = 0

    def next(self):
        data = self.data
        if self.window[len(data) - 1]:
            return
        close = data.Close[-1]
        held = self.position.size
        for amount in self.grid.step(data.High[-1], data.Low[-1], close, self.equity - held * close, held):
            if amount > 0:
                self.buy(size=amount)
            else:
                self.sell(size=-amount)
            self.placed += 1


def backtest(frame):
    return Backtest(frame, GridStrategy, cash=jobs.CASH, commission=jobs.FEE_RATE, trade_on_close=True,
                    finalize_trades=False)


def main():
    args = jobs.arguments(__doc__)
    members = jobs.read_members(args.config)
    MEMBERS.update(members)
    workers = args.workers
    backtesting.Pool = lambda processes=None, initializer=None, initargs=(): multiprocessing.Pool(
        workers, initializer, initargs)
    warnings.simplefilter("ignore")  # its notes on the bars' frequency and on open trades at the end
    bars = orders = runs = 0
    equity = 0.0
    for code in members:
        frame = jobs.read_bars(code, args.period)
        test = backtest(frame)
        if args.sweep:
            stats = test.optimize(upGridRate=list(jobs.RATES), downGridRate=list(jobs.RATES), code=[code],
                                  maximize="Calmar Ratio")
            runs += len(jobs.POINTS)
            bars += len(frame) * len(jobs.POINTS)
        else:
            stats = test.run(code=code)
            runs += 1
            bars += len(frame)
        orders += stats._strategy.placed
        equity += stats["Equity Final [$]"]
    jobs.report("backtesting.py", bars, orders, equity, runs=runs, note="orders of the best points" if args.sweep else "")


if __name__ == "__main__":
    main()
