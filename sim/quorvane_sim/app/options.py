"""The options of a run, typed as a command line gives them (RunOptions: the account and fees,
the market rules, the market data, the range, the risk-free rate and a paper run's live fills),
checked and turned into the settings of a run. Every message names the option it is about."""
import collections
import math
import re
import typing

from ..terminal import timetags
from ..i18n import _
from ..terminal.settings import Fees, LiveSettings, Rules
from .. import display
from . import near
from .errors import UsageError
from .spec import MarketChoice

CODE_PATTERN = re.compile(r"^[0-9A-Za-z]+\.[A-Za-z]+\Z")
CASH_CEILING = 1e12  # CNY
_MOMENT = re.compile(r"^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?$|^\d{8}$")


class Money(typing.NamedTuple):
    """The account and the cost of its orders: ``cash`` (None: not given, for a check that weighs no
    cash), the commission (``fee_rate``, a fraction of an order's value, at least ``fee_min``), the
    tax on sales (``stamp_duty``) and the lot of a buy (``lot_size``, 0: any count)."""
    cash: typing.Optional[float] = 1000000.0
    fee_rate: float = 0.0001
    fee_min: float = 0.1
    stamp_duty: float = 0.0
    lot_size: int = 100


class RuleOptions(typing.NamedTuple):
    """The market-rule switches, each named as its option: ``price_limit`` a fraction of the previous
    close (0: off); ``no_rules`` turns off the lots, T+1, price limits and the short and cash checks,
    not the dividends."""
    no_t_plus_one: bool = False
    price_limit: float = 0.10
    allow_short: bool = False
    no_cash_check: bool = False
    no_dividends: bool = False
    no_rules: bool = False


class MarketOptions(typing.NamedTuple):
    """Where the bars come from, as the options give them: the bundled bars' ``period``, the CODE=PATH
    texts of ``bars`` and ``daily`` (checked by market_choice), ``dividends`` (a path, 'none', or None for
    the bundled table), ``data`` (the store's folder; None: $QUORVANE_DATA, else the default), ``benchmark``
    (--benchmark: the code the grid is compared with, or None). A period of None is the finest that the
    store's bars of every security give, else 5min."""
    period: typing.Optional[str] = None
    bars: typing.Sequence[str] = ()
    daily: typing.Sequence[str] = ()
    dividends: typing.Optional[str] = None
    data: typing.Optional[str] = None
    benchmark: typing.Optional[str] = None


class LiveOptions(typing.NamedTuple):
    """A paper run's live fills and restarts, each named as its option; ``reject`` and ``cancel``: order
    numbers, 1 for the run's first order."""
    fill_delay: int = 1
    fill_price: str = "open"
    partial_fills: int = 1
    reject: typing.Sequence[int] = ()
    cancel: typing.Sequence[int] = ()
    duplicate_fills: bool = False
    keep_open_orders: bool = False
    calls_per_bar: int = 2
    history_bars: int = 0
    restart_daily: bool = False


class RunOptions(typing.NamedTuple):
    """The options of a back-test or a paper run, before they are checked (check_settings): ``start``
    and ``end`` as texts (YYYY-MM-DD; None: the first or last bar), ``risk_free`` the yearly rate of the
    Sharpe and Sortino ratios, ``live`` a paper run's (None for a back-test)."""
    money: Money = Money()
    rules: RuleOptions = RuleOptions()
    market: MarketOptions = MarketOptions()
    start: typing.Optional[str] = None
    end: typing.Optional[str] = None
    risk_free: float = 0.0
    live: typing.Optional[LiveOptions] = None


def parse_date(text, option, end_of_day=False):
    """The moment of a date option's text (None stays None); UsageError for anything else."""
    if text is None:
        return None
    if not _MOMENT.match(text.strip()):
        raise UsageError(_("%s %r is not a date (YYYY-MM-DD)") % (option, text))
    try:
        moment = timetags.parse_moment(text, end_of_day=end_of_day)
    except ValueError:
        raise UsageError(_("%s %r is not a date (YYYY-MM-DD)") % (option, text))
    return moment


def pairs(items, option):
    """{code: path} of CODE=PATH texts, in their order."""
    found = collections.OrderedDict()
    for item in items:
        code, sep, path = item.partition("=")
        code = code.strip()
        if sep and path and not CODE_PATTERN.match(code) and near.meant_code(code):
            raise UsageError(_("%s %r: %s has no exchange: did you mean %s=%s?") % (
                option, item, code, near.meant_code(code), path))
        if not sep or not path or not CODE_PATTERN.match(code):
            raise UsageError(_("%s %r: expected CODE=PATH, e.g. 510880.SH=bars.csv") % (option, item))
        if code in found:
            raise UsageError(_("%s names %s twice") % (option, code))
        found[code] = path
    return found


