"""A run described whole (RunSpec) and what it gave (RunOutcome), with the parts they are made
of. Every part is a NamedTuple: made once, changed only into a new one with _replace()."""
import typing

from ..terminal.settings import Fees, LiveSettings, Rules
from .errors import OK, STRATEGY_ERRORS

from ..i18n import _


class Configuration(typing.NamedTuple):
    """A configuration, read and checked as the strategy reads it (see read_config): ``path`` is
    the file it came from (its bytes go into the run's folder as they are, unless ``reading`` says
    otherwise; None for a text made here, such as a sweep's point, which is written in the
    platform's encoding), ``text`` its text and ``members`` its {code: parameters} in the file's
    order; ``reading``: how its bytes were read (a config_file.Reading: the encoding taken, the one
    the run's folder plays, the bytes it gets), None for a text made here; ``anchored``: the
    app.anchor.Anchor of each security when the text is the file's with its grid anchored to the
    market (None: as written)."""
    path: typing.Optional[str]
    text: str
    members: dict
    reading: typing.Any = None
    anchored: typing.Any = None

    @property
    def terminal_encoding(self):
        """The encoding the run's folder plays for the module's files (None: the platform's)."""
        return None if self.reading is None or self.path is None else self.reading.terminal


class MarketChoice(typing.NamedTuple):
    """Where the bars of a run come from: ``period`` ('1min', '5min', ... '60min'; None: the finest
    that the bars of every security in the store give, 5min without the store); ``bars`` and
    ``daily``: {code: CSV path} of intraday and daily bars; the store (``data``: its folder, None:
    $QUORVANE_DATA, else the default) for a security without them, the bundled bars for one the
    store lacks; ``dividends``: a CSV path, 'none' for no events, None for the store's of each code
    and the bundled table's; ``benchmark``: the code of an index or security the grid is compared with
    (its bars from ``bars`` or ``daily``, the store, the bundled bars; never traded), None for none."""
    period: typing.Optional[str] = "5min"
    bars: typing.Optional[dict] = None
    daily: typing.Optional[dict] = None
    dividends: typing.Optional[str] = None
    data: typing.Optional[str] = None
    benchmark: typing.Optional[str] = None


class LoadedMarket(typing.NamedTuple):
    """The market of a run, read and checked (see load_market), and the files it was read from;
    ``notes``: what a reader of the run should know of them (bars made from finer ones, the period
    chosen); ``recipe``: how another process reads the same market again from the store (a
    MarketRecipe, None when its bars came from CSV files); ``benchmark``: the index benchmark's bars
    (report.benchmark.IndexBenchmark), None for a run without one."""
    market: typing.Any
    intraday: dict
    daily: dict
    dividends: typing.Optional[str]
    notes: tuple = ()
    recipe: typing.Any = None
    benchmark: typing.Any = None


class ReportOptions(typing.NamedTuple):
    """``matching``: 'fifo' or 'lifo', which buy a sale closes in the trade table and the round
    trips; ``charts``: the PNG charts (they need matplotlib); ``files``: write the report
    (report.html, trades.csv, summary.json, terminal.log) into the output folder; False gives the
    figures only, and the run then works in a temporary folder unless a working folder is named;
    ``risk_free``: the yearly rate of the Sharpe and Sortino ratios (0.02 for 2 %)."""
    matching: str = "lifo"
    charts: bool = True
    files: bool = True
    risk_free: float = 0.0


