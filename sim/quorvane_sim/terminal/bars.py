"""Bar tables: intraday and daily bars of one security, read from CSV files or rows.

Intraday files: header ``datetime,open,high,low,close,volume,amount``, the stamp
being the bar's END time in exchange local time ('YYYY-MM-DD HH:MM[:SS]').
Daily files: the same columns with ``date`` ('YYYY-MM-DD' or 'YYYYMMDD') first.
Prices are unadjusted, as traded on the day.
"""
import re

import numpy as np
import pandas as pd

from . import market_numbers, timetags

PRICE_FIELDS = ("open", "high", "low", "close")
FIELDS = PRICE_FIELDS + ("volume", "amount")


class _Table(object):
    """Columns of one security's bars as numpy arrays, oldest first."""

    def __init__(self, columns, source):
        self.source = source
        for name in FIELDS:
            setattr(self, name, np.asarray(columns[name], dtype=np.float64))
        self._check_prices()

    def __len__(self):
        return len(self.close)

    def column(self, name):
        if name not in FIELDS:
            raise KeyError("unknown market data field %r (known: %s)" % (name, ", ".join(FIELDS)))
        return getattr(self, name)

    def _check_prices(self):
        if not len(self.close):
            return
        bad = ~(np.isfinite(self.open) & np.isfinite(self.high) & np.isfinite(self.low) & np.isfinite(self.close)
                & (self.low <= self.open) & (self.open <= self.high)
                & (self.low <= self.close) & (self.close <= self.high) & (self.low > 0))
        if bad.any():
            row = int(np.argmax(bad))
            raise ValueError("%s: bar %d breaks low <= open, close <= high or has a non-positive price"
                             % (self.source, row + 1))

    def _check_order(self, keys, what):
        if len(keys) > 1:
            steps = np.diff(keys)
            if (steps <= 0).any():
                row = int(np.argmax(steps <= 0)) + 1
                raise ValueError("%s: %s not strictly ascending at row %d" % (self.source, what, row + 1))


class IntradayBars(_Table):
    """Intraday bars; ``tags`` are the bar end times as time tags (ms)."""

    def __init__(self, tags, columns, source="<rows>"):
        self.tags = np.asarray(tags, dtype=np.int64)
        _Table.__init__(self, columns, source)
        self._check_order(self.tags, "bar times")
        local_days = (self.tags + 8 * 3600 * 1000) // 86400000
        self.day_numbers = local_days  # days since 1970-01-01 in CST

    def index_at_or_before(self, tag):
        """Row of the latest bar whose time is at or before tag, or -1."""
        return int(np.searchsorted(self.tags, tag, side="right")) - 1

    def period_minutes(self):
        """Smallest spacing between two bars of the same day, in minutes (None if unknown)."""
        if len(self.tags) < 2:
            return None
        same_day = self.day_numbers[1:] == self.day_numbers[:-1]
        steps = np.diff(self.tags)[same_day]
        if not len(steps):
            return None
        return int(steps.min() // 60000)

    def merged(self, first):
        """The columns of the bars merged in runs starting at the rows ``first`` (ascending, from 0): the
        first open, the extremes, the last close, the sums of volume and amount."""
        last = np.append(first[1:], len(self.tags)) - 1
        return {
            "open": self.open[first],
            "high": np.maximum.reduceat(self.high, first),
            "low": np.minimum.reduceat(self.low, first),
            "close": self.close[last],
            "volume": np.add.reduceat(self.volume, first),
            "amount": np.add.reduceat(self.amount, first),
        }

    def to_daily(self, source=None):
        """Daily bars rebuilt from these bars (first open, extremes, last close, sums)."""
        days, first = np.unique(self.day_numbers, return_index=True)
        keys = [timetags.date_key(int(d) * 86400000 - 8 * 3600 * 1000) for d in days]
        return DailyBars(keys, self.merged(first), source or self.source + " (rebuilt daily)")


class DailyBars(_Table):
    """Daily bars; ``keys`` are integer dates YYYYMMDD, ``dates`` the same as 'YYYYMMDD' texts."""

    def __init__(self, keys, columns, source="<rows>"):
        self.keys = np.asarray(keys, dtype=np.int64)
        self.dates = [str(int(k)) for k in self.keys]
        _Table.__init__(self, columns, source)
        self._check_order(self.keys, "dates")

    def count_before(self, key):
        """Number of rows dated strictly before the integer date key."""
        return int(np.searchsorted(self.keys, key, side="left"))

    def close_before(self, key):
        """Raw close of the last day before the date key, or None."""
        n = self.count_before(key)
        return float(self.close[n - 1]) if n else None


def _read_frame(path, first):
    # Numbers are read as text and converted by float(): the fast parser of older pandas
    # can miss the nearest double by one unit in the last place (2.894 read as 2.8939999999999997).
    try:
        frame = pd.read_csv(path, dtype=str, keep_default_na=False, index_col=False, encoding="utf-8")
    except UnicodeDecodeError:
        raise ValueError("%s: not UTF-8 text" % (path,))
    except pd.errors.EmptyDataError:
        raise ValueError("%s: empty file (header must be %s,%s)" % (path, first, ",".join(FIELDS)))
    except pd.errors.ParserError as error:
        raise ValueError("%s: not a table of bars: %s" % (path, " ".join(str(error).split())))
    missing = [c for c in (first,) + FIELDS if c not in frame.columns]
    if missing:
        raise ValueError("%s: missing column(s) %s (header must be %s,%s)"
                         % (path, ", ".join(missing), first, ",".join(FIELDS)))
    return frame


def _numbers(frame, path):
    """The columns of a file's bars, each number checked (market_numbers): decimals, prices above 0 and
    under the ceiling, no bar far outside its neighbours."""
    columns = dict((name, market_numbers.column_of(frame[name], path, name)) for name in FIELDS)
    market_numbers.check_bars(path, columns, PRICE_FIELDS, ("volume", "amount"))
    return columns


_STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}(:\d{2})?$")


