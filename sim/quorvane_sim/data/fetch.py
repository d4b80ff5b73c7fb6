"""Bars and dividends fetched through akshare (the development environment's optional extra "fetch"):
unadjusted intraday and daily bars of a fund or a share from its East Money functions, and the code's
dividends and splits. Every answer goes through the import's checks as a file would; the fetch names
the function and what it asked in every line about it.

How far back the source reaches: daily bars back to the listing; intraday bars are recent only, 1-minute
bars the last 5 trading days (so its documentation says), and the line of each fetch says from when the
answer's first bar is."""
import datetime
import inspect

from ..i18n import N_, _
from ..terminal.dividends import CorporateEvent
from . import codes, importer, periods, raw, tables
from .errors import DataError, NoNetwork

# The functions used, by what they give (their names and parameters as akshare documents them).
FUND_MINUTES = "fund_etf_hist_min_em"
FUND_DAYS = "fund_etf_hist_em"
SHARE_MINUTES = "stock_zh_a_hist_min_em"
SHARE_DAYS = "stock_zh_a_hist"
FUND_DIVIDENDS = "fund_fh_em"
FUND_SPLITS = "fund_cf_em"
SHARE_DIVIDENDS = "stock_history_dividend_detail"
FUNCTIONS = (FUND_MINUTES, FUND_DAYS, SHARE_MINUTES, SHARE_DAYS, FUND_DIVIDENDS, FUND_SPLITS, SHARE_DIVIDENDS)

NEEDS_AKSHARE = N_("fetching needs akshare, the development environment's extra: pip install \"quorvane[fetch]\" "
                   "(%(error)s)")
NO_NETWORK = N_("no network: %(function)s could not reach its source (%(error)s); import a file instead: data "
                "import FILE")
FAILED = N_("%(function)s(%(asked)s) failed: %(error)s")
NOTHING = N_("%(function)s(%(asked)s) gave no bars of %(code)s")
NOT_A_FRAME = N_("%(function)s(%(asked)s) gave no table but %(kind)s")
REACH = {
    "1min": N_("the source keeps 1-minute bars of the last 5 trading days only"),
    "intraday": N_("the source keeps recent intraday bars only"),
    "daily": N_("the source keeps daily bars back to the listing"),
}
ANSWER = N_("%(function)s(%(asked)s): %(rows)d row(s) from %(first)s to %(last)s; %(reach)s")
EVENTS = N_("%(function)s: %(count)d event(s) of %(code)s from %(first)s to %(last)s")
NO_EVENTS = N_("%(function)s: no dividend or split of %(code)s from %(first)s to %(last)s")
SPLIT_UNKNOWN = N_("%(function)s: the split of %(code)s on %(day)s gives no ratio (%(kind)s): not used")
FROM_COMMAND = N_("the command line")
BAD_CASH = N_("%(function)s gave %(value)r as a dividend of %(code)s: not an amount of 0 or more")


def load_akshare():
    """The akshare module; DataError naming the extra when it is not installed."""
    try:
        import akshare
    except ImportError as error:
        raise DataError(_(NEEDS_AKSHARE) % dict(error=error))
    return akshare


def _network_error(error):
    """Whether ``error`` (or what caused it) is a failure to reach the network."""
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        names = set(kind.__name__ for kind in type(error).__mro__)
        if names & {"ConnectionError", "Timeout", "NewConnectionError", "MaxRetryError", "NameResolutionError",
                    "gaierror", "ConnectTimeout", "ProxyError", "SSLError"}:
            return True
        error = error.__cause__ or error.__context__
    return False


def _asked(kwargs):
    return ", ".join("%s=%r" % item for item in kwargs.items())


def _call(source, function, **kwargs):
    try:
        answer = getattr(source, function)(**kwargs)
    except Exception as error:  # whatever the library raises: a line naming the call
        text = " ".join(str(error).split()) or type(error).__name__
        if _network_error(error):
            raise NoNetwork(_(NO_NETWORK) % dict(function=function, error=text))
        raise DataError(_(FAILED) % dict(function=function, asked=_asked(kwargs), error=text))
    if not hasattr(answer, "columns") or not hasattr(answer, "itertuples"):
        raise DataError(_(NOT_A_FRAME) % dict(function=function, asked=_asked(kwargs), kind=type(answer).__name__))
    return answer


def _rows(frame):
    """[(row, [header cells])] then the frame's rows, numbered from 1 (the header is row 1)."""
    rows = [(1, [str(c) for c in frame.columns])]
    rows += [(n, list(values)) for n, values in enumerate(frame.itertuples(index=False, name=None), 2)]
    return rows


def _day(text, default):
    return (text or default).replace("-", "")


