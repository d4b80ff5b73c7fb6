"""Bar periods and the exchange's sessions: which bar end times a period has, and bars of a coarser
period made from finer ones.

A-share continuous trading runs 09:30-11:30 and 13:00-15:00 China Standard Time. A bar is stamped
with its end: the first 1-minute bar of a day ends at 09:31, the first 5-minute bar at 09:35, the
last bar of every period at 15:00, and no bar spans the lunch break (11:30 closes the morning's
last bar, the afternoon's first ends 13:00 plus the period)."""
import numpy as np

from ..terminal.bars import FIELDS, IntradayBars

INTRADAY = ("1min", "5min", "15min", "30min", "60min")
PERIODS = INTRADAY + ("daily",)
MINUTES = {"1min": 1, "5min": 5, "15min": 15, "30min": 30, "60min": 60}

# The continuous sessions as (start, end) in minutes after midnight, exchange local time.
SESSIONS = ((9 * 60 + 30, 11 * 60 + 30), (13 * 60, 15 * 60))
BARS_A_DAY = dict((name, sum(end - start for start, end in SESSIONS) // m) for name, m in MINUTES.items())

_CST_MS = 8 * 3600 * 1000
_DAY_MS = 86400 * 1000


def period_of(minutes):
    """The name of a period of ``minutes`` ('5min'), None for a spacing no period has."""
    for name, m in MINUTES.items():
        if m == minutes:
            return name
    return None


def local_minutes(tags):
    """(day number since 1970-01-01, minute of the day) of bar times (ms tags), in exchange local time."""
    local = np.asarray(tags, dtype=np.int64) + _CST_MS
    return local // _DAY_MS, (local // 60000) % 1440


def on_the_grid(minute_of_day, minutes):
    """Whether each end time (minute of the day) is the end of a bar of ``minutes`` in a session."""
    minute = np.asarray(minute_of_day, dtype=np.int64)
    found = np.zeros(len(minute), dtype=bool)
    for start, end in SESSIONS:
        inside = (minute > start) & (minute <= end)
        found |= inside & ((minute - start) % minutes == 0)
    return found


def makes(period):
    """The periods whose bars make bars of ``period``, the coarsest first: a finer intraday period whose
    length divides it (every session's length is a multiple of each), and for daily bars any."""
    if period == "daily":
        return list(reversed(INTRADAY))
    m = MINUTES[period]
    return [p for p in reversed(INTRADAY) if MINUTES[p] < m and m % MINUTES[p] == 0]


def coarser(table, period, source=None):
    """Bars of the intraday ``period`` made from the finer bars ``table`` (an IntradayBars whose end
    times lie on its own period's grid): within each session the bars ending in one slot of the period
    become one, its open the first open, high and low the extremes, close the last close, volume and
    amount the sums, stamped with the slot's end even when finer bars of it are missing."""
    minutes = MINUTES[period]
    days, minute = local_minutes(table.tags)
    afternoon = minute > SESSIONS[0][1]
    start = np.where(afternoon, SESSIONS[1][0], SESSIONS[0][0])
    slot_end = start + (minute - start + minutes - 1) // minutes * minutes
    key = days * 1440 + slot_end
    if not len(key):
        return IntradayBars(np.zeros(0, dtype=np.int64), dict((f, []) for f in FIELDS), source or table.source)
    first = np.flatnonzero(np.r_[True, key[1:] != key[:-1]])
    return IntradayBars(key[first] * 60000 - _CST_MS, table.merged(first), source or table.source)
