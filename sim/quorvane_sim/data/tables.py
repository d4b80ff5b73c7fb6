"""Tables of bars as traders' software exports them (CSV, TXT, Excel) and as a fetch answers: the
header found among the first lines under any of the usual names of the columns, Chinese or English, a
title line above it and a note line at the end tolerated, the date and the time in one column or two.
Every cell comes as text (raw.py reads them), so that a sheet's numbers and a fetched frame's are read
exactly as a text file's."""
import csv
import datetime
import io
import os
import re

import numpy as np

from ..i18n import N_, _, listing
from . import codes, periods, raw
from .errors import DataError, place

# The columns by field, as exports name them (compared without case, spaces and a unit in brackets).
COLUMN_NAMES = (
    ("date", ("日期", "date", "交易日期", "trade_date", "day", "净值日期")),
    ("time", ("时间", "time", "交易时间", "trade_time", "datetime", "日期时间", "时刻")),
    ("open", ("开盘", "开盘价", "open", "今开")),
    ("high", ("最高", "最高价", "high")),
    ("low", ("最低", "最低价", "low")),
    ("close", ("收盘", "收盘价", "close")),
    ("volume", ("成交量", "volume", "vol", "成交数量", "总手")),
    ("amount", ("成交额", "成交金额", "amount", "turnover", "money", "金额")),
)
_BY_NAME = dict((name.lower(), field) for field, names in COLUMN_NAMES for name in names)
_UNIT = re.compile(r"^(.*?)\s*[(（\[]([^)）\]]*)[)）\]]$")
_LOTS_UNITS = ("手", "lot", "lots", "hand", "hands")
_SHARE_UNITS = ("股", "份", "shares", "share", "units")
HEADER_LINES = 10  # the header is looked for among the first lines that are not empty
_LOOKS_LIKE_A_DATE = re.compile(r"^[0-9]{4}[-/.]?[0-9]{1,2}")

_PERIOD_WORDS = (("1分钟", "1min"), ("5分钟", "5min"), ("15分钟", "15min"), ("30分钟", "30min"), ("60分钟", "60min"),
                 ("日线", "daily"), ("1min", "1min"), ("5min", "5min"), ("15min", "15min"), ("30min", "30min"),
                 ("60min", "60min"), ("daily", "daily"), ("_day", "daily"))
_ADJUSTMENTS = (("不复权", "none"), ("前复权", "front"), ("后复权", "back"))

NOT_TEXT = N_("%(file)s: not a table of bars: neither UTF-8 nor GBK text (as %(encoding)s, which reads further, it "
              "breaks at line %(line)d, column %(column)d: byte 0x%(byte)02x)")
ENCODING_NAMES = {"utf-8": "UTF-8", "gbk": "GBK"}
BINARY = N_("%(file)s: not a table of bars: it holds zero bytes, as binary files do (the day and minute files of "
            "charting software are read by their names: .day, .lc1, .lc5)")
EMPTY = N_("%(file)s: empty: no bars")
NO_HEADER = N_("%(file)s: no header with the columns of bars among its first %(lines)d lines (it needs a date, open, "
               "high, low and close, named as exports name them, e.g. 日期 开盘 最高 最低 收盘 or date,open,high,low,"
               "close; first line: %(first)r)")
MISSING = N_("%(file)s: the header on %(place)s has no column for %(fields)s (it has %(columns)s)")
TWICE = N_("%(file)s: the header on %(place)s names %(field)s twice (%(columns)s)")
FIELD_COUNT = N_("%(file)s: %(place)s has %(found)d field(s), the header on %(header)s has %(expected)d: %(text)r")
NOT_A_BAR = N_("%(file)s: %(place)s is no bar: %(text)r")
NO_ROWS = N_("%(file)s: the header on %(place)s, but no bar below it")
READ_AS_GBK = N_("%(file)s: GBK text")
HEADER_AT = N_("%(file)s: header on %(place)s (%(columns)s)")
TITLE_LINE = N_("%(file)s: title %(text)r")
UNUSED = N_("%(file)s: did not use the column(s) %(columns)s")
NOTE_LINES = N_("%(file)s: could not use %(places)s at its end, no bars: %(text)r")
LOTS = N_("%(file)s: the volume is in lots of 100 (%(why)s): stored as shares, 100 times the file's number")
LOTS_HEADER = N_("its header says so")
LOTS_AMOUNT = N_("the amount is about 100 times volume x close")
NO_AMOUNT = N_("%(file)s: no column of amounts: the amount of each bar is taken as volume x close")
ADJUSTED = N_("%(file)s: its title says %(word)s, prices adjusted for dividends: the store keeps the prices as traded "
              "(不复权), from which every run adjusts them itself; export the bars unadjusted")
