"""The status on the console: per security a table of its grid, then the prices it acts at next."""
import os

from .. import display, i18n
from ..i18n import N_, _
from ..report.events import KIND_TITLES
from ..terminal.strategy_folder import MODE_TITLES
from .now import distance, portions, portions_text, tick_text
from ..limits import PRICE_CEILING
from .levels import price

# What the files cannot tell, and so what every level takes for granted.
ASSUMPTIONS = N_(
    "Levels are ticks of 0.001 at which the module's own decision changes, on a bar whose high and low stay within "
    "the tracked high and low. They take for granted what no file keeps: no order of the security waiting for its "
    "fill (one that waits stops every trade of it), cash for every buy, the plan's shares in the account, and for "
    "the bottom buy daily averages that let it buy. Live, the strategy acts on the newest bar from 09:33 on and not "
    "from 14:56 to 15:59.")


def extreme_text(value, default):
    return _("none yet") if value == default else display.as_written(value)


def _trade(side, params, selling, where):
    """'2.990 sells 1 portion (1000 shares)', or why that trade would not go through: a clause whose
    subject is the price ``where``."""
    fields = {"where": where}
    if side.shares is not None:
        n = portions(side.shares, params.get("oneGridAmount"))
        fields.update(shares=display.count(side.shares), portions=portions_text(n) if n else "")
        if selling:
            return (_("%(where)s sells %(portions)s (%(shares)s shares)") if n else
                    _("%(where)s sells %(shares)s shares")) % fields
        return (_("%(where)s buys %(portions)s (%(shares)s shares)") if n else
                _("%(where)s buys %(shares)s shares")) % fields
    if side.refused is not None:
        fields.update(shares=display.count(side.refused), cap=display.setting_count(params.get("planTotalShares")))
        return (_("%(where)s would sell %(shares)s shares, more than the plan cap %(cap)s allows") if selling else
                _("%(where)s would buy %(shares)s shares, more than the plan cap %(cap)s allows")) % fields
    if side.no_holding:
        return (_("%(where)s would sell, but the account holds none of it") if selling else
                _("%(where)s would buy, but the account holds none of it")) % fields
    return _("%(where)s trades nothing") % fields


def sale_line(levels, params):
    sell = levels.sell
    if sell.arms is None:
        return _("never tried up to ten times the base price")
    fields = {"arms": tick_text(sell.arms)}
    if sell.at is not None:
        fields["trade"] = _trade(sell, params, True, tick_text(sell.at))
        return _("tried from %(arms)s up; with the tracked high, a fall back to %(trade)s") % fields
    if sell.needs is not None:
        fields.update(high=tick_text(sell.needs), trade=_trade(sell, params, True, tick_text(sell.arms)))
        return _("tried from %(arms)s up; the tracked high is too low for a fall back to sell: after a high of "
                 "%(high)s, a fall back to %(trade)s") % fields
    fields["beyond"] = tick_text(sell.needs_beyond)
    return _("tried from %(arms)s up; no high up to %(beyond)s lets a fall back sell") % fields


def buy_line(levels, params):
    buy = levels.buy
    if buy.arms is None:
        return _("never tried above the lower bound") if levels.sleeps_below is not None else _("never tried")
    fields = {"arms": tick_text(buy.arms)}
    if buy.at is not None:
        fields["trade"] = _trade(buy, params, False, tick_text(buy.at))
        return _("tried from %(arms)s down; with the tracked low, a rebound to %(trade)s") % fields
    if buy.needs is not None:
        fields.update(low=tick_text(buy.needs), trade=_trade(buy, params, False, tick_text(buy.arms)))
        return _("tried from %(arms)s down; the tracked low is too high for a rebound to buy: after a low of "
                 "%(low)s, a rebound to %(trade)s") % fields
    fields["beyond"] = tick_text(buy.needs_beyond)
    if levels.sleeps_below is not None:
        return _("tried from %(arms)s down; no low down to %(beyond)s lets a rebound buy (a bar under the lower "
                 "bound does not move the tracked low)") % fields
    return _("tried from %(arms)s down; no low down to %(beyond)s lets a rebound buy") % fields


