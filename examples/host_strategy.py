# -*- coding: utf-8 -*-
"""Host-side script for running quorvane inside a trading terminal.

Install:
  1. Put the module where the terminal's embedded Python 3.6 can import it: quorvane.pyd on
     Windows (the terminal's own platform), quorvane.abi3.so on Linux; in its site-packages
     folder, or in the folder of this script (added to sys.path below). The same file serves
     CPython 3.6 and every later version (it uses the stable ABI).
  2. That Python needs pandas, numpy and scipy (the module imports them at load).
  3. Put quorvane_config.txt (your grid, see quorvane_config.txt in this folder) in the
     terminal's working directory: the module reads and writes its files there.
  4. Load this script as the strategy, on a 1-minute chart of any of your securities.

The terminal calls the functions below; this script owns the state dictionary g
and hands it to the module on every call.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quorvane  # noqa: E402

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
