"""The prices at which a grid acts next, found by asking the module at one price after another.

Prices are searched on the 0.001 tick of exchange-listed funds: each level is the tick at which
the module's decision changes, so the tick beside it decides the other way. On each side of the
base price the decisions are monotone in the price while the tracked extremes stay (a bar above
the tracked high or under the tracked low moves them), which lets bisection find them:

* sale: tried from the tick ``sell.arms`` up (an upward step above the base price); with the
  tracked high as it stands it sells from ``sell.at`` down to ``sell.arms``. When no tick does, a
  new high must come first: ``sell.needs`` is the lowest high after which a fall back to
  ``sell.arms`` sells (found tick by tick: the golden-ratio levels jump with the size of the move).
* rebound buy: the same downwards, from ``buy.arms`` down, buying from ``buy.at`` up.
* under the lower bound with a planned holding the grid sleeps; at or under ``bottom.at`` the
  bottom buy buys, if the daily averages of its trend test allow it.
"""
import fractions
import math

from ..terminal import dry_run
from ..limits import PRICE_CEILING

TICKS_PER_YUAN = 1000
SCAN_TICKS = 3000  # how far a new extreme is looked for, tick by tick
# No tick beyond the price ceiling of market data is asked: a value above it is searched as the ceiling.
MAX_TICK = int(PRICE_CEILING) * TICKS_PER_YUAN


def price(k):
    return k / float(TICKS_PER_YUAN)


def _ticks(value):
    """``value`` (finite; clamped to the price ceiling) in ticks, exactly, as a Fraction."""
    if not math.isfinite(value):
        raise ValueError("no tick for %r" % (value,))
    return fractions.Fraction(min(value, PRICE_CEILING)) * TICKS_PER_YUAN


def tick_below(value):
    """The largest tick whose price is under ``value`` (a value above the ceiling counts as the ceiling),
    found in integers: the exact tick, then at most a step or two where the price's rounding to a float
    meets ``value``."""
    k = math.ceil(_ticks(value)) - 1
    value = min(value, PRICE_CEILING)
    while price(k) >= value:
        k -= 1
    while price(k + 1) < value:
        k += 1
    return k


def tick_above(value):
    """The smallest tick whose price is over ``value`` (a value above the ceiling counts as the ceiling)."""
    k = math.floor(_ticks(value)) + 1
    value = min(value, PRICE_CEILING)
    while price(k) <= value:
        k += 1
    while price(k - 1) > value:
        k -= 1
    return k


def tick_at_or_above(value):
    return tick_below(value) + 1