class RunSpec(typing.NamedTuple):
    """One back-test or paper run.

    mode: 'backtest' or 'paper'. config: a Configuration. market: a MarketChoice, or a
    LoadedMarket already read (a sweep reads the bars once for all its runs).
    cash: starting cash (CNY). fees, rules: settings (None: the defaults); live: the live fills of
    a paper run (None: the defaults); restart_daily, calls_per_bar, history_bars: the rest of a
    paper run's settings.
    start, end: the first and last day as texts (YYYY-MM-DD; None: the first or last bar).
    report: ReportOptions. out: the folder of the report and the transcript; workdir: the module's
    working folder (each defaults to the other; neither: a new runs/<timestamp>-<mode>/; neither
    and no report files: a temporary folder, in memory where the system has one, removed after).
    into_existing: write into a folder that holds files but no manifest of the tools (those files are
    never replaced or removed: a run that would write over one of them is refused).
    transcript: keep the module's console output (console.txt beside the report, else in the
    working folder; a temporary folder's transcript comes back in the outcome); without, only the
    lines up to the strategy's start are kept, in memory, for its words should it refuse.
    module: the folder of the module quorvane (None: see load_strategy).
    progress: progress lines on stderr for a long run.
    anchor: 'config' runs the configuration as written; 'range' anchors its grid at the close before the
    run's first bar (app.anchor), unless the configuration is anchored already (its ``anchored``).
    findings: what the run says before it runs (before_run puts its findings here): the report shows them.
    """
    mode: str
    config: Configuration
    market: typing.Any
    cash: float = 1000000.0
    fees: typing.Optional[Fees] = None
    rules: typing.Optional[Rules] = None
    live: typing.Optional[LiveSettings] = None
    restart_daily: bool = False
    calls_per_bar: int = 2
    history_bars: int = 0
    start: typing.Optional[str] = None
    end: typing.Optional[str] = None
    report: ReportOptions = ReportOptions()
    out: typing.Optional[str] = None
    workdir: typing.Optional[str] = None
    transcript: bool = True
    module: typing.Optional[str] = None
    progress: bool = False
    anchor: str = "config"
    findings: tuple = ()
    into_existing: bool = False


class Refusal(typing.NamedTuple):
    """The strategy refused its configuration at its start and would not trade: ``complaint`` is
    what it said about it on its console ('' when none of its lines says what)."""
    complaint: str


class RunOutcome(typing.NamedTuple):
    """What a run gave.

    spec: the RunSpec. result: the RunResult (up to the bar where the run stopped, for a refused
    configuration). refusal: a Refusal, or None. started: the strategy did its start-of-run work on
    some bar (live runs skip the bars before 09:33). report: the report's figures and tables
    (report.Report: summary, trades, trips, files, chart_note), None when the strategy refused or
    never started. warnings: what a reader of the figures must know (the run's, then the
    report's). files: the files written. out, workdir: the folders used (workdir None when it was
    temporary and is gone). console: the transcript's path, None without one or when its folder is
    gone; transcript: its bytes when its folder was temporary. seconds: setup, bars, figures and
    total, as far as the run got.
    """
    spec: RunSpec
    result: typing.Any
    refusal: typing.Optional[Refusal]
    started: bool
    report: typing.Any
    warnings: list
    files: list
    out: typing.Optional[str]
    workdir: typing.Optional[str]
    console: typing.Optional[str]
    transcript: typing.Optional[bytes]
    seconds: dict

    @property
    def summary(self):
        """The figures of summary.json (None without a report)."""
        return None if self.report is None else self.report.summary

    @property
    def errors(self):
        """The strategy's errors, counted in the run (on_error='log')."""
        return list(self.result.errors) if self.result is not None else []

    @property
    def status(self):
        return STRATEGY_ERRORS if self.errors else OK

    def problem(self, config):
        """Why the run gave no figures, naming the configuration ``config`` as its reader knows it: the
        strategy refused it (with the strategy's own words where it said any), or never started; None
        when it ran."""
        if self.refusal is not None:
            if self.refusal.complaint:
                return _("the strategy refused the configuration %s and would not trade: %s (console: %s)") % (
                    config, self.refusal.complaint, self.console)
            return _("the strategy refused the configuration %s and would not trade (console: %s)") % (
                config, self.console)
        if not self.started:
            return _("the strategy never started: no bar of the run reached it (live runs skip bars before 09:33)")
        return None

    def errors_text(self):
        """The strategy's errors in one line: how many, and the first ('' when none)."""
        errors = self.errors
        if not errors:
            return ""
        first = errors[0]
        return _("the strategy raised %d error(s); the first at %s in %s: %s") % (
            len(errors), first["time"], first["where"], first["error"])
