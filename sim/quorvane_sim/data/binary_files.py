"""The binary day and minute files that Chinese charting software keeps on disk, one file per security
and period, named by market and number (sh510300.day, sz159915.lc5).

Both are bare sequences of 32-byte little-endian records, oldest first, with no header:

* day files (.day), one record a trading day: the date as the number YYYYMMDD (unsigned 32 bits); open,
  high, low and close as whole numbers (unsigned 32 bits) in hundredths of a yuan for shares and in
  thousandths for funds, which the file does not say (so the scale is told by the code and checked
  against amount / volume, which is the day's average price); the amount in yuan (32-bit float); the
  volume in shares (32 bits); 4 bytes we do not use.
* minute files (.lc1 one minute, .lc5 five minutes), one record a bar: the day packed in 16 bits as
  (year - 2004) x 2048 + month x 100 + day; the bar's end as minutes after midnight (16 bits); open,
  high, low, close and the amount as 32-bit floats; the volume (32 bits); 4 bytes we do not use.
  A 32-bit float holds a price only to about seven digits: prices are taken to the tick, 0.001 for
  funds and 0.01 for shares (checked: every price must lie on that grid within the float's
  precision), and amounts to the fen."""
import io
import os

import numpy as np

from ..i18n import N_, _
from . import codes, raw
from .errors import DataError, place

RECORD = 32
DAY = np.dtype([("date", "<u4"), ("open", "<u4"), ("high", "<u4"), ("low", "<u4"), ("close", "<u4"),
                ("amount", "<f4"), ("volume", "<u4"), ("unused", "<u4")])
MINUTE = np.dtype([("day", "<u2"), ("minute", "<u2"), ("open", "<f4"), ("high", "<f4"), ("low", "<f4"),
                   ("close", "<f4"), ("amount", "<f4"), ("volume", "<i4"), ("unused", "<u4")])
EXTENSIONS = {".day": "daily", ".lc1": "1min", ".lc5": "5min"}
FIELD_NAMES = {"date": N_("date"), "day": N_("date"), "minute": N_("time"), "open": N_("open"), "high": N_("high"),
               "low": N_("low"), "close": N_("close"), "amount": N_("amount"), "volume": N_("volume")}

EMPTY = N_("%(file)s: empty: no bars")
CUT = N_("%(file)s: %(size)d bytes are no whole number of %(record)d-byte records: the file is cut short (its last "
         "record, record %(last)d, has %(left)d of %(record)d bytes)")
NOT_A_DATE = N_("%(file)s: %(place)s: %(value)d in the date field is no date: not a %(kind)s of the public layout")
NOT_A_MINUTE = N_("%(file)s: %(place)s: %(value)d in the time field is no minute of a day: not a %(kind)s of the "
                  "public layout")
KINDS = {"daily": N_("day file"), "1min": N_("minute file"), "5min": N_("minute file")}
NO_CODE = N_("%(file)s: the code of the security cannot be told from the file's name (sh510300.day, sz159915.lc5): "
             "give --code")
SCALE = N_("%(file)s: prices in %(unit)s, as %(kind)s's (%(why)s)")
SCALE_UNITS = {100: N_("hundredths of a yuan"), 1000: N_("thousandths of a yuan")}
SCALE_KINDS = {100: N_("a share"), 1000: N_("a fund")}
SCALE_CHECKED = N_("checked: amount / volume, the average price, lies within the day's low and high on %(share)s of "
                   "the days that traded")
SCALE_AGAINST = N_("the code says %(expected)s, but only this scale makes amount / volume, the average price, lie "
                   "within the day's low and high (on %(share)s of the days that traded)")
SCALE_UNCHECKED = N_("by the code; no day traded, so amount / volume could not check it")
NO_SCALE = N_("%(file)s: amount / volume, the average price, fits the prices neither in hundredths nor in thousandths "
              "of a yuan (on %(share)s of the days at best): not a day file of the public layout, or its amounts "
              "are damaged")
LOTS = N_("%(file)s: the volume is in lots of 100 (amount / volume is 100 times the day's prices): stored as shares, "
         "100 times the file's number")
