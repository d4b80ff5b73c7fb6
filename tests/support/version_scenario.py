"""A short back-test through the driver and the log, with plain Python host objects.

Run as: python version_scenario.py BUILD_DIR WORKDIR; prints the console, then the files.
"""
import os
import sys

sys.path.insert(0, sys.argv[1])
os.chdir(sys.argv[2])

import quorvane  # noqa: E402

CODE = "512880.SH"
CONFIG = ('"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":1,'
          '"upPrice":1.3,"downPrice":0.8,"upGridRate":0.01,"downGridRate":0.01,"oneGridAmount":1000,'
          '"firstBuyFlag":"手工填写","firstBuyGrids":1,"planPositionAmount":0},\n')


class Closes(list):
    def __getitem__(self, i):
        r = list.__getitem__(self, i)
        return Closes(r) if isinstance(i, slice) else r

    def mean(self):
        return sum(self) / len(self)


class Position(object):
    m_strInstrumentID, m_strExchangeID, m_nVolume, m_dOpenPrice = "512880", "SH", 1000, 1.0


class Account(object):
    m_dAvailable = 100000.0


class Context(object):
    do_back_test = True
    accID = "acc"
    barpos = -1

    def __init__(self, bars):
        self.bars = bars

    def get_bar_timetag(self, i):
        return self.bars[i][0]

    def is_last_bar(self):
        return True

    def set_universe(self, codes):
        print("universe", codes)

    def get_market_data(self, fields, stock_code=(), **kw):
        if kw.get("period") == "1d":
            return {"close": Closes([0.95 + 0.01 * i for i in range(12)])}
        _, high, low, close = self.bars[self.barpos]
        return {"high": high, "low": low, "close": close}


orders = []
bars = [("2024-01-02 09:35:00", 1.005, 0.995, 1.0), ("2024-01-02 09:40:00", 1.03, 1.0, 1.025),
        ("2024-01-02 09:45:00", 1.025, 1.015, 1.02), ("2024-01-02 09:50:00", 1.02, 1.01, 1.015)]
with open("test_quorvane_config.txt", "w") as f:
    f.write(CONFIG)
ctx = Context(bars)
g = {"param_is_ok": True, "plan_completed": False, "first_run": True, "first_run_for_test": True,
     "last_time": "", "order_status": {}}
for i in range(len(bars)):
    ctx.barpos = i
    quorvane.handlebar(ctx, g, lambda tag, fmt: tag, Account(), lambda *a: orders.append(a[:10]),
                       lambda *a: [Position()])
print(orders)
print(sorted(g))
for name in ("test_quorvane_config.txt", "test_quorvane_param.tmp"):
    with open(name) as f:
        print(name, repr(f.read()))
with open("test_quorvane_log.log") as f:
    print([line[20:] for line in f.read().splitlines()])
