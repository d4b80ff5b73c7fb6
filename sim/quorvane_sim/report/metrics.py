"""The figures of a run: returns, drawdown, trades by kind, fees, round trips, holdings, the capital
the grid used and the buy-and-hold comparisons (of the whole cash and of that capital). pandas and numpy only."""
import collections
import math

import numpy as np
import pandas as pd

from ..terminal.settings import Fees
from ..i18n import N_
from . import capital as capital_module, summary_shape, trades as trade_table

DAYS_PER_YEAR = 365.0

# What the round trips are called, by the pairing of a sale with its buys.
ROUND_TRIP_NAMES = {"lifo": N_("grid profit"), "fifo": N_("round trips, first in first out")}


def total_return(initial, final):
    return final / initial - 1.0 if initial else None


def annualised_return(total, days):
    """Compound yearly rate of a total return earned over ``days`` calendar days."""
    if total is None or days <= 0 or total <= -1.0:
        return None
    return (1.0 + total) ** (DAYS_PER_YEAR / days) - 1.0


def calendar_days(first_time, last_time):
    """Calendar days a run covers, its first and last trading days included."""
    first = pd.Timestamp(first_time).normalize()
    last = pd.Timestamp(last_time).normalize()
    return int((last - first).days) + 1


def drawdown(values, start_value=None):
    """Maximum drawdown of an equity series (indexed by time).

    start_value: the equity before the first point (the starting cash), counted as a peak.
    Returns (depth series: value / running peak - 1, a dict with depth (a fraction, 0 or
    negative), peak_time, trough_time, recovery_time (None if not recovered), peak, trough).
    """
    values = pd.Series(values, dtype=float)
    if not len(values):
        return values, {"depth": 0.0, "peak_time": None, "trough_time": None, "recovery_time": None,
                        "peak": start_value, "trough": start_value}
    array = values.values.astype(float)
    peaks = np.maximum.accumulate(array)
    if start_value is not None:
        peaks = np.maximum(peaks, float(start_value))
    depth = array / peaks - 1.0
    series = pd.Series(depth, index=values.index)
    trough = int(np.argmin(depth))
    if depth[trough] >= 0:
        return series, {"depth": 0.0, "peak_time": None, "trough_time": None, "recovery_time": None,
                        "peak": float(peaks[-1]), "trough": float(peaks[-1])}
    peak_value = peaks[trough]
    before = np.nonzero(array[:trough + 1] >= peak_value)[0]
    peak_time = values.index[before[-1]] if len(before) else None  # None: the starting cash was the peak
    after = np.nonzero(array[trough:] >= peak_value)[0]
    recovery_time = values.index[trough + after[0]] if len(after) else None
    return series, {
        "depth": float(depth[trough]),
        "peak_time": _time_text(peak_time if peak_time is not None else values.index[0]),
        "trough_time": _time_text(values.index[trough]),
        "recovery_time": _time_text(recovery_time) if recovery_time is not None else None,
        "peak": float(peak_value), "trough": float(array[trough]),
    }


