"""What the strategy does now at a given price: one question to the module, told in a line."""
from . import dryrun
from .levels import find_levels, price

PORTION_WORD = {1: "portion"}


def tick_text(k):
    return "%.3f" % price(k)


def price_text(value):
    text = "%.3f" % value
    return text if float(text) == value else repr(float(value))


def distance(value, reference):
    """'0.4 %': how far ``value`` stands from ``reference``, as a share of ``reference``."""
    share = abs(value - reference) / reference * 100.0
    return ("%.1f %%" if share >= 0.1 or share == 0 else "%.2f %%") % share


def portions_text(shares, portion):
    """'2 portions' when the shares are whole portions, else the shares."""
    if isinstance(portion, (int, float)) and portion > 0 and shares and float(shares) % portion == 0:
        n = int(float(shares) // portion)
        return "%d %s" % (n, PORTION_WORD.get(n, "portions"))
    return "%s shares" % shares_text(shares)


def _in_shares(shares, portion):
    """' (2000 shares)' after a count of portions."""
    return " (%s shares)" % shares_text(shares) if "portion" in portions_text(shares, portion) else ""


def shares_text(shares):
    value = float(shares)
    return "%d" % value if value.is_integer() else repr(value)


class Verdict(object):
    """action: one of the dryrun kinds, or None when the strategy waits; text: the line."""

    def __init__(self, price, action, shares, text, after=None):
        self.price = price
        self.action = action
        self.shares = shares
        self.text = text
        self.after = after  # the levels after a bar at this price made a new extreme


def verdict(dry, code, value, levels):
    seen = dry.ask(code, (value,))
    params = dry.state["paramObj"][code]
    portion = params.get("oneGridAmount")
    at = price_text(value)
    for kind in (dryrun.FIRST_BUY, dryrun.FALLBACK_SELL, dryrun.REBOUND_BUY, dryrun.BOTTOM_BUY):
        shares = seen.volume(kind)
        if shares is None:
            continue
        if kind == dryrun.FIRST_BUY:
            text = "makes its first buy of %s shares at %s" % (shares_text(shares), at)
        elif kind == dryrun.FALLBACK_SELL:
            text = "sells %s at %s%s" % (portions_text(shares, portion), at, _in_shares(shares, portion))
        elif kind == dryrun.REBOUND_BUY:
            text = "buys %s at %s%s" % (portions_text(shares, portion), at, _in_shares(shares, portion))
        else:
            text = ("buys %s shares at the bottom at %s, if the 5-day average close is above the 10-day average "
                    "and %s above the 10-day average" % (shares_text(shares), at, at))
        return Verdict(value, kind, shares, text)
    return Verdict(value, None, None, _waiting(dry, code, value, levels, seen))


def _waiting(dry, code, value, levels, seen):
    if seen.has(dryrun.NO_BASE):
        return "does nothing: there is no base price (%s)" % dryrun.NO_BASE
    if seen.has(dryrun.AUTO_WAITS):
        return "waits for the automatic first buy"
    refused = seen.refused_volume()
    if seen.sleeps():
        text = "sleeps: %s is under the lower bound %s" % (price_text(value), price_text(levels.sleeps_below))
        if refused is not None:
            return text + "; its bottom buy of %s shares is more than the plan cap allows" % shares_text(refused)
        if levels.bottom.at is not None:
            text += "; the bottom buy waits for %s, %s lower" % (tick_text(levels.bottom.at),
                                                                   distance(price(levels.bottom.at), value))
        return text
    if seen.sell_armed():
        if seen.has(dryrun.NO_POSITION):
            return "would sell at %s, but the account holds none of it" % price_text(value)
        if seen.has(dryrun.NEW_HIGH):
            after = find_levels(dry, code, (value,))
            return "waits: new high; " + _sale_wait(after, value, True)
        return "waits: " + _sale_wait(levels, value, False)
    if seen.buy_armed():
        if refused is not None:
            return ("would buy %s shares at %s, but that is more than the plan cap %s allows"
                    % (shares_text(refused), price_text(value), dry.state["paramObj"][code].get("planTotalShares")))
        if seen.has(dryrun.NEW_LOW):
            after = find_levels(dry, code, (value,))
            return "waits: new low; " + _buy_wait(after, value, True)
        return "waits: " + _buy_wait(levels, value, False)
    pieces = []
    if levels.sell.arms is not None:
        pieces.append("a sale is tried from %s up (%s higher)" % (tick_text(levels.sell.arms),
                                                                 distance(price(levels.sell.arms), value)))
    if levels.buy.arms is not None:
        pieces.append("a rebound buy from %s down (%s lower)" % (tick_text(levels.buy.arms),
                                                                distance(price(levels.buy.arms), value)))
    return "waits: " + (", ".join(pieces) if pieces else "no trade is tried at this price")


def _sale_wait(levels, value, moved):
    sell = levels.sell
    if sell.at is not None:
        return "%s above the fall-back price %s" % (distance(value, price(sell.at)), tick_text(sell.at))
    if sell.needs is not None:
        return "a fall back sells only after a high of %s, then at %s" % (tick_text(sell.needs),
                                                                            tick_text(sell.arms))
    return "no fall back sells %s" % ("after this high" if moved else "with the tracked high")


def _buy_wait(levels, value, moved):
    buy = levels.buy
    if buy.at is not None:
        return "%s below the rebound price %s" % (distance(value, price(buy.at)), tick_text(buy.at))
    if buy.needs is not None:
        return "a rebound buys only after a low of %s, then at %s" % (tick_text(buy.needs), tick_text(buy.arms))
    return "no rebound buys above the lower bound %s" % ("after this low" if moved else "with the tracked low")
