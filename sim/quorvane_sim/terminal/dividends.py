"""Dividend and split events, and front / back price adjustment factors.

An event on ex-date X scales every price dated before X by
    f = (prev_close - cash) / prev_close / split_ratio
where prev_close is the raw close of the last trading day before X, cash is
the cash dividend per unit and split_ratio the number of units after the split
per unit before it. Front adjustment as of a date D applies only the events
with X <= D: later ones are not known yet on D, and the prices of D itself and
after are never changed.
"""
import csv

import numpy as np

from ..i18n import _
from . import market_numbers, timetags


class CorporateEvent(object):
    """A cash dividend and/or a split of one security on its ex-date."""

    __slots__ = ("code", "ex_date", "cash", "split_ratio", "factor")

    def __init__(self, code, ex_date, cash=0.0, split_ratio=1.0):
        self.code = code
        self.ex_date = timetags.date_key_of_text(ex_date)
        self.cash = float(cash)
        self.split_ratio = float(split_ratio)
        market_numbers.check_event(self.cash, self.split_ratio)
        self.factor = None  # known once the previous close is known

    def set_previous_close(self, prev_close):
        if prev_close is None or prev_close <= 0:
            self.factor = None
            return
        if self.cash >= prev_close:
            raise ValueError("%s: dividend %.4f on %d is not below the previous close %.4f"
                             % (self.code, self.cash, self.ex_date, prev_close))
        self.factor = (prev_close - self.cash) / prev_close / self.split_ratio

    def __repr__(self):
        return "CorporateEvent(%r, %d, cash=%r, split_ratio=%r)" % (
            self.code, self.ex_date, self.cash, self.split_ratio)


def read_events_csv(path):
    """Events from a CSV with columns code, ex_date and cash_per_unit_cny and/or split_ratio."""
    events = []
    with open(path, newline="", encoding="utf-8") as handle:
        reader = csv.DictReader(handle)
        fields = reader.fieldnames or []
        if "code" not in fields or "ex_date" not in fields:
            raise ValueError("%s: needs the columns code and ex_date" % (path,))
        if "cash_per_unit_cny" not in fields and "split_ratio" not in fields:
            raise ValueError("%s: needs cash_per_unit_cny or split_ratio" % (path,))
        seen = {}
        for n, row in enumerate(reader):
            where = _("%s: row %d") % (path, n + 1)
            try:
                cash = _number(row, "cash_per_unit_cny", 0.0, where)
                ratio = _number(row, "split_ratio", 1.0, where)
                event = CorporateEvent((row["code"] or "").strip(), timetags.strict_date_key(row["ex_date"]),
                                       cash, ratio)
            except (ValueError, TypeError, AttributeError) as error:
                text = str(error)
                raise ValueError(text if text.startswith(where) else "%s: %s" % (where, text))
            twice = market_numbers.duplicate_event(seen, event.code, event.ex_date, n + 1)
            if twice:
                raise ValueError("%s: %s" % (where, twice))
            events.append(event)
    return events


def _number(row, column, blank, where):
    """The number of a column of a row of the events' table (``blank`` for an empty cell)."""
    text = row.get(column)
    if text is None or not str(text).strip():
        return blank
    return market_numbers.decimal(str(text), _("%s, column %s") % (where, column))


def known_events(events, asof_key):
    """Events with a factor whose ex-date is on or before the date key."""
    return [e for e in events if e.factor is not None and e.ex_date <= asof_key]


def front_factors(day_keys, events, asof_key):
    """Front-adjustment factor for each integer date in day_keys, as of asof_key."""
    day_keys = np.asarray(day_keys, dtype=np.int64)
    factors = np.ones(len(day_keys))
    for event in known_events(events, asof_key):
        factors[day_keys < event.ex_date] *= event.factor
    return factors


def back_factors(day_keys, events, asof_key):
    """Back-adjustment factor (anchored at the oldest price) for each date, as of asof_key."""
    day_keys = np.asarray(day_keys, dtype=np.int64)
    factors = np.ones(len(day_keys))
    for event in known_events(events, asof_key):
        factors[day_keys >= event.ex_date] /= event.factor
    return factors


def factors_for(kind, day_keys, events, asof_key):
    """Factors for a dividend_type as terminals name them; None means raw prices."""
    kind = (kind or "none").lower()
    if kind in ("none", "follow", ""):
        return None
    if kind in ("front", "front_ratio"):
        return front_factors(day_keys, events, asof_key)
    if kind in ("back", "back_ratio"):
        return back_factors(day_keys, events, asof_key)
    raise ValueError("unknown dividend_type %r (none, front, front_ratio, back, back_ratio)" % (kind,))