EXCEL_NEEDS = N_("%(file)s: reading Excel files needs %(package)s: pip install \"quorvane[excel]\"")
NOT_EXCEL = N_("%(file)s: not a workbook that %(package)s can read: %(error)s")


def column_key(name):
    """(field or None, unit or None) of a column's name."""
    text = name.strip().strip('"').lstrip("\ufeff").strip()
    unit = None
    found = _UNIT.match(text)
    if found:
        text, unit = found.group(1).strip(), found.group(2).strip().lower()
    return _BY_NAME.get(text.replace(" ", "").lower()), unit


def decode(data, source):
    """(text, encoding) of a file's bytes: UTF-8 (with or without a byte-order mark), else GBK; DataError
    for bytes that are neither, naming the line and column where the reading that goes further breaks."""
    if b"\x00" in data:
        raise DataError(_(BINARY) % dict(file=source))
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    breaks = {}
    for encoding in ("utf-8", "gbk"):
        try:
            return data.decode(encoding), encoding
        except UnicodeDecodeError as error:
            breaks[encoding] = error.start
    encoding = max(breaks, key=lambda e: breaks[e])
    at = breaks[encoding]
    before = data[:at]
    line = before.count(b"\n") + 1
    column = at - (before.rfind(b"\n") + 1) + 1
    raise DataError(_(NOT_TEXT) % dict(file=source, encoding=ENCODING_NAMES[encoding], line=line, column=column,
                                       byte=bytearray(data[at:at + 1])[0]))


def _splitter(header_line):
    """How the cells of a line are cut, as its header line shows: tabs, commas, semicolons, else spaces."""
    for mark in ("\t", ",", ";"):
        if mark in header_line:
            if mark == "\t":
                return lambda line: [c.strip() for c in line.split("\t")]
            return lambda line, mark=mark: [c.strip() for c in next(csv.reader([line], delimiter=mark))]
    return lambda line: line.split()


def text_rows(path):
    """(rows, notes) of a text export: rows are (line number, text) of its lines that are not empty."""
    source = os.path.basename(path)
    with io.open(path, "rb") as handle:
        data = handle.read()
    if not data.strip():
        raise DataError(_(EMPTY) % dict(file=source))
    text, encoding = decode(data, source)
    notes = [_(READ_AS_GBK) % dict(file=source)] if encoding == "gbk" else []
    lines = [(n, line) for n, line in enumerate(text.splitlines(), 1) if line.strip()]
    return lines, notes


def read_text(path, given=None):
    """RawBars of a CSV or TXT export."""
    lines, notes = text_rows(path)
    return read_lines(lines, os.path.basename(path), "line", notes, path, given)


