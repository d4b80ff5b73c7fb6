"""Market-data answers in the shapes a real terminal gives them (pandas objects).

Everything is as known at the current bar: intraday bars up to and including
it, daily bars of the completed days before its date, and adjustments from the
events whose ex-date is on or before that date. In live mode the current bar is
shown as it forms (see formed_bar): the k-th of N calls on a bar sees it part of
the way from its open along the path open, nearer extreme, farther extreme, close.
"""
import numpy as np
import pandas as pd

from . import bars, timetags, dividends

INTRADAY_PERIODS = ("follow", "tick", "1m", "3m", "5m", "10m", "15m", "30m", "60m", "1h")
DAILY_PERIODS = ("1d",)


def _object_index(texts):
    # Python str labels: pandas 3 would otherwise infer its own string dtype.
    return pd.Index(list(texts), dtype=object)


_FIELD_INDEXES = {}


def _field_index(fields):
    key = tuple(fields)
    index = _FIELD_INDEXES.get(key)
    if index is None:
        index = _FIELD_INDEXES[key] = _object_index(key)
    return index


def _fields(fields):
    if isinstance(fields, str):
        fields = [fields]
    fields = list(fields) or list(bars.FIELDS)
    for name in fields:
        if name not in bars.FIELDS:
            raise KeyError("unknown market data field %r (known: %s)" % (name, ", ".join(bars.FIELDS)))
    return fields


def _codes(stock_code):
    if isinstance(stock_code, str):
        return [stock_code]
    return list(stock_code)


def _is_daily(period):
    if period in DAILY_PERIODS:
        return True
    if period in INTRADAY_PERIODS:
        return False
    raise ValueError("unsupported period %r (intraday: %s; daily: 1d)" % (period, ", ".join(INTRADAY_PERIODS)))


def _point(a, b, t):
    """A price on the way from a to b, on the 0.001 grid of quotes, never beyond a or b."""
    if t >= 1.0:
        return b
    value = round(a + (b - a) * t, 3)
    return min(max(value, min(a, b)), max(a, b))


def formed_bar(o, h, l, c, volume, amount, step, steps):
    """A bar as the step-th of steps calls on it sees it: the part of the path open -> nearer of high and
    low -> the other -> close covered by then, cut into equal lengths; the first call sees only the open,
    the last (from the second call on) the whole bar. Volume and amount grow in proportion.
    Returns {field: value}."""
    if steps <= 1 or step <= 1:
        done = 0.0
    else:
        done = min(1.0, (step - 1) / float(steps - 1))
    if done >= 1.0:
        return {"open": o, "high": h, "low": l, "close": c, "volume": volume, "amount": amount}
    # The nearer extreme first; a tie goes the bar's way: down first when it closes at or above its open.
    down_first = abs(o - l) < abs(h - o) or (abs(o - l) == abs(h - o) and c >= o)
    path = [o, l, h, c] if down_first else [o, h, l, c]
    lengths = [abs(path[i + 1] - path[i]) for i in range(3)]
    left = done * sum(lengths)
    seen = [o]
    price = o
    for i, length in enumerate(lengths):
        if left <= 0:
            break
        if left >= length:
            price = path[i + 1]
            left -= length
        else:
            price = _point(path[i], path[i + 1], left / length)
            left = 0
        seen.append(price)
    return {"open": o, "high": max(seen), "low": min(seen), "close": price, "volume": volume * done,
            "amount": amount * done}


def _bound(text, end_of_day):
    if text in (None, ""):
        return None
    return timetags.parse_moment(text, end_of_day=end_of_day)


_SLOW = object()  # a bar whose answer the general way gives (it raises there, as it would)


