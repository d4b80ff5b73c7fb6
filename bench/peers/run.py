"""The simulated terminal against the engines a trader would pick instead, side by side in one run, and
where its time goes. Writes the section "## Against other engines" of docs/performance.md.

    bash bench/peers/bench.sh [--rounds N] [--quick] [--only NAME ...]

Every command is a process of its own, timed from its start to its end (interpreter, imports, reading the
bars, the run, its report or results): the simulated terminal's command line, the same grid rule
(grid_rule.py) on backtesting.py, backtrader and vectorbt (in .venv/peers), and the two floors, the rule in
a plain Python loop and the reading of the bars alone. One round runs every command once, in turn; each
round starts one place further along the list, so that no command always follows the same one. A round
that no command counts comes first (it fills the caches: the files, numba's compiled code). The figures
are the medians over the rounds, with the fastest and the slowest.

--quick: 2 rounds and no profile, to try the bench, not for figures."""
import argparse
import collections
import datetime
import io
import json
import os
import pstats
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
ROOT = os.path.dirname(BENCH)
sys.path[:0] = [BENCH, HERE]

import jobs  # noqa: E402
from hostinfo import cpu_and_memory, filesystem  # noqa: E402
from perfdoc import commit, replace_section, table  # noqa: E402

SECTION = "## Against other engines"
DEV = os.path.join(ROOT, ".venv", "dev", "bin", "python")
PEERS = os.path.join(ROOT, ".venv", "peers", "bin", "python")
DEMO = os.path.join(ROOT, "examples", "backtest_config.txt")
WORKERS = (1, 4, 8)
ENV = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONPATH=os.path.join(ROOT, "sim"),
           TQDM_DISABLE="1", PYTHONDONTWRITEBYTECODE="")

Case = collections.namedtuple("Case", "name job engine workers argv out")


def one_minute_config(folder):
    """The 1-minute job's configuration: 510880.SH of the demo's, its base price the first close."""
    path = os.path.join(folder, "510880_1min.txt")
    with io.open(jobs.bars_path("510880.SH", "1min"), encoding="utf-8") as handle:
        handle.readline()
        first = handle.readline().split(",")[4]
    with io.open(DEMO, encoding="utf-8") as handle:
        line = [text for text in handle if text.startswith('"510880.SH"')][0]
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write(re.sub(r'"basePrice":[0-9.]+', '"basePrice":%s' % first, line))
    return path


def cases(folder):
    found = []
    minute = one_minute_config(folder)
    for job, config, period in (("5min", DEMO, "5min"), ("1min", minute, "1min")):
        out = os.path.join(folder, "ours-" + job)
        found.append(Case("ours-" + job, job, "quorvane", 1, [
            DEV, "-m", "quorvane_sim", "backtest", "--config", config, "--period", period, "--cash", "1000000",
            "--out", out, "--quiet", "--no-charts"], out))
        peer = ["--config", config, "--period", period]
        for engine, script in (("backtesting.py", "with_backtesting.py"), ("backtrader", "with_backtrader.py"),
                               ("vectorbt", "with_vectorbt.py")):
            found.append(Case("%s-%s" % (engine, job), job, engine, 1, [PEERS, os.path.join(HERE, script)] + peer,
                              None))
        found.append(Case("loop-" + job, job, "plain loop", 1, [DEV, os.path.join(HERE, "loop.py")] + peer, None))
        found.append(Case("read-" + job, job, "bars read", 1,
                          [DEV, os.path.join(HERE, "loop.py"), "--read-only"] + peer, None))
    sweep = ["--config", DEMO, "--sweep"]
    for workers in WORKERS:
        out = os.path.join(folder, "ours-sweep-%d" % workers)
        found.append(Case("ours-sweep-%d" % workers, "sweep", "quorvane", workers, [
            DEV, "-m", "quorvane_sim", "sweep", "--config", DEMO, "--vary", "upGridRate=0.005:0.03:0.005",
            "--vary", "downGridRate=0.005:0.03:0.005", "--workers", str(workers), "--no-charts", "--quiet",
            "--out", out], out))
        found.append(Case("backtesting.py-sweep-%d" % workers, "sweep", "backtesting.py", workers,
                          [PEERS, os.path.join(HERE, "with_backtesting.py")] + sweep + ["--workers", str(workers)],
                          None))
    found.append(Case("backtrader-sweep-8", "sweep", "backtrader", 8,
                      [PEERS, os.path.join(HERE, "with_backtrader.py")] + sweep + ["--workers", "8"], None))
    found.append(Case("vectorbt-sweep", "sweep", "vectorbt", 1,
                      [PEERS, os.path.join(HERE, "with_vectorbt.py")] + sweep, None))
    found.append(Case("loop-sweep", "sweep", "plain loop", 1, [DEV, os.path.join(HERE, "loop.py")] + sweep, None))
    return found


