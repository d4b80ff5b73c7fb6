"""Command line of the simulated terminal: back-tests and paper runs of the quorvane strategy,
the status of a strategy's folder, and parameter sweeps.

    python -m quorvane_sim backtest --config examples/backtest_config.txt --start 2022-01-04 --end 2022-06-30
    python -m quorvane_sim paper --config my_grid.txt --bars 510880.SH=bars.csv --restart-daily

Every run gets a folder (runs/<timestamp>-<mode>/ unless --out or --workdir names one) holding
the module's own files, its console output (console.txt) and the report (report.html,
trades.csv, summary.json, PNG charts). This module parses the options, maps them to a run of the
application layer (app), prints the headline and the warnings, and ends with the exit status.
"""
import argparse
import collections
import math
import os
import re
import sys

from . import app, display, i18n, safe_files
from .app import market_data
from .terminal import market_numbers
from .config import config_file
from .data import periods as data_periods, store as data_store
from .i18n import N_, N_plural, _
from .report import summary_shape
from .report.trades import KIND_LABELS

PROG = "python -m quorvane_sim"
OK, INPUT_ERROR, USAGE_ERROR, STRATEGY_ERRORS = app.OK, app.INPUT_ERROR, app.USAGE_ERROR, app.STRATEGY_ERRORS

EPILOG = N_("""exit status: 0 done; 1 a file, the bars or the configuration cannot be used (nothing was run);
2 bad command line or settings; 3 the run finished but the strategy raised errors (see the report).""")


_ARGUMENT_ERROR = re.compile(r"^argument (\S+): (.*)$", re.S)


class _Formatter(argparse.HelpFormatter):
    """argparse's help laid out in columns, where a Chinese character takes two (for a text of narrow
    characters, argparse's own layout)."""

    def _split_lines(self, text, width):
        if i18n.width(text) == len(text):
            return super(_Formatter, self)._split_lines(text, width)
        return i18n.wrap(" ".join(text.split()), width)

    def _fill_text(self, text, width, indent):
        if i18n.width(text) == len(text):
            return super(_Formatter, self)._fill_text(text, width, indent)
        return "\n".join(indent + line for line in i18n.wrap(" ".join(text.split()), width - len(indent)))

    def _format_action(self, action):
        text = super(_Formatter, self)._format_action(action)
        header = self._format_action_invocation(action)
        extra = i18n.width(header) - len(header)  # the columns the header takes beyond its characters
        first, newline, rest = text.partition("\n")
        at = first.find(header)
        if extra and at >= 0:
            after = first[at + len(header):]
            if len(after) - len(after.lstrip(" ")) - extra >= 2:
                first = first[:at + len(header)] + after[extra:]
        return first + newline + rest


class _RawDescription(_Formatter):
    """The description and the epilog as written, line for line (argparse's RawDescriptionHelpFormatter)."""

    def _fill_text(self, text, width, indent):
        return "".join(indent + line for line in text.splitlines(True))


class _Parser(argparse.ArgumentParser):
    """argparse with one-line errors."""

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("formatter_class", _Formatter)
        super(_Parser, self).__init__(*args, **kwargs)

    def error(self, message):
        named = _ARGUMENT_ERROR.match(message)
        if named:  # CPython 3.6 writes this frame of an option's error untranslated
            message = _("argument %(argument_name)s: %(message)s") % {"argument_name": named.group(1),
                                                                      "message": named.group(2)}
        raise app.UsageError(_("%s (see %s --help)") % (message, self.prog))


_say = app.say

# What argparse itself prints (the usage line, the groups' titles, its own errors) is formatted with its
# module's gettext functions; pointed at the catalogue, argparse speaks the reader's language too (English
# is these texts as argparse writes them).
ARGPARSE_TEXTS = (
    N_("usage: "), N_("positional arguments"), N_("options"), N_("optional arguments"),
    N_("show this help message and exit"), N_("argument %(argument_name)s: %(message)s"),
    N_("unrecognized arguments: %s"), N_("the following arguments are required: %s"),
    N_("expected one argument"), N_("expected at most one argument"), N_("expected at least one argument"),
    N_plural("expected %s argument", "expected %s arguments"),
    N_("ambiguous option: %(option)s could match %(matches)s"), N_("invalid %(type)s value: %(value)r"),
    N_("invalid choice: %(value)r (choose from %(choices)s)"), N_("not allowed with argument %s"),
    N_("ignored explicit argument %r"), N_("one of the arguments %s is required"),
    N_("unknown parser %(parser_name)r (choices: %(choices)s)"),
)


KIND_NAMES = {float: N_("float"), int: N_("int")}  # what argparse calls a value of the kind in its error


_WHOLE = re.compile(r"^[+-]?[0-9]{1,18}\Z")


def _kind(kind):
    """The option's type, named in the reader's language in argparse's 'invalid ... value' (in English
    argparse's own words: the name of the type). Decimal numbers as people write them, finite, and
    whole numbers of at most 18 digits: not inf, nan, 2_8 or other digits than 0 to 9, which Python's
    float() and int() would take."""
    def read(text):
        text = text.strip()
        if kind is int:
            if not _WHOLE.match(text):
                raise ValueError(text)
            return int(text)
        value = float(text) if market_numbers.DECIMAL.match(text) else None
        if value is None or not math.isfinite(value):
            raise ValueError(text)
        return value
    read.__name__ = _(KIND_NAMES[kind])
    return read


def _argparse_in_the_readers_language():
    argparse._ = _
    argparse.ngettext = i18n.ngettext


# ---- the command line ----------------------------------------------------------------

def _add_common(p, mode):
    _add_what(p, mode)
    add_market_options(p)
    _add_output(p, mode)


def _add_what(p, mode):
    what = p.add_argument_group(_("what to run"))
    what.add_argument("--config", required=True, metavar=_("FILE"),
                      help=_("the strategy's configuration file (its own format: one \"CODE\":{...}, line per "
                           "security); copied into the working folder as %s") % config_file.FILE_NAMES[mode])
    add_encoding_option(what)
    what.add_argument("--start", metavar=_("DATE"), help=_("first day (YYYY-MM-DD); default: the first bar"))
    what.add_argument("--end", metavar=_("DATE"), help=_("last day, included (YYYY-MM-DD); default: the last bar"))
    add_anchor_option(what, "config")


