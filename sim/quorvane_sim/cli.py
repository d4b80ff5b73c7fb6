"""Command line of the simulated terminal: back-tests and paper runs of the quorvane strategy.

    python -m quorvane_sim backtest --config examples/backtest_config.txt --start 2022-01-04 --end 2022-06-30
    python -m quorvane_sim paper --config my_grid.txt --bars 510880.SH=bars.csv --restart-daily

Every run gets a folder (runs/<timestamp>-<mode>/ unless --out or --workdir names one) holding
the module's own files, its console output (console.txt) and the report (report.html,
trades.csv, summary.json, PNG charts).
"""
import argparse
import collections
import datetime
import io
import math
import os
import re
import shutil
import sys
import time

from . import clock, data, userconfig
from .host import ClearsUnfilled
from .market import Market
from .runner import Runner
from .settings import Fees, LiveSettings, Rules

PROG = "python -m quorvane_sim"
OK, INPUT_ERROR, USAGE_ERROR, STRATEGY_ERRORS = 0, 1, 2, 3
REPORT_FILES = ("report.html", "trades.csv", "summary.json", "console.txt", "terminal.log", "equity.png")
CODE_PATTERN = re.compile(r"^[0-9A-Za-z]+\.[A-Za-z]+$")
PROGRESS_EVERY = 2.0  # seconds between progress lines; the first comes after as long

EPILOG = """exit status: 0 done; 1 a file, the bars or the configuration cannot be used (nothing was run);
2 bad command line or settings; 3 the run finished but the strategy raised errors (see the report)."""


class CliError(Exception):
    """A problem to report on one line; status is the exit status."""

    def __init__(self, message, status=INPUT_ERROR):
        Exception.__init__(self, message)
        self.status = status


class _Parser(argparse.ArgumentParser):
    """argparse with one-line errors."""

    def error(self, message):
        raise CliError("%s (see %s --help)" % (message, self.prog), USAGE_ERROR)


def _say(stream, text):
    """Write a line whatever the stream's encoding (Chinese names on an ASCII console)."""
    try:
        stream.write(text + "\n")
    except UnicodeEncodeError:
        encoding = getattr(stream, "encoding", None) or "ascii"
        stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")
    stream.flush()


# ---- the command line ----------------------------------------------------------------

def _add_common(p, mode):
    _add_what(p, mode)
    add_market_options(p)
    _add_output(p, mode)


def _add_what(p, mode):
    what = p.add_argument_group("what to run")
    what.add_argument("--config", required=True, metavar="FILE",
                      help="the strategy's configuration file (its own format: one \"CODE\":{...}, line per "
                           "security); copied into the working folder as %s" % userconfig.FILE_NAMES[mode])
    what.add_argument("--start", metavar="DATE", help="first day (YYYY-MM-DD); default: the first bar")
    what.add_argument("--end", metavar="DATE", help="last day, included (YYYY-MM-DD); default: the last bar")


def add_market_options(p):
    """The market data, account, fee and market-rule options of every command that runs back-tests."""
    bars = p.add_argument_group("market data (default: the bundled bars in data/)")
    bars.add_argument("--bars", action="append", default=[], metavar="CODE=PATH",
                      help="intraday bars of a security: CSV with datetime,open,high,low,close,volume,amount "
                           "(bar end time, raw prices); repeat per security")
    bars.add_argument("--daily", action="append", default=[], metavar="CODE=PATH",
                      help="daily bars of a security (date,open,...); default: bundled, else rebuilt from "
                           "the intraday bars")
    bars.add_argument("--dividends", metavar="PATH",
                      help="dividends and splits: CSV code,ex_date,cash_per_unit_cny[,split_ratio]; "
                           "default: the bundled table; 'none' for no events")
    bars.add_argument("--period", choices=sorted(data.INTRADAY), default="5min",
                      help="bar period of the bundled bars (default 5min; 1min has 510880.SH only)")

    money = p.add_argument_group("account and fees")
    money.add_argument("--cash", type=float, default=1000000.0, metavar="CNY",
                       help="starting cash (default 1,000,000)")
    money.add_argument("--fee-rate", type=float, default=0.0001, metavar="RATE",
                       help="commission per order as a fraction of its value (default 0.0001)")
    money.add_argument("--fee-min", type=float, default=0.1, metavar="CNY",
                       help="minimum commission per order (default 0.1)")
    money.add_argument("--stamp-duty", type=float, default=0.0, metavar="RATE",
                       help="tax on sales as a fraction of their value (default 0, as for funds)")

    rules = p.add_argument_group("market rules (all on by default)")
    rules.add_argument("--lot-size", type=int, default=100, metavar="N",
                       help="buys in whole multiples of N shares (default 100; 0 = any count)")
    rules.add_argument("--no-t-plus-one", action="store_true",
                       help="shares bought today may be sold today")
    rules.add_argument("--price-limit", type=float, default=0.10, metavar="FRACTION",
                       help="fills within +/- this fraction of the previous close (default 0.10; 0 = off)")
    rules.add_argument("--allow-short", action="store_true", help="sales beyond the sellable holding are filled")
    rules.add_argument("--no-cash-check", action="store_true", help="buys beyond the available cash are filled")
    rules.add_argument("--no-dividends", action="store_true",
                       help="holdings receive no dividends and splits on ex-dates")
    rules.add_argument("--no-rules", action="store_true",
                       help="lots, T+1, price limits and the short and cash checks off (dividends are still paid "
                            "unless --no-dividends is given too)")


