"""Parameter sweeps: many back-tests of one base configuration with some keys varied, run in
parallel on Dask (a local cluster of worker processes by default, or a running cluster), ranked
by a figure robust to lone lucky points, with a train and a test range or a walk-forward.

    python -m quorvane_sim sweep --config examples/backtest_config.txt \\
        --vary upGridRate=0.01:0.03:0.005 --vary firstBuyGrids=5,10,20 \\
        --train 2021-05-06..2021-12-31 --test 2022-01-04..2022-06-30

The sweep's folder (runs/<timestamp>-sweep/ unless --out names one) receives sweep.csv,
sweep.json, sweep.html, best_config.txt and best/ (the best point's back-test report). Each run
is app.run_backtest of a RunSpec, the run `backtest` makes, with the point's configuration. The
subcommand's options are read by the command line (cli.py), which hands them to run(). Needs dask
and distributed (the development environment); this package imports them only when a sweep runs.
"""
import collections
import datetime
import io
import os
import shutil
import sys
import tempfile
import time
import zlib

from .. import app, userconfig
from . import grid, ranges, results

MAX_RUNS = 5000
DEFAULT_RANK = "total_return"
MODE = "backtest"
OWN_FILES = ("sweep.csv", "sweep.json", "sweep.html", "best_config.txt", "in_out_of_sample.png")
OWN_FOLDERS = ("best", "consoles")

DESCRIPTION = """Parameter sweep: a back-test of the base configuration for every point of a grid of varied
keys, run in parallel on Dask, with the same market data, fees and market rules as backtest; each
point gives the figures that a backtest of its configuration gives."""
EPILOG = """--vary KEY=START:STOP:STEP (stop included), KEY=V1,V2,... (numbers or texts) or CODE:KEY=... (one
security; default: every security of the base configuration); the grid is the product of the lists.
exit status: 0 done; 1 the base configuration, a file or the bars cannot be used; 2 a bad command line, --vary or
range, a grid over --max-runs, a scheduler that does not answer, or no dask in this Python (nothing was run);
3 the sweep finished but some runs failed or the strategy raised in them (see sweep.html); 130 interrupted."""


def cores():
    """The default number of local workers: the machine's cores."""
    return max(1, os.cpu_count() or 1)


def _bad(text):
    raise app.UsageError(text)


def refusal():
    """The one line a Python without Dask gets."""
    return ("sweep needs dask and distributed, which this Python (%s) does not have: run it in the development "
            "environment (.venv/dev, CPython 3.11)" % sys.version.split()[0])


def _check_points(base, varied, points):
    """Every point's configuration through the same checks as a configuration file of a back-test;
    returns the Configurations. A point that fails them is a bad --vary (status 2)."""
    folder = tempfile.mkdtemp(prefix="quorvane-sweep-check-")
    path = os.path.join(folder, userconfig.FILE_NAMES[MODE])
    configs = []
    try:
        for n, point in enumerate(points):
            text = grid.config_text(grid.members_of(base, varied, point))
            try:
                with io.open(path, "w", encoding=userconfig.file_encoding()) as handle:
                    handle.write(text)
                config = app.read_config(path)._replace(path=None, text=text)
            except app.AppError as error:
                message = str(error).replace("configuration %s: " % path, "").replace(path, "its configuration")
                _bad("--vary: point %d (%s) cannot be run: %s" % (n + 1, grid.point_text(varied, point), message))
            except UnicodeEncodeError:
                _bad("--vary: point %d (%s) cannot be written in this platform's encoding (%s)"
                     % (n + 1, grid.point_text(varied, point), userconfig.file_encoding()))
            configs.append(config)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return configs


def _out_folder(args):
    if args.out:
        out = args.out
    else:
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        base = os.path.join("runs", "%s-sweep" % stamp)
        out, n = base, 1
        while os.path.exists(out):
            n += 1
            out = "%s-%d" % (base, n)
    if os.path.exists(out) and not os.path.isdir(out):
        _bad("%s exists and is not a folder" % out)
    return os.path.abspath(out)


