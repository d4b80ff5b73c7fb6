"""How a number is written for a person, in one place: sums of money, shares, percentages, ratios, prices,
fee rates, durations, and the formats of the same in the pages' charts (plotly's hover and tick formats).
The console, every page, the check and the status view write their numbers through here, so that a figure
reads the same wherever it is shown:

    display.money(1008604.71)      # '1,008,604.71 元' in Chinese, '1,008,604.71 CNY' in English
    display.shares(7000)           # '7,000 股', '7,000 shares'
    display.percent(0.0086, True)  # '+0.86%' (no space before the sign; two decimals unless told)
    display.fee_rate(0.00005)      # '万分之0.5' in Chinese, '0.005%' in English

A missing number (None, NaN) is written as MISSING. The data files (summary.json, trades.csv, daily.csv,
sweep.csv, a configuration) keep their own plain numbers; this is for what people read."""
import math

from .i18n import Text, _, chinese

MISSING = "—"
PERCENT_DIGITS = 2   # every percentage of a figure: returns, drawdowns, exposure, win rates
RATIO_DIGITS = 2     # Sharpe, Sortino, profit factor, alpha and beta, the information ratio
CALMAR_DIGITS = 4    # the Calmar ratio: enough to check it against the return and the drawdown it is made of
PRICE_DIGITS = 3     # a fund's tick is 0.001
COST_DIGITS = 4      # an average cost per share


def _known(value):
    return value is not None and not isinstance(value, bool) and value == value and not math.isinf(value)


def _clean(value, digits):
    """The value rounded as it is written, without a minus sign on a zero."""
    value = round(float(value), digits)
    return 0.0 if value == 0 else value


def amount(value, signed=False, digits=2):
    """A sum of money with thousands separators: 1,008,604.71 (+1,008,604.71 signed)."""
    if not _known(value):
        return MISSING
    return (("{:+,.%df}" if signed else "{:,.%df}") % digits).format(_clean(value, digits))


def money(value, signed=False, digits=2):
    """A sum of money with its unit: '1,008,604.71 元' in Chinese, '1,008,604.71 CNY' in English."""
    if not _known(value):
        return MISSING
    return _("%s CNY") % amount(value, signed, digits)


def count(value):
    """A count with thousands separators: 7,000 (a count that is not whole keeps two decimals)."""
    if not _known(value):
        return MISSING
    value = float(value)
    return "{:,.0f}".format(value) if value.is_integer() else "{:,.2f}".format(value)


def shares(value):
    """Shares with their unit: '7,000 股' in Chinese, '7,000 shares' in English."""
    if not _known(value):
        return MISSING
    return _("%s shares") % count(value)


def percent(value, signed=False, digits=PERCENT_DIGITS):
    """A fraction as a percentage: 0.86% (+0.86% signed), no space before the sign."""
    if not _known(value):
        return MISSING
    shown = _clean(100.0 * value, digits)
    return ("%+.*f%%" if signed else "%.*f%%") % (digits, shown)


def whole_percent(share):
    """A share as a whole percentage, rounded half up: 0.375 is 38% (the probability of back-test
    overfitting, in its verdict, card and headline alike)."""
    if not _known(share):
        return MISSING
    return "%d%%" % int(math.floor(share * 100 + 0.5))


def distance(fraction):
    """How far a price stands from another, as a share of it: 1.5% (two decimals under 0.1%: 0.04%)."""
    if not _known(fraction):
        return MISSING
    return percent(fraction, digits=1 if abs(fraction) >= 0.001 or fraction == 0 else 2)


def ratio(value, digits=RATIO_DIGITS, signed=False):
    """A ratio (Sharpe, beta, a profit factor): 1.23."""
    if not _known(value):
        return MISSING
    return ("%+.*f" if signed else "%.*f") % (digits, _clean(value, digits))


def calmar(value):
    return ratio(value, CALMAR_DIGITS)


def price(value, digits=PRICE_DIGITS):
    """A price per share: 1.200."""
    if not _known(value):
        return MISSING
    return "%.*f" % (digits, _clean(value, digits))


def exact_price(value):
    """A price at its tick (1.200), or in full where it lies between ticks (1.2345)."""
    if not _known(value):
        return MISSING
    text = price(value)
    return text if float(text) == value else repr(float(value))


def cost(value):
    """An average cost per share: 1.2345."""
    return price(value, COST_DIGITS)


def shortest(value):
    """A number in its shortest decimal form, without an exponent: 0.5, 12, 0.0035."""
    if not _known(value):
        return MISSING
    text = ("%.10f" % _clean(value, 10)).rstrip("0").rstrip(".")
    return text or "0"


def rate(value):
    """A setting that is a fraction, as a percentage in its shortest form: 0.005 is 0.5%."""
    if not _known(value):
        return MISSING
    return shortest(100.0 * value) + "%"


def fee_rate(value):
    """A fee as a fraction of the value, as a trader says it: 万分之0.5 (千分之1 from a thousandth on) in
    Chinese, 0.005% in English."""
    if not _known(value):
        return MISSING
    if not chinese() or value == 0:
        return rate(value)
    if abs(value) < 0.001:
        return "万分之" + shortest(10000.0 * value)
    if abs(value) < 0.01:
        return "千分之" + shortest(1000.0 * value)
    return rate(value)


class FeeRate(Text):
    """A fee rate that is data too (a run's settings in summary.json): the str is its English form (0.005%),
    shown() the reader's (万分之0.5)."""

    def __new__(cls, value):
        made = str.__new__(cls, rate(value))
        made.msgid = None
        made.args = value
        return made

    def __getnewargs__(self):
        return (self.args,)

    def shown(self):
        return fee_rate(self.args)


def days(value):
    """A length of time in days: '3.5 days', '5.0 h' under a day."""
    if not _known(value):
        return MISSING
    return _("%s h") % ("%.1f" % (24 * value)) if value < 1 else _("%s days") % ("%.1f" % value)


def as_written(value):
    """A value of the strategy's files as the module writes it: integers plain, floats in their shortest
    form (repr), '-' for none."""
    if value is None:
        return "-"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def setting_count(value):
    """A setting that counts shares: the count written as one (160,000) when it is a number, else the
    setting as the file writes it."""
    return count(value) if _known(value) else as_written(value)


def setting_rate(value):
    """A setting that is a step or a rate: a percentage in its shortest form (0.005 is 0.5%) when it is a
    number, else the setting as the file writes it."""
    return rate(abs(value)) if _known(value) else as_written(value)


# ---- the same in the pages' charts: plotly's formats of a hover label's field and of an axis's ticks ----

TICK_AMOUNT = ",.0f"
TICK_PRICE = ".%df" % PRICE_DIGITS
TICK_SHARES = ",.0f"


def chart_amount(field="y"):
    return "%%{%s:,.2f}" % field


def chart_money(field="y"):
    return _("%s CNY") % chart_amount(field)


def chart_price(field="y"):
    return "%%{%s:.%df}" % (field, PRICE_DIGITS)


def chart_shares(field="y"):
    return _("%s shares") % ("%%{%s:,.0f}" % field)


def chart_percent(field="y", signed=False):
    """A field that holds a percentage already (100 times the fraction)."""
    return "%%{%s:%s.%df}%%" % (field, "+" if signed else "", PERCENT_DIGITS)
