"""An import into the store: a file read (an export, a sheet, a day or minute file, a table of
dividends), its code and period told, its bars checked, merged with what the store holds of the code and
period, and written in one piece. Every step says what it found in one line; the store is written only
when the whole file passed."""
import csv
import datetime
import io
import os

import numpy as np

from ..i18n import N_, _
from ..terminal import bundled, market_numbers
from ..terminal.bars import DailyBars, IntradayBars
from ..terminal.dividends import CorporateEvent
from . import binary_files, checks, codes, periods, raw, tables
from .errors import DataError, place

EXCEL = (".xlsx", ".xlsm", ".xls")
DIVIDEND_COLUMNS = ("code", "ex_date")

NO_FILE = N_("%(file)s: no such file")
NOT_READABLE = N_("%(file)s: cannot be read: %(error)s")
NO_CODE = N_("%(file)s: the code of the security cannot be told from the file's name or its title: give --code "
             "(e.g. --code 510300.SH)")
BAD_CODE = N_("--code %(code)s is no security code with its exchange (e.g. 510300.SH, 159915.SZ)")
CODE_FROM = {"given": N_("--code"), "name": N_("the file's name"), "title": N_("its title")}
CODE_GUESSED = N_("%(how)s; the exchange %(exchange)s by the number's first digit")
CODE_AGAINST = N_("%(file)s: --code %(code)s, though %(where)s says %(other)s")
KIND_AGAINST = N_("%(file)s: its bars are %(found)s bars, not the %(period)s bars a %(extension)s file holds: not a "
                  "file of the public layout")
PERIOD_FROM = {"given": N_("--period"), "spacing": N_("the bars' spacing"), "dates": N_("one bar a day"),
               "extension": N_("the file's kind")}
PERIOD_AGAINST = N_("%(file)s: --period %(given)s, but its bars are %(found)s bars (%(why)s)")
NAME_AGAINST = N_("%(file)s: its name or title says %(said)s bars, but they are %(found)s bars by their spacing: "
                  "taken as %(found)s")
READ = N_("%(file)s: %(code)s %(period)s (the code from %(code_from)s, the period from %(period_from)s): %(rows)d "
          "bar(s) from %(first)s to %(last)s")
MERGED = N_("%(file)s: the store held %(old)d bar(s) of %(code)s %(period)s from %(first)s to %(last)s: kept %(kept)d "
            "outside this file's span, replaced %(replaced)d (%(differ)d of them different)")
REPLACED = N_("%(file)s: replaces the %(old)d bar(s) of %(code)s %(period)s the store held (--replace)")
STORED = N_("stored %(code)s %(period)s in %(root)s: %(rows)d bar(s) from %(first)s to %(last)s")
DIVIDENDS_READ = N_("%(file)s: %(count)d dividend(s) and split(s) of %(codes)s")
DIVIDENDS_STORED = N_("stored the dividends and splits of %(code)s in %(root)s: %(count)d event(s), %(new)d of them "
                      "from this file")
DIVIDEND_RANGE = N_("%(file)s: %(place)s, column %(column)s: %(value)s is out of range (%(rule)s)")
DIVIDEND_CODE = N_("%(file)s: %(place)s, column code: %(value)r is no security code with its exchange")
DIVIDEND_DATE = N_("%(file)s: %(place)s, column ex_date: %(value)r is not a date (YYYY-MM-DD)")
CASH_RULE = N_("cash per unit is 0 or more")
SPLIT_RULE = N_("a split ratio is above 0")
DIVIDEND_COLUMNS_MISSING = N_("%(file)s: a table of dividends needs the columns code, ex_date and cash_per_unit_cny "
                              "or split_ratio (it has %(columns)s)")


def _told(texts, key):
    """The text of ``key`` in a table of texts, in the reader's language."""
    return _(texts[key])


class Imported(object):
    """What one import said (lines) and stored: code, period, rows."""

    def __init__(self, lines, code=None, period=None, rows=0):
        self.lines = lines
        self.code = code
        self.period = period
        self.rows = rows


def _now():
    return datetime.datetime.now().strftime("%Y-%m-%d %H:%M")


def read_source(path, code=None, period=None):
    """RawBars of a file by its kind: a day or minute file, a workbook, else a text export."""
    source = os.path.basename(path)
    if not os.path.isfile(path):
        raise DataError(_(NO_FILE) % dict(file=path))
    try:
        if binary_files.is_binary(path):
            return binary_files.read(path, code)
        if os.path.splitext(path)[1].lower() in EXCEL:
            return tables.read_excel(path, period)
        return tables.read_text(path, period)
    except (IOError, OSError) as error:
        raise DataError(_(NOT_READABLE) % dict(file=source, error=error.strerror or error))