def _is_number(value):
    """A finite number (the JSON reader also takes NaN and Infinity)."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


class Side(object):
    """Where one trade of the grid arms, where it triggers and what it trades."""

    def __init__(self):
        self.arms = None        # the tick from which the step is tried
        self.at = None          # the first tick that trades with the tracked extreme as it stands
        self.needs = None       # otherwise: the new extreme the price must reach first
        self.needs_beyond = None  # or the tick the search for one stopped at
        self.shares = None      # shares of that trade
        self.refused = None     # shares of a buy the plan cap refuses
        self.no_holding = False  # a sale that finds no shares in the account

    @property
    def trades_at(self):
        """The tick at which the trade happens once any new extreme has come."""
        if self.at is not None:
            return self.at
        return self.arms if self.needs is not None else None

    def as_dict(self):
        return dict((key, getattr(self, key)) for key in
                    ("arms", "at", "needs", "needs_beyond", "shares", "refused", "no_holding"))


class Levels(object):
    """What the next bars do to one security, by price."""

    def __init__(self, code):
        self.code = code
        self.state = "grid"      # or "first_buy", "no_base", "auto_wait", "beyond" (the ceiling)
        self.first_buy = None    # shares of a first buy the next bar makes
        self.sell = Side()
        self.buy = Side()
        self.sleeps_below = None  # the lower bound, when the grid sleeps under it
        self.bottom = Side()
        self.questions = 0

    def as_dict(self):
        return {"code": self.code, "state": self.state, "first_buy": self.first_buy, "sell": self.sell.as_dict(),
                "buy": self.buy.as_dict(), "sleeps_below": self.sleeps_below, "bottom": self.bottom.as_dict()}


class _Asker(object):
    """Questions about one security after the bars of ``prefix``, each asked once."""

    def __init__(self, dry, code, prefix):
        self.dry = dry
        self.code = code
        self.prefix = tuple(prefix)
        self.seen = {}

    def at(self, k, before=()):
        key = (tuple(before), k)
        found = self.seen.get(key)
        if found is None:
            found = self.seen[key] = self.dry.ask(self.code, self.prefix + tuple(price(b) for b in before) + (price(k),))
        return found


def _boundary(test, k_false, k_true):
    """Between a tick where ``test`` fails and one where it holds (either order), the tick on the
    holding side next to the change."""
    while abs(k_true - k_false) > 1:
        middle = (k_true + k_false) // 2
        if test(middle):
            k_true = middle
        else:
            k_false = middle
    return k_true


def _extreme(test, guess, lo, hi, holds_below):
    """Where a test that is monotone on the ticks ``lo`` to ``hi`` changes. With ``holds_below`` it
    holds from ``lo`` up to a tick and fails above it: that last holding tick; otherwise it fails
    up to a tick and holds from there to ``hi``: that first holding tick. None when it holds on
    none of them. ``guess``, the price near which the change is expected, only saves questions:
    the answer is always a tick where the test holds beside one where it fails (or a range end)."""
    if lo > hi:
        return None
    sign = 1 if holds_below else -1
    # On k2 = sign * k the test holds low and fails high; the answer is the last holding k2.
    low, high = sorted((sign * lo, sign * hi))
    holds = lambda k2: test(sign * k2)
    try:
        start = sign * int(round(guess * TICKS_PER_YUAN))
    except (TypeError, ValueError, OverflowError):
        start = (low + high) // 2
    start = min(max(start, low), high)
    step = 1
    if holds(start):
        last = start
        while last < high:
            k2 = min(start + step, high)
            if not holds(k2):
                return sign * _boundary(holds, k2, last)
            last, step = k2, step * 2
        return sign * high
    last = start
    while last > low:
        k2 = max(start - step, low)
        if holds(k2):
            return sign * _boundary(holds, last, k2)
        last, step = k2, step * 2
    return None


def _scan(test, start, direction, limit):
    """The first tick from ``start`` in ``direction`` where ``test`` holds, tick by tick:
    (tick, None), or (None, the tick the search stopped at)."""
    k = start
    for _ in range(SCAN_TICKS):
        if (k - limit) * direction > 0:
            return None, limit
        if test(k):
            return k, None
        k += direction
    return None, k


def _value(record, key, default):
    value = record.get(key)
    return value if _is_number(value) else default


def find_levels(dry, code, prefix=()):
    """Levels of ``code`` in the state ``dry`` read, after bars at the prices of ``prefix``."""
    ask = _Asker(dry, code, prefix)
    levels = Levels(code)
    g = ask.dry.ask(code, prefix).state if prefix else dry.state
    params, system = g["paramObj"][code], g["otherParamObj"][code]
    base, lower = params.get("basePrice"), params.get("downPrice")
    if not (_is_number(base) and _is_number(lower)):
        levels.state = "no_base"
        return levels
    if max(base, lower) >= PRICE_CEILING:
        levels.state = "beyond"
        return levels
    # The first look: at the base price, or the lower bound when that lies higher.
    start = tick_at_or_above(max(base, lower)) if max(base, lower) > 0 else 1
    first = ask.at(start)
    try:
        if first.volume(dry_run.FIRST_BUY) is not None:
            levels.state, levels.first_buy = "first_buy", first.volume(dry_run.FIRST_BUY)
            return levels
        if first.has(dry_run.NO_BASE):
            levels.state = "no_base"
            return levels
        if first.has(dry_run.AUTO_WAITS):
            levels.state = "auto_wait"
            return levels
        top = min(max(start * 10, start + 10 * TICKS_PER_YUAN), MAX_TICK)
        high, low = _value(system, "max_price", 0), _value(system, "min_price", 999999)
        up_step, down_step = _value(params, "upGridRate", 0), abs(_value(params, "downGridRate", 0))
        upper = _value(params, "upPrice", base)

        # Sale: tried from an upward step above the base; sells on a fall back from the high.
        sell = levels.sell
        sell.arms = _extreme(lambda k: ask.at(k).sell_armed(), base * (1 + up_step), 1, top, False)
        if sell.arms is not None:
            sold = lambda k: ask.at(k).sold()
            sell.at = _extreme(sold, high * (1 - _value(system, "fallbackRate", 0)), sell.arms, tick_above(high),
                               True)
            if sell.at is not None:
                _trade(sell, ask.at(sell.at), dry_run.FALLBACK_SELL)
            else:
                arms = sell.arms
                sell.needs, sell.needs_beyond = _scan(lambda q: ask.at(arms, before=(q,)).sold(),
                                                      max(arms + 1, tick_above(high)), 1, top)
                if sell.needs is not None:
                    _trade(sell, ask.at(arms, before=(sell.needs,)), dry_run.FALLBACK_SELL)

        # Under the lower bound: asleep while the plan holds shares, with the bottom buy further down.
        floor = 1
        under = tick_below(lower)
        if under >= 1 and ask.at(under).sleeps():
            levels.sleeps_below = lower
            floor = under + 1
            bottom = levels.bottom
            bottom.at = _extreme(lambda k: ask.at(k).bottom_bought(), lower * 0.97, 1, under, True)
            if bottom.at is not None:
                _trade(bottom, ask.at(bottom.at), dry_run.BOTTOM_BUY)

        # Rebound buy: tried from a downward step under the base (and under the upper bound); buys
        # on a rebound from the low.
        buy = levels.buy
        buy.arms = _extreme(lambda k: ask.at(k).buy_armed(), min(base * (1 - down_step), upper), floor, top, True)
        if buy.arms is not None:
            bought = lambda k: ask.at(k).bought()
            buy.at = _extreme(bought, low * (1 + _value(system, "reboundRate", 0)), floor, buy.arms, False)
            if buy.at is not None:
                _trade(buy, ask.at(buy.at), dry_run.REBOUND_BUY)
            else:
                arms = buy.arms
                buy.needs, buy.needs_beyond = _scan(lambda q: ask.at(arms, before=(q,)).bought(),
                                                    min(arms - 1, tick_below(low)), -1, floor)
                if buy.needs is not None:
                    _trade(buy, ask.at(arms, before=(buy.needs,)), dry_run.REBOUND_BUY)
    finally:
        levels.questions = len(ask.seen)
    return levels


def _trade(side, seen, kind):
    side.shares = seen.volume(kind)
    if side.shares is None:
        side.refused = seen.refused_volume()
        side.no_holding = seen.has(dry_run.NO_POSITION)
