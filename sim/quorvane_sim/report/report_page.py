"""The report page: one self-contained HTML file (CSS inline, charts as data URIs)."""
import collections
import io
import os
import re

from .. import display, i18n, safe_files
from ..i18n import N_, _
from ..pages import (BASE_CSS, FIGURES_CSS, KIND_COLOURS, KIND_ORDER, MONTH_TITLES, TABLE_CSS, TABLE_SCRIPT, Row,
                     amount_cell, card, cards, dash, data_table, data_uri, diverging_colour, esc, percent_cell,
                     ratio_cell, sign_class, symmetric_scale, table, text_on)
from . import events as run_events, summary_shape, trades as trade_table, tradestats


def _tag_rules(kinds):
    """The CSS of the trade table's tags of these kinds, in the colours of the charts' markers."""
    return "".join(".%s{background:%s}" % (kind, KIND_COLOURS[kind]) for kind in kinds)


# The tags of the buys on one line, the others on the next.
CSS = BASE_CSS + FIGURES_CSS + TABLE_CSS + """\
.tag{display:inline-block;padding:1px 6px;border-radius:9px;color:#fff;font-size:11.5px}
""" + _tag_rules(KIND_ORDER[:3]) + "\n" + _tag_rules(KIND_ORDER[3:]) + """
h4{font-size:13.5px;margin:10px 0 4px}.scroll.events{max-height:320px}
.ev{display:inline-block;padding:1px 6px;border-radius:9px;font-size:11.5px;background:#e8e8e8;color:#333}
.ev-buy{background:""" + KIND_COLOURS["bottom_buy"] + """;color:#fff}.ev-warn{background:#fdecea;color:#922b21}.ev-done{background:#d6eaf8;color:#1b4f72}
.ev-sleep{background:#eeeeee;color:#555}
table.holdings th{white-space:normal;max-width:150px}.scroll.events td:last-child{white-space:normal;min-width:420px}
.qv-chart{width:100%;background:#fff;border-radius:8px;box-shadow:0 1px 2px rgba(0,0,0,.08);margin:6px 0 10px}
table.bridge td.t{max-width:640px;white-space:normal}table.bridge tr.total td{font-weight:600;border-top:2px solid #ccc}
table.months td{min-width:52px}table.risk td{white-space:normal;min-width:150px;max-width:330px}
dl{display:grid;grid-template-columns:max-content auto;gap:3px 16px;margin:0}dt{color:#666}dd{margin:0}
ul{margin:4px 0 4px 18px;padding:0}
"""

MATCHING_TEXT = {
    "fifo": N_("the oldest shares still held (first in, first out)"),
    "lifo": N_("the shares bought last (last in, first out: the buy that the grid's sale follows)"),
}
MODE_TITLES = {"backtest": N_("quorvane back-test"), "paper": N_("quorvane paper run (live mode)"),
               "live": N_("quorvane paper run (live mode)")}


def _days_cell(value, reason=None):
    return dash(reason) if value is None else display.days(value)


