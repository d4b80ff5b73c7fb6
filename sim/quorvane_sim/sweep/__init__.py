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
import os
import sys
import tempfile
import time
import zlib

from .. import app, safe_files
from ..config import config_file
from ..app.folders import new_run_folder
from ..app.inputs import config_of
from . import folder, grid, ranges, results_table, search
from .. import i18n
from ..i18n import N_, Text, _

MAX_RUNS = 5000
DEFAULT_BLOCKS = 16    # overfit.DEFAULT_BLOCKS, named here so that the command line need not import scipy
SPACE_LIMIT = 100000   # points of a search's space, every one checked as a configuration before anything runs
DEFAULT_RANK = "calmar"
MODE = "backtest"

DESCRIPTION = N_("""Parameter sweep: a back-test of the base configuration for every point of a grid of varied
keys, run in parallel on Dask, with the same market data, fees and market rules as backtest; each
point gives the figures that a backtest of its configuration gives.""")
EPILOG = N_("""--vary KEY=START:STOP:STEP (stop included), KEY=V1,V2,... (numbers or texts) or CODE:KEY=... (one
security; default: every security of the base configuration); the grid is the product of the lists.
--require FIGURE>=NUMBER (or <=, >, <, ==; e.g. "max_drawdown>=-0.15", "round_trips>=10") drops the points that fail
it on the ranking range before they are ranked; repeat it for more.
exit status: 0 done; 1 the base configuration, a file or the bars cannot be used; 2 a bad command line, --vary,
--require or range, a grid over --max-runs, a scheduler that does not answer, or no dask (or, for a search, no
optuna) in this Python (nothing was run); 3 the sweep finished but some runs failed or the strategy raised in them,
or no point met the constraints (see sweep.html); 130 interrupted.""")


def cores():
    """The default number of local workers: the machine's cores."""
    return max(1, os.cpu_count() or 1)


def _bad(text):
    raise app.UsageError(text)


def refusal(searching=None):
    """The one line a Python without Dask gets; searching: the sampler of --search, when not the grid."""
    if searching and searching != "grid":
        return (_("sweep --search %s needs dask, distributed and optuna, which this Python (%s) does not have: run "
                  "it in the development environment (.venv/dev, CPython 3.11)") % (searching, sys.version.split()[0]))
    return (_("sweep needs dask and distributed, which this Python (%s) does not have: run it in the development "
              "environment (.venv/dev, CPython 3.11)") % sys.version.split()[0])


def _check_points(base, varied, points):
    """Every point's configuration through the same checks as a configuration file of a back-test,
    made of the bytes the file would hold (written in the platform's encoding, line ends as text mode
    writes them), in memory; returns the Configurations. A point that fails them is a bad --vary
    (status 2)."""
    # The file the messages name, never made: it is replaced in them by "its configuration".
    path = os.path.join(tempfile.gettempdir(), "quorvane-sweep-check", config_file.FILE_NAMES[MODE])
    encoding = config_file.file_encoding()
    configs = []
    for n, point in enumerate(points):
        text = grid.config_text(grid.members_of(base, varied, point))
        try:
            data = text.replace("\n", os.linesep).encode(encoding)
            config = config_of(data, path)._replace(path=None, text=text)
        except app.AppError as error:
            message = str(error).replace(_("configuration %s: ") % path, "").replace(path, _("its configuration"))
            _bad(_("--vary: point %d (%s) cannot be run: %s") % (n + 1, grid.point_text(varied, point), message))
        except UnicodeEncodeError:
            _bad(_("--vary: point %d (%s) cannot be written in this platform's encoding (%s)")
                 % (n + 1, grid.point_text(varied, point), encoding))
        configs.append(config)
    return configs


def _out_folder(args):
    out = args.out or new_run_folder("sweep")
    if os.path.exists(out) and not os.path.isdir(out):
        _bad(_("%s exists and is not a folder") % out)
    return os.path.abspath(out)


def batch(args, job, module):
    """The runs of the sweep, a RunSpec each: every point on every range, point by point (run i is
    point i // len(windows) on window i % len(windows)). A run gives the figures only, in a temporary
    working folder of its own; module: the folder of the module where the runs are made."""
    base = run_base(args, job, module)
    return [base._replace(config=config, start=window.start, end=window.end)
            for config in job.configs for window in job.windows]


