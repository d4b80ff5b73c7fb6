"""A light stand-in for the terminal, for long runs: plain Python numbers, no pandas.

Bars are one minute apart, 240 a trading day (09:31-11:30, 13:01-15:00), on consecutive days;
each security's price swings around its level on a slow and a fast cycle, so the grid buys
and sells in turn for as long as the run lasts. Back-test mode: orders fill at once, and the
holdings the strategy asks for follow the orders. Runs on CPython 3.6 and later.
"""
import contextlib
import datetime
import math
import os
import shutil
import sys

SLOTS = ["%02d:%02d:00" % divmod(m, 60) for m in list(range(9 * 60 + 31, 11 * 60 + 31)) +
         list(range(13 * 60 + 1, 15 * 60 + 1))]
FIRST_DAY = datetime.date(2020, 1, 1)


def config_text(codes):
    """A configuration whose grids trade on the swings of prices()."""
    lines = []
    for i, code in enumerate(codes):
        level = level_of(i)
        lines.append('"%s":{"name":"基金%d","planTotalShares":0,"isAutoParam":"否","basePrice":%r,"upPrice":%r,'
                     '"downPrice":%r,"upGridRate":0.01,"downGridRate":0.01,"oneGridAmount":1000,'
                     '"firstBuyFlag":"手工填写","firstBuyGrids":20,"planPositionAmount":0},\n'
                     % (code, i, level, round(level * 1.5, 3), round(level * 0.5, 3)))
    return "".join(lines)


@contextlib.contextmanager
def run_folder(folder, n, back_test=True):
    """folder as the working folder of a run of n securities, with their configuration written
    and the console going to console.txt there. Yields (codes, console); afterwards the console
    and the working folder are as before and folder is removed."""
    here = os.getcwd()
    os.chdir(folder)
    saved = sys.stdout
    try:
        cs = codes(n)
        with open(("test_" if back_test else "") + "quorvane_config.txt", "w") as f:
            f.write(config_text(cs))
        with open("console.txt", "w") as console:
            sys.stdout = console
            try:
                yield cs, console
            finally:
                sys.stdout = saved
    finally:
        os.chdir(here)
        shutil.rmtree(folder)


def level_of(i):
    return round(1.0 + 0.25 * (i % 7), 3)


def codes(n):
    return ["%06d.SH" % (510000 + i) for i in range(n)]


class Position(object):
    __slots__ = ("m_strInstrumentID", "m_strExchangeID", "m_nVolume", "m_dOpenPrice")

    def __init__(self, code, volume, price):
        self.m_strInstrumentID, self.m_strExchangeID = code.split(".")
        self.m_nVolume = volume
        self.m_dOpenPrice = price


class Closes(list):
    """Daily closes, oldest first: indexable from the end, sliceable, with mean()."""

    def __getitem__(self, i):
        r = list.__getitem__(self, i)
        return Closes(r) if isinstance(i, slice) else r

    def mean(self):
        return sum(self) / len(self)


class Account(object):
    m_dAvailable = 1e12


class LightHost(object):
    """ContextInfo and the terminal's functions in one object."""

    def __init__(self, codes, back_test=True):
        self.do_back_test = back_test
        self.accID = "bench"
        self.barpos = 0
        self.codes = list(codes)
        self.index = {c: i for i, c in enumerate(self.codes)}
        self.holdings = {}
        self.account = Account()
        self.orders = 0
        self.universe = None

    # ContextInfo
    def get_bar_timetag(self, index):
        return index

    def is_last_bar(self):
        return True

    def set_universe(self, codes):
        self.universe = list(codes)

    def get_market_data(self, fields, stock_code=(), **kw):
        i = self.index[stock_code[0]]
        if kw.get("period") == "1d":  # the completed days before this bar's, at most 720
            today = self.barpos // 240
            days = range(max(0, today - 720), today)
            return {"close": Closes(self.price(i, d * 240 + 239) for d in days)}
        close = self.price(i, self.barpos)
        return {"high": round(close * 1.002, 3), "low": round(close * 0.998, 3), "close": close}

    def get_market_data_ex(self, fields, codes, **kw):
        return None

    def price(self, i, bar):
        level = level_of(i)
        return round(level * (1 + 0.05 * math.sin(bar / (900.0 + 37 * i)) + 0.01 * math.sin(bar / 31.0 + i)), 3)

    # functions handed in
    @staticmethod
    def timetag_to_datetime(tag, fmt):
        day, slot = divmod(tag, 240)
        return (FIRST_DAY + datetime.timedelta(days=day)).strftime("%Y-%m-%d ") + SLOTS[slot]

    def passorder(self, op, kind, acc, code, price_type, price, volume, name, quick, remark, context):
        held = self.holdings.get(code, 0)
        self.holdings[code] = held + volume if op == 23 else held - volume
        self.orders += 1

    def get_trade_detail_data(self, acc, kind, what):
        return [Position(code, volume, 1.0) for code, volume in self.holdings.items() if volume > 0]

    def bar(self, module, g, index):
        """The index-th bar of the run; the run starts 30 days in, so daily history exists."""
        self.barpos = index + 30 * 240
        module.handlebar(self, g, self.timetag_to_datetime, self.account, self.passorder, self.get_trade_detail_data)


def new_g():
    return {"param_is_ok": True, "plan_completed": False, "first_run": True, "first_run_for_test": True,
            "last_time": "", "order_status": {}}
