"""The checks of bars before they go into the store. What can be told apart is dropped or kept and said,
one line per kind, with the first place it was seen; what cannot (bars out of time order, two different
bars at one time) refuses the whole source. Nothing is changed in a bar."""
import collections
import datetime

import numpy as np

from ..i18n import N_, _
from . import codes, periods
from .errors import DataError
from .raw import date_keys

UNSORTED = N_("%(file)s: %(place)s: %(time)s comes before %(previous)s of %(other)s above it: the bars are not in "
              "time order")
CONFLICT = N_("%(file)s: %(place)s and %(other)s hold different bars for %(time)s: which one is right cannot be told")
NOTHING_LEFT = N_("%(file)s: no bar is left after the checks above")

AUCTION = N_("%(file)s: dropped %(count)d bar(s) stamped 09:30, the opening auction before the day's first bar (first: "
             "%(place)s, %(time)s)")
OUTSIDE = N_("%(file)s: dropped %(count)d bar(s) outside the sessions 09:30-11:30 and 13:00-15:00 or off the "
             "%(period)s grid (first: %(place)s, %(time)s)")
REPEATED = N_("%(file)s: dropped %(count)d repeated bar(s), each the same as the bar before it (first: %(place)s, "
              "%(time)s)")
BROKEN = N_("%(file)s: dropped %(count)d bar(s) whose open or close lies outside their low and high (first: "
            "%(place)s, %(time)s)")
SUSPENDED = N_("%(file)s: dropped %(count)d bar(s) of %(days)d suspended day(s), without volume all day (first: %(day)s)")
LIMIT = N_("%(file)s: kept %(count)d bar(s) beyond the price limit of %(limit)s from the previous close (first: "
           "%(place)s, %(time)s, %(move)s): an ex-date, a split, the first days after a listing, or a faulty bar")
GAPS = N_("%(file)s: kept %(count)d gap(s) of more than one weekday without bars, holidays among them (the longest: "
          "%(first)s to %(last)s, %(weekdays)d weekdays)")
SHORT_DAYS = N_("%(file)s: kept %(count)d day(s) with fewer bars than the sessions hold (first: %(day)s, %(bars)d of "
                "%(full)d)")


class Checked(object):
    """The bars that passed (a RawBars) and the lines saying what was dropped or kept."""

    def __init__(self, bars, lines):
        self.bars = bars
        self.lines = lines


