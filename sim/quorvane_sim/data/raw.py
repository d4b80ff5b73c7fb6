"""Bars as one source gives them, before the checks: their times, their numbers, where each came from
in the source, and what reading them found out (the encoding, the header, the units, whether the
stamps are the bars' starts or ends). Text cells become numbers and times here, each refused in one
line naming its place and column when it is not one."""
import collections
import datetime
import re

import numpy as np

from ..i18n import N_, _
from . import periods
from .errors import DataError, place

PRICES = ("open", "high", "low", "close")
FIELDS = PRICES + ("volume", "amount")

_EPOCH_DAY = datetime.date(1970, 1, 1).toordinal()
_CST_MS = 8 * 3600 * 1000

# A number as a file writes one: digits with a point and an exponent, nothing else (float() also takes
# '2_8', 'nan', 'inf' and digits of other scripts, which no export means as a price).
NUMBER = re.compile(r"^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$")
_NUMBER_CHARACTERS = re.compile(r"^[0-9eE+\-.\n]*$")
_DATE = re.compile(r"^([0-9]{4})([-/.]?)([0-9]{1,2})\2([0-9]{1,2})$")
_TIME = re.compile(r"^([0-9]{1,2}):?([0-9]{2})(?::?([0-9]{2}))?$")
_DIGITS_ONLY = re.compile(r"^[0-9]{12}([0-9]{2})?$")

NOT_A_NUMBER = N_("%(file)s: %(place)s, column %(column)s: %(value)r is not a number")
NOT_A_PRICE = N_("%(file)s: %(place)s, column %(column)s: %(value)s is not a price (a price is above 0 and finite)")
NOT_A_QUANTITY = N_("%(file)s: %(place)s, column %(column)s: %(value)s cannot be a %(what)s (it must be 0 or more, "
                    "and finite)")
NOT_A_DATE = N_("%(file)s: %(place)s, column %(column)s: %(value)r is not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD)")
NOT_A_TIME = N_("%(file)s: %(place)s, column %(column)s: %(value)r is not a time of day (HH:MM, HH:MM:SS or HHMM)")
QUANTITIES = {"volume": N_("volume"), "amount": N_("amount")}


class RawBars(object):
    """One source's bars in its own order. ``daily``: the stamps are dates (YYYYMMDD) rather than bar
    end times (ms tags); ``columns``: {field: float64 array}; ``places``: the line, row or record of
    each bar (``word`` says which); ``seconds``: bars whose stamp has seconds (not on a minute);
    ``notes``: what reading found, one line each; ``title``: what a title line or the file's name
    said (a Title); ``minutes``: the spacing of intraday bars."""

    def __init__(self, source, daily, stamps, columns, places, word, notes=(), title=None, seconds=None):
        self.source = source
        self.daily = daily
        self.stamps = np.asarray(stamps, dtype=np.int64)
        self.columns = dict((f, np.asarray(columns[f], dtype=np.float64)) for f in FIELDS)
        self.places = np.asarray(places, dtype=np.int64)
        self.word = word
        self.notes = list(notes)
        self.title = title or Title()
        self.seconds = np.zeros(len(self.stamps), dtype=bool) if seconds is None else np.asarray(seconds, dtype=bool)
        self.minutes = None
        self.shift = 0  # ms from the source's stamp to the bar's end (a period, for stamps at the bars' starts)

    def __len__(self):
        return len(self.stamps)

    def where(self, i):
        """The place of bar ``i`` in the source: 'line 12'."""
        return place(self.word, int(self.places[i]))

    def time_text(self, i):
        """The stamp of bar ``i`` as the source writes it: 2021-04-22 09:30, or 2021-04-22 for a day."""
        return stamp_text(int(self.stamps[i]) - self.shift, self.daily)

    def end_text(self, i):
        """The end of bar ``i``, as the store keeps it: 2021-04-22 09:35, or 2021-04-22 for a day."""
        return stamp_text(int(self.stamps[i]), self.daily)

    def take(self, keep):
        """The bars where ``keep`` (a boolean array) is true, in the same order."""
        taken = RawBars(self.source, self.daily, self.stamps[keep], dict((f, self.columns[f][keep]) for f in FIELDS),
                        self.places[keep], self.word, self.notes, self.title, self.seconds[keep])
        taken.minutes = self.minutes
        taken.shift = self.shift
        return taken