def _add_output(p, mode):
    out = p.add_argument_group("output")
    out.add_argument("--out", metavar="DIR",
                     help="folder of the report and console.txt (default: the working folder)")
    out.add_argument("--workdir", metavar="DIR",
                     help="the module's working folder, where it keeps its files (default: --out, else a new "
                          "runs/<timestamp>-%s/). The mode's parameter file and log left there by an earlier "
                          "run are removed: a run starts from the configuration" % mode)
    add_report_options(out)


def add_report_options(out):
    """Options of the report and of loading the module, shared by every command that runs back-tests."""
    out.add_argument("--matching", choices=("fifo", "lifo"), default="fifo",
                     help="which buy a sale closes in the trade table and the round trips: the oldest shares "
                          "held (fifo, default) or the newest (lifo, the buy the grid's sale follows)")
    out.add_argument("--no-charts", action="store_true", help="write the report without PNG charts")
    out.add_argument("--risk-free", type=float, default=0.0, metavar="RATE",
                     help="yearly risk-free rate of the report's Sharpe and Sortino ratios, as a fraction "
                          "(default 0; 0.02 is 2%%)")
    out.add_argument("--quiet", action="store_true", help="no progress lines and no summary on the console")
    out.add_argument("--module", metavar="DIR",
                     help="folder holding quorvane.abi3.so (default: the repository's build/)")


def _add_live(p):
    live = p.add_argument_group("live fills")
    live.add_argument("--fill-delay", type=int, default=1, metavar="BARS",
                      help="an order fills this many bars after the bar it was placed on (default 1)")
    live.add_argument("--fill-price", choices=("open", "close"), default="open",
                      help="price of the bar it fills on (default open)")
    live.add_argument("--partial-fills", type=int, default=1, metavar="N",
                      help="every order fills in N pieces on consecutive bars (default 1)")
    live.add_argument("--reject", type=int, action="append", default=[], metavar="ORDER",
                      help="the terminal rejects this order (1 = the run's first order); repeatable")
    live.add_argument("--cancel", type=int, action="append", default=[], metavar="ORDER",
                      help="the terminal cancels this order before it fills; repeatable")
    live.add_argument("--duplicate-fills", action="store_true",
                      help="the terminal reports the final fill (status 56) of every order twice, as real ones can")
    live.add_argument("--keep-open-orders", action="store_true",
                      help="orders still open at the close stay open (default: cancelled at the close)")
    live.add_argument("--calls-per-bar", type=int, default=2, metavar="N",
                      help="handlebar calls per bar, as a terminal repeats them (default 2)")
    live.add_argument("--history-bars", type=int, default=0, metavar="N",
                      help="bars before --start replayed at every start (the terminal's history)")
    live.add_argument("--restart-daily", action="store_true",
                      help="restart the strategy every morning with a fresh state dictionary, from its files")


def build_parser():
    parser = _Parser(prog=PROG, epilog=EPILOG,
                     description="Back-tests and paper runs of the quorvane grid strategy on the simulated "
                                 "terminal, with a report (HTML, CSV, JSON, charts).")
    sub = parser.add_subparsers(dest="command", metavar="{backtest,paper,status,sweep}")
    backtest = sub.add_parser("backtest", epilog=EPILOG, help="back-test: orders fill at once at the bar's close",
                              description="Back-test: every bar is evaluated and orders fill inside the order "
                                          "call at the close of the bar.")
    paper = sub.add_parser("paper", epilog=EPILOG, help="paper run in live mode: fills come back through "
                                                        "order_callback",
                           description="Paper run in live mode: orders are accepted, fill on a later bar and are "
                                       "reported to the strategy's order_callback; a cancelled or rejected "
                                       "order's pending record is cleared as the host-side script does.")
    for mode, p in (("backtest", backtest), ("paper", paper)):
        _add_common(p, mode)
    _add_live(paper)
    _add_status(sub)
    from . import sweep
    sweep.add_parser(sub)
    return parser