def add_anchor_option(group, default):
    """--anchor range|config: the grid anchored at the close before the first bar of each run, or as written."""
    group.add_argument("--anchor", choices=("range", "config"), default=default,
                       help=_("range: set each security's basePrice to the close before the run's first bar (the "
                              "first bar's open where there is none) and move upPrice and downPrice by the same "
                              "ratio, in the text the run hands the strategy; config: the configuration as "
                              "written (default: %s)") % default)


def add_encoding_option(group):
    group.add_argument("--encoding", choices=config_file.ENCODING_CHOICES, default="auto",
                       help=_("what the configuration file is: auto (default) reads it as the strategy does, as "
                            "UTF-8 when it is valid UTF-8, else as GBK, the terminal's encoding; gbk or utf-8 say "
                            "which. A run of a file read as GBK gets the module's files in GBK, as the terminal "
                            "would write them"))


def add_market_options(p):
    """The market data, account, fee and market-rule options of every command that runs back-tests."""
    bars = p.add_argument_group(_("market data (default: the store, else the bundled bars in data/)"))
    add_data_option(bars)
    bars.add_argument("--bars", action="append", default=[], metavar=_("CODE=PATH"),
                      help=_("intraday bars of a security: CSV with datetime,open,high,low,close,volume,amount "
                           "(bar end time, raw prices); repeat per security"))
    bars.add_argument("--daily", action="append", default=[], metavar=_("CODE=PATH"),
                      help=_("daily bars of a security (date,open,...); default: the store's, else the bundled "
                           "ones, else rebuilt from the intraday bars"))
    bars.add_argument("--dividends", metavar=_("PATH"),
                      help=_("dividends and splits: CSV code,ex_date,cash_per_unit_cny[,split_ratio]; "
                           "default: the store's of each security, else the bundled table; 'none' for no events"))
    bars.add_argument("--period", choices=data_periods.INTRADAY, default=None,
                      help=_("bar period, made from finer bars where the store or the bundled bars hold none of it "
                           "(default: the finest that the store's bars of every security give, else 5min; the "
                           "bundled bars are 5min, 1min for 510880.SH too)"))
    bars.add_argument("--benchmark", metavar=_("CODE"),
                      help=_("compare the grid with this index or security, never traded: its return, the grid's "
                           "excess return over it, alpha, beta, tracking error and information ratio (daily); its "
                           "bars from --daily or --bars CODE=FILE, the store or the bundled bars (510300.SH, an ETF "
                           "of the CSI 300, stands in for the index with the bundled bars)"))

    money = p.add_argument_group(_("account and fees"))
    money.add_argument("--cash", type=_kind(float), default=1000000.0, metavar=_("CNY"),
                       help=_("starting cash (default 1,000,000)"))
    _add_fees(money)

    rules = p.add_argument_group(_("market rules (all on by default)"))
    _add_lot_size(rules)
    rules.add_argument("--no-t-plus-one", action="store_true",
                       help=_("shares bought today may be sold today"))
    rules.add_argument("--price-limit", type=_kind(float), default=0.10, metavar=_("FRACTION"),
                       help=_("fills within +/- this fraction of the previous close (default 0.10; 0 = off)"))
    rules.add_argument("--allow-short", action="store_true", help=_("sales beyond the sellable holding are filled"))
    rules.add_argument("--no-cash-check", action="store_true", help=_("buys beyond the available cash are filled"))
    rules.add_argument("--no-dividends", action="store_true",
                       help=_("holdings receive no dividends and splits on ex-dates"))
    rules.add_argument("--no-rules", action="store_true",
                       help=_("lots, T+1, price limits and the short and cash checks off (dividends are still paid "
                            "unless --no-dividends is given too)"))


def add_data_option(group):
    group.add_argument("--data", metavar=_("DIR"),
                       help=_("the store of bars (data import, data fetch), where every security without --bars is "
                            "looked for by its code; default: $%s, else %s") % (data_store.ENVIRONMENT,
                                                                                data_store.default_root()))


def _add_fees(group):
    """The fee options, of the runs and of the check of a configuration."""
    group.add_argument("--fee-rate", type=_kind(float), default=0.0001, metavar=_("RATE"),
                       help=_("commission per order as a fraction of its value (default 0.0001)"))
    group.add_argument("--fee-min", type=_kind(float), default=0.1, metavar=_("CNY"),
                       help=_("minimum commission per order (default 0.1)"))
    group.add_argument("--stamp-duty", type=_kind(float), default=0.0, metavar=_("RATE"),
                       help=_("tax on sales as a fraction of their value (default 0, as for funds)"))


def _add_module(group):
    group.add_argument("--module", metavar=_("DIR"),
                       help=_("folder holding quorvane.abi3.so (default: the repository's build/)"))


def _add_lot_size(group):
    group.add_argument("--lot-size", type=_kind(int), default=100, metavar=_("N"),
                       help=_("buys in whole multiples of N shares (default 100; 0 = any count)"))


def _add_output(p, mode):
    out = p.add_argument_group(_("output"))
    out.add_argument("--out", metavar=_("DIR"),
                     help=_("folder of the report and console.txt (default: the working folder)"))
    out.add_argument("--workdir", metavar=_("DIR"),
                     help=_("the module's working folder, where it keeps its files (default: --out, else a new "
                          "runs/<timestamp>-%s/). The mode's parameter file and log left there by an earlier "
                          "run are removed: a run starts from the configuration") % mode)
    add_into_existing(out)
    add_report_options(out)


def add_into_existing(group):
    group.add_argument("--into-existing", action="store_true",
                       help=_("write into a folder that holds files but no manifest of an earlier run (%s): its "
                            "files are never replaced or removed, and a run that would write over one of them is "
                            "refused") % ".quorvane-manifest.json")


