"""What the strategy does now at a given price: one question to the module, told in a line."""
from .. import display
from ..i18n import _, ngettext
from ..terminal import dry_run
from .levels import find_levels, price


def tick_text(k):
    return display.price(price(k))



def distance(value, reference):
    """'0.4%': how far ``value`` stands from ``reference``, as a share of ``reference`` (two decimals under
    0.1%)."""
    return display.distance(abs(value - reference) / reference)


def portions(shares, portion):
    """The number of whole portions the shares make (None when they make none or no whole number)."""
    if isinstance(portion, (int, float)) and portion > 0 and shares and float(shares) % portion == 0:
        return int(float(shares) // portion)
    return None


def portions_text(n):
    """'1 portion', '2 portions'."""
    return ngettext("%d portion", "%d portions", n) % n



class Verdict(object):
    """action: one of the dry run's kinds, or None when the strategy waits; text: the line."""

    def __init__(self, price, action, shares, text, after=None):
        self.price = price
        self.action = action
        self.shares = shares
        self.text = text
        self.after = after  # the levels after a bar at this price made a new extreme


def _trade_text(kind, shares, portion, at):
    n = portions(shares, portion)
    fields = {"at": at, "shares": display.count(shares), "portions": portions_text(n) if n else ""}
    if kind == dry_run.FIRST_BUY:
        return _("makes its first buy of %(shares)s shares at %(at)s") % fields
    if kind == dry_run.FALLBACK_SELL:
        return (_("sells %(portions)s at %(at)s (%(shares)s shares)") if n else
                _("sells %(shares)s shares at %(at)s")) % fields
    if kind == dry_run.REBOUND_BUY:
        return (_("buys %(portions)s at %(at)s (%(shares)s shares)") if n else
                _("buys %(shares)s shares at %(at)s")) % fields
    return _("buys %(shares)s shares at the bottom at %(at)s, if the 5-day average close is above the 10-day "
             "average and %(at)s above the 10-day average") % fields


def verdict(dry, code, value, levels):
    seen = dry.ask(code, (value,))
    params = dry.state["paramObj"][code]
    portion = params.get("oneGridAmount")
    at = display.exact_price(value)
    for kind in (dry_run.FIRST_BUY, dry_run.FALLBACK_SELL, dry_run.REBOUND_BUY, dry_run.BOTTOM_BUY):
        shares = seen.volume(kind)
        if shares is None:
            continue
        return Verdict(value, kind, shares, _trade_text(kind, shares, portion, at))
    return Verdict(value, None, None, _waiting(dry, code, value, levels, seen))


def _waiting(dry, code, value, levels, seen):
    if seen.has(dry_run.NO_BASE):
        return _("does nothing: there is no base price (%s)") % dry_run.NO_BASE
    if seen.has(dry_run.AUTO_WAITS):
        return _("waits for the automatic first buy")
    refused = seen.refused_volume()
    if seen.sleeps():
        fields = {"price": display.exact_price(value), "lower": display.exact_price(levels.sleeps_below)}
        if refused is not None:
            fields["shares"] = display.count(refused)
            return _("sleeps: %(price)s is under the lower bound %(lower)s; its bottom buy of %(shares)s shares is "
                     "more than the plan cap allows") % fields
        if levels.bottom.at is not None:
            fields.update(bottom=tick_text(levels.bottom.at), distance=distance(price(levels.bottom.at), value))
            return _("sleeps: %(price)s is under the lower bound %(lower)s; the bottom buy waits for %(bottom)s, "
                     "%(distance)s lower") % fields
        return _("sleeps: %(price)s is under the lower bound %(lower)s") % fields
    if seen.sell_armed():
        if seen.has(dry_run.NO_POSITION):
            return _("would sell at %s, but the account holds none of it") % display.exact_price(value)
        if seen.has(dry_run.NEW_HIGH):
            return _sale_wait(find_levels(dry, code, (value,)), value, True)
        return _sale_wait(levels, value, False)
    if seen.buy_armed():
        if refused is not None:
            return (_("would buy %s shares at %s, but that is more than the plan cap %s allows")
                    % (display.count(refused), display.exact_price(value), dry.state["paramObj"][code].get("planTotalShares")))
        if seen.has(dry_run.NEW_LOW):
            return _buy_wait(find_levels(dry, code, (value,)), value, True)
        return _buy_wait(levels, value, False)
    fields = {}
    if levels.sell.arms is not None:
        fields.update(sale=tick_text(levels.sell.arms), higher=distance(price(levels.sell.arms), value))
    if levels.buy.arms is not None:
        fields.update(buy=tick_text(levels.buy.arms), lower=distance(price(levels.buy.arms), value))
    if "sale" in fields and "buy" in fields:
        return _("waits: a sale is tried from %(sale)s up (%(higher)s higher), a rebound buy from %(buy)s down "
                 "(%(lower)s lower)") % fields
    if "sale" in fields:
        return _("waits: a sale is tried from %(sale)s up (%(higher)s higher)") % fields
    if "buy" in fields:
        return _("waits: a rebound buy from %(buy)s down (%(lower)s lower)") % fields
    return _("waits: no trade is tried at this price")


def _sale_wait(levels, value, moved):
    """What the strategy waits for on the sale's side; moved: this price made a new high."""
    sell = levels.sell
    if sell.at is not None:
        fields = {"distance": distance(value, price(sell.at)), "price": tick_text(sell.at)}
        return (_("waits: new high; %(distance)s above the fall-back price %(price)s") if moved else
                _("waits: %(distance)s above the fall-back price %(price)s")) % fields
    if sell.needs is not None:
        fields = {"high": tick_text(sell.needs), "price": tick_text(sell.arms)}
        return (_("waits: new high; a fall back sells only after a high of %(high)s, then at %(price)s") if moved
                else _("waits: a fall back sells only after a high of %(high)s, then at %(price)s")) % fields
    return (_("waits: new high; no fall back sells after this high") if moved else
            _("waits: no fall back sells with the tracked high"))


def _buy_wait(levels, value, moved):
    """What the strategy waits for on the rebound buy's side; moved: this price made a new low."""
    buy = levels.buy
    if buy.at is not None:
        fields = {"distance": distance(value, price(buy.at)), "price": tick_text(buy.at)}
        return (_("waits: new low; %(distance)s below the rebound price %(price)s") if moved else
                _("waits: %(distance)s below the rebound price %(price)s")) % fields
    if buy.needs is not None:
        fields = {"low": tick_text(buy.needs), "price": tick_text(buy.arms)}
        return (_("waits: new low; a rebound buys only after a low of %(low)s, then at %(price)s") if moved
                else _("waits: a rebound buys only after a low of %(low)s, then at %(price)s")) % fields
    return (_("waits: new low; no rebound buys above the lower bound after this low") if moved else
            _("waits: no rebound buys above the lower bound with the tracked low"))
