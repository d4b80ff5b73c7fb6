"""What happened to each security's grid in a run, in the order it happened: the events that change what
the grid does. A plan completed (the security dropped, idle from then on), a stretch below the lower bound
with shares planned (asleep: no sale and no rebound buy until the bottom buy or a rise back to the bound),
the bottom buys, the orders the broker refused or cancelled (named by their kind, with the reason), the buys
the strategy did not place for want of cash (its console says so), and what was said about the security
before the run (a base price far from the market, bars outside the bounds).

The stretches below the lower bound are found as the strategy finds them: on the bars it evaluates (none in
its closing window from 14:56 on, and live none before 09:33), the price it sees (the bar's close in a
back-test, the first quote, the open, live) against the lower bound and the planned holding it had before
the bar (the grid's snapshot after the bar before)."""
import collections
import io
import os
import re

import numpy as np
import pandas as pd

from .. import display
from ..i18n import N_, Text
from ..terminal import timetags
from . import trades as trade_table

KINDS = ("before_run", "plan_completed", "asleep", "bottom_buy", "refused", "cancelled", "cash_short")
KIND_TITLES = collections.OrderedDict([
    ("before_run", N_("said before the run")), ("plan_completed", N_("plan completed")),
    ("asleep", N_("below the lower bound")), ("bottom_buy", N_("bottom buy")), ("refused", N_("order refused")),
    ("cancelled", N_("order cancelled")), ("cash_short", N_("cash too short")),
])
REFUSED = 57
CANCELLED = (53, 54)

# The strategy's console line of a buy it did not place for want of cash: the bar, the code, the kind,
# the cash it had and the cash it needed.
CASH_SHORT = re.compile(u"^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) ([0-9A-Za-z.]+?)"
                        u"(首次买入|反弹买入|底部横盘买入)失败：资金不够，"
                        u"可用资金([-+0-9.eE]+)元，需要购买资金([-+0-9.eE]+)元".encode("utf-8"), re.M)
# What every such line holds: the lines are looked at where it stands, not the whole console.
CASH_SHORT_MARK = u"失败：资金不够，可用资金".encode("utf-8")
KIND_OF_NAME = dict((name, kind) for kind, name in trade_table.KIND_NAMES.items())

NO_CONSOLE = N_("the strategy's console was not kept, so the buys it left out for want of cash are not known")

PLAN_COMPLETED = N_("the strategy sold its last shares and dropped %(code)s; idle from then on, %(days)d trading "
                    "day(s) to the end of the run")
ASLEEP_UNTIL_BOTTOM = N_("the price under the lower bound %(down)s with shares planned: asleep (no sale, no rebound "
                         "buy) until the bottom buy at %(until)s")
ASLEEP_UNTIL_RISE = N_("the price under the lower bound %(down)s with shares planned: asleep (no sale, no rebound "
                       "buy) until the price stood at the bound again at %(until)s")
ASLEEP_TO_END = N_("the price under the lower bound %(down)s with shares planned: asleep (no sale, no rebound buy) "
                   "to the end of the run, %(days)d trading day(s)")
BOTTOM_BUY = N_("%(name)s: %(shares)s shares at %(price)s, after the price sank under the lower bound")
REFUSED_TEXT = N_("%(name)s order of %(shares)s shares refused: %(reason)s")
CANCELLED_TEXT = N_("%(name)s order of %(shares)s shares cancelled, %(traded)s filled: %(reason)s")
CASH_SHORT_TEXT = N_("%(name)s not placed for want of cash, %(count)d time(s) to %(until)s; the last "
                     "time %(available)s CNY available, %(needed)s CNY needed")


MESSAGES = {"plan_completed": PLAN_COMPLETED, "bottom_buy": BOTTOM_BUY, "refused": REFUSED_TEXT,
            "cancelled": CANCELLED_TEXT, "cash_short": CASH_SHORT_TEXT}
ASLEEP = {"bottom_buy": ASLEEP_UNTIL_BOTTOM, "rise": ASLEEP_UNTIL_RISE, "end": ASLEEP_TO_END}


def text_of(kind, fields, finding_texts=None):
    """The event's text (a Text) from its kind and fields, as summary.json keeps them: the order's kind
    (``order``: first_buy, ...) gives its name and label; what was said before the run is one of
    app.check's findings (finding_texts: {finding kind: its text}), its English kept where none is given."""
    fields = dict(fields or {})
    if "order" in fields:
        fields.update(_kind_fields(fields["order"]))
    if kind == "before_run":
        msgid = (finding_texts or {}).get(fields.get("finding"))
        return Text(msgid, fields) if msgid else Text("%(english)s", {"english": fields.get("english", "")})
    return Text(ASLEEP[fields["end"]] if kind == "asleep" else MESSAGES[kind], fields)


def _event(time, kind, fields, until=None, order_kind=None, shares=None, price=None, reason=None, count=None,
           text=None):
    fields = collections.OrderedDict(sorted(fields.items()))
    return collections.OrderedDict([
        ("time", time), ("until", until), ("kind", kind), ("order_kind", order_kind), ("shares", shares),
        ("price", price), ("reason", reason), ("count", count), ("text", text or text_of(kind, fields)),
        ("fields", fields)])