def add_report_options(out):
    """Options of the report and of loading the module, shared by every command that runs back-tests."""
    out.add_argument("--matching", choices=("lifo", "fifo"), default="lifo",
                     help=_("which buy a sale closes in the trade table and the round trips: the buy the grid's sale "
                          "follows (lifo, the newest shares held, default: the grid profit) or the oldest shares "
                          "held (fifo)"))
    out.add_argument("--no-charts", action="store_true", help=_("write the report without PNG charts"))
    out.add_argument("--risk-free", type=_kind(float), default=0.0, metavar=_("RATE"),
                     help=_("yearly risk-free rate of the report's Sharpe and Sortino ratios, as a fraction "
                          "(default 0; 0.02 is 2%%)"))
    out.add_argument("--quiet", action="store_true", help=_("no progress lines and no summary on the console"))
    _add_module(out)


def _add_live(p):
    live = p.add_argument_group(_("live fills"))
    live.add_argument("--fill-delay", type=_kind(int), default=1, metavar=_("BARS"),
                      help=_("an order fills this many bars after the bar it was placed on (default 1)"))
    live.add_argument("--fill-price", choices=("open", "close"), default="open",
                      help=_("price of the bar it fills on (default open)"))
    live.add_argument("--partial-fills", type=_kind(int), default=1, metavar=_("N"),
                      help=_("every order fills in N pieces on consecutive bars (default 1)"))
    live.add_argument("--reject", type=_kind(int), action="append", default=[], metavar=_("ORDER"),
                      help=_("the terminal rejects this order (1 = the run's first order); repeatable"))
    live.add_argument("--cancel", type=_kind(int), action="append", default=[], metavar=_("ORDER"),
                      help=_("the terminal cancels this order before it fills; repeatable"))
    live.add_argument("--duplicate-fills", action="store_true",
                      help=_("the terminal reports the final fill (status 56) of every order twice, as real ones can"))
    live.add_argument("--keep-open-orders", action="store_true",
                      help=_("orders still open at the close stay open (default: cancelled at the close)"))
    live.add_argument("--calls-per-bar", type=_kind(int), default=2, metavar=_("N"),
                      help=_("handlebar calls per bar, as a terminal repeats them (default 2)"))
    live.add_argument("--history-bars", type=_kind(int), default=0, metavar=_("N"),
                      help=_("bars before --start replayed at every start (the terminal's history)"))
    live.add_argument("--restart-daily", action="store_true",
                      help=_("restart the strategy every morning with a fresh state dictionary, from its files"))


def _add_lang(p, default=None):
    p.add_argument(i18n.OPTION, choices=i18n.LANGUAGES, default=default, metavar="{zh,en}",
                   help=_("the language of the command line and the pages: zh (Chinese) or en (English); default: "
                        "%s, else the locale") % i18n.ENVIRONMENT)


def build_parser():
    parser = _Parser(prog=PROG, epilog=_(EPILOG),
                     description=_("Back-tests and paper runs of the quorvane grid strategy on the simulated "
                                 "terminal, with a report (HTML, CSV, JSON, charts)."))
    _add_lang(parser)
    sub = parser.add_subparsers(dest="command", metavar="{backtest,paper,check,status,sweep,data}")
    backtest = sub.add_parser("backtest", epilog=_(EPILOG), help=_("back-test: orders fill at once at the bar's close"),
                              description=_("Back-test: every bar is evaluated and orders fill inside the order "
                                          "call at the close of the bar."))
    paper = sub.add_parser("paper", epilog=_(EPILOG), help=_("paper run in live mode: fills come back through "
                                                        "order_callback"),
                           description=_("Paper run in live mode: orders are accepted, fill on a later bar and are "
                                       "reported to the strategy's order_callback; a cancelled or rejected "
                                       "order's pending record is cleared as the host-side script does."))
    for mode, p in (("backtest", backtest), ("paper", paper)):
        _add_common(p, mode)
    _add_live(paper)
    _add_check(sub)
    _add_status(sub)
    _add_sweep(sub)
    _add_data(sub)
    for p in sub.choices.values():
        _add_lang(p, default=argparse.SUPPRESS)
    return parser