def _cards(summary):
    """The cards at the top. Every return, drawdown and ratio on them is of the daily closes, 252 trading
    days to a year, as in the risk table (the Calmar ratio is the annualised return over the drawdown
    shown); a figure of another base names it (the drawdown between bars, the return on the capital used
    over calendar days)."""
    res = summary.result
    dd = res.max_drawdown
    trades = summary.trades
    trips = summary.round_trips
    bh = summary.buy_and_hold
    cap = summary.capital
    used = summary.buy_and_hold_capital_used
    risk = summary.risk
    grid_risk = risk.grid if risk is not None else None
    why = grid_risk.reasons if grid_risk is not None else {}
    yearly = percent_cell(grid_risk.annualised_return, why.get("annualised_return")) if grid_risk is not None else dash(None)
    out = [card(_("total return"), display.percent(res.total_return, True),
                 _("annualised %s (daily closes, 252 trading days a year)<br>profit %s CNY") % (
                     yearly, display.amount(res.profit)),
                 sign_class(res.total_return))]
    if cap is not None:
        why_cap = cap.reasons
        if cap.peak_capital:
            detail = _("return on it <b>%s</b> (annualised over calendar days, 365 a year: %s)<br>%s of the cash · "
                       "peak %s") % (
                percent_cell(cap.return_on_peak_capital, why_cap.get("return_on_peak_capital")),
                percent_cell(cap.annualised_return_on_peak_capital, why_cap.get("annualised_return_on_peak_capital")),
                display.percent(cap.share_of_cash), esc((cap.peak_time or "")[:10]))
        else:
            detail = _("the grid never had capital in the market")
        detail += _("<br>exposure %s on average, %s time-weighted") % (
            percent_cell(cap.average_exposure, why_cap.get("exposure"), signed=False),
            percent_cell(cap.time_weighted_exposure, why_cap.get("exposure"), signed=False))
        out.append(card(_("capital used (peak)"), display.money(cap.peak_capital), detail))
    if bh:
        bh_risk = risk.buy_and_hold if risk is not None else None
        out.append(card(_("buy and hold, whole cash"), display.percent(bh.total_return, True),
                         _("grid minus buy-and-hold of the whole cash: <b>%s</b><br>its max drawdown %s (daily "
                           "closes)") % (display.percent(bh.excess_return, True), _depth(bh_risk)),
                         sign_class(bh.total_return)))
    if used is not None and bh:
        why_used = used.reasons
        if used.total_return is not None:
            used_risk = risk.buy_and_hold_capital_used if risk is not None else None
            detail = (_("grid minus buy-and-hold of the capital used: <b>%s</b> (%s CNY)<br>%s CNY bought at the "
                        "first close, the rest idle; its max drawdown %s (daily closes)") % (
                          percent_cell(used.excess_return), amount_cell(used.excess_profit, signed=True),
                          display.amount(used.capital), _depth(used_risk)))
            if used.capped:
                detail += "<br>" + esc(_(CAPPED) % (display.amount(used.peak_capital), display.amount(used.capital)))
            value, css = display.percent(used.total_return, True), sign_class(used.total_return)
        else:
            reason = why_used.get("total_return")
            detail, value, css = esc(_(reason) if reason else ""), display.MISSING, ""
        out.append(card(_("buy and hold, capital used"), value, detail, css))
    if summary.index_benchmark is not None:
        out.append(_index_card(summary.index_benchmark))
    out.append(_drawdown_card(dd, grid_risk))
    if trips.count:
        detail = _("%s CNY after fees · win rate %s<br>%d sales, %s") % (
            display.amount(trips.profit), display.percent(trips.win_rate), trips.count,
            esc(_(PAIRINGS.get(trips.matching, trips.matching))))
        if trips.get("profit_at_prices_paid") not in (None, trips.profit):
            detail += _("<br>buy prices adjusted for dividends and splits; at the prices paid %s CNY") % display.amount(
                trips.profit_at_prices_paid)
        out.append(card(_round_trip_title(trips), display.money(trips.profit), detail, sign_class(trips.profit)))
    else:
        out.append(card(_round_trip_title(trips), display.money(0), _(tradestats.NO_TRIP)))
    kinds = trades.by_kind
    detail = " · ".join("%s %d" % (_(trade_table.KIND_LABELS[k]), n) for k, n in kinds.items() if n) or \
        _("no trades")
    out.append(card(_("filled orders"), display.count(trades.filled_orders), detail))
    out.append(card(_("fees"), display.money(trades.fees), _("on the buys %s · on the sales %s CNY<br>commission and stamp "
                                                       "duty, each fill's to the fen, half up") % (
        display.amount(trades.buy_fees), display.amount(trades.sell_fees))))
    out.append(card(_("turnover"), display.money(trades.turnover), _("bought %s · sold %s CNY") % (
        display.amount(trades.buy_amount), display.amount(trades.sell_amount))))
    out.append(card(_("final equity"), display.money(res.final_equity), _("cash %s · holdings %s CNY") % (
        display.amount(res.final_cash), display.amount(res.final_market_value))))
    return cards(out)


def _index_card(index):
    """The grid against the index benchmark: the benchmark's return, the grid's excess return over it, alpha and
    beta, tracking error and information ratio (daily, 252 trading days a year)."""
    why = index.reasons
    detail = _("grid minus it: <b>%s</b><br>alpha %s a year · beta %s<br>tracking error %s · information ratio %s"
               "<br>daily, from its level at the start of %s") % (
        percent_cell(index.excess_return, why.get("excess_return")), percent_cell(index.alpha, why.get("alpha")),
        ratio_cell(index.beta, why.get("beta")), percent_cell(index.tracking_error, why.get("tracking_error"),
                                                              signed=False),
        ratio_cell(index.information_ratio, why.get("information_ratio")), esc(index.first_day))
    if index.days_filled:
        detail += "<br>" + esc(_("%d of the run's trading days without a bar of it: its close before") %
                               index.days_filled)
    title = _("index benchmark %s") % ("%s %s" % (index.code, index.name if index.name != index.code else "")).strip()
    return card(title, display.percent(index.total_return, True) if index.total_return is not None
                else display.MISSING, detail, sign_class(index.total_return))


CAPPED = N_("capped at the starting cash: the grid's peak capital of %s CNY (gains and dividends put back into the "
            "market) is more than the cash; the benchmark buys for %s CNY and never borrows")
PAIRINGS = {"lifo": N_("each against the buy it follows"), "fifo": N_("each against the oldest shares held")}


def _round_trip_title(trips):
    """The card's and the table's name of the round trips: the grid profit (网格利润) of the grid's own pairing,
    or the round trips of another."""
    return _("grid profit (网格利润)") if trips.matching == "lifo" else _(trips.get("name") or N_("round trips"))