# ---- checking the settings -------------------------------------------------------------

_MOMENT = re.compile(r"^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?$|^\d{8}$")


def _date(text, option, end_of_day=False):
    if text is None:
        return None
    if not _MOMENT.match(text.strip()):
        raise CliError("%s %r is not a date (YYYY-MM-DD)" % (option, text), USAGE_ERROR)
    try:
        moment = clock.parse_moment(text, end_of_day=end_of_day)
    except ValueError:
        raise CliError("%s %r is not a date (YYYY-MM-DD)" % (option, text), USAGE_ERROR)
    return moment


def _pairs(items, option):
    found = collections.OrderedDict()
    for item in items:
        code, sep, path = item.partition("=")
        code = code.strip()
        if not sep or not path or not CODE_PATTERN.match(code):
            raise CliError("%s %r: expected CODE=PATH, e.g. 510880.SH=bars.csv" % (option, item), USAGE_ERROR)
        if code in found:
            raise CliError("%s names %s twice" % (option, code), USAGE_ERROR)
        found[code] = path
    return found


def _check_settings(args):
    def bad(text):
        raise CliError(text, USAGE_ERROR)

    if not (args.cash > 0 and math.isfinite(args.cash)):
        bad("--cash must be a positive amount (got %s)" % args.cash)
    if not 0 <= args.fee_rate < 0.1:
        bad("--fee-rate must lie in [0, 0.1) (got %s): it is a fraction, 0.0001 is 0.01%%" % args.fee_rate)
    if not (args.fee_min >= 0 and math.isfinite(args.fee_min)):
        bad("--fee-min must be an amount of at least 0 (got %s)" % args.fee_min)
    if not 0 <= args.stamp_duty < 0.1:
        bad("--stamp-duty must lie in [0, 0.1) (got %s)" % args.stamp_duty)
    if args.lot_size < 0:
        bad("--lot-size cannot be negative (got %d)" % args.lot_size)
    if not 0 <= args.price_limit < 1:
        bad("--price-limit must lie in [0, 1) (got %s)" % args.price_limit)
    if not -1 < args.risk_free < 1:
        bad("--risk-free must be a yearly rate in (-1, 1) as a fraction, 0.02 is 2%% (got %s)" % args.risk_free)
    start = _date(args.start, "--start")
    end = _date(args.end, "--end", end_of_day=True)
    if start is not None and end is not None and start > end:
        bad("--start %s is after --end %s" % (args.start, args.end))
    if args.command == "paper":
        for option, value, least in (("--fill-delay", args.fill_delay, 1), ("--partial-fills", args.partial_fills, 1),
                                     ("--calls-per-bar", args.calls_per_bar, 1),
                                     ("--history-bars", args.history_bars, 0)):
            if value < least:
                bad("%s must be at least %d (got %d)" % (option, least, value))
        for option, orders in (("--reject", args.reject), ("--cancel", args.cancel)):
            if any(n < 1 for n in orders):
                bad("%s takes order numbers from 1 on" % option)
    return start, end


def _fees(args):
    return Fees(rate=args.fee_rate, minimum=args.fee_min, stamp_duty=args.stamp_duty)


def _rules(args):
    if args.no_rules:
        rules = Rules.none()
        rules.pay_dividends = not args.no_dividends
        return rules
    return Rules(lot_size=args.lot_size, t_plus_one=not args.no_t_plus_one, price_limit=args.price_limit or None,
                 no_short=not args.allow_short, check_cash=not args.no_cash_check,
                 pay_dividends=not args.no_dividends)


def _live(args):
    if args.command != "paper":
        return None
    return LiveSettings(fill_delay_bars=args.fill_delay, fill_price=args.fill_price,
                        partial_fills=args.partial_fills, duplicate_fill=args.duplicate_fills,
                        reject=dict((n, "按设置拒单") for n in args.reject),
                        cancel=set(args.cancel), expire_at_close=not args.keep_open_orders)


# ---- inputs ----------------------------------------------------------------------------