def _add_sweep(sub):
    from . import sweep
    from .sweep import results_table, search
    from .sweep.figure_table import RANK_FIGURES

    p = sub.add_parser("sweep", epilog=_(sweep.EPILOG), description=_(sweep.DESCRIPTION),
                       formatter_class=_RawDescription,
                       help=_("parameter sweep: many back-tests with keys of the configuration varied, on Dask"))
    what = p.add_argument_group(_("what to sweep"))
    what.add_argument("--config", required=True, metavar=_("FILE"), help=_("the base configuration file"))
    add_encoding_option(what)
    what.add_argument("--vary", action="append", default=[], metavar=_("KEY=VALUES"),
                      help=_("a key to vary and its values (repeat for more keys), e.g. upGridRate=0.01:0.03:0.005, "
                           "firstBuyGrids=5,10,20, sellOnlyOneAtLoss=是,否, 510880.SH:oneGridAmount=5000,7000"))
    what.add_argument("--start", metavar=_("DATE"), help=_("first day (YYYY-MM-DD); default: the first bar"))
    what.add_argument("--end", metavar=_("DATE"), help=_("last day, included (YYYY-MM-DD); default: the last bar"))
    what.add_argument("--train", metavar=_("A..B"), help=_("choose on this range of dates (with --test)"))
    what.add_argument("--test", metavar=_("C..D"), help=_("and judge the choice on this later range"))
    add_anchor_option(what, "range")
    what.add_argument("--walk-forward", type=_kind(int), metavar=_("K"),
                      help=_("cut --start..--end into K+1 consecutive windows; fold i chooses on window i and is "
                           "judged on window i+1; the out-of-sample results are chained"))
    what.add_argument("--rank-by", choices=RANK_FIGURES, default=sweep.DEFAULT_RANK, metavar=_("FIGURE"),
                      help=_("the figure to rank by: %s (default %s: annualised return over the depth of the maximum "
                           "drawdown)") % (", ".join(RANK_FIGURES), sweep.DEFAULT_RANK))
    what.add_argument("--ranking", choices=results_table.RANKINGS, default="robust",
                      help=_("robust (default): by the figure's median over each point and its neighbours in the "
                           "grid (one step along each varied key); raw: by the figure itself"))
    what.add_argument("--require", action="append", default=[], metavar=_("CONSTRAINT"),
                      help=_("drop the points whose figure on the ranking range fails this before ranking, e.g. "
                           "\"max_drawdown>=-0.15\" or \"round_trips>=10\" (>=, <=, >, <, ==; repeatable)"))
    what.add_argument("--blocks", type=_kind(int), default=sweep.DEFAULT_BLOCKS, metavar=_("S"),
                      help=_("blocks of days the odds of overfitting split the ranking range into (even; default %d)")
                           % sweep.DEFAULT_BLOCKS)
    how = p.add_argument_group(_("how to search (random, tpe and nsga2 need optuna: the development environment)"))
    how.add_argument("--search", choices=search.SEARCHES, default="grid",
                     help=_("grid (default): every point of the grid; random, tpe or nsga2: that many --trials "
                          "proposed by optuna's sampler over the same keys"))
    how.add_argument("--trials", type=_kind(int), metavar=_("N"),
                     help=_("trials of a search (default %d); a point already tried is not run again")
                          % search.DEFAULT_TRIALS)
    how.add_argument("--seed", type=_kind(int), metavar=_("S"),
                     help=_("seed of the sampler: the same seed and --batch give the same trials and the same table "
                          "(default: drawn, and written in sweep.json)"))
    how.add_argument("--batch", type=_kind(int), metavar=_("N"),
                     help=_("trials in flight at once (default %d); the trials depend on it, not on the workers")
                          % search.DEFAULT_BATCH)
    how.add_argument("--objectives", metavar=_("A,B"),
                     help=_("the two figures --search nsga2 optimises at once, e.g. calmar,max_drawdown"))
    what.add_argument("--max-runs", type=_kind(int), default=sweep.MAX_RUNS, metavar=_("N"),
                      help=_("refuse a sweep of more runs (points x ranges) than this (default %d)") % sweep.MAX_RUNS)
    add_market_options(p)
    where = p.add_argument_group(_("where it runs"))
    where.add_argument("--workers", type=_kind(int), metavar=_("N"),
                       help=_("worker processes of the local cluster, one thread each (default: the cores, %d here)")
                            % sweep.cores())
    where.add_argument("--scheduler", metavar=_("ADDRESS"),
                       help=_("run on the Dask cluster of this scheduler (tcp://host:port, or tls://host:port with the "
                            "certificates of Dask's configuration) instead; its workers need this package installed "
                            "(the wheel); --module then names a folder on the workers. A scheduler runs the code it "
                            "is sent: name only a cluster you trust"))
    where.add_argument("--keep-console", action="store_true",
                       help=_("keep every run's console transcript in consoles/ (default: none is written)"))
    out = p.add_argument_group(_("output"))
    out.add_argument("--out", metavar=_("DIR"), help=_("the sweep's folder (default: a new runs/<timestamp>-sweep/)"))
    add_into_existing(out)
    add_report_options(out)
    return p


# ---- a back-test or paper run ------------------------------------------------------------

def money_options(args):
    """The account, fee and lot options of a command line (app.Money); a check's --cash may be None."""
    return app.Money(cash=args.cash, fee_rate=args.fee_rate, fee_min=args.fee_min, stamp_duty=args.stamp_duty,
                     lot_size=args.lot_size)


def run_options(args):
    """The run options of a command line that runs back-tests (backtest, paper, sweep), typed: app.RunOptions
    (a paper run's with its live options)."""
    live = None
    if args.command == "paper":
        live = app.LiveOptions(fill_delay=args.fill_delay, fill_price=args.fill_price, partial_fills=args.partial_fills,
                               reject=tuple(args.reject), cancel=tuple(args.cancel),
                               duplicate_fills=args.duplicate_fills, keep_open_orders=args.keep_open_orders,
                               calls_per_bar=args.calls_per_bar, history_bars=args.history_bars,
                               restart_daily=args.restart_daily)
    return app.RunOptions(
        money=money_options(args),
        rules=app.RuleOptions(no_t_plus_one=args.no_t_plus_one, price_limit=args.price_limit,
                              allow_short=args.allow_short, no_cash_check=args.no_cash_check,
                              no_dividends=args.no_dividends, no_rules=args.no_rules),
        market=app.MarketOptions(period=args.period, bars=tuple(args.bars), daily=tuple(args.daily),
                                 dividends=args.dividends, data=args.data, benchmark=args.benchmark),
        start=args.start, end=args.end, risk_free=args.risk_free, live=live)


def _spec(args):
    """The run the options ask for, its settings and configuration checked (raises AppError)."""
    options = run_options(args)
    app.check_settings(options)
    config = app.read_config(args.config, args.encoding)
    market = app.market_choice(options.market)
    live = options.live
    return app.RunSpec(
        mode=args.command, config=config, market=market, cash=options.money.cash, fees=app.fees_of(options.money),
        rules=app.rules_of(options), live=app.live_of(live), restart_daily=live is not None and live.restart_daily,
        calls_per_bar=live.calls_per_bar if live else 2, history_bars=live.history_bars if live else 0,
        start=args.start, end=args.end, report=app.ReportOptions(matching=args.matching, charts=not args.no_charts,
                                                                 risk_free=args.risk_free),
        out=args.out, workdir=args.workdir, transcript=True, module=args.module, progress=not args.quiet,
        into_existing=args.into_existing, anchor=args.anchor)


def _say_findings(findings):
    """The findings of a configuration a run prints once before it runs, one a line, on stderr."""
    for finding in findings:
        _say(sys.stderr, finding.line_text())


def run(args):
    spec, findings = app.before_run(_spec(args))
    if not args.quiet:
        _say_findings(findings)
        for note in spec.market.notes:
            _say(sys.stderr, _("note: %s") % note)
        if spec.config.anchored:
            _say(sys.stderr, _("note: %s") % i18n.shown(app.anchor.note(spec.config.anchored, _start_text(spec))))
    outcome = app.run(spec)
    problem = outcome.problem(spec.config.path)
    if problem is not None:
        raise app.InputError(problem)
    written = outcome.report
    if not args.quiet:
        _headline(written, os.path.join(outcome.out, "report.html"))
        for text in written.warnings:
            if not text.startswith("The strategy raised") and getattr(text, "msgid", None) != app.anchor.NOTE:
                _say(sys.stderr, _("warning: %s") % i18n.shown(text))
        if written.chart_note and not args.no_charts:
            _say(sys.stderr, _("note: %s") % written.chart_note)
    if outcome.errors:
        raise app.StrategyErrors(outcome.errors_text())
    return OK


