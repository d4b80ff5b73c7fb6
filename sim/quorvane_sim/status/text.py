"""The status on the console: per security a table of its grid, then the prices it acts at next."""
import textwrap

from .folder import MODE_TITLES
from .now import distance, portions_text, price_text, shares_text, tick_text
from .levels import price

# What the files cannot tell, and so what every level takes for granted.
ASSUMPTIONS = (
    "Levels are ticks of 0.001 at which the module's own decision changes, on a bar whose high and low stay within "
    "the tracked high and low. They take for granted what no file keeps: no order of the security waiting for its "
    "fill (one that waits stops every trade of it), cash for every buy, the plan's shares in the account, and for "
    "the bottom buy daily averages that let it buy. Live, the strategy acts on the newest bar from 09:33 on and not "
    "from 14:56 to 15:59.")


def value_text(value):
    """A member as the module writes it: integers plain, floats in their shortest form."""
    if value is None:
        return "-"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def count_text(value):
    """A count of shares as a whole number when it is one (160000, not 160000.0)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool) and value == value and abs(value) != float("inf"):
        return shares_text(value)
    return value_text(value)


def percent_text(value):
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return value_text(value)
    return "%s %%" % value_text(round(abs(value) * 100, 2))


def extreme_text(value, default):
    return "none yet" if value == default else value_text(value)


def _trade(side, params, verb, where):
    """'it sells 1 portion (1000 shares) when ...', or why that trade would not go through."""
    if side.shares is not None:
        counted = portions_text(side.shares, params.get("oneGridAmount"))
        if "portion" in counted:
            counted = "%s (%s shares)" % (counted, shares_text(side.shares))
        return "%s %s %s" % (where, verb, counted)
    if side.refused is not None:
        return "%s would %s %s shares, more than the plan cap %s allows" % (
            where, verb.rstrip("s"), shares_text(side.refused), count_text(params.get("planTotalShares")))
    if side.no_holding:
        return "%s would %s, but the account holds none of it" % (where, verb.rstrip("s"))
    return "%s trades nothing" % where


def sale_line(levels, params):
    sell = levels.sell
    if sell.arms is None:
        return "never tried up to ten times the base price"
    text = "tried from %s up" % tick_text(sell.arms)
    if sell.at is not None:
        return text + "; with the tracked high, a fall back to %s" % _trade(sell, params, "sells", tick_text(sell.at))
    if sell.needs is not None:
        return text + "; the tracked high is too low for a fall back to sell: after a high of %s, a fall back to " \
                      "%s" % (tick_text(sell.needs), _trade(sell, params, "sells", tick_text(sell.arms)))
    return text + "; no high up to %s lets a fall back sell" % tick_text(sell.needs_beyond)


def buy_line(levels, params):
    buy = levels.buy
    if buy.arms is None:
        return "never tried above the lower bound" if levels.sleeps_below is not None else "never tried"
    text = "tried from %s down" % tick_text(buy.arms)
    if buy.at is not None:
        return text + "; with the tracked low, a rebound to %s" % _trade(buy, params, "buys", tick_text(buy.at))
    if buy.needs is not None:
        return text + "; the tracked low is too high for a rebound to buy: after a low of %s, a rebound to %s" % (
            tick_text(buy.needs), _trade(buy, params, "buys", tick_text(buy.arms)))
    return text + "; no low down to %s lets a rebound buy%s" % (
        tick_text(buy.needs_beyond), " (a bar under the lower bound does not move the tracked low)"
        if levels.sleeps_below is not None else "")


def bottom_line(levels, params):
    if levels.sleeps_below is None:
        return "no planned holding: under the lower bound %s the grid goes on as above" % value_text(
            params.get("downPrice"))
    bottom = levels.bottom
    text = "under %s the grid sleeps" % value_text(levels.sleeps_below)
    if bottom.at is None:
        return text + "; no bottom buy at any price"
    where = "%s (%s under the lower bound)" % (tick_text(bottom.at), distance(price(bottom.at), levels.sleeps_below))
    return text + "; the bottom buy at or under %s, if the 5-day average close is above the 10-day average and " \
                  "the price above the 10-day average" % _trade(bottom, params, "buys", where)


def next_lines(grid):
    """(label, text) rows of the prices at which the grid acts next."""
    levels, params = grid.levels, grid.params
    if levels.state == "first_buy":
        return [("first buy", "the next bar buys %s shares at its price; the grid then starts from that price"
                 % shares_text(levels.first_buy))]
    if levels.state == "no_base":
        return [("nothing", "no base price: the strategy only says 错误：没有最后交易价格，请手工修改")]
    if levels.state == "auto_wait":
        return [("nothing", "automatic mode waits for its first buy, which the strategy arranges at its start")]
    return [("sale", sale_line(levels, params)), ("rebound buy", buy_line(levels, params)),
            ("lower bound", bottom_line(levels, params))]


def table_rows(grid):
    p, s = grid.params, grid.system
    cap = p.get("planTotalShares")
    cap_text = "none" if isinstance(cap, (int, float)) and cap <= 0 else count_text(cap)
    restart = s.get("inflectPointRestart")
    return [
        ("base price", value_text(p.get("basePrice"))),
        ("upper / lower bound", "%s / %s" % (value_text(p.get("upPrice")), value_text(p.get("downPrice")))),
        ("upward / downward step", "%s / %s" % (percent_text(p.get("upGridRate")), percent_text(p.get("downGridRate")))),
        ("portion", "%s shares" % count_text(p.get("oneGridAmount"))),
        ("planned holding / cap", "%s shares / %s" % (count_text(p.get("planPositionAmount")), cap_text)),
        ("tracked high / low", "%s / %s" % (extreme_text(s.get("max_price"), 0), extreme_text(s.get("min_price"),
                                                                                          999999))),
        ("fall-back / rebound", "%s / %s" % (percent_text(s.get("fallbackRate")), percent_text(s.get("reboundRate")))),
        ("last trade", "%s (%s)" % (value_text(s.get("lastTradeType")), value_text(restart))),
        ("log", grid.log_line or "no line for it"),
    ]


def console_text(view):
    out = ["%s (%s: %s)" % (view.folder, MODE_TITLES[view.mode], ", ".join(view.present))]
    for note in view.notes:
        out.append("note: " + note)
    for grid in view.grids:
        out.append("")
        out.append("%s %s" % (grid.code, grid.name))
        rows = table_rows(grid)
        width = max(len(label) for label, _ in rows)
        for label, text in rows:
            out.append("  %s  %s" % (label.ljust(width), text))
        out.append("  acts next at")
        nexts = next_lines(grid)
        width = max(len(label) for label, _ in nexts)
        for label, text in nexts:
            out.append("    %s  %s" % (label.ljust(width), text))
        if grid.verdict is not None:
            out.append("  now at %s: %s" % (price_text(grid.verdict.price), grid.verdict.text))
    out.append("")
    out.extend(textwrap.wrap(ASSUMPTIONS, 110))
    return "\n".join(out)
