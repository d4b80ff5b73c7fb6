"""The paper broker: cash, holdings, orders, fills, fees and the market's rules.

Back-test: an order fills inside the passorder call at the close of the current
bar. Live: an accepted order waits and fills from a later bar on (at its open by
default), in one or more pieces; every change is queued as a report for the
host-side script (order_callback, on_trade_response).
"""
import collections
import numbers

from . import host_records, timetags
from .settings import amount_in_fen, exact, to_fen
from .host_records import OP_BUY, OP_SELL


ORDER_BY_SHARES = 1101  # the order type whose volume counts shares (one security, one account)


class Order(object):
    """The broker's working copy of one order."""

    def __init__(self, order_id, args, name, placed_index, placed_tag):
        (self.op_type, self.order_type, self.account_id, self.code, self.pr_type, self.price_arg,
         self.volume_arg, self.strategy_name, self.quick_trade, self.remark, _context) = args
        self.order_id = order_id
        self.name = name
        self.volume = 0
        self.placed_index = placed_index
        self.placed_tag = placed_tag
        self.insert_date = timetags.timetag_to_datetime(placed_tag, "%Y%m%d")
        self.insert_time = timetags.timetag_to_datetime(placed_tag, "%H%M%S")
        self.status = host_records.UNREPORTED
        self.traded = 0
        self.traded_amount = 0.0
        self.commission = 0.0
        self.tax = 0.0
        self.reason = None
        self.pieces = []          # share counts still to fill, one per bar
        self.pieces_done = 0
        self.reference_price = None  # close of the bar it was placed on
        self.next_index = None    # bar index of the next piece
        self.cancel_after = None  # pieces to fill before the order is cancelled
        self.frozen_cash = 0.0
        self.last_fill_tag = None

    @property
    def side(self):
        return {OP_BUY: "buy", OP_SELL: "sell"}.get(self.op_type, str(self.op_type))

    @property
    def fee(self):
        return to_fen(exact(self.commission) + exact(self.tax))

    @property
    def is_open(self):
        return self.status in (host_records.REPORTED, host_records.PART_SUCC)

    def average_price(self):
        return self.traded_amount / self.traded if self.traded else 0.0

    def summary(self):
        return {
            "order_id": self.order_id,
            "time": timetags.timetag_to_datetime(self.placed_tag, "%Y-%m-%d %H:%M:%S"),
            "code": self.code,
            "name": self.name,
            "side": self.side,
            "op_type": self.op_type,
            "pr_type": self.pr_type,
            "volume": self.volume or self.volume_arg,
            "remark": self.remark,
            "strategy": self.strategy_name,
            "status": self.status,
            "status_text": host_records.STATUS_TEXT.get(self.status, ""),
            "traded": self.traded,
            "price": self.average_price(),
            "value": self.traded_amount,
            "fee": self.fee,
            "reason": self.reason or "",
            "filled_time": (timetags.timetag_to_datetime(self.last_fill_tag, "%Y-%m-%d %H:%M:%S")
                            if self.last_fill_tag is not None else ""),
        }


class Holding(object):
    __slots__ = ("volume", "open_price", "bought_today", "frozen")

    def __init__(self):
        self.volume = 0
        self.open_price = 0.0
        self.bought_today = 0
        self.frozen = 0


def _whole_number(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real) and float(value).is_integer():
        return int(value)
    return None


