"""The store of bars as the command line's data command uses it: imports of files, fetches, what the store
holds and what one code's bars look like. Each gives its lines through ``out``; a file or a code that
cannot be used gives one line through ``err`` and leaves the store as it was, and the others go on."""
import collections

import numpy as np

from .. import i18n
from ..data import fetch as fetching, importer, market_sources, periods, raw
from ..data.errors import DataError, NoNetwork
from ..data.store import Store, location
from ..i18n import N_, _
from .errors import InputError

EMPTY = N_("the store %s holds no bars yet: data import FILE, or data fetch CODE --period 1min")
NOTHING_OF = N_("the store %s holds nothing of %s (it holds %s)")
STORE_AT = N_("the store %s (%s)")
HOW = {"option": N_("--data"), "environment": N_("$QUORVANE_DATA"), "default": N_("the default; --data or $QUORVANE_DATA "
                                                                                   "name another")}
HEADER = (N_("code"), N_("name"), N_("period"), N_("first"), N_("last"), N_("rows"), N_("source"), N_("imported"))
MAKES = N_("also makes %s")
SHOW_TITLE = N_("%(code)s %(name)s %(period)s: %(rows)d bar(s) from %(first)s to %(last)s; from %(source)s, imported "
                "%(imported)s")
FIRST_ROWS = N_("first bars")
LAST_ROWS = N_("last bars")
SHOW_GAPS = N_("gaps of more than one weekday without bars (holidays among them): %s")
NO_GAPS = N_("no gap of more than one weekday without bars")
SHORT = N_("days with fewer bars than the sessions hold: %s")
MORE = N_("and %d more")
EVENTS_LINE = N_("dividends and splits: %s")
NO_EVENTS = N_("dividends and splits: none in the store")
CASH = N_("%s cash %s")
SPLIT = N_("%s split %s")
ROW_HEADER = ("time", "open", "high", "low", "close", "volume", "amount")


def open_store(option):
    """The Store named by --data, else $QUORVANE_DATA, else the default."""
    root, _how = location(option)
    return Store(root)


def import_files(paths, option=None, code=None, period=None, replace=False, out=None, err=None):
    """Import each file into the store; returns how many could not be imported."""
    store = open_store(option)
    failed = 0
    for path in paths:
        try:
            done = importer.import_file(store, path, code, period, replace)
        except DataError as error:
            err(str(error))
            failed += 1
            continue
        for line in done.lines:
            out(line)
    return failed


def fetch_codes(codes, period, start=None, end=None, option=None, source=None, out=None, err=None):
    """Fetch each code's bars of ``period`` and its dividends into the store; returns how many failed."""
    store = open_store(option)
    try:
        source = source or fetching.load_akshare()
    except DataError as error:
        raise InputError(str(error))
    failed = 0
    for code in codes:
        try:
            lines = fetching.fetch(store, code, period, start, end, source)
        except NoNetwork as error:  # the codes after it would fail the same way: one line says it
            err(str(error))
            return len(codes) - codes.index(code)
        except DataError as error:
            err(str(error))
            failed += 1
            continue
        for line in lines:
            out(line)
    return failed


