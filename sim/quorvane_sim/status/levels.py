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
import math

from . import dryrun

TICKS_PER_YUAN = 1000
SCAN_TICKS = 3000  # how far a new extreme is looked for, tick by tick


def price(k):
    return k / float(TICKS_PER_YUAN)


def tick_below(value):
    """The largest tick under ``value``."""
    k = int(math.floor(value * TICKS_PER_YUAN))
    while price(k) >= value:
        k -= 1
    while price(k + 1) < value:
        k += 1
    return k


def tick_above(value):
    """The smallest tick over ``value``."""
    k = int(math.ceil(value * TICKS_PER_YUAN))
    while price(k) <= value:
        k += 1
    while price(k - 1) > value:
        k -= 1
    return k


def tick_at_or_above(value):
    return tick_above(value) if price(tick_below(value) + 1) > value else tick_below(value) + 1


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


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
        self.state = "grid"      # or "first_buy", "no_base", "auto_wait"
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


def _gallop(test, start, direction, limit):
    """From ``start`` (where ``test`` fails) steps of 1, 2, 4, ... ticks in ``direction`` up to
    ``limit``: (last failing tick, first holding tick), or None when it never holds."""
    step, last = 1, start
    while True:
        k = start + direction * step
        if (k - limit) * direction > 0:
            k = limit
        if (k - last) * direction <= 0:
            return None
        if test(k):
            return last, k
        if k == limit:
            return None
        last, step = k, step * 2


def _edge(test, start, direction, limit):
    """Where a test that is monotone in the price changes, nearest to ``start``: the first tick from
    ``start`` in ``direction`` (up to ``limit``) where it holds; when it holds at ``start`` already,
    the last tick going back the other way (down to the first tick) where it still holds."""
    if test(start):
        found = _gallop(lambda k: not test(k), start, -direction, 1 if direction > 0 else start * 10)
        return _boundary(test, found[1], found[0]) if found is not None else start
    found = _gallop(test, start, direction, limit)
    if found is None:
        return None
    return _boundary(test, found[0], found[1])


def _scan(test, start, direction, limit):
    """The first tick from ``start`` in ``direction`` where ``test`` holds, tick by tick."""
    k = start
    for _ in range(SCAN_TICKS):
        if (k - limit) * direction > 0:
            return None, limit
        if test(k):
            return k, None
        k += direction
    return None, k


def find_levels(dry, code, prefix=()):
    """Levels of ``code`` in the state ``dry`` read, after bars at the prices of ``prefix``."""
    ask = _Asker(dry, code, prefix)
    levels = Levels(code)
    g = ask.dry.ask(code, prefix).state if prefix else dry.state
    params, system = g["paramObj"][code], g["otherParamObj"][code]
    base, lower = params.get("basePrice"), params.get("downPrice")
    if not (_number(base) and _number(lower)):
        levels.state = "no_base"
        return levels
    # The first look: at the base price, or the lower bound when that lies higher.
    start = tick_at_or_above(max(base, lower)) if max(base, lower) > 0 else 1
    first = ask.at(start)
    try:
        if first.volume(dryrun.FIRST_BUY) is not None:
            levels.state, levels.first_buy = "first_buy", first.volume(dryrun.FIRST_BUY)
            return levels
        if first.has(dryrun.NO_BASE):
            levels.state = "no_base"
            return levels
        if first.has(dryrun.AUTO_WAITS):
            levels.state = "auto_wait"
            return levels
        top = max(start * 10, start + 10 * TICKS_PER_YUAN)
        high, low = system.get("max_price"), system.get("min_price")
        high = high if _number(high) else 0
        low = low if _number(low) else 999999

        # Sale.
        sell = levels.sell
        sell.arms = _edge(lambda k: ask.at(k).sell_armed(), start, 1, top)
        if sell.arms is not None:
            sold = lambda k: ask.at(k).sold()
            if sold(sell.arms):
                sell.at = _boundary(sold, tick_above(high), sell.arms)
                _trade(sell, ask.at(sell.at), dryrun.FALLBACK_SELL)
            else:
                arms = sell.arms
                sell.needs, sell.needs_beyond = _scan(lambda q: ask.at(arms, before=(q,)).sold(),
                                                      max(arms + 1, tick_above(high)), 1, top)
                if sell.needs is not None:
                    _trade(sell, ask.at(arms, before=(sell.needs,)), dryrun.FALLBACK_SELL)

        # Under the lower bound.
        floor = 1
        under = tick_below(lower)
        if under >= 1 and ask.at(under).sleeps():
            levels.sleeps_below = lower
            floor = under + 1
            bottom = levels.bottom
            bought = lambda k: ask.at(k).bottom_bought()
            bottom.at = _edge(bought, under, -1, 1)
            if bottom.at is not None:
                _trade(bottom, ask.at(bottom.at), dryrun.BOTTOM_BUY)

        # Rebound buy.
        buy = levels.buy
        buy.arms = _edge(lambda k: ask.at(k).buy_armed(), start, -1, floor)
        if buy.arms is not None:
            bought = lambda k: ask.at(k).bought()
            if bought(buy.arms):
                buy.at = _boundary(bought, max(tick_below(low), floor - 1), buy.arms)
                _trade(buy, ask.at(buy.at), dryrun.REBOUND_BUY)
            else:
                arms = buy.arms
                buy.needs, buy.needs_beyond = _scan(lambda q: ask.at(arms, before=(q,)).bought(),
                                                    min(arms - 1, tick_below(low)), -1, floor)
                if buy.needs is not None:
                    _trade(buy, ask.at(arms, before=(buy.needs,)), dryrun.REBOUND_BUY)
    finally:
        levels.questions = len(ask.seen)
    return levels


def _trade(side, seen, kind):
    side.shares = seen.volume(kind)
    if side.shares is None:
        side.refused = seen.refused_volume()
        side.no_holding = seen.has(dryrun.NO_POSITION)