def _depth(figures):
    """The max drawdown of a series' daily closes as the cards show it."""
    if figures is None:
        return dash(None)
    return percent_cell(figures.max_drawdown, figures.reasons.get("max_drawdown"), signed=False) \
        if figures.max_drawdown else "0.00%"


def _drawdown_card(dd, figures):
    """The max drawdown of the daily closes (the risk table's), the Calmar ratio made of it, and the deepest
    fall between bars under its own name."""
    if figures is not None and figures.max_drawdown_period:
        period = figures.max_drawdown_period
        ended = (_("recovered %s") % esc(period.recovered)) if period.recovered else _("not recovered by the end")
        when = "%s → %s<br>%s" % (esc(period.peak or _("the start")), esc(period.trough), ended)
    else:
        when = _("the daily closes never fell below a former peak")
    if figures is not None:
        calmar = figures.calmar
        when += "<br>" + (_("Calmar ratio %s: the annualised return over this drawdown") % display.calmar(calmar)
                          if calmar is not None else _("Calmar ratio %s") % dash(figures.reasons.get("calmar")))
    if dd.trough_time:
        when += "<br>" + _("between bars %s (%s → %s)") % (display.percent(dd.depth), esc(dd.peak_time[:16]),
                                                          esc(dd.trough_time[:16]))
    value = _depth(figures)
    return card(_("max drawdown (daily closes)"), re.sub("<[^>]+>", "", value) if "<" in value else value, when)


BRIDGE_LINES = (
    ("round_trips_before_fees", N_("sales less the prices paid for the shares they sold (the lots the round trips "
                                   "pair them with), before fees")),
    ("holdings_still_held", N_("holdings still held: their value at the last close less the prices paid for their "
                               "lots (as in the holdings table)")),
    ("dividends", N_("dividends the holdings received")),
    ("fees", N_("fees of every buy and sale")),
)


def _bridge(summary):
    b = summary.bridge
    if not b:
        return ""
    rows = [[esc(_(label)), amount_cell(b[key], coloured=True, signed=True)] for key, label in BRIDGE_LINES]
    if b.residual:
        rows.append([esc(_("not explained by the lines above (rounding)")),
                     amount_cell(b.residual, coloured=True, signed=True)])
    made = table(["", _("CNY")], rows, left=("",), css="bridge")
    total = '<tr class="total"><td class="t">%s</td><td>%s</td></tr>' % (
        _("total gain: final equity less the starting cash"), amount_cell(b.total_gain, coloured=True, signed=True))
    made = made.replace("</tbody></table>", total + "</tbody></table>")
    note = '<p class="why">%s</p>' % (
        _("The %s beside the trades (%s CNY) is the first line less the round trips' fees (%s CNY) plus the "
          "dividends that the sold shares received while held (%s CNY), which the buy prices adjusted for dividends "
          "count as profit; the holdings still held, %s CNY at the last close, cost %s CNY at the prices paid for "
          "their lots.") % (
            esc(_round_trip_title(summary.round_trips)), display.amount(b.round_trip_profit), display.amount(b.round_trip_fees),
            display.amount(b.dividends_in_round_trips), display.amount(b.held_value), display.amount(b.held_cost)))
    return "<h2>%s</h2>" % _("Where the gain comes from") + made + note


SERIES_TITLES = (("grid", N_("grid")), ("buy_and_hold", N_("buy-and-hold, whole cash")),
                 ("buy_and_hold_capital_used", N_("buy-and-hold, capital used")))


def _drawdown_text(stretch, reason):
    """The deepest fall of the daily closes: its depth, from the peak to the low, whether it ended."""
    if not stretch:
        return dash(reason)
    end = (_("recovered %s") % esc(stretch.recovered)) if stretch.recovered else _("not recovered by the end")
    return _("%s: peak %s, low %s; %s") % (display.percent(stretch.depth, True), esc(stretch.peak or _("the start")),
                                          esc(stretch.trough), end)


def _under_water_text(figures, reason):
    """Time under water, a figure of its own: the longest stretch of daily closes below a former peak (how long,
    from when to when) and the days under water in all."""
    stretch = figures.longest_under_water
    if not stretch:
        return dash(reason)
    end = (_("back at the peak %s") % esc(stretch.recovered)) if stretch.recovered else _("not back by the end")
    text = _("longest: %d trading days (%d calendar days), %s to %s, %s") % (
        stretch.trading_days, stretch.calendar_days, esc(stretch.first_day), esc(stretch.last_day), end)
    deepest = figures.max_drawdown_period
    if deepest and deepest.first_day == stretch.first_day:
        text += _(" (the stretch of the max drawdown)")
    days = figures.get("days_under_water")
    if days is not None and figures.trading_days:
        text += "<br>" + _("in all %d of %d trading days closed below a former peak (%s)") % (
            days, figures.trading_days, display.percent(days / float(figures.trading_days)))
    return text