def run_base(args, job, module):
    """The RunSpec every run of the sweep is, but for its configuration and range."""
    return job.base._replace(report=app.ReportOptions(matching=args.matching, files=False, risk_free=args.risk_free),
                             transcript=args.keep_console, module=module)


class Prepared(object):
    """Everything a sweep runs, checked before anything runs."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def prepare(args):
    """Check the whole command line, read the base configuration and the bars; raises AppError."""
    if args.scheduler and args.workers is not None:
        _bad(_("--workers sizes the local cluster; with --scheduler the cluster has its own workers"))
    if args.workers is not None and args.workers < 1:
        _bad(_("--workers must be at least 1 (got %d)") % args.workers)
    if args.max_runs < 1:
        _bad(_("--max-runs must be at least 1 (got %d)") % args.max_runs)
    app.check_settings(args)
    windows = ranges.windows(args)
    constraints = _constraints(args)
    searching = _search_options(args, walk=windows is None)
    from . import overfit
    try:
        overfit.check_blocks(args.blocks)
    except ValueError as error:
        _bad(_("--blocks: %s") % error)
    config = app.read_config(args.config, args.encoding)
    members = config.members
    try:
        varied = grid.parse(args.vary, members, SPACE_LIMIT if searching else args.max_runs)
    except grid.GridError as error:
        _bad(str(error))
    ranges_count = len(windows) if windows else args.walk_forward + 1
    if searching:
        if grid.size(varied) > SPACE_LIMIT:
            _bad(_("the space of the search has %d points, more than the %d whose configurations a search checks "
                 "before it runs") % (grid.size(varied), SPACE_LIMIT))
        count = min(searching["trials"], grid.size(varied)) * ranges_count
        if count > args.max_runs:
            _bad(_("the search makes up to %d trials x %d range(s) = %d runs, more than the limit of %d (--max-runs N "
                 "allows more)") % (count // ranges_count, ranges_count, count, args.max_runs))
    else:
        count = grid.size(varied) * ranges_count
        if count > args.max_runs:
            _bad(_("the sweep has %d points x %d range(s) = %d runs, more than the limit of %d (--max-runs N allows "
                 "more)") % (grid.size(varied), count // grid.size(varied), count, args.max_runs))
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
                                 Text(N_("a temporary folder of its own for every run, on its worker")))
    return Prepared(codes=codes, varied=varied, points=points, configs=configs, windows=windows,
                    walk=walk, loaded=loaded, base=base, out=out, strategy=strategy,
                    settings=settings, constraints=constraints, search=searching, runs=count)


def _constraints(args):
    try:
        return results_table.parse_require(args.require)
    except results_table.RequireError as error:
        _bad(str(error))


def _search_options(args, walk):
    """The options of a search (None for the whole grid), checked: the sampler, trials, seed, batch,
    objectives."""
    name = args.search
    if name == "grid":
        for option, value in (("--trials", args.trials), ("--seed", args.seed), ("--batch", args.batch),
                              ("--objectives", args.objectives)):
            if value is not None:
                _bad(_("%s is for a search (--search random, tpe or nsga2); --search grid runs every point of the grid")
                     % option)
        return None
    if walk:
        _bad(_("--search %s chooses on one range, and --walk-forward on every window: give --train and --test (or "
             "--start and --end), or sweep the grid (--search grid)") % name)
    trials = search.DEFAULT_TRIALS if args.trials is None else args.trials
    if trials < 1:
        _bad(_("--trials must be at least 1 (got %d)") % trials)
    batch = search.DEFAULT_BATCH if args.batch is None else args.batch
    if batch < 1:
        _bad(_("--batch must be at least 1 (got %d)") % batch)
    seed, drawn = args.seed, args.seed is None
    if drawn:
        seed = int.from_bytes(os.urandom(4), "big")
    elif not 0 <= seed <= search.SEED_LIMIT:
        _bad(_("--seed must be an integer from 0 to %d (got %d)") % (search.SEED_LIMIT, seed))
    if args.objectives is not None:
        objectives = [part.strip() for part in args.objectives.split(",")]
        for part in objectives:
            if part not in results_table.RANK_FIGURES:
                _bad(_("--objectives: %r is not a figure to optimise (the figures: %s)")
                     % (part, ", ".join(results_table.RANK_FIGURES)))
        if len(set(objectives)) != len(objectives):
            _bad(_("--objectives names a figure twice (%s)") % args.objectives)
        if name != "nsga2":
            _bad(_("--objectives is for --search nsga2, which optimises two figures at once; --search %s optimises "
                 "--rank-by") % name)
    else:
        objectives = [args.rank_by]
    if name == "nsga2" and len(objectives) < 2:
        _bad(_("--search nsga2 optimises two figures at once: name them with --objectives, e.g. --objectives "
             "calmar,max_drawdown"))
    if not search.have_optuna():
        _bad(search.refusal(name, sys.version.split()[0]))
    return {"search": name, "trials": trials, "batch": batch, "seed": seed, "seed_drawn": drawn,
            "objectives": objectives}


def run(args, prog="python -m quorvane_sim"):
    """Run the sweep the options ask for; prog: the command's name, for the lines that name it.
    Returns 0, or raises AppError (StrategyErrors once everything is written when runs failed or no point
    met the constraints)."""
    began = time.time()
    try:
        from . import cluster

        if not cluster.have_dask():
            raise app.UsageError(refusal(getattr(args, "search", None)))
        job = prepare(args)
        searching = job.search
        trials = searching["trials"] if searching else None
        runs = job.runs
        if args.scheduler:
            module, workers = args.module, None
        else:
            module = os.path.dirname(os.path.abspath(job.strategy.__file__))
            workers = min(args.workers or cores(), runs)
        specs = batch(args, job, module) if not searching else None
        place = folder.SweepFolder(job.out, getattr(args, "into_existing", False), folder.inputs_of(args, job))
        try:
            connection = cluster.connect(args.scheduler, workers, module)
        except BaseException:
            place.undo()
            raise
    except KeyboardInterrupt:
        raise app.Interrupted(_("interrupted: the sweep was stopped before it ran; nothing was written"))
    where = _("the %d worker(s) of the cluster at %s") % (connection.workers, args.scheduler) if args.scheduler \
        else _("%d local worker(s)") % workers
    if not args.quiet:
        for finding in app.before_run(job.base)[1]:
            app.say(sys.stderr, finding.line_text())
        if searching:
            app.say(sys.stderr, _("sweep: %s search of %d trials over %d points x %d range(s) on %s (seed %d)") % (
                searching["search"], trials, len(job.points), len(job.windows), where, searching["seed"]))
        else:
            app.say(sys.stderr, _("sweep: %d points x %d range(s) = %d runs on %s") % (
                len(job.points), len(job.windows), runs, where))
    state = {"writing": False, "finished": False, "place": place}
    try:
        threads = connection.threads or connection.workers
        if searching:
            progress = cluster.Progress(trials, args.quiet, workers=max(1.0, threads / float(len(job.windows))),
                                        unit="trials")
            ran = _search(args, job, connection, module, progress)
        else:
            progress = cluster.Progress(runs, args.quiet, workers=threads)
            outcomes, run_seconds = cluster.execute(connection, specs, progress)
            ran = Ran(points=job.points, outcomes=outcomes, seconds=run_seconds, searched=None)
        workers = connection.workers
        startup = connection.startup
        connection.close()
        failed = _write(args, job, ran, workers, startup, time.time() - began, state, prog)
        place.record()
        state["finished"] = True
    except KeyboardInterrupt:
        if args.scheduler:
            raise app.Interrupted(_("interrupted: the sweep was stopped and its runs cancelled on the cluster; nothing "
                                    "was written"))
        raise app.Interrupted(_("interrupted: the sweep was stopped and its workers shut down; nothing was written"))
    finally:
        connection.close()
        if not state["finished"]:
            place.undo()
    if failed:
        raise app.StrategyErrors(failed)
    return app.OK


class Ran(object):
    """What a sweep ran: points (index tuples, one row each), outcomes ({task id: outcome}), seconds (from
    the first run handed out to the last result), searched (search.Searched, or None for the grid)."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _search(args, job, connection, module, progress):
    """The trials of a search on the cluster (search.run), each point's runs the runs of the grid."""
    from . import cluster

    base = run_base(args, job, module)
    configs = dict(zip(job.points, job.configs))

    def spec_of(point, window):
        return base._replace(config=configs[point], start=window.start, end=window.end)

    ranking = [n for n, w in enumerate(job.windows) if w.name in ("", "train")][-1]
    options = dict(job.search, constraints=job.constraints, ranking_window=ranking)
    began = time.time()
    runs = cluster.Runs(connection, job.loaded)
    try:
        searched = search.run(runs, job, options, spec_of, progress)
    except BaseException:
        runs.cancel()
        raise
    return Ran(points=searched.points, outcomes=searched.outcomes, seconds=time.time() - began, searched=searched)