def _day_text(key):
    return "%04d-%02d-%02d" % (key // 10000, key // 100 % 100, key % 100)


def _ordered(bars):
    """The bars without exact repeats; DataError for a bar before the one above it, or two different bars
    at one time."""
    stamps = bars.stamps
    lines = []
    if len(stamps) < 2:
        return bars, lines
    steps = np.diff(stamps)
    back = np.flatnonzero(steps < 0)
    if len(back):
        i = int(back[0]) + 1
        raise DataError(_(UNSORTED) % dict(file=bars.source, place=bars.where(i), time=bars.time_text(i),
                                           previous=bars.time_text(i - 1), other=bars.where(i - 1)))
    same = np.flatnonzero(steps == 0) + 1
    if not len(same):
        return bars, lines
    values = np.stack([bars.columns[f] for f in ("open", "high", "low", "close", "volume", "amount")])
    equal = (values[:, same] == values[:, same - 1]).all(axis=0)
    if not equal.all():
        i = int(same[np.argmax(~equal)])
        raise DataError(_(CONFLICT) % dict(file=bars.source, place=bars.where(i), other=bars.where(i - 1),
                                           time=bars.time_text(i)))
    keep = np.ones(len(stamps), dtype=bool)
    keep[same] = False
    lines.append(_(REPEATED) % dict(file=bars.source, count=len(same), place=bars.where(int(same[0])),
                                    time=bars.time_text(int(same[0]))))
    return bars.take(keep), lines


def _drop(bars, bad, text, **fields):
    """(the bars without ``bad``, [the line saying so]) ([] when none is bad)."""
    if not bad.any():
        return bars, []
    i = int(np.argmax(bad))
    line = _(text) % dict(fields, file=bars.source, count=int(bad.sum()), place=bars.where(i), time=bars.time_text(i))
    return bars.take(~bad), [line]


def check(bars, code, period):
    """Checked of RawBars of ``code`` and ``period`` (a name of periods.PERIODS)."""
    bars, lines = _ordered(bars)
    if not bars.daily:
        days, minute = periods.local_minutes(bars.stamps)
        auction = minute == periods.SESSIONS[0][0]
        bars, said = _drop(bars, auction, AUCTION)
        lines += said
        days, minute = periods.local_minutes(bars.stamps)
        outside = ~periods.on_the_grid(minute, periods.MINUTES[period]) | bars.seconds
        bars, said = _drop(bars, outside, OUTSIDE, period=period)
        lines += said
    c = bars.columns
    broken = ~((c["low"] <= c["open"]) & (c["open"] <= c["high"]) & (c["low"] <= c["close"]) & (c["close"] <= c["high"]))
    bars, said = _drop(bars, broken, BROKEN)
    lines += said
    keys = _date_keys(bars)
    bars, keys, said = _suspended(bars, keys)
    lines += said
    if not len(bars):
        raise DataError("; ".join(lines + [_(NOTHING_LEFT) % dict(file=bars.source)]))
    lines += _limit_moves(bars, keys, code)
    lines += _gaps(bars, keys)
    if not bars.daily:
        lines += _short_days(bars, keys, period)
    return Checked(bars, lines)


def _date_keys(bars):
    if bars.daily:
        return bars.stamps.copy()
    days, _minute = periods.local_minutes(bars.stamps)
    return date_keys(days)


def _suspended(bars, keys):
    """Days whose every bar has no volume: the market did not trade the security (a suspension), whatever
    prices the source repeats for them."""
    if not len(keys):
        return bars, keys, []
    first = np.flatnonzero(np.r_[True, keys[1:] != keys[:-1]])
    volume_by_day = np.add.reduceat(bars.columns["volume"], first)
    dead_days = keys[first][volume_by_day == 0]
    if not len(dead_days):
        return bars, keys, []
    bad = np.isin(keys, dead_days)
    line = _(SUSPENDED) % dict(file=bars.source, count=int(bad.sum()), days=len(dead_days),
                               day=_day_text(int(dead_days[0])))
    return bars.take(~bad), keys[~bad], [line]


def _limit_moves(bars, keys, code):
    """Bars whose high or low lies beyond the daily price limit from the previous day's last close."""
    limit = codes.price_limit(code)
    if limit is None or len(keys) < 2:
        return []
    first = np.flatnonzero(np.r_[True, keys[1:] != keys[:-1]])
    last = np.r_[first[1:], len(keys)] - 1
    day_of_bar = np.cumsum(np.r_[True, keys[1:] != keys[:-1]]) - 1
    previous_close = np.r_[np.nan, bars.columns["close"][last][:-1]][day_of_bar]
    tick = 0.001 if codes.decimals(code) == 3 else 0.01
    with np.errstate(invalid="ignore"):
        up = bars.columns["high"] > previous_close * (1 + limit) + tick / 2
        down = bars.columns["low"] < previous_close * (1 - limit) - tick / 2
    beyond = (up | down) & ~np.isnan(previous_close)
    if not beyond.any():
        return []
    i = int(np.argmax(beyond))
    price = bars.columns["high"][i] if up[i] else bars.columns["low"][i]
    move = "%+.1f %%" % (100 * (price / previous_close[i] - 1))
    return [_(LIMIT) % dict(file=bars.source, count=int(beyond.sum()), limit="%g %%" % (100 * limit),
                            place=bars.where(i), time=bars.time_text(i), move=move)]


def _gaps(bars, keys):
    """Runs of more than one weekday without bars between two days that have bars."""
    days = np.unique(keys)
    if len(days) < 2:
        return []
    dates = np.array([datetime.date(d // 10000, d // 100 % 100, d % 100) for d in days.tolist()], dtype="datetime64[D]")
    between = np.busday_count(dates[:-1] + 1, dates[1:])
    long_ones = np.flatnonzero(between > 1)
    if not len(long_ones):
        return []
    worst = int(long_ones[np.argmax(between[long_ones])])
    return [_(GAPS) % dict(file=bars.source, count=len(long_ones), first=_day_text(int(days[worst])),
                           last=_day_text(int(days[worst + 1])), weekdays=int(between[worst]))]


def _short_days(bars, keys, period):
    full = periods.BARS_A_DAY[period]
    counts = collections.Counter(keys.tolist())
    short = sorted(day for day, n in counts.items() if n < full)
    if not short:
        return []
    return [_(SHORT_DAYS) % dict(file=bars.source, count=len(short), day=_day_text(short[0]),
                                 bars=counts[short[0]], full=full)]