def _risk(summary):
    r = summary.risk
    if not r:
        return ""
    shown = [(key, title) for key, title in SERIES_TITLES if key in r]
    rate = display.percent(r.risk_free_rate)

    def row(label, cell):
        return [esc(label)] + [cell(r[key], r[key]["reasons"]) for key, _title in shown]

    rows = [
        row(_("annualised return (252 trading days a year)"),
            lambda f, w: percent_cell(f.annualised_return, w.get("annualised_return"), coloured=True)),
        row(_("annualised volatility"), lambda f, w: percent_cell(f.annualised_volatility, w.get("annualised_volatility"),
                                                          signed=False)),
        row(_("Sharpe ratio (risk-free %s a year)") % rate, lambda f, w: ratio_cell(f.sharpe, w.get("sharpe"))),
        row(_("Sortino ratio (risk-free %s a year)") % rate,
            lambda f, w: ratio_cell(f.sortino, w.get("sortino"))),
        row(_("Calmar ratio (the annualised return over the max drawdown)"),
            lambda f, w: ratio_cell(f.calmar, w.get("calmar"), digits=display.CALMAR_DIGITS)),
        row(_("max drawdown of the daily closes"), lambda f, w: _drawdown_text(f.max_drawdown_period,
                                                                              w.get("max_drawdown_period"))),
        row(_("time under water"), lambda f, w: _under_water_text(f, w.get("longest_under_water"))),
        row(_("worst day"), lambda f, w: (_("%s on %s") % (percent_cell(f.worst_day["return"], coloured=True),
                                                           esc(f.worst_day.date))) if f.worst_day
            else dash(w.get("worst_day"))),
        row(_("worst month"), lambda f, w: (_("%s in %s") % (percent_cell(f.worst_month["return"], coloured=True),
                                                             esc(f.worst_month.month))) if f.worst_month
            else dash(w.get("worst_month"))),
    ]
    made = table([""] + [_(title) for _key, title in shown], rows, left=("",), css="risk")
    return ("<h2>%s</h2>" % _("Risk") + made + '<p class="why">%s</p>' % (
        _('From the equity at the close of each trading day (%d days); the first day\'s return is against the '
          'starting cash. A "—" says on hover why the figure cannot be computed.') % r.grid.trading_days))


def _shade(value, scale):
    """Background of a month's cell on the pages' one diverging scale: red for a gain, green for a loss,
    stronger the larger."""
    if value is None or not scale:
        return ""
    colour = diverging_colour(value, scale)
    return ' style="background:%s;color:%s"' % (colour, text_on(colour))


def _months(summary, heatmap=""):
    m = summary.monthly_returns
    if not m:
        return ""
    shown = [(key, title) for key, title in SERIES_TITLES if key in m]
    values = [v for key, _title in shown for row in m[key] for v in row.months + [row.year_total]
              if v is not None]
    scale = symmetric_scale(values)
    parts = ["<h2>%s</h2>" % _("Returns by month"), heatmap]
    for key, title in ([] if heatmap else shown):
        head = "".join("<th>%s</th>" % _(t) for t in MONTH_TITLES) + "<th>%s</th>" % _("year")
        body = []
        for row in m[key]:
            cells = "".join("<td%s>%s</td>" % (_shade(v, scale), "" if v is None else display.percent(v, True))
                            for v in row.months + [row.year_total])
            body.append('<tr><td class="t">%d</td>%s</tr>' % (row.year, cells))
        parts.append("<h3>%s</h3>" % esc(_(title)))
        parts.append('<table class="months"><thead><tr><th class="t">%s</th>%s</tr></thead><tbody>%s</tbody>'
                     '</table>' % (_("year"), head, "".join(body)))
    parts.append('<p class="why">%s</p>' % _("Each month's last close against the last close of the month before (the "
                                            "first month against the starting cash); the year compounds its months. "
                                            "Empty: no bar in that month."))
    return "".join(parts)


def _trade_statistics(summary, names):
    t = summary.trade_statistics
    if not t:
        return ""
    headers = [_("security"), _("round trips"), _("win rate"), _("average win"), _("average loss"),
               _("profit factor"), _("expectancy"), _("longest losing streak"), _("average holding"),
               _("longest holding"), _("round-trip fees"), _("all fees")]
    rows = []
    for label, figures in [("%s %s" % (code, names.get(code, "")), f) for code, f in t.per_security.items()] + \
            [(_("all securities"), t.all)]:
        why = figures.reasons
        rows.append([esc(label), str(figures.round_trips), percent_cell(figures.win_rate, why.get("win_rate"), False),
                     amount_cell(figures.average_win, why.get("average_win"), coloured=True),
                     amount_cell(figures.average_loss, why.get("average_loss"), coloured=True),
                     ratio_cell(figures.profit_factor, why.get("profit_factor")),
                     amount_cell(figures.expectancy, why.get("expectancy"), coloured=True),
                     str(figures.longest_losing_streak),
                     _days_cell(figures.average_holding_days, why.get("average_holding_days")),
                     _days_cell(figures.longest_holding_days, why.get("longest_holding_days")),
                     display.amount(figures.round_trip_fees), display.amount(figures.fees)])
    made = table(headers, rows, left=(headers[0],))
    trips = summary.round_trips
    return ("<h2>%s</h2>" % (_("Round trips: %s") % esc(_round_trip_title(trips))) + made +
            '<p class="why">%s</p>' % (_(
                "A round trip is a sale with the buys it closes (%s); its profit is after the fees of both sides, a "
                "profit of 0 or less counts as a loss. Profit factor: the winners' profit over the losers' loss; "
                "expectancy: the average profit of a round trip; holding: calendar time from the buys to the sale, "
                "weighted by shares.") % esc(_(PAIRINGS.get(trips.matching, trips.matching)))))


