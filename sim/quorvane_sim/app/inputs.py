"""The inputs of a run, read and checked before anything runs: the configuration, the market
data, the range of dates, and the module itself."""
import collections
import os
import sys

import numpy as np

from ..terminal import bundled, market_numbers, timetags, log_stamps
from ..config import codes as code_rule
from ..config.config_file import ConfigError
from ..config.reader import read_configuration
from ..data import market_sources
from ..data import periods as data_periods
from ..data.errors import DataError
from ..data.store import MARKER as STORE_MARKER, Store, location as store_location
from ..terminal.bars import read_daily_csv, read_intraday_csv
from ..terminal.dividends import read_events_csv
from ..terminal.market import Market
from ..i18n import N_, _
from . import check, near
from .console import one_line
from .errors import InputError, UsageError
from .input_files import not_too_large, readable
from .options import parse_date
from ..report.benchmark import IndexBenchmark
from .spec import Configuration, LoadedMarket


def read_config(path, encoding="auto"):
    """The configuration file at ``path``, read and checked as the strategy reads it, its bytes
    taken as ``encoding`` says (auto, gbk or utf-8: see config_file.read_bytes): a Configuration;
    InputError for a file the strategy would not trade on, or not in the encoding named."""
    return config_of(None, path, encoding)


def config_of(data, path, encoding="auto"):
    """The Configuration of the bytes ``data`` of a configuration file at ``path`` (which only the
    messages name; None: read the file), checked as read_config checks the file's; the same
    InputErrors."""
    not_too_large(path, len(data) if data is not None else None)
    try:
        config = read_configuration(path, encoding, data=data)
        members = config.accepted()
    except ConfigError as error:
        raise InputError(_refusal_words(error, path))
    beyond = check.value_findings(members, config.layout)
    if beyond:
        raise InputError(_("configuration %s: %s") % (path, beyond[0].placed_text()))
    return Configuration(path, config.text, members, config.reading)



def _refusal_words(error, path):
    """The one line of a run that does not start for the configuration's sake."""
    if error.kind in ("no-file", "folder", "cannot-open", "no-securities") or error.mismatch:
        return str(error)
    if error.kind == "not-readable":
        faults = [f for f in check.layout_findings(error.fields["layout"]) if f.level == check.ERROR
                  and f.line is not None]
        if faults:
            return _("%s: the strategy would not trade") % (_("configuration %s: it is not a list of \"CODE\":{...}, "
                                                              "members: %s") % (
                path, "; ".join(f.placed_text() for f in faults[:3])))
    if error.kind == "missing-key":
        params = error.fields["params"]
        meant = near.close_match(error.key, [k for k in params if k not in check.KNOWN_KEYS])
        if meant:
            return _("configuration %s: %s has no %s, but %s, probably %s misspelt: the strategy would not trade") % (
                path, error.code, error.key, meant, error.key)
    if error.kind in code_rule.TEXTS:
        return _("configuration %s: %s") % (path, _placed_code(error))
    return _("%s: the strategy would not trade") % error


def _placed_code(error):
    """A code the terminal does not know, in check's words, at its place in the file."""
    return check.Finding(error.kind, error.code, where=error.at, meant=error.fields["meant"]).placed_text()


