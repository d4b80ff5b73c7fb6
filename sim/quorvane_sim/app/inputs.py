"""The inputs of a run, read and checked before anything runs: the configuration, the market
data, the range of dates, and the module itself."""
import collections
import os
import sys

import numpy as np

from ..terminal import bundled, timetags, log_stamps
from ..config import codes as code_rule
from ..config.config_file import ConfigError
from ..config.reader import read_configuration
from ..terminal.market import Market
from ..i18n import N_, _
from . import check, near
from .console import one_line
from .errors import InputError, UsageError
from .input_files import not_too_large, readable
from .options import parse_date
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
    (a MarketChoice) says: a LoadedMarket; InputError or UsageError for what is missing."""
    codes = list(members)
    bars = choice.bars or {}
    daily = choice.daily or {}
    for option, given in (("--bars", bars), ("--daily", daily)):
        for code in given:
            if code not in members:
                meant = near.nearest_code(code, codes)
                if meant:
                    raise UsageError(_("%s %s: the configuration does not list %s: did you mean %s? (it lists %s)")
                                     % (option, code, code, meant, ", ".join(codes)))
                raise UsageError(_("%s %s: the configuration does not list %s (it lists %s)")
                                 % (option, code, code, ", ".join(codes)))
    shipped = bundled.intraday_codes(choice.period)
    intraday_paths, daily_paths = collections.OrderedDict(), collections.OrderedDict()
    for code in codes:
        if code in bars:
            intraday_paths[code] = bars[code]
        elif code in shipped:
            intraday_paths[code] = bundled.intraday_file(code, choice.period)
            if not os.path.isfile(intraday_paths[code]):
                raise InputError(_("the bundled bars are not in %s (an installed package has none): give the bars "
                                 "of %s with --bars, or name the data folder with QUORVANE_DATA_DIR")
                                 % (bundled.data_dir(), code))
        else:
            raise InputError(_("unknown security %s: the configuration lists it but there are no bars of it (bundled "
                             "%s bars: %s); give them with --bars %s=FILE")
                             % (code, choice.period, ", ".join(shipped), code))
        if code in daily:
            daily_paths[code] = daily[code]
        elif code in bundled.NAMES and os.path.isfile(bundled.daily_file(code)):
            daily_paths[code] = bundled.daily_file(code)
    if choice.dividends is None:
        dividends = bundled.dividends_file() if os.path.isfile(bundled.dividends_file()) else None
    elif choice.dividends.lower() == "none":
        dividends = None
    else:
        dividends = choice.dividends
    for code, path in intraday_paths.items():
        readable(path, _("bars of %s,") % code)
    for code, path in daily_paths.items():
        readable(path, _("daily bars of %s,") % code)
    if dividends is not None:
        readable(dividends, N_("dividend table"))
    names = dict((code, str(members[code].get("name") or bundled.NAMES.get(code, code))) for code in codes)
    try:
        market = Market.from_csv(intraday=intraday_paths, daily=daily_paths, dividends=dividends, names=names)
    except (ValueError, KeyError, IOError, OSError) as error:
        raise InputError(_("cannot read the market data: %s") % one_line(error))
    except Exception as error:  # pandas' parser errors and the like: still the file's fault
        raise InputError(_("cannot read the market data: %s: %s") % (type(error).__name__, one_line(error)))
    for code in codes:
        if not len(market.intraday[code]):
            raise InputError(_("the bars of %s (%s) hold no rows") % (code, intraday_paths[code]))
    periods = dict((code, market.intraday[code].period_minutes()) for code in codes)
    if len(set(p for p in periods.values() if p)) > 1:
        raise InputError(_("the bars are of different periods (%s); a run needs one period")
                         % ", ".join("%s %d min" % (c, p) for c, p in periods.items() if p))
    return LoadedMarket(market, intraday_paths, daily_paths, dividends)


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
