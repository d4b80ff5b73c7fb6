"""The report page: one self-contained HTML file (CSS inline, charts as data URIs)."""
import base64
import io
import os

from ..pages import BASE_CSS, esc
from . import trades as trade_table

CSS = BASE_CSS + """\
h1{font-size:22px;margin:6px 0 2px}h2{font-size:17px;margin:30px 0 10px;border-bottom:1px solid #ddd;padding-bottom:4px}
h3{font-size:15px;margin:18px 0 6px}
.sub{color:#666;margin-bottom:16px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:10px}
.card{background:#fff;border-radius:8px;padding:10px 14px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.card .k{color:#666;font-size:12px;text-transform:uppercase;letter-spacing:.03em}
.card .v{font-size:22px;font-weight:600;margin:2px 0}
.card .d{color:#555;font-size:12px}
.pos{color:#c0392b}.neg{color:#1e8449}
img.chart{width:100%;max-width:1200px;background:#fff;border-radius:8px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
table{border-collapse:collapse;background:#fff;font-size:12.5px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
th,td{padding:4px 8px;border-bottom:1px solid #eee;text-align:right;white-space:nowrap}
th{background:#eef1f5;position:sticky;top:0;font-weight:600}
td.t,th.t{text-align:left}
.scroll{max-height:640px;overflow:auto;border-radius:6px}
.tag{display:inline-block;padding:1px 6px;border-radius:9px;color:#fff;font-size:11.5px}
.first_buy{background:#6a3d9a}.rebound_buy{background:#1f78b4}.bottom_buy{background:#00a6a6}
.fallback_sell{background:#e6550d}.other{background:#7f7f7f}
.note{background:#fff8e1;border-left:4px solid #f2a900;padding:8px 12px;margin:10px 0}
.warn{background:#fdecea;border-left:4px solid #c0392b;padding:8px 12px;margin:10px 0}
dl{display:grid;grid-template-columns:max-content auto;gap:3px 16px;margin:0}dt{color:#666}dd{margin:0}
ul{margin:4px 0 4px 18px;padding:0}
"""

MATCHING_TEXT = {
    "fifo": "the oldest shares still held (first in, first out)",
    "lifo": "the shares bought last (last in, first out: the buy that the grid's sale follows)",
}
MODE_TITLES = {"backtest": "back-test", "paper": "paper run (live mode)", "live": "paper run (live mode)"}


def pct(value, signed=True):
    if value is None:
        return "n/a"
    return ("%+.2f%%" if signed else "%.2f%%") % (100.0 * value)


def money(value):
    if value is None:
        return ""
    return "{:,.2f}".format(value)


def count(value):
    if value is None:
        return ""
    value = float(value)
    return "{:,.0f}".format(value) if value.is_integer() else "{:,.2f}".format(value)


def _sign_class(value):
    if value is None or value == 0:
        return ""
    return "pos" if value > 0 else "neg"  # red for gains, green for losses, as on the exchange's screens


def _card(key, value, detail="", css=""):
    return ('<div class="card"><div class="k">%s</div><div class="v %s">%s</div><div class="d">%s</div></div>'
            % (esc(key), css, esc(value), detail))


def data_uri(path):
    with io.open(path, "rb") as handle:
        return "data:image/png;base64," + base64.b64encode(handle.read()).decode("ascii")


def _cards(summary):
    res = summary["result"]
    dd = res["max_drawdown"]
    trades = summary["trades"]
    trips = summary["round_trips"]
    bh = summary.get("buy_and_hold")
    out = [_card("total return", pct(res["total_return"]),
                 "annualised %s · profit %s CNY" % (pct(res["annualised_return"]), money(res["profit"])),
                 _sign_class(res["total_return"]))]
    if dd["trough_time"]:
        when = "%s → %s<br>%s" % (esc(dd["peak_time"][:10]), esc(dd["trough_time"][:10]),
                                  "recovered " + esc(dd["recovery_time"][:10]) if dd["recovery_time"]
                                  else "not recovered by the end")
    else:
        when = "equity never fell below a former peak"
    out.append(_card("max drawdown", pct(dd["depth"], signed=False) if dd["depth"] else "0.00%", when))
    if bh:
        out.append(_card("buy and hold", pct(bh["total_return"]),
                         "grid minus buy-and-hold: <b>%s</b><br>its max drawdown %s"
                         % (pct(bh["excess_return"]), pct(bh["max_drawdown"]["depth"], signed=False)),
                         _sign_class(bh["total_return"])))
    kinds = trades["by_kind"]
    detail = " · ".join("%s %d" % (trade_table.KIND_LABELS[k], n) for k, n in kinds.items() if n) or "no trades"
    out.append(_card("filled orders", str(trades["filled_orders"]), detail))
    if trips["count"]:
        detail = "profit %s CNY · win rate %s" % (money(trips["profit"]), pct(trips["win_rate"], False))
        if trips.get("profit_at_prices_paid") not in (None, trips["profit"]):
            detail += "<br>buy prices adjusted for dividends and splits; at the prices paid %s CNY" % money(
                trips["profit_at_prices_paid"])
        out.append(_card("round trips", str(trips["count"]), detail, ""))
    else:
        out.append(_card("round trips", "0", "no sale closed a buy"))
    out.append(_card("fees", money(trades["fees"]), "buys %s · sells %s CNY" % (
        money(trades["buy_amount"]), money(trades["sell_amount"]))))
    out.append(_card("final equity", money(res["final_equity"]), "cash %s · holdings %s CNY" % (
        money(res["final_cash"]), money(res["final_market_value"]))))
    return '<div class="cards">%s</div>' % "".join(out)