def cell_text(value):
    """A sheet's or a frame's cell as the text a file would hold (numbers in their shortest exact form)."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        value = float(value)
        if value == value and abs(value) < 1e15 and value.is_integer():
            return str(int(value))
        return repr(value)
    if isinstance(value, datetime.datetime) or hasattr(value, "to_pydatetime"):
        moment = value.to_pydatetime() if hasattr(value, "to_pydatetime") else value
        if moment.hour or moment.minute or moment.second:
            return moment.strftime("%Y-%m-%d %H:%M:%S")
        return moment.strftime("%Y-%m-%d")
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    if isinstance(value, datetime.time):
        return value.strftime("%H:%M:%S")
    return str(value)


def read_cells(cells_rows, source, word, notes=(), path=None, given=None):
    """RawBars of rows of cells ((place, [values])), a sheet's or a fetched frame's."""
    rows = [(n, [cell_text(v) for v in cells]) for n, cells in cells_rows]
    rows = [(n, cells) for n, cells in rows if any(c.strip() for c in cells)]
    return _read(rows, source, word, list(notes), path, given, lambda cells: cells)


def read_lines(lines, source, word, notes, path=None, given=None):
    """RawBars of the lines ((number, text)) of a text export."""
    header_at = _header_index([(n, _splitter(line)(line)) for n, line in lines[:HEADER_LINES]])
    if header_at is None:
        raise DataError(_(NO_HEADER) % dict(file=source, lines=HEADER_LINES, first=lines[0][1][:80] if lines else ""))
    split = _splitter(lines[header_at][1])
    rows = [(n, line) for n, line in lines]
    return _read(rows, source, word, notes, path, given, split, header_at)


def _header_index(rows):
    """The index of the first row that names a date (or a time) and three more columns of bars: the
    header, which read() then holds to naming every column it needs."""
    for i, (_n, cells) in enumerate(rows):
        fields = set(column_key(c)[0] for c in cells) - {None}
        if ("date" in fields or "time" in fields) and len(fields - {"date", "time"}) >= 3:
            return i
    return None


def read_excel(path, given=None):
    """RawBars of the first sheet of an Excel workbook (.xlsx through openpyxl, .xls through xlrd)."""
    source = os.path.basename(path)
    with io.open(path, "rb") as handle:
        start = handle.read(8)
    if not start:
        raise DataError(_(EMPTY) % dict(file=source))
    if start.startswith(b"PK"):
        rows = _xlsx_rows(path, source)
    elif start.startswith(b"\xd0\xcf\x11\xe0"):
        rows = _xls_rows(path, source)
    else:  # an export that names its text .xls, as some software does
        return read_text(path, given)
    return read_cells(rows, source, "row", (), path, given)


def _xlsx_rows(path, source):
    try:
        import openpyxl
    except ImportError:
        raise DataError(_(EXCEL_NEEDS) % dict(file=source, package="openpyxl"))
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        sheet = book.worksheets[0]
        rows = [(n, list(values)) for n, values in enumerate(sheet.iter_rows(values_only=True), 1)]
        book.close()
    except Exception as error:  # openpyxl's own errors for a file that is no workbook
        raise DataError(_(NOT_EXCEL) % dict(file=source, package="openpyxl", error=" ".join(str(error).split())))
    return rows


def _xls_rows(path, source):
    try:
        import xlrd
    except ImportError:
        raise DataError(_(EXCEL_NEEDS) % dict(file=source, package="xlrd"))
    try:
        book = xlrd.open_workbook(path)
        sheet = book.sheet_by_index(0)
        rows = []
        for n in range(sheet.nrows):
            values = []
            for cell in sheet.row(n):
                if cell.ctype == xlrd.XL_CELL_DATE:
                    values.append(xlrd.xldate_as_datetime(cell.value, book.datemode))
                else:
                    values.append(cell.value)
            rows.append((n + 1, values))
    except Exception as error:  # xlrd's own errors for a file that is no workbook
        raise DataError(_(NOT_EXCEL) % dict(file=source, package="xlrd", error=" ".join(str(error).split())))
    return rows


def title_of(texts, path=None):
    """The Title that title lines (texts) and the file's name say."""
    title = raw.Title(text=" ".join(texts) or None)
    said = " ".join(texts)
    name_part = os.path.basename(path) if path else ""
    for text in (said, name_part):
        if title.code is None and text:
            title.code, title.guessed = codes.code_in(text)
        for word, period in _PERIOD_WORDS:
            if title.period is None and word in text.lower():
                title.period = period
    for word, kind in _ADJUSTMENTS:
        if word in said:
            title.adjustment = kind
            title.adjustment_word = word
    for token in said.split():
        if re.search(r"[^\x00-\x7f]", token) and not any(w in token for w, _k in _PERIOD_WORDS + _ADJUSTMENTS):
            title.name = token
            break
    return title


