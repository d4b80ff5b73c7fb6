"""The terminal: owns the bar clock, the market data, the broker and the host functions
(passorder, get_trade_detail_data, timetag_to_datetime) a strategy is handed.

Order of events within one bar (fixed):
  1. begin_bar: the bar becomes current; on a new trading day holdings receive that
     day's dividends and splits and T+1 locks are lifted; live: the open orders due
     on this bar fill (or are cancelled) in the order placed, and their reports go to
     the host-side script: order_callback for each status, then on_trade_response for
     each fill.
  2. handlebar calls (1 in a back-test, several in live mode). After each call the
     reports it caused (50 accepted, 57 rejected) are delivered. Live, the k-th of
     the calls_per_bar calls sees the current bar as formed by then (MarketData):
     the first only its open, the last the whole bar; so do the reports delivered
     with it, and those of step 1 the open.
  3. end_bar: live: after the day's last bar, orders still open are cancelled and
     reported; the equity of the bar is recorded.
"""
import sys
import traceback

import numpy as np

from . import host_records, timetags
from .broker import Broker
from .context import ContextInfo
from .market_answers import MarketData
from .settings import Fees, LiveSettings, Rules

MODES = ("backtest", "paper", "live")


class Terminal(object):
    """A simulated terminal over ``market`` for the bars from ``start`` to ``end``.

    mode: 'backtest' (do_back_test True) or 'paper' / 'live' (do_back_test False).
    history_bars (live only): bars before ``start`` replayed first with is_last_bar() False.
    market_data: 'pandas' (the terminal's shapes) or 'plain' (the current bar as a dict).
    calls_per_bar (live only): how many handlebar calls a bar gets, over which it forms.
    holdings: {code: (shares, open price)} the account holds before the first bar.
    on_error: 'raise' lets a strategy's error end the run; 'log' records it in ``errors``
        and goes on with the next call.
    """

    def __init__(self, market, mode="backtest", start=None, end=None, cash=1000000.0, fees=None, rules=None,
                 live=None, account_id="sim_account", history_bars=0, codes=None, market_data="pandas",
                 on_error="raise", holdings=None, calls_per_bar=1):
        if mode not in MODES:
            raise ValueError("mode must be one of %s" % ", ".join(MODES))
        if market_data not in ("pandas", "plain"):
            raise ValueError("market_data must be 'pandas' or 'plain'")
        if on_error not in ("raise", "log"):
            raise ValueError("on_error must be 'raise' or 'log'")
        self.market = market
        self.mode = mode
        self.backtest = mode == "backtest"
        if history_bars and self.backtest:
            raise ValueError("history_bars only applies to live runs: a back-test evaluates every bar")
        self.account_id = account_id
        self.on_error = on_error
        everything = market.bar_times(None, end, codes)
        wanted = market.bar_times(start, end, codes)
        first_live = int(np.searchsorted(everything, wanted[0])) if len(wanted) else len(everything)
        begin = max(0, first_live - int(history_bars))
        self.times = everything[begin:]
        self.first_live = first_live - begin
        if self.first_live >= len(self.times):
            raise ValueError("no bars between %r and %r" % (start, end))
        self._day_keys = timetags.date_keys_of(self.times)
        # the same as Python lists, for the look-ups of every bar
        self._day_list = self._day_keys.tolist()
        self._tags = self.times.tolist()
        self._texts = timetags.texts_of(self.times)  # the bars' time texts, made at once
        self.fees = fees or Fees()
        self.rules = rules or Rules()
        self.live = live or LiveSettings()
        self.broker = Broker(market, cash, self.fees, self.rules, account_id, self.backtest, self.live,
                             bar_prices=BarPrices(market, self.times))
        for code, (volume, open_price) in sorted((holdings or {}).items()):
            self.broker.hold(code, volume, open_price)
        self.account = self.broker.account
        self.market_data = MarketData(market, plain_current_bar=(market_data == "plain"),
                                      clock=(self.times, self._day_keys))
        if int(calls_per_bar) < 1:
            raise ValueError("calls_per_bar must be at least 1")
        self.calls_per_bar = int(calls_per_bar)
        self.calls = 0  # handlebar calls on the current bar so far
        self.context = ContextInfo(self)
        self.index = None
        self.replaying = False
        self.host = None
        self.passorder_calls = []
        self.delivered = []
        self.equity = []
        self.errors = []

    # ---- the clock ----------------------------------------------------------------

    def __len__(self):
        return len(self.times)

    def bar_timetag(self, index):
        index = int(index)
        if not 0 <= index < len(self.times):
            raise IndexError("bar index %d outside 0..%d" % (index, len(self.times) - 1))
        return int(self.times[index])

    def current_tag(self):
        if self.index is None:
            raise RuntimeError("no current bar: call begin_bar first")
        return self._tags[self.index]

    def current_time_text(self):
        if self.index is None:
            raise RuntimeError("no current bar: call begin_bar first")
        return self._texts[self.index]

    def time_texts(self):
        """'YYYY-MM-DD HH:MM:SS' of every bar of the clock, in order (made once, for all the bars at once)."""
        return self._texts

    def current_moment(self):
        """The current bar's time as a naive datetime in exchange local time; None before the first bar."""
        return None if self.index is None else timetags.local_from_timetag(self.times[self.index])

    def is_last_bar(self):
        if self.replaying:
            return False
        if self.backtest:
            return self.index == len(self.times) - 1
        return self.index >= self.first_live

    def day_spans(self, first=None):
        """(first index, last index) of each trading day from ``first`` (the first live bar) on."""
        first = self.first_live if first is None else first
        keys = self._day_keys
        ends = np.nonzero(np.append(keys[first + 1:] != keys[first:-1], True))[0] + first
        starts = np.concatenate([[first], ends[:-1] + 1])
        return [(int(a), int(b)) for a, b in zip(starts, ends)] if first < len(keys) else []

    # ---- the host-side script -----------------------------------------------------

    def attach(self, host):
        """Make ``host`` the receiver of handlebar calls and order / trade reports."""
        self.host = host

    def begin_bar(self, index):
        """Make bar ``index`` current; apply the day's events and the fills due on it."""
        self.replaying = False
        self.index = index = int(index)
        self.context.barpos = index
        self.calls = 0
        tag = self._tags[index]
        self.market_data.forming = None if self.backtest else (tag, 1, self.calls_per_bar)
        broker = self.broker
        day = self._day_list[index]
        if day == broker.date_key:   # the same trading day: what broker.set_bar does then, without the call
            broker.index, broker.tag = index, tag
        else:
            broker.set_bar(index, tag, day)
        if not self.backtest:
            broker.fill_due()
        if broker.reports:
            self.deliver()

    def begin_replay(self, index):
        """Show an already past bar (history replay at a start): market data and time only;
        the broker's clock stays, and orders placed now are refused."""
        self.replaying = True
        self.index = int(index)
        self.context.barpos = self.index
        self.market_data.forming = None

    def _form(self, step):
        """Live: the current bar as the step-th call on it sees it; a back-test sees whole bars."""
        self.market_data.forming = None if self.backtest else (self.current_tag(), step, self.calls_per_bar)

    def handlebar(self):
        """One handlebar call of the host-side script, then the reports it caused."""
        self.calls += 1
        if not self.replaying and not self.backtest:
            self._form(self.calls)
        if self.on_error == "raise":
            self.host.handlebar()
        else:
            try:
                self.host.handlebar()
            except Exception:  # the strategy's error is the user's to read, not ours to hide
                self._record_error("handlebar")
        if self.broker.reports:
            self.deliver()

    def end_bar(self):
        self.market_data.forming = None
        if self.replaying:
            self.replaying = False
            return
        index = self.index
        broker = self.broker
        days = self._day_list
        if index == len(days) - 1 or days[index + 1] != days[index]:   # the day's last bar
            broker.close_day()
            self.deliver()
        value = broker.market_value()
        self.equity.append({
            "time": self._texts[index], "barpos": index, "cash": broker.cash,
            "market_value": value, "equity": broker.cash + value,  # broker.equity(), its market value once
        })

    def deliver(self):
        """Hand queued reports to the host-side script, oldest first."""
        while self.broker.reports:
            kind, record = self.broker.reports.popleft()
            entry = {"time": self.current_time_text(), "kind": kind, "order_id": int(
                record.m_strOrderRef if kind == "order" else record.order_id)}
            if kind == "order":
                entry.update(status=record.m_nOrderStatus, traded=record.m_nVolumeTraded,
                             remaining=record.m_nVolumeTotal, price=record.m_dTradedPrice,
                             remark=record.m_strRemark)
            else:
                entry.update(price=record.price, shares=record.amount)
            entry["record"] = record
            self.delivered.append(entry)
            if self.host is None:
                continue
            if kind == "order":
                self._guard("order_callback", self.host.order_callback, record)
            else:
                self._guard("on_trade_response", self.host.on_trade_response, record)

    def _guard(self, where, call, *args):
        if self.on_error == "raise":
            return call(*args)
        try:
            return call(*args)
        except Exception:  # the strategy's error is the user's to read, not ours to hide
            self._record_error(where)
            return None

    def _record_error(self, where):
        """The strategy's exception being handled, in ``errors``."""
        error = sys.exc_info()[1]
        self.errors.append({"time": self.current_time_text(), "where": where, "error": repr(error),
                            "traceback": traceback.format_exc()})

    # ---- functions handed to the strategy -----------------------------------------

    def passorder(self, *args):
        """passorder(opType, orderType, accountID, code, prType, price, volume, strategyName,
        quickTrade, remark, ContextInfo): exactly 11 positional arguments."""
        if len(args) != 11:
            raise TypeError("passorder() takes exactly 11 positional arguments (%d given)" % len(args))
        self.context._record("passorder", args)
        names = ("opType", "orderType", "accountID", "code", "prType", "price", "volume", "strategyName",
                 "quickTrade", "remark")
        call = dict(zip(names, args[:10]))
        call["time"] = self.current_time_text()
        call["barpos"] = self.index
        self.passorder_calls.append(call)
        if self.replaying:
            self.broker.refuse(args, "历史K线回放中，不下单", self.current_tag())
            return None
        self.broker.place(args)
        return None

    def get_trade_detail_data(self, accountID, strAccountType, strDatatype, strategyName=""):
        self.context._record("get_trade_detail_data", (accountID, strAccountType, strDatatype))
        if accountID != self.account_id:
            return []
        kind = str(strDatatype).lower()
        if kind == "position":
            return self.broker.position_records()
        if kind == "order":
            return [host_records.OrderRecord(o, self.account_id, o.status) for o in self.broker.orders]
        if kind == "deal":
            return list(self.broker.trade_records)
        if kind == "account":
            return [self.account]
        return []

    timetag_to_datetime = staticmethod(timetags.timetag_to_datetime)


class BarPrices(object):
    """The raw close of each code's latest bar at or before every bar of a terminal's clock: what
    market.price(code, tag) gives at that bar, looked up by the bar's position (made once per code, for
    all the bars at once); None where the code has no bar yet or no bars at all."""

    def __init__(self, market, times):
        self.market = market
        self.times = times
        self.by_code = {}   # {code: [close or None by bar]}, made when first asked for

    def close(self, code, index):
        closes = self.by_code.get(code)
        if closes is None:
            closes = self.closes(code)
        return closes[index] if closes else None

    def closes(self, code):
        """The list of the code's closes by bar (() for a code without bars)."""
        closes = self.by_code.get(code)
        if closes is None:
            table = self.market.intraday.get(code)
            if table is None:
                closes = ()
            else:
                rows = np.searchsorted(table.tags, self.times, side="right") - 1
                column = table.column("close")
                closes = [float(column[row]) if row >= 0 else None for row in rows.tolist()]
            self.by_code[code] = closes
        return closes