TRADE_FORMATS = {
    "交易价格": display.price, "交易份额": display.count, "交易金额（元）": display.amount,
    "总购买成本（元）": display.amount, "持仓总份额": display.count, "当前市值": display.amount, "累计盈亏": display.amount,
    "对应买入金额": display.amount, "对应买入价格": display.cost, "手续费（元）": display.amount, "本笔盈亏": display.amount,
    "对应买入金额（未复权）": display.amount, "对应买入价格（未复权）": display.cost,
}
SIDES = {"buy": N_("buy"), "sell": N_("sell")}
TEXT_COLUMNS = ("代码", "名称", "交易时间", "交易类型", "计划状态", "对应买入时间", "交易类别")
MAX_TRADE_ROWS = 5000


# The trade table's columns a reader needs first; the rest (the record file's bookkeeping and the matched buys)
# a click away, so that the table fits a 1,280-pixel window.
TRADE_SHOWN = ("代码", "名称", "交易时间", "交易类别", "交易价格", "交易份额", "交易金额（元）", "手续费（元）", "本笔盈亏",
               "持仓总份额", "累计盈亏")


def _trades_table(trades, names):
    headers = list(TRADE_SHOWN) + [h for h in trade_table.COLUMNS if h not in TRADE_SHOWN]
    more = [h for h in headers if h not in TRADE_SHOWN]
    rows = []
    for _n, row in trades.head(MAX_TRADE_ROWS).iterrows():
        cells, values = [], []
        for h in headers:
            value = row[h]
            number = None
            if value is None or (isinstance(value, float) and value != value):
                cells.append("")
            elif h == "交易类别":
                cells.append('<span class="tag %s">%s</span>' % (row["kind"], esc(value)))
            elif h in ("累计盈亏", "本笔盈亏"):
                cells.append(amount_cell(float(value), coloured=True))
                number = float(value)
            elif h == "对应买入时间":
                cells.append(esc(value).replace(";", "<br>"))
            elif h in TRADE_FORMATS:
                cells.append(TRADE_FORMATS[h](float(value)))
                number = float(value)
            else:
                cells.append(esc(value))
            values.append(number)
        rows.append(Row(cells, values, {"code": row["代码"], "kind": row["kind"]}))
    codes = list(collections.OrderedDict.fromkeys(trades["代码"]))
    kinds = [k for k in KIND_ORDER if k in set(trades["kind"])]
    filters = [("code", _("code"), [(c, ("%s %s" % (c, names.get(c, ""))).strip()) for c in codes]),
               ("kind", _("kind"), [(k, _(run_events.KIND_SHOWN[k])) for k in kinds])]
    made = data_table(headers, rows, left=TEXT_COLUMNS, more=more, filters=filters, css="trades")
    note = ""
    if len(trades) > MAX_TRADE_ROWS:
        note = '<p class="note">%s</p>' % (_("The first %d of %d trades; trades.csv holds them all.") % (
            MAX_TRADE_ROWS, len(trades)))
    return made + note


def _per_security(summary, names, charts, interactive=None):
    parts = []
    events = summary.events
    for code, figures in summary.per_security.items():
        parts.append("<h3>%s %s</h3>" % (esc(code), esc(names.get(code, ""))))
        if events is not None:
            parts.append(_events(events.per_security.get(code, []), events.reasons))
        if interactive and code in interactive:
            parts.append(interactive[code])
        elif code in charts:
            parts.append('<img class="chart" alt="%s" src="%s">' % (
                esc(_("%s price, grid and trades") % code), data_uri(charts[code])))
        kinds = figures.trades_by_kind
        cells = [str(kinds[k]) for k in ("first_buy", "rebound_buy", "bottom_buy", "fallback_sell")]
        parts.append(table(
            [_("first buys"), _("rebound buys"), _("bottom buys"), _("fallback sells"), _("round trips"),
             _("round-trip profit"), _("fees"), _("P&L at last trade"), _("shares held")],
            [cells + [str(figures.round_trips), display.amount(figures.round_trip_profit), display.amount(figures.fees),
                      '<span class="%s">%s</span>' % (sign_class(figures.pnl_at_last_trade),
                                                      display.amount(figures.pnl_at_last_trade)),
                      display.count(figures.shares_held)]]))
    return "".join(parts)