def _start_text(spec):
    return app.anchor.start_text(spec.start)


def _headline(written, html):
    pct = lambda value: display.percent(value, signed=True)  # noqa: E731
    s = summary_shape.view(written.summary)
    res, dd, trades, trips = s.result, s.result.max_drawdown, s.trades, s.round_trips
    risk = s.risk.grid
    lines = [_("report: %s") % html]
    # the return, the drawdown and the Calmar ratio of the daily closes, 252 trading days a year, as on the page
    if risk and risk.max_drawdown_period:
        period = risk.max_drawdown_period
        lines.append(_("total return %s (annualised %s, 252 trading days a year), max drawdown of the daily closes %s "
                       "(%s to %s), between bars %s") % (
            pct(res.total_return), pct(risk.annualised_return), pct(risk.max_drawdown),
            period.peak or _("the start"), period.trough, pct(dd.depth)))
    else:
        lines.append(_("total return %s (annualised %s, 252 trading days a year), max drawdown of the daily closes %s")
                     % (pct(res.total_return), pct(risk.annualised_return if risk else None),
                        pct(risk.max_drawdown if risk else 0.0)))
    cap = s.capital
    if cap and cap.peak_capital:
        lines.append(_("capital used: peak %s (%s), return on it %s; exposure %s on average, %s time-weighted") % (
            display.money(cap.peak_capital), cap.peak_time[:10], pct(cap.return_on_peak_capital),
            display.percent(cap.average_exposure), display.percent(cap.time_weighted_exposure)))
    bh = s.buy_and_hold
    if bh:
        bh_risk = s.risk.buy_and_hold
        lines.append(_("buy and hold of the whole cash %s, max drawdown %s; grid minus it %s") % (
            pct(bh.total_return), pct(bh_risk.max_drawdown if bh_risk else bh.max_drawdown.depth),
            pct(bh.excess_return)))
    used = s.buy_and_hold_capital_used
    if used and used.total_return is not None:
        used_risk = s.risk.buy_and_hold_capital_used
        depth = pct(used_risk.max_drawdown if used_risk else used.max_drawdown.depth)
        if used.capped:
            lines.append(_("buy and hold of the capital used, capped at the starting cash (%s; the peak %s is more) %s, "
                           "max drawdown %s; grid minus it %s") % (
                display.money(used.capital), display.money(used.peak_capital), pct(used.total_return), depth,
                pct(used.excess_return)))
        else:
            lines.append(_("buy and hold of the capital used (%s) %s, max drawdown %s; grid minus it %s") % (
                display.money(used.capital), pct(used.total_return), depth, pct(used.excess_return)))
    index = s.index_benchmark
    if index is not None:
        lines.append(_("index benchmark %s %s: %s from its level at the start of %s, grid minus it %s; alpha %s a "
                       "year, beta %s, tracking error %s, information ratio %s (daily)") % (
            index.code, index.name, pct(index.total_return), index.first_day, pct(index.excess_return),
            pct(index.alpha), display.ratio(index.beta), display.percent(index.tracking_error),
            display.ratio(index.information_ratio)))
    if risk:
        lines.append(_("daily: volatility %s, Sharpe %s, Sortino %s, Calmar %s (risk-free %s a year)") % (
            display.percent(risk.annualised_volatility), display.ratio(risk.sharpe), display.ratio(risk.sortino),
            display.calmar(risk.calmar), display.percent(s.risk.risk_free_rate)))
    kinds = i18n.listing("%s %d" % (_(KIND_LABELS[k]), n) for k, n in trades.by_kind.raw.items() if n) or _("none")
    lines.append(_("filled orders: %s") % kinds)
    if trips.count:
        if trips.matching == "lifo":
            lines.append(_("grid profit (网格利润) %s after fees: %d sales, each against the buy it follows, win rate %s")
                         % (display.money(trips.profit, signed=True), trips.count, display.percent(trips.win_rate)))
        else:
            lines.append(_("round trips, each sale against the oldest shares held (--matching fifo): %d, %s after "
                           "fees, win rate %s") % (trips.count, display.money(trips.profit, signed=True),
                                                   display.percent(trips.win_rate)))
    bridge = s.bridge
    if bridge:
        lines.append(_("total gain %s = sales less the prices paid for the shares sold %s (before fees), holdings "
                       "still held against the prices paid for them %s, dividends %s, fees %s") % (
            display.money(bridge.total_gain, signed=True), display.amount(bridge.round_trips_before_fees, signed=True),
            display.amount(bridge.holdings_still_held, signed=True), display.amount(bridge.dividends, signed=True),
            display.amount(bridge.fees, signed=True)))
    lines.append(_("fees %s on a turnover of %s; final equity %s = cash %s + holdings %s") % (
        display.money(trades.fees), display.money(trades.turnover), display.money(res.final_equity),
        display.amount(res.final_cash), display.amount(res.final_market_value)))
    events = s.events
    if events is not None:
        for code, found in events.per_security.items():
            done = [e for e in found if e.kind == "plan_completed"]
            if done:
                lines.append(_("%s: plan completed %s, idle %d trading day(s) to the end") % (
                    code, done[0].time, done[0].count))
            asleep = [e for e in found if e.kind == "asleep"]
            if asleep and asleep[-1].until == s.run.last_bar:
                lines.append(_("%s: under the lower bound, asleep since %s") % (code, asleep[-1].time))
    for n, line in enumerate(lines):
        _say(sys.stdout, line if n == 0 else "  " + line)


# ---- sweep: many back-tests with keys of the configuration varied -------------------------------

def sweep_spec(args):
    """The sweep a command line asks for, typed (a SweepSpec, checked when it runs)."""
    from . import sweep

    return sweep.SweepSpec(
        config=args.config, vary=tuple(args.vary), run=run_options(args), encoding=args.encoding,
        ranges=sweep.RangeOptions(train=args.train, test=args.test, walk_forward=args.walk_forward),
        ranking=sweep.RankOptions(rank_by=args.rank_by, ranking=args.ranking, require=tuple(args.require)),
        search=sweep.SearchOptions(sampler=args.search, trials=args.trials, seed=args.seed, batch=args.batch,
                                   objectives=args.objectives),
        cluster=sweep.ClusterOptions(workers=args.workers, scheduler=args.scheduler), blocks=args.blocks,
        max_runs=args.max_runs, matching=args.matching, charts=not args.no_charts, keep_console=args.keep_console,
        quiet=args.quiet, module=args.module, out=args.out, prog=PROG, into_existing=args.into_existing,
        anchor=args.anchor)