def benchmark_code(code):
    """The code --benchmark names (None: none), its exchange required: UsageError for another text."""
    if code is None:
        return None
    code = code.strip()
    if not CODE_PATTERN.match(code):
        meant = near.meant_code(code)
        if meant:
            raise UsageError(_("--benchmark %r: %s has no exchange: did you mean %s?") % (code, code, meant))
        raise UsageError(_("--benchmark %r: expected a code with its exchange, e.g. 510300.SH or 000300.SH") % code)
    return code


def check_money(money):
    """Check the cash (None: not given), fee and lot options of a Money."""
    def bad(text):
        raise UsageError(text)

    if money.cash is not None and not (0 < money.cash < CASH_CEILING):
        bad(_("--cash must be a positive amount below %s (got %s)") % (display.amount(CASH_CEILING, digits=0), money.cash))
    if not 0 <= money.fee_rate < 0.1:
        bad(_("--fee-rate must lie in [0, 0.1) (got %s): it is a fraction, 0.0001 is 0.01%%") % money.fee_rate)
    if not (money.fee_min >= 0 and math.isfinite(money.fee_min)):
        bad(_("--fee-min must be an amount of at least 0 (got %s)") % money.fee_min)
    if not 0 <= money.stamp_duty < 0.1:
        bad(_("--stamp-duty must lie in [0, 0.1) (got %s)") % money.stamp_duty)
    if money.lot_size < 0:
        bad(_("--lot-size cannot be negative (got %d)") % money.lot_size)


def check_settings(options):
    """Check the account, fee, rule, range and (paper) live options of RunOptions; returns (start, end)
    as moments."""
    def bad(text):
        raise UsageError(text)

    check_money(options.money)
    if not 0 <= options.rules.price_limit < 1:
        bad(_("--price-limit must lie in [0, 1) (got %s)") % options.rules.price_limit)
    risk_free = options.risk_free
    if not -1 < risk_free < 1:
        bad(_("--risk-free must be a yearly rate in (-1, 1) as a fraction, 0.02 is 2%% (got %s)") % risk_free)
    start = parse_date(options.start, "--start")
    end = parse_date(options.end, "--end", end_of_day=True)
    if start is not None and end is not None and start > end:
        bad(_("--start %s is after --end %s") % (options.start, options.end))
    live = options.live
    if live is not None:
        for option, value, least in (("--fill-delay", live.fill_delay, 1),
                                     ("--partial-fills", live.partial_fills, 1),
                                     ("--calls-per-bar", live.calls_per_bar, 1),
                                     ("--history-bars", live.history_bars, 0)):
            if value < least:
                bad(_("%s must be at least %d (got %d)") % (option, least, value))
        for option, orders in (("--reject", live.reject), ("--cancel", live.cancel)):
            if any(n < 1 for n in orders):
                bad(_("%s takes order numbers from 1 on") % option)
    return start, end


def fees_of(money):
    """The Fees of a Money."""
    return Fees(rate=money.fee_rate, minimum=money.fee_min, stamp_duty=money.stamp_duty)


def rules_of(options):
    """The Rules of RunOptions: its rule switches and its lot."""
    switches = options.rules
    if switches.no_rules:
        rules = Rules.none()
        rules.pay_dividends = not switches.no_dividends
        return rules
    return Rules(lot_size=options.money.lot_size, t_plus_one=not switches.no_t_plus_one,
                 price_limit=switches.price_limit or None, no_short=not switches.allow_short,
                 check_cash=not switches.no_cash_check, pay_dividends=not switches.no_dividends)


def live_of(live):
    """The LiveSettings of a paper run's LiveOptions (None for a back-test, which has none)."""
    if live is None:
        return None
    return LiveSettings(fill_delay_bars=live.fill_delay, fill_price=live.fill_price,
                        partial_fills=live.partial_fills, duplicate_fill=live.duplicate_fills,
                        reject=dict((n, "按设置拒单") for n in live.reject),
                        cancel=set(live.cancel), expire_at_close=not live.keep_open_orders)


def market_choice(market):
    """Where the bars come from (a MarketChoice) of MarketOptions: --period, --bars, --daily, --dividends, --data,
    --benchmark."""
    return MarketChoice(period=market.period, bars=pairs(market.bars, "--bars"),
                        daily=pairs(market.daily, "--daily"), dividends=market.dividends, data=market.data,
                        benchmark=benchmark_code(market.benchmark))