class MarketData(object):
    """Answers get_market_data / get_market_data_ex for one terminal.

    clock: (the bar times of the terminal's clock, their date keys): with it, the answers for the
    current bar of a code (whole bars) come from a table by bar time made once per code and request,
    for all the bars of the clock at once."""

    def __init__(self, market, plain_current_bar=False, clock=None):
        self.market = market
        self.plain_current_bar = plain_current_bar
        self._last = (None, None)
        # (bar time tag, step, steps) while a live call sees the bar of that time forming; None: whole bars.
        self.forming = None
        self._clock = clock
        self._current = {}  # (code, fields, period, dividend_type, skip_paused): {bar time: values or None}

    def _current_table(self, key):
        """{bar time of the clock: the values of the fields (or None: no bar)} for a current-bar
        request, as ``latest`` gives them; None when the request takes the general way."""
        code, fields, period, dividend_type, skip_paused = key
        if self._clock is None or period not in INTRADAY_PERIODS or any(name not in bars.FIELDS for name in fields):
            return None
        times, today_keys = self._clock
        found = dict.fromkeys(times.tolist())
        table = self.market.intraday.get(code)
        if table is not None and len(table.tags):
            rows = np.searchsorted(table.tags, times, side="right") - 1
            known = rows >= 0
            safe = np.maximum(rows, 0)
            if not skip_paused:
                known &= table.tags[safe] == times
            keys = self.market.intraday_date_keys(code)[safe]
            columns = [table.column(name)[safe].tolist() for name in fields]
            prices = [name in bars.PRICE_FIELDS for name in fields]
            keys, today_keys, known = keys.tolist(), today_keys.tolist(), known.tolist()
            events = self.market.events_for(code)
            for i, now in enumerate(times.tolist()):
                if not known[i]:
                    continue
                if keys[i] == today_keys[i]:
                    found[now] = tuple(column[i] for column in columns)
                    continue
                try:
                    factors = dividends.factors_for(dividend_type, [keys[i]], events, today_keys[i])
                except ValueError:
                    found[now] = _SLOW
                    continue
                factor = 1.0 if factors is None else float(factors[0])
                found[now] = tuple(column[i] * factor if price else column[i] for column, price in zip(columns, prices))
        return found

    def _formed(self, table, row):
        """{field: value} of the bar at row as the current call sees it, or None for the whole bar."""
        if self.forming is None or row < 0:
            return None
        tag, step, steps = self.forming
        if int(table.tags[row]) != tag:
            return None
        return formed_bar(*[float(table.column(name)[row]) for name in bars.FIELDS] + [step, steps])

    def _date_key(self, now):
        tag, key = self._last
        if tag != now:
            key = timetags.date_key(now)
            self._last = (now, key)
        return key

    # ---- row selection ------------------------------------------------------------

    def _daily_rows(self, code, today, start, end, count):
        table = self.market.daily.get(code)
        if table is None:
            return None, None
        stop = table.count_before(today)  # completed days only
        begin = 0
        if start is not None:
            begin = max(begin, int(np.searchsorted(table.keys, _day_key(start), side="left")))
        if end is not None:
            stop = min(stop, int(np.searchsorted(table.keys, _day_key(end), side="right")))
        begin = _apply_count(begin, stop, count)
        return table, (begin, max(begin, stop))

    def _intraday_rows(self, code, now, start, end, count):
        table = self.market.intraday.get(code)
        if table is None:
            return None, None
        stop = table.index_at_or_before(now) + 1
        begin = 0
        if start is not None:
            begin = max(begin, int(np.searchsorted(table.tags, timetags.timetag_from_local(start), side="left")))
        if end is not None:
            stop = min(stop, int(np.searchsorted(table.tags, timetags.timetag_from_local(end), side="right")))
        begin = _apply_count(begin, stop, count)
        return table, (begin, max(begin, stop))

    def _frame(self, code, daily, table, span, fields, dividend_type, today):
        begin, stop = span
        if daily:
            labels = table.dates[begin:stop]
            keys = table.keys[begin:stop]
        else:
            labels = self.market.intraday_index_texts(code)[begin:stop]
            keys = self.market.intraday_date_keys(code)[begin:stop]
        factors = dividends.factors_for(dividend_type, keys, self.market.events_for(code), today)
        formed = None if daily or stop <= begin else self._formed(table, stop - 1)
        columns = {}
        for name in fields:
            values = np.array(table.column(name)[begin:stop], dtype=np.float64)
            if formed is not None:
                values[-1] = formed[name]
            if factors is not None and name in bars.PRICE_FIELDS:
                values = values * factors
            columns[name] = values
        return pd.DataFrame(columns, index=_object_index(labels), columns=fields)

    def history(self, code, now, fields, period, start_time, end_time, count, dividend_type):
        """Table of the code's bars (index texts, one column per field), or None if unknown."""
        daily = _is_daily(period)
        today = self._date_key(now)
        start, end = _bound(start_time, False), _bound(end_time, True)
        if daily:
            table, span = self._daily_rows(code, today, start, end, count)
        else:
            table, span = self._intraday_rows(code, now, start, end, count)
        if table is None:
            return None
        return self._frame(code, daily, table, span, fields, dividend_type, today)

    def latest(self, code, now, fields, period, dividend_type, skip_paused):
        """The code's current bar (or, for daily, the last completed day) by field name."""
        today = self._date_key(now)
        if _is_daily(period):
            table = self.market.daily.get(code)
            if table is None:
                return None
            row = table.count_before(today) - 1
            key = int(table.keys[row]) if row >= 0 else None
        else:
            table = self.market.intraday.get(code)
            if table is None:
                return None
            row = table.index_at_or_before(now)
            if row >= 0 and not skip_paused and table.tags[row] != now:
                row = -1
            key = int(self.market.intraday_date_keys(code)[row]) if row >= 0 else None
        if row < 0:
            return None
        factor = 1.0
        if key != today:
            factors = dividends.factors_for(dividend_type, [key], self.market.events_for(code), today)
            factor = 1.0 if factors is None else float(factors[0])
        formed = None if _is_daily(period) else self._formed(table, row)
        values = []
        for name in fields:
            value = formed[name] if formed is not None else float(table.column(name)[row])
            if name in bars.PRICE_FIELDS:
                value *= factor
            values.append(value)
        if self.plain_current_bar:
            return dict(zip(fields, values))
        return pd.Series(np.array(values, dtype=np.float64), index=_field_index(fields), name=code)

    # ---- the two terminal calls ---------------------------------------------------

    def get_market_data(self, now, fields, stock_code, start_time, end_time, skip_paused, period,
                        dividend_type, count):
        if (count == -1 and self.forming is None and not start_time and not end_time and type(fields) is list
                and type(stock_code) is list and len(stock_code) == 1 and fields):
            # the current bar of one code, whole: from the code's table made once
            key = (stock_code[0], tuple(fields), period, dividend_type, bool(skip_paused))
            try:
                table = self._current.get(key)
                if table is None:
                    table = self._current[key] = self._current_table(key) or False
            except TypeError:  # a code or field that cannot be a key: the general way says what is wrong
                table = False
            if table is not False:
                values = table.get(now, _SLOW)
                if values is None:
                    return None
                if values is not _SLOW:
                    if self.plain_current_bar:
                        return dict(zip(key[1], values))
                    return pd.Series(np.array(values, dtype=np.float64), index=_field_index(key[1]),
                                     name=key[0])
        fields, codes = _fields(fields), _codes(stock_code)
        if not codes:
            raise ValueError("get_market_data needs at least one code in stock_code")
        count = int(count)
        current = count == -1 and not start_time and not end_time
        if current:
            rows = [(code, self.latest(code, now, fields, period, dividend_type, skip_paused)) for code in codes]
            if len(codes) == 1:
                return rows[0][1]
            known = [(code, row) for code, row in rows if row is not None]
            if not known:
                return None
            if self.plain_current_bar:
                return dict(known)
            return pd.DataFrame([list(row.values) for _, row in known],
                                index=_object_index([c for c, _ in known]), columns=fields)
        tables = [(code, self.history(code, now, fields, period, start_time, end_time, count, dividend_type))
                  for code in codes]
        if len(codes) == 1:
            return tables[0][1]
        known = dict((code, table) for code, table in tables if table is not None)
        return known or None

    def get_market_data_ex(self, now, fields, stock_code, period, start_time, end_time, count,
                           dividend_type):
        fields, codes = _fields(fields), _codes(stock_code)
        result = {}
        for code in codes:
            table = self.history(code, now, fields, period, start_time, end_time, int(count), dividend_type)
            if table is not None:
                result[code] = table
        return result or None


def _day_key(moment):
    return moment.year * 10000 + moment.month * 100 + moment.day


def _apply_count(begin, stop, count):
    if count is not None and count > 0:
        return max(begin, stop - count)
    return begin