def buy_and_hold(closes, initial_cash, fees=None, events=None, pay_dividends=True, lot_size=100):
    """The starting cash put into every security at its first close of the run, in equal parts and
    whole lots, then held. closes: DataFrame by bar time, one column per code.
    events: {code: [CorporateEvent]} whose cash dividends and splits the holding receives.
    Returns (equity Series, {code: shares}, cash left, fees paid)."""
    fees = fees or Fees()
    codes = [c for c in closes.columns if closes[c].notna().any()]
    cash = float(initial_cash)
    paid = 0.0
    shares = collections.OrderedDict()
    share_of_cash = float(initial_cash) / len(codes) if codes else 0.0
    lot = int(lot_size or 1)
    filled = closes[codes].ffill()
    for code in codes:
        first = closes[code].first_valid_index()
        price = float(closes.at[first, code])
        count = int(share_of_cash // (price * lot)) * lot
        while count > 0 and count * price + fees.commission(count * price) > share_of_cash + 1e-9:
            count -= lot
        fee = fees.commission(count * price) if count else 0.0
        cash -= count * price + fee
        paid += fee
        shares[code] = count
    day_keys = closes.index.year * 10000 + closes.index.month * 100 + closes.index.day
    cash_path = np.full(len(closes), cash)
    value = np.zeros(len(closes))
    for code in codes:
        units = np.full(len(closes), float(shares[code]))
        first_key = int(day_keys[0])
        for event in sorted((events or {}).get(code, ()), key=lambda e: e.ex_date):
            if event.factor is None or not first_key < event.ex_date <= int(day_keys[-1]) or not pay_dividends:
                continue
            on = np.asarray(day_keys >= event.ex_date)
            held = units[on][0] if on.any() else 0.0
            cash_path[on] += held * event.cash
            units[on] = np.floor(units[on] * event.split_ratio)
        value += units * np.nan_to_num(filled[code].values.astype(float))
    equity = pd.Series(cash_path + value, index=closes.index, name="buy_and_hold")
    return equity, shares, float(cash_path[-1]) if len(cash_path) else cash, paid


def _time_text(value):
    if value is None:
        return None
    return pd.Timestamp(value).strftime("%Y-%m-%d %H:%M:%S")


def _number(value, digits=None):
    if value is None:
        return None
    if isinstance(value, (np.integer,)):
        return int(value)
    value = float(value)
    if math.isnan(value):
        return None
    return round(value, digits) if digits is not None else value


def _money(value):
    return _number(value, 2)


def _ratio(value):
    return _number(value, 6)


def summarize(result, trades, trips, bh_equity=None, bh_shares=None, bh_fees=0.0, names=None, codes=None,
              matching="lifo"):
    """The summary figures of a run as a plain dict (what summary.json holds)."""
    names = names or {}
    equity = result.equity["equity"] if len(result.equity) else pd.Series([], dtype=float)
    initial = float(result.initial_cash)
    final = float(equity.iloc[-1]) if len(equity) else initial
    days = calendar_days(result.first_bar, result.last_bar)
    trading_days = int(pd.DatetimeIndex(equity.index).normalize().nunique()) if len(equity) else 0
    ret = total_return(initial, final)
    _, dd = drawdown(equity, initial)

    fills = list(result.fills)
    orders = list(result.orders)
    kinds = list(trade_table.KIND_NAMES)
    filled_orders = collections.OrderedDict((k, set()) for k in kinds)
    for fill in fills:
        filled_orders[trade_table.kind_of(fill.get("remark"))].add(fill["order_id"])
    by_kind = collections.OrderedDict((k, len(v)) for k, v in filled_orders.items())
    buy_value = fen_sum(f["value"] for f in fills if f["side"] == "buy")
    sell_value = fen_sum(f["value"] for f in fills if f["side"] != "buy")
    buy_fees = fen_sum(f["fee"] for f in fills if f["side"] == "buy")
    sell_fees = fen_sum(f["fee"] for f in fills if f["side"] != "buy")
    fee_total = buy_fees + sell_fees
    dividends = sum(float(a.get("cash_paid") or 0.0) for a in result.corporate_actions)
    refused = [o for o in orders if o["status"] == 57]
    cancelled = [o for o in orders if o["status"] in (53, 54)]

    profits = trips["profit"].astype(float) if len(trips) else pd.Series([], dtype=float)
    wins = int((profits > 0).sum())
    round_trips = {
        "count": int(len(trips)),
        "wins": wins,
        "losses": int((profits <= 0).sum()),
        "win_rate": _ratio(wins / float(len(trips))) if len(trips) else None,
        "profit": _money(profits.sum()) if len(trips) else 0.0,
        "average_profit": _money(profits.mean()) if len(trips) else None,
        "best": _money(profits.max()) if len(trips) else None,
        "worst": _money(profits.min()) if len(trips) else None,
        "matching": matching,
        "name": ROUND_TRIP_NAMES.get(matching, matching),
        # The figures above match each sale with buy prices adjusted for the dividends and splits the
        # shares received while held; this is the same profit against the prices paid.
        "buy_prices": "adjusted for dividends and splits",
        "profit_at_prices_paid": _money(trips["profit_raw"].astype(float).sum()) if len(trips) else 0.0,
    }

    last_rows = {}
    for _, row in trades.iterrows():
        last_rows[row["代码"]] = row
    holdings = []
    for position in result.positions:
        code = position["code"]
        # three costs of the same shares, each named: the trade table's 总购买成本 (the lots still held at
        # their front-adjusted buy prices, fees included), the account's average buy price (fees left out,
        # kept on sales), and the lots still held at the prices paid (the bridge's)
        cost = float(last_rows[code]["总购买成本（元）"]) if code in last_rows else None
        paid = float(last_rows[code]["cost_paid"]) if code in last_rows else None
        value = float(position["market_value"])
        shares = int(position["volume"])
        average = _number(position.get("open_price"))
        holdings.append(collections.OrderedDict([
            ("code", code), ("name", names.get(code, code)), ("shares", shares),
            ("last_price", _number(position["last_price"])), ("market_value", _money(value)),
            ("cost", _money(cost)), ("unrealised", _money(value - cost) if cost is not None else None),
            ("average_cost", average),  # unrounded, so that the floating result can be worked out from it
            ("floating_pnl", _money(value - shares * average) if average is not None else None),
            ("cost_at_prices_paid", _money(paid)),
            ("against_prices_paid", _money(value - paid) if paid is not None else None),
        ]))

    per_security = collections.OrderedDict()
    for code in _codes(result, trades, codes):
        mine = trades[trades["代码"] == code]
        trips_mine = trips[trips["code"] == code] if len(trips) else trips
        counts = collections.OrderedDict((k, int(len(set(mine[mine["kind"] == k]["委托编号"])))) for k in kinds)
        per_security[code] = {
            "name": names.get(code, code),
            "trades_by_kind": counts,
            "round_trips": int(len(trips_mine)),
            "round_trip_profit": _money(trips_mine["profit"].sum()) if len(trips_mine) else 0.0,
            "fees": _money(mine["手续费（元）"].sum()) if len(mine) else 0.0,
            "pnl_at_last_trade": _money(mine["累计盈亏"].iloc[-1]) if len(mine) else 0.0,
            "shares_held": int(mine["持仓总份额"].iloc[-1]) if len(mine) else 0,
        }

    summary = collections.OrderedDict()
    summary["run"] = collections.OrderedDict([
        ("mode", result.mode), ("first_bar", result.first_bar), ("last_bar", result.last_bar),
        ("bars", int(len(equity))), ("trading_days", trading_days), ("calendar_days", days),
        ("securities", list(per_security) or list(result.closes.columns)), ("initial_cash", _money(initial)),
    ])
    summary["result"] = collections.OrderedDict([
        ("final_equity", _money(final)), ("final_cash", _money(result.cash)),
        ("final_market_value", _money(final - result.cash)),
        ("profit", _money(final - initial)),
        ("total_return", _ratio(ret)), ("annualised_return", _ratio(annualised_return(ret, days))),
        ("max_drawdown", _drawdown_dict(dd)),
    ])
    summary["trades"] = collections.OrderedDict([
        ("by_kind", by_kind), ("orders", len(orders)), ("filled_orders", sum(by_kind.values())),
        ("fills", len(fills)), ("refused_orders", len(refused)), ("cancelled_orders", len(cancelled)),
        ("buy_amount", _money(buy_value)), ("sell_amount", _money(sell_value)), ("fees", _money(fee_total)),
        ("dividends", _money(dividends)),
        # what the fees were paid on, under its own name: the value of every buy and sale
        ("turnover", _money(buy_value + sell_value)), ("buy_fees", _money(buy_fees)),
        ("sell_fees", _money(sell_fees)),
    ])
    summary["round_trips"] = round_trips
    summary["holdings"] = holdings
    summary["per_security"] = per_security
    if bh_equity is not None and len(bh_equity):
        bh_final = float(bh_equity.iloc[-1])
        bh_ret = total_return(initial, bh_final)
        _, bh_dd = drawdown(bh_equity, initial)
        summary["buy_and_hold"] = collections.OrderedDict([
            ("final_equity", _money(bh_final)), ("total_return", _ratio(bh_ret)),
            ("annualised_return", _ratio(annualised_return(bh_ret, days))),
            ("max_drawdown", _drawdown_dict(bh_dd)),
            ("shares", collections.OrderedDict((c, int(n)) for c, n in (bh_shares or {}).items())),
            ("fees", _money(bh_fees)),
            ("excess_return", _ratio(ret - bh_ret) if ret is not None and bh_ret is not None else None),
        ])
    summary["errors"] = len(result.errors)
    return summary


def fen_sum(values):
    """A sum of amounts in fen, exact: added as whole fen, so that no binary residue reaches a total."""
    return sum(int(round(float(v) * 100)) for v in values) / 100.0


def _drawdown_dict(dd):
    return collections.OrderedDict([
        ("depth", _ratio(dd["depth"])), ("peak_time", dd["peak_time"]), ("trough_time", dd["trough_time"]),
        ("recovery_time", dd["recovery_time"]), ("peak_equity", _money(dd["peak"])),
        ("trough_equity", _money(dd["trough"])),
    ])


def _codes(result, trades, order=None):
    codes = list(order) if order else (list(result.closes.columns) if result.closes is not None else [])
    for code in trades["代码"] if len(trades) else ():
        if code not in codes:
            codes.append(code)
    return codes


# ---- the figures a trader decides on: capital used, both benchmarks, risk, periods, trades --------

WHOLE_CASH = N_("buy-and-hold of the whole cash")
CAPITAL_USED = N_("buy-and-hold of the capital used")


def capital_figures(result, capital_frame, days):
    """Peak capital in the market, the return on it, and the exposure of the equity."""
    initial = float(result.initial_cash)
    equity = result.equity["equity"] if len(result.equity) else pd.Series([], dtype=float)
    final = float(equity.iloc[-1]) if len(equity) else initial
    reasons = collections.OrderedDict()
    out = collections.OrderedDict()
    used = capital_frame["capital"] if len(capital_frame) else pd.Series([], dtype=float)
    peak = float(used.max()) if len(used) else 0.0
    out["peak_capital"] = _money(peak)
    out["peak_time"] = _time_text(used.idxmax()) if peak > 0 else None
    out["share_of_cash"] = _ratio(peak / initial) if initial else None
    on_peak = (final - initial) / peak if peak > 0 else None
    out["return_on_peak_capital"] = _ratio(on_peak)
    out["annualised_return_on_peak_capital"] = _ratio(annualised_return(on_peak, days))
    exposure = capital_module.exposure(result.equity) if len(result.equity) else pd.Series([], dtype=float)
    valid = exposure.notna().values
    if valid.any():
        values = exposure.values[valid].astype(float)
        weights = capital_module.time_weights(result.equity.index)[valid]
        out["average_exposure"] = _ratio(values.mean())
        out["time_weighted_exposure"] = _ratio(float(np.sum(values * weights) / np.sum(weights)))
        out["largest_exposure"] = _ratio(values.max())
    else:
        out["average_exposure"] = out["time_weighted_exposure"] = out["largest_exposure"] = None
        reasons["exposure"] = N_("no bar with a positive equity")
    out["final_capital_in_market"] = _money(float(used.iloc[-1])) if len(used) else 0.0
    out["definition"] = ("capital in the market after each bar: the holdings at the prices paid (fees left out) "
                         "plus the buys waiting for their fill at the close of the bar they were placed on; "
                         "exposure: the holdings' value over the equity, on average over the bars and weighted by "
                         "the calendar time each bar stood until the next")
    if peak <= 0:
        reasons["return_on_peak_capital"] = reasons["annualised_return_on_peak_capital"] = \
            N_("the grid never had capital in the market")
    elif out["annualised_return_on_peak_capital"] is None:
        reasons["annualised_return_on_peak_capital"] = N_("the loss was the whole capital used or more")
    out["reasons"] = reasons
    return out


def capital_used_benchmark(result, used_equity, used_shares, used_fees, capital, days, grid_return, peak=None):
    """The figures of buy-and-hold of the capital used (the rest of the cash idle). capital: what it
    invests, the grid's peak capital at most the starting cash (peak: that peak, when it was more)."""
    initial = float(result.initial_cash)
    out = collections.OrderedDict()
    out["name"] = CAPITAL_USED
    out["capital"] = _money(capital)
    out["capped"] = bool(peak is not None and peak > capital)
    out["peak_capital"] = _money(peak if peak is not None else capital)
    reasons = collections.OrderedDict()
    if used_equity is None or not len(used_equity):
        reasons["total_return"] = N_("the grid never had capital in the market") if not capital else N_("no bars")
        # the part's keys in the order of summary.json's shape, as a run with capital used writes them
        empty = {"shares": collections.OrderedDict(), "fees": 0.0, "reasons": reasons}
        for key in summary_shape.SUMMARY.shapes["buy_and_hold_capital_used"].keys:
            if key not in out:
                out[key] = empty.get(key)
        return out
    final = float(used_equity.iloc[-1])
    ret = total_return(initial, final)
    _, dd = drawdown(used_equity, initial)
    grid_final = float(result.equity["equity"].iloc[-1])
    out["final_equity"] = _money(final)
    out["profit"] = _money(final - initial)
    out["total_return"] = _ratio(ret)
    out["annualised_return"] = _ratio(annualised_return(ret, days))
    out["return_on_capital"] = _ratio((final - initial) / capital)
    out["max_drawdown"] = _drawdown_dict(dd)
    out["shares"] = collections.OrderedDict((c, int(n)) for c, n in (used_shares or {}).items())
    out["fees"] = _money(used_fees)
    out["excess_return"] = _ratio(grid_return - ret) if grid_return is not None and ret is not None else None
    out["excess_profit"] = _money(grid_final - final)
    if not any(out["shares"].values()):
        reasons["shares"] = N_("the capital used buys no whole lot of any security at its first close")
    out["reasons"] = reasons
    return out


def benchmarks(summary, used):
    """Both buy-and-holds side by side, each named, with the grid's difference to each."""
    initial = summary["run"]["initial_cash"]
    grid_profit = summary["result"]["profit"]
    out = collections.OrderedDict()
    bh = summary.get("buy_and_hold")
    if bh is not None:
        out["buy_and_hold"] = collections.OrderedDict([
            ("name", WHOLE_CASH), ("capital", initial), ("total_return", bh["total_return"]),
            ("profit", _money(bh["final_equity"] - initial)), ("excess_return", bh["excess_return"]),
            ("excess_profit", _money(summary["result"]["final_equity"] - bh["final_equity"]))])
    out["buy_and_hold_capital_used"] = collections.OrderedDict([
        ("name", CAPITAL_USED), ("capital", used["capital"]), ("total_return", used["total_return"]),
        ("profit", used["profit"]), ("excess_return", used["excess_return"]),
        ("excess_profit", used["excess_profit"] if grid_profit is not None else None)])
    return out