def load_market(choice, members):
    """The market of the configuration's securities (members: {code: parameters}) as ``choice``
    (a MarketChoice) says: a LoadedMarket; InputError or UsageError for what is missing. A security's
    intraday bars come from --bars, else the store, else the bundled bars; its daily bars from --daily,
    else the store, else the bundled ones, else they are rebuilt from its intraday bars."""
    codes = list(members)
    bars = choice.bars or {}
    daily = choice.daily or {}
    for option, given in (("--bars", bars), ("--daily", daily)):
        for code in given:
            if code not in members and code != choice.benchmark:
                meant = near.nearest_code(code, codes)
                if meant:
                    raise UsageError(_("%s %s: the configuration does not list %s: did you mean %s? (it lists %s)")
                                     % (option, code, code, meant, ", ".join(codes)))
                raise UsageError(_("%s %s: the configuration does not list %s (it lists %s)")
                                 % (option, code, code, ", ".join(codes)))
    store = _store_of(choice)
    bars = dict((code, path) for code, path in bars.items() if code in members)
    benchmark_daily = dict((code, path) for code, path in daily.items() if code == choice.benchmark)
    daily = dict((code, path) for code, path in daily.items() if code in members)
    try:
        held = dict((code, store.periods(code) if store is not None else []) for code in codes if code not in bars)
        period, notes = _run_period(choice, codes, bars, held)
        plan = _intraday_plan(codes, bars, held, period, store)
        daily_plan = _daily_plan(codes, daily, store, plan)
        dividends, stored_events = _dividends_plan(choice, codes, store)
    except DataError as error:
        raise InputError(str(error))
    for code, (kind, path, _made_from) in plan.items():
        if kind == "csv":
            readable(path, _("bars of %s,") % code)
    for code, (kind, path) in daily_plan.items():
        if kind == "csv":
            readable(path, _("daily bars of %s,") % code)
    if dividends is not None:
        readable(dividends, N_("dividend table"))
    names = dict((code, str(members[code].get("name") or bundled.NAMES.get(code, code))) for code in codes)
    try:
        intraday_tables, intraday_paths = collections.OrderedDict(), collections.OrderedDict()
        for code, (kind, path, made_from) in plan.items():
            intraday_tables[code], intraday_paths[code] = _intraday_table(kind, path, made_from, period, store, code)
            if made_from:
                notes.append(_("%s: %s bars made from its %s bars (%s)") % (code, period, made_from, path))
        daily_tables, daily_paths = collections.OrderedDict(), collections.OrderedDict()
        for code, (kind, path) in daily_plan.items():
            daily_tables[code] = read_daily_csv(path) if kind == "csv" else market_sources.daily(store, code).table
            daily_paths[code] = path
        events = read_events_csv(dividends) if dividends is not None else []
        events = [e for e in events if e.code not in stored_events]
        for code in codes:
            events.extend(stored_events.get(code, ()))
        for code, (kind, _path, _made_from) in plan.items():
            if kind != "csv":  # bars of the store: the same numbers as a file's (a CSV file is checked as it is read)
                market_numbers.check_table(intraday_tables[code], intraday_paths[code])
        for code, (kind, _path) in daily_plan.items():
            if kind != "csv":
                market_numbers.check_table(daily_tables[code], daily_paths[code])
        market = Market(intraday_tables, daily_tables, events, names)
    except DataError as error:
        raise InputError(_("cannot read the market data: %s") % one_line(error))
    except (ValueError, KeyError, IOError, OSError) as error:
        raise InputError(_("cannot read the market data: %s") % one_line(error))
    except Exception as error:  # pandas' parser errors and the like: still the file's fault
        raise InputError(_("cannot read the market data: %s: %s") % (type(error).__name__, one_line(error)))
    for code in codes:
        if not len(market.intraday[code]):
            raise InputError(_("the bars of %s (%s) hold no rows") % (code, intraday_paths[code]))
        if code not in daily_plan and plan[code][0] == "store":
            notes.append(_("%s: no daily bars in the store: rebuilt from its intraday bars, whose first day serves as "
                           "the history a run needs (start a day later)") % code)
    periods_seen = dict((code, market.intraday[code].period_minutes()) for code in codes)
    if len(set(p for p in periods_seen.values() if p)) > 1:
        raise InputError(_("the bars are of different periods (%s); a run needs one period")
                         % ", ".join("%s %d min" % (c, p) for c, p in periods_seen.items() if p))
    sources = ([store.path(c, "dividends") for c in codes if c in stored_events]
               + ([dividends] if dividends is not None else []))
    benchmark = None
    if choice.benchmark is not None:
        benchmark = load_benchmark(choice.benchmark, market, (choice.bars or {}).get(choice.benchmark),
                                   benchmark_daily.get(choice.benchmark), store)
    recipe = None
    if store is not None and all(kind == "store" for kind, _p, _m in plan.values()) and (
            benchmark is None or benchmark.source.startswith(store.root)):
        recipe = MarketRecipe(choice._replace(period=period, data=store.root), names, dict(store.read_files))
    return LoadedMarket(market, intraday_paths, daily_paths, "; ".join(sources) or None, tuple(notes), recipe,
                        benchmark)


