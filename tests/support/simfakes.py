"""A fake strategy and bar builders for the simulator's own tests."""
CODE = "159001.SZ"
OTHER = "159002.SZ"


class Bar(object):
    """What one handlebar call of the fake strategy sees."""

    def __init__(self, strategy, context, g, account, passorder, get_trade_detail_data, time):
        self.strategy = strategy
        self.C = context
        self.g = g
        self.account = account
        self.passorder = passorder
        self.get_trade_detail_data = get_trade_detail_data
        self.time = time

    def buy(self, volume, code=CODE, remark="buy"):
        self.passorder(23, 1101, self.C.accID, code, 5, 0, volume, "Velmora", 1, remark, self.C)

    def sell(self, volume, code=CODE, remark="sell"):
        self.passorder(24, 1101, self.C.accID, code, 7, 0, volume, "Velmora", 1, remark, self.C)

    def position(self, code=CODE):
        for p in self.get_trade_detail_data(self.C.accID, "stock", "position"):
            if p.m_strInstrumentID + "." + p.m_strExchangeID == code:
                return p
        return None


class Script(object):
    """A host-side strategy that places the orders it is given, by bar time."""

    def __init__(self, orders):
        self.orders = orders

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        now = timetag_to_datetime(ContextInfo.get_bar_timetag(ContextInfo.barpos), "%Y-%m-%d %H:%M:%S")
        if now in self.orders:
            op, code, volume, remark = self.orders[now]
            passorder(op, 1101, ContextInfo.accID, code, 5, 0, volume, "Velmora", 1, remark, ContextInfo)

    def order_callback(self, ContextInfo, orderInfo, g):
        pass


class FakeStrategy(object):
    """Stands in for the module: records every entry-point call in ``events`` and runs
    ``actions[time]`` (a function of a Bar) on the first handlebar call at that bar time."""

    def __init__(self, actions=None, every_call=None):
        self.actions = dict(actions or {})
        self.every_call = every_call
        self.events = []
        self.orders = []
        self.trades = []
        self.gs = []

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        time = timetag_to_datetime(ContextInfo.get_bar_timetag(ContextInfo.barpos), "%Y-%m-%d %H:%M:%S")
        self.events.append(("handlebar", time, ContextInfo.is_last_bar()))
        if not any(g is seen for seen in self.gs):
            self.gs.append(g)
        bar = Bar(self, ContextInfo, g, account, passorder, get_trade_detail_data, time)
        if self.every_call is not None:
            self.every_call(bar)
        if time == g["last_time"]:
            return
        g["last_time"] = time
        action = self.actions.get(time)
        if action is not None:
            action(bar)

    def order_callback(self, ContextInfo, orderInfo, g):
        self.events.append(("order", orderInfo.m_nOrderStatus, orderInfo.m_nVolumeTraded))
        self.orders.append(orderInfo)

    def on_trade_response(self, context, trade):
        self.events.append(("trade", trade.order_id, trade.amount))
        self.trades.append(trade)

    def statuses(self):
        return [e[1] for e in self.events if e[0] == "order"]


def rows(day, closes, start_minute=31, hour=9):
    """1-minute rows of one day: open = previous close, high/low around the close."""
    out = []
    previous = closes[0]
    for i, close in enumerate(closes):
        minute = start_minute + i
        stamp = "%s %02d:%02d" % (day, hour + minute // 60, minute % 60)
        high = max(previous, close) + 0.002
        low = min(previous, close) - 0.002
        out.append((stamp, previous, high, low, close, 1000 * (i + 1)))
        previous = close
    return out