class Title(object):
    """What a title line (or the file's name) says of the bars: code, name, period, adjustment
    ('none', 'front', 'back' or None when it says nothing)."""

    def __init__(self, code=None, guessed=False, name=None, period=None, adjustment=None, text=None):
        self.code = code
        self.guessed = guessed
        self.name = name
        self.period = period
        self.adjustment = adjustment
        self.text = text


def stamp_text(stamp, daily):
    if daily:
        return "%04d-%02d-%02d" % (stamp // 10000, stamp // 100 % 100, stamp % 100)
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=int(stamp) + _CST_MS)
    return moment.strftime("%Y-%m-%d %H:%M")


def numbers(texts, field, column, source, places, word):
    """float64 array of the cells ``texts`` of one column (``column``: its name in the source), each a
    finite number, prices above 0, volumes and amounts 0 or more; DataError naming the first that is not."""
    texts = [t.strip() for t in texts]
    values = None
    if _NUMBER_CHARACTERS.match("\n".join(texts)):
        try:
            values = np.array([float(t) for t in texts], dtype=np.float64)
        except ValueError:
            values = None
    if values is None:
        for i, text in enumerate(texts):
            if not NUMBER.match(text):
                raise DataError(_(NOT_A_NUMBER) % dict(file=source, place=place(word, int(places[i])), column=column,
                                                       value=text))
        values = np.array([float(t) for t in texts], dtype=np.float64)
    check_numbers(values, field, column, source, places, word)
    return values


def check_numbers(values, field, column, source, places, word):
    """DataError for the first value of ``values`` that is not finite, or not a price (above 0) in a
    price column, or below 0 in a volume or amount column."""
    values = np.asarray(values, dtype=np.float64)
    if field in PRICES:
        bad = ~(np.isfinite(values) & (values > 0))
        text = NOT_A_PRICE
    else:
        bad = ~(np.isfinite(values) & (values >= 0))
        text = NOT_A_QUANTITY
    if bad.any():
        i = int(np.argmax(bad))
        raise DataError(_(text) % dict(file=source, place=place(word, int(places[i])), column=column,
                                       value=repr(float(values[i])), what=_(QUANTITIES.get(field, field))))


def day_number(text):
    match = _DATE.match(text)
    if not match or (not match.group(2) and (len(match.group(3)) != 2 or len(match.group(4)) != 2)):
        raise ValueError(text)
    day = datetime.date(int(match.group(1)), int(match.group(3)), int(match.group(4)))
    return day.toordinal() - _EPOCH_DAY


def _minute_second(text):
    match = _TIME.match(text)
    if not match:
        raise ValueError(text)
    hour, minute, second = int(match.group(1)), int(match.group(2)), int(match.group(3) or 0)
    if hour > 23 or minute > 59 or second > 59:
        raise ValueError(text)
    return hour * 60 + minute, second


def _split_moment(text):
    """(date text, time text or None) of a cell holding a date and perhaps a time."""
    text = text.strip()
    if _DIGITS_ONLY.match(text):
        return text[:8], text[8:]
    for mark in (" ", "T"):
        if mark in text:
            day, _sep, time = text.partition(mark)
            return day.strip(), time.strip() or None
    return text, None


class Stamps(object):
    """The stamps of one source, as its cells give them: days (since 1970-01-01), minutes of the day
    (None for daily bars) and whether a stamp had seconds."""

    def __init__(self, days, minutes, seconds):
        self.days = days
        self.minutes = minutes
        self.seconds = seconds