def load_benchmark(code, market, bars=None, daily=None, store=None):
    """The index benchmark's daily bars (an IndexBenchmark): a traded security's own, else from --daily
    (``daily``), --bars (``bars``: its days made of them), the store (its daily bars, else its intraday ones),
    the bundled bars; InputError where there are none."""
    name = bundled.NAMES.get(code, code)
    try:
        if code in market.intraday and daily is None and bars is None:
            return IndexBenchmark(code, market.names.get(code, name), market.daily[code],
                                  market.daily[code].source)
        if daily is not None:
            readable(daily, _("daily bars of the benchmark %s,") % code)
            table = read_daily_csv(daily)
        elif bars is not None:
            readable(bars, _("bars of the benchmark %s,") % code)
            table = read_intraday_csv(bars).to_daily()
        elif store is not None and store.has(code, "daily"):
            table = market_sources.daily(store, code).table
        elif store is not None and [p for p in store.periods(code) if p != "daily"]:
            finest = [p for p in data_periods.INTRADAY if p in store.periods(code)][0]
            table = store.read(code, finest)[0].to_daily()
        elif code in bundled.NAMES and os.path.isfile(bundled.daily_file(code)):
            table = read_daily_csv(bundled.daily_file(code))
        else:
            raise InputError(_("--benchmark %s: no bars of it: give its daily bars with --daily %s=FILE or its "
                               "intraday bars with --bars %s=FILE, or import them into the store (data import "
                               "FILE --code %s)") % (code, code, code, code))
    except DataError as error:
        raise InputError(_("cannot read the bars of the benchmark %s: %s") % (code, one_line(error)))
    except (ValueError, KeyError, IOError, OSError) as error:
        raise InputError(_("cannot read the bars of the benchmark %s: %s") % (code, one_line(error)))
    if not len(table):
        raise InputError(_("the bars of the benchmark %s (%s) hold no rows") % (code, table.source))
    return IndexBenchmark(code, name, table, table.source)


def check_benchmark(benchmark, market, codes, start=None, end=None):
    """The benchmark's bars must span the run's trading days: InputError naming the days they lack."""
    if benchmark is None:
        return
    first, last = parse_date(start, "--start"), parse_date(end, "--end", end_of_day=True)
    within = _bars_within(market, first, last)
    tags = np.concatenate([within[code] for code in codes if len(within.get(code, ()))] or [[]])
    if not len(tags):
        return
    days = benchmark.daily.keys
    run_first, run_last = timetags.date_key(int(tags.min())), timetags.date_key(int(tags.max()))
    if days[0] > run_first or days[-1] < run_last:
        raise InputError(_("--benchmark %s: its daily bars run from %s to %s, and do not cover the run's days %s to "
                           "%s (%s)") % (benchmark.code, _day(days[0]), _day(days[-1]), _day(run_first),
                                         _day(run_last), benchmark.source))


def _day(key):
    text = "%08d" % int(key)
    return "%s-%s-%s" % (text[:4], text[4:6], text[6:])


def _store_of(choice):
    """The Store the run's bars may come from: --data (which must be a store), else $QUORVANE_DATA or the
    default when it is one; None when there is none."""
    root, how = store_location(choice.data)
    found = Store(root)
    if how == "option" and not found.exists:
        if not os.path.isdir(root):
            raise InputError(_("--data %s: no such folder (bars go into a store with: data import FILE --data %s)")
                             % (root, root))
        raise InputError(_("--data %s: no bar store there (it has no %s; bars go into a store with: data import "
                           "FILE --data %s)") % (root, STORE_MARKER, root))
    return found if found.exists else None


def _bundled_periods(code):
    return [p for p in bundled.INTRADAY if code in bundled.INTRADAY[p]]


def _bundled_codes():
    """The codes of the bundled intraday bars, those of the 5-minute bars first, in their order."""
    found = list(bundled.INTRADAY["5min"])
    return found + [c for p in sorted(bundled.INTRADAY) for c in bundled.INTRADAY[p] if c not in found]


