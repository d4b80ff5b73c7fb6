"""One run of a sweep, as a worker does it: the back-test of its RunSpec through the application
layer (app.run_backtest, what `backtest` runs), its figures from the report's summary (read as the
sweep's table of figures says, figure_table), and what the client needs of it in a small dict.
Nothing here needs Dask: a run is a plain function of the market and a spec."""
import os
import signal
import socket
import sys
import threading
import time
import traceback
import zlib

from .. import app
from .figure_table import benchmark, figures, reasons
from ..app.inputs import MarketRecipe


def day_closes(result):
    """The equity at the close of each trading day of a run: ([YYYYMMDD], [equity]), small enough to
    send back for the odds that the sweep's choice is overfit."""
    equity = result.equity
    if not len(equity):
        return [], []
    from . import overfit
    closes = overfit.day_closes(equity)
    index = closes.index
    keys = (index.year * 10000 + index.month * 100 + index.day).tolist()
    return [int(k) for k in keys], [float(v) for v in closes.values]


def _worker():
    return "%s:%d" % (socket.gethostname(), os.getpid())


def failed_outcome(error, initial_cash=None, worker=None):
    """The outcome of a run without figures, as run_point gives it: ``error`` says why (None: the
    run is yet to be made); initial_cash: the run's cash; worker: where it ran (None: not known)."""
    return {"figures": None, "reasons": {}, "closes": None, "initial_cash": initial_cash, "errors": 0, "error": error,
            "console": None, "seconds": {}, "worker": worker}


def run_point(market, spec):
    """Run one RunSpec of a sweep (a back-test giving its figures only). market: the Market of its
    LoadedMarket when the RunSpec travelled without it, or the MarketRecipe to read it from the store
    (None: the RunSpec holds it). Returns a dict:
    figures (None when the run did not finish), reasons ({figure: why it is missing}), closes (the
    equity at each day's close: [YYYYMMDD], [CNY]), initial_cash, errors (the strategy's, counted),
    error (text), console (its transcript zlib-compressed, or None), seconds (setup, bars, figures,
    total), worker."""
    began = time.time()
    out = failed_outcome(None, spec.cash, _worker())
    try:
        if isinstance(market, MarketRecipe):  # a local worker reads the store itself, once
            market = market.load()
        if market is not None:
            spec = spec._replace(market=spec.market._replace(market=market))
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
        out["reasons"] = reasons(outcome.summary, out["figures"])
        out["benchmark"] = benchmark(outcome.summary)
        out["closes"] = day_closes(outcome.result)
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
