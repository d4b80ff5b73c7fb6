"""examples/host_strategy.py as a terminal runs it: the script loaded into a namespace of its own, the
terminal's functions (passorder, get_trade_detail_data, timetag_to_datetime) put among its globals, and
its init, handlebar, order_callback and deal_callback called by the simulated terminal in a paper run.

How the script is loaded (HOW):
  file      its text compiled under its file name and run with __file__ defined
  compiled  the same without __file__: only the code knows its file
  text      its text compiled as "<strategy>" and run: neither

The working folder WORKDIR (the terminal's bin.x64) is the current folder before the script loads.
Prints the strategy's console, then the last line "RESULT <json>": the module the script loaded and
the run's orders, or the error that stopped the script's load.

Run as: python terminal_run.py SCRIPT HOW WORKDIR SIM BARS DAILY [LAST_DAY [HOLDING]]
  SIM: the folder holding quorvane_sim (never the module: the script must find that itself).
  BARS, DAILY: the 1-minute and daily bars of 510880.SH; LAST_DAY: the run's last day ("" or left out:
  all); HOLDING: SHARES@PRICE of 510880.SH the account holds at the start (default: cash only).
"""
import io
import json
import os
import sys

SCRIPT, WORKDIR, SIM, BARS, DAILY = [os.path.abspath(p) for p in sys.argv[1:2] + sys.argv[3:7]]
HOW = sys.argv[2]
LAST_DAY = sys.argv[7] if len(sys.argv) > 7 and sys.argv[7] else None
HOLDING = sys.argv[8] if len(sys.argv) > 8 else None
CODE = "510880.SH"


def load(how):
    with io.open(SCRIPT, encoding="utf-8") as handle:
        text = handle.read()
    namespace = {"__name__": "strategy", "__builtins__": __builtins__}
    if how == "file":
        namespace["__file__"] = SCRIPT
    exec(compile(text, "<strategy>" if how == "text" else SCRIPT, "exec"), namespace)
    return namespace


class TerminalScript(object):
    """The script's functions, called as the simulated terminal calls a strategy."""

    def __init__(self, namespace):
        self.ns = namespace
        self.started = False

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        # The terminal's functions are globals of the strategy's script; g is the script's own.
        self.ns.update(timetag_to_datetime=timetag_to_datetime, passorder=passorder,
                       get_trade_detail_data=get_trade_detail_data)
        if not self.started:
            self.started = True
            self.ns["init"](ContextInfo)
        self.ns["handlebar"](ContextInfo)

    def order_callback(self, ContextInfo, orderInfo, g):
        self.ns["order_callback"](ContextInfo, orderInfo)

    def on_trade_response(self, context, trade):
        self.ns["deal_callback"](context, trade)


def main():
    os.chdir(WORKDIR)
    try:
        namespace = load(HOW)
    except ImportError as error:
        print("RESULT " + json.dumps({"import_error": str(error), "name": error.name}, ensure_ascii=False))
        return
    sys.path.insert(0, SIM)
    from quorvane_sim import Market, Runner

    market = Market.from_csv({CODE: BARS}, {CODE: DAILY})
    holdings = None
    if HOLDING:
        shares, price = HOLDING.split("@")
        holdings = {CODE: (int(shares), float(price))}
    runner = Runner(TerminalScript(namespace), market, mode="paper", end=LAST_DAY, cash=100000.0, workdir=WORKDIR,
                    snapshot=None, holdings=holdings)
    result = runner.run()
    print("RESULT " + json.dumps({"module": namespace["quorvane"].__file__, "orders": result.orders},
                                 ensure_ascii=False, default=str))


if __name__ == "__main__":
    main()