def _run_period(choice, codes, bars, held):
    """(the run's period, notes): --period, else the finest that every security's store or bundled bars
    give when the store holds bars of one of them, else 5min (the bundled bars' and the demo's)."""
    if choice.period:
        return choice.period, []
    if not any(held.get(code) for code in codes):
        return "5min", []
    available = {}
    for code in codes:
        if code in bars:
            continue
        available[code] = [p for p in held[code] if p != "daily"] or _bundled_periods(code)
    period = market_sources.common_period(available) or "5min"
    return period, [_("period %s: the finest the bars of every security give (--period chooses another)") % period]


def _intraday_plan(codes, bars, held, period, store):
    """{code: (kind 'csv' or 'store', path, the finer period its bars are made from or None)}."""
    plan = collections.OrderedDict()
    for code in codes:
        if code in bars:
            plan[code] = ("csv", bars[code], None)
            continue
        from_store = market_sources.offers([p for p in held[code] if p != "daily"], period)
        if from_store:
            plan[code] = ("store", store.path(code, from_store), from_store if from_store != period else None)
            continue
        from_bundled = market_sources.offers(_bundled_periods(code), period)
        if from_bundled:
            path = bundled.intraday_file(code, from_bundled)
            if not os.path.isfile(path):
                raise InputError(_("the bundled bars are not in %s (an installed package has none): give the bars "
                                 "of %s with --bars, or name the data folder with QUORVANE_DATA_DIR")
                                 % (bundled.data_dir(), code))
            plan[code] = ("csv", path, from_bundled if from_bundled != period else None)
            continue
        shipped = [c for c in _bundled_codes() if market_sources.offers(_bundled_periods(c), period)]
        if store is not None:
            raise InputError(_("unknown security %s: the configuration lists it but there are no %s bars of it in the "
                               "store %s (it holds %s) nor bundled (%s); import them with: data import FILE, or give "
                               "them with --bars %s=FILE") % (
                code, period, store.root, ", ".join(held[code]) or _("none of it"), ", ".join(shipped), code))
        raise InputError(_("unknown security %s: the configuration lists it but there are no bars of it (bundled "
                         "%s bars: %s); give them with --bars %s=FILE")
                         % (code, period, ", ".join(shipped), code))
    return plan


def _daily_plan(codes, daily, store, plan):
    """{code: (kind 'csv' or 'store', path)} of the codes with daily bars; the others get them rebuilt."""
    found = collections.OrderedDict()
    for code in codes:
        if code in daily:
            found[code] = ("csv", daily[code])
        elif store is not None and store.has(code, "daily"):
            found[code] = ("store", store.path(code, "daily"))
        elif code in bundled.NAMES and os.path.isfile(bundled.daily_file(code)):
            found[code] = ("csv", bundled.daily_file(code))
    return found


def _dividends_plan(choice, codes, store):
    """(the table of events to read or None, {code: its events from the store})."""
    if choice.dividends is not None:
        if choice.dividends.lower() == "none":
            return None, {}
        return choice.dividends, {}
    stored = {}
    if store is not None:
        for code in codes:
            found = market_sources.events(store, code)
            if found is not None:
                stored[code] = found[0]
    table = bundled.dividends_file() if os.path.isfile(bundled.dividends_file()) else None
    if table is not None and all(code in stored for code in codes):
        table = None
    return table, stored


def _intraday_table(kind, path, made_from, period, store, code):
    """(IntradayBars, the source to name) of one security's planned bars."""
    if kind == "store":
        found = market_sources.intraday(store, code, period)
        return found.table, path
    table = read_intraday_csv(path)
    if made_from:
        return data_periods.coarser(table, period), path
    return table, path


class MarketRecipe(object):
    """How another process (a sweep's worker) reads the market of a LoadedMarket again from the store:
    the MarketChoice (its period and store named), the names of the securities, and the size and time
    of every file of the store read, so that a store changed since says so instead of giving other bars.
    load() reads it once per process."""

    _loaded = {}

    def __init__(self, choice, names, files):
        self.choice = choice
        self.names = dict(names)
        self.files = dict(files)

    def key(self):
        return repr((tuple(self.choice), sorted(self.names.items()), sorted(self.files.items())))

    def load(self):
        """The Market, read from the store the first time in this process."""
        key = self.key()
        market = MarketRecipe._loaded.get(key)
        if market is None:
            try:
                Store(self.choice.data).unchanged(self.files)
            except DataError as error:
                raise InputError(str(error))
            members = collections.OrderedDict((code, {"name": name}) for code, name in self.names.items())
            market = load_market(self.choice, members).market
            MarketRecipe._loaded.clear()  # one sweep's market at a time
            MarketRecipe._loaded[key] = market
        return market