# A kind of order as the events name it: the strategy's own name, with the English beside it in English.
KIND_SHOWN = {"first_buy": N_("首次买入 (first buy)"), "fallback_sell": N_("回落卖出 (fallback sell)"),
              "rebound_buy": N_("反弹买入 (rebound buy)"), "bottom_buy": N_("底部横盘买入 (bottom buy)"),
              "other": N_("其他 (other)")}


def _kind_fields(kind):
    return {"name": Text(KIND_SHOWN[kind])}


def strategy_evaluates(times, live):
    """Which bars (time texts 'YYYY-MM-DD HH:MM:SS') the strategy evaluates: none in its closing window
    (14:56 on, and 15:00), and live none before 09:33."""
    hours = np.array([int(t[11:13]) for t in times], dtype=int)
    minutes = np.array([int(t[14:16]) for t in times], dtype=int)
    skipped = ((hours == 14) & (minutes > 55)) | (hours == 15)
    if live:
        skipped |= (hours == 9) & (minutes < 33)
    return ~skipped


def _day_numbers(times):
    """The trading day of each bar, counted from 0."""
    days = [t[:10] for t in times]
    numbers, seen = [], {}
    for day in days:
        if day not in seen:
            seen[day] = len(seen)
        numbers.append(seen[day])
    return np.array(numbers, dtype=int)


def _grid_columns(grid, code, times):
    """The code's lower bound and planned holding after every bar (NaN where the grid had no row for it:
    before its first, or after its plan was completed)."""
    mine = grid[grid["code"] == code] if len(grid) and "code" in grid.columns else grid.iloc[0:0]
    out = {}
    for key in ("downPrice", "planPositionAmount"):
        if key in mine.columns and len(mine):
            values = pd.to_numeric(mine[key], errors="coerce")
            series = pd.Series(values.values, index=mine["time"].values)
            series = series[~series.index.duplicated(keep="last")]
            out[key] = series.reindex(times).values.astype(float)
        else:
            out[key] = np.full(len(times), np.nan)
    return out


def _seen_prices(result, market, code, times):
    """The price the strategy sees on each bar: the close in a back-test, the open live (its first call
    of a bar sees the open only, and it evaluates a bar once)."""
    closes = result.closes[code].values.astype(float) if code in result.closes else np.full(len(times), np.nan)
    if result.mode == "backtest" or market is None or code not in getattr(market, "intraday", {}):
        return closes
    table = market.intraday[code]
    opens = dict(zip(timetags.texts_of(table.tags), table.column("open").astype(float)))
    return np.array([opens.get(t, np.nan) for t in times], dtype=float)


def _runs(flags):
    """(first, last) positions of each run of True."""
    flags = np.asarray(flags, dtype=bool)
    if not flags.any():
        return []
    edges = np.diff(np.concatenate([[0], flags.astype(int), [0]]))
    return list(zip(np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0] - 1))


def _asleep(code, times, evaluated, seen, grid_columns, bottom_bars, day_numbers):
    down_after, plan_after = grid_columns["downPrice"], grid_columns["planPositionAmount"]
    down_before = np.concatenate([down_after[:1], down_after[:-1]])
    plan_before = np.concatenate([[0.0], plan_after[:-1]])
    with np.errstate(invalid="ignore"):
        asleep = (seen < down_before) & (plan_before > 0)
    at = np.nonzero(evaluated)[0]  # only the bars the strategy evaluates decide
    found = []
    for first, last in _runs(asleep[at]):
        start, stop = at[first], at[last]
        down = down_before[start]
        if stop in bottom_bars:
            until, fields = times[stop], {"end": "bottom_buy", "until": times[stop]}
        elif last + 1 < len(at):
            until, fields = times[at[last + 1]], {"end": "rise", "until": times[at[last + 1]]}
        else:
            until, fields = times[-1], {"end": "end", "days": int(day_numbers[-1] - day_numbers[start])}
        fields["down"] = display.price(down)
        found.append(_event(times[start], "asleep", fields, until=until, price=round(float(down), 3)))
    return found


def _completed(code, times, grid_columns, day_numbers):
    present = ~np.isnan(grid_columns["planPositionAmount"]) | ~np.isnan(grid_columns["downPrice"])
    if not present.any() or present[-1]:
        return []
    last = int(np.nonzero(present)[0][-1])
    if last + 1 >= len(times):
        return []
    at = last + 1
    days = int(day_numbers[-1] - day_numbers[at])
    return [_event(times[at], "plan_completed", {"code": code, "days": days}, until=times[-1], count=days)]


