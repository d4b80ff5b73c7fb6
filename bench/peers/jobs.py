"""The jobs of the peer bench, shared by every engine's script: the grid of each security (its members of a
configuration file), its bars (the bundled CSV files, read with pandas as a user of those engines reads
them), the sweep's points and a run's output line.

Runs in the development environment and in .venv/peers alike: it imports nothing of the project."""
import io
import itertools
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "data")
CASH = 1000000.0
FEE_RATE = 0.0001  # the simulated terminal's default commission rate (its 0.1-yuan minimum left out)

# The 36 points of the sweep: upGridRate and downGridRate from 0.005 to 0.03 by 0.005, for every security.
RATES = (0.005, 0.01, 0.015, 0.02, 0.025, 0.03)
POINTS = [{"upGridRate": up, "downGridRate": down} for up, down in itertools.product(RATES, RATES)]


def read_members(path):
    """{code: {key: value}} of a configuration file (one member per line, as the examples are written)."""
    with io.open(path, encoding="utf-8-sig") as handle:
        text = handle.read().strip().rstrip(",")
    return json.loads("{" + text + "}", object_pairs_hook=dict)


def bars_path(code, period):
    return os.path.join(DATA, "%s_%s.csv" % (code, period))


def read_bars(code, period):
    """The bundled bars of ``code`` as a pandas DataFrame indexed by the bar's end time, with the
    columns Open, High, Low, Close, Volume (the layout backtesting.py wants; the others take it too)."""
    import pandas as pd
    frame = pd.read_csv(bars_path(code, period), parse_dates=["datetime"], index_col="datetime")
    frame = frame.rename(columns={"open": "Open", "high": "High", "low": "Low", "close": "Close",
                                  "volume": "Volume"})
    return frame[["Open", "High", "Low", "Close", "Volume"]]


def closing_window(index):
    """True for each bar from 14:56 on (and in hour 15): the strategy evaluates nothing there."""
    minutes = index.hour * 60 + index.minute
    return (minutes > 14 * 60 + 55) | (index.hour == 15)


def with_point(members, point):
    """The members with the point's keys set for every security."""
    changed = {}
    for code, member in members.items():
        member = dict(member)
        member.update(point)
        changed[code] = member
    return changed


def arguments(description):
    import argparse
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--config", required=True, help="configuration file (one member per line)")
    parser.add_argument("--period", default="5min", help="bars: 5min or 1min")
    parser.add_argument("--sweep", action="store_true", help="the 36 points instead of one back-test")
    parser.add_argument("--workers", type=int, default=1, help="processes of a sweep, where the engine has them")
    parser.add_argument("--read-only", action="store_true", help="(the floor) read the bars and stop")
    return parser.parse_args()


def report(engine, bars, orders, equity, **more):
    """The one line a script prints: what the bench reads back (bars evaluated, orders, final equity)."""
    line = {"engine": engine, "security_bars": int(bars), "orders": int(orders), "final_equity": round(equity, 2)}
    line.update(more)
    sys.stdout.write(json.dumps(line) + "\n")
