"""One run of a sweep, as a worker does it: the back-test of its RunSpec through the application
layer (app.run_backtest, what `backtest` runs), its figures from the report's summary, and what
the client needs of it in a small dict. Nothing here needs Dask: a run is a plain function of the
market and a spec."""
import collections
import os
import signal
import socket
import sys
import threading
import time
import traceback
import zlib

from .. import app
from ..report import trades as trade_table


def _kinds(summary):
    return summary["trades"]["by_kind"]


# The figures of a point on one range, from its summary (what summary.json of a back-test holds).
FIGURES = collections.OrderedDict([
    ("total_return", lambda s: s["result"]["total_return"]),
    ("annualised_return", lambda s: s["result"]["annualised_return"]),
    ("max_drawdown", lambda s: s["result"]["max_drawdown"]["depth"]),
    ("buy_and_hold", lambda s: s["buy_and_hold"]["total_return"] if "buy_and_hold" in s else None),
    ("excess_return", lambda s: s["buy_and_hold"]["excess_return"] if "buy_and_hold" in s else None),
] + [(kind, (lambda k: lambda s: _kinds(s).get(k, 0))(kind)) for kind in trade_table.KIND_NAMES] + [
    ("fees", lambda s: s["trades"]["fees"]),
    ("round_trips", lambda s: s["round_trips"]["count"]),
    ("win_rate", lambda s: s["round_trips"]["win_rate"]),
    ("final_equity", lambda s: s["result"]["final_equity"]),
])


def figures(summary):
    return collections.OrderedDict((name, get(summary)) for name, get in FIGURES.items())


def _worker():
    return "%s:%d" % (socket.gethostname(), os.getpid())


def run_point(market, spec):
    """Run one RunSpec of a sweep (a back-test giving its figures only). market: the Market of its
    LoadedMarket when the spec travelled without it (None: the spec holds it). Returns a dict:
    figures (None when the run did not finish), errors (the strategy's, counted), error (text),
    console (its transcript zlib-compressed, or None), seconds (setup, bars, figures, total),
    worker."""
    began = time.time()
    out = {"figures": None, "errors": 0, "error": None, "console": None, "seconds": {}, "worker": _worker()}
    if market is not None:
        spec = spec._replace(market=spec.market._replace(market=market))
    try:
        outcome = app.run_backtest(spec)
    except Exception as error:  # the run could not be made at all: recorded, and the sweep goes on
        out["error"] = "%s: %s" % (type(error).__name__, app.one_line(error))
        out["traceback"] = traceback.format_exc()
        out["seconds"]["total"] = time.time() - began
        return out
    out["seconds"] = dict(outcome.seconds)
    if outcome.transcript is not None:
        out["console"] = zlib.compress(outcome.transcript)
    if outcome.refusal is not None:
        complaint = outcome.refusal.complaint
        out["error"] = "the strategy refused the configuration and would not trade%s" % (
            ": " + complaint if complaint else "")
    elif not outcome.started:
        out["error"] = "the strategy never started: no bar of the run reached it"
    else:
        out["figures"] = figures(outcome.summary)
        if outcome.errors:
            out["errors"] = len(outcome.errors)
            out["error"] = outcome.errors_text()
    return out


def probe(module):
    """What a worker is: its Python, its process, and whether it loads the module (error text or None)."""
    found = {"python": sys.version.split()[0], "worker": _worker(), "error": None}
    try:
        strategy = app.load_strategy(module)
        found["module"] = getattr(strategy, "__file__", None)
    except Exception as error:
        found["error"] = app.one_line(error)
    return found


def dask_setup(worker):
    """A local worker's start (this module is the local cluster's preload): it ignores Ctrl-C, which a
    terminal sends to every process of the sweep's group; the sweep stops its workers itself, and a
    worker interrupted mid-run would print its traceback over the sweep's own line."""
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGINT, signal.SIG_IGN)