def sweep_command(args):
    from . import sweep

    outcome = sweep.run_sweep(sweep_spec(args))
    if not args.quiet:
        _sweep_headline(outcome)
    if outcome.problem:
        raise app.StrategyErrors(outcome.problem)
    return OK


def _sweep_headline(outcome):
    """What a sweep gave, on stdout: its page, its runs, how it ranked, the best point and its files."""
    from .sweep import grid, range_text, tomorrow
    from .sweep.sweep_page import label, range_label, show

    table, document, out = outcome.table, outcome.document, outcome.out
    rank_by = table.rank_by
    say = lambda text: _say(sys.stdout, text)  # noqa: E731
    say(_("sweep: %s") % os.path.join(out, "sweep.html"))
    searched = document["search"]
    if searched is None:
        say("  " + _("%d points x %d range(s) = %d runs on %d worker(s) in %s") % (
            document["points"], len(table.windows), document["runs"], document["workers"],
            i18n.shown(document["timing"]["text"])))
    else:
        say("  " + _("%s search: %d trials, %d of the %d points tried x %d range(s) = %d runs on %d worker(s) in %s; "
                     "seed %d") % (searched["sampler"], searched["trials"], searched["points_tried"],
                                   searched["space_points"], len(table.windows), document["runs"], document["workers"],
                                   i18n.shown(document["timing"]["text"]), searched["seed"]))
    window = table.decider
    if window.name == "train":
        on = range_text(window)
    else:
        on = i18n.Text(N_("each window")) if table.walk else i18n.Text(N_("the range %s"), (window.span,))
    fields = {"figure": label(rank_by), "on": i18n.shown(on)}
    say("  " + (_("ranked by the median over each point and its neighbours of %(figure)s on %(on)s")
                if table.ranking == "robust" else _("ranked by %(figure)s on %(on)s")) % fields)
    if document["ranking_fell_back"]:
        say("  " + _("note: no point run has a neighbour in the grid that was run too, so each median is the point's "
                     "own figure: the neighbour ranking fell back to the raw figure"))
    anchoring = document["anchoring"]
    if anchoring["ranges"] is None:
        say("  " + _("anchoring: none (--anchor config): every range runs the configuration as written"))
    else:
        for found in anchoring["ranges"]:
            say("  " + _("anchored on %s: %s") % (i18n.shown(range_text(_window_named(table, found["range"]))),
                                                  i18n.shown(_anchors_text(found["securities"]))))
    dropped = document["constraints"]
    if table.constraints:
        counts = dropped["dropped"][window.key]
        say("  " + _("constraints: %s; %d point(s) ranked") % (i18n.listing(
            _("--require %s dropped %d") % (text, count) for text, count in counts.items()), dropped["ranked"]))
    if searched is not None and searched.get("pareto_front") is not None:
        first, second = [label(o) for o in searched["objectives"]][:2]
        say("  " + _("Pareto front of %s and %s: %d point(s)") % (first, second, len(searched["pareto_front"])))
    best = outcome.best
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
        fields = {"range": range_label(name), "figure": label(rank_by),
                  "value": show(rank_by, figures[rank_by]),
                  "return": show("total_return", figures["total_return"]),
                  "whole": show("buy_and_hold", figures["buy_and_hold"]),
                  "used": show("buy_and_hold", figures.get("buy_and_hold_capital_used"))}
        if rank_by != "total_return":
            parts.append(_("%(range)s %(figure)s %(value)s (return %(return)s), buy-and-hold of the whole cash "
                           "%(whole)s, of the capital used %(used)s") % fields)
        else:
            parts.append(_("%(range)s %(value)s, buy-and-hold of the whole cash %(whole)s, of the capital used "
                           "%(used)s") % fields)
    say("  " + _("best: point %d, %s") % (best["point"], values))
    if not table.walk:
        if table.ranking == "robust" and not best["neighbours"]:
            say("    " + _("%s; no neighbour of it has the figure, so its median is its own figure: the neighbour "
                           "ranking fell back to the raw figure") % i18n.separator("; ").join(parts))
        else:
            say("    " + _("%s; neighbours' median %s") % (i18n.separator("; ").join(parts), show(rank_by, best["neighbour_median"])))
    else:
        wf = table.folds
        say("  " + _("walk-forward, %d folds: chained out-of-sample return %s, buy and hold %s") % (
            len(wf["folds"]), show("total_return", wf["chained_return"]),
            show("buy_and_hold", wf["chained_buy_and_hold"])))
    if document["edge_warning"]:
        say("  " + _("warning: %s") % i18n.shown(document["edge_warning"]))
    verdict = (document.get("overfit") or {}).get("verdict")
    if verdict:
        say("  " + _("verdict on overfitting: %s") % i18n.shown(verdict["text"]))
    path = os.path.join(out, "best_config.txt")
    if best["config_anchored_at"] is not None:
        say("  " + _("tomorrow's configuration: %s, anchored at the last close of the bars: %s") % (
            path, i18n.shown(_anchors_text(best["config_anchored_at"]))))
    else:
        say("  " + _("tomorrow's configuration: %s, the best point's keys in your file, not anchored (--anchor config)")
            % path)
    if best["changes"]:
        say("    " + _("changes against %s: %s") % (document["base_config"], i18n.shown(
            tomorrow.changes_text(best["changes"]))))
        say("    " + i18n.shown(tomorrow.next_start_text(best["changes"])))
    else:
        say("    " + _("no change against %s") % document["base_config"])
    if best.get("report"):
        say("  " + _("its back-test on %s: %s") % (i18n.shown(best["report_range"]),
                                                   os.path.join(out, "best", "report.html")))
    else:
        say("  " + _("no back-test report of it: %s") % best.get("report_error"))


def _window_named(table, key):
    return [w for w in table.windows if w.key == key][0]


