"""The host-side script: owns the state dictionary ``g`` and forwards the terminal's
calls to the strategy, as the terminal's own strategy script would."""
from .. import display
from ..i18n import _
from . import timetags


def new_g():
    """The state dictionary with exactly the keys the host-side script provides."""
    return {
        "param_is_ok": True,
        "plan_completed": False,
        "first_run": True,
        "first_run_for_test": True,
        "last_time": "",  # no bar has this time, so the first bar is taken up
        "order_status": {},
    }


def has_started(g):
    """Whether the strategy has done its start-of-run work on the state ``g`` (read its files and
    judged its configuration): it sets g['first_run'] to False then."""
    return isinstance(g, dict) and g.get("first_run", True) is False


def refused_configuration(g):
    """Whether the strategy, at its start, found its configuration unusable (g['param_is_ok'] False):
    it then does nothing on any later bar."""
    return isinstance(g, dict) and g.get("param_is_ok") is False


class HostScript(object):
    """Forwards handlebar, order_callback and on_trade_response to ``strategy``: an object
    (or module) with handlebar(ContextInfo, g, timetag_to_datetime, account, passorder,
    get_trade_detail_data), order_callback(ContextInfo, orderInfo, g) and, optionally,
    on_trade_response(context, trade). Attaches itself to ``terminal``."""

    def __init__(self, strategy, terminal, g=None):
        self.strategy = strategy
        self.terminal = terminal
        self.g = new_g() if g is None else g
        terminal.attach(self)

    def handlebar(self):
        t = self.terminal
        self.strategy.handlebar(t.context, self.g, timetags.timetag_to_datetime, t.account, t.passorder,
                                t.get_trade_detail_data)

    def order_callback(self, order):
        self.strategy.order_callback(self.terminal.context, order, self.g)

    def on_trade_response(self, trade):
        respond = getattr(self.strategy, "on_trade_response", None)
        if respond is not None:
            respond(self.terminal.context, trade)


# Order remarks of the strategy's four kinds of order.
STRATEGY_REMARKS = ("Velmora首次买入", "Velmora回落卖出", "Velmora反弹买入", "Velmora底部横盘买入")


class ClearsUnfilled(object):
    """The strategy as the host-side script of examples/host_strategy.py forwards it.

    The strategy applies an order only when the terminal reports it filled (56) and keeps the
    pending record g['order_status'][code] for every other status. An order that the terminal
    cancelled (53 after a partial fill, 54) or rejected (57) will never fill, so after forwarding such a report this wrapper removes
    the record, as that script does; otherwise the security would wait for the order forever.
    ``cleared`` lists (code, status, record) of every record removed.
    """

    def __init__(self, strategy, statuses=(53, 54, 57)):
        self.strategy = strategy
        self.statuses = tuple(statuses)
        self.cleared = []

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        self.strategy.handlebar(ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data)

    def order_callback(self, ContextInfo, orderInfo, g):
        self.strategy.order_callback(ContextInfo, orderInfo, g)
        if orderInfo.m_nOrderStatus in self.statuses and orderInfo.m_strRemark in STRATEGY_REMARKS:
            code = orderInfo.m_strInstrumentID + "." + orderInfo.m_strExchangeID
            record = g["order_status"].pop(code, None)
            if record is not None:
                self.cleared.append((code, orderInfo.m_nOrderStatus, record))
                print(_("pending order of %s cleared after status %d") % (code, orderInfo.m_nOrderStatus))
                if orderInfo.m_nVolumeTraded:
                    print(_("%s: %s shares of it were filled and are not in the plan; check planPositionAmount")
                          % (code, display.count(orderInfo.m_nVolumeTraded)))

    def on_trade_response(self, context, trade):
        respond = getattr(self.strategy, "on_trade_response", None)
        if respond is not None:
            respond(context, trade)