def _code(bars, given, path):
    """(code, how it was told, lines)."""
    lines = []
    source = bars.source
    title = bars.title
    if given:
        if not codes.CODE.match(given):
            raise DataError(_(BAD_CODE) % dict(code=given))
        said_name, _g = codes.code_of_file(path)
        other = title.code or said_name
        if other and other != given:
            where = _told(CODE_FROM, "name" if other == said_name else "title")
            lines.append(_(CODE_AGAINST) % dict(file=source, code=given, where=where, other=other))
        return given, _told(CODE_FROM, "given"), lines
    if title.code:
        from_name = codes.code_of_file(path)[0] == title.code
        how = _told(CODE_FROM, "name" if from_name or binary_files.is_binary(path) else "title")
        if title.guessed:
            how = _(CODE_GUESSED) % dict(how=how, exchange=title.code.split(".")[1])
        return title.code, how, lines
    raise DataError(_(NO_CODE) % dict(file=source))


def _period(bars, given, path):
    """(period, how it was told, lines)."""
    lines = []
    source = bars.source
    if bars.daily:
        found = "daily"
        how = why = _told(PERIOD_FROM, "dates")
    else:
        found = raw.check_period(bars.minutes, source)
        how = why = _told(PERIOD_FROM, "spacing")
        if binary_files.is_binary(path):
            how = _told(PERIOD_FROM, "extension")
            extension = os.path.splitext(path)[1].lower()
            if binary_files.EXTENSIONS[extension] != found:
                raise DataError(_(KIND_AGAINST) % dict(file=source, found=found, extension=extension,
                                                       period=binary_files.EXTENSIONS[extension]))
    if given and given != found:
        raise DataError(_(PERIOD_AGAINST) % dict(file=source, given=given, found=found, why=why))
    if given:
        return found, _told(PERIOD_FROM, "given"), lines
    said = bars.title.period
    if said and said != found:
        lines.append(_(NAME_AGAINST) % dict(file=source, said=said, found=found))
    return found, how, lines


def _table(bars, source):
    columns = dict((f, bars.columns[f]) for f in raw.FIELDS)
    if bars.daily:
        return DailyBars(bars.stamps, columns, source)
    return IntradayBars(bars.stamps, columns, source)


def _stamps_of(table, period):
    return table.keys if period == "daily" else table.tags


def _merge(old, new, period, source, code):
    """(the merged table, the line saying how): the store's bars outside the new bars' span stay, the new
    bars replace those within it."""
    old_stamps, new_stamps = _stamps_of(old, period), _stamps_of(new, period)
    outside = (old_stamps < new_stamps[0]) | (old_stamps > new_stamps[-1])
    inside = ~outside
    common, old_at, new_at = np.intersect1d(old_stamps, new_stamps, return_indices=True)
    differ = 0
    if len(common):
        same = np.ones(len(common), dtype=bool)
        for field in raw.FIELDS:
            same &= old.column(field)[old_at] == new.column(field)[new_at]
        differ = int((~same).sum())
    stamps = np.concatenate([old_stamps[outside], new_stamps])
    order = np.argsort(stamps, kind="mergesort")
    columns = dict((f, np.concatenate([old.column(f)[outside], new.column(f)])[order]) for f in raw.FIELDS)
    text = raw.stamp_text
    line = _(MERGED) % dict(file=source, old=len(old_stamps), code=code, period=period,
                            first=text(int(old_stamps[0]), period == "daily"),
                            last=text(int(old_stamps[-1]), period == "daily"), kept=int(outside.sum()),
                            replaced=int(inside.sum()), differ=differ)
    cls = DailyBars if period == "daily" else IntradayBars
    return cls(stamps[order], columns, new.source), line


def import_file(store, path, code=None, period=None, replace=False):
    """Import the file at ``path`` into ``store`` (a Store); returns an Imported. DataError, with the store
    unchanged, for a file that cannot be used."""
    if _is_dividend_table(path):
        return import_dividends(store, path)
    bars = read_source(path, code, period)
    lines = list(bars.notes)
    code, code_from, said = _code(bars, code, path)
    lines += said
    period, period_from, said = _period(bars, period, path)
    lines += said
    return put(store, bars, code, code_from, period, period_from, lines, replace)