def _anchors_text(found):
    """The anchoring of each security, as sweep.json records it, in one line (a Text)."""
    from .app import anchor

    return anchor.listed([anchor.Anchor.from_dict(a) for a in found])


# ---- check: a configuration before it trades ---------------------------------------------

CHECK_EPILOG = N_("""exit status: 0 the strategy would trade the file as written (with warnings or without); 1 it would
not (an error: it refuses the file or cannot read it, or the file lists no security the terminal knows), or a file
cannot be read; 2 bad command line.""")


def _add_check(sub):
    p = sub.add_parser("check", epilog=_(CHECK_EPILOG), help=_("check a configuration before it trades: a line a finding"),
                       description=_("Checks a configuration file before it trades: what the strategy would refuse "
                                   "(the module itself reads the file, as at its start), what its first save would "
                                   "drop, how its bytes read, and what a grid trader wants to know before risking "
                                   "money: a step under the round-trip cost of the fees, a base price outside its "
                                   "bounds or far from the last close of the bars, bounds the bars never reach, a "
                                   "portion of odd lots, plans that need more cash than --cash. One line a finding, "
                                   "each naming the code and the key it is about."))
    p.add_argument("config", metavar=_("CONFIG"), help=_("the configuration file"))
    add_encoding_option(p)
    p.add_argument("--bars", action="append", default=[], metavar=_("CODE=PATH"),
                   help=_("intraday bars of a security, as backtest reads them, to weigh its grid against (their "
                        "closes, and the last one for the base price); repeat per security"))
    p.add_argument("--cash", type=_kind(float), metavar=_("CNY"), help=_("the cash the plans must fit in (default: not weighed)"))
    add_data_option(p)
    _add_fees(p)
    _add_lot_size(p)
    p.add_argument("--json", metavar=_("FILE"),
                   help=_("also write the findings as JSON to FILE ('-': to stdout, instead of the lines)"))
    _add_module(p)


def check_command(args):
    money = money_options(args)
    app.check_money(money)
    bars = app.pairs(args.bars, "--bars")
    strategy = app.load_strategy(args.module)
    found = app.check_file(args.config, strategy, encoding=args.encoding, bars=bars, cash=money.cash,
                           fees=app.fees_of(money), lot_size=money.lot_size, stored=market_data.stored_bars(args.data))
    if args.json != "-":
        for line in found.lines():
            _say(sys.stdout, line)
    if args.json:
        text = safe_files.json_text(found.as_dict(), indent=1)
        if args.json == "-":
            _say(sys.stdout, text)
        else:
            try:
                safe_files.write_text(args.json, text + "\n")
            except safe_files.WriteError as error:
                raise app.InputError(str(error))
    return found.status


# ---- status: where each grid stands ----------------------------------------------------

STATUS_EPILOG = N_("""exit status: 0 done; 1 the folder or its files cannot be used (missing, unreadable, damaged, or
refused by the strategy); 2 bad command line. The folder is only read, never written.""")


def _add_status(sub):
    p = sub.add_parser("status", epilog=_(STATUS_EPILOG),
                       help=_("where each grid of a strategy's folder stands and at which prices it acts next"),
                       description=_("Reads the strategy's configuration, system parameter file and log in a folder "
                                   "(never writing there) and shows per security its grid and the prices at which "
                                   "the strategy acts next, as the module itself decides them."))
    p.add_argument("--dir", default=".", metavar=_("FOLDER"),
                   help=_("the strategy's working folder (default: the current folder)"))
    p.add_argument("--backtest", action="store_true",
                   help=_("the back-test's files (%s, ...) instead of the live ones (%s, ...)")
                        % (config_file.FILE_NAMES["backtest"], config_file.FILE_NAMES["paper"]))
    add_encoding_option(p)
    p.add_argument("--price", action="append", default=[], metavar=_("CODE=PRICE"),
                   help=_("what the strategy would do now at this price, e.g. 510880.SH=2.9; repeatable"))
    p.add_argument("--html", metavar=_("FILE"),
                   help=_("also write a self-contained page with a price ladder per security (outside the folder)"))
    add_data_option(p)
    _add_module(p)


def _status_prices(items):
    prices = collections.OrderedDict()
    for item in items:
        code, sep, text = item.partition("=")
        code = code.strip()
        if sep and not app.CODE_PATTERN.match(code) and app.near.meant_code(code):
            raise app.UsageError(_("--price %r: %s has no exchange: did you mean %s=%s?") % (
                item, code, app.near.meant_code(code), text))
        if not sep or not app.CODE_PATTERN.match(code):
            raise app.UsageError(_("--price %r: expected CODE=PRICE, e.g. 510880.SH=2.9") % item)
        try:
            value = market_numbers.decimal(text, "--price")
        except ValueError:
            raise app.UsageError(_("--price %r: %r is not a price") % (item, text))
        if not 0 < value < market_numbers.PRICE_CEILING:
            raise app.UsageError(_("--price %r: a price must be a positive number below %s") % (
                item, display.amount(market_numbers.PRICE_CEILING, digits=0)))
        if code in prices:
            raise app.UsageError(_("--price names %s twice") % code)
        prices[code] = value
    return prices


def _inside(path, folder):
    try:
        folder = os.path.realpath(folder)
        return os.path.commonpath([os.path.realpath(path), folder]) == folder
    except ValueError:  # another drive
        return False


def status_command(args):
    from . import status
    prices = _status_prices(args.price)
    html = args.html
    if html is not None:
        html = os.path.abspath(html)
        if os.path.isdir(args.dir) and _inside(html, args.dir):
            raise app.UsageError(_("--html %s lies in the strategy's folder %s, which status never writes into: name "
                                   "a file elsewhere") % (args.html, args.dir))
        if os.path.isdir(html):
            raise app.UsageError(_("--html %s is a folder, not a file") % args.html)
        if not os.path.isdir(os.path.dirname(html)):
            raise app.InputError(_("--html %s: the folder %s does not exist") % (args.html, os.path.dirname(html)))
        safe_files.refuse_unless_regular(html)
    strategy = app.load_strategy(args.module)
    try:
        view = status.read_status(args.dir, backtest=args.backtest, strategy=strategy, prices=prices,
                                  encoding=args.encoding, last_prices=market_data.last_prices(args.data))
    except status.StatusError as error:
        raise app.AppError(str(error), error.status)
    for line in status.console_text(view).split("\n"):
        _say(sys.stdout, line)
    if html is not None:
        try:
            status.write_page(view, html)
        except safe_files.WriteError as error:
            raise app.InputError(str(error))
        _say(sys.stdout, _("page: %s") % html)
    return OK