def _table(headers, rows, left=()):
    head = "".join('<th class="t">%s</th>' % esc(h) if h in left else "<th>%s</th>" % esc(h) for h in headers)
    body = []
    for row in rows:
        cells = []
        for h, cell in zip(headers, row):
            cells.append('<td class="t">%s</td>' % cell if h in left else "<td>%s</td>" % cell)
        body.append("<tr>%s</tr>" % "".join(cells))
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (head, "".join(body))


TRADE_FORMATS = {
    "交易价格": lambda v: "%.3f" % v, "交易份额": count, "交易金额（元）": money, "总购买成本（元）": money,
    "持仓总份额": count, "当前市值": money, "累计盈亏": money, "对应买入金额": money,
    "对应买入价格": lambda v: "%.4f" % v, "手续费（元）": money, "本笔盈亏": money,
    "对应买入金额（未复权）": money, "对应买入价格（未复权）": lambda v: "%.4f" % v,
}
TEXT_COLUMNS = ("代码", "名称", "交易时间", "交易类型", "计划状态", "对应买入时间", "交易类别")
MAX_TRADE_ROWS = 5000


def _trades_table(trades):
    headers = list(trade_table.COLUMNS)
    rows = []
    for _, row in trades.head(MAX_TRADE_ROWS).iterrows():
        cells = []
        for h in headers:
            value = row[h]
            if value is None or (isinstance(value, float) and value != value):
                cells.append("")
            elif h == "交易类别":
                cells.append('<span class="tag %s">%s</span>' % (row["kind"], esc(value)))
            elif h in ("累计盈亏", "本笔盈亏"):
                cells.append('<span class="%s">%s</span>' % (_sign_class(value), money(value)))
            elif h == "对应买入时间":
                cells.append(esc(value).replace(";", "<br>"))
            elif h in TRADE_FORMATS:
                cells.append(TRADE_FORMATS[h](float(value)))
            else:
                cells.append(esc(value))
        rows.append(cells)
    more = ""
    if len(trades) > MAX_TRADE_ROWS:
        more = '<p class="note">The first %d of %d trades; trades.csv holds them all.</p>' % (
            MAX_TRADE_ROWS, len(trades))
    return '<div class="scroll">%s</div>%s' % (_table(headers, rows, left=TEXT_COLUMNS), more)


def _per_security(summary, names, charts):
    parts = []
    for code, figures in summary["per_security"].items():
        parts.append("<h3>%s %s</h3>" % (esc(code), esc(names.get(code, ""))))
        if code in charts:
            parts.append('<img class="chart" alt="%s price, grid and trades" src="%s">' % (
                esc(code), data_uri(charts[code])))
        kinds = figures["trades_by_kind"]
        cells = [str(kinds[k]) for k in ("first_buy", "rebound_buy", "bottom_buy", "fallback_sell")]
        parts.append(_table(
            ["first buys", "rebound buys", "bottom buys", "fallback sells", "round trips", "round-trip profit",
             "fees", "P&L at last trade", "shares held"],
            [cells + [str(figures["round_trips"]), money(figures["round_trip_profit"]), money(figures["fees"]),
                      '<span class="%s">%s</span>' % (_sign_class(figures["pnl_at_last_trade"]),
                                                      money(figures["pnl_at_last_trade"])),
                      count(figures["shares_held"])]]))
    return "".join(parts)


def _holdings(summary):
    rows = []
    for h in summary["holdings"]:
        rows.append([esc(h["code"]), esc(h["name"]), count(h["shares"]), "%.3f" % h["last_price"],
                     money(h["market_value"]), money(h["cost"]),
                     '<span class="%s">%s</span>' % (_sign_class(h["unrealised"]), money(h["unrealised"]))])
    rows.append(["cash", "", "", "", money(summary["result"]["final_cash"]), "", ""])
    return _table(["code", "name", "shares", "last price", "market value (CNY)", "cost (CNY)", "unrealised"],
                  rows, left=("code", "name"))


