"""Time tags and bar times.

A time tag is an integer count of milliseconds since the Unix epoch, as real
terminals hand them out. Bar times are exchange local time, China Standard
Time (UTC+8, no daylight saving); everything here uses that fixed offset and
never the machine's time zone.
"""
import datetime as _dt
import re

CST = _dt.timezone(_dt.timedelta(hours=8), "CST")
_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)
_CST_OFFSET_MS = 8 * 3600 * 1000
_DIGITS = re.compile(r"[^0-9]")


_LOCAL_EPOCH = _dt.datetime(1970, 1, 1) + _dt.timedelta(milliseconds=_CST_OFFSET_MS)


def timetag_to_datetime(timetag, fmt):
    """Format a time tag (ms since the epoch) in China Standard Time."""
    if "%z" in fmt or "%Z" in fmt or ":z" in fmt:  # the zone's name or offset: the aware time knows it
        moment = _EPOCH + _dt.timedelta(milliseconds=int(timetag))
        return moment.astimezone(CST).strftime(fmt)
    return (_LOCAL_EPOCH + _dt.timedelta(milliseconds=int(timetag))).strftime(fmt)


def timetag_from_local(moment):
    """Time tag of a naive datetime read as China Standard Time."""
    delta = moment - _dt.datetime(1970, 1, 1)
    ms = (delta.days * 86400 + delta.seconds) * 1000 + delta.microseconds // 1000
    return ms - _CST_OFFSET_MS


def local_from_timetag(timetag):
    """Naive datetime in China Standard Time for a time tag."""
    return _dt.datetime(1970, 1, 1) + _dt.timedelta(milliseconds=int(timetag) + _CST_OFFSET_MS)


def local_ms_to_timetag(local_ms):
    """Time tags from milliseconds of naive local (CST) datetimes; works on numpy arrays."""
    return local_ms - _CST_OFFSET_MS


def date_key(timetag):
    """The CST date of a time tag as the integer YYYYMMDD."""
    d = local_from_timetag(timetag)
    return d.year * 10000 + d.month * 100 + d.day


def parse_moment(text, end_of_day=False):
    """Read a date or date-time text into a naive CST datetime.

    Accepts 'YYYYMMDD', 'YYYY-MM-DD', 'YYYYMMDDHHMM[SS]' and 'YYYY-MM-DD HH:MM[:SS]';
    a date alone means the start of that day, or its last second with end_of_day.
    Also accepts a datetime or date object.
    """
    if isinstance(text, _dt.datetime):
        return text.replace(tzinfo=None) if text.tzinfo is None else \
            text.astimezone(CST).replace(tzinfo=None)
    if isinstance(text, _dt.date):
        text = text.strftime("%Y%m%d")
    digits = _DIGITS.sub("", str(text))
    if len(digits) == 8:
        day = _dt.datetime.strptime(digits, "%Y%m%d")
        if end_of_day:
            return day.replace(hour=23, minute=59, second=59)
        return day
    if len(digits) == 12:
        return _dt.datetime.strptime(digits, "%Y%m%d%H%M")
    if len(digits) == 14:
        return _dt.datetime.strptime(digits, "%Y%m%d%H%M%S")
    raise ValueError("not a date or time: %r" % (text,))


_FILE_DATE = re.compile(r"^(\d{4})-?(\d{2})-?(\d{2})$")


def strict_date_key(text):
    """Integer YYYYMMDD of a file's date text, 'YYYY-MM-DD' or 'YYYYMMDD' and nothing else."""
    match = _FILE_DATE.match(str(text).strip())
    if not match:
        raise ValueError("date %r is not YYYY-MM-DD" % (text,))
    year, month, day = (int(x) for x in match.groups())
    _dt.date(year, month, day)  # an impossible day raises ValueError
    return year * 10000 + month * 100 + day


def date_key_of_text(text):
    """Integer YYYYMMDD of a date text such as '2023-01-16' or '20230116'."""
    digits = _DIGITS.sub("", str(text))
    if len(digits) < 8:
        raise ValueError("not a date: %r" % (text,))
    return int(digits[:8])


def texts_of(timetags):
    """'YYYY-MM-DD HH:MM:SS' of many time tags at once, in China Standard Time: what
    timetag_to_datetime(tag, "%Y-%m-%d %H:%M:%S") gives for each, as a list of str."""
    import numpy as np

    local = np.asarray(timetags, dtype=np.int64) + _CST_OFFSET_MS
    texts = np.datetime_as_string(local.astype("datetime64[ms]"), unit="s")
    return [text.replace("T", " ") for text in texts.tolist()]


def date_keys_of(timetags):
    """date_key of many time tags at once: a numpy array of the CST dates as YYYYMMDD."""
    import numpy as np

    local = np.asarray(timetags, dtype=np.int64) + _CST_OFFSET_MS
    days = (local // 86400000).astype("datetime64[D]")
    years = days.astype("datetime64[Y]")
    months = days.astype("datetime64[M]")
    year = years.astype(np.int64) + 1970
    month = (months - years).astype(np.int64) + 1
    day = (days - months).astype(np.int64) + 1
    return year * 10000 + month * 100 + day