def batch(args, job, module):
    """The runs of the sweep, a RunSpec each: every point on every range, point by point (run i is
    point i // len(windows) on window i % len(windows)). A run gives the figures only, in a temporary
    working folder of its own; module: the folder of the module where the runs are made."""
    base = job.base._replace(report=app.ReportOptions(matching=args.matching, files=False),
                             transcript=args.keep_console, module=module)
    return [base._replace(config=config, start=window.start, end=window.end)
            for config in job.configs for window in job.windows]


class Prepared(object):
    """Everything a sweep runs, checked before anything runs."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def prepare(args):
    """Check the whole command line, read the base configuration and the bars; raises AppError."""
    if args.scheduler and args.workers is not None:
        _bad("--workers sizes the local cluster; with --scheduler the cluster has its own workers")
    if args.workers is not None and args.workers < 1:
        _bad("--workers must be at least 1 (got %d)" % args.workers)
    if args.max_runs < 1:
        _bad("--max-runs must be at least 1 (got %d)" % args.max_runs)
    app.check_settings(args)
    windows = ranges.windows(args)
    config = app.read_config(args.config)
    members = config.members
    try:
        varied = grid.parse(args.vary, members, args.max_runs)
    except grid.GridError as error:
        _bad(str(error))
    count = grid.size(varied) * (len(windows) if windows else args.walk_forward + 1)
    if count > args.max_runs:
        _bad("the sweep has %d points x %d range(s) = %d runs, more than the limit of %d (--max-runs N allows more)"
             % (grid.size(varied), count // grid.size(varied), count, args.max_runs))
    out = _out_folder(args)
    codes = list(members)
    loaded = app.load_market(app.market_choice(args), members)
    market = loaded.market
    walk = windows is None
    if walk:
        windows = ranges.walk_forward(market, args)
    ranges.check(market, codes, windows, walk)
    points = grid.points(varied)
    configs = _check_points(members, varied, points)
    strategy = app.load_strategy(args.module)
    fees, rules = app.fees_of(args), app.rules_of(args)
    # A back-test of the base configuration with the sweep's market, fees and rules: every run is this
    # one with its point's configuration and its range.
    base = app.RunSpec(mode=MODE, config=config, market=loaded, cash=args.cash, fees=fees, rules=rules,
                       start=args.start, end=args.end, module=args.module)
    settings = app.settings_text(base, loaded, fees, rules, None,
                                 "a temporary folder of its own for every run, on its worker")
    return Prepared(members=members, codes=codes, varied=varied, points=points, configs=configs, windows=windows,
                    walk=walk, market=market, loaded=loaded, base=base, out=out, strategy=strategy,
                    settings=settings)


def run(args, prog="python -m quorvane_sim"):
    """Run the sweep the options ask for; prog: the command's name, for the lines that name it.
    Returns 0, or raises AppError (StrategyErrors once everything is written when runs failed)."""
    began = time.time()
    try:
        from . import cluster

        if not cluster.have_dask():
            raise app.UsageError(refusal())
        job = prepare(args)
        runs = len(job.points) * len(job.windows)
        if args.scheduler:
            module, workers = args.module, None
        else:
            module = os.path.dirname(os.path.abspath(job.strategy.__file__))
            workers = min(args.workers or cores(), runs)
        specs = batch(args, job, module)
        connection = cluster.connect(args.scheduler, workers, module)
    except KeyboardInterrupt:
        raise app.Interrupted("interrupted: the sweep was stopped before it ran; nothing was written")
    if not args.quiet:
        app.say(sys.stderr, "sweep: %d points x %d range(s) = %d runs on %s" % (
            len(job.points), len(job.windows), runs, "the %d worker(s) of the cluster at %s" % (
                connection.workers, args.scheduler) if args.scheduler else "%d local worker(s)" % workers))
    created = not os.path.exists(job.out)
    state = {"writing": False, "finished": False}
    try:
        progress = cluster.Progress(runs, args.quiet, workers=getattr(connection, "threads", None) or connection.workers)
        outcomes, run_seconds = cluster.execute(connection, specs, progress)
        workers = connection.workers
        startup = connection.startup
        connection.close()
        failed = _write(args, job, outcomes, workers, startup, run_seconds, time.time() - began, state, prog)
        state["finished"] = True
    except KeyboardInterrupt:
        raise app.Interrupted("interrupted: the sweep was stopped and %s; nothing was written" % (
            "its runs cancelled on the cluster" if args.scheduler else "its workers shut down"))
    finally:
        connection.close()
        if not state["finished"]:
            _remove_partial(job.out, created, state["writing"])
    if failed:
        raise app.StrategyErrors(failed)
    return app.OK


def _remove_partial(out, created, writing):
    """What an interrupted or failed sweep wrote goes; a folder it found keeps everything else."""
    if created:
        shutil.rmtree(out, ignore_errors=True)
    elif writing and os.path.isdir(out):
        _clear_own(out)


def _clear_own(out):
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if name in OWN_FILES or (name.startswith("heatmap_") and name.endswith(".png")):
            os.remove(path)
        elif name in OWN_FOLDERS and os.path.isdir(path):
            shutil.rmtree(path)


def _write(args, job, outcomes, workers, startup, run_seconds, elapsed, state, prog):
    """Write the sweep's files; returns '' or, when runs failed, the line that says so."""
    from . import page

    out = job.out
    state["writing"] = True
    if not os.path.isdir(out):
        os.makedirs(out)
    _clear_own(out)
    table = results.Table(job.varied, job.points, job.windows, outcomes, args.rank_by, args.ranking, job.walk)
    if args.keep_console:
        consoles = os.path.join(out, "consoles")
        os.makedirs(consoles)
        for n in range(len(job.points)):
            for w, window in enumerate(job.windows):
                data = outcomes[table.task_id(n, w)].get("console")
                if data:
                    name = "point_%04d%s.txt" % (n + 1, "_" + window.name if window.name else "")
                    with io.open(os.path.join(consoles, name), "wb") as handle:
                        handle.write(zlib.decompress(data))

    document = collections.OrderedDict()
    document["base_config"] = os.path.abspath(args.config)
    document["securities"] = job.codes
    document["varied"] = [collections.OrderedDict([("key", v.label), ("code", v.code), ("name", v.key),
                                                   ("values", v.values)]) for v in job.varied]
    document["windows"] = [w.as_dict() for w in job.windows]
    document["rank_by"] = args.rank_by
    document["ranking"] = "neighbour median" if args.ranking == "robust" else "raw"
    document["ranked_on"] = table.decider.name or "range"
    document["points"] = len(job.points)
    document["runs"] = len(outcomes)
    document["workers"] = workers
    document["timing"] = collections.OrderedDict([
        ("startup_seconds", round(startup, 3)), ("runs_seconds", round(run_seconds, 3)),
        ("total_seconds", round(elapsed, 3)), ("text", "%.0f s (start-up %.0f s)" % (elapsed, startup)),
        ("mean_run_seconds", _mean([o["seconds"].get("total") for o in outcomes.values()])),
    ])
    document["settings"] = job.settings
    best = None
    if table.best is not None:
        n = table.best
        point = job.points[n]
        best_config = os.path.join(out, "best_config.txt")
        with io.open(best_config, "w", encoding=userconfig.file_encoding()) as handle:
            handle.write(job.configs[n].text)
        best = collections.OrderedDict()
        best["point"] = n + 1
        best["values"] = grid.values_of(job.varied, point)
        best["figures"] = collections.OrderedDict(
            (w.name or "range", outcomes[table.task_id(n, i)]["figures"]) for i, w in enumerate(job.windows))
        best["neighbour_median"] = table.medians[table.decider.name][n]
        best["neighbours"] = len(grid.neighbours(point, table.shape))
        best["config"] = "best_config.txt"
        if job.walk:
            start, end, where = args.start, args.end, "the whole range"
        else:
            window = job.windows[-1]
            start, end = window.start, window.end
            where = "the %s range %s" % (window.name, window.span) if window.name else "the range %s" % window.span
        best["report_range"] = where
        made = _best_report(args, job, best_config, os.path.join(out, "best"), start, end, prog)
        if made is None:
            best["report"] = "best/report.html"
        else:
            best["report_error"] = made
    document["best"] = best
    document["walk_forward"] = table.folds
    document["errors"] = table.errors
    document["columns"] = table.columns()
    document["rows"] = table.rows
    results.write_csv(os.path.join(out, "sweep.csv"), table)
    results.write_json(os.path.join(out, "sweep.json"), document)

    charts, note = {}, ""
    if args.no_charts:
        note = "Charts were switched off for this sweep."
    else:
        charts["heatmaps"] = page.heatmaps(out, table)
        charts["in_out"] = page.in_against_out(out, table)
    page.render(os.path.join(out, "sweep.html"), table, document, charts, note)
    if not args.quiet:
        _headline(args, job, table, document, out)
    if table.errors:
        return "%d of %d run(s) failed or the strategy raised in them; the first: point %d (%s): %s" % (
            len(table.errors), len(outcomes), table.errors[0]["point"], table.errors[0]["window"],
            table.errors[0]["error"])
    return ""