def _unfilled(orders):
    rows = []
    for o in orders:
        if o["status"] in (53, 54, 57):
            rows.append([esc(o["time"]), esc(o["code"]), esc(o["side"]), count(o["volume"]), esc(o["remark"]),
                         "%d %s" % (o["status"], esc(o["status_text"])), esc(o["reason"])])
    if not rows:
        return ""
    return "<h2>Orders that did not fill</h2>" + '<div class="scroll">%s</div>' % _table(
        ["placed", "code", "side", "shares", "remark", "status", "reason"], rows,
        left=("placed", "code", "side", "remark", "status", "reason"))


def _settings(settings):
    if not settings:
        return ""
    items = "".join("<dt>%s</dt><dd>%s</dd>" % (esc(k), esc(v)) for k, v in settings.items())
    return "<h2>Run settings</h2><dl>%s</dl>" % items


NOTES = """
<h2>How the figures are made</h2>
<ul>
<li>Equity is cash plus the holdings at their latest close, after every bar; returns are measured against the
starting cash. The annualised return compounds the total return over the calendar days from the first to the
last trading day (both included), 365 to a year.</li>
<li>Maximum drawdown: the deepest fall of the equity below its highest value so far (the starting cash counts as
the first peak), with the dates of that peak and of the low.</li>
<li>Buy and hold: the same starting cash split equally over the securities and bought at each one's first close
of the run, in whole lots of 100 with the run's commission, then held; it receives the same dividends.</li>
<li>The trade table has the columns of the strategy's trade record file. Each sale is matched with %(matching)s:
对应买入时间/金额/价格 are the times, purchase amount and average price of those shares, and 本笔盈亏 the
sale's profit after the fees of both sides. Each such sale is one round trip; the win rate is the share of round
trips with a profit.</li>
<li>The round trips, 本笔盈亏 and 对应买入金额/价格 use buy prices adjusted for the dividends and splits the
matched shares received while they were held, as the terminal front-adjusts prices (each price before an ex-date
times (previous close − cash) ÷ previous close ÷ split ratio), so that a sale after a dividend is not counted as
a loss of the cash the holding received. The prices paid at the time, unadjusted, are in
对应买入金额（未复权）/对应买入价格（未复权）. 总购买成本 is the cost (fees included) of the shares still held at
the adjusted buy prices, 当前市值 the holding at the trade price, 累计盈亏 the security's profit so far
(holding at the trade price + sales − purchases − fees + dividends). 计划状态 is the grid's planned holding
after the trade, or 已完成 once the plan of the security is finished.</li>
<li>Prices in the charts are the raw traded prices; the grid lines are the strategy's base price and bounds
after each bar.</li>
</ul>
"""


def render(path, summary, trades, orders, names, charts, equity_chart=None, chart_note="", settings=None,
           warnings=(), files=()):
    run = summary["run"]
    title = "quorvane %s" % MODE_TITLES.get(run["mode"], run["mode"])
    sub = "%s · %s to %s · %d bars on %d trading days · starting cash %s CNY" % (
        ", ".join(esc(c) for c in run["securities"]), esc(run["first_bar"]), esc(run["last_bar"]),
        run["bars"], run["trading_days"], money(run["initial_cash"]))
    parts = ["<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">",
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
             "<title>%s</title><style>%s</style></head><body><main>" % (esc(title), CSS),
             "<h1>%s</h1><div class=\"sub\">%s</div>" % (esc(title), sub)]
    for text in warnings:
        parts.append('<div class="warn">%s</div>' % esc(text))
    parts.append(_cards(summary))
    if chart_note:
        parts.append('<p class="note">%s</p>' % esc(chart_note))
    if equity_chart:
        parts.append("<h2>Equity against buy-and-hold</h2>")
        parts.append('<img class="chart" alt="equity curve" src="%s">' % data_uri(equity_chart))
    parts.append("<h2>Securities</h2>")
    parts.append(_per_security(summary, names, charts))
    parts.append("<h2>Holdings at the end</h2>")
    parts.append(_holdings(summary))
    parts.append("<h2>Trades (%d)</h2>" % len(trades))
    parts.append(_trades_table(trades) if len(trades) else "<p>No trades.</p>")
    parts.append(_unfilled(orders))
    parts.append(_settings(settings))
    parts.append(NOTES % {"matching": MATCHING_TEXT.get(summary["round_trips"].get("matching"), "the shares held")})
    if files:
        parts.append("<p class=\"sub\">Beside this page: %s</p>" % ", ".join(
            esc(os.path.basename(f)) for f in files))
    parts.append("</main></body></html>")
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(parts))
    return path
