"""The numbers of market data files, checked before anything trades on them.

* Every number is a finite decimal as people write it: digits with an optional sign, point and
  exponent (``2.894``, ``-0.5``, ``1e3``); not ``inf``, ``nan``, ``2_8``, ``0x10`` or other digits than
  0 to 9, which Python's float() would take.
* Prices are above 0 and below PRICE_CEILING; volumes and amounts are 0 or more.
* A bar far outside its neighbours is refused as a fault of the data: a price more than SPIKE times
  the median close of the bars before it and of the bars after it (or under both by that factor).
  Exchange price limits keep real bars far within it, and a split moves the price to the level of
  the bars on one side of it, never away from both.
* Dividends and splits: cash per unit 0 or more and below PRICE_CEILING, split ratios between
  SPLIT_FLOOR and SPLIT_CEILING (units after per unit before), one row per code and ex-date.

Each refusal is a ValueError of one line that names the file, the row (the first row under the
header is row 1) and the column.
"""
import math
import re

import numpy as np
import pandas as pd

from ..i18n import _
from ..limits import PRICE_CEILING
from .. import display
from . import timetags
SPLIT_FLOOR = 0.01         # one unit for a hundred
SPLIT_CEILING = 100.0      # a hundred units for one
SPIKE = 3.0
NEIGHBOURS = 5             # bars on each side whose median close a bar is measured against

DECIMAL = re.compile(r"^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")


def decimal(text, where):
    """The float of a decimal text; ValueError naming ``where`` for anything else or a number that is
    not finite."""
    text = text.strip() if isinstance(text, str) else text
    if not isinstance(text, str) or not DECIMAL.match(text):
        raise ValueError(_("%s: %r is not a decimal number") % (where, text))
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(_("%s: %s is too large to be a number") % (where, text))
    return value


def column_of(texts, source, name, blank=None):
    """The floats of a column of texts (a pandas Series of str), each checked by ``decimal``; an empty
    cell is ``blank`` when that is given."""
    stripped = texts.astype(str).str.strip()
    good = stripped.str.match(DECIMAL.pattern)
    if blank is not None:
        good = good | (stripped == "")
    if not good.all():
        row = int(np.argmax(~good.values))
        decimal(stripped.iloc[row], _("%s: row %d, column %s") % (source, row + 1, name))
    values = np.array([blank if (blank is not None and t == "") else float(t) for t in stripped.tolist()], dtype=np.float64)
    bad = ~np.isfinite(values)
    if bad.any():
        row = int(np.argmax(bad))
        decimal(stripped.iloc[row], _("%s: row %d, column %s") % (source, row + 1, name))
    return values


def _row(row):
    return _("row %d") % (row + 1)


def check_bars(source, columns, price_fields, other_fields, where=_row):
    """ValueError for the first price that is not above 0 and below the ceiling, the first volume or
    amount that is negative or not finite, and the first bar far outside its neighbours; ``where(i)``
    names the place of bar i in the source ('row 12', the first row under the header being row 1)."""
    for name in price_fields:
        values = columns[name]
        bad = ~(np.isfinite(values) & (values > 0) & (values < PRICE_CEILING))
        if bad.any():
            row = int(np.argmax(bad))
            raise ValueError(_("%s: %s, column %s: %r is no price (prices lie above 0 and below %s CNY)")
                             % (source, where(row), name, float(values[row]), display.amount(PRICE_CEILING, digits=0)))
    for name in other_fields:
        values = columns[name]
        bad = ~(np.isfinite(values) & (values >= 0))
        if bad.any():
            row = int(np.argmax(bad))
            raise ValueError(_("%s: %s, column %s: %r cannot be negative or other than a finite number")
                             % (source, where(row), name, float(values[row])))
    _check_spikes(source, columns, price_fields, where)


def check_table(table, source):
    """check_bars of a table of bars (IntradayBars or DailyBars) read from anywhere, each bar named by its
    time."""
    if hasattr(table, "tags"):
        times = lambda row: timetags.timetag_to_datetime(int(table.tags[row]), "%Y-%m-%d %H:%M")  # noqa: E731
    else:
        times = lambda row: str(int(table.keys[row]))  # noqa: E731
    columns = dict((name, table.column(name)) for name in ("open", "high", "low", "close", "volume", "amount"))
    check_bars(source, columns, ("open", "high", "low", "close"), ("volume", "amount"),
               where=lambda row: _("the bar of %s") % times(row))


def _check_spikes(source, columns, price_fields, where):
    close = pd.Series(columns["close"])
    if len(close) < 2:
        return
    before = close.shift(1).rolling(NEIGHBOURS, min_periods=1).median().values
    after = close[::-1].shift(1).rolling(NEIGHBOURS, min_periods=1).median().values[::-1]
    # The level on each side (a missing side: the other); a bar is refused beyond both.
    before = np.where(np.isnan(before), after, before)
    after = np.where(np.isnan(after), before, after)
    high_side, low_side = np.maximum(before, after), np.minimum(before, after)
    for name in price_fields:
        values = columns[name]
        bad = (values > SPIKE * high_side) | (values * SPIKE < low_side)
        if bad.any():
            row = int(np.argmax(bad))
            raise ValueError(_("%s: %s, column %s: %r lies more than %g times beyond the closes around it "
                               "(median %s before, %s after): a fault in the data? Correct or remove the bar")
                             % (source, where(row), name, float(values[row]), SPIKE, _level(before[row]),
                                _level(after[row])))


def _level(value):
    return "%.4g" % value if np.isfinite(value) else "-"


def check_event(cash, split_ratio):
    """ValueError (without the place) for a dividend or split that cannot be."""
    if not (isinstance(cash, float) and math.isfinite(cash) and 0 <= cash < PRICE_CEILING):
        raise ValueError(_("the cash dividend %r must be 0 or more, below %s CNY") % (
            cash, display.amount(PRICE_CEILING, digits=0)))
    if not (isinstance(split_ratio, float) and math.isfinite(split_ratio)
            and SPLIT_FLOOR <= split_ratio <= SPLIT_CEILING):
        raise ValueError(_("the split ratio %r must lie between %g and %g (units after per unit before)") % (
            split_ratio, SPLIT_FLOOR, SPLIT_CEILING))


def duplicate_event(seen, code, ex_date, row):
    """ValueError text when (code, ex_date) came before (seen: {(code, ex_date): row}); else records it."""
    key = (code, ex_date)
    if key in seen:
        return _("%s has a second row for the ex-date %d (row %d has it already): one row per security and "
                 "ex-date, with the cash and the split together") % (code, ex_date, seen[key])
    seen[key] = row
    return None
