"""Scripted stand-ins for the host terminal, for tests that need exact prices.

Time tags are the bar times themselves, so timetag_to_datetime is the identity.
End-to-end runs use the simulated terminal (quorvane_sim) instead.
"""
import contextlib
import copy
import io
from types import SimpleNamespace

import pandas as pd

import quorvane


def timetag_to_datetime(tag, fmt):
    assert fmt == "%Y-%m-%d %H:%M:%S"
    return tag


def make_g(**extra):
    """g with exactly the keys a host must create."""
    g = {
        "param_is_ok": True,
        "plan_completed": False,
        "first_run": True,
        "first_run_for_test": True,
        "last_time": "never",
        "order_status": {},
    }
    g.update(extra)
    return g


def adopt(g):
    """Makes g the module's state without running a bar (a stopped bar adopts it too, silently here)."""
    saved = g["param_is_ok"]
    g["param_is_ok"] = False
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            quorvane.handlebar(None, g, None, None, None, None)
    finally:
        g["param_is_ok"] = saved


def user_params(**over):
    """One security's user parameters, as the configuration reader leaves them."""
    p = {
        "name": "证券ETF",
        "planTotalShares": 0,
        "isAutoParam": "否",
        "basePrice": 1.0,
        "upPrice": 1.3,
        "downPrice": 0.8,
        "upGridRate": 0.01,
        "downGridRate": 0.01,
        "oneGridAmount": 1000,
        "firstBuyFlag": "手工填写",
        "firstBuyGrids": 2,
        "planPositionAmount": 2000,
        "sellOnlyOneAtLoss": "否",
    }
    p.update(over)
    return p


def system_params(code, **over):
    p = {
        "code": code,
        "fallbackRate": 0.002,
        "reboundRate": 0.002,
        "max_price": 0,
        "min_price": 999999,
        "lastTradeType": "买入",
        "inflectPointRestart": "半坡重启",
        "lastCloseDate": "20000101",
        "lastClosePrice": 0,
    }
    p.update(over)
    return p


def state_with(codes_params, **extra):
    """g holding the given {code: (user params, system params)} in order."""
    g = make_g(**extra)
    g["security"] = list(codes_params)
    g["paramObj"] = {c: up for c, (up, sp) in codes_params.items()}
    g["otherParamObj"] = {c: sp for c, (up, sp) in codes_params.items()}
    return g


class Position(object):
    def __init__(self, code, volume, open_price):
        self.m_strInstrumentID, self.m_strExchangeID = code.split(".")
        self.m_nVolume = volume
        self.m_dOpenPrice = open_price


class Host(object):
    """The terminal's functions and objects, scripted.

    prices: {code: (high, low, close)} for the current bar (None for a code without data);
    daily: {code: [closes oldest first]}; positions: list of Position; cash: available cash.
    """

    def __init__(self, back_test=True, prices=None, daily=None, daily_ex=None, positions=None, cash=1e9,
                 times=None, last_bar=True):
        self.do_back_test = back_test
        self.accID = "acc1"
        self.barpos = 0
        self.times = list(times or ["2024-01-02 10:00:00"])
        self.last_bar = last_bar
        self.prices = dict(prices or {})
        self.daily = dict(daily or {})
        self.daily_ex = daily_ex  # callable(codes, start_time, end_time, count) or None
        self.positions = list(positions or [])
        self.account = SimpleNamespace(m_dAvailable=cash)
        self.orders = []
        self.universe = None
        self.calls = []

    # ContextInfo members
    def get_bar_timetag(self, index):
        return self.times[index]

    def is_last_bar(self):
        return self.last_bar

    def set_universe(self, codes):
        self.universe = list(codes)

    def get_market_data(self, fields, stock_code=(), **kw):
        self.calls.append(("get_market_data", list(fields), list(stock_code), kw))
        code = stock_code[0]
        if kw.get("period") == "1d":
            closes = self.daily.get(code)
            if closes is None:
                return None
            index = ["2024%04d" % (i + 1) for i in range(len(closes))]
            return pd.DataFrame({"close": closes}, index=index)
        bar = self.prices.get(code)
        if bar is None:
            return None
        return pd.Series(list(bar), index=["high", "low", "close"])

    def get_market_data_ex(self, fields, codes, **kw):
        self.calls.append(("get_market_data_ex", list(fields), list(codes), kw))
        if self.daily_ex is None:
            return None
        return self.daily_ex(codes, kw)

    # terminal functions
    def passorder(self, *args):
        assert len(args) == 11
        self.orders.append(args[:10])
        return None

    def get_trade_detail_data(self, acc, kind, what):
        assert (acc, kind, what) == (self.accID, "stock", "position")
        return list(self.positions)

    # driving
    def bar(self, g, time=None):
        """One handlebar call at the given bar time (the next one when omitted)."""
        if time is not None:
            self.times.append(time)
            self.barpos = len(self.times) - 1
        quorvane.handlebar(self, g, timetag_to_datetime, self.account, self.passorder, self.get_trade_detail_data)

    def do_one(self, g, code):
        adopt(g)
        quorvane.doOne(self, code, g["paramObj"][code], g["otherParamObj"][code], self.account, self.passorder,
                       self.get_trade_detail_data)


def order_info(code, remark, status=56, price=1.0, volume=1000, **over):
    inst, exch = code.split(".")
    o = SimpleNamespace(
        m_strOptName="限价买入", m_strInstrumentName="证券ETF", m_strOrderRef="1", m_strRemark=remark,
        m_nVolumeTraded=volume, m_nVolumeTotal=0, m_strInsertDate="20240102", m_strInsertTime="100000",
        m_dTradedPrice=price, m_dTradeAmount=price * volume, m_strInstrumentID=inst, m_strExchangeID=exch,
        m_nOrderStatus=status)
    for k, v in over.items():
        setattr(o, k, v)
    return o


def snapshot(g):
    return copy.deepcopy(g)
