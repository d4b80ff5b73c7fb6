"""Bars of a run taken from the store by code: the period asked for, else made from the coarsest finer
period the store holds; the daily bars and the dividends the store holds of the code."""
from . import periods


class Found(object):
    """Bars found for a run: ``table`` (IntradayBars or DailyBars), ``source`` (the file it was read from),
    ``made_from`` (the finer period it was made from, None when stored as asked)."""

    def __init__(self, table, source, made_from=None):
        self.table = table
        self.source = source
        self.made_from = made_from


def offers(available, period):
    """The period of ``available`` (periods held) that gives ``period``: itself, else the coarsest finer
    one that makes it; None when none does."""
    if period in available:
        return period
    for finer in periods.makes(period):
        if finer in available:
            return finer
    return None


def common_period(available_by_code):
    """The finest intraday period that every code's available periods ({code: periods}) give, None when
    no period serves them all."""
    for period in periods.INTRADAY:
        if all(offers(available, period) for available in available_by_code.values()):
            return period
    return None


def intraday(store, code, period):
    """Found of the code's intraday bars of ``period`` in ``store``, None when it can make none."""
    held = offers(store.periods(code), period)
    if held is None:
        return None
    table, _meta = store.read(code, held)
    if held == period:
        return Found(table, table.source)
    return Found(periods.coarser(table, period), table.source, held)


def daily(store, code):
    """Found of the code's daily bars in ``store``, None when it holds none."""
    found = store.read(code, "daily")
    if found is None:
        return None
    return Found(found[0], found[0].source)


def events(store, code):
    """(the code's CorporateEvents, the file) in ``store``, None when it holds none of its dividends."""
    found = store.read_events(code)
    if found is None:
        return None
    return found[0], store.path(code, "dividends")