def read_stamps(date_cells, time_cells, date_column, time_column, source, places, word):
    """The Stamps of a date column and an optional time column (cells as text); the date cells may hold
    the time too. DataError naming the first cell that is neither."""
    day_cache, time_cache = {}, {}
    days, minutes, seconds = [], [], []
    with_time = None
    for i, cell in enumerate(date_cells):
        day_text, time_text = _split_moment(cell)
        if time_cells is not None:
            time_text, column = time_cells[i].strip(), time_column
        else:
            column = date_column
        day = day_cache.get(day_text)
        if day is None:
            try:
                day = day_cache[day_text] = day_number(day_text)
            except ValueError:
                raise DataError(_(NOT_A_DATE) % dict(file=source, place=place(word, int(places[i])), column=date_column,
                                                     value=cell.strip()))
        days.append(day)
        if with_time is None:
            with_time = time_text is not None
        if with_time != (time_text is not None):
            raise DataError(_(NOT_A_TIME) % dict(file=source, place=place(word, int(places[i])), column=column,
                                                 value=(time_text or cell).strip()))
        if with_time:
            found = time_cache.get(time_text)
            if found is None:
                try:
                    found = time_cache[time_text] = _minute_second(time_text)
                except ValueError:
                    raise DataError(_(NOT_A_TIME) % dict(file=source, place=place(word, int(places[i])), column=column,
                                                         value=time_text))
            minutes.append(found[0])
            seconds.append(found[1] != 0)
    days = np.array(days, dtype=np.int64)
    if not with_time:
        return Stamps(days, None, np.zeros(len(days), dtype=bool))
    return Stamps(days, np.array(minutes, dtype=np.int64), np.array(seconds, dtype=bool))


def date_keys(days):
    """YYYYMMDD of day numbers since 1970-01-01."""
    dates = np.asarray(days, dtype=np.int64).astype("datetime64[D]")
    years = dates.astype("datetime64[Y]")
    months = dates.astype("datetime64[M]")
    return ((years.astype(np.int64) + 1970) * 10000 + ((months - years).astype(np.int64) + 1) * 100
            + (dates - months).astype(np.int64) + 1)


def tags_of(days, minutes):
    """Time tags (ms) of local day numbers and minutes of the day."""
    return (np.asarray(days, dtype=np.int64) * 1440 + np.asarray(minutes, dtype=np.int64)) * 60000 - _CST_MS


STARTS = N_("%(file)s: the stamps are the bars' start times (bars at 13:00, none at 11:30): stored by their end "
            "times, %(minutes)d minute(s) later, as every run reads them")
ENDS = N_("%(file)s: the stamps are the bars' end times (bars at 11:30 or 15:00, none at 13:00), as every run reads them")
ENDS_TAKEN = N_("%(file)s: whether the stamps are the bars' start or end times cannot be told (no bar at 11:30, "
                "13:00 or 15:00): taken as end times")
SPACING_UNKNOWN = N_("%(file)s: its bars are %(minutes)d minute(s) apart, which no period has (1, 5, 15, 30 or 60 "
                     "minutes)")
NO_SPACING = N_("%(file)s: its bars are all on different days, yet have times: the period cannot be told (give "
                "--period)")


def spacing(days, minutes):
    """The most common spacing in minutes between two bars of one day, None when no day has two."""
    same = days[1:] == days[:-1]
    steps = np.abs(minutes[1:] - minutes[:-1])[same]  # bars out of order still show their spacing; the checks refuse them
    steps = steps[steps > 0]
    if not len(steps):
        return None
    counts = collections.Counter(steps.tolist())
    return max(sorted(counts), key=lambda s: counts[s])


def intraday_stamps(stamps, source, given_minutes=None):
    """(end time tags, minutes of the period, the note on what the stamps are, the minutes from a stamp to
    the bar's end) of intraday Stamps: the
    bars' start times become their end times. The stamps are starts when bars stand at 13:00 and
    fewer at 11:30, ends when bars stand at 11:30 or 15:00; a 09:30 bar beside end times is the
    opening auction, which the checks drop."""
    minutes = spacing(stamps.days, stamps.minutes)
    if minutes is None:
        minutes = given_minutes
    if minutes is None:
        raise DataError(_(NO_SPACING) % dict(file=source))
    counts = collections.Counter(stamps.minutes.tolist())
    at_1300, at_1130, at_1500 = counts.get(13 * 60, 0), counts.get(11 * 60 + 30, 0), counts.get(15 * 60, 0)
    if at_1300 > at_1130:
        note = _(STARTS) % dict(file=source, minutes=minutes)
        shift = minutes
    elif at_1130 or at_1500:
        note = _(ENDS) % dict(file=source)
        shift = 0
    else:
        note = _(ENDS_TAKEN) % dict(file=source)
        shift = 0
    return tags_of(stamps.days, stamps.minutes + shift), minutes, note, shift


def check_period(minutes, source):
    """The period's name of a spacing of ``minutes``; DataError when no period has it."""
    name = periods.period_of(minutes)
    if name is None:
        raise DataError(_(SPACING_UNKNOWN) % dict(file=source, minutes=minutes))
    return name