# The events' tags: buys red, the stops and refusals in the warning's colours, the rest grey.
EVENT_CSS = {"bottom_buy": "ev-buy", "refused": "ev-warn", "cancelled": "ev-warn", "cash_short": "ev-warn",
             "asleep": "ev-sleep", "plan_completed": "ev-done", "before_run": "ev-note"}


def _events(events, reasons):
    """A security's events as a table: when, until when, what."""
    if not events:
        body = '<p class="why">%s</p>' % _("Nothing stopped or held back this grid: no plan completed, no stretch "
                                           "below the lower bound, no order refused or cancelled.")
    else:
        rows = [[esc(e.time or ""), esc(e.until or "") if e.until and e.until != e.time else "",
                 '<span class="ev %s">%s</span>' % (EVENT_CSS.get(e.kind, ""), esc(_(run_events.KIND_TITLES.get(
                     e.kind, e.kind)))),
                 esc(i18n.shown(e.text))] for e in events]
        headers = [_("from"), _("until"), _("event"), _("what happened")]
        counts = collections.OrderedDict((kind, 0) for kind in run_events.KINDS)
        for e in events:
            counts[e.kind] = counts.get(e.kind, 0) + 1
        tally = " · ".join("%s %d" % (esc(_(run_events.KIND_TITLES.get(kind, kind))), n)
                           for kind, n in counts.items() if n)
        body = '<p class="why">%s</p><div class="scroll events">%s</div>' % (tally, table(headers, rows,
                                                                                        left=headers))
    missing = "".join('<p class="why">%s</p>' % esc(_(text)) for text in reasons.values())
    return "<h4>%s</h4>" % _("What happened") + body + missing


HOLDING_COLUMNS = (
    N_("average cost (the account's average buy price, fees left out)"),
    N_("持仓浮动盈亏: the value less the shares at the average cost"),
    N_("lots still held at the prices paid"),
    N_("the value less those prices (the bridge's)"),
    N_("总购买成本 (the trade table's: those lots at buy prices adjusted for dividends, fees included)"),
    N_("the value less 总购买成本"),
)


def _holdings(summary):
    rows = []
    for h in summary.holdings:
        rows.append([esc(h.code), esc(h.name), display.count(h.shares), display.price(h.last_price), display.amount(h.market_value),
                     "" if h.average_cost is None else display.cost(h.average_cost), _signed(h.floating_pnl),
                     display.amount(h.cost_at_prices_paid), _signed(h.against_prices_paid), display.amount(h.cost),
                     _signed(h.unrealised)])
    rows.append([_("cash"), "", "", "", display.amount(summary.result.final_cash), "", "", "", "", "", ""])
    headers = [_("code"), _("name"), _("shares"), _("last price"), _("market value (CNY)")] + \
        [_(title) for title in HOLDING_COLUMNS]
    made = table(headers, rows, left=headers[:2], css="holdings")
    return made + '<p class="why">%s</p>' % _(
        "Three costs of the same shares, each against the value at the last close: the account's average buy price "
        "(what the strategy compares the price with before it sells at a loss), the prices paid for the lots the "
        "round trips leave unsold, and the trade table's 总购买成本 of those lots.")


def _signed(value):
    return "" if value is None else amount_cell(value, coloured=True, signed=True)


def _unfilled(orders):
    rows = []
    for o in orders:
        if o["status"] in (53, 54, 57):
            kind = trade_table.kind_of(o["remark"])
            rows.append([esc(o["time"]), esc(o["code"]), esc(_(SIDES.get(o["side"], o["side"]))), display.count(o["volume"]),
                         '<span class="tag %s">%s</span>' % (kind, esc(trade_table.KIND_NAMES[kind])),
                         "%d %s" % (o["status"], esc(o["status_text"])), esc(o["reason"])])
    if not rows:
        return ""
    headers = [_("placed"), _("code"), _("side"), _("shares"), _("kind"), _("status"), _("reason")]
    return "<h2>%s</h2>" % _("Orders that did not fill") + '<div class="scroll">%s</div>' % table(
        headers, rows, left=[h for h in headers if h != headers[3]])


def _before_run(findings):
    """What the run said before it ran, on the page too."""
    if not findings:
        return ""
    items = "".join("<li>%s</li>" % esc(i18n.shown(f.text)) for f in findings)
    return '<div class="note"><b>%s</b><ul>%s</ul></div>' % (_("Said before the run:"), items)


def _settings(settings):
    if not settings:
        return ""
    items = "".join("<dt>%s</dt><dd>%s</dd>" % (esc(_(k)), esc(i18n.shown(v))) for k, v in settings.items())
    return "<h2>%s</h2><dl>%s</dl>" % (_("Run settings"), items)


