"""A sweep described whole (SweepSpec), what it runs once checked (Prepared, Ran) and what it gave
(SweepOutcome), with the parts they are made of. Every part is a NamedTuple, as app's RunSpec and
RunOutcome: made once, changed only into a new one with _replace().

    from quorvane_sim import app, sweep
    spec = sweep.SweepSpec(config="examples/backtest_config.txt",
                           vary=("upGridRate=0.01:0.03:0.005", "firstBuyGrids=5,10,20"),
                           run=app.RunOptions(money=app.Money(cash=500000.0)),
                           ranges=sweep.RangeOptions(train="2021-05-06..2021-12-31", test="2022-01-04..2022-06-30"),
                           out="runs/mine")
    outcome = sweep.run_sweep(spec)     # in a script's main guard: the local workers import it again
    outcome.best["point"], outcome.table.rows, outcome.files, outcome.status

Needs nothing beyond the standard library and the application layer: the command line builds a
SweepSpec in any Python, and a sweep without Dask is refused when it runs."""
import typing

from .. import app
from .figure_table import DEFAULT_RANK

MAX_RUNS = 5000
DEFAULT_BLOCKS = 16    # overfit.DEFAULT_BLOCKS, named here so that the command line need not import scipy
PROG = "python -m quorvane_sim"


class RangeOptions(typing.NamedTuple):
    """The ranges every point runs on, inside the base run's --start..--end: a train and a test range
    (``train``, ``test``: texts START..END, an empty side the first or the last bar), or the K+1 consecutive
    windows of a walk-forward over --start..--end (``walk_forward`` K); neither: --start..--end itself."""
    train: typing.Optional[str] = None
    test: typing.Optional[str] = None
    walk_forward: typing.Optional[int] = None


class RankOptions(typing.NamedTuple):
    """How the points are ranked: by ``rank_by`` (a figure of figure_table.RANK_FIGURES), through its median
    over each point and its neighbours (``ranking`` 'robust') or the figure itself ('raw'), among the points
    whose figures on the ranking range meet every constraint of ``require`` (texts FIGURE>=NUMBER, or <=, >,
    <, ==)."""
    rank_by: str = DEFAULT_RANK
    ranking: str = "robust"
    require: typing.Sequence[str] = ()


class SearchOptions(typing.NamedTuple):
    """Which points run: ``sampler`` 'grid' (every point) or a search of optuna's ('random', 'tpe',
    'nsga2') with its ``trials``, ``seed`` (None: drawn), ``batch`` (trials in flight at once) and, for
    nsga2, its two ``objectives`` as --objectives gives them ('calmar,max_drawdown'). None: a search's
    default, and for the grid not given (giving one to the grid is refused)."""
    sampler: str = "grid"
    trials: typing.Optional[int] = None
    seed: typing.Optional[int] = None
    batch: typing.Optional[int] = None
    objectives: typing.Optional[str] = None


class ClusterOptions(typing.NamedTuple):
    """Where the runs go: a local cluster of ``workers`` processes (None: one per core), or the Dask
    cluster of the scheduler at ``scheduler`` (tcp://host:port), with its own workers."""
    workers: typing.Optional[int] = None
    scheduler: typing.Optional[str] = None


