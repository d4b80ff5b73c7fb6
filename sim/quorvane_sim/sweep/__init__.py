"""Parameter sweeps: many back-tests of one base configuration with some keys varied, run in
parallel on Dask (a local cluster of worker processes by default, or a running cluster), ranked
by a figure robust to lone lucky points, with a train and a test range or a walk-forward.

    python -m quorvane_sim sweep --config examples/backtest_config.txt \\
        --vary upGridRate=0.01:0.03:0.005 --vary firstBuyGrids=5,10,20 \\
        --train 2021-05-06..2021-12-31 --test 2022-01-04..2022-06-30

The sweep's folder (runs/<timestamp>-sweep/ unless --out names one) receives sweep.csv,
sweep.json, sweep.html, best_config.txt and best/ (the best point's back-test report). Each run
is app.run_backtest of a RunSpec, the run `backtest` makes, with the point's configuration. The
command line (cli.py) reads the subcommand's options into a SweepSpec (sweep_spec) and hands it to
run_sweep(), which returns a SweepOutcome; the command line writes the headline from it. Needs dask
and distributed (the development environment); this package imports them only when a sweep runs.
"""
import collections
import math
import os
import sys
import tempfile
import threading
import time
import zlib

from .. import app, safe_files
from ..config import config_file, rewrite
from ..config.layout import Layout
from ..app.folders import new_run_folder
from ..app.inputs import config_of
from ..report import interactive
from ..report import trades as trade_table
from . import folder, grid, ranges, results_table, search, tomorrow
from .figure_table import DEFAULT_RANK, RANK_FIGURES
from .sweep_spec import (DEFAULT_BLOCKS, MAX_RUNS, ClusterOptions, Prepared, RangeOptions, RankOptions, Ran, Search,
                         SearchOptions, SweepOutcome, SweepSpec)
from .. import i18n
from ..i18n import N_, Text, _

__all__ = ["ClusterOptions", "DEFAULT_BLOCKS", "DEFAULT_RANK", "MAX_RUNS", "RANK_FIGURES", "RangeOptions",
           "RankOptions", "SearchOptions", "SweepOutcome", "SweepSpec", "cores", "range_text", "refusal", "run_sweep"]

SPACE_LIMIT = 100000   # points of a search's space, every one checked as a configuration before anything runs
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


def _check_points(layout, varied, points, changes):
    """Every point's configuration (the base text with the point's ``changes`` written in place) through
    the same checks as a configuration file of a back-test, made of the bytes the file would hold (written
    in the platform's encoding, line ends as text mode writes them), in memory; returns the Configurations.
    A point that fails them is a bad --vary (status 2)."""
    # The file the messages name, never made: it is replaced in them by "its configuration".
    path = os.path.join(tempfile.gettempdir(), "quorvane-sweep-check", config_file.FILE_NAMES[MODE])
    encoding = config_file.file_encoding()
    configs = []
    for n, point in enumerate(points):
        values = grid.values_of(varied, point).values()
        if any(isinstance(value, float) and not math.isfinite(value) for value in values):
            _bad(_("--vary: point %d (%s) cannot be run: a value is no finite number, which the file cannot hold")
                 % (n + 1, grid.point_text(varied, point)))
        text = rewrite.rewritten(layout, changes[n])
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


def _out_folder(out):
    out = out or new_run_folder("sweep")
    if os.path.exists(out) and not os.path.isdir(out):
        _bad(_("%s exists and is not a folder") % out)
    return os.path.abspath(out)


def batch(job, module):
    """The runs of the sweep, a RunSpec each: every point on every range, point by point (run i is
    point i // len(windows) on window i % len(windows)). A run gives the figures only, in a temporary
    working folder of its own; module: the folder of the module where the runs are made."""
    base = run_base(job, module)
    return [base._replace(config=tomorrow.point_config(job, n, w), start=window.start, end=window.end)
            for n in range(len(job.configs)) for w, window in enumerate(job.windows)]


def run_base(job, module):
    """The RunSpec every run of the sweep is, but for its configuration and range."""
    spec = job.spec
    return job.base._replace(report=app.ReportOptions(matching=spec.matching, files=False,
                                                      risk_free=spec.run.risk_free),
                             transcript=spec.keep_console, module=module)