NOTES_TITLE = N_("How the figures are made")
NOTE_ITEMS = (
    N_("Equity is cash plus the holdings at their latest close, after every bar; returns are measured against the\n"
       "starting cash. The annualised return, the maximum drawdown and the Calmar ratio of the cards and of the risk\n"
       "table are of the daily closes (the equity at the last bar of each trading day), 252 trading days to a year, so\n"
       "that the Calmar ratio is the annualised return shown over the drawdown shown. Maximum drawdown: the deepest\n"
       "fall below the highest close so far (the starting cash counts as the first peak), with the dates of that peak\n"
       "and of the low. The deepest fall between bars is given beside it under that name; summary.json keeps it in\n"
       "result.max_drawdown, and result.annualised_return compounds over the calendar days (365 to a year)."),
    N_("Buy and hold: the same starting cash split equally over the securities and bought at each one's first close\n"
       "of the run, in whole lots of 100 with the run's commission, then held; it receives the same dividends."),
    N_("The trade table has the columns of the strategy's trade record file. Each sale is matched with %(matching)s:\n"
       "对应买入时间/金额/价格 are the times, purchase amount and average price of those shares, and 本笔盈亏 the\n"
       "sale's profit after the fees of both sides. Each such sale is one round trip; the win rate is the share of round\n"
       "trips with a profit. Paired so, each sale against the buy it follows (--matching lifo, the default), the round\n"
       "trips are the grid's own: their profit is the grid profit (网格利润). --matching fifo pairs each sale with the\n"
       "oldest shares held instead, which makes a grid that holds a first buy for years look like a loser."),
    N_("The round trips, 本笔盈亏 and 对应买入金额/价格 use buy prices adjusted for the dividends and splits the\n"
       "matched shares received while they were held, as the terminal front-adjusts prices (each price before an ex-date\n"
       "times (previous close − cash) ÷ previous close ÷ split ratio), so that a sale after a dividend is not counted as\n"
       "a loss of the cash the holding received. The prices paid at the time, unadjusted, are in\n"
       "对应买入金额（未复权）/对应买入价格（未复权）. 总购买成本 is the cost (fees included) of the shares still held at\n"
       "the adjusted buy prices, 当前市值 the holding at the trade price, 累计盈亏 the security's profit so far\n"
       "(holding at the trade price + sales − purchases − fees + dividends). 计划状态 is the grid's planned holding\n"
       "after the trade, or 已完成 once the plan of the security is finished."),
    N_("The holdings at the end are valued at the last close against three costs, each named: the account's average\n"
       "buy price (fees left out, kept on sales; 持仓浮动盈亏 is the value less the shares at it), the prices paid for the\n"
       "lots still held (what the bridge counts), and the trade table's 总购买成本 of those lots."),
    N_("Fees are the commission (and the stamp duty on sales) of each fill, rounded to the fen half up (2.065 is\n"
       "2.07); turnover is the value of every buy and sale, on which they were paid."),
    N_("Capital used: after each bar, the holdings at the prices paid for them (fees left out) plus the buys waiting\n"
       "for their fill, at the close of the bar they were placed on; its peak is the most the grid ever had in the market.\n"
       "The return on it is the profit over that peak. Exposure is the holdings' value over the equity, averaged over the\n"
       "bars and weighted by the calendar time each bar stood until the next (nights and holidays count)."),
    N_("Buy and hold of the capital used: the grid's peak capital split equally over the securities at their first close,\n"
       "in whole lots with the same commission and dividends as buy-and-hold of the whole cash, the rest of the cash idle;\n"
       "it never borrows: a peak above the starting cash (gains and dividends put back into the market) is capped at the\n"
       "cash, and the page says so. \"Grid minus\" each buy-and-hold is the difference of the total returns on the\n"
       "starting cash."),
    N_("Index benchmark (--benchmark CODE, when given): the closes of an index or of any security, never traded,\n"
       "from its open on the run's first day; its return is its price's (no dividends, as an index's). The grid's\n"
       "excess return over it is the difference of the total returns; beta the covariance of the daily returns over the\n"
       "benchmark's variance; alpha the grid's mean daily return beyond beta times the benchmark's, compounded over 252\n"
       "days (both over the risk-free rate); tracking error the standard deviation of the daily differences times √252,\n"
       "the information ratio their mean over it, times √252. daily.csv holds the benchmark's close of each day."),
    N_("Risk figures come from the equity at the close of each trading day, 252 trading days to a year: volatility is\n"
       "the standard deviation of the daily returns times √252; Sharpe the mean daily return over the risk-free rate divided\n"
       "by its standard deviation, times √252; Sortino the mean daily excess return times 252 over the downside deviation\n"
       "(the root mean square of the daily shortfalls under the risk-free rate) times √252; Calmar the annualised return over\n"
       "the depth of the maximum drawdown of the daily closes. Time under water: the longest stretch of days closing below\n"
       "a former peak, and how many days did in all."),
    N_("What happened, per security: a plan completed (the strategy dropped the security, idle from then on); a stretch\n"
       "below the lower bound with shares planned, on the bars the strategy evaluates (at the close in a back-test, at the\n"
       "open live; none from 14:56 on), asleep until the bottom buy or the price back at the bound; the bottom buys; the\n"
       "orders refused or cancelled, by their kind, with the reason; the buys the strategy did not place for want of\n"
       "cash, from its console; and what was said about the security before the run."),
    N_("Prices in the charts are the raw traded prices; the grid lines are the strategy's base price and bounds\n"
       "after each bar. Buys are marked red and sales green, gains red and losses (drawdowns) green, as on the exchange's\n"
       "screens. The interactive charts zoom with the mouse wheel or a box drawn over them, pan with the pan tool, and go\n"
       "back with a double click."),
)