def _orders(result, code):
    found = []
    last_event = {}
    for event in result.order_events:
        last_event[(event["order_id"], event["status"])] = event["time"]
    for order in result.orders:
        if order["code"] != code or order["status"] not in (REFUSED,) + CANCELLED:
            continue
        kind = trade_table.kind_of(order.get("remark"))
        fields = {"order": kind, "shares": display.count(order["volume"]), "reason": order.get("reason") or "",
                  "traded": display.count(order.get("traded") or 0)}
        time = last_event.get((order["order_id"], order["status"]), order["time"])
        found.append(_event(time, "refused" if order["status"] == REFUSED else "cancelled", fields,
                            order_kind=trade_table.KIND_NAMES[kind], shares=order["volume"],
                            reason=order.get("reason") or ""))
    return found


def _bottom_buys(result, code, bar_at):
    found, bars = [], set()
    for fill in result.fills:
        if fill["code"] != code or trade_table.kind_of(fill.get("remark")) != "bottom_buy":
            continue
        fields = {"order": "bottom_buy", "shares": display.count(fill["shares"]), "price": display.price(fill["price"])}
        found.append(_event(fill["time"], "bottom_buy", fields, order_kind=trade_table.KIND_NAMES["bottom_buy"],
                            shares=fill["shares"], price=fill["price"]))
        if fill["time"] in bar_at:
            bars.add(bar_at[fill["time"]])
    return found, bars


def console_shortfalls(path):
    """{code: [(time, kind, available, needed)]} of the strategy's console lines of buys it did not place
    for want of cash, in their order; None without a console file."""
    if not isinstance(path, str) or not os.path.isfile(path):
        return None
    with io.open(path, "rb") as handle:
        data = handle.read()
    found = collections.defaultdict(list)
    at, line = data.find(CASH_SHORT_MARK), -1
    while at >= 0:
        start = data.rfind(b"\n", 0, at) + 1
        match = CASH_SHORT.match(data, start) if start != line else None
        line = start
        if match:
            time, code, name, available, needed = (part.decode("utf-8") for part in match.groups())
            found[code].append((time, KIND_OF_NAME[name], float(available), float(needed)))
        at = data.find(CASH_SHORT_MARK, at + len(CASH_SHORT_MARK))
    return found


def _cash_short(lines, day_of):
    """One event per kind of buy and run of trading days (the same or the next) on which it was short."""
    found = []
    current = None
    for time, kind, available, needed in lines:
        day = day_of.get(time[:10])
        if current is not None and current["kind"] == kind and day is not None and current["day"] is not None \
                and day - current["day"] <= 1:
            current.update(day=day, until=time, count=current["count"] + 1, available=available, needed=needed)
            continue
        if current is not None:
            found.append(current)
        current = {"time": time, "until": time, "kind": kind, "count": 1, "day": day, "available": available,
                   "needed": needed}
    if current is not None:
        found.append(current)
    events = []
    for run in found:
        fields = {"order": run["kind"], "count": run["count"], "until": run["until"],
                  "available": display.amount(run["available"]), "needed": display.amount(run["needed"])}
        events.append(_event(run["time"], "cash_short", fields, until=run["until"],
                             order_kind=trade_table.KIND_NAMES[run["kind"]], count=run["count"]))
    return events


def of_run(result, codes, market=None, findings=(), grid=None):
    """{code: [event]} of a run, each list in time order; findings: what was said before the run
    (app.check's findings, those about a security go to its list). grid: the run's grid frame, when the
    caller has it. Also returns the reasons of what is not known ({reason key: text})."""
    times = list(pd.DatetimeIndex(result.equity.index).strftime("%Y-%m-%d %H:%M:%S")) if len(result.equity) else []
    bar_at = dict((t, n) for n, t in enumerate(times))
    day_numbers = _day_numbers(times) if times else np.zeros(0, dtype=int)
    day_of = dict((t[:10], int(d)) for t, d in zip(times, day_numbers))
    if grid is None:
        grid = result.frame("grid")
    evaluated = strategy_evaluates(times, result.mode != "backtest") if times else np.zeros(0, dtype=bool)
    shortfalls = console_shortfalls(getattr(result, "console", None))
    out = collections.OrderedDict()
    for code in codes:
        events = []
        first = times[0] if times else None
        for finding in findings:
            if getattr(finding, "code", None) == code:
                fields = dict(finding.fields, finding=finding.kind, english=str(finding.text))
                events.append(_event(first, "before_run", fields, reason=finding.kind, text=finding.text))
        if times:
            columns = _grid_columns(grid, code, times)
            bottoms, bottom_bars = _bottom_buys(result, code, bar_at)
            events += bottoms
            events += _asleep(code, times, evaluated, _seen_prices(result, market, code, times), columns,
                              bottom_bars, day_numbers)
            events += _completed(code, times, columns, day_numbers)
        events += _orders(result, code)
        if shortfalls:
            events += _cash_short(shortfalls.get(code, ()), day_of)
        order = dict((kind, n) for n, kind in enumerate(KINDS))
        events.sort(key=lambda e: (e["time"] or "", order[e["kind"]]))
        out[code] = events
    unknown = collections.OrderedDict()
    if shortfalls is None:
        unknown["cash_short"] = NO_CONSOLE
    return out, unknown