class SweepSpec(typing.NamedTuple):
    """One sweep.

    config: the base configuration file, read as ``encoding`` says (auto, gbk, utf-8). vary: the keys
    varied, as --vary texts ('upGridRate=0.01:0.03:0.005', '510880.SH:oneGridAmount=5000,7000').
    run: the options of the base back-test (app.RunOptions: cash, fees, market rules, market data, --start
    and --end, the risk-free rate); every run is that back-test with its point's configuration on one of
    the ranges. ranges, ranking, search, cluster: RangeOptions, RankOptions, SearchOptions, ClusterOptions.
    blocks: the blocks of days the odds of overfitting split the ranking range into (even).
    max_runs: the most runs (points x ranges) it makes. matching: 'fifo' or 'lifo', the round trips'.
    charts: the page's PNG charts and the best point's. keep_console: every run's transcript in consoles/.
    quiet: no progress and no findings on stderr. module: the folder of the module quorvane (None: see
    app.load_strategy). out: the sweep's folder (None: a new runs/<timestamp>-sweep/). prog: the command's
    name, for the lines that name it. into_existing: write into a folder that holds files but no manifest
    of the tools (those files are never replaced or removed: a sweep that would write over one is refused).
    anchor: 'range' runs every range with each security's grid anchored at
    the close before the range's first bar (app.anchor; the varied keys stay as the point sets them), and
    anchors best_config.txt at the last close of the bars; 'config' runs the configuration as written.

    Everything is checked by run_sweep before anything runs; a problem is a UsageError (status 2) or an
    InputError (status 1) naming the option.
    """
    config: str
    vary: typing.Sequence[str]
    run: app.RunOptions = app.RunOptions()
    encoding: str = "auto"
    ranges: RangeOptions = RangeOptions()
    ranking: RankOptions = RankOptions()
    search: SearchOptions = SearchOptions()
    cluster: ClusterOptions = ClusterOptions()
    blocks: int = DEFAULT_BLOCKS
    max_runs: int = MAX_RUNS
    matching: str = "lifo"
    charts: bool = True
    keep_console: bool = False
    quiet: bool = False
    module: typing.Optional[str] = None
    out: typing.Optional[str] = None
    prog: str = PROG
    into_existing: bool = False
    anchor: str = "range"


class Search(typing.NamedTuple):
    """A search's settings, checked: the sampler, its trials, trials in flight (batch), seed (and whether
    it was drawn), the figures it optimises (objectives: --rank-by, or nsga2's two)."""
    sampler: str
    trials: int
    batch: int
    seed: int
    seed_drawn: bool
    objectives: typing.List[str]


class Prepared(typing.NamedTuple):
    """Everything a sweep runs, checked before anything runs: its spec; the base configuration's codes;
    the varied keys (grid.Varied) and the grid's points (index tuples) with their Configurations; the
    ranges (ranges.Window) and whether they are a walk-forward's; the market read once; the base back-test
    (a RunSpec: every run is it with a point's configuration and a range); the sweep's folder; the module;
    the settings of the page; the constraints (results_table.Constraint); the search (a Search, None for
    the grid); the runs it makes at most; the base configuration's layout; each point's changes to the base
    configuration ({code: {key: value}}); the keys not to move when anchoring ({code: keys}); the anchoring
    of each range (a list of (changes, [app.anchor.Anchor]) in the order of the ranges; None with --anchor
    config)."""
    spec: SweepSpec
    codes: list
    varied: list
    points: list
    configs: list
    windows: list
    walk: bool
    loaded: app.LoadedMarket
    base: app.RunSpec
    out: str
    strategy: typing.Any
    settings: typing.Any
    constraints: list
    search: typing.Optional[Search]
    runs: int
    layout: typing.Any = None
    changes: typing.Optional[list] = None
    keep: typing.Optional[dict] = None
    anchors: typing.Optional[list] = None


class Ran(typing.NamedTuple):
    """What a sweep ran: points (index tuples, one row each), outcomes ({task id: outcome of
    work.run_point}), seconds (from the first run handed out to the last result), searched (search.Searched,
    None for the grid)."""
    points: list
    outcomes: dict
    seconds: float
    searched: typing.Any


class SweepOutcome(typing.NamedTuple):
    """What a sweep gave.

    spec: the SweepSpec. out: its folder. table: the results_table.Table (the rows, the ranking, the
    ranges, the constraints, the walk-forward folds). document: what sweep.json holds. files: the files
    written (the best point's report among them). errors: the runs that failed or whose strategy raised
    ({point, window, error}). problem: '' or the line that says what went wrong (runs failed, or no point
    met the constraints). seconds: start-up, runs and total. status: app.OK, or app.STRATEGY_ERRORS with a
    problem.
    """
    spec: SweepSpec
    out: str
    table: typing.Any
    document: dict
    files: list
    errors: list
    problem: str
    seconds: dict
    status: int

    @property
    def best(self):
        """What sweep.json says of the best point (its number, values, figures, report), None without one."""
        return self.document["best"]