TICK = N_("%(file)s: prices taken to the tick of %(tick)s CNY, as %(kind)s's, and amounts to the fen (the file holds "
          "32-bit floats)")
TICK_AGAINST = N_("%(file)s: prices taken to 0.001 CNY: the code says a share, whose tick is 0.01, but its prices "
                  "have a third decimal")
OFF_TICK = N_("%(file)s: %(place)s, %(field)s: %(value)r lies on no tick of 0.001 CNY: not a minute file of the "
              "public layout")


def _name(field):
    return _(FIELD_NAMES[field])


def _kind(period):
    return _(KINDS[period])


def is_binary(path):
    return os.path.splitext(path)[1].lower() in EXTENSIONS


def _records(path, dtype, kind):
    source = os.path.basename(path)
    with io.open(path, "rb") as handle:
        data = handle.read()
    if not data:
        raise DataError(_(EMPTY) % dict(file=source))
    if len(data) % RECORD:
        raise DataError(_(CUT) % dict(file=source, size=len(data), record=RECORD, last=len(data) // RECORD + 1,
                                      left=len(data) % RECORD))
    return np.frombuffer(data, dtype=dtype), source


def _check_floats(records, source, kind):
    places = np.arange(1, len(records) + 1)
    for field in raw.FIELDS:
        raw.check_numbers(records[field].astype(np.float64), field, _name(field), source, places, "record")


def read(path, code=None):
    """(RawBars, code, guessed) of a day or minute file; ``code`` given, else from the file's name."""
    period = EXTENSIONS[os.path.splitext(path)[1].lower()]
    source = os.path.basename(path)
    named, guessed = codes.code_of_file(path)
    code = code or named
    if code is None:
        raise DataError(_(NO_CODE) % dict(file=source))
    if period == "daily":
        found = _read_day(path, code)
    else:
        found = _read_minutes(path, code, period)
    found.title = raw.Title(code=named, guessed=guessed, period=period)
    return found


def _read_day(path, code):
    records, source = _records(path, DAY, "daily")
    places = np.arange(1, len(records) + 1)
    keys = records["date"].astype(np.int64)
    years, months, days = keys // 10000, keys // 100 % 100, keys % 100
    plausible = (years >= 1990) & (years <= 2100) & (months >= 1) & (months <= 12) & (days >= 1) & (days <= 31)
    if not plausible.all():
        i = int(np.argmax(~plausible))
        raise DataError(_(NOT_A_DATE) % dict(file=source, place=place("record", i + 1), value=int(keys[i]),
                                             kind=_kind("daily")))
    raw.read_stamps(["%08d" % k for k in keys], None, _name("date"), None, source, places, "record")
    ints = dict((f, records[f].astype(np.float64)) for f in raw.PRICES)
    volume = records["volume"].astype(np.float64)
    amount = np.round(records["amount"].astype(np.float64), 2)
    raw.check_numbers(volume, "volume", _name("volume"), source, places, "record")
    raw.check_numbers(amount, "amount", _name("amount"), source, places, "record")
    for field in raw.PRICES:
        raw.check_numbers(ints[field], field, _name(field), source, places, "record")
    scale, unit, why = _scale(ints, volume, amount, code, source)
    columns = dict((f, np.round(ints[f] / scale, 3)) for f in raw.PRICES)
    columns.update(volume=volume * unit, amount=amount)
    notes = [_(SCALE) % dict(file=source, unit=_(SCALE_UNITS[scale]), kind=_(SCALE_KINDS[scale]), why=why)]
    if unit != 1:
        notes.append(_(LOTS) % dict(file=source))
    return raw.RawBars(source, True, keys, columns, places, "record", notes)