def bottom_line(levels, params):
    if levels.sleeps_below is None:
        return _("no planned holding: under the lower bound %s the grid goes on as above") % display.as_written(
            params.get("downPrice"))
    bottom = levels.bottom
    fields = {"lower": display.as_written(levels.sleeps_below)}
    if bottom.at is None:
        return _("under %(lower)s the grid sleeps; no bottom buy at any price") % fields
    where = _("%s (%s under the lower bound)") % (tick_text(bottom.at), distance(price(bottom.at),
                                                                                 levels.sleeps_below))
    fields["trade"] = _trade(bottom, params, False, where)
    return _("under %(lower)s the grid sleeps; the bottom buy at or under %(trade)s, if the 5-day average close is "
             "above the 10-day average and the price above the 10-day average") % fields


def next_lines(grid):
    """(label, text) rows of the prices at which the grid acts next."""
    levels, params = grid.levels, grid.params
    if levels.state == "first_buy":
        return [(_("first buy"), _("the next bar buys %s shares at its price; the grid then starts from that price")
                 % display.count(levels.first_buy))]
    if levels.state == "no_base":
        return [(_("nothing"), _("no base price: the strategy only says 错误：没有最后交易价格，请手工修改"))]
    if levels.state == "beyond":
        return [(_("nothing"), _("the base price or the lower bound lies at or above %s CNY, beyond any price of "
                                 "market data: no level is searched") % display.amount(PRICE_CEILING, digits=0))]
    if levels.state == "auto_wait":
        return [(_("nothing"), _("automatic mode waits for its first buy, which the strategy arranges at its start"))]
    return [(_("sale"), sale_line(levels, params)), (_("rebound buy"), buy_line(levels, params)),
            (_("lower bound"), bottom_line(levels, params))]


def table_rows(grid):
    p, s = grid.params, grid.system
    cap = p.get("planTotalShares")
    cap_text = _("none") if isinstance(cap, (int, float)) and cap <= 0 else display.setting_count(cap)
    restart = s.get("inflectPointRestart")
    return [
        (_("base price"), display.as_written(p.get("basePrice"))),
        (_("upper / lower bound"), "%s / %s" % (display.as_written(p.get("upPrice")), display.as_written(p.get("downPrice")))),
        (_("upward / downward step"), "%s / %s" % (display.setting_rate(p.get("upGridRate")),
                                                   display.setting_rate(p.get("downGridRate")))),
        (_("portion"), _("%s shares") % display.setting_count(p.get("oneGridAmount"))),
        (_("planned holding / cap"), _("%s shares / %s") % (display.setting_count(p.get("planPositionAmount")), cap_text)),
        (_("tracked high / low"), "%s / %s" % (extreme_text(s.get("max_price"), 0), extreme_text(s.get("min_price"),
                                                                                             999999))),
        (_("fall-back / rebound"), "%s / %s" % (display.setting_rate(s.get("fallbackRate")),
                                                display.setting_rate(s.get("reboundRate")))),
        (_("last trade"), i18n.noted(display.as_written(s.get("lastTradeType")), display.as_written(restart))),
        (_("log"), grid.log_line or _("no line for it")),
    ]


EVENT_TITLES = dict(KIND_TITLES, all_completed=N_("all plans completed"), logged=N_("logged"))
SOURCES = {"log": N_("the strategy's log"), "run": N_("the run's record (summary.json)")}
SHOWN_EVENTS = 10  # the console's latest events of a security; the page lists them all


def as_of_line(view):
    """When the folder's files were last written: the view's "as of"."""
    if view.as_of is None:
        return _("as of: no file of the strategy's written yet")
    return _("as of %s: the strategy's files were last written then (%s)") % view.as_of