def span_text(market, code=None):
    """'first day to last day' of the bars (of one code)."""
    codes = [code] if code else market.codes
    tags = market.bar_times(codes=codes)
    return _("%s to %s") % (timetags.timetag_to_datetime(int(tags[0]), "%Y-%m-%d"),
                         timetags.timetag_to_datetime(int(tags[-1]), "%Y-%m-%d"))


def check_range(market, codes, start, end):
    """Bars of every security between the days ``start`` and ``end`` (texts, None: the first or last
    bar), and a daily bar before each one's first day there; returns the number of bar times."""
    first, last = parse_date(start, "--start"), parse_date(end, "--end", end_of_day=True)
    within = _bars_within(market, first, last)
    window = {"start": start or _("the first bar"), "end": end or _("the last bar")}
    if not any(len(tags) for tags in within.values()):
        raise InputError(_("no bars between %(start)s and %(end)s (the bars run from %(span)s)") % dict(
            window, span=span_text(market)))
    for code in codes:
        mine = within.get(code, ())
        if not len(mine):
            raise InputError(_("no bars of %(code)s between %(start)s and %(end)s (its bars run from %(span)s)") % dict(
                window, code=code, span=span_text(market, code)))
        # The strategy reads the daily closes before the day at its start: without one it fails on every bar.
        first_day = timetags.date_key(int(mine[0]))
        if not market.daily[code].count_before(first_day):
            raise InputError(_("no daily bar of %s before %s, its first day in the run: the strategy reads the "
                             "earlier daily closes when it starts; give --daily %s=FILE with earlier days, or start "
                             "a day later") % (code, timetags.timetag_to_datetime(int(mine[0]), "%Y-%m-%d"), code))
    return _union_size([tags for tags in within.values() if len(tags)])


def _bars_within(market, first, last):
    """{code: its bar times between the moments first and last (None: open)}, as Market.bar_times
    gives them, by bisection (each code's times are strictly ascending)."""
    low = timetags.timetag_from_local(first) if first is not None else None
    high = timetags.timetag_from_local(last) if last is not None else None
    found = {}
    for code, table in market.intraday.items():
        tags = table.tags
        a = 0 if low is None else int(np.searchsorted(tags, low, side="left"))
        b = len(tags) if high is None else int(np.searchsorted(tags, high, side="right"))
        found[code] = tags[a:b]
    return found


def _union_size(arrays):
    """How many distinct times the ascending arrays hold together (one pass when they are the same)."""
    if not arrays:
        return 0
    if all(np.array_equal(arrays[0], other) for other in arrays[1:]):
        return len(arrays[0])
    merged = np.sort(np.concatenate(arrays))
    return 1 + int(np.count_nonzero(np.diff(merged)))


def load_strategy(folder=None):
    """Import the module quorvane: from ``folder``, $QUORVANE_BUILD, the repository's build/, or installed;
    loaded the first time so that in a run its log stamps are the run's time (log_stamps)."""
    here = os.path.dirname(os.path.abspath(__file__))
    repository_build = os.path.normpath(os.path.join(here, os.pardir, os.pardir, os.pardir, "build"))
    if folder is not None:
        if not os.path.isdir(folder):
            raise UsageError(_("--module %s is not a folder") % folder)
        candidates = [folder]
    else:
        candidates = [p for p in (os.environ.get("QUORVANE_BUILD"), repository_build) if p and os.path.isdir(p)]
    for path in candidates:
        if any(name.startswith("quorvane.") for name in os.listdir(path)):
            path = os.path.abspath(path)
            if path not in sys.path:
                sys.path.insert(0, path)
            break
    try:
        quorvane = log_stamps.load()
    except ImportError as error:
        raise InputError(_("cannot load the module quorvane (%s): build it with 'bash scripts/build.sh' or name its "
                         "folder with --module") % one_line(error))
    return quorvane
