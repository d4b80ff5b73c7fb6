"""The trades of a run in the layout of the strategy's trade record file, with each sale
matched to the buys it closes and the round trips this makes: by default each sale against the buy it
follows (last in, first out: the newest shares held, which is how a grid pairs its trades, and what its
grid profit counts), or the oldest shares held (first in, first out).

A lot's buy price follows the dividends and splits its shares receive while held, by the
terminal's front adjustment (the factor (previous close - cash) / previous close / split ratio),
so that a sale after an ex-date is measured against what the shares cost in today's prices; the
price paid at the time is kept beside it."""
import collections
import datetime

import pandas as pd

from ..i18n import N_

# Order remarks of the strategy, by the kind of trade they name.
KINDS = collections.OrderedDict([
    ("Velmora首次买入", "first_buy"),
    ("Velmora回落卖出", "fallback_sell"),
    ("Velmora反弹买入", "rebound_buy"),
    ("Velmora底部横盘买入", "bottom_buy"),
])
KIND_NAMES = collections.OrderedDict([
    ("first_buy", "首次买入"),
    ("fallback_sell", "回落卖出"),
    ("rebound_buy", "反弹买入"),
    ("bottom_buy", "底部横盘买入"),
    ("other", "其他"),
])
KIND_LABELS = {
    "first_buy": N_("first buy"), "fallback_sell": N_("fallback sell"), "rebound_buy": N_("rebound buy"),
    "bottom_buy": N_("bottom buy"), "other": N_("other"),
}

# The fifteen columns of the trade record file, then what this table adds.
RECORD_COLUMNS = ["代码", "名称", "交易时间", "交易类型", "交易价格", "交易份额", "交易金额（元）", "总购买成本（元）",
                  "持仓总份额", "当前市值", "累计盈亏", "计划状态", "对应买入时间", "对应买入金额", "对应买入价格"]
EXTRA_COLUMNS = ["交易类别", "手续费（元）", "本笔盈亏", "委托编号", "对应买入金额（未复权）", "对应买入价格（未复权）"]
COLUMNS = RECORD_COLUMNS + EXTRA_COLUMNS

PLAN_RUNNING = "进行中"
PLAN_DONE = "已完成"


def kind_of(remark):
    """first_buy / fallback_sell / rebound_buy / bottom_buy for the strategy's remarks, else other."""
    return KINDS.get(remark, "other")


class _Lot(object):
    """Shares of one buy still held. price: per share now, adjusted for the events since the buy;
    raw_price: the price paid; units: shares now per share bought (the splits since the buy)."""
    __slots__ = ("time", "shares", "price", "fee_per_share", "raw_price", "units")

    def __init__(self, time, shares, price, fee_per_share):
        self.time = time
        self.shares = shares
        self.price = price
        self.fee_per_share = fee_per_share
        self.raw_price = price
        self.units = 1.0


MATCHING = ("fifo", "lifo")


class _Book(object):
    """One security's holding as lots, with its running totals. A sale takes the newest lots first
    (lifo: the buy a grid sale follows) or the oldest (fifo)."""

    def __init__(self, matching="lifo"):
        if matching not in MATCHING:
            raise ValueError("matching must be 'fifo' or 'lifo', not %r" % (matching,))
        self.newest_first = matching == "lifo"
        self.lots = collections.deque()
        self.shares = 0.0
        self.bought = 0.0
        self.sold = 0.0
        self.fees = 0.0
        self.dividends = 0.0

    def cost(self):
        return sum(lot.shares * (lot.price + lot.fee_per_share) for lot in self.lots)

    def cost_paid(self):
        """What the shares still held cost at the prices paid, fees left out."""
        return sum(lot.shares / lot.units * lot.raw_price for lot in self.lots)

    def buy(self, time, shares, price, fee):
        self.lots.append(_Lot(time, shares, price, fee / shares if shares else 0.0))
        self.shares += shares

    def sell(self, shares):
        """Take shares off the lots; returns [(lot time, shares, price, fee per share,
        amount paid for them, shares bought)] per lot."""
        matched = []
        left = shares
        while left > 1e-9 and self.lots:
            lot = self.lots[-1] if self.newest_first else self.lots[0]
            take = min(left, lot.shares)
            bought = take / lot.units
            matched.append((lot.time, take, lot.price, lot.fee_per_share, bought * lot.raw_price, bought))
            lot.shares -= take
            left -= take
            if lot.shares <= 1e-9:
                if self.newest_first:
                    self.lots.pop()
                else:
                    self.lots.popleft()
        self.shares -= shares
        return matched

    def corporate_action(self, cash, ratio, factor):
        """A dividend of cash per share and a split into ratio shares per share. factor: the front
        adjustment of the ex-date; when it is not known (no earlier close), each lot's own price
        stands for the previous close."""
        for lot in self.lots:
            if factor is not None:
                lot.price *= factor
            else:
                lot.price = (lot.price - cash) / ratio
            lot.shares *= ratio
            lot.units *= ratio
            lot.fee_per_share /= ratio
        self.shares *= ratio