def ours_figures(case):
    """(security-bars, orders, extra) of our command's output folder."""
    if case.job == "sweep":
        with io.open(os.path.join(case.out, "sweep.json"), encoding="utf-8") as handle:
            document = json.load(handle)
        orders = 0
        with io.open(os.path.join(case.out, "sweep.csv"), encoding="utf-8-sig") as handle:
            header = handle.readline().strip().split(",")
            for line in handle:
                row = dict(zip(header, line.strip().split(",")))
                orders += sum(int(row[k]) for k in ("first_buy", "fallback_sell", "rebound_buy", "bottom_buy", "other"))
        timing = document["timing"]
        runs = document["runs"] if isinstance(document["runs"], int) else len(document["rows"])
        return 70704 * runs, orders, {"startup": timing["startup_seconds"], "runs_seconds": timing["runs_seconds"],
                                      "total": timing["total_seconds"], "runs": runs}
    with io.open(os.path.join(case.out, "summary.json"), encoding="utf-8") as handle:
        summary = json.load(handle)
    return summary["run"]["bars"] * len(summary["run"]["securities"]), summary["trades"]["orders"], {}


def run_case(case):
    if case.out is not None:
        shutil.rmtree(case.out, ignore_errors=True)
    began = time.perf_counter()
    done = subprocess.run(case.argv, env=ENV, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    seconds = time.perf_counter() - began
    if done.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s" % (case.name, done.returncode, done.stderr[-3000:]))
    if case.out is not None:
        bars, orders, extra = ours_figures(case)
    else:
        line = json.loads(done.stdout.strip().splitlines()[-1])
        bars, orders, extra = line["security_bars"], line["orders"], line
    return seconds, bars, orders, extra


def load():
    with open("/proc/loadavg") as handle:
        return float(handle.read().split()[0])


def measure(found, rounds, warm=True):
    times = collections.defaultdict(list)
    facts = {}
    extras = collections.defaultdict(list)
    loads = [load()]
    if warm:
        for case in found:
            run_case(case)
    step = max(1, -(-len(found) // rounds))
    for number in range(rounds):
        turn = found[(number * step) % len(found):] + found[:(number * step) % len(found)]
        for case in turn:
            seconds, bars, orders, extra = run_case(case)
            times[case.name].append(seconds)
            facts[case.name] = (bars, orders)
            extras[case.name].append(extra)
            sys.stderr.write("round %d %-26s %7.2f s\n" % (number + 1, case.name, seconds))
        loads.append(load())
    return times, facts, extras, loads


def profile(folder):
    """cProfile and strace -c of our 5-minute back-test: (parts, total s, syscalls)."""
    out = os.path.join(folder, "profiled")
    shutil.rmtree(out, ignore_errors=True)
    stats = os.path.join(folder, "backtest.prof")
    argv = ["-m", "quorvane_sim", "backtest", "--config", DEMO, "--cash", "1000000", "--out", out, "--quiet",
            "--no-charts"]
    subprocess.run([DEV, "-m", "cProfile", "-o", stats] + argv, env=ENV, cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = pstats.Stats(stats).stats
    total = sum(entry[2] for entry in data.values())

    def within(path, function, own=False):
        """Seconds within the function (its own only, with ``own``), over every entry of that name."""
        found = [entry for (file, _line, name), entry in data.items()
                 if file.replace(os.sep, "/").endswith(path) and name == function]
        return sum(entry[2] if own else entry[3] for entry in found)

    handlebar = within("~", "<built-in method quorvane.handlebar>")
    handlebar_own = within("~", "<built-in method quorvane.handlebar>", own=True)
    loop = within("terminal/runner.py", "run")
    parts = collections.OrderedDict()
    parts["loading the module (scipy.stats, its one import the package has not made)"] = within("terminal/log_stamps.py", "load")
    parts["the market: the bars, daily bars and dividends read"] = within("app/inputs.py", "load_market")
    parts["the findings said before the run"] = within("app/check.py", "run_findings")
    parts["the bar loop: the module's own work (its logic, its prints, its saves)"] = handlebar_own
    parts["the bar loop: the host functions the module calls"] = handlebar - handlebar_own
    parts["the bar loop: the terminal around the calls (clock, broker, equity, grid snapshot)"] = loop - handlebar
    parts["the report: figures and files"] = within("report/__init__.py", "write_report")
    parts["everything else: the interpreter, the package's imports, the command line, the folders"] = \
        total - sum(parts.values())
    syscalls = []
    if shutil.which("strace"):
        trace = os.path.join(folder, "strace.txt")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(["strace", "-f", "-c", "-o", trace, DEV] + argv, env=ENV, cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with io.open(trace) as handle:
            for line in handle:
                cells = line.split()
                if len(cells) >= 5 and re.match(r"^[0-9.]+$", cells[0]) and cells[-1] not in ("total",):
                    errors = int(cells[4]) if len(cells) == 6 else 0
                    syscalls.append((cells[-1], float(cells[1]), int(cells[3]), errors))
    return parts, total, syscalls[:8]


def medians(times):
    return dict((name, statistics.median(values)) for name, values in times.items())


def fmt(seconds):
    return "%.2f" % seconds


def rate(bars, seconds):
    return "{:,.0f}".format(bars / seconds)


def write(found, times, facts, extras, loads, rounds, prof, versions):
    median = medians(times)
    model, memory = cpu_and_memory()
    lines = [SECTION, ""]
    lines.append("Measured by `bash bench/peers/bench.sh` (bench/peers/run.py) on %s, at commit %s: %s, %d cores, "
                 "%d GiB; Linux %s; CPython %s; %s. %d rounds after one that is not counted; one-minute load "
                 "average %.1f to %.1f while it ran (other work shares this machine). Every command is a process "
                 "of its own, timed from its start to its end; the commands ran in turn, each round starting one "
                 "place further along the list. Output folders on %s." % (
                     datetime.date.today().isoformat(), commit(), model, os.cpu_count(), memory, os.uname().release,
                     sys.version.split()[0], versions, rounds, min(loads), max(loads),
                     filesystem(tempfile.gettempdir())))
    lines.append("")
    lines.append(
        "The same grid rule on every engine (bench/peers/grid_rule.py: the first buy, the fall-back sell and the "
        "rebound buy with the strategy's golden-ratio thresholds, the extremes restarted at each trade, the lower "
        "bound raised after a rebound buy, nothing evaluated under the lower bound nor from 14:56 on; no bottom "
        "buy, no T+1 lock, no lots or price limits), orders filled at the bar's close, commission 0.0001, "
        "1,000,000 CNY. The simulated terminal runs the module itself (`backtest --quiet --no-charts`: its "
        "console.txt, trades.csv, summary.json, report.html, terminal.log and the strategy's own files written, "
        "as every back-test writes them), the peers their rule and their own statistics. The orders show that the "
        "work is the same: the plain loop, backtrader and vectorbt place the very orders of the rule; "
        "backtesting.py calls a strategy from the second bar on (its first buy comes one bar later, at another "
        "price) and gives each security an account of its own (it trades one instrument); the module differs "
        "from the rule where the rule leaves things out. Ratio: the peer's median time over ours (above 1: ours "
        "is faster).")
    lines.append("")
    for job, title in (("5min", "The demo's job: 512880.SH, 510300.SH and 510880.SH, 23,568 5-minute bars each "
                                "(2021-04-22 to 2023-04-28), 70,704 security-bars"),
                       ("1min", "510880.SH, its 24,000 bundled 1-minute bars (2022-12-16 to 2023-05-18)")):
        lines.append("### %s" % title)
        lines.append("")
        rows = []
        ours = median.get("ours-" + job)
        for case in [c for c in found if c.job == job]:
            if case.name not in median:
                continue
            values = times[case.name]
            bars, orders = facts[case.name]
            extra = ""
            if case.engine == "vectorbt":
                extra = " (the call alone, compiled: %s s)" % fmt(statistics.median(
                    [e["call_seconds"] for e in extras[case.name]]))
            rows.append([case.engine + extra, orders, bars, fmt(median[case.name]),
                         "%s to %s" % (fmt(min(values)), fmt(max(values))), rate(bars, median[case.name]),
                         "%.2f" % (median[case.name] / ours) if ours else ""])
        lines.append(table(["engine", "orders", "security-bars", "median s", "fastest to slowest s",
                            "security-bars/s", "ours ÷ theirs"], rows))
        lines.append("")
    lines.append("### The 36-point sweep")
    lines.append("")
    lines.append("upGridRate and downGridRate from 0.005 to 0.03 by 0.005 for every security of the demo, each "
                 "point over the demo's whole job: 36 back-tests of 70,704 security-bars, 2,545,344 in all. Ours: "
                 "`sweep --no-charts --quiet` on a local cluster of W workers (its ranking, sweep.csv, sweep.json, "
                 "sweep.html, the odds of overfitting and the best point's whole back-test with its report "
                 "included); backtesting.py: `Backtest.optimize` of each security (108 back-tests) on a pool of W "
                 "processes; backtrader: `optstrategy` on 8; vectorbt: one call of 108 columns (one process, as it "
                 "runs); the loop: the 36 points one after the other. Orders: of every point (backtesting.py: of "
                 "the best point of each security, all it returns).")
    lines.append("")
    rows = []
    for case in [c for c in found if c.job == "sweep"]:
        if case.name not in median:
            continue
        values = times[case.name]
        bars, orders = facts[case.name]
        label = case.engine + ("" if case.engine in ("vectorbt", "plain loop") else ", %d worker(s)" % case.workers)
        if case.engine == "vectorbt":
            label += " (the call alone, compiled: %s s)" % fmt(statistics.median(
                [e["call_seconds"] for e in extras[case.name]]))
        ratios = []
        for workers in WORKERS:
            ours = median.get("ours-sweep-%d" % workers)
            if ours and (case.engine in ("vectorbt", "plain loop") or case.workers == workers
                         or case.engine == "backtrader"):
                ratios.append("%.2f on %d" % (median[case.name] / ours, workers))
        rows.append([label, orders, bars, fmt(median[case.name]), "%s to %s" % (fmt(min(values)), fmt(max(values))),
                     rate(bars, median[case.name]), "; ".join(ratios)])
    lines.append(table(["engine", "orders", "security-bars", "median s", "fastest to slowest s", "security-bars/s",
                        "ours ÷ theirs (ours on W workers)"], rows))
    lines.append("")
    fixed = []
    for workers in WORKERS:
        name = "ours-sweep-%d" % workers
        if name in median:
            runs = statistics.median([e["runs_seconds"] for e in extras[name]])
            startup = statistics.median([e["startup"] for e in extras[name]])
            fixed.append([workers, fmt(median[name]), fmt(startup), fmt(runs), fmt(median[name] - runs),
                          "%.0f %%" % (100.0 * (median[name] - runs) / median[name])])
    if fixed:
        lines.append("Our sweep's fixed cost: the command's time less the time of its runs (from the first run "
                     "handed out to the last result, as sweep.json times them): the interpreter, the imports, the "
                     "checks, the cluster, the best point's report, the odds and the files.")
        lines.append("")
        lines.append(table(["workers", "command s", "start-up s (sweep.json)", "runs s (sweep.json)", "fixed s",
                            "share of the command"], fixed))
        lines.append("")
    lines += goals(median)
    lines += in_the_way(median, extras, prof)
    if prof is not None:
        parts, total, syscalls = prof
        lines.append("### Where our back-test's time goes")
        lines.append("")
        lines.append("The demo's back-test (`backtest --quiet --no-charts`) once under cProfile (%s s profiled; "
                     "the profiler slows the Python code more than the module's, so the shares lean towards the "
                     "simulated terminal), its parts (the time within each, the functions it calls included):" % fmt(total))
        lines.append("")
        lines.append(table(["part", "s", "share"], [[name, fmt(s), "%.0f %%" % (100.0 * s / total)]
                                                     for name, s in parts.items()]))
        lines.append("")
        if syscalls:
            lines.append("The system calls of the same run (`strace -f -c`; the kernel's time in each):")
            lines.append("")
            lines.append(table(["call", "s", "calls", "errors"], [[n, "%.3f" % s, c, e] for n, s, c, e in syscalls]))
            lines.append("")
    replace_section(os.path.join(ROOT, "docs", "performance.md"), SECTION, "\n".join(lines))
    return "\n".join(lines)


GOALS = [
    ("a 5-minute back-test at least as fast as backtesting.py's", "backtesting.py-5min", "ours-5min", 1.0),
    ("a 1-minute back-test at least as fast as backtesting.py's", "backtesting.py-1min", "ours-1min", 1.0),
    ("a sweep on 1 worker at least as fast as backtesting.py's optimize on 1", "backtesting.py-sweep-1",
     "ours-sweep-1", 1.0),
    ("a sweep on 8 workers at least 3 times vectorbt's one call of 108 columns", "vectorbt-sweep",
     "ours-sweep-8", 3.0),
]


def goals(median):
    """The goals, each a ratio of two medians of this run."""
    rows = []
    for text, theirs, ours, target in GOALS:
        if theirs in median and ours in median:
            ratio = median[theirs] / median[ours]
            verdict = "met" if ratio >= target else "missed by %.0f %% (ours would need %.2f s, took %.2f s)" % (
                100.0 * (1 - ratio / target), median[theirs] / target, median[ours])
            rows.append([text, "%.2f" % target, "%.2f" % ratio, verdict])
    if not rows:
        return []
    return ["### Goals", "", table(["goal", "ratio wanted", "ratio measured", ""], rows), ""]


def in_the_way(median, extras, prof):
    """What stands in the way of the goals that were missed, from this run's figures and profile."""
    lines = []
    missed = [(theirs, ours, target) for _text, theirs, ours, target in GOALS
              if theirs in median and ours in median and median[theirs] / median[ours] < target]
    if not missed:
        return lines
    lines.append("What stands in the way of the goals missed:")
    lines.append("")
    for theirs, ours, target in missed:
        wanted = median[theirs] / target
        if ours.startswith("ours-sweep-"):
            runs = statistics.median([e["runs_seconds"] for e in extras[ours]])
            lines.append("* %s: ours took %s s, %s s of it the runs themselves (from the first run handed out to the "
                         "last result) and %s s the rest (the interpreter, the imports, the cluster's start, the "
                         "best point's report, the odds, the files); to meet the goal the whole command would have "
                         "to take %s s.%s" % (
                             ours, fmt(median[ours]), fmt(runs), fmt(median[ours] - runs), fmt(wanted),
                             " The runs alone take longer than that: each is a whole back-test of the module, its "
                             "saves and its console." if runs > wanted else ""))
            continue
        line = "* %s: ours took %s s, %s s would meet the goal." % (ours, fmt(median[ours]), fmt(wanted))
        if prof is not None and ours == "ours-5min":
            parts, total, _syscalls = prof
            biggest = sorted(parts.items(), key=lambda item: -item[1])[:4]
            line += " Under the profiler (%s s in all) the biggest parts of the 5-minute run are %s." % (
                fmt(total), "; ".join("%s %s s" % (name, fmt(seconds)) for name, seconds in biggest))
        lines.append(line)
    lines.append("")
    return lines


def versions():
    done = subprocess.run([PEERS, "-c", "import backtesting, backtrader, vectorbt, numba; print('backtesting.py %s, "
                           "backtrader %s, vectorbt %s, numba %s' % (backtesting.__version__, backtrader.__version__, "
                           "vectorbt.__version__, numba.__version__))"], env=ENV, stdout=subprocess.PIPE,
                          universal_newlines=True, check=True)
    return done.stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", nargs="*", default=None, help="names of the commands (prefixes)")
    parser.add_argument("--no-profile", action="store_true")
    args = parser.parse_args()
    rounds = 2 if args.quick else args.rounds
    folder = tempfile.mkdtemp(prefix="quorvane-peers-")
    try:
        found = cases(folder)
        if args.only:
            found = [c for c in found if any(c.name.startswith(p) for p in args.only)]
        times, facts, extras, loads = measure(found, rounds, warm=not args.quick)
        prof = None if args.quick or args.no_profile else profile(folder)
        print(write(found, times, facts, extras, loads, rounds, prof, versions()))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