def _read(rows, source, word, notes, path, given, split, header_at=None):
    if header_at is None:
        header_at = _header_index([(n, split(cells)) for n, cells in rows[:HEADER_LINES]])
        if header_at is None:
            first = " ".join(split(rows[0][1])) if rows else ""
            raise DataError(_(NO_HEADER) % dict(file=source, lines=HEADER_LINES, first=first[:80]))
    header_place, header_cells = rows[header_at][0], split(rows[header_at][1])
    title_texts = [" ".join(split(r[1])) for r in rows[:header_at]]
    title = title_of(title_texts, path)
    if title_texts:
        notes.append(_(TITLE_LINE) % dict(file=source, text=" ".join(title_texts)))
    if title.adjustment in ("front", "back"):
        raise DataError(_(ADJUSTED) % dict(file=source, word=title.adjustment_word))
    columns, units, unused = {}, {}, []
    for i, name in enumerate(header_cells):
        field, unit = column_key(name)
        if field is None:
            if name.strip():
                unused.append(name.strip())
            continue
        if field in columns:
            raise DataError(_(TWICE) % dict(file=source, place=place(word, header_place), field=field,
                                            columns=listing([header_cells[columns[field]], name])))
        columns[field] = i
        units[field] = unit
    if "date" not in columns and "time" in columns:
        columns["date"], units["date"] = columns.pop("time"), units.pop("time")
    missing = [f for f in ("date", "open", "high", "low", "close") if f not in columns]
    if missing:
        raise DataError(_(MISSING) % dict(file=source, place=place(word, header_place), fields=listing(missing),
                                          columns=listing(header_cells)))
    notes.append(_(HEADER_AT) % dict(file=source, place=place(word, header_place), columns=listing(
        [c for c in header_cells if c.strip()])))
    if unused:
        notes.append(_(UNUSED) % dict(file=source, columns=listing(unused)))
    width = len(header_cells)
    body, tail = [], []
    for number, line in rows[header_at + 1:]:
        cells = split(line)
        if len(cells) == width + 1 and not cells[-1]:
            cells = cells[:-1]
        good = len(cells) == width and _LOOKS_LIKE_A_DATE.match(cells[columns["date"]].strip())
        if good:
            if tail:  # a line that is no bar, with bars after it
                n, text, cells_there = tail[0]
                if len(cells_there) != width:
                    raise DataError(_(FIELD_COUNT) % dict(file=source, place=place(word, n), found=len(cells_there),
                                                          header=place(word, header_place), expected=width,
                                                          text=text[:80]))
                raise DataError(_(NOT_A_BAR) % dict(file=source, place=place(word, n), text=text[:80]))
            body.append((number, cells))
        else:
            tail.append((number, line if isinstance(line, str) else " ".join(cells), cells))
    if not body:
        raise DataError(_(NO_ROWS) % dict(file=source, place=place(word, header_place)))
    if tail:
        notes.append(_(NOTE_LINES) % dict(file=source, places=listing(place(word, n) for n, _t, _c in tail),
                                           text=" | ".join(t[:60] for _n, t, _c in tail)))
    places = np.array([n for n, _c in body], dtype=np.int64)

    def cells_of(field):
        return [cells[columns[field]] for _n, cells in body]

    def column_name(field):
        return header_cells[columns[field]].strip()

    stamps = raw.read_stamps(cells_of("date"), cells_of("time") if "time" in columns else None, column_name("date"),
                             column_name("time") if "time" in columns else None, source, places, word)
    values = {}
    for field in raw.PRICES + ("volume", "amount"):
        if field in columns:
            values[field] = raw.numbers(cells_of(field), field, column_name(field), source, places, word)
    if "volume" not in values:
        values["volume"] = np.zeros(len(body))
    lots = units.get("volume") in _LOTS_UNITS
    why = LOTS_HEADER if lots else None
    if not lots and units.get("volume") not in _SHARE_UNITS and "amount" in values:
        lots = _amount_says_lots(values)
        why = LOTS_AMOUNT if lots else None
    if lots:
        values["volume"] = values["volume"] * 100
        notes.append(_(LOTS) % dict(file=source, why=_(why)))
    if "amount" not in values:
        values["amount"] = values["volume"] * values["close"]
        notes.append(_(NO_AMOUNT) % dict(file=source))
    return bars_of_stamps(stamps, values, places, source, word, notes, title, given)


def _amount_says_lots(values):
    """Whether the amounts are about 100 times volume x close, as they are when the volume counts lots."""
    traded = values["volume"] > 0
    if traded.sum() < 3:
        return False
    ratio = np.median(values["amount"][traded] / (values["volume"][traded] * values["close"][traded]))
    return 50 < ratio < 200


def bars_of_stamps(stamps, values, places, source, word, notes, title, given=None):
    """RawBars of read Stamps and numbers: daily bars when the stamps have no times, else intraday bars
    stamped by their end times (``given``: the period named on the command line, for a source whose
    days hold one bar each)."""
    if stamps.minutes is None:
        return raw.RawBars(source, True, raw.date_keys(stamps.days), values, places, word, notes, title)
    given_minutes = periods.MINUTES.get(given) if given else None
    tags, minutes, note, shift = raw.intraday_stamps(stamps, source, given_minutes)
    found = raw.RawBars(source, False, tags, values, places, word, notes + [note], title, stamps.seconds)
    found.minutes = minutes
    found.shift = shift * 60000
    return found