def _plan_states(grid, bar_times):
    """{(time, code): planned holding} from the grid snapshots, the bar times, the codes seen."""
    seen = {}
    for row in grid or ():
        seen[(row.get("time"), row.get("code"))] = row.get("planPositionAmount")
    return seen, set(bar_times or ()), set(code for _, code in seen)


def _plan_state(states, time, code):
    """The plan after a trade: its planned holding, or finished once the strategy dropped the
    security (it leaves the state when its plan is complete)."""
    plans, times, codes = states
    if code not in codes or time not in times:
        return ""
    if (time, code) not in plans:
        return PLAN_DONE
    planned = plans[(time, code)]
    if planned is None:
        return PLAN_RUNNING
    return "%s（计划持仓%s）" % (PLAN_RUNNING, _count_text(planned))


def _count_text(value):
    value = float(value)
    return str(int(value)) if value.is_integer() else ("%.2f" % value)


def _iso_date(key):
    text = str(key)
    return "%s-%s-%s 00:00:00" % (text[:4], text[4:6], text[6:8])


def build(fills, names=None, grid=None, corporate_actions=(), bar_times=None, matching="lifo"):
    """The trade table and the round trips of a run.

    fills: the run's fill dicts (time, code, side, price, shares, value, fee, remark, order_id),
    names: {code: display name}, grid: the snapshot rows (for the plan state),
    corporate_actions: dividends and splits booked to the holdings.
    Returns (trades DataFrame with COLUMNS plus 'kind', 'side' and 'cost_paid' (the security's shares
    still held after the trade at the prices paid), round trips DataFrame).
    """
    names = names or {}
    if bar_times is None:
        bar_times = [row.get("time") for row in grid or ()]
    states = _plan_states(grid, bar_times)
    events = []
    for n, action in enumerate(corporate_actions or ()):
        events.append((_iso_date(action["date"]), 0, n, "action", action))
    for n, fill in enumerate(fills):
        events.append((fill["time"], 1, n, "fill", fill))
    events.sort(key=lambda e: e[:3])

    _Book(matching)  # refuses an unknown matching before anything is done
    books = collections.defaultdict(lambda: _Book(matching))
    rows, trips = [], collections.OrderedDict()
    for _, _, _, what, item in events:
        code = item["code"]
        book = books[code]
        if what == "action":
            book.dividends += float(item.get("cash_paid") or 0.0)
            factor = item.get("factor")
            book.corporate_action(float(item.get("cash_per_unit") or 0.0), float(item.get("split_ratio") or 1.0),
                                  None if factor is None else float(factor))
            continue
        shares = float(item["shares"])
        price = float(item["price"])
        value = float(item["value"])
        fee = float(item["fee"])
        kind = kind_of(item.get("remark"))
        selling = item["side"] == "sell"
        book.fees += fee
        matched = []
        profit = None
        if selling:
            book.sold += value
            matched = book.sell(shares)
        else:
            book.bought += value
            book.buy(item["time"], shares, price, fee)
        matched_shares = sum(m[1] for m in matched)
        matched_amount = sum(m[1] * m[2] for m in matched)
        raw_amount = sum(m[4] for m in matched)
        raw_shares = sum(m[5] for m in matched)
        if matched_shares:
            matched_fees = sum(m[1] * m[3] for m in matched)
            sale_part = matched_shares / shares
            profit = value * sale_part - fee * sale_part - matched_amount - matched_fees
            key = (code, item.get("order_id"), item["side"]) if item.get("order_id") is not None else len(trips)
            trip = trips.get(key)
            if trip is None:
                trip = trips[key] = {
                    "code": code, "order_id": item.get("order_id"), "buy_time": matched[0][0],
                    "sell_time": item["time"], "shares": 0.0, "buy_amount": 0.0, "sell_amount": 0.0,
                    "fees": 0.0, "profit": 0.0, "kind": kind, "shares_bought": 0.0, "buy_amount_raw": 0.0,
                    "held_share_seconds": 0.0, "longest_held_seconds": 0.0}
            trip["sell_time"] = item["time"]
            trip["shares"] += matched_shares
            trip["buy_amount"] += matched_amount
            trip["shares_bought"] += raw_shares
            trip["buy_amount_raw"] += raw_amount
            trip["sell_amount"] += value * sale_part
            trip["fees"] += fee * sale_part + matched_fees
            trip["profit"] += profit
            # How long the matched shares were held, calendar time: share-weighted, and the longest.
            for lot_time, lot_shares, _, _, _, _ in matched:
                held = (_moment(item["time"]) - _moment(lot_time)).total_seconds()
                trip["held_share_seconds"] += held * lot_shares
                trip["longest_held_seconds"] = max(trip["longest_held_seconds"], held)
        market_value = book.shares * price
        row = collections.OrderedDict([
            ("代码", code),
            ("名称", names.get(code, code)),
            ("交易时间", item["time"]),
            ("交易类型", "卖出" if selling else "买入"),
            ("交易价格", price),
            ("交易份额", _whole(shares)),
            ("交易金额（元）", round(value, 2)),
            ("总购买成本（元）", round(book.cost(), 2)),
            ("持仓总份额", _whole(book.shares)),
            ("当前市值", round(market_value, 2)),
            ("累计盈亏", round(market_value + book.sold - book.bought - book.fees + book.dividends, 2)),
            ("计划状态", _plan_state(states, item["time"], code)),
            ("对应买入时间", ";".join(_unique(m[0] for m in matched))),
            ("对应买入金额", round(matched_amount, 2) if matched_shares else None),
            ("对应买入价格", round(matched_amount / matched_shares, 4) if matched_shares else None),
            ("交易类别", KIND_NAMES[kind]),
            ("手续费（元）", round(fee, 2)),
            ("本笔盈亏", round(profit, 2) if profit is not None else None),
            ("委托编号", item.get("order_id")),
            ("对应买入金额（未复权）", round(raw_amount, 2) if matched_shares else None),
            ("对应买入价格（未复权）", round(raw_amount / raw_shares, 4) if matched_shares else None),
            ("kind", kind),
            ("side", item["side"]),
            ("cost_paid", book.cost_paid()),
        ])
        rows.append(row)
    trades = pd.DataFrame(rows, columns=COLUMNS + ["kind", "side", "cost_paid"])
    for trip in trips.values():
        trip["buy_price"] = trip["buy_amount"] / trip["shares"]
        trip["sell_price"] = trip["sell_amount"] / trip["shares"]
        trip["buy_price_raw"] = trip["buy_amount_raw"] / trip["shares_bought"]
        # The same sale against the price paid, dividends and splits left out.
        trip["profit_raw"] = trip["profit"] + trip["buy_amount"] - trip["buy_amount_raw"]
        trip["holding_seconds"] = trip.pop("held_share_seconds") / trip["shares"]
    trips = pd.DataFrame(list(trips.values()), columns=[
        "code", "order_id", "buy_time", "sell_time", "shares", "buy_price", "sell_price", "buy_amount",
        "sell_amount", "fees", "profit", "kind", "shares_bought", "buy_price_raw", "buy_amount_raw", "profit_raw",
        "holding_seconds", "longest_held_seconds"])
    return trades, trips


def _moment(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def _whole(value):
    value = float(value)
    return int(round(value)) if abs(value - round(value)) < 1e-9 else value


def _unique(items):
    seen = []
    for item in items:
        if item not in seen:
            seen.append(item)
    return seen