def prepare(spec, counted=None):
    """Check the whole SweepSpec, read the base configuration and the bars; returns a Prepared, or raises
    AppError. ``counted(runs)``, when given, is called once the number of runs is known and checked, before
    the bars are read and the module loaded."""
    # What the command line's choices refuse before a spec is made, refused here for a spec made in Python.
    if spec.ranking.rank_by not in RANK_FIGURES:
        _bad(_("--rank-by %r is not a figure to rank by (the figures: %s)")
             % (spec.ranking.rank_by, ", ".join(RANK_FIGURES)))
    for option, value, choices in (("--ranking", spec.ranking.ranking, results_table.RANKINGS),
                                   ("--search", spec.search.sampler, search.SEARCHES),
                                   ("--matching", spec.matching, trade_table.MATCHING)):
        if value not in choices:
            _bad(_("%s %r is not one of %s") % (option, value, ", ".join(choices)))
    if spec.anchor not in app.anchor.MODES:
        _bad(_("%s %r is not one of %s") % ("--anchor", spec.anchor, ", ".join(app.anchor.MODES)))
    scheduler, workers = spec.cluster.scheduler, spec.cluster.workers
    if scheduler and workers is not None:
        _bad(_("--workers sizes the local cluster; with --scheduler the cluster has its own workers"))
    if workers is not None and workers < 1:
        _bad(_("--workers must be at least 1 (got %d)") % workers)
    if spec.max_runs < 1:
        _bad(_("--max-runs must be at least 1 (got %d)") % spec.max_runs)
    options = spec.run
    app.check_settings(options)
    windows = ranges.windows(spec.ranges, options.start, options.end)
    constraints = _constraints(_texts(spec.ranking.require))
    searching = _search_options(spec, walk=windows is None)
    from . import overfit
    try:
        overfit.check_blocks(spec.blocks)
    except ValueError as error:
        _bad(_("--blocks: %s") % error)
    config = app.read_config(spec.config, spec.encoding)
    members = config.members
    layout = Layout(config.text)
    try:
        varied = grid.parse(_texts(spec.vary), members, SPACE_LIMIT if searching else spec.max_runs)
    except grid.GridError as error:
        _bad(str(error))
    ranges_count = len(windows) if windows else spec.ranges.walk_forward + 1
    if searching:
        if grid.size(varied) > SPACE_LIMIT:
            _bad(_("the space of the search has %d points, more than the %d whose configurations a search checks "
                 "before it runs") % (grid.size(varied), SPACE_LIMIT))
        count = min(searching.trials, grid.size(varied)) * ranges_count
        if count > spec.max_runs:
            _bad(_("the search makes up to %d trials x %d range(s) = %d runs, more than the limit of %d (--max-runs N "
                 "allows more)") % (count // ranges_count, ranges_count, count, spec.max_runs))
    else:
        count = grid.size(varied) * ranges_count
        if count > spec.max_runs:
            _bad(_("the sweep has %d points x %d range(s) = %d runs, more than the limit of %d (--max-runs N allows "
                 "more)") % (grid.size(varied), count // grid.size(varied), count, spec.max_runs))
    out = _out_folder(spec.out)
    if counted is not None:
        counted(count)
    codes = list(members)
    loaded = app.load_market(app.market_choice(options.market), members)
    market = loaded.market
    walk = windows is None
    if walk:
        windows = ranges.walk_forward(market, spec.ranges.walk_forward, options.start, options.end)
    ranges.check(market, codes, windows, walk)
    points = grid.points(varied)
    changes = [tomorrow.point_changes(members, varied, point) for point in points]
    configs = _check_points(layout, varied, points, changes)
    keep = tomorrow.keep_of(varied, codes)
    anchors = None
    if spec.anchor == "range":
        anchors = [tomorrow.RangeAnchors(app.anchor.prices_before(market, codes, w.start), keep) for w in windows]
    if config.reading is not None:
        tomorrow.check_encodable(varied, "gbk" if config.reading.encoding == "gbk" else "utf-8")
    strategy = app.load_strategy(spec.module)
    fees, rules = app.fees_of(options.money), app.rules_of(options)
    # A back-test of the base configuration with the sweep's market, fees and rules: every run is this
    # one with its point's configuration and its range.
    base = app.RunSpec(mode=MODE, config=config, market=loaded, cash=options.money.cash, fees=fees, rules=rules,
                       start=options.start, end=options.end, module=spec.module, anchor=spec.anchor)
    settings = app.settings_text(base, loaded, fees, rules, None,
                                 Text(N_("a temporary folder of its own for every run, on its worker")))
    job = Prepared(spec=spec, codes=codes, varied=varied, points=points, configs=configs, windows=windows,
                   walk=walk, loaded=loaded, base=base, out=out, strategy=strategy, settings=settings,
                   constraints=constraints, search=searching, runs=count, layout=layout, changes=changes, keep=keep,
                   anchors=anchors)
    if anchors is not None and any(key in ("upPrice", "downPrice") for keys in keep.values() for key in keys):
        for n, point in enumerate(points):
            for w, window in enumerate(windows):
                bounds = tomorrow.crossed(job, n, anchors[w])
                if bounds:
                    _bad(_("--vary: point %d (%s) anchored on %s: %s upPrice %s is not above downPrice %s, which "
                           "the strategy refuses; vary the other bound too, or give --anchor config")
                         % (n + 1, grid.point_text(varied, point), i18n.shown(range_text(window)), bounds[0],
                            rewrite.value_text(bounds[1]), rewrite.value_text(bounds[2])))
    return job


def _texts(texts):
    """The texts of a --vary or --require list; one text given alone is a list of one."""
    return [texts] if isinstance(texts, str) else list(texts or ())


def _constraints(require):
    try:
        return results_table.parse_require(require)
    except results_table.RequireError as error:
        _bad(str(error))


def _search_options(spec, walk):
    """The Search of a search (None for the whole grid), checked: the sampler, trials, seed, batch,
    objectives."""
    options = spec.search
    name = options.sampler
    if name == "grid":
        for option, value in (("--trials", options.trials), ("--seed", options.seed), ("--batch", options.batch),
                              ("--objectives", options.objectives)):
            if value is not None:
                _bad(_("%s is for a search (--search random, tpe or nsga2); --search grid runs every point of the grid")
                     % option)
        return None
    if walk:
        _bad(_("--search %s chooses on one range, and --walk-forward on every window: give --train and --test (or "
             "--start and --end), or sweep the grid (--search grid)") % name)
    trials = search.DEFAULT_TRIALS if options.trials is None else options.trials
    if trials < 1:
        _bad(_("--trials must be at least 1 (got %d)") % trials)
    batch = search.DEFAULT_BATCH if options.batch is None else options.batch
    if batch < 1:
        _bad(_("--batch must be at least 1 (got %d)") % batch)
    seed, drawn = options.seed, options.seed is None
    if drawn:
        seed = int.from_bytes(os.urandom(4), "big")
    elif not 0 <= seed <= search.SEED_LIMIT:
        _bad(_("--seed must be an integer from 0 to %d (got %d)") % (search.SEED_LIMIT, seed))
    if options.objectives is not None:
        objectives = [part.strip() for part in options.objectives.split(",")]
        for part in objectives:
            if part not in RANK_FIGURES:
                _bad(_("--objectives: %r is not a figure to optimise (the figures: %s)")
                     % (part, ", ".join(RANK_FIGURES)))
        if len(set(objectives)) != len(objectives):
            _bad(_("--objectives names a figure twice (%s)") % options.objectives)
        if name != "nsga2":
            _bad(_("--objectives is for --search nsga2, which optimises two figures at once; --search %s optimises "
                 "--rank-by") % name)
    else:
        objectives = [spec.ranking.rank_by]
    if name == "nsga2" and len(objectives) < 2:
        _bad(_("--search nsga2 optimises two figures at once: name them with --objectives, e.g. --objectives "
             "calmar,max_drawdown"))
    if not search.have_optuna():
        _bad(search.refusal(name, sys.version.split()[0]))
    return Search(sampler=name, trials=trials, batch=batch, seed=seed, seed_drawn=drawn, objectives=objectives)


def run_sweep(spec):
    """Run the sweep ``spec`` (a SweepSpec) asks for: its checks, its runs, its files. Returns a SweepOutcome
    (status STRATEGY_ERRORS, with its problem, when runs failed or no point met the constraints; the files
    are written all the same), or raises AppError (nothing written; Interrupted for Ctrl-C)."""
    began = time.time()
    scheduler = spec.cluster.scheduler
    try:
        from . import cluster

        if not cluster.have_dask():
            raise app.UsageError(refusal(spec.search.sampler))
        starting = []

        def counted(runs):
            # The local cluster starts while the market is read and the points checked; the module is loaded
            # first, for no other thread may import while it loads (log_stamps.load). A module that does
            # not load is said where prepare loads it.
            if scheduler:
                return
            try:
                app.load_strategy(spec.module)
            except app.AppError:
                return
            starting.append(cluster.Starting(min(spec.cluster.workers or cores(), runs)))

        try:
            job = prepare(spec, counted)
        except BaseException:
            for early in starting:
                early.close()
            raise
        searching = job.search
        trials = searching.trials if searching else None
        runs = job.runs
        if scheduler:
            module, workers = spec.module, None
        else:
            module = os.path.dirname(os.path.abspath(job.strategy.__file__))
            if not starting:
                starting.append(cluster.Starting(min(spec.cluster.workers or cores(), runs)))
            workers = starting[0].workers
        try:
            specs = batch(job, module) if not searching else None
            place = folder.SweepFolder(job.out, spec.into_existing, folder.inputs_of(spec, job))
        except BaseException:
            for early in starting:
                early.close()
            raise
        try:
            connection = starting[0].connect(module) if starting else cluster.connect(scheduler, workers, module)
        except BaseException:
            place.undo()
            raise
    except KeyboardInterrupt:
        raise app.Interrupted(_("interrupted: the sweep was stopped before it ran; nothing was written"))
    where = _("the %d worker(s) of the cluster at %s") % (connection.workers, scheduler) if scheduler \
        else _("%d local worker(s)") % workers
    if not spec.quiet:
        for finding in app.before_run(_findings_spec(job))[1]:
            app.say(sys.stderr, finding.line_text())
        if searching:
            app.say(sys.stderr, _("sweep: %s search of %d trials over %d points x %d range(s) on %s (seed %d)") % (
                searching.sampler, trials, len(job.points), len(job.windows), where, searching.seed))
        else:
            app.say(sys.stderr, _("sweep: %d points x %d range(s) = %d runs on %s") % (
                len(job.points), len(job.windows), runs, where))
    state = {"writing": False, "finished": False, "place": place}
    closing = None
    try:
        threads = connection.threads or connection.workers
        if searching:
            progress = cluster.Progress(trials, spec.quiet, workers=max(1.0, threads / float(len(job.windows))),
                                        unit="trials")
            ran = _search(job, connection, module, progress)
        else:
            progress = cluster.Progress(runs, spec.quiet, workers=threads)
            outcomes, run_seconds = cluster.execute(connection, specs, progress)
            ran = Ran(points=job.points, outcomes=outcomes, seconds=run_seconds, searched=None)
        workers = connection.workers
        startup = connection.startup
        # the workers stop (a wait on their processes) while the files are written
        closing = threading.Thread(target=connection.close, name="quorvane-sweep-close")
        closing.daemon = True
        closing.start()
        outcome = _write(job, ran, workers, startup, time.time() - began, state)
        place.record()
        state["finished"] = True
    except KeyboardInterrupt:
        if scheduler:
            raise app.Interrupted(_("interrupted: the sweep was stopped and its runs cancelled on the cluster; nothing "
                                    "was written"))
        raise app.Interrupted(_("interrupted: the sweep was stopped and its workers shut down; nothing was written"))
    finally:
        if closing is not None:
            closing.join()
        connection.close()
        if not state["finished"]:
            place.undo()
    return outcome


def _findings_spec(job):
    """The base back-test whose configuration's findings a sweep prints before it runs: anchored at its start
    as the points are, the varied keys as written."""
    if job.anchors is None:
        return job.base
    config = job.base.config
    prices = app.anchor.prices_before(job.loaded.market, job.codes, job.base.start)
    changes, found = tomorrow.RangeAnchors(prices, job.keep).of(config.members)
    return job.base._replace(config=app.anchor.anchored(config, changes, found, job.layout))


def _search(job, connection, module, progress):
    """The trials of a search on the cluster (search.run), each point's runs the runs of the grid."""
    from . import cluster

    base = run_base(job, module)
    places = dict((point, n) for n, point in enumerate(job.points))
    windows = dict((id(window), w) for w, window in enumerate(job.windows))

    def spec_of(point, window):
        return base._replace(config=tomorrow.point_config(job, places[point], windows[id(window)]),
                             start=window.start, end=window.end)

    ranking = [n for n, w in enumerate(job.windows) if w.name in ("", "train")][-1]
    began = time.time()
    runs = cluster.Runs(connection, job.loaded)
    try:
        searched = search.run(runs, job, ranking, spec_of, progress)
    except BaseException:
        runs.cancel()
        raise
    return Ran(points=searched.points, outcomes=searched.outcomes, seconds=time.time() - began, searched=searched)


def _write(job, ran, workers, startup, elapsed, state):
    """Write the sweep's files; returns the SweepOutcome (its problem '' or, when runs failed or no point met
    the constraints, the line that says so)."""
    from . import odds, sweep_page

    spec = job.spec
    ranking = spec.ranking
    out = job.out
    files = []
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
    table = results_table.Table(job.varied, ran.points, job.windows, outcomes, ranking.rank_by, ranking.ranking,
                                job.walk, constraints=job.constraints,
                                trials=searched.trials if searched is not None else None, chooser=chooser)
    if spec.keep_console:
        consoles = place.sub_folder("consoles")
        for n in range(len(ran.points)):
            for w, window in enumerate(job.windows):
                data = outcomes[table.task_id(n, w)].get("console")
                if data:
                    name = "point_%04d%s.txt" % (table.rows[n]["point"], "_" + window.name if window.name else "")
                    place.claim(["consoles/" + name])
                    path = os.path.join(consoles, name)
                    safe_files.write_bytes(path, zlib.decompress(data))
                    files.append(path)

    seconds = collections.OrderedDict([("startup", startup), ("runs", ran.seconds), ("total", elapsed)])
    document = collections.OrderedDict()
    document["base_config"] = os.path.abspath(spec.config)
    document["securities"] = job.codes
    document["varied"] = [collections.OrderedDict([("key", v.label), ("code", v.code), ("name", v.key),
                                                   ("values", v.values)]) for v in job.varied]
    document["windows"] = [w.as_dict() for w in job.windows]
    document["anchoring"] = _anchoring_document(job, table)
    document["rank_by"] = ranking.rank_by
    document["ranking"] = "neighbour median" if ranking.ranking == "robust" else "raw"
    document["ranked_on"] = table.decider.key
    document["ranking_fell_back"] = table.fell_back()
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
        index = table.rows[n]["point"] - 1      # its place among the grid's points
        best_config = os.path.join(out, "best_config.txt")
        data, changes, last = tomorrow.best_config(job, index, job.loaded.market)
        results_table.write_bytes(best_config, data)
        files.append(best_config)
        best = collections.OrderedDict()
        best["point"] = table.rows[n]["point"]
        best["values"] = grid.values_of(job.varied, point)
        best["figures"] = collections.OrderedDict(
            (w.key, outcomes[table.task_id(n, i)]["figures"]) for i, w in enumerate(job.windows))
        best["neighbour_median"] = table.medians[table.decider.name][n]
        best["neighbours"] = table.neighbours_with_figures(n)
        best["config"] = "best_config.txt"
        best["config_anchored_at"] = [a.as_dict() for a in last] if last is not None else None
        best["changes"] = changes
        best["next_start"] = tomorrow.rule_text()
        if job.walk:
            start, end, where = spec.run.start, spec.run.end, Text(N_("the whole range"))
        else:
            window = job.windows[-1]
            start, end = window.start, window.end
            where = range_text(window)
        best["report_range"] = where
        if job.anchors is None:
            config = best_config
        elif job.walk:
            prices = app.anchor.prices_before(job.loaded.market, job.codes, start)
            config = tomorrow.anchored_config(job, index, tomorrow.RangeAnchors(prices, job.keep))
        else:
            config = tomorrow.point_config(job, index, len(job.windows) - 1)
        best["report_anchored_at"] = [a.as_dict() for a in config.anchored] if job.anchors is not None else None
        made, written = _best_report(job, config, place.best_folder(), start, end)
        files.extend(written)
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
        document["overfit"] = odds.assess(table, spec.blocks, len(ran.points))
    except (ValueError, ArithmeticError) as error:  # the odds are one part of the page: the sweep's files still go
        document["overfit"] = collections.OrderedDict([("verdict", collections.OrderedDict([
            ("key", "unknown"), ("text", Text(N_("the odds that the choice is overfit could not be computed: %s"),
                                              (app.one_line(error),)))]))])
    document["columns"] = table.columns()
    document["rows"] = table.rows
    for name, write, what in (("sweep.csv", results_table.write_csv, table),
                              ("sweep.json", results_table.write_json, document),
                              (odds.DAILY_FILE, results_table.write_bytes, odds.daily_bytes(table))):
        path = os.path.join(out, name)
        write(path, what)
        files.append(path)

    charts, note = {}, ""
    if not spec.charts:
        note = _("Charts were switched off for this sweep.")
    else:
        charts["heatmaps"] = sweep_page.heatmaps(out, table)
        place.written([pair[1] for pair in charts["heatmaps"]])
        charts["in_out"] = sweep_page.in_against_out(out, table)
        if interactive.available():
            charts["heatmap_figures"] = sweep_page.heatmap_figures(table)
        files.extend(path for _title, path in charts["heatmaps"])
        if charts["in_out"]:
            files.append(charts["in_out"])
    page = os.path.join(out, "sweep.html")
    sweep_page.render(page, table, document, charts, note)
    files.append(page)
    problem = ""
    if table.errors:
        problem = _("%d of %d run(s) failed or the strategy raised in them; the first: point %d (%s): %s") % (
            len(table.errors), len(outcomes), table.errors[0]["point"], table.errors[0]["window"],
            table.errors[0]["error"])
    elif table.met_by_none():
        problem = _("no point met the constraints (%s); the table is written: %s") % (
            i18n.listing("--require %s" % c.text for c in job.constraints), os.path.join(out, "sweep.csv"))
    return SweepOutcome(spec=spec, out=out, table=table, document=document, files=files, errors=table.errors,
                        problem=problem, seconds=seconds, status=app.STRATEGY_ERRORS if problem else app.OK)


def _search_document(job, searched, table):
    """What sweep.json says of a search: the sampler and its settings, the space, the trials, the Pareto
    front, which keys mattered."""
    found = collections.OrderedDict()
    settings = job.search
    found["sampler"] = settings.sampler
    found["trials"] = settings.trials
    found["seed"] = settings.seed
    found["seed_drawn"] = settings.seed_drawn
    found["batch"] = settings.batch
    found["objectives"] = settings.objectives
    if settings.sampler == "nsga2":
        found["population"] = search.population(settings.trials)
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


def _anchoring_document(job, table):
    """What sweep.json says of the anchoring: the mode, and for each range the price every security's grid
    was anchored at and what moved (the best point's runs; every point's but for the keys it varies)."""
    found = collections.OrderedDict([("mode", job.spec.anchor)])
    if job.anchors is None:
        found["text"] = Text(N_("every range runs the configuration as written (--anchor config)"))
        found["ranges"] = None
        return found
    found["text"] = Text(N_("every range runs each security's grid anchored at the close before the range's first "
                            "bar (its first bar's open where there is none): basePrice that close, upPrice and "
                            "downPrice moved by the same ratio, rounded to 0.001; the varied keys as each point "
                            "sets them"))
    n = table.rows[table.best]["point"] - 1 if table.best is not None else 0
    members = job.configs[n].members
    found["point"] = n + 1
    found["ranges"] = [collections.OrderedDict([("range", w.key), ("span", w.span), ("securities", [
        a.as_dict() for a in job.anchors[i].of(members)[1]])]) for i, w in enumerate(job.windows)]
    return found


def _best_report(job, config, folder, start, end):
    """The back-test report of the best point: the run that `backtest` makes of it, with the sweep's market,
    fees and rules. config: the file best_config.txt, or the Configuration of the report's range (anchored at
    its start). Returns (None, or why there is none; the files written). Errors the strategy raised in it are
    on its page, and said on stderr as `backtest` says them."""
    spec = job.spec
    run = job.base._replace(report=app.ReportOptions(matching=spec.matching, charts=spec.charts,
                                                     risk_free=spec.run.risk_free),
                            start=start, end=end, out=folder)
    try:
        if isinstance(config, str):
            name, config = config, app.read_config(config)
        else:
            name = _("the best point's configuration on that range")
        outcome = app.run_backtest(run._replace(config=config))
    except app.AppError as error:
        return str(error), []
    problem = outcome.problem(name)
    if problem is not None:
        return problem, list(outcome.files)
    if outcome.errors:
        app.say(sys.stderr, _("%s: error: %s") % (spec.prog, outcome.errors_text()))
    return None, list(outcome.files)


def range_text(window):
    """'the train range 2021-04-22..2022-04-29', 'the range ...' (a Text: English in sweep.json)."""
    if window.name in RANGE_TEXTS:
        return Text(RANGE_TEXTS[window.name], (window.span,))
    if window.name:
        return Text(N_("the %s range %s"), (window.name, window.span))
    return Text(N_("the range %s"), (window.span,))


RANGE_TEXTS = {"train": N_("the train range %s"), "test": N_("the test range %s"), "range": N_("the range %s")}