def _write(args, job, ran, workers, startup, elapsed, state, prog):
    """Write the sweep's files; returns '' or, when runs failed or no point met the constraints, the line
    that says so."""
    from . import odds, sweep_page

    out = job.out
    state["writing"] = True
    place = state["place"]
    place.clear()
    place.claim(folder.OWN_FILES)
    searched = ran.searched
    outcomes = ran.outcomes
    chooser = None
    if searched is not None and searched.front is not None:
        on_front = set(row["point"] for row in searched.listed if row["trial"] in searched.front)
        chooser = lambda n: n in on_front  # noqa: E731
    table = results_table.Table(job.varied, ran.points, job.windows, outcomes, args.rank_by, args.ranking, job.walk,
                          constraints=job.constraints, trials=searched.trials if searched is not None else None,
                          chooser=chooser)
    if args.keep_console:
        consoles = place.sub_folder("consoles")
        for n in range(len(ran.points)):
            for w, window in enumerate(job.windows):
                data = outcomes[table.task_id(n, w)].get("console")
                if data:
                    name = "point_%04d%s.txt" % (table.rows[n]["point"], "_" + window.name if window.name else "")
                    place.claim(["consoles/" + name])
                    safe_files.write_bytes(os.path.join(consoles, name), zlib.decompress(data))

    document = collections.OrderedDict()
    document["base_config"] = os.path.abspath(args.config)
    document["securities"] = job.codes
    document["varied"] = [collections.OrderedDict([("key", v.label), ("code", v.code), ("name", v.key),
                                                   ("values", v.values)]) for v in job.varied]
    document["windows"] = [w.as_dict() for w in job.windows]
    document["rank_by"] = args.rank_by
    document["ranking"] = "neighbour median" if args.ranking == "robust" else "raw"
    document["ranked_on"] = table.decider.key
    document["points"] = len(ran.points)
    document["runs"] = len(outcomes)
    document["workers"] = workers
    document["timing"] = collections.OrderedDict([
        ("startup_seconds", round(startup, 3)), ("runs_seconds", round(ran.seconds, 3)),
        ("total_seconds", round(elapsed, 3)), ("text", Text(N_("%.0f s (start-up %.0f s)"), (elapsed, startup))),
        ("mean_run_seconds", _mean([o["seconds"].get("total") for o in outcomes.values()])),
    ])
    document["settings"] = job.settings
    best = None
    if table.best is not None:
        n = table.best
        point = ran.points[n]
        best_config = os.path.join(out, "best_config.txt")
        safe_files.write_text(best_config, job.configs[table.rows[n]["point"] - 1].text,
                              encoding=config_file.file_encoding())
        best = collections.OrderedDict()
        best["point"] = table.rows[n]["point"]
        best["values"] = grid.values_of(job.varied, point)
        best["figures"] = collections.OrderedDict(
            (w.key, outcomes[table.task_id(n, i)]["figures"]) for i, w in enumerate(job.windows))
        best["neighbour_median"] = table.medians[table.decider.name][n]
        best["neighbours"] = len([q for q in grid.neighbours(point, table.shape) if table.at(q) is not None])
        best["config"] = "best_config.txt"
        if job.walk:
            start, end, where = args.start, args.end, Text(N_("the whole range"))
        else:
            window = job.windows[-1]
            start, end = window.start, window.end
            where = _range_text(window)
        best["report_range"] = where
        made = _best_report(args, job, best_config, place.best_folder(), start, end, prog)
        if made is None:
            best["report"] = "best/report.html"
        else:
            best["report_error"] = made
    document["best"] = best
    document["walk_forward"] = table.folds
    document["errors"] = table.errors
    document["constraints"] = collections.OrderedDict([
        ("require", [c.as_dict() for c in job.constraints]),
        ("dropped", collections.OrderedDict((ranges.key_of(name), collections.OrderedDict(counts))
                                            for name, counts in table.dropped.items())),
        ("ranked", len(table.ranked[table.decider.name])),
        ("met_by_none", table.met_by_none())])
    edges = results_table.edges(table)
    document["edges"] = edges
    document["edge_warning"] = results_table.edge_text(edges) or None
    document["search"] = _search_document(job, searched, table) if searched is not None else None
    try:
        document["overfit"] = odds.assess(table, args.blocks, len(ran.points))
    except (ValueError, ArithmeticError) as error:  # the odds are one part of the page: the sweep's files still go
        document["overfit"] = collections.OrderedDict([("verdict", collections.OrderedDict([
            ("key", "unknown"), ("text", Text(N_("the odds that the choice is overfit could not be computed: %s"),
                                              (app.one_line(error),)))]))])
    document["columns"] = table.columns()
    document["rows"] = table.rows
    results_table.write_csv(os.path.join(out, "sweep.csv"), table)
    results_table.write_json(os.path.join(out, "sweep.json"), document)

    charts, note = {}, ""
    if args.no_charts:
        note = _("Charts were switched off for this sweep.")
    else:
        charts["heatmaps"] = sweep_page.heatmaps(out, table)
        place.written([pair[1] for pair in charts["heatmaps"]])
        charts["in_out"] = sweep_page.in_against_out(out, table)
    sweep_page.render(os.path.join(out, "sweep.html"), table, document, charts, note)
    if not args.quiet:
        _headline(args, job, table, document, out)
    if table.errors:
        return _("%d of %d run(s) failed or the strategy raised in them; the first: point %d (%s): %s") % (
            len(table.errors), len(outcomes), table.errors[0]["point"], table.errors[0]["window"],
            table.errors[0]["error"])
    if table.met_by_none():
        return _("no point met the constraints (%s); the table is written: %s") % (
            i18n.listing("--require %s" % c.text for c in job.constraints), os.path.join(out, "sweep.csv"))
    return ""