def account_lines(view, code=None):
    """What the folder says of the account: its cash (code None), or a security's holding, with its costs and
    floating result; where it says nothing, why."""
    account = view.account
    if account is None:
        return [] if code is not None else [i18n.shown(note) for note in view.account_notes]
    if code is None:
        return [_("the account at the run's last bar %s (%s): cash %s CNY") % (
            account.as_of, os.path.basename(account.path), display.amount(account.cash or 0.0))]
    row = account.holding(code)
    if row is None:
        return [_("the account at %s holds none of it") % account.as_of]
    text = _("the account at %s holds %s shares, worth %s CNY at %s") % (
        account.as_of, display.count(row.get("shares")), display.amount(row.get("market_value") or 0.0),
        display.price(row.get("last_price")))
    if row.get("average_cost") is not None:
        text += _("; average cost %s (the account's average buy price), 持仓浮动盈亏 %s CNY") % (
            display.cost(row.get("average_cost")), display.amount(row.get("floating_pnl") or 0.0, signed=True))
    if row.get("cost_at_prices_paid") is not None:
        text += _("; its lots cost %s CNY at the prices paid (%s CNY against them)") % (
            display.amount(row["cost_at_prices_paid"]),
            display.amount(row.get("against_prices_paid") or 0.0, signed=True))
    return [text]


def event_rows(events):
    """(time, title, text, source) of the events, as the console and the page show them."""
    return [(event.time or "", _(EVENT_TITLES.get(event.kind, event.kind)), i18n.shown(event.text),
             _(SOURCES.get(event.source, event.source))) for event in events]


def _event_lines(events, indent):
    """The events by source, the strategy's log first, each the latest SHOWN_EVENTS."""
    out = []
    for source in ("log", "run"):
        rows = event_rows([event for event in events if event.source == source])
        if not rows:
            continue
        out.append(indent + _("%s says:") % _(SOURCES[source]))
        if len(rows) > SHOWN_EVENTS:
            out.append(indent + "  " + _("... %d earlier event(s); the page (--html) lists them all") % (
                len(rows) - SHOWN_EVENTS))
            rows = rows[-SHOWN_EVENTS:]
        for time, title, text, _source in rows:
            out.append(indent + "  " + _("%s  %s: %s") % (time, title, text))
    return out


def console_text(view):
    out = [_("%s (%s: %s)") % (view.folder, _(MODE_TITLES[view.mode]), i18n.listing(view.present))]
    out.append(as_of_line(view))
    for note in view.notes:
        out.append(_("note: %s") % note)
    out.extend(account_lines(view))
    out.extend(_event_lines(view.general, ""))
    for grid in view.grids:
        out.append("")
        out.append("%s %s" % (grid.code, grid.name))
        rows = table_rows(grid)
        columns = max(i18n.width(label) for label, _text in rows)
        for label, text in rows:
            out.append("  %s  %s" % (i18n.ljust(label, columns), text))
        for line in account_lines(view, grid.code):
            out.append("  " + line)
        out.append("  " + _("acts next at"))
        nexts = next_lines(grid)
        columns = max(i18n.width(label) for label, _text in nexts)
        for label, text in nexts:
            out.append("    %s  %s" % (i18n.ljust(label, columns), text))
        if grid.verdict is not None:
            out.append("  " + _("now at %s: %s") % (display.exact_price(grid.verdict.price), grid.verdict.text))
        out.extend(_event_lines(view.events.get(grid.code) or [], "  "))
    for code in view.finished():
        out.append("")
        out.append(_("%s: no grid in the configuration any more") % code)
        for line in account_lines(view, code):
            out.append("  " + line)
        out.extend(_event_lines(view.events[code], "  "))
    out.append("")
    out.extend(i18n.wrap(_(ASSUMPTIONS), 110))
    return "\n".join(out)
