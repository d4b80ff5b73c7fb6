"""A stand-in of the akshare functions the fetch calls, with their names and parameters as akshare 1.19.5 has
them, answering frames in the columns its documentation gives (docs/data/fund/fund_public.md and
docs/data/stock/stock.md of akshare): made from the bundled bars, the volume in lots of 100 as the East
Money functions give it, the 1-minute answer with the 09:30 bar of the opening auction. No network:
``offline=True`` makes every call fail as requests does without one."""
import datetime

import pandas as pd

from tests.support import bar_files

# What each function's answer holds, as the documentation lists its columns.
MINUTE_COLUMNS_1 = ["时间", "开盘", "收盘", "最高", "最低", "成交量", "成交额", "均价"]
MINUTE_COLUMNS = ["时间", "开盘", "收盘", "最高", "最低", "涨跌幅", "涨跌额", "成交量", "成交额", "振幅", "换手率"]
DAY_COLUMNS = ["日期", "开盘", "收盘", "最高", "最低", "成交量", "成交额", "振幅", "涨跌幅", "涨跌额", "换手率"]
SHARE_DAY_COLUMNS = ["日期", "股票代码", "开盘", "收盘", "最高", "最低", "成交量", "成交额", "振幅", "涨跌幅", "涨跌额",
                     "换手率"]
DIVIDEND_COLUMNS = ["序号", "基金代码", "基金简称", "权益登记日", "除息日期", "分红", "分红发放日"]
SPLIT_COLUMNS = ["序号", "基金代码", "基金简称", "拆分折算日", "拆分类型", "拆分折算"]
SHARE_DIVIDEND_COLUMNS = ["公告日期", "送股", "转增", "派息", "进度", "除权除息日", "股权登记日", "红股上市日"]

BARS = {("510300", "5"): "510300.SH_5min.csv", ("510880", "1"): "510880.SH_1min.csv",
        ("510880", "5"): "510880.SH_5min.csv", ("512880", "5"): "512880.SH_5min.csv"}


class ConnectionError(OSError):
    """What requests raises without a network (its class's name is what the fetch knows it by)."""


class StandIn(object):
    """akshare's functions for the fetch. ``calls`` records (function, kwargs); ``change(name, frame)``
    may alter an answer before it is given."""

    def __init__(self, offline=False, change=None, splits=()):
        self.offline = offline
        self.change = change
        self.splits = list(splits)
        self.calls = []

    def _answer(self, name, frame, **kwargs):
        self.calls.append((name, kwargs))
        if self.offline:
            raise ConnectionError("HTTPSConnectionPool(host='push2his.eastmoney.com', port=443): Max retries exceeded")
        return self.change(name, frame) if self.change is not None else frame

    def _minutes(self, symbol, start_date, end_date, period):
        rows = []
        for stamp, o, h, l, c, volume, amount in bar_files.rows(BARS.get((symbol, period), "510300.SH_5min.csv")):
            when = bar_files.moment(stamp)
            if not (start_date <= when.strftime("%Y-%m-%d %H:%M:%S") <= end_date):
                continue
            lots = int(volume) // 100
            if period == "1":
                if when.strftime("%H:%M") == "09:31":  # the opening auction, a bar of its own
                    rows.append([when.strftime("%Y-%m-%d 09:30:00"), float(o), float(o), float(o), float(o), 0, 0.0,
                                 float(o)])
                rows.append([when.strftime("%Y-%m-%d %H:%M:%S"), float(o), float(c), float(h), float(l), lots,
                             float(amount), round(float(amount) / max(int(volume), 1), 4)])
            else:
                rows.append([when.strftime("%Y-%m-%d %H:%M:%S"), float(o), float(c), float(h), float(l), 0.0, 0.0, lots,
                             float(amount), 0.0, 0.0])
        return pd.DataFrame(rows, columns=MINUTE_COLUMNS_1 if period == "1" else MINUTE_COLUMNS)

    def _days(self, symbol, start_date, end_date, columns):
        rows = []
        for day, o, h, l, c, volume, amount in bar_files.rows("%s.SH_daily.csv" % symbol):
            if not (start_date <= day.replace("-", "") <= end_date):
                continue
            values = [datetime.date(*map(int, day.split("-"))), float(o), float(c), float(h), float(l),
                      int(volume) // 100, float(amount), 0.0, 0.0, 0.0, 0.0]
            if columns is SHARE_DAY_COLUMNS:
                values.insert(1, symbol)
            rows.append(values)
        return pd.DataFrame(rows, columns=columns)

    def fund_etf_hist_min_em(self, symbol="159707", start_date="1979-09-01 09:32:00", end_date="2222-01-01 09:32:00",
                             period="5", adjust=""):
        return self._answer("fund_etf_hist_min_em", self._minutes(symbol, start_date, end_date, period), symbol=symbol,
                            start_date=start_date, end_date=end_date, period=period, adjust=adjust)

    def stock_zh_a_hist_min_em(self, symbol="000001", start_date="1979-09-01 09:32:00", end_date="2222-01-01 09:32:00",
                               period="5", adjust=""):
        return self._answer("stock_zh_a_hist_min_em", self._minutes(symbol, start_date, end_date, period),
                            symbol=symbol, start_date=start_date, end_date=end_date, period=period, adjust=adjust)

    def fund_etf_hist_em(self, symbol="159707", period="daily", start_date="19700101", end_date="20500101", adjust=""):
        return self._answer("fund_etf_hist_em", self._days(symbol, start_date, end_date, DAY_COLUMNS), symbol=symbol,
                            period=period, start_date=start_date, end_date=end_date, adjust=adjust)

    def stock_zh_a_hist(self, symbol="000001", period="daily", start_date="19700101", end_date="20500101", adjust="",
                        timeout=None):
        return self._answer("stock_zh_a_hist", self._days(symbol, start_date, end_date, SHARE_DAY_COLUMNS),
                            symbol=symbol, period=period, start_date=start_date, end_date=end_date, adjust=adjust)

    def fund_fh_em(self, year="2025", typ="", rank="BZDM", sort="asc", page=-1):
        rows = []
        for n, (code, ex_date, cash) in enumerate(bar_files.rows("dividends_derived.csv"), 1):
            if ex_date.startswith(year):
                day = datetime.date(*map(int, ex_date.split("-")))
                rows.append([n, code.split(".")[0], "", day, day, float(cash), day])
        return self._answer("fund_fh_em", pd.DataFrame(rows, columns=DIVIDEND_COLUMNS), year=year)

    def fund_cf_em(self, year="2025", typ="", rank="FSRQ", sort="desc", page=-1):
        rows = [[n, code, "", day, kind, ratio] for n, (code, day, kind, ratio) in enumerate(self.splits, 1)
                if str(day).startswith(year)]
        return self._answer("fund_cf_em", pd.DataFrame(rows, columns=SPLIT_COLUMNS), year=year)

    def stock_history_dividend_detail(self, symbol="000002", indicator="分红", date=""):
        rows = [[datetime.date(2022, 6, 1), 0, 5, 3.2, "实施", datetime.date(2022, 6, 10), datetime.date(2022, 6, 9),
                 None]]
        return self._answer("stock_history_dividend_detail", pd.DataFrame(rows, columns=SHARE_DIVIDEND_COLUMNS),
                            symbol=symbol, indicator=indicator)