def put(store, bars, code, code_from, period, period_from, lines, replace=False, source=None):
    """Check RawBars of ``code`` and ``period`` and put them into ``store``, merged with what it holds
    unless ``replace``; ``lines``: what was said so far; ``source``: how the store names where they came
    from (the file's name by default). Returns an Imported."""
    name_of_source = source or bars.source
    checked = checks.check(bars, code, period)
    bars = checked.bars
    try:  # prices under the ceiling, no bar far beyond the closes on both sides: as every file of bars a run reads
        market_numbers.check_bars(bars.source, bars.columns, raw.PRICES, ("volume", "amount"), where=bars.where)
    except ValueError as error:
        raise DataError(str(error))
    lines = list(lines)
    lines.append(_(READ) % dict(file=bars.source, code=code, period=period, code_from=code_from,
                                period_from=period_from, rows=len(bars), first=bars.end_text(0),
                                last=bars.end_text(len(bars) - 1)))
    lines += checked.lines
    table = _table(bars, bars.source)
    stored = store.read(code, period)
    name = bars.title.name or bundled.NAMES.get(code)
    if stored is not None:
        old, meta = stored
        name = name or meta.get("name")
        if replace:
            lines.append(_(REPLACED) % dict(file=bars.source, old=len(old), code=code, period=period))
        else:
            table, line = _merge(old, table, period, bars.source, code)
            lines.append(line)
    store.write_bars(code, period, table, dict(name=name, source=name_of_source, imported=_now()))
    stamps = _stamps_of(table, period)
    lines.append(_(STORED) % dict(code=code, period=period, root=store.root, rows=len(table),
                                  first=raw.stamp_text(int(stamps[0]), period == "daily"),
                                  last=raw.stamp_text(int(stamps[-1]), period == "daily")))
    return Imported(lines, code, period, len(table))


def _is_dividend_table(path):
    """A text file whose first line names the columns code and ex_date: a table of dividends and splits."""
    if binary_files.is_binary(path) or os.path.splitext(path)[1].lower() in EXCEL or not os.path.isfile(path):
        return False
    try:
        with io.open(path, "rb") as handle:
            first = handle.readline(4096)
    except (IOError, OSError):
        return False
    try:
        cells = [c.strip().lower() for c in first.decode("utf-8-sig").split(",")]
    except UnicodeDecodeError:
        return False
    return all(c in cells for c in DIVIDEND_COLUMNS)


def read_dividends(path):
    """{code: [CorporateEvent]} of a table of dividends and splits (code, ex_date, cash_per_unit_cny and/or
    split_ratio), every number finite and in its range; DataError naming the row and column of the first
    that is not."""
    source = os.path.basename(path)
    with io.open(path, "rb") as handle:
        text, _encoding = tables.decode(handle.read(), source)
    reader = csv.reader(io.StringIO(text))
    header = [c.strip().lower() for c in next(reader)]
    if "code" not in header or "ex_date" not in header or not ({"cash_per_unit_cny", "split_ratio"} & set(header)):
        raise DataError(_(DIVIDEND_COLUMNS_MISSING) % dict(file=source, columns=", ".join(header)))
    found = {}
    for line, cells in enumerate(reader, 2):
        if not any(c.strip() for c in cells):
            continue
        row = dict(zip(header, [c.strip() for c in cells]))
        where = place("line", line)
        code = row.get("code", "")
        if not codes.CODE.match(code):
            raise DataError(_(DIVIDEND_CODE) % dict(file=source, place=where, value=code))
        try:
            day = raw.day_number(row.get("ex_date", ""))
        except ValueError:
            raise DataError(_(DIVIDEND_DATE) % dict(file=source, place=where, value=row.get("ex_date", "")))
        values = {}
        for column, default, rule, least in (("cash_per_unit_cny", 0.0, CASH_RULE, 0.0),
                                             ("split_ratio", 1.0, SPLIT_RULE, None)):
            cell = row.get(column, "")
            if not cell:
                values[column] = default
                continue
            if not raw.NUMBER.match(cell):
                raise DataError(_(raw.NOT_A_NUMBER) % dict(file=source, place=where, column=column, value=cell))
            value = float(cell)
            if not np.isfinite(value) or (least is not None and value < least) or (least is None and value <= 0):
                raise DataError(_(DIVIDEND_RANGE) % dict(file=source, place=where, column=column, value=cell,
                                                         rule=_(rule)))
            values[column] = value
        key = int(raw.date_keys([day])[0])
        found.setdefault(code, []).append(CorporateEvent(code, "%08d" % key, cash=values["cash_per_unit_cny"],
                                                         split_ratio=values["split_ratio"]))
    return found


def import_dividends(store, path, events=None, source=None):
    """Import a table of dividends and splits into ``store`` (or ``events``, {code: [CorporateEvent]}, that
    ``source`` gave): each code's events by ex-date, the new replacing the store's on the same ex-date."""
    source = source or os.path.basename(path)
    events = read_dividends(path) if events is None else events
    lines = [_(DIVIDENDS_READ) % dict(file=source, count=sum(len(v) for v in events.values()),
                                      codes=", ".join(sorted(events)))]
    for code in sorted(events):
        by_date = {}
        stored = store.read_events(code)
        if stored is not None:
            for event in stored[0]:
                by_date[event.ex_date] = event
        for event in events[code]:
            by_date[event.ex_date] = event
        merged = [by_date[d] for d in sorted(by_date)]
        store.write_events(code, merged, dict(name=bundled.NAMES.get(code), source=source, imported=_now()))
        lines.append(_(DIVIDENDS_STORED) % dict(code=code, root=store.root, count=len(merged), new=len(events[code])))
    return Imported(lines, None, "dividends", sum(len(v) for v in events.values()))