def bars(source, code, period, start=None, end=None):
    """(RawBars, the function called, the lines said) of one code and period from ``source`` (akshare, or a
    stand-in with its functions)."""
    number = code.split(".")[0]
    fund = codes.is_fund(code)
    if period == "daily":
        function = FUND_DAYS if fund else SHARE_DAYS
        kwargs = dict(symbol=number, period="daily", start_date=_day(start, "19700101"),
                      end_date=_day(end, "20500101"), adjust="")
    else:
        function = FUND_MINUTES if fund else SHARE_MINUTES
        first = (start or "1979-09-01") + " 09:30:00"
        last = (end or "2222-01-01") + " 15:00:00"
        kwargs = dict(symbol=number, start_date=first, end_date=last, period=str(periods.MINUTES[period]), adjust="")
    frame = _call(source, function, **kwargs)
    label = "%s(%s)" % (function, _asked(kwargs))
    if not len(frame):
        raise DataError(_(NOTHING) % dict(function=function, asked=_asked(kwargs), code=code))
    found = tables.read_cells(_rows(frame), label, "row", (), None, period)
    reach = REACH["daily" if period == "daily" else ("1min" if period == "1min" else "intraday")]
    line = _(ANSWER) % dict(function=function, asked=_asked(kwargs), rows=len(found), first=found.end_text(0),
                            last=found.end_text(len(found) - 1), reach=_(reach))
    return found, function, [line] + found.notes


def _year(stamp_text):
    return int(stamp_text[:4])


def events(source, code, first, last):
    """(the code's CorporateEvents between the dates first and last (YYYY-MM-DD), the lines said)."""
    number = code.split(".")[0]
    found, lines = [], []
    if codes.is_fund(code):
        this_year = datetime.date.today().year
        for year in range(_year(first), min(_year(last), this_year) + 1):
            frame = _call(source, FUND_DIVIDENDS, year=str(year))
            for row in frame.to_dict("records"):
                if str(row.get("基金代码")) == number and row.get("除息日期") is not None:
                    found.append(CorporateEvent(code, _date_text(row["除息日期"]), cash=_cash(row["分红"], FUND_DIVIDENDS, code)))
            frame = _call(source, FUND_SPLITS, year=str(year))
            for row in frame.to_dict("records"):
                if str(row.get("基金代码")) != number:
                    continue
                ratio = row.get("拆分折算")
                day = _date_text(row.get("拆分折算日"))
                if ratio is None or not ratio == ratio or ratio <= 0:
                    lines.append(_(SPLIT_UNKNOWN) % dict(function=FUND_SPLITS, code=code, day=day,
                                                         kind=row.get("拆分类型")))
                    continue
                found.append(CorporateEvent(code, day, split_ratio=float(ratio)))
        function = FUND_DIVIDENDS + "/" + FUND_SPLITS
    else:
        frame = _call(source, SHARE_DIVIDENDS, symbol=number, indicator="分红")
        for row in frame.to_dict("records"):
            day = row.get("除权除息日")
            if day is None or not day == day:
                continue  # announced, not yet carried out
            bonus = float(row.get("送股") or 0) + float(row.get("转增") or 0)
            found.append(CorporateEvent(code, _date_text(day), cash=_cash(row.get("派息") or 0, SHARE_DIVIDENDS, code) / 10.0,
                                        split_ratio=1.0 + bonus / 10.0))
        function = SHARE_DIVIDENDS
    low, high = int(first.replace("-", "")), int(last.replace("-", ""))
    found = _merged([e for e in found if low <= e.ex_date <= high])
    if found:
        lines.append(_(EVENTS) % dict(function=function, count=len(found), code=code, first=first, last=last))
    else:
        lines.append(_(NO_EVENTS) % dict(function=function, code=code, first=first, last=last))
    return found, lines


def _merged(found):
    """One event per ex-date: a dividend and a split on the same day become one event."""
    by_date = {}
    for event in found:
        old = by_date.get(event.ex_date)
        if old is None:
            by_date[event.ex_date] = event
        else:
            by_date[event.ex_date] = CorporateEvent(event.code, "%08d" % event.ex_date, cash=old.cash + event.cash,
                                                    split_ratio=old.split_ratio * event.split_ratio)
    return [by_date[d] for d in sorted(by_date)]


def _date_text(value):
    return tables.cell_text(value)[:10]


def _cash(value, function, code):
    try:
        number = float(value)
    except (TypeError, ValueError):
        number = float("nan")
    if not (number == number and 0 <= number < float("inf")):
        raise DataError(_(BAD_CASH) % dict(function=function, value=value, code=code))
    return number


def fetch(store, code, period, start=None, end=None, source=None, replace=False):
    """Fetch the bars of ``code`` and ``period`` and its dividends into ``store``; returns the lines said.
    ``source``: akshare by default (a stand-in in the tests)."""
    source = source or load_akshare()
    found, function, lines = bars(source, code, period, start, end)
    told = _(FROM_COMMAND)
    imported = importer.put(store, found, code, told, period, told, lines, replace, source="akshare " + function)
    lines = imported.lines
    first = raw.stamp_text(int(found.stamps[0]), found.daily)[:10]
    last = raw.stamp_text(int(found.stamps[-1]), found.daily)[:10]
    stored_events, said = events(source, code, first, last)
    lines += said
    if stored_events:
        lines += importer.import_dividends(store, None, {code: stored_events}, "akshare").lines[1:]
    return lines


def signatures(source):
    """{function: its parameters} of the functions the fetch calls, as ``source`` has them (the tests hold
    the stand-in's against akshare's)."""
    return dict((name, list(inspect.signature(getattr(source, name)).parameters)) for name in FUNCTIONS)
