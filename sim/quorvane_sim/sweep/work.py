"""One run of a sweep, as a worker does it: a whole back-test of one configuration through the
runner and the module, in a working folder of its own, and its figures from the report's
metrics. Nothing here needs Dask: a run is a plain function of the market and a task."""
import collections
import io
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import traceback
import zlib

from .. import cli, report, userconfig
from ..report import trades as trade_table
from ..runner import Runner

# The module keeps one strategy state per process and a run changes the process's folder: one run
# at a time per process, whatever number of threads a worker was started with.
_ONE_RUN = threading.Lock()

MODE = "backtest"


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


_NOWHERE = []
MEMORY_FOLDER = "/dev/shm"


def _scratch():
    """Where the working folders of runs go: in memory (tmpfs) where the system has it, so that the
    module's saves cost no disk work and parallel runs do not queue at the disk; else the temporary
    folder."""
    if os.path.isdir(MEMORY_FOLDER) and os.access(MEMORY_FOLDER, os.W_OK | os.X_OK):
        return MEMORY_FOLDER
    return None


def _nowhere():
    """The process's handle on the null device, where the lines of a run without a transcript go."""
    if not _NOWHERE:
        _NOWHERE.append(io.open(os.devnull, "w", encoding="utf-8"))
    return _NOWHERE[0]


class _Watch(object):
    """The back-test's start check (a refused configuration stops the run). Without a transcript the
    console is kept in memory only until the strategy has judged its configuration (its own words,
    should it refuse it); from then on its lines go to the null device."""

    def __init__(self, runner, sink):
        self.progress = cli.Progress(runner, MODE, quiet=True)
        self.sink = sink

    def __call__(self, done, total):
        if not self.progress.checked:
            self.progress(done, total)
            if self.progress.checked and self.sink is not None and sys.stdout is self.sink:
                sys.stdout = _nowhere()  # the runner puts its own stdout back at the end of the run
                self.sink = None


def run_point(market, task):
    """Run one task of a sweep: task is a dict with id, config (the configuration text), start, end,
    cash, fees, rules, matching, codes, module (folder of the module, None: as the command line
    finds it) and keep_console. Returns a dict: id, figures (None when the run did not finish),
    errors (the strategy's, counted), error (text), console (zlib-compressed UTF-8 or None),
    seconds (setup, bars, figures, total), worker."""
    with _ONE_RUN:
        return _run(market, task)


def _run(market, task):
    began = time.time()
    out = {"id": task["id"], "figures": None, "errors": 0, "error": None, "console": None,
           "seconds": {}, "worker": "%s:%d" % (socket.gethostname(), os.getpid())}
    folder = tempfile.mkdtemp(prefix="quorvane-sweep-", dir=_scratch())
    try:
        strategy = cli.load_strategy(task["module"])
        with io.open(os.path.join(folder, userconfig.FILE_NAMES[MODE]), "w",
                     encoding=userconfig.file_encoding()) as handle:
            handle.write(task["config"])
        console_path = os.path.join(folder, "console.txt")
        sink = None if task["keep_console"] else io.StringIO()
        runner = Runner(strategy, market, mode=MODE, start=task["start"], end=task["end"], cash=task["cash"],
                        fees=task["fees"], rules=task["rules"], workdir=folder,
                        console=console_path if task["keep_console"] else sink, market_data="plain",
                        record_calls=False, on_error="log")
        watch = _Watch(runner, sink)
        runner.progress = watch
        set_up = time.time()
        try:
            result = runner.run()
        except cli.ConfigRejected:
            if sink is not None:
                with io.open(console_path, "w", encoding="utf-8") as handle:
                    handle.write(sink.getvalue())
            complaint = cli._module_complaint(console_path)
            out["error"] = "the strategy refused the configuration and would not trade%s" % (
                ": " + complaint if complaint else "")
            return out
        finally:
            out["seconds"]["setup"] = set_up - began
            out["seconds"]["bars"] = time.time() - set_up
            if task["keep_console"] and os.path.isfile(console_path):
                with io.open(console_path, "rb") as handle:
                    out["console"] = zlib.compress(handle.read())
        if not watch.progress.checked:
            out["error"] = "the strategy never started: no bar of the run reached it"
            return out
        counted = time.time()
        built = report.build(result, market, task["fees"], task["rules"], names=market.names, codes=task["codes"],
                             matching=task["matching"])
        out["figures"] = figures(built.summary)
        out["seconds"]["figures"] = time.time() - counted
        if result.errors:
            first = result.errors[0]
            out["errors"] = len(result.errors)
            out["error"] = "the strategy raised %d error(s); the first at %s in %s: %s" % (
                len(result.errors), first["time"], first["where"], first["error"])
        return out
    except Exception as error:  # the run could not be made at all: recorded, and the sweep goes on
        out["error"] = "%s: %s" % (type(error).__name__, cli._one_line(error))
        out["traceback"] = traceback.format_exc()
        return out
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        out["seconds"]["total"] = time.time() - began


def probe(module):
    """What a worker is: its Python, its process, and whether it loads the module (error text or None)."""
    found = {"python": sys.version.split()[0], "worker": "%s:%d" % (socket.gethostname(), os.getpid()),
             "error": None}
    try:
        strategy = cli.load_strategy(module)
        found["module"] = getattr(strategy, "__file__", None)
    except Exception as error:
        found["error"] = cli._one_line(error)
    return found
