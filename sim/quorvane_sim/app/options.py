"""The run options as a command line gives them (an argparse Namespace or any object with the
same attributes), checked and turned into the settings of a run. Every message names the
option it is about."""
import collections
import math
import re

from ..terminal import timetags
from ..i18n import _
from ..terminal.settings import Fees, LiveSettings, Rules
from . import near
from .errors import UsageError
from .spec import MarketChoice

CODE_PATTERN = re.compile(r"^[0-9A-Za-z]+\.[A-Za-z]+\Z")
CASH_CEILING = 1e12  # CNY
_MOMENT = re.compile(r"^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?$|^\d{8}$")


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


def check_money(options):
    """Check the cash (None: not given), fee and lot options."""
    def bad(text):
        raise UsageError(text)

    if options.cash is not None and not (0 < options.cash < CASH_CEILING):
        bad(_("--cash must be a positive amount below %s (got %s)") % ("{:,.0f}".format(CASH_CEILING), options.cash))
    if not 0 <= options.fee_rate < 0.1:
        bad(_("--fee-rate must lie in [0, 0.1) (got %s): it is a fraction, 0.0001 is 0.01%%") % options.fee_rate)
    if not (options.fee_min >= 0 and math.isfinite(options.fee_min)):
        bad(_("--fee-min must be an amount of at least 0 (got %s)") % options.fee_min)
    if not 0 <= options.stamp_duty < 0.1:
        bad(_("--stamp-duty must lie in [0, 0.1) (got %s)") % options.stamp_duty)
    if options.lot_size < 0:
        bad(_("--lot-size cannot be negative (got %d)") % options.lot_size)


def check_settings(options):
    """Check the account, fee, rule, range and (paper) live options; returns (start, end) as moments."""
    def bad(text):
        raise UsageError(text)

    check_money(options)
    if not 0 <= options.price_limit < 1:
        bad(_("--price-limit must lie in [0, 1) (got %s)") % options.price_limit)
    risk_free = getattr(options, "risk_free", 0.0)
    if not -1 < risk_free < 1:
        bad(_("--risk-free must be a yearly rate in (-1, 1) as a fraction, 0.02 is 2%% (got %s)") % risk_free)
    start = parse_date(options.start, "--start")
    end = parse_date(options.end, "--end", end_of_day=True)
    if start is not None and end is not None and start > end:
        bad(_("--start %s is after --end %s") % (options.start, options.end))
    if options.command == "paper":
        for option, value, least in (("--fill-delay", options.fill_delay, 1),
                                     ("--partial-fills", options.partial_fills, 1),
                                     ("--calls-per-bar", options.calls_per_bar, 1),
                                     ("--history-bars", options.history_bars, 0)):
            if value < least:
                bad(_("%s must be at least %d (got %d)") % (option, least, value))
        for option, orders in (("--reject", options.reject), ("--cancel", options.cancel)):
            if any(n < 1 for n in orders):
                bad(_("%s takes order numbers from 1 on") % option)
    return start, end


def fees_of(options):
    return Fees(rate=options.fee_rate, minimum=options.fee_min, stamp_duty=options.stamp_duty)


def rules_of(options):
    if options.no_rules:
        rules = Rules.none()
        rules.pay_dividends = not options.no_dividends
        return rules
    return Rules(lot_size=options.lot_size, t_plus_one=not options.no_t_plus_one,
                 price_limit=options.price_limit or None, no_short=not options.allow_short,
                 check_cash=not options.no_cash_check, pay_dividends=not options.no_dividends)


def live_of(options):
    """The live fills of a paper run (None for a back-test)."""
    if options.command != "paper":
        return None
    return LiveSettings(fill_delay_bars=options.fill_delay, fill_price=options.fill_price,
                        partial_fills=options.partial_fills, duplicate_fill=options.duplicate_fills,
                        reject=dict((n, "按设置拒单") for n in options.reject),
                        cancel=set(options.cancel), expire_at_close=not options.keep_open_orders)


def market_choice(options):
    """Where the bars come from: --period, --bars, --daily, --dividends."""
    return MarketChoice(period=options.period, bars=pairs(options.bars, "--bars"),
                        daily=pairs(options.daily, "--daily"), dividends=options.dividends)
