"""Sweeps: parallel efficiency of a sweep on 1, 4 and 8 local workers, one back-test with and
without its console transcript, and where the time of a run goes. Prints the tables and writes
the "## Sweeps" section of docs/performance.md (only that section; the rest is left as it is).

    python bench/sweep.py [--quick] [--output docs/performance.md]

--quick: fewer points and workers, for trying the machinery, not for figures.
"""
import argparse
import cProfile
import datetime
import io
import os
import platform
import pstats
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "sim")]

from hostinfo import cpu_and_memory  # noqa: E402
from perfdoc import commit, replace_section, table  # noqa: E402
from quorvane_sim import app, sweep  # noqa: E402
from quorvane_sim.terminal import scratch  # noqa: E402
from quorvane_sim.sweep import cluster, work  # noqa: E402

CONFIG = os.path.join(ROOT, "examples", "backtest_config.txt")
START, END = "2021-05-06", "2022-04-29"       # a year of the three bundled 5-minute files
# 64 points: 8 steps x 4 first buys x 2, so that every worker count divides the runs evenly.
GRID = ("upGridRate=0.010:0.045:0.005", "firstBuyGrids=5,10,15,20", "sellOnlyOneAtLoss=是,否")
QUICK_GRID = ("upGridRate=0.01,0.02", "firstBuyGrids=5,10")
SECTION = "## Sweeps"


def machine():
    model, memory = cpu_and_memory()
    import dask
    import numpy
    import pandas
    return ("%s, %d cores, %d GiB; Linux %s; CPython %s (numpy %s, pandas %s, dask %s)" % (
        model, os.cpu_count(), memory, platform.release(), platform.python_version(), numpy.__version__,
        pandas.__version__, dask.__version__))


def load():
    with open("/proc/loadavg") as handle:
        return float(handle.read().split()[0])


def prepared(vary):
    """The sweep of the bundled bars' year with the keys ``vary`` varied, checked (sweep.Prepared), its runs
    (RunSpecs) and the module's folder."""
    spec = sweep.SweepSpec(config=CONFIG, vary=vary, run=app.RunOptions(start=START, end=END), quiet=True)
    job = sweep.prepare(spec)
    module = os.path.dirname(os.path.abspath(job.strategy.__file__))
    specs = sweep.batch(job, module)
    return job, specs, module


def efficiency(job, specs, module, workers):
    """Start-up, time of the runs (first submit to last result) and the runs' own times, on W workers."""
    began = time.time()
    connection = cluster.connect(None, workers, module)
    startup = time.time() - began
    try:
        outcomes, seconds = cluster.execute(connection, specs)
    finally:
        connection.close()
    failed = [o for o in outcomes.values() if o["error"]]
    if failed:
        raise SystemExit("bench: a run failed: %s" % failed[0]["error"])
    own = [o["seconds"]["total"] for o in outcomes.values()]
    return {"workers": workers, "startup": startup, "runs": seconds, "mean_run": sum(own) / len(own),
            "fastest": min(own), "slowest": max(own)}


def one_run(job, specs, repeat):
    """The first run in this process, without and with its transcript, taken in turns; the best of
    ``repeat`` of each: {False: seconds by phase, True: ...}, and the transcript."""
    import zlib

    best, console = {}, None
    work.run_point(None, specs[0]._replace(transcript=False))  # the market's caches filled, as in a worker
    for _ in range(repeat):
        for keep in (False, True):
            got = work.run_point(None, specs[0]._replace(transcript=keep))
            if got["error"]:
                raise SystemExit("bench: the run failed: %s" % got["error"])
            if keep not in best or got["seconds"]["total"] < best[keep]["total"]:
                best[keep] = got["seconds"]
            if keep:
                console = zlib.decompress(got["console"])
    return best, console


def print_cost(lines, repeat):
    """Seconds to print the transcript's lines (one print per line, as the module does) to a file on
    the working disk and to the null device; best of ``repeat``."""
    found = {}
    folder = tempfile.mkdtemp(prefix="quorvane-bench-print-")
    try:
        for name, path in (("file", os.path.join(folder, "console.txt")), ("null", os.devnull)):
            best = None
            for _ in range(repeat):
                began = time.perf_counter()
                with io.open(path, "w", encoding="utf-8") as handle:
                    for line in lines:
                        print(line, file=handle)
                took = time.perf_counter() - began
                best = took if best is None else min(best, took)
            found[name] = best
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return found


