"""ContextInfo: the terminal's context object as a strategy sees it."""
import copy


def _frozen(value):
    # Keep what was asked, not what the caller later does to its lists.
    kind = type(value)
    if kind is list:
        return list(value)
    if kind is dict or kind is set:
        return copy.deepcopy(value)
    return value


class ContextInfo(object):
    """Bar position, time tags, newest-bar test, back-test flag, account, universe and
    market data of the terminal that owns it. Every method call is recorded in ``calls``
    as {'name', 'args', 'kwargs', 'barpos'} (unless ``record_calls`` is false)."""

    def __init__(self, terminal):
        self._terminal = terminal
        self.barpos = 0
        self.do_back_test = terminal.backtest
        self.accID = terminal.account_id
        self.period = terminal.market.period()
        self.capital = terminal.broker.cash
        self.universe = []
        self.calls = []
        self.record_calls = True

    def _record(self, name, args, kwargs=None):
        if self.record_calls:
            self.calls.append({"name": name, "args": tuple([_frozen(a) for a in args]),
                               "kwargs": {k: _frozen(v) for k, v in kwargs.items()} if kwargs else {},
                               "barpos": self.barpos})

    def calls_named(self, name):
        return [c for c in self.calls if c["name"] == name]

    # ---- bars ---------------------------------------------------------------------

    def get_bar_timetag(self, index):
        self._record("get_bar_timetag", (index,))
        return self._terminal.bar_timetag(index)

    def is_last_bar(self):
        self._record("is_last_bar", ())
        return self._terminal.is_last_bar()

    # ---- universe -----------------------------------------------------------------

    def set_universe(self, codes):
        self._record("set_universe", (codes,))
        self.universe = list(codes)

    def get_universe(self):
        return list(self.universe)

    def get_stock_name(self, code):
        return self._terminal.market.name(code)

    # ---- market data --------------------------------------------------------------

    def get_market_data(self, fields=(), stock_code=(), start_time="", end_time="", skip_paused=True,
                        period="follow", dividend_type="follow", count=-1):
        if self.record_calls:
            self._record("get_market_data", (fields,), {
                "stock_code": stock_code, "start_time": start_time, "end_time": end_time,
                "skip_paused": skip_paused, "period": period, "dividend_type": dividend_type, "count": count})
        return self._terminal.market_data.get_market_data(
            self._terminal.current_tag(), fields, stock_code, start_time, end_time, skip_paused, period,
            dividend_type, count)

    def get_market_data_ex(self, fields=(), stock_code=(), period="follow", start_time="", end_time="",
                           count=-1, dividend_type="follow", fill_data=True, subscribe=True):
        self._record("get_market_data_ex", (fields, stock_code), {
            "period": period, "start_time": start_time, "end_time": end_time, "count": count,
            "dividend_type": dividend_type, "fill_data": fill_data, "subscribe": subscribe})
        return self._terminal.market_data.get_market_data_ex(
            self._terminal.current_tag(), fields, stock_code, period, start_time, end_time, count,
            dividend_type)

    def __repr__(self):
        return "<ContextInfo barpos=%d do_back_test=%r accID=%r>" % (self.barpos, self.do_back_test, self.accID)