def _readable(path, what):
    if not os.path.exists(path):
        raise CliError("%s %s does not exist" % (what, path))
    if os.path.isdir(path):
        raise CliError("%s %s is a folder, not a file" % (what, path))
    try:
        with io.open(path, "rb") as handle:
            handle.read(1)
    except (IOError, OSError) as error:
        raise CliError("cannot read %s %s: %s" % (what, path, error.strerror or error))


def _read_config(path):
    _readable(path, "configuration")
    try:
        text, members = userconfig.read(path)
    except userconfig.ConfigError as error:
        raise CliError("%s: the strategy would not trade" % error)
    for code, params in members.items():
        if not CODE_PATTERN.match(code):
            raise CliError("configuration %s: %r is no security code with its exchange (e.g. 510880.SH, 159915.SZ)"
                           % (path, code))
    return text, members


def _market(args, members):
    """The market of the configuration's securities; raises CliError for what is missing."""
    codes = list(members)
    bars = _pairs(args.bars, "--bars")
    daily = _pairs(args.daily, "--daily")
    for option, given in (("--bars", bars), ("--daily", daily)):
        for code in given:
            if code not in members:
                raise CliError("%s %s: the configuration does not list %s (it lists %s)"
                               % (option, code, code, ", ".join(codes)), USAGE_ERROR)
    bundled = data.intraday_codes(args.period)
    intraday_paths, daily_paths = collections.OrderedDict(), collections.OrderedDict()
    for code in codes:
        if code in bars:
            intraday_paths[code] = bars[code]
        elif code in bundled:
            intraday_paths[code] = data.intraday_file(code, args.period)
            if not os.path.isfile(intraday_paths[code]):
                raise CliError("the bundled bars are not in %s (an installed package has none): give the bars of "
                               "%s with --bars, or name the data folder with QUORVANE_DATA_DIR"
                               % (data.data_dir(), code))
        else:
            raise CliError("unknown security %s: the configuration lists it but there are no bars of it (bundled "
                           "%s bars: %s); give them with --bars %s=FILE"
                           % (code, args.period, ", ".join(bundled), code))
        if code in daily:
            daily_paths[code] = daily[code]
        elif code in data.NAMES and os.path.isfile(data.daily_file(code)):
            daily_paths[code] = data.daily_file(code)
    if args.dividends is None:
        dividends = data.dividends_file() if os.path.isfile(data.dividends_file()) else None
    elif args.dividends.lower() == "none":
        dividends = None
    else:
        dividends = args.dividends
    for code, path in intraday_paths.items():
        _readable(path, "bars of %s," % code)
    for code, path in daily_paths.items():
        _readable(path, "daily bars of %s," % code)
    if dividends is not None:
        _readable(dividends, "dividend table")
    names = dict((code, str(members[code].get("name") or data.NAMES.get(code, code))) for code in codes)
    try:
        market = Market.from_csv(intraday=intraday_paths, daily=daily_paths, dividends=dividends, names=names)
    except (ValueError, KeyError, IOError, OSError) as error:
        raise CliError("cannot read the market data: %s" % _one_line(error))
    except Exception as error:  # pandas' parser errors and the like: still the file's fault
        raise CliError("cannot read the market data: %s: %s" % (type(error).__name__, _one_line(error)))
    for code in codes:
        if not len(market.intraday[code]):
            raise CliError("the bars of %s (%s) hold no rows" % (code, intraday_paths[code]))
    periods = dict((code, market.intraday[code].period_minutes()) for code in codes)
    if len(set(p for p in periods.values() if p)) > 1:
        raise CliError("the bars are of different periods (%s); a run needs one period"
                       % ", ".join("%s %d min" % (c, p) for c, p in periods.items() if p))
    return market, intraday_paths, daily_paths, dividends


def _span_text(market, code=None):
    codes = [code] if code else market.codes
    tags = market.bar_times(codes=codes)
    return "%s to %s" % (clock.timetag_to_datetime(int(tags[0]), "%Y-%m-%d"),
                         clock.timetag_to_datetime(int(tags[-1]), "%Y-%m-%d"))


def _check_range(market, codes, args, start, end):
    wanted = market.bar_times(start, end)
    window = "between %s and %s" % (args.start or "the first bar", args.end or "the last bar")
    if not len(wanted):
        raise CliError("no bars %s (the bars run from %s)" % (window, _span_text(market)))
    for code in codes:
        mine = market.bar_times(start, end, codes=[code])
        if not len(mine):
            raise CliError("no bars of %s %s (its bars run from %s)" % (code, window, _span_text(market, code)))
        # The strategy reads the daily closes before the day at its start: without one it fails on every bar.
        first_day = clock.date_key(int(mine[0]))
        if not market.daily[code].count_before(first_day):
            raise CliError("no daily bar of %s before %s, its first day in the run: the strategy reads the earlier "
                           "daily closes when it starts; give --daily %s=FILE with earlier days, or start a day later"
                           % (code, clock.timetag_to_datetime(int(mine[0]), "%Y-%m-%d"), code))
    return len(wanted)


