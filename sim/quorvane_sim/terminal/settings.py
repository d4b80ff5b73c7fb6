"""Run settings: fees, market rules and the behaviour of live (paper) fills."""
import decimal

FEN = decimal.Decimal("0.01")


def exact(value):
    """A float as the decimal it was written as (its shortest text: 0.0001, not the binary fraction)."""
    return decimal.Decimal(repr(float(value)))


def to_fen(value):
    """An amount of CNY rounded to the fen, half up, in decimal arithmetic (2.065 -> 2.07, 14.555 -> 14.56)."""
    if not isinstance(value, decimal.Decimal):
        value = exact(value)
    return float(value.quantize(FEN, rounding=decimal.ROUND_HALF_UP))


def amount_in_fen(price, shares):
    """What ``shares`` at ``price`` come to, in fen, half up (the price as written: 2.065, not its binary
    neighbour)."""
    return to_fen(exact(price) * exact(shares))


class Fees(object):
    """Commission ``rate`` of the traded value with a ``minimum`` per order (CNY), plus a
    ``stamp_duty`` rate on sells (0 for exchange-listed funds). Fees are rounded to the fen, half up, as brokers
    round them: the value (itself in fen) times the rate in decimal arithmetic, so that 20,650.00 CNY at 0.0001
    pays 2.07, not the 2.06 of the binary float 2.0649999..."""

    def __init__(self, rate=0.0001, minimum=0.1, stamp_duty=0.0):
        if rate < 0 or minimum < 0 or stamp_duty < 0:
            raise ValueError("fees cannot be negative")
        self.rate = float(rate)
        self.minimum = float(minimum)
        self.stamp_duty = float(stamp_duty)

    def commission(self, value):
        """Commission of an order that has traded ``value`` CNY in all."""
        if value <= 0:
            return 0.0
        return to_fen(max(_fen_decimal(value) * exact(self.rate), exact(self.minimum)))

    def tax(self, value, selling):
        return to_fen(_fen_decimal(value) * exact(self.stamp_duty)) if selling else 0.0

    def __repr__(self):
        return "Fees(rate=%r, minimum=%r, stamp_duty=%r)" % (self.rate, self.minimum, self.stamp_duty)


def _fen_decimal(value):
    """An amount booked in fen as the exact decimal it stands for (a sum of fen as floats may carry a
    binary residue such as 41300.000000000004)."""
    return exact(value).quantize(FEN, rounding=decimal.ROUND_HALF_UP)


class Rules(object):
    """Market rules the broker enforces; each can be switched off.

    lot_size: buys must be whole multiples of it (0 or None: any count).
    t_plus_one: shares bought on a day can be sold from the next trading day on.
    price_limit: fills must lie within +/- this fraction of the previous close (None: off).
    no_short: a sell may not exceed the sellable holding.
    check_cash: a buy must be covered by the available cash (fees included).
    pay_dividends: on an ex-date, holdings receive the cash dividend and split shares.
    """

    def __init__(self, lot_size=100, t_plus_one=True, price_limit=0.10, no_short=True, check_cash=True,
                 pay_dividends=True):
        self.lot_size = int(lot_size or 0)
        self.t_plus_one = bool(t_plus_one)
        self.price_limit = price_limit
        self.no_short = bool(no_short)
        self.check_cash = bool(check_cash)
        self.pay_dividends = bool(pay_dividends)

    @classmethod
    def none(cls):
        """No rule at all: any count, same-day sells, no limits, shorts and overdrafts allowed."""
        return cls(lot_size=0, t_plus_one=False, price_limit=None, no_short=False, check_cash=False)

    def __repr__(self):
        return ("Rules(lot_size=%r, t_plus_one=%r, price_limit=%r, no_short=%r, check_cash=%r, "
                "pay_dividends=%r)" % (self.lot_size, self.t_plus_one, self.price_limit, self.no_short,
                                       self.check_cash, self.pay_dividends))


def _order_set(value):
    if value is None or value is False:
        return lambda n: False
    if value is True:
        return lambda n: True
    if callable(value):
        return value
    chosen = set(value)
    return lambda n: n in chosen


class LiveSettings(object):
    """How a live (paper) run fills orders. Orders are named by their number: 1 for the
    first passorder call of the run, 2 for the next, ...

    fill_delay_bars: an order placed on bar n starts filling on bar n + fill_delay_bars (>= 1).
    fill_price: 'open' or 'close' of the bar it fills on.
    partial_fills: pieces an order fills in, one piece per bar (1: all at once); an int for
        every order, or {order number: pieces}.
    duplicate_fill: report the final 56 of these orders twice (True, a set, or a predicate).
    reject: {order number: reason text}: refused at once with status 57.
    cancel: {order number: pieces filled before the cancel} (a set means 0): the rest is
        cancelled where the next piece would fill, reported as 54 (53 if partly filled).
    expire_at_close: orders still open after the last bar of a day are cancelled then.
    """

    def __init__(self, fill_delay_bars=1, fill_price="open", partial_fills=1, duplicate_fill=False,
                 reject=None, cancel=None, expire_at_close=True):
        if int(fill_delay_bars) < 1:
            raise ValueError("fill_delay_bars must be at least 1: a live order fills on a later bar")
        if fill_price not in ("open", "close"):
            raise ValueError("fill_price must be 'open' or 'close'")
        self.fill_delay_bars = int(fill_delay_bars)
        self.fill_price = fill_price
        self.partial_fills = partial_fills
        self.duplicate_fill = duplicate_fill
        self._duplicate = _order_set(duplicate_fill)
        self.reject = dict(reject or {})
        if isinstance(cancel, dict):
            self.cancel = dict(cancel)
        else:
            self.cancel = dict((n, 0) for n in (cancel or ()))
        self.expire_at_close = bool(expire_at_close)

    def pieces(self, order_number):
        if isinstance(self.partial_fills, dict):
            return max(1, int(self.partial_fills.get(order_number, 1)))
        return max(1, int(self.partial_fills))

    def duplicates(self, order_number):
        return bool(self._duplicate(order_number))
