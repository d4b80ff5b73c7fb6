# -*- coding: utf-8 -*-
"""Host-side script for running quorvane inside a trading terminal.

Install:
  1. Put the module where the terminal's embedded Python 3.6 can import it: quorvane.pyd on
     Windows (the terminal's own platform), quorvane.abi3.so on Linux. The same file serves
     CPython 3.6 and every later version (it uses the stable ABI). Any one of:
       - the site-packages folder of the terminal's Python (always found);
       - the terminal's working folder (bin.x64), where quorvane_config.txt lies;
       - the folder of this script, when the terminal tells the script where it is (it defines
         __file__, or compiles the script under its file name). A terminal that runs the script's
         text without its file name gives no such folder: use one of the two above.
     When none holds it, loading this script fails with an ImportError naming the folders looked in.
  2. That Python needs pandas, numpy and scipy (the module imports them at load).
  3. Put quorvane_config.txt (your grid, see the samples beside this script) in the
     terminal's working directory: the module reads and writes its files there.
  4. Load this script as the strategy, on a 1-minute chart of any of your securities.

The terminal calls the functions below; this script owns the state dictionary g
and hands it to the module on every call.
"""
import os
import sys


def script_folders():
    """Where the module may lie besides site-packages: this script's folder, when the terminal says
    where the script is, and the terminal's working folder."""
    try:
        path = __file__
    except NameError:  # the terminal ran the script without defining __file__
        path = script_folders.__code__.co_filename  # "<string>" when it gave no file name either
    folders = []
    if os.path.isfile(path):
        folders.append(os.path.dirname(os.path.abspath(path)))
    folders.append(os.getcwd())
    return folders


FOLDERS = script_folders()
# The script's own folder before site-packages (a module put beside the script is the one meant);
# the working folder after everything else, so that no file there hides a module of the library.
if FOLDERS[:-1] and FOLDERS[0] not in sys.path:
    sys.path.insert(0, FOLDERS[0])
if FOLDERS[-1] not in sys.path:
    sys.path.append(FOLDERS[-1])

try:
    import quorvane
except ImportError as error:
    if getattr(error, "name", None) != "quorvane":
        raise  # the module is there, but a package it loads is missing (pandas, numpy, scipy)
    raise ImportError("找不到 quorvane.pyd：它应在终端 Python 的 site-packages 里，或在 %s。"
                      "quorvane.pyd not found: put it in the site-packages of the terminal's Python or in %s"
                      % ("、".join(FOLDERS), " or ".join(FOLDERS)), name="quorvane") from None

# The keys the module reads before it ever writes them; it fills in the rest.
g = {
    "param_is_ok": True,
    "plan_completed": False,
    "first_run": True,
    "first_run_for_test": True,
    "last_time": "",
    "order_status": {},
}

# Order statuses after which an order will never fill (53: cancelled after a partial fill).
PARTLY_CANCELLED = 53
CANCELLED = 54
REJECTED = 57
STRATEGY_REMARKS = ("Velmora首次买入", "Velmora回落卖出", "Velmora反弹买入", "Velmora底部横盘买入")


def init(ContextInfo):
    # Account identifier of the account the strategy trades; set yours here or in the terminal.
    ContextInfo.accID = getattr(ContextInfo, "accID", "") or "YOUR_ACCOUNT_ID"


def handlebar(ContextInfo):
    accounts = get_trade_detail_data(ContextInfo.accID, "stock", "account")  # noqa: F821 (terminal builtin)
    if not accounts:
        print("no account data yet")
        return
    quorvane.handlebar(ContextInfo, g, timetag_to_datetime, accounts[0],  # noqa: F821
                       passorder, get_trade_detail_data)  # noqa: F821


def order_callback(ContextInfo, orderInfo):
    quorvane.order_callback(ContextInfo, orderInfo, g)
    # The module applies an order only when it is filled and keeps the pending
    # record for every other status, so that a partly filled order goes on
    # waiting. An order the terminal cancelled or rejected will never fill:
    # clear its record here, or the security waits for it forever.
    if orderInfo.m_nOrderStatus in (PARTLY_CANCELLED, CANCELLED, REJECTED) and orderInfo.m_strRemark in STRATEGY_REMARKS:
        code = orderInfo.m_strInstrumentID + "." + orderInfo.m_strExchangeID
        if g["order_status"].pop(code, None) is not None:
            print("pending order of %s cleared after status %d" % (code, orderInfo.m_nOrderStatus))
            if orderInfo.m_nVolumeTraded:
                # The grid moves only on a complete fill: these shares are in the account, not in the plan.
                print("%s: %s shares of it were filled and are not in the plan; check planPositionAmount"
                      % (code, orderInfo.m_nVolumeTraded))


def deal_callback(ContextInfo, dealInfo):
    quorvane.on_trade_response(ContextInfo, dealInfo)