def _search_document(job, searched, table):
    """What sweep.json says of a search: the sampler and its settings, the space, the trials, the Pareto
    front, which keys mattered."""
    found = collections.OrderedDict()
    settings = job.search
    found["sampler"] = settings["search"]
    found["trials"] = settings["trials"]
    found["seed"] = settings["seed"]
    found["seed_drawn"] = settings["seed_drawn"]
    found["batch"] = settings["batch"]
    found["objectives"] = settings["objectives"]
    if settings["search"] == "nsga2":
        found["population"] = search.population(settings["trials"])
    found["space"] = [key.as_dict() for key in searched.keys]
    found["space_points"] = len(job.points)
    found["points_tried"] = len(searched.points)
    found["failed_trials"] = sum(1 for row in searched.listed if row["state"] == "failed")
    found["trial_list"] = [collections.OrderedDict([
        ("trial", row["trial"]), ("point", table.rows[row["point"]]["point"]), ("state", row["state"]),
        ("values", row["values"])]) for row in searched.listed]
    if searched.front is not None:
        front = sorted(set(table.rows[row["point"]]["point"] for row in searched.listed
                           if row["trial"] in searched.front))
        found["pareto_front"] = front
    found["importances"] = searched.importances
    found["importance_evaluator"] = search.IMPORTANCE
    return found


