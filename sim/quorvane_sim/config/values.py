"""The values of a configuration that the tools refuse before a run, though the module would read them:
numbers it would turn into an overflow, a division by zero or a search without end, and texts that
are no valid Unicode or too long to show. The module's own reading stays as it is (config.reader);
these are the tools' limits, said by ``check`` as errors and refused by the runs and the status view.

* Prices (basePrice, upPrice, downPrice): 0, or at least a tick (0.001) and below 100,000 CNY in size.
* Steps (upGridRate, downGridRate): 0, or at least 0.0001 (0.01 %) and at most 10 (1,000 %) in size.
* Amounts and counts (oneGridAmount, firstBuyGrids, planPositionAmount, planTotalShares): at most 10^100
  in size, so that their products with each other and with a price stay finite floats (a whole number of
  401 digits is a number to the module, and too large for a float).
* Texts: valid Unicode (no lone surrogate, as the escape \\ud800 gives); the strategy's own texts (name,
  firstBuyFlag, isAutoParam, sellOnlyOneAtLoss), keys and codes up to 1,000 characters, any other text of
  a member up to 10,000.
* The file: up to 16 MiB.
"""
import math

from .. import display
from ..limits import PRICE_CEILING, TICK

PRICES = ("basePrice", "upPrice", "downPrice")
STEPS = ("upGridRate", "downGridRate")
AMOUNTS = ("oneGridAmount", "firstBuyGrids", "planPositionAmount", "planTotalShares")
TEXTS = ("name", "firstBuyFlag", "isAutoParam", "sellOnlyOneAtLoss")

LEAST_STEP, MOST_STEP = 0.0001, 10.0
MOST_AMOUNT = 10 ** 100
NAME_LIMIT = 1000     # characters of a name, a text of the strategy, a key or a code
TEXT_LIMIT = 10000    # characters of any other text of a member
FILE_LIMIT = 16 << 20  # bytes of a configuration file

# kind: ((least size but 0, most size) of the key's numbers, the text that states the range)
RANGES = {}
for _key in PRICES:
    RANGES[_key] = (TICK, PRICE_CEILING)
for _key in STEPS:
    RANGES[_key] = (LEAST_STEP, MOST_STEP)
for _key in AMOUNTS:
    RANGES[_key] = (0, MOST_AMOUNT)
del _key


class Fault(object):
    """A value the tools refuse: ``kind`` (a kind of check's findings), ``code``, ``key`` (None for the
    code itself) and the ``fields`` of its words."""

    def __init__(self, kind, code, key, **fields):
        self.kind, self.code, self.key, self.fields = kind, code, key, fields

    def __repr__(self):
        return "Fault(%r, %r, %r, %r)" % (self.kind, self.code, self.key, self.fields)


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _unicode(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _escaped(text, limit=40):
    """A text as a finding shows it: its first characters, escaped as Python writes them."""
    shown = text if len(text) <= limit else text[:limit] + "..."
    return shown.encode("ascii", "backslashreplace").decode("ascii") if not _unicode(shown) else shown


def number_fault(code, key, value):
    """The Fault of a number of ``key`` outside the tools' range (None when it is inside or has none)."""
    if key not in RANGES or not _is_number(value):
        return None
    least, most = RANGES[key]
    size = abs(value)
    if isinstance(value, float) and not math.isfinite(value):
        return Fault("value-beyond", code, key, value=repr(value), least=_range(least), most=_range(most))
    if size > most or (key in PRICES and size >= most):
        shown = str(value) if len(str(value)) <= 24 else "%s... (%d digits)" % (str(value)[:12], len(str(value)))
        return Fault("value-beyond", code, key, value=shown, least=_range(least), most=_range(most))
    if 0 < size < least:
        return Fault("value-tiny", code, key, value=repr(value), least=_range(least), most=_range(most))
    return None


def _range(value):
    if value == MOST_AMOUNT:
        return "10^100"
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    return "{:,}".format(value) if isinstance(value, int) else repr(value)


def text_fault(code, key, value, limit):
    """The Fault of a text that is no valid Unicode or longer than ``limit`` (None when it is fine)."""
    if not isinstance(value, str):
        return None
    if not _unicode(value):
        return Fault("not-unicode", code, key, text=_escaped(value))
    if len(value) > limit:
        return Fault("text-too-long", code, key, length=display.count(len(value)), limit=display.count(limit),
                     text=_escaped(value))
    return None


def faults(members):
    """Every Fault of ``members`` ({code: parameters}, as the module parses them), in the file's order."""
    found = []
    for code, params in members.items():
        fault = text_fault(code, None, code, NAME_LIMIT)
        if fault is not None:
            found.append(fault)
            continue
        if not isinstance(params, dict):
            continue
        for key, value in params.items():
            fault = text_fault(code, key, key, NAME_LIMIT)
            if fault is not None:
                fault.kind = "key-" + fault.kind
                found.append(fault)
                continue
            fault = number_fault(code, key, value) or _texts_fault(code, key, value)
            if fault is not None:
                found.append(fault)
    return found


def _texts_fault(code, key, value, depth=0):
    """The first text of a value (texts in lists and objects too) that is no valid Unicode or too long."""
    if isinstance(value, str):
        return text_fault(code, key, value, NAME_LIMIT if key in TEXTS else TEXT_LIMIT)
    if depth > 50:
        return None
    items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for inner_key, inner in items:
        fault = (text_fault(code, key, inner_key, NAME_LIMIT) if isinstance(inner_key, str) else None) or \
            _texts_fault(code, key, inner, depth + 1)
        if fault is not None:
            return fault
    return None


def file_too_large(size):
    """Whether a configuration file of ``size`` bytes is beyond what the tools read."""
    return size > FILE_LIMIT
