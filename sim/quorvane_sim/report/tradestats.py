"""Statistics of the round trips, per security and in all, and the bridge from the trades to the
total gain: round trips at the prices paid before fees, the change in value of the holdings still
held, the dividends and the fees add up to the equity's gain."""
import collections

import numpy as np

from ..i18n import N_

DAY = 86400.0
NO_TRIP = N_("no sale closed a buy")


def _money(value):
    return None if value is None else round(float(value), 2)


def _ratio(value, digits=6):
    return None if value is None else round(float(value), digits)


def _streak(losing):
    longest = run = 0
    for lost in losing:
        run = run + 1 if lost else 0
        longest = max(longest, run)
    return longest


def statistics(trips, fees):
    """The figures of a set of round trips (rows of the round-trip table); fees: every fee of the
    fills of the same securities. Profit is the round trip's after the fees of both sides, at buy
    prices adjusted for dividends and splits (as the round trips' figure of the page); a round trip
    that made nothing or less is a loss."""
    out = collections.OrderedDict()
    reasons = collections.OrderedDict()
    count = int(len(trips))
    ordered = trips.sort_values("sell_time", kind="mergesort") if count else trips
    profits = ordered["profit"].values.astype(float) if count else np.zeros(0)
    won = profits[profits > 0]
    lost = profits[profits <= 0]
    out["round_trips"] = count
    out["wins"] = int(len(won))
    out["losses"] = int(len(lost))
    out["win_rate"] = _ratio(len(won) / float(count)) if count else None
    out["profit"] = _money(profits.sum()) if count else 0.0
    out["average_win"] = _money(won.mean()) if len(won) else None
    out["average_loss"] = _money(lost.mean()) if len(lost) else None
    gross_loss = -float(lost.sum())
    out["profit_factor"] = _ratio(float(won.sum()) / gross_loss, 4) if count and gross_loss > 0 else None
    out["expectancy"] = _money(profits.mean()) if count else None
    out["longest_losing_streak"] = _streak(profits <= 0) if count else 0
    held = ordered["holding_seconds"].values.astype(float) if count else np.zeros(0)
    out["average_holding_days"] = _ratio(held.mean() / DAY, 4) if count else None
    out["longest_holding_days"] = _ratio(ordered["longest_held_seconds"].max() / DAY, 4) if count else None
    out["round_trip_fees"] = _money(ordered["fees"].sum()) if count else 0.0
    out["fees"] = _money(fees)
    if not count:
        for key in ("win_rate", "average_win", "average_loss", "profit_factor", "expectancy",
                    "average_holding_days", "longest_holding_days"):
            reasons[key] = NO_TRIP
    else:
        if not len(won):
            reasons["average_win"] = N_("no round trip made money")
        if not len(lost):
            reasons["average_loss"] = N_("no round trip lost money")
        if out["profit_factor"] is None:
            reasons["profit_factor"] = N_("no round trip lost money")
    out["reasons"] = reasons
    return out


def by_security(trips, trades, codes):
    """{"all": figures, "per_security": {code: figures}}."""
    fees = trades["手续费（元）"].astype(float) if len(trades) else None
    per = collections.OrderedDict()
    for code in codes:
        mine = trips[trips["code"] == code] if len(trips) else trips
        paid = float(fees[trades["代码"] == code].sum()) if fees is not None else 0.0
        per[code] = statistics(mine, paid)
    return collections.OrderedDict([("all", statistics(trips, float(fees.sum()) if fees is not None else 0.0)),
                                    ("per_security", per)])


def bridge(result, trades, trips):
    """The terms that add up to the total gain (final equity less the starting cash)."""
    fills = list(result.fills)
    sold = sum(float(f["value"]) for f in fills if f["side"] != "buy")
    matched_paid = float(trips["buy_amount_raw"].sum()) if len(trips) else 0.0
    round_trips = sold - matched_paid
    held_cost = 0.0
    for code in (trades["代码"].unique() if len(trades) else ()):
        held_cost += float(trades[trades["代码"] == code]["cost_paid"].iloc[-1])
    held_value = sum(float(p["market_value"]) for p in result.positions)
    holdings = held_value - held_cost
    dividends = sum(float(a.get("cash_paid") or 0.0) for a in result.corporate_actions)
    fees = sum(float(f["fee"]) for f in fills)
    final = float(result.equity["equity"].iloc[-1]) if len(result.equity) else float(result.initial_cash)
    total = final - float(result.initial_cash)
    terms = _money(round_trips) + _money(holdings) + _money(dividends) - _money(fees)
    trip_profit = float(trips["profit"].sum()) if len(trips) else 0.0
    trip_fees = float(trips["fees"].sum()) if len(trips) else 0.0
    adjustment = float((trips["buy_amount_raw"] - trips["buy_amount"]).sum()) if len(trips) else 0.0
    return collections.OrderedDict([
        ("round_trips_before_fees", _money(round_trips)),
        ("holdings_still_held", _money(holdings)),
        ("dividends", _money(dividends)),
        ("fees", _money(-fees)),
        ("total_gain", _money(total)),
        ("residual", _money(_money(total) - terms)),
        # How the round trips' profit shown beside the trades relates to the first line.
        ("round_trip_profit", _money(trip_profit)),
        ("round_trip_fees", _money(trip_fees)),
        ("dividends_in_round_trips", _money(adjustment)),
        ("held_value", _money(held_value)),
        ("held_cost", _money(held_cost)),
    ])