class Broker(object):
    """Cash and holdings of one account, and the orders sent to it."""

    def __init__(self, market, cash, fees, rules, account_id, backtest, live, bar_prices=None):
        self.market = market
        self.bar_prices = bar_prices  # the closes at each bar of the clock (terminal.BarPrices), or None
        self.cash = float(cash)
        self.frozen_cash = 0.0
        self.fees = fees
        self.rules = rules
        self.account_id = account_id
        self.backtest = backtest
        self.live = live
        self.holdings = collections.OrderedDict()
        self.orders = []          # every Order, in the order placed
        self.fills = []           # one dict per fill
        self.trade_records = []   # the same fills as TradeRecord objects
        self.events = []          # one dict per order status change
        self.log = []             # the terminal's log lines about orders
        self.corporate_actions = []
        self.reports = collections.deque()  # ('order', OrderRecord) / ('trade', TradeRecord), live only
        self.index = None
        self.tag = None
        self.date_key = None
        self.account = host_records.Account(self, account_id)

    def hold(self, code, volume, open_price):
        """A holding the account has before the run starts (sellable from the first bar)."""
        if _whole_number(volume) is None or volume < 0:
            raise ValueError("a starting holding must be a whole number of shares: %r" % (volume,))
        holding = self.holdings.setdefault(code, Holding())
        holding.volume = int(volume)
        holding.open_price = float(open_price)

    # ---- time ---------------------------------------------------------------------

    def set_bar(self, index, tag, day=None):
        """Bar ``index`` of the clock at ``tag`` is current; ``day``: its date key when known."""
        day = timetags.date_key(tag) if day is None else day
        previous = self.date_key
        self.date_key = day
        self.index = index
        self.tag = tag
        if previous is None:
            # Starting holdings are held overnight into the first day: its ex-date events apply.
            self._new_day(day - 1, day)
        elif day != previous:
            self._new_day(previous, day)

    def _new_day(self, previous_key, day):
        for holding in self.holdings.values():
            holding.bought_today = 0
        if not self.rules.pay_dividends:
            return
        for event in self.market.events_on(previous_key, day):
            # An order left open overnight was priced and sized before the event: it is cancelled.
            for order in self.orders:
                if order.is_open and order.code == event.code:
                    self._cancel(order, "除权除息，撤销隔夜委托")
            holding = self.holdings.get(event.code)
            if holding is None or holding.volume == 0:
                continue
            paid = round(holding.volume * event.cash, 2)  # paid in whole cents
            before = holding.volume
            self.cash += paid
            if event.split_ratio != 1.0:
                holding.volume = int(holding.volume * event.split_ratio)
                holding.open_price /= event.split_ratio
            self.corporate_actions.append({
                "date": str(event.ex_date), "code": event.code, "cash_per_unit": event.cash,
                "split_ratio": event.split_ratio, "volume_before": before, "volume_after": holding.volume,
                "cash_paid": paid, "factor": event.factor,
            })
            self._note("%s 除权除息 %s 每份派现%s元 拆分比例%s 入账%.2f元" % (
                self._now_text(), event.code, event.cash, event.split_ratio, paid))

    # ---- figures ------------------------------------------------------------------

    def available_cash(self):
        return self.cash - self.frozen_cash

    def _last_price(self, code, holding):
        if self.tag is None:
            price = None
        elif self.bar_prices is not None and self.index is not None:
            price = self.bar_prices.close(code, self.index)
        else:
            price = self.market.price(code, self.tag)
        return holding.open_price if price is None else price

    def market_value(self):
        prices = self.bar_prices
        if prices is None or self.index is None or self.tag is None:
            return sum(h.volume * self._last_price(code, h) for code, h in self.holdings.items() if h.volume)
        # the same sum, in the same order, with each close looked up by the bar's position
        index = self.index
        made = prices.by_code
        total = 0
        for code, holding in self.holdings.items():
            if holding.volume:
                closes = made.get(code)
                if closes is None:
                    closes = prices.closes(code)
                price = closes[index] if closes else None
                total += holding.volume * (holding.open_price if price is None else price)
        return total

    def equity(self):
        return self.cash + self.market_value()

    def can_use(self, code):
        holding = self.holdings.get(code)
        if holding is None:
            return 0
        locked = holding.bought_today if self.rules.t_plus_one else 0
        return max(0, holding.volume - locked - holding.frozen)

    def position_records(self):
        found = []
        for code, holding in self.holdings.items():
            if holding.volume:
                found.append(host_records.PositionRecord(self.account_id, code, holding.volume,
                                                            holding.open_price, self.can_use(code),
                                                            self._last_price(code, holding), self.market.name(code)))
        return found

    def positions(self):
        """Nonzero holdings as plain dicts."""
        return [{"code": p.m_strInstrumentID + "." + p.m_strExchangeID, "volume": p.m_nVolume,
                 "can_use": p.m_nCanUseVolume, "open_price": p.m_dOpenPrice, "last_price": p.m_dLastPrice,
                 "market_value": p.m_dMarketValue} for p in self.position_records()]

    # ---- placing ------------------------------------------------------------------

    def place(self, args):
        """Take one passorder call (its 11 arguments). Returns the Order."""
        order = Order(len(self.orders) + 1, args, "", self.index, self.tag)
        code = order.code if isinstance(order.code, str) else str(order.code)
        order.code = code
        order.name = self.market.name(code) if self.market.knows(code) else code
        self.orders.append(order)
        reason = self._refusal(order)
        if reason is None and not self.backtest:
            reason = self.live.reject.get(order.order_id)
        if reason is not None:
            order.volume = order.volume or 0
            self._finish(order, host_records.JUNK, reason)
            return order
        if self.backtest:
            self._set_status(order, host_records.REPORTED, report=False)
            price = self.market.price(code, self.tag, "close", exact=True)
            self._fill(order, price, order.volume)
        else:
            self._accept(order)
        return order

    def refuse(self, args, reason, tag):
        """Record an order that is refused before it reaches the market."""
        order = Order(len(self.orders) + 1, args, "", self.index, tag)
        order.code = str(order.code)
        order.name = self.market.name(order.code)
        volume = _whole_number(order.volume_arg)
        order.volume = volume if volume and volume > 0 else 0
        self.orders.append(order)
        saved = self.tag
        self.tag = tag
        self._finish(order, host_records.JUNK, reason)
        self.tag = saved
        return order

    def _refusal(self, order):
        if order.op_type not in (OP_BUY, OP_SELL):
            return "不支持的操作类型%r" % (order.op_type,)
        if order.account_id != self.account_id:
            return "资金账号%r不存在" % (order.account_id,)
        if order.order_type != ORDER_BY_SHARES:
            return "不支持的下单方式%r：只按股数下单（%d）" % (order.order_type, ORDER_BY_SHARES)
        volume = _whole_number(order.volume_arg)
        if volume is None or volume <= 0:
            return "委托数量必须为正整数：%r" % (order.volume_arg,)
        order.volume = volume
        if order.code not in self.market.intraday:
            return "代码%s无行情数据" % order.code
        price = self.market.price(order.code, self.tag, "close", exact=self.backtest)
        if price is None:
            return "%s当前没有行情，无法成交" % order.code
        buying = order.op_type == OP_BUY
        lot = self.rules.lot_size
        if buying and lot and volume % lot:
            return "买入数量必须为%d股的整数倍：%d" % (lot, volume)
        if self.backtest:
            limit = self._limit_refusal(order.code, price)
            if limit:
                return limit
        if not buying and self.rules.no_short and volume > self.can_use(order.code):
            return "可用持仓不足：可卖%d股，委托%d股" % (self.can_use(order.code), volume)
        if buying and self.rules.check_cash:
            need = price * volume + self.fees.commission(price * volume)
            if need > self.available_cash() + 1e-9:
                return "可用资金不足：可用%.2f元，需要%.2f元" % (self.available_cash(), need)
        order.reference_price = price
        return None

    def _limit_refusal(self, code, price):
        limit = self.rules.price_limit
        if not limit:
            return None
        reference = self.market.reference_close(code, self.date_key)
        if reference is None:
            return None
        high = round(reference * (1 + limit), 3)
        low = round(reference * (1 - limit), 3)
        if price > high + 1e-9 or price < low - 1e-9:
            return "价格%.3f超出涨跌停限制[%.3f, %.3f]" % (price, low, high)
        return None

    def _accept(self, order):
        pieces = self.live.pieces(order.order_id)
        order.pieces = _split(order.volume, pieces, self.rules.lot_size if order.op_type == OP_BUY else 0)
        order.next_index = self.index + self.live.fill_delay_bars
        order.cancel_after = self.live.cancel.get(order.order_id)
        if order.op_type == OP_BUY:
            value = order.reference_price * order.volume
            order.frozen_cash = value + self.fees.commission(value)
            self.frozen_cash += order.frozen_cash
        else:
            self._holding(order.code).frozen += order.volume
        self._set_status(order, host_records.REPORTED)

    # ---- filling ------------------------------------------------------------------

    def fill_due(self):
        """Live: fill (or cancel) the open orders due on the current bar, in the order placed."""
        for order in self.orders:
            if not order.is_open or order.next_index is None or order.next_index > self.index:
                continue
            if order.cancel_after is not None and order.pieces_done >= order.cancel_after:
                self._cancel(order, "按设置撤单")
                continue
            price = self.market.price(order.code, self.tag, self.live.fill_price, exact=True)
            if price is None or self._limit_refusal(order.code, price):
                order.next_index = self.index + 1  # no trade on this bar: try the next one
                continue
            shares = order.pieces[0]
            if order.op_type == OP_BUY and self.rules.check_cash:
                # The cash frozen at the order's price may not cover a fill at a higher price.
                value = price * shares
                need = value + self.fees.commission(order.traded_amount + value) - order.commission
                if need > self.available_cash() + order.frozen_cash + 1e-9:
                    self._cancel(order, "可用资金不足：可用%.2f元，需要%.2f元" % (
                        self.available_cash() + order.frozen_cash, need))
                    continue
            order.pieces.pop(0)
            self._fill(order, price, shares)
            order.next_index = self.index + 1

    def _fill(self, order, price, shares):
        value = amount_in_fen(price, shares)  # an amount is booked in fen, half up
        selling = order.op_type == OP_SELL
        # the order's commission so far against its value so far: a minimum is paid once per order
        commission = to_fen(exact(self.fees.commission(order.traded_amount + value)) - exact(order.commission))
        tax = self.fees.tax(value, selling)
        fee = to_fen(exact(commission) + exact(tax))
        holding = self._holding(order.code)
        remaining_before = order.volume - order.traded
        if selling:
            self.cash += value - fee
            if not self.backtest:
                holding.frozen -= shares
            if holding.volume >= 0 and holding.volume - shares < 0:
                holding.open_price = price  # the short side opens at this fill
            holding.volume -= shares
            if holding.volume == 0:
                holding.open_price = 0.0
        else:
            if not self.backtest:
                release = order.frozen_cash if shares >= remaining_before else \
                    order.frozen_cash * shares / remaining_before
                order.frozen_cash -= release
                self.frozen_cash -= release
            self.cash -= value + fee
            total = holding.volume + shares
            if holding.volume >= 0:
                holding.open_price = (holding.volume * holding.open_price + shares * price) / total if total else 0.0
            elif total > 0:
                holding.open_price = price  # a buy that covers a short and goes long opens the long side
            elif total == 0:
                holding.open_price = 0.0
            holding.volume = total
            holding.bought_today += shares
        order.traded += shares
        order.traded_amount += value
        order.commission += commission
        order.tax += tax
        order.last_fill_tag = self.tag
        order.pieces_done += 1
        status = host_records.SUCCEEDED if order.traded >= order.volume else host_records.PART_SUCC
        trade_id = len(self.fills) + 1
        fill = {
            "trade_id": trade_id,
            "order_id": order.order_id,
            "time": self._now_text(),
            "code": order.code,
            "side": order.side,
            "price": price,
            "shares": shares,
            "value": value,
            "commission": commission,
            "tax": tax,
            "fee": fee,
            "remark": order.remark,
            "status": status,
            "cash_after": self.cash,
        }
        self.fills.append(fill)
        self._note("%s 成交 %s %s %d股 @ %.3f 金额%.2f 费用%.2f" % (
            fill["time"], order.code, host_records.OPT_NAMES[order.op_type], shares, price, value, fee))
        self._set_status(order, status, report=False)
        trade = host_records.TradeRecord(order, trade_id, price, shares, value,
                                            timetags.timetag_to_datetime(self.tag, "%Y%m%d"),
                                            timetags.timetag_to_datetime(self.tag, "%H%M%S"))
        self.trade_records.append(trade)
        if not self.backtest:
            self.reports.append(("order", host_records.OrderRecord(order, self.account_id, status)))
            self.reports.append(("trade", trade))
            if status == host_records.SUCCEEDED and self.live.duplicates(order.order_id):
                self.reports.append(("order", host_records.OrderRecord(order, self.account_id, status)))

    def _cancel(self, order, reason):
        if order.op_type == OP_BUY:
            self.frozen_cash -= order.frozen_cash
            order.frozen_cash = 0.0
        else:
            self._holding(order.code).frozen -= order.volume - order.traded
        order.pieces = []
        status = host_records.PART_CANCEL if order.traded else host_records.CANCELED
        self._finish(order, status, reason)

    def close_day(self):
        """Live: cancel what is still open after the day's last bar."""
        if self.backtest or not self.live.expire_at_close:
            return
        for order in self.orders:
            if order.is_open:
                self._cancel(order, "收盘未成交，自动撤单")

    # ---- bookkeeping --------------------------------------------------------------

    def _holding(self, code):
        holding = self.holdings.get(code)
        if holding is None:
            holding = self.holdings[code] = Holding()
        return holding

    def _finish(self, order, status, reason):
        order.reason = reason
        self._set_status(order, status)
        self._note("%s %s %s %s %s股：%s" % (self._now_text(), host_records.STATUS_TEXT[status], order.code,
                                             host_records.OPT_NAMES.get(order.op_type, str(order.op_type)),
                                             order.volume_arg, reason))

    def _set_status(self, order, status, report=True):
        order.status = status
        self.events.append({
            "time": self._now_text(), "order_id": order.order_id, "code": order.code, "status": status,
            "status_text": host_records.STATUS_TEXT.get(status, ""), "traded": order.traded,
            "remaining": (order.volume or 0) - order.traded, "reason": order.reason or "",
        })
        if report and not self.backtest:
            self.reports.append(("order", host_records.OrderRecord(order, self.account_id, status)))

    def _note(self, text):
        self.log.append(text)

    def _now_text(self):
        return timetags.timetag_to_datetime(self.tag, "%Y-%m-%d %H:%M:%S") if self.tag is not None else ""


def _split(volume, pieces, lot):
    """Share counts of the pieces an order fills in (whole lots for a lot size)."""
    if pieces <= 1:
        return [volume]
    size = volume // pieces
    if lot:
        size = size // lot * lot or lot
    size = max(size, 1)
    parts = []
    left = volume
    while left > 0 and len(parts) < pieces - 1 and left > size:
        parts.append(size)
        left -= size
    parts.append(left)
    return parts