def _table_lines(header, rows):
    widths = [max(i18n.width(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    return ["  ".join(i18n.ljust(str(cell), widths[i]) for i, cell in enumerate(row)).rstrip() for row in [header] + rows]


def list_lines(option=None):
    """The store's place, then a row for each code and period: name, first and last bar, rows, source and
    when imported; a coarser period a code's bars make is named beside them."""
    root, how = location(option)
    store = Store(root)
    lines = [_(STORE_AT) % (root, _(HOW[how]))]
    try:
        entries = store.entries()
    except DataError as error:
        raise InputError(str(error))
    if not entries:
        return lines + [_(EMPTY) % root]
    rows = []
    for entry in entries:
        period = entry.period
        if period in periods.INTRADAY:
            made = [p for p in periods.INTRADAY if p != period and period in periods.makes(p)
                    and market_sources.offers(store.periods(entry.code), p) == period]
            if made:
                period = i18n.noted(period, _(MAKES) % i18n.separator(", ").join(made))
        rows.append([entry.code, entry.name or "", period, entry.first or "", entry.last or "", entry.rows,
                     entry.source or "", entry.imported or ""])
    return lines + _table_lines([_(h) for h in HEADER], rows)


def _row(table, i, daily):
    stamp = table.keys[i] if daily else table.tags[i]
    prices = ["%r" % float(table.column(f)[i]) for f in raw.PRICES]
    return [raw.stamp_text(int(stamp), daily)] + prices + ["%.0f" % table.volume[i], "%.2f" % table.amount[i]]


def show_lines(code, option=None, period=None):
    """One code's bars in the store: for each period (or the one asked), its first and last rows, its gaps
    and its short days; then its dividends and splits."""
    store = open_store(option)
    held = store.periods(code)
    if not held and store.read_events(code) is None:
        raise InputError(_(NOTHING_OF) % (store.root, code, ", ".join(store.codes()) or "-"))
    lines = []
    try:
        for each in ([period] if period else held):
            found = store.read(code, each)
            if found is None:
                raise InputError(_(NOTHING_OF) % (store.root, "%s %s" % (code, each), ", ".join(held) or "-"))
            table, meta = found
            daily = each == "daily"
            stamps = table.keys if daily else table.tags
            lines.append(_(SHOW_TITLE) % dict(code=code, name=meta.get("name") or "", period=each, rows=len(table),
                                              first=meta.get("first"), last=meta.get("last"),
                                              source=meta.get("source"), imported=meta.get("imported")))
            shown = list(range(min(3, len(table))))
            last = list(range(max(len(table) - 3, len(shown)), len(table)))
            lines.append("  " + _(FIRST_ROWS))
            lines += ["    " + line for line in _table_lines(list(ROW_HEADER), [_row(table, i, daily) for i in shown])]
            if last:
                lines.append("  " + _(LAST_ROWS))
                lines += ["    " + line for line in _table_lines(list(ROW_HEADER), [_row(table, i, daily) for i in last])]
            keys = stamps if daily else raw.date_keys(periods.local_minutes(stamps)[0])
            lines.append("  " + _gaps_text(keys))
            if not daily:
                short = _short_text(keys, each)
                if short:
                    lines.append("  " + short)
        events = store.read_events(code)
    except DataError as error:
        raise InputError(str(error))
    if events is None:
        lines.append(_(NO_EVENTS))
    else:
        items = []
        for event in events[0]:
            day = raw.stamp_text(event.ex_date, True)
            if event.cash:
                items.append(_(CASH) % (day, "%g" % event.cash))
            if event.split_ratio != 1.0:
                items.append(_(SPLIT) % (day, "%g" % event.split_ratio))
        lines.append(_(EVENTS_LINE) % i18n.listing(items))
    return lines


def _some(items, most=12):
    items = list(items)
    if len(items) <= most:
        return i18n.listing(items)
    return i18n.listing(items[:most] + [_(MORE) % (len(items) - most)])


def _gaps_text(keys):
    days = np.unique(keys)
    if len(days) < 2:
        return _(NO_GAPS)
    dates = np.array([raw.stamp_text(int(d), True) for d in days], dtype="datetime64[D]")
    between = np.busday_count(dates[:-1] + 1, dates[1:])
    at = np.flatnonzero(between > 1)
    if not len(at):
        return _(NO_GAPS)
    return _(SHOW_GAPS) % _some("%s..%s (%d)" % (raw.stamp_text(int(days[i]), True), raw.stamp_text(int(days[i + 1]),
                                                                                                     True),
                                                 int(between[i])) for i in at)


def _short_text(keys, period):
    counts = collections.Counter(np.asarray(keys).tolist())
    full = periods.BARS_A_DAY[period]
    short = sorted(d for d, n in counts.items() if n < full)
    if not short:
        return ""
    return _(SHORT) % _some("%s (%d/%d)" % (raw.stamp_text(d, True), counts[d], full) for d in short)



LAST_CLOSE = N_("%(code)s: the price asked about is the last close in the store, %(price)s at %(time)s (%(path)s); "
                "--price %(code)s=PRICE asks about another")


def _finest(store, code):
    """The code's bars of its finest period in the store (intraday before daily), None when it holds none."""
    for period in periods.PERIODS:
        if store.has(code, period):
            return store.read(code, period)[0]
    return None


def stored_bars(option=None):
    """A function giving a code's intraday bars of its finest period in the store (None when the store
    holds none of it), for the check of a configuration; None when there is no store."""
    store = open_store(option)
    if not store.exists:
        return None

    def bars_of(code):
        try:
            for period in periods.INTRADAY:
                if store.has(code, period):
                    return store.read(code, period)[0]
        except DataError as error:
            raise InputError(str(error))
        return None
    return bars_of


def last_prices(option=None):
    """A function giving (the last close of a code in the store, the note saying so), None when the store
    holds none of the code; None when there is no store."""
    store = open_store(option)
    if not store.exists:
        return None

    def last_of(code):
        try:
            table = _finest(store, code)
        except DataError as error:
            raise InputError(str(error))
        if table is None or not len(table):
            return None
        price = float(table.close[-1])
        daily = hasattr(table, "keys")
        stamp = int(table.keys[-1] if daily else table.tags[-1])
        return price, _(LAST_CLOSE) % dict(code=code, price="%g" % price, time=raw.stamp_text(stamp, daily),
                                           path=table.source)
    return last_of