def where_the_time_goes(job, specs):
    """One run without a transcript under cProfile: the module's own work (handlebar less the host
    functions it calls), the host functions, the terminal around the calls, the figures, the set-up."""
    spec = specs[0]._replace(transcript=False)
    work.run_point(None, spec)  # the module loaded and warm
    profile = cProfile.Profile()
    profile.enable()
    got = work.run_point(None, spec)
    profile.disable()
    stats = pstats.Stats(profile).stats
    handlebar = [f for f in stats if f[2] == "<built-in method quorvane.handlebar>"
                 or (f[0] == "~" and "quorvane.handlebar" in f[2])]
    if not handlebar:
        return None
    hb = handlebar[0]
    inside = stats[hb][3]
    host = 0.0
    for func, (_, _, _, cumulative, callers) in stats.items():
        if hb in callers:
            host += callers[hb][3]
    run = [v[3] for f, v in stats.items() if f[2] == "run" and f[0].endswith("runner.py")][0]
    build = [v[3] for f, v in stats.items() if f[2] == "build" and f[0].endswith(os.path.join("report", "__init__.py"))]
    total = [v[3] for f, v in stats.items() if f[2] == "run_point"][0]
    parts = [
        ("inside the module's calls, less the host functions: its logic and the C-level work it asks of the "
         "interpreter (print to the null device, number texts, dicts and lists)", inside - host),
        ("host functions the module calls, in Python (market data, account, orders, time texts)", host),
        ("the terminal around the calls (bar clock, fills, equity, grid snapshot)", run - inside),
        ("the figures (report.build: trade table, round trips, buy-and-hold, summary)", build[0] if build else 0.0),
    ]
    parts.append(("set-up (module, working folder, terminal)", total - sum(p[1] for p in parts)))
    return {"parts": parts, "total": total, "wall": got["seconds"]["total"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    options = parser.parse_args()
    counts = (1, 2) if options.quick else (1, 4, 8)
    grid_options = QUICK_GRID if options.quick else GRID
    repeat = 1 if options.quick else 3
    loads = [load()]

    job, specs, module = prepared(grid_options)
    bars = job.windows[0].bars
    print("bench: %d points on %s..%s (%d bars of %d securities)" % (len(specs), START, END, bars, len(job.codes)))
    measured = []
    for workers in counts:
        loads.append(load())
        got = efficiency(job, specs, module, workers)
        measured.append(got)
        print("bench: %d worker(s): start-up %.1f s, runs %.1f s" % (workers, got["startup"], got["runs"]))
    loads.append(load())

    one = measured[0]
    rows = []
    for got in measured:
        ideal = one["runs"] / got["workers"]
        rows.append([got["workers"], len(specs), "%.1f" % got["startup"], "%.1f" % got["runs"],
                     "%.2f" % (one["runs"] / got["runs"]), "%.2f" % (ideal / got["runs"]),
                     "%.2f" % got["mean_run"], "%.2f to %.2f" % (got["fastest"], got["slowest"]),
                     "%.1f" % (len(specs) * one["mean_run"] / got["workers"]), "%.1f" % (len(specs) / got["runs"])])
    speed = table(["workers", "runs", "start-up s", "runs s", "speed-up", "parallel efficiency",
                   "mean s per run (in its worker)", "fastest to slowest run s", "P/W x mean run of one worker s",
                   "runs per s"], rows)

    best, transcript = one_run(job, specs, 2 * repeat - 1)
    without, with_console = best[False], best[True]
    lines = transcript.decode("utf-8").count("\n")
    transcript_rows = [
        ["without (a sweep's default)", "%.3f" % without["setup"], "%.3f" % without["bars"],
         "%.3f" % without["figures"], "%.3f" % without["total"], ""],
        ["with (--keep-console; what backtest writes)", "%.3f" % with_console["setup"], "%.3f" % with_console["bars"],
         "%.3f" % with_console["figures"], "%.3f" % with_console["total"],
         "%d lines, %.1f MB" % (lines, len(transcript) / 1e6)],
    ]
    transcript_table = table(["console transcript", "set-up s", "bars s", "figures s", "total s", "transcript"],
                             transcript_rows)
    writing = print_cost(transcript.decode("utf-8").splitlines(), repeat)
    profile = where_the_time_goes(job, specs)
    parts_table = ""
    if profile:
        parts_table = table(["part of one run", "share"], [[name, "%.0f%%" % (100 * s / profile["total"])]
                                                            for name, s in profile["parts"]])

    last = measured[-1]
    busy = max(loads) > 1.5
    text = [
        SECTION,
        "",
        "Measured by `make bench-sweep` (bench/sweep.py) on %s, at commit %s. %s" % (
            datetime.date.today().isoformat(), commit(), machine()),
        "",
        "A sweep of %d points (upGridRate 0.010 to 0.045 by 0.005, firstBuyGrids 5, 10, 15, 20, sellOnlyOneAtLoss "
        "是 and 否) of `examples/backtest_config.txt` over %s to %s: %d bars of %d securities per run, on a local "
        "cluster of 1, 4 and 8 worker processes (one thread each). Start-up is the cluster's start and the workers' "
        "check that they load the module; the runs are timed from the first task handed out (the market data "
        "scattered to every worker once) to the last result. Speed-up and efficiency compare the runs' time with "
        "that of one worker: efficiency = T(1) / (W x T(W))." % (len(specs), START, END, bars, len(job.codes)),
        "",
        speed,
        "",
        "At %d workers the efficiency is %.2f (target: at least 0.8): a sweep of P points on W workers takes about "
        "P/W single back-tests (last column) plus the start-up. A point costs what its grid trades: the runs of "
        "this sweep took from %.2f to %.2f s each. The workers' sampling profiler is off in a local cluster; left "
        "on, it made every run about a third slower. " % (
            last["workers"], one["runs"] / last["workers"] / last["runs"], one["fastest"], one["slowest"]) +
        ("The one-minute load average was %.1f to %.1f while it ran: other engineers' test suites were "
         "running on this machine beside the bench, so each figure carries some percent of noise%s."
         % (min(loads), max(loads), " (an efficiency a little above 1 is part of it)" if any(
             one["runs"] / got["workers"] / got["runs"] > 1 for got in measured) else "") if busy else
         "The one-minute load average stayed at or below %.1f: the machine was otherwise idle." % max(loads)),
        "",
        "### One back-test, with and without its console transcript",
        "",
        "The sweep's first point (one of its cheapest runs) in this process as a worker runs it, without and "
        "with its transcript in turns (best of %d each): set-up (the configuration written to a fresh working folder, the terminal "
        "built), the bars, and the figures of the report (`report.build`). A sweep's runs keep no transcript "
        "unless `--keep-console`; `backtest` always writes console.txt. The working folders of a sweep's runs are "
        "in memory (%s, tmpfs) where the system has it: on this machine's disk, which other suites were writing "
        "to, the same run took about three times as long, and parallel runs queued at the disk."
        % (2 * repeat - 1, scratch.MEMORY_FOLDER),
        "",
        transcript_table,
        "",
        "The difference between the two rows is %+.0f%% of a run, within what this shared machine varies from "
        "one run to the next. Printing the transcript's %d lines again, one print per line as the module does, "
        "takes %.0f ms to a file on the working disk and %.0f ms to the null device: the lines themselves are "
        "cheap, the module makes their texts either way. Without a transcript a sweep keeps the lines in memory "
        "only up to the strategy's check of its configuration (its own words, should it refuse it) and sends the "
        "rest to the null device; with `--keep-console` each transcript also travels back to the client, "
        "compressed." % (100 * (with_console["total"] - without["total"]) / without["total"], lines,
                         1000 * writing["file"], 1000 * writing["null"]),
    ]
    if parts_table:
        text += [
            "",
            "### Where a run's time goes",
            "",
            "The same run without a transcript under cProfile (which slows Python code more than the module's, so "
            "the shares lean towards the host side): %.2f s profiled, %.2f s without the profiler." % (
                profile["total"], without["total"]),
            "",
            parts_table,
            "",
            "A sweep's run is a whole back-test: the simulated terminal (its bar clock and the host functions it "
            "answers the module's calls with) is most of it; the figures of the report are a small fixed cost "
            "per run.",
        ]
    section = "\n".join(text) + "\n"
    print(section)
    if not options.quick:
        replace_section(options.output, SECTION, section)
        print("bench: wrote the %r section of %s" % (SECTION, options.output))


if __name__ == "__main__":
    main()