def _mean(values):
    values = [v for v in values if v is not None]
    return round(sum(values) / len(values), 4) if values else None


def _best_report(args, job, config, folder, start, end, prog):
    """The back-test report of the best point (its configuration in the file ``config``): the run that
    `backtest` makes of it, with the sweep's market, fees and rules; None, or why there is none. Errors
    the strategy raised in it are on its page, and said on stderr as `backtest` says them."""
    spec = job.base._replace(report=app.ReportOptions(matching=args.matching, charts=not args.no_charts,
                                                      risk_free=args.risk_free),
                             start=start, end=end, out=folder)
    try:
        outcome = app.run_backtest(spec._replace(config=app.read_config(config)))
    except app.AppError as error:
        return str(error)
    problem = outcome.problem(config)
    if problem is not None:
        return problem
    if outcome.errors:
        app.say(sys.stderr, _("%s: error: %s") % (prog, outcome.errors_text()))
    return None


def _headline(args, job, table, document, out):
    from .sweep_page import label, range_label, show

    say = lambda text: app.say(sys.stdout, text)  # noqa: E731
    say(_("sweep: %s") % os.path.join(out, "sweep.html"))
    searched = document["search"]
    if searched is None:
        say("  " + _("%d points x %d range(s) = %d runs on %d worker(s) in %s") % (
            document["points"], len(job.windows), document["runs"], document["workers"],
            i18n.shown(document["timing"]["text"])))
    else:
        say("  " + _("%s search: %d trials, %d of the %d points tried x %d range(s) = %d runs on %d worker(s) in %s; "
                     "seed %d") % (searched["sampler"], searched["trials"], searched["points_tried"],
                                   searched["space_points"], len(job.windows), document["runs"], document["workers"],
                                   i18n.shown(document["timing"]["text"]), searched["seed"]))
    window = table.decider
    if window.name == "train":
        on = _range_text(window)
    else:
        on = Text(N_("each window")) if job.walk else Text(N_("the range %s"), (window.span,))
    fields = {"figure": label(args.rank_by), "on": i18n.shown(on)}
    say("  " + (_("ranked by the median over each point and its neighbours of %(figure)s on %(on)s")
                if args.ranking == "robust" else _("ranked by %(figure)s on %(on)s")) % fields)
    dropped = document["constraints"]
    if job.constraints:
        counts = dropped["dropped"][window.key]
        say("  " + _("constraints: %s; %d point(s) ranked") % (i18n.listing(
            _("--require %s dropped %d") % (text, count) for text, count in counts.items()), dropped["ranked"]))
    if searched is not None and searched.get("pareto_front") is not None:
        first, second = [label(o) for o in searched["objectives"]][:2]
        say("  " + _("Pareto front of %s and %s: %d point(s)") % (first, second, len(searched["pareto_front"])))
    best = document["best"]
    if best is None:
        if dropped["met_by_none"]:
            say("  " + _("no point met the constraints: nothing was ranked"))
        else:
            say("  " + _("no point could be ranked: every run failed"))
        return
    values = ", ".join("%s=%s" % (k, grid.value_text(v)) for k, v in best["values"].items())
    parts = []
    for name, figures in best["figures"].items():
        if figures is None:
            parts.append(_("%s failed") % range_label(name))
            continue
        fields = {"range": range_label(name), "figure": label(args.rank_by),
                  "value": show(args.rank_by, figures[args.rank_by]),
                  "return": show("total_return", figures["total_return"]),
                  "whole": show("buy_and_hold", figures["buy_and_hold"]),
                  "used": show("buy_and_hold", figures.get("buy_and_hold_capital_used"))}
        if args.rank_by != "total_return":
            parts.append(_("%(range)s %(figure)s %(value)s (return %(return)s), buy-and-hold of the whole cash "
                           "%(whole)s, of the capital used %(used)s") % fields)
        else:
            parts.append(_("%(range)s %(value)s, buy-and-hold of the whole cash %(whole)s, of the capital used "
                           "%(used)s") % fields)
    say("  " + _("best: point %d, %s") % (best["point"], values))
    if not job.walk:
        say("    " + _("%s; neighbours' median %s") % ("; ".join(parts), show(args.rank_by, best["neighbour_median"])))
    else:
        wf = table.folds
        say("  " + _("walk-forward, %d folds: chained out-of-sample return %s, buy and hold %s") % (
            len(wf["folds"]), show("total_return", wf["chained_return"]),
            show("buy_and_hold", wf["chained_buy_and_hold"])))
    if document["edge_warning"]:
        say("  " + _("warning: %s") % i18n.shown(document["edge_warning"]))
    verdict = (document.get("overfit") or {}).get("verdict")
    if verdict:
        say("  " + _("odds of overfitting: %s") % i18n.shown(verdict["text"]))
    say("  " + _("best configuration: %s") % os.path.join(out, "best_config.txt"))
    if best.get("report"):
        say("  " + _("its back-test on %s: %s") % (i18n.shown(best["report_range"]),
                                                   os.path.join(out, "best", "report.html")))
    else:
        say("  " + _("no back-test report of it: %s") % best.get("report_error"))


def _range_text(window):
    """'the train range 2021-04-22..2022-04-29', 'the range ...' (a Text: English in sweep.json)."""
    if window.name in RANGE_TEXTS:
        return Text(RANGE_TEXTS[window.name], (window.span,))
    if window.name:
        return Text(N_("the %s range %s"), (window.name, window.span))
    return Text(N_("the range %s"), (window.span,))


RANGE_TEXTS = {"train": N_("the train range %s"), "test": N_("the test range %s"), "range": N_("the range %s")}