def _scale(ints, volume, amount, code, source):
    """(the price scale of a day file, 100 or 1000; the volume's unit, 1 share or a lot of 100; the words on
    how they were told): the pair that puts amount / volume, the day's average price, within the day's low
    and high on the most days, the code's scale first on a tie."""
    expected = 1000 if codes.decimals(code) == 3 else 100
    traded = volume > 0
    if not traded.any():
        return expected, 1, _(SCALE_UNCHECKED)
    fits = {}
    for scale in (100, 1000):
        low, high = ints["low"][traded] / scale, ints["high"][traded] / scale
        slack = 0.002 * high + 0.001  # the amount is a 32-bit float
        for unit in (1, 100):
            average = amount[traded] / (volume[traded] * unit)
            fits[(scale, unit)] = float(np.mean((average >= low - slack) & (average <= high + slack)))
    best = max(fits, key=lambda k: (fits[k], k[0] == expected, k[1] == 1))
    share = "%.0f %%" % (100 * fits[best])
    if fits[best] < 0.9:
        raise DataError(_(NO_SCALE) % dict(file=source, share=share))
    if best[0] == expected:
        return best[0], best[1], _(SCALE_CHECKED) % dict(share=share)
    return best[0], best[1], _(SCALE_AGAINST) % dict(expected=_(SCALE_KINDS[expected]), share=share)


def _read_minutes(path, code, period):
    kind = _kind(period)
    records, source = _records(path, MINUTE, period)
    places = np.arange(1, len(records) + 1)
    packed = records["day"].astype(np.int64)
    years, months, days = packed // 2048 + 2004, packed % 2048 // 100, packed % 2048 % 100
    texts = []
    for i in range(len(records)):
        if not (1 <= months[i] <= 12 and 1 <= days[i] <= 31):
            raise DataError(_(NOT_A_DATE) % dict(file=source, place=place("record", i + 1), value=int(packed[i]),
                                                 kind=kind))
        texts.append("%04d%02d%02d" % (years[i], months[i], days[i]))
    minutes = records["minute"].astype(np.int64)
    if (minutes >= 1440).any():
        i = int(np.argmax(minutes >= 1440))
        raise DataError(_(NOT_A_MINUTE) % dict(file=source, place=place("record", i + 1), value=int(minutes[i]),
                                               kind=kind))
    try:
        stamps = raw.read_stamps(texts, None, _name("date"), None, source, places, "record")
    except DataError:
        raise
    _check_floats(records, source, kind)
    prices = dict((f, records[f].astype(np.float64)) for f in raw.PRICES)
    decimals, notes = _decimals(prices, code, source, places)
    columns = dict((f, np.round(prices[f], decimals)) for f in raw.PRICES)
    columns["volume"] = records["volume"].astype(np.float64)
    columns["amount"] = np.round(records["amount"].astype(np.float64), 2)
    stamps = raw.Stamps(stamps.days, minutes, np.zeros(len(records), dtype=bool))
    tags, spacing, note, shift = raw.intraday_stamps(stamps, source, 1 if period == "1min" else 5)
    found = raw.RawBars(source, False, tags, columns, places, "record", notes + [note])
    found.minutes = spacing
    found.shift = shift * 60000
    return found


def _on_grid(values, step):
    """Whether each float32 value lies on the grid of ``step`` within the float's precision."""
    nearest = np.round(values / step) * step
    return np.abs(values - nearest) <= np.abs(values) * 2.0 ** -23 + 1e-9


def _decimals(prices, code, source, places):
    """(decimals, notes) the prices of a minute file are taken to: 2 for shares, 3 for funds and bonds; a
    share's file whose prices have a third decimal is taken to 3, and said; a price on no 0.001 tick is
    refused."""
    expected = codes.decimals(code)
    for field in raw.PRICES:
        off = ~_on_grid(prices[field], 0.001)
        if off.any():
            i = int(np.argmax(off))
            raise DataError(_(OFF_TICK) % dict(file=source, place=place("record", int(places[i])), field=field,
                                               value=float(prices[field][i])))
    if expected == 2 and not all(_on_grid(prices[f], 0.01).all() for f in raw.PRICES):
        return 3, [_(TICK_AGAINST) % dict(file=source)]
    kind = _(SCALE_KINDS[1000 if expected == 3 else 100])
    return expected, [_(TICK) % dict(file=source, tick="0.001" if expected == 3 else "0.01", kind=kind)]
