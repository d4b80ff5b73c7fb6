"""The host-side script: owns the state dictionary ``g`` and forwards the terminal's
calls to the strategy, as the terminal's own strategy script would."""
from . import clock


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
        self.strategy.handlebar(t.context, self.g, clock.timetag_to_datetime, t.account, t.passorder,
                                t.get_trade_detail_data)

    def order_callback(self, order):
        self.strategy.order_callback(self.terminal.context, order, self.g)

    def on_trade_response(self, trade):
        respond = getattr(self.strategy, "on_trade_response", None)
        if respond is not None:
            respond(self.terminal.context, trade)