def load_strategy(folder=None):
    """Import the module quorvane: from ``folder``, $QUORVANE_BUILD, the repository's build/, or installed."""
    here = os.path.dirname(os.path.abspath(__file__))
    repository_build = os.path.normpath(os.path.join(here, os.pardir, os.pardir, "build"))
    if folder is not None:
        if not os.path.isdir(folder):
            raise CliError("--module %s is not a folder" % folder, USAGE_ERROR)
        candidates = [folder]
    else:
        candidates = [p for p in (os.environ.get("QUORVANE_BUILD"), repository_build) if p and os.path.isdir(p)]
    for path in candidates:
        if any(name.startswith("quorvane.") for name in os.listdir(path)):
            path = os.path.abspath(path)
            if path not in sys.path:
                sys.path.insert(0, path)
            break
    try:
        import quorvane
    except ImportError as error:
        raise CliError("cannot load the module quorvane (%s): build it with 'bash scripts/build.sh' or name its "
                       "folder with --module" % _one_line(error))
    return quorvane


def _one_line(error):
    text = str(error).strip() or type(error).__name__
    return " ".join(text.split())


# ---- the run ---------------------------------------------------------------------------

class ConfigRejected(Exception):
    pass


class Progress(object):
    """Percentage lines on stderr while a run takes longer than a few seconds."""

    def __init__(self, runner, label, quiet, stream=None):
        self.runner = runner
        self.label = label
        self.quiet = quiet
        self.stream = stream or sys.stderr
        self.began = time.time()
        self.last = self.began
        self.shown = False
        self.checked = False

    def __call__(self, done, total):
        if not self.checked:
            self._check_start()
        if self.quiet:
            return
        now = time.time()
        if now - self.last >= PROGRESS_EVERY or (self.shown and done == total):
            self.last = now
            self.shown = True
            _say(self.stream, "%s: %3d%% (%d/%d bars, at %s)" % (
                self.label, 100 * done // total, done, total, self.runner.terminal.current_time_text()))

    def _check_start(self):
        # Once the start-of-run work has run, the strategy has judged its configuration.
        host = self.runner.host
        g = host.g if host is not None else None
        if not isinstance(g, dict) or g.get("first_run", True) is not False:
            return
        self.checked = True
        if g.get("param_is_ok") is False:
            raise ConfigRejected()


def _module_complaint(console_path):
    """The strategy's own words about a configuration it refused, from its console output."""
    try:
        with io.open(console_path, "r", encoding="utf-8", errors="replace") as handle:
            lines = [line.strip() for line in handle]
    except (IOError, OSError):
        return ""
    found = []
    for line in lines:
        if line == "参数错误！":
            break
        if ("错误" in line or "请检查" in line or "请修改" in line) and line not in found:
            found.append(line)
    return "; ".join(found[:3])


def _first_line(path, words, skip=("系统参数读取错误",)):
    """The first console line holding the first of the words that occurs at all ('' if none)."""
    try:
        with io.open(path, "r", encoding="utf-8", errors="replace") as handle:
            lines = [line.strip() for line in handle if not any(s in line for s in skip)]
    except (IOError, OSError):
        return ""
    for word in words:
        for line in lines:
            if word in line:
                return line
    return ""


def _fresh_folders(args, mode):
    if args.out is None and args.workdir is None:
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        base = os.path.join("runs", "%s-%s" % (stamp, mode))
        out, n = base, 1
        while os.path.exists(out):
            n += 1
            out = "%s-%d" % (base, n)
        workdir = out
    else:
        out = args.out or args.workdir
        workdir = args.workdir or args.out
    for folder in (out, workdir):
        if os.path.exists(folder) and not os.path.isdir(folder):
            raise CliError("%s exists and is not a folder" % folder, USAGE_ERROR)
        try:
            if not os.path.isdir(folder):
                os.makedirs(folder)
        except OSError as error:
            raise CliError("cannot create the folder %s: %s" % (folder, error.strerror or error))
    for name in (userconfig.PARAM_FILE_NAMES[mode], userconfig.LOG_FILE_NAMES[mode]):
        path = os.path.join(workdir, name)
        if os.path.isfile(path):
            os.remove(path)
    for name in os.listdir(out):
        if name in REPORT_FILES or (name.startswith("price_") and name.endswith(".png")):
            os.remove(os.path.join(out, name))
    return os.path.abspath(out), os.path.abspath(workdir)


def _settings_text(args, config_path, intraday, daily, dividends, fees, rules, live, workdir):
    items = collections.OrderedDict()
    items["configuration"] = os.path.abspath(config_path)
    items["bars"] = "; ".join("%s %s" % (c, p) for c, p in intraday.items())
    items["daily bars"] = "; ".join("%s %s" % (c, p) for c, p in daily.items()) or "rebuilt from the intraday bars"
    items["dividends"] = dividends or "none"
    items["starting cash"] = "{:,.2f} CNY".format(args.cash)
    items["fees"] = "commission %s of the value, at least %s CNY per order; stamp duty %s on sales" % (
        fees.rate, fees.minimum, fees.stamp_duty)
    items["market rules"] = "lots of %s for buys; T+1 %s; price limit %s; sales within the holding %s; cash " \
                            "check %s; dividends %s" % (
                                rules.lot_size or "any size", _on(rules.t_plus_one),
                                "+/-%g%%" % (100 * rules.price_limit) if rules.price_limit else "off",
                                _on(rules.no_short), _on(rules.check_cash), _on(rules.pay_dividends))
    if live is not None:
        items["live fills"] = "%d bar(s) after the order at the %s, in %d piece(s); open orders %s at the close; " \
                              "%d handlebar call(s) per bar; restart every day %s; rejected orders %s; " \
                              "cancelled orders %s; final fills reported twice %s" % (
                                  live.fill_delay_bars, live.fill_price, live.pieces(0),
                                  "cancelled" if live.expire_at_close else "kept", args.calls_per_bar,
                                  _on(args.restart_daily), sorted(live.reject) or "none",
                                  sorted(live.cancel) or "none", _on(args.duplicate_fills))
    items["working folder"] = workdir
    return items


def _on(flag):
    return "on" if flag else "off"


def run(args):
    mode = args.command
    start, end = _check_settings(args)
    config_path = args.config
    _, members = _read_config(config_path)
    codes = list(members)
    market, intraday, daily, dividends = _market(args, members)
    total = _check_range(market, codes, args, start, end)
    strategy = load_strategy(args.module)
    fees, rules, live = _fees(args), _rules(args), _live(args)
    out, workdir = _fresh_folders(args, mode)
    target = os.path.join(workdir, userconfig.FILE_NAMES[mode])
    if not (os.path.exists(target) and os.path.samefile(config_path, target)):
        shutil.copyfile(config_path, target)
    console = os.path.join(out, "console.txt")
    host_side = ClearsUnfilled(strategy) if mode == "paper" else strategy
    runner = Runner(host_side, market, mode=mode, start=args.start, end=args.end, cash=args.cash, fees=fees,
                    rules=rules, live=live, workdir=workdir, restart_daily=getattr(args, "restart_daily", False),
                    handlebar_calls_per_bar=getattr(args, "calls_per_bar", 2),
                    history_bars=getattr(args, "history_bars", 0), console=console, market_data="plain",
                    record_calls=False, on_error="log")
    label = "%s %s" % (mode, ",".join(codes))
    progress = Progress(runner, label, args.quiet)
    runner.progress = progress
    if not args.quiet and total > 20000:
        _say(sys.stderr, "%s: %d bars from %s" % (label, total, args.start or _span_text(market).split()[0]))
    try:
        result = runner.run()
    except ConfigRejected:
        complaint = _module_complaint(console)
        raise CliError("the strategy refused the configuration %s and would not trade%s (console: %s)" % (
            config_path, ": " + complaint if complaint else "", console))
    except KeyboardInterrupt:
        raise CliError("interrupted", 130)
    if not progress.checked:
        raise CliError("the strategy never started: no bar of the run reached it (live runs skip bars before 09:33)")

    from . import report
    warnings = []
    period = max([market.intraday[code].period_minutes() or 1 for code in codes] or [1])
    if period > 1:
        warnings.append("These are %d-minute bars, as on a %d-minute chart: the strategy's 1-minute requests get the "
                        "current %d-minute bar, and its end-of-day work at 14:58 does not run (no bar ends then). "
                        "1-minute bars (--period 1min, or your own) give it what it was made for."
                        % (period, period, period))
    planned = [(code, m["planPositionAmount"]) for code, m in members.items()
               if isinstance(m.get("planPositionAmount"), (int, float)) and m["planPositionAmount"] > 0]
    if planned:
        warnings.append("The configuration counts shares the account did not hold at the start (planPositionAmount "
                        "%s): sales beyond the shares bought in the run are refused." % ", ".join(
                            "%s %s" % (code, amount) for code, amount in planned))
    if mode == "paper" and isinstance(result.g, dict) and result.g.get("order_status"):
        warnings.append("At the end the strategy still waited for orders of %s (pending records in g['order_status'])."
                        % ", ".join(sorted(result.g["order_status"])))
    if isinstance(host_side, ClearsUnfilled) and host_side.cleared:
        warnings.append("%d pending record(s) were cleared after a cancelled or rejected order: %s." % (
            len(host_side.cleared), ", ".join("%s (%d)" % (c, s) for c, s, _ in host_side.cleared[:10])))
    if not result.orders:
        said = _first_line(console, ("失败", "错误", "休眠"))
        warnings.append("The strategy placed no order%s." % (
            "; its console says: " + said if said else " (see console.txt)"))
    settings = _settings_text(args, config_path, intraday, daily, dividends, fees, rules, live, workdir)
    log = None if args.quiet else (lambda text: _say(sys.stderr, "%s: %s" % (label, text)))
    written = report.write_report(result, out, market=market, fees=fees, rules=rules, names=market.names,
                                  settings=settings, charts=not args.no_charts, warnings=warnings, log=log,
                                  codes=codes, matching=args.matching, risk_free=args.risk_free)
    if not args.quiet:
        _headline(written, os.path.join(out, "report.html"))
        for text in written.warnings:
            if not text.startswith("The strategy raised"):
                _say(sys.stderr, "warning: " + text)
        if written.chart_note and not args.no_charts:
            _say(sys.stderr, "note: " + written.chart_note)
    if result.errors:
        first = result.errors[0]
        _say(sys.stderr, "%s: error: the strategy raised %d error(s); the first at %s in %s: %s" % (
            PROG, len(result.errors), first["time"], first["where"], first["error"]))
        return STRATEGY_ERRORS
    return OK


def _pct(value):
    return "n/a" if value is None else "%+.2f%%" % (100 * value)


def _headline(written, html):
    def _share(value):
        return "—" if value is None else "%.2f%%" % (100 * value)

    def _ratio(value):
        return "—" if value is None else "%.2f" % value

    s = written.summary
    res, dd, trades, trips = s["result"], s["result"]["max_drawdown"], s["trades"], s["round_trips"]
    lines = ["report: %s" % html]
    line = "  total return %s (annualised %s), max drawdown %s" % (
        _pct(res["total_return"]), _pct(res["annualised_return"]), _pct(dd["depth"]))
    if dd["trough_time"]:
        line += " (%s to %s)" % (dd["peak_time"][:10], dd["trough_time"][:10])
    lines.append(line)
    cap = s.get("capital")
    if cap and cap["peak_capital"]:
        lines.append("  capital used: peak {:,.2f} CNY ({}), return on it {}; exposure {} on average, {} "
                     "time-weighted".format(cap["peak_capital"], cap["peak_time"][:10],
                                            _pct(cap["return_on_peak_capital"]),
                                            _share(cap["average_exposure"]), _share(cap["time_weighted_exposure"])))
    bh = s.get("buy_and_hold")
    if bh:
        lines.append("  buy and hold of the whole cash %s, max drawdown %s; grid minus it %s" % (
            _pct(bh["total_return"]), _pct(bh["max_drawdown"]["depth"]), _pct(bh["excess_return"])))
    used = s.get("buy_and_hold_capital_used")
    if used and used["total_return"] is not None:
        lines.append("  buy and hold of the capital used ({:,.2f} CNY) {}, max drawdown {}; grid minus it {}".format(
            used["capital"], _pct(used["total_return"]), _pct(used["max_drawdown"]["depth"]),
            _pct(used["excess_return"])))
    risk = s.get("risk", {}).get("grid")
    if risk:
        lines.append("  daily: volatility %s, Sharpe %s, Sortino %s, Calmar %s (risk-free %s a year)" % (
            _share(risk["annualised_volatility"]), _ratio(risk["sharpe"]), _ratio(risk["sortino"]),
            _ratio(risk["calmar"]), _share(s["risk"]["risk_free_rate"])))
    kinds = ", ".join("%s %d" % (k.replace("_", " "), n) for k, n in trades["by_kind"].items() if n) or "none"
    lines.append("  filled orders: %s" % kinds)
    if trips["count"]:
        lines.append("  round trips %d, profit {:,.2f} CNY, win rate %.1f%%".format(trips["profit"]) % (
            trips["count"], 100 * trips["win_rate"]))
    bridge = s.get("bridge")
    if bridge:
        lines.append("  total gain {:+,.2f} CNY = round trips {:+,.2f} before fees, holdings still held {:+,.2f}, "
                     "dividends {:+,.2f}, fees {:+,.2f}".format(bridge["total_gain"], bridge["round_trips_before_fees"],
                                                               bridge["holdings_still_held"], bridge["dividends"],
                                                               bridge["fees"]))
    lines.append("  fees {:,.2f} CNY; final equity {:,.2f} CNY = cash {:,.2f} + holdings {:,.2f}".format(
        trades["fees"], res["final_equity"], res["final_cash"], res["final_market_value"]))
    for line in lines:
        _say(sys.stdout, line)


# ---- status: where each grid stands ----------------------------------------------------

STATUS_EPILOG = """exit status: 0 done; 1 the folder or its files cannot be used (missing, unreadable, damaged, or
refused by the strategy); 2 bad command line. The folder is only read, never written."""


def _add_status(sub):
    p = sub.add_parser("status", epilog=STATUS_EPILOG,
                       help="where each grid of a strategy's folder stands and at which prices it acts next",
                       description="Reads the strategy's configuration, system parameter file and log in a folder "
                                   "(never writing there) and shows per security its grid and the prices at which "
                                   "the strategy acts next, as the module itself decides them.")
    p.add_argument("--dir", default=".", metavar="FOLDER",
                   help="the strategy's working folder (default: the current folder)")
    p.add_argument("--backtest", action="store_true",
                   help="the back-test's files (%s, ...) instead of the live ones (%s, ...)"
                        % (userconfig.FILE_NAMES["backtest"], userconfig.FILE_NAMES["paper"]))
    p.add_argument("--price", action="append", default=[], metavar="CODE=PRICE",
                   help="what the strategy would do now at this price, e.g. 510880.SH=2.9; repeatable")
    p.add_argument("--html", metavar="FILE",
                   help="also write a self-contained page with a price ladder per security (outside the folder)")
    p.add_argument("--module", metavar="DIR",
                   help="folder holding quorvane.abi3.so (default: the repository's build/)")


def _status_prices(items):
    prices = collections.OrderedDict()
    for item in items:
        code, sep, text = item.partition("=")
        code = code.strip()
        if not sep or not CODE_PATTERN.match(code):
            raise CliError("--price %r: expected CODE=PRICE, e.g. 510880.SH=2.9" % item, USAGE_ERROR)
        try:
            value = float(text)
        except ValueError:
            raise CliError("--price %r: %r is not a price" % (item, text), USAGE_ERROR)
        if not (value > 0 and math.isfinite(value)):
            raise CliError("--price %r: a price must be a positive number" % item, USAGE_ERROR)
        if code in prices:
            raise CliError("--price names %s twice" % code, USAGE_ERROR)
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
            raise CliError("--html %s lies in the strategy's folder %s, which status never writes into: name a "
                           "file elsewhere" % (args.html, args.dir), USAGE_ERROR)
        if os.path.isdir(html):
            raise CliError("--html %s is a folder, not a file" % args.html, USAGE_ERROR)
        if not os.path.isdir(os.path.dirname(html)):
            raise CliError("--html %s: the folder %s does not exist" % (args.html, os.path.dirname(html)))
    strategy = load_strategy(args.module)
    try:
        view = status.read_status(args.dir, backtest=args.backtest, strategy=strategy, prices=prices)
    except status.StatusError as error:
        raise CliError(str(error), error.status)
    for line in status.console_text(view).split("\n"):
        _say(sys.stdout, line)
    if html is not None:
        try:
            status.write_page(view, html)
        except (IOError, OSError) as error:
            raise CliError("cannot write the page %s: %s" % (args.html, error.strerror or error))
        _say(sys.stdout, "page: %s" % html)
    return OK


def main(argv=None):
    global PROG
    # Started as the console script, its help and errors name it so.
    if argv is None and os.path.basename(sys.argv[0] or "").startswith("quorvane-sim"):
        PROG = "quorvane-sim"
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if args.command is None:
            raise CliError("choose backtest, paper, status or sweep (see %s --help)" % PROG, USAGE_ERROR)
        if args.command == "status":
            return status_command(args)
        if args.command == "sweep":
            from . import sweep
            return sweep.run(args)
        return run(args)
    except CliError as error:
        _say(sys.stderr, "%s: error: %s" % (PROG, error))
        return error.status