# ---- data: the store of bars ----------------------------------------------------------------

DATA_EPILOG = N_("""exit status: 0 done; 1 a file or a code could not be imported or fetched (each says why in one line,
and the store keeps what it held), or the store cannot be read; 2 bad command line.""")


def _add_data(sub):
    p = sub.add_parser("data", epilog=_(DATA_EPILOG), help=_("the store of bars: import files, fetch, list, show"),
                       description=_("The local store of bars that every run reads by code: import the files traders "
                                   "have (CSV, TXT and Excel exports in Chinese or English, GBK or UTF-8; the day and "
                                   "minute files of charting software, .day, .lc1, .lc5; a table of dividends), fetch "
                                   "what they lack through akshare, list what it holds, show a code's bars."))
    actions = p.add_subparsers(dest="action", metavar="{import,fetch,list,show}")
    imports = actions.add_parser("import", epilog=_(DATA_EPILOG), help=_("import files into the store"),
                                 description=_("Reads each file, checks its bars and says in one line per kind what it "
                                             "dropped, kept or could not use, and merges them with what the store "
                                             "holds of the code and period; a file that cannot be used changes "
                                             "nothing."))
    imports.add_argument("files", nargs="+", metavar=_("FILE"), help=_("the files to import"))
    imports.add_argument("--code", metavar=_("CODE"),
                         help=_("the security, e.g. 159915.SZ (default: from the file's name or its title)"))
    imports.add_argument("--period", choices=data_periods.PERIODS,
                         help=_("the bars' period (default: from their spacing, said)"))
    imports.add_argument("--replace", action="store_true",
                         help=_("replace what the store holds of the code and period instead of merging"))
    fetches = actions.add_parser("fetch", epilog=_(DATA_EPILOG), help=_("fetch bars and dividends through akshare"),
                                 description=_("Fetches unadjusted bars of each code and its dividends and splits "
                                             "through akshare (the development environment's extra: pip install "
                                             "\"quorvane[fetch]\") and imports them as a file. The source keeps "
                                             "daily bars back to the listing, intraday bars for a recent span only "
                                             "(1-minute bars the last 5 trading days)."))
    fetches.add_argument("codes", nargs="+", metavar=_("CODE"), help=_("the securities, e.g. 510300.SH 159915.SZ"))
    fetches.add_argument("--period", choices=data_periods.PERIODS, required=True, help=_("the bars' period"))
    fetches.add_argument("--start", metavar=_("DATE"), help=_("first day (YYYY-MM-DD; default: as far back as the source "
                                                            "reaches)"))
    fetches.add_argument("--end", metavar=_("DATE"), help=_("last day (YYYY-MM-DD; default: the latest)"))
    actions.add_parser("list", epilog=_(DATA_EPILOG), help=_("what the store holds"),
                       description=_("Every code and period of the store: name, first and last bar, rows, source, "
                                   "when imported."))
    shows = actions.add_parser("show", epilog=_(DATA_EPILOG), help=_("one code's first and last bars and gaps"),
                               description=_("The first and last bars of a code in the store, by period, its gaps and "
                                           "short days, and its dividends and splits."))
    shows.add_argument("code", metavar=_("CODE"), help=_("the security, e.g. 510300.SH"))
    shows.add_argument("--period", choices=data_periods.PERIODS, help=_("only this period"))
    for q in actions.choices.values():
        add_data_option(q)
        _add_lang(q, default=argparse.SUPPRESS)


def data_command(args):
    out = lambda text: _say(sys.stdout, text)  # noqa: E731
    err = lambda text: _say(sys.stderr, _("%s: error: %s") % (PROG, text))  # noqa: E731
    if args.action is None:
        raise app.UsageError(_("choose import, fetch, list or show (see %s data --help)") % PROG)
    if args.action == "import":
        failed = market_data.import_files(args.files, args.data, args.code, args.period, args.replace, out, err)
    elif args.action == "fetch":
        for option, value in (("--start", args.start), ("--end", args.end)):
            app.parse_date(value, option)
        codes = []
        for code in args.codes:
            if not app.CODE_PATTERN.match(code):
                meant = app.near.meant_code(code)
                if meant:
                    raise app.UsageError(_("%s is no security code with its exchange: did you mean %s?") % (code, meant))
                raise app.UsageError(_("%s is no security code with its exchange (e.g. 510300.SH, 159915.SZ)") % code)
            codes.append(code)
        failed = market_data.fetch_codes(codes, args.period, args.start, args.end, args.data, None, out, err)
    elif args.action == "list":
        failed = 0
        for line in market_data.list_lines(args.data):
            out(line)
    else:
        failed = 0
        for line in market_data.show_lines(args.code, args.data, args.period):
            out(line)
    return INPUT_ERROR if failed else OK


DEMO_HINT = N_("open %s in a browser (trades.csv, daily.csv, summary.json and the charts are beside it)")


def demo_hint(report):
    """The last line of `make demo`, in the language a run would speak."""
    i18n.use(i18n.choose())
    return _(DEMO_HINT) % report


def main(argv=None):
    global PROG
    # Started as the console script, its help and errors name it so.
    if argv is None and os.path.basename(sys.argv[0] or "").startswith("quorvane-sim"):
        PROG = "quorvane-sim"
    i18n.use(i18n.choose(sys.argv[1:] if argv is None else argv))
    _argparse_in_the_readers_language()
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if args.command is None:
            raise app.UsageError(_("choose backtest, paper, check, status, sweep or data (see %s --help)") % PROG)
        if args.command == "status":
            return status_command(args)
        if args.command == "check":
            return check_command(args)
        if args.command == "sweep":
            return sweep_command(args)
        if args.command == "data":
            return data_command(args)
        return run(args)
    except (app.AppError, safe_files.WriteError) as error:
        _say(sys.stderr, _("%s: error: %s") % (PROG, error))
        return error.status