def _mean(values):
    values = [v for v in values if v is not None]
    return round(sum(values) / len(values), 4) if values else None


def _best_report(args, job, config, folder, start, end, prog):
    """The back-test report of the best point (its configuration in the file ``config``): the run that
    `backtest` makes of it, with the sweep's market, fees and rules; None, or why there is none. Errors
    the strategy raised in it are on its page, and said on stderr as `backtest` says them."""
    spec = job.base._replace(report=app.ReportOptions(matching=args.matching, charts=not args.no_charts),
                             start=start, end=end, out=folder)
    try:
        outcome = app.run_backtest(spec._replace(config=app.read_config(config)))
    except app.AppError as error:
        return str(error)
    if outcome.refusal is not None:
        return "the strategy refused the configuration %s and would not trade%s (console: %s)" % (
            config, ": " + outcome.refusal.complaint if outcome.refusal.complaint else "", outcome.console)
    if not outcome.started:
        return "the strategy never started: no bar of the run reached it (live runs skip bars before 09:33)"
    if outcome.errors:
        app.say(sys.stderr, "%s: error: %s" % (prog, outcome.errors_text()))
    return None


def _headline(args, job, table, document, out):
    from .page import label, show, value_text

    say = lambda text: app.say(sys.stdout, text)  # noqa: E731
    say("sweep: %s" % os.path.join(out, "sweep.html"))
    say("  %d points x %d range(s) = %d runs on %d worker(s) in %s" % (
        document["points"], len(job.windows), document["runs"], document["workers"], document["timing"]["text"]))
    window = table.decider
    on = "the %s range %s" % (window.name, window.span) if window.name == "train" else (
        "each window" if job.walk else "the range %s" % window.span)
    how = "the median over each point and its neighbours of" if args.ranking == "robust" else ""
    say("  ranked by %s %s on %s" % (how, label(args.rank_by), on) if how else
        "  ranked by %s on %s" % (label(args.rank_by), on))
    best = document["best"]
    if best is None:
        say("  no point could be ranked: every run failed")
        return
    values = ", ".join("%s=%s" % (k, value_text(v)) for k, v in best["values"].items())
    parts = []
    for name, figures in best["figures"].items():
        if figures is None:
            parts.append("%s failed" % name)
            continue
        text = "%s %s" % (name, show(args.rank_by, figures[args.rank_by]))
        if args.rank_by != "total_return":
            text += " (return %s)" % show("total_return", figures["total_return"])
        parts.append(text + ", buy and hold %s" % show("buy_and_hold", figures["buy_and_hold"]))
    say("  best: point %d, %s" % (best["point"], values))
    if not job.walk:
        say("    " + "; ".join(parts) + "; neighbours' median %s" % show(args.rank_by, best["neighbour_median"]))
    else:
        wf = table.folds
        say("  walk-forward, %d folds: chained out-of-sample return %s, buy and hold %s" % (
            len(wf["folds"]), show("total_return", wf["chained_return"]),
            show("buy_and_hold", wf["chained_buy_and_hold"])))
    say("  best configuration: %s" % os.path.join(out, "best_config.txt"))
    if best.get("report"):
        say("  its back-test on %s: %s" % (best["report_range"], os.path.join(out, "best", "report.html")))
    else:
        say("  no back-test report of it: %s" % best.get("report_error"))