def _notes(matching):
    items = "".join("<li>%s</li>\n" % (_(item) % {"matching": matching} if "%(matching)s" in item else _(item))
                    for item in NOTE_ITEMS)
    return "\n<h2>%s</h2>\n<ul>\n%s</ul>\n" % (_(NOTES_TITLE), items)


def _data_files():
    """Where the figures of the page can be recomputed from: the files beside it, linked."""
    links = [('<a href="%s">%s</a>' % (name, name), _(text)) for name, text in DATA_FILES]
    return '<p class="why">%s</p>' % i18n.listing(_("%s: %s") % link for link in links)


DATA_FILES = (("trades.csv", N_("every trade, in the columns of the strategy's trade record file")),
              ("daily.csv", N_("the account at each day's close: equity, cash, holdings, the day's result, "
                               "exposure")),
              ("summary.json", N_("every figure of this page")))


def render(path, summary, trades, orders, names, charts, equity_chart=None, chart_note="", settings=None,
           warnings=(), files=(), interactive=None):
    """interactive: None, or {"head": the script once, "equity", "monthly": chart HTML, "codes": {code: HTML},
    "note": what the page says about them}. A chart drawn interactively is not shown as an image too."""
    interactive = interactive or {}
    summary = summary_shape.view(summary)
    run = summary.run
    mode = run.mode
    title = _(MODE_TITLES[mode]) if mode in MODE_TITLES else "quorvane %s" % mode
    sub = _("%s · %s to %s · %d bars on %d trading days · starting cash %s CNY") % (
        ", ".join(esc(c) for c in run.securities), esc(run.first_bar), esc(run.last_bar),
        run.bars, run.trading_days, display.amount(run.initial_cash))
    parts = ["<!DOCTYPE html><html lang=\"%s\"><head><meta charset=\"utf-8\">" % i18n.html_lang(),
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
             "<title>%s</title><style>%s</style>" % (esc(title), CSS)]
    if interactive.get("head"):
        parts.append(interactive["head"])
    parts.append("</head><body><main>")
    parts.append("<h1>%s</h1><div class=\"sub\">%s</div>" % (esc(title), sub))
    for text in warnings:
        parts.append('<div class="warn">%s</div>' % esc(i18n.shown(text)))
    parts.append(_before_run(summary.before_run))
    parts.append(_cards(summary))
    parts.append(_bridge(summary))
    for note in (chart_note, interactive.get("note")):
        if note:
            parts.append('<p class="note">%s</p>' % esc(i18n.shown(note)))
    if interactive.get("equity"):
        parts.append("<h2>%s</h2>" % _("Equity against both buy-and-holds"))
        parts.append(interactive["equity"])
    elif equity_chart:
        parts.append("<h2>%s</h2>" % _("Equity against buy-and-hold"))
        parts.append('<img class="chart" alt="%s" src="%s">' % (_("equity curve"), data_uri(equity_chart)))
    parts.append(_risk(summary))
    parts.append(_months(summary, interactive.get("monthly", "")))
    parts.append(_trade_statistics(summary, names))
    parts.append("<h2>%s</h2>" % _("Securities"))
    parts.append(_per_security(summary, names, charts, interactive.get("codes")))
    parts.append("<h2>%s</h2>" % _("Holdings at the end"))
    parts.append(_holdings(summary))
    parts.append("<h2>%s</h2>" % (_("Trades (%d)") % len(trades)))
    parts.append(_trades_table(trades, names) if len(trades) else "<p>%s</p>" % _("No trades."))
    parts.append(_data_files())
    parts.append(_unfilled(orders))
    parts.append(_settings(settings))
    matching = summary.round_trips.matching
    parts.append(_notes(_(MATCHING_TEXT[matching]) if matching in MATCHING_TEXT else _("the shares held")))
    if files:
        parts.append("<p class=\"sub\">%s</p>" % (_("Beside this page: %s") % i18n.listing(
            esc(os.path.basename(f)) for f in files)))
    parts.append(TABLE_SCRIPT)
    parts.append("</main></body></html>")
    safe_files.write_text(path, "\n".join(parts))
    return path