def read_intraday_csv(path):
    frame = _read_frame(path, "datetime")
    texts = frame["datetime"].astype(str).str.strip()
    # Exchange local time only: a stamp with a UTC offset (or any other form) would shift or misread every bar.
    for n, text in enumerate(texts):
        if not _STAMP.match(text):
            raise ValueError("%s: row %d: time %r is not YYYY-MM-DD HH:MM[:SS] in exchange local time"
                             % (path, n + 1, text))
    texts = texts.str.replace("T", " ", regex=False)
    texts = texts.where(texts.str.len() > 16, texts + ":00")
    try:
        stamps = pd.to_datetime(texts, format="%Y-%m-%d %H:%M:%S")
    except ValueError as error:
        raise ValueError("%s: column datetime: %s" % (path, " ".join(str(error).split())))
    local_ms = stamps.values.astype("datetime64[ms]").astype(np.int64)
    return IntradayBars(timetags.local_ms_to_timetag(local_ms), _numbers(frame, path), str(path))


def read_daily_csv(path):
    frame = _read_frame(path, "date")
    keys = []
    for n, text in enumerate(frame["date"].astype(str)):
        try:
            keys.append(timetags.strict_date_key(text))
        except ValueError as error:
            raise ValueError("%s: row %d: %s" % (path, n + 1, error))
    return DailyBars(keys, _numbers(frame, path), str(path))


def _columns_from_rows(rows, source):
    columns = dict((name, []) for name in FIELDS)
    stamps = []
    for n, row in enumerate(rows):
        if len(row) not in (5, 6, 7):
            raise ValueError("%s: row %d needs (time, open, high, low, close[, volume[, amount]])"
                             % (source, n + 1))
        stamps.append(row[0])
        o, h, l, c = (float(v) for v in row[1:5])
        volume = float(row[5]) if len(row) > 5 else 0.0
        amount = float(row[6]) if len(row) > 6 else volume * c
        for name, value in zip(FIELDS, (o, h, l, c, volume, amount)):
            columns[name].append(value)
    return stamps, columns


def intraday_from_rows(rows, source="<rows>"):
    """Intraday bars from (datetime text, open, high, low, close[, volume[, amount]]) rows."""
    stamps, columns = _columns_from_rows(rows, source)
    tags = [timetags.timetag_from_local(timetags.parse_moment(s)) for s in stamps]
    return IntradayBars(tags, columns, source)


def daily_from_rows(rows, source="<rows>"):
    """Daily bars from (date text, open, high, low, close[, volume[, amount]]) rows."""
    stamps, columns = _columns_from_rows(rows, source)
    return DailyBars([timetags.date_key_of_text(s) for s in stamps], columns, source)
