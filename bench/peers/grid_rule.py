"""The grid rule every peer runs, in plain Python: the same decisions for each engine, so that the bench
compares the engines' work and not the rules.

It keeps what makes the strategy's trades: the first buy of firstBuyGrids portions on the first bar; the
fall-back sell (the price at least one upward step above the base, then fallen from its high since the
last trade by the fall-back threshold: one portion per whole upward step, at most the plan's holding); the
rebound buy (more than one downward step below the base and under the upper bound, then risen from its low
by the rebound threshold: one portion per downward step, rounded half to even, counted from the upper
bound when the base lies above it); the thresholds recomputed at every new high and low as 0.382, 0.236
(moves above 20 %) or 0.191 (below 3 %) of the move, rounded to 4 decimals, at least 0.002, the opposite
one put back to 0.002 after a trade; the extremes restarted at every trade's price; the lower bound raised
after a rebound buy; no evaluation below the lower bound with shares planned, nor from 14:56 on.

Left out (the engines have no such thing, or the demo's bars hardly reach it): the bottom buy under the
lower bound, the dividends' rescaling of the grid, the T+1 lock, lots and the price limit. So the order
counts of the engines are close to the simulated terminal's, not equal: the bench prints them."""


def threshold(low, high, reference):
    """The fall-back (reference: the high) or rebound (reference: the low) threshold of a move."""
    if low > high:
        return 0.002
    move = high - low
    rate = abs(move / reference)
    level = 0.236 if rate > 0.2 else (0.191 if rate < 0.03 else 0.382)
    value = round(abs(level * move / reference), 4)
    return 0.002 if value < 0.002 else value


class Grid(object):
    """One security's grid. ``step`` takes a bar and the cash available and gives its orders, a list
    of signed share counts (buys positive), each filled at the bar's close by the engine."""

    __slots__ = ("base", "up", "down", "up_rate", "down_rate", "portion", "first_grids", "plan", "high",
                 "low", "fallback", "rebound", "first", "done")

    def __init__(self, member):
        self.base = float(member["basePrice"])
        self.up = float(member["upPrice"])
        self.down = float(member["downPrice"])
        self.up_rate = float(member["upGridRate"])
        self.down_rate = abs(float(member["downGridRate"]))
        self.portion = int(member["oneGridAmount"])
        self.first_grids = int(member["firstBuyGrids"])
        self.plan = int(member.get("planPositionAmount", 0))
        self.high, self.low = 0.0, 999999.0
        self.fallback = self.rebound = 0.002
        self.first = True
        self.done = False

    def step(self, high, low, close, cash, held):
        """The orders of one bar outside the closing window; ``held``: the shares the account holds."""
        if self.done or self.base <= 0:
            return ()
        orders = []
        gain = (close - self.base) / self.base
        if close < self.down and self.plan > 0:
            return ()
        if self.first:
            self.first = False
            amount = self.portion * self.first_grids
            if cash >= amount * close:
                orders.append(amount)
                self.base, self.plan = close, amount
                held += amount
        if high > self.high:
            self.high = high
            lower = self.up if self.base > self.up else self.base
            self.fallback = threshold(lower, self.high, self.high)
        if low < self.low:
            self.low = low
            self.rebound = threshold(self.low, self.base, self.low)
        if gain >= self.up_rate:
            fall = (close - self.high) / self.high
            if fall <= -self.fallback:
                if held <= 0:
                    return orders
                amount = min(self.portion * int(gain / self.up_rate), self.plan)
                orders.append(-amount)
                self.base = self.high = self.low = close
                self.plan -= amount
                self.rebound = 0.002
                if self.plan <= 0:
                    self.done = True
                return orders
        if gain < -self.down_rate and close < self.up:
            rise = (close - self.low) / self.low
            if rise < 0:
                rise = 0
            if rise >= self.rebound:
                grids = round(abs(gain) / self.down_rate)
                if self.base > self.up:
                    grids = round(abs((close - self.up) / self.up / self.down_rate))
                    grids = max(grids, 1)
                amount = self.portion * int(grids)
                if cash >= amount * close:
                    orders.append(amount)
                    bound = round(self.base * (1 - self.down_rate * 10), 3)
                    if self.down < bound < self.up * (1 - self.down_rate * 10):
                        self.down = bound
                    self.base = self.high = self.low = close
                    self.plan += amount
                    self.fallback = 0.002
        return orders
