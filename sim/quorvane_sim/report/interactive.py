"""Interactive charts of the report page, drawn by plotly.js in the reader's browser: zoom and pan
over the whole run, hover for the values and for each trade's row.

The script of plotly.js comes from the installed plotly package and goes into the page once, inline:
the page asks nothing of the network. The bar times go in once too, shared by every chart (a chart of
two years of 1-minute bars would otherwise carry them once per line). The x axis lists the bars one
after another, without the gaps of nights, weekends and holidays, as a trading chart does.

Every line is an SVG trace: plotly draws a line of a hundred thousand points in a few hundredths of a
second, leaving out only the points that fall on the pixels of their neighbours, on any computer. Its
WebGL traces are quick only where the browser has a graphics card to draw them with: in a browser that
draws WebGL in software (no GPU, a remote desktop) the page of two years of 1-minute bars took a minute
to draw instead of three seconds, and a browser keeps only some sixteen WebGL drawing surfaces alive, fewer
than a page of many securities would need (docs/performance.md).

The figures are plotly figures (their layout and traces checked by plotly's own classes); the long
arrays of values are put in as plain numbers, rounded to what the figures themselves show.

The charts' toolbar speaks the reader's language: its texts are plotly.js's own English, translated in the
catalogue and registered as a plotly.js locale (the plotly package ships no locale of its own); it has no
button that sends a chart anywhere and no logo linking out, and its camera button saves the chart under its
title."""
import json
import math

import numpy as np

from .. import display, i18n, pages
from ..pages import (BASE, HOLD_USED, KIND_COLOURS, KIND_ORDER, LOWER, MONTH_TITLES, PLAN, PRICE, STRATEGY,
                     UPPER)
from ..i18n import N_, NC_, _

# Buys in reds, sales in green, as on the exchange's screens: (symbol, colour, size, label).
MARKERS = {
    "first_buy": ("star", KIND_COLOURS["first_buy"], 15, N_("first buy")),
    "rebound_buy": ("triangle-up", KIND_COLOURS["rebound_buy"], 11, N_("rebound buy")),
    "bottom_buy": ("diamond", KIND_COLOURS["bottom_buy"], 10, N_("bottom buy")),
    "fallback_sell": ("triangle-down", KIND_COLOURS["fallback_sell"], 11, N_("fallback sell")),
    "other": ("circle", KIND_COLOURS["other"], 8, N_("other order")),
}
HOLD = "#8c8c8c"
LOSS = pages.LOSS
GAIN = pages.GAIN
HELD = STRATEGY
LEGEND_TITLE = N_("buys red ▲, sales green ▼")
# Nothing on a chart links or sends anything out of the page: no logo, no cloud, share or edit button (the
# keys of both plotly.js releases the environments have; each ignores those it does not know).
CONFIG = {"responsive": True, "scrollZoom": True, "displaylogo": False, "showLink": False, "sendData": False,
          "linkText": "", "showSendToCloud": False, "showEditInChartStudio": False, "plotlyServerURL": "",
          "modeBarButtonsToRemove": ["lasso2d", "select2d", "sendDataToCloud", "editInChartStudio",
                                     "sendChartToCloud"]}
BARS = "__quorvane_bars__"  # stands for the page's shared array of bar times in a chart's data
SPARSE = "qvSparseHovertext"  # a line's hover texts at a few of its points, {point: text}, made whole in the page
LOCALE = "zh-CN"

# plotly.js's own texts of the toolbar, its notices and its hints (its English is the key plotly.js looks
# them up by), in the reader's language through the catalogue.
PLOTLY_TEXTS = (
    NC_("chart toolbar", "Download plot as a PNG"), NC_("chart toolbar", "Download plot as a png"),
    NC_("chart toolbar", "Download plot"),
    NC_("chart toolbar", "Download plot as JSON"), NC_("chart toolbar", "Zoom"), NC_("chart toolbar", "Pan"),
    NC_("chart toolbar", "Zoom in"), NC_("chart toolbar", "Zoom out"), NC_("chart toolbar", "Autoscale"),
    NC_("chart toolbar", "Reset axes"), NC_("chart toolbar", "Reset"), NC_("chart toolbar", "Box Select"),
    NC_("chart toolbar", "Lasso Select"), NC_("chart toolbar", "Toggle Spike Lines"),
    NC_("chart toolbar", "Show closest data on hover"), NC_("chart toolbar", "Compare data on hover"),
    NC_("chart toolbar", "Toggle show closest data on hover"),
    NC_("chart toolbar", "Preparing image - this may take a few seconds"),
    NC_("chart toolbar", "Image download succeeded"),
    NC_("chart toolbar", "Sorry, there was a problem downloading your image!"),
    NC_("chart toolbar", "Taking snapshot - this may take a few seconds"),
    NC_("chart toolbar", "Snapshot succeeded"),
    NC_("chart toolbar", "Sorry, there was a problem downloading your snapshot!"),
    NC_("chart toolbar", "JSON download succeeded"),
    NC_("chart toolbar", "Sorry, there was a problem downloading your JSON file!"),
    NC_("chart toolbar", "Double-click to zoom back out"),
    NC_("chart toolbar", "Double-click on legend to isolate one trace"),
)

MISSING = N_("No interactive charts: this Python has no plotly (pip install plotly, or use the development "
             "environment).")


def available():
    try:
        import plotly.graph_objects  # noqa: F401
        from plotly.offline import get_plotlyjs  # noqa: F401
    except ImportError:
        return False
    return True


def _go():
    import plotly.graph_objects as go
    return go


def _numbers(values, digits):
    """Plain numbers for a chart's data: rounded, None for a missing value."""
    array = np.asarray(values, dtype=float)
    out = np.round(array, digits).tolist()
    for n in np.nonzero(~np.isfinite(array))[0]:
        out[n] = None
    return out


def _json(value):
    # Inside a <script> element nothing may close it: "</" is written as "<\/".
    return json.dumps(value, ensure_ascii=False, allow_nan=False, separators=(",", ":")).replace("</", "<\\/")


class Page(object):
    """The interactive charts of one report page: `head()` once, then `chart(...)` per figure."""

    def __init__(self, bar_times):
        """bar_times: the bars' times as 'YYYY-MM-DD HH:MM:SS' texts, in order."""
        bar_times = list(bar_times)
        with_seconds = any(t[17:] != "00" for t in bar_times)
        self.labels = bar_times if with_seconds else [t[:16] for t in bar_times]
        self.label_of = dict(zip(bar_times, self.labels))
        self.count = 0

    def head(self):
        """The script of plotly.js, its texts in the reader's language and the bar times, once per page."""
        from plotly.offline import get_plotlyjs
        return ('<script type="text/javascript">%s</script>\n<script type="text/javascript">%svar QV_BARS=%s;'
                'function qvDraw(id,f){f.data.forEach(function(t){if(t.x===%s){t.x=QV_BARS;}'
                'var s=t[%s];if(s){var a=new Array(t.x.length).fill("");'
                'Object.keys(s).forEach(function(k){a[+k]=s[k];});t.hovertext=a;delete t[%s];}});'
                'if(f.layout.xaxis&&f.layout.xaxis.categoryarray===%s){f.layout.xaxis.categoryarray=QV_BARS;}'
                'return Plotly.newPlot(id,f.data,f.layout,f.config);}</script>'
                % (get_plotlyjs(), locale_script(), _json(self.labels), _json(BARS), _json(SPARSE), _json(SPARSE),
                   _json(BARS)))

    def chart(self, figure, height, title):
        """A div drawn by plotly.js from a figure dict {data, layout}; its camera button saves it under its
        title."""
        self.count += 1
        element = "qv-chart-%d" % self.count
        body = {"data": figure["data"], "layout": figure["layout"], "config": config(title)}
        return ('<div class="qv-chart" id="%s" style="height:%dpx" aria-label="%s"></div>\n'
                '<script type="text/javascript">qvDraw("%s",%s);</script>'
                % (element, height, _attr(title), element, _json(body)))

    # ---- the pieces of a figure -------------------------------------------------------

    def at(self, times):
        """The x values of moments given as 'YYYY-MM-DD HH:MM:SS' texts (None for one off the bars)."""
        return [self.label_of.get(t) for t in times]

    def time_axis(self, **more):
        """The bars one after another, with room for a marker on the first and the last."""
        pad = max(0.5, 0.01 * len(self.labels))
        axis = {"type": "category", "categoryorder": "array", "categoryarray": BARS, "nticks": 9, "tickangle": 0,
                "showgrid": True, "gridcolor": "#eeeeee", "showspikes": True, "spikemode": "across",
                "spikethickness": 1, "spikecolor": "#999999", "automargin": True, "autorange": False,
                "range": [-pad, len(self.labels) - 1 + pad]}
        axis.update(more)
        return axis


def config(title):
    """The config of a chart: CONFIG, the reader's locale, the chart's title as the name of its picture."""
    made = dict(CONFIG, toImageButtonOptions={"filename": file_name(title)})
    if i18n.chinese():
        made["locale"] = LOCALE
    return made


def file_name(title):
    """A chart's title as the name of a file: the characters no file system takes put as '_'."""
    name = "".join("_" if c in '\\/:*?"<>|' or ord(c) < 32 else c for c in str(title)).strip(" .")
    return name or "chart"


def locale_script():
    """plotly.js's texts in Chinese, registered as its locale zh-CN, for a Chinese page ('' for English, the
    texts as plotly.js writes them)."""
    if not i18n.chinese():
        return ""
    dictionary = dict((message, i18n.pgettext(context, message)) for context, message in PLOTLY_TEXTS)
    return "Plotly.register({moduleType:'locale',name:%s,dictionary:%s,format:{}});" % (
        _json(LOCALE), _json(dictionary))


def _attr(text):
    return str(text).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def _trace(kind, big=None, **fields):
    """A trace checked by plotly, then given its long arrays as plain lists."""
    go = _go()
    made = getattr(go, kind)(**fields).to_plotly_json()
    made.update(big or {})
    return made


_TEMPLATE = []


def _layout(template=None, **fields):
    """A layout checked by plotly; the template's (long) content is made once per process."""
    made = _go().Layout(**fields).to_plotly_json()
    if template:
        if not _TEMPLATE:
            _TEMPLATE.append(_go().Layout(template=template).to_plotly_json()["template"])
        made["template"] = _TEMPLATE[0]
    return made


def _steps(times, values, last_time=None):
    """Change points of a step line: the times (labels; None for a moment off the bars, left out) where
    the value changes, and the last time. values: numbers, NaN for none."""
    array = np.asarray(values, dtype=float)
    keep = np.asarray([t is not None for t in times], dtype=bool)
    labels = np.asarray(times, dtype=object)[keep]
    array = array[keep]
    if not len(array):
        return [], []
    before = np.concatenate([[np.nan], array[:-1]])
    same = (array == before) | (np.isnan(array) & np.isnan(before))
    same[0] = False
    at = np.nonzero(~same)[0]
    xs = list(labels[at])
    ys = [None if v != v else float(v) for v in array[at]]
    if last_time is not None and xs[-1] != last_time:
        xs.append(last_time)
        ys.append(ys[-1])
    return xs, ys


def price_range(prices, bounds):
    """The price axis: the prices with a margin; a bound shortly outside them stretches it, a far one
    does not (the reader zooms out for it)."""
    prices = [p for p in prices if p is not None and p == p]
    if not prices:
        return None
    low, high = min(prices), max(prices)
    pad = max((high - low) * 0.1, high * 0.002)
    reach = max(high - low, high * 0.01) * 0.6
    top, bottom = high + pad, low - pad
    for value in bounds:
        if value is None or value != value:
            continue
        if high < value <= high + reach:
            top = max(top, value + pad / 2)
        elif low - reach <= value < low:
            bottom = min(bottom, value - pad / 2)
    return [bottom, top]


def _trade_text(row):
    """A trade's hover label: its time, its kind (the strategy's own name of it; in English its name in
    English beside it), price, shares, amount, fee, the sale's profit and the holding after it."""
    kind = row["kind"]
    label = _(MARKERS[kind][3])
    if kind == "other":
        label = i18n.noted(label, _("buy") if row["side"] == "buy" else _("sale"))
    elif not i18n.chinese() and row["交易类别"] and row["交易类别"] != label:
        label = i18n.noted(label, row["交易类别"])
    lines = ["<b>%s</b>" % row["交易时间"], pages.esc(label),
             _("%(shares)s at %(price)s") % {"shares": display.shares(float(row["交易份额"])),
                                             "price": display.money(float(row["交易价格"]), digits=3)},
             _("amount %(amount)s, fee %(fee)s") % {"amount": display.money(float(row["交易金额（元）"])),
                                                    "fee": display.money(float(row["手续费（元）"]))}]
    profit = row["本笔盈亏"]
    if profit is not None and profit == profit:
        lines.append(_("profit %s") % display.money(float(profit), signed=True))
    lines.append(_("held after: %s") % display.shares(float(row["持仓总份额"])))
    return "<br>".join(lines)


def _at_trades(xs, texts):
    """{point: the labels of the trades at its bar} of a line whose points are at the bars ``xs``."""
    found = {}
    for n, x in enumerate(xs):
        if x in texts:
            found[n] = texts[x]
    return found


def security_figure(page, code, closes, grid, trades):
    """Price with base price, bounds and every trade; below, the shares held and the planned holding.

    The pointer on a trade's marker shows that trade: a line with a point at the same place (the close the
    back-test filled at, the base price the trade set) would otherwise take the hover from it, so each line's
    points at a trade's bar carry the trade's label, its own value under it."""
    data = []
    last = page.labels[-1] if page.labels else None
    trade_texts = {}
    if trades is not None and len(trades):
        for x, (_n, row) in zip(page.at(trades["交易时间"]), trades.iterrows()):
            if x is not None:
                trade_texts[x] = trade_texts[x] + "<br><br>" + _trade_text(row) if x in trade_texts else _trade_text(row)
    price_label = _("price %s") % display.chart_price()
    data.append(_trace("Scatter", {"x": BARS, "y": _numbers(closes.values, 4),
                                   SPARSE: dict((str(n), "%s<br><br>" % text) for n, text in
                                                _at_trades(page.labels, trade_texts).items())},
                       name=_("price (close)"), mode="lines", line={"color": PRICE, "width": 1},
                       hovertemplate="%{hovertext}%{x}<br>" + price_label + "<extra></extra>", legendrank=1))
    prices = list(closes.dropna().values.astype(float)[[0, -1]]) if closes.notna().any() else []
    if prices:
        prices += [float(closes.min()), float(closes.max())]
    bounds = []
    if grid is not None and len(grid):
        at = page.at(grid["time"])
        for key, colour, dash, label in (("upPrice", UPPER, "dash", N_("upper bound")),
                                         ("basePrice", BASE, "solid", N_("base price")),
                                         ("downPrice", LOWER, "dash", N_("lower bound"))):
            if key not in grid:
                continue
            label = _(label)
            xs, ys = _steps(at, np.round(grid[key].astype(float).values, 4), at[-1])
            own = "%%{x}<br>%s %s" % (label, display.chart_price())
            data.append(_trace("Scatter", {"x": xs, "y": ys,
                                           "hovertext": ["%s<br><br>" % trade_texts[x] if x in trade_texts else ""
                                                         for x in xs]},
                               name=label, mode="lines",
                               line={"color": colour, "width": 1.6 if key == "basePrice" else 1.2, "dash": dash,
                                     "shape": "hv"},
                               hovertemplate="%{hovertext}" + own + "<extra></extra>"))
            if key == "basePrice":
                prices.extend(v for v in ys if v is not None)
            else:
                bounds.extend(v for v in ys if v is not None)
        if "planPositionAmount" in grid:
            xs, ys = _steps(at, grid["planPositionAmount"].astype(float).values, at[-1])
            data.append(_trace("Scatter", {"x": xs, "y": ys}, name=_("planned holding"), mode="lines", yaxis="y2",
                               line={"color": PLAN, "width": 0, "shape": "hv"}, fill="tozeroy",
                               fillcolor="rgba(198,219,239,0.8)",
                               hovertemplate="%{x}<br>" + _("planned %s") % display.chart_shares() +
                               "<extra></extra>"))
    if trades is not None and len(trades):
        at = page.at(trades["交易时间"])
        for kind in KIND_ORDER:
            mine = [n for n, k in enumerate(trades["kind"].values) if k == kind and at[n] is not None]
            if not mine:
                continue
            symbol, colour, size, label = MARKERS[kind]
            rows = trades.iloc[mine]
            ys = [float(v) for v in rows["交易价格"]]
            prices.extend(ys)
            data.append(_trace("Scatter", {"x": [at[n] for n in mine], "y": ys,
                                           "hovertext": [_trade_text(r) for _n, r in rows.iterrows()]},
                               name="%s (%d)" % (_(label), len(mine)), mode="markers",
                               marker={"symbol": symbol, "color": colour, "size": size,
                                       "line": {"color": "#ffffff", "width": 0.8}},
                               hovertemplate="%{hovertext}<extra></extra>"))
        held = [float(v) for v in trades["持仓总份额"]]
        xs, ys = _steps([page.labels[0]] + at, [0.0] + held, last)
        data.append(_trace("Scatter", {"x": xs, "y": ys}, name=_("shares held"), mode="lines", yaxis="y2",
                           line={"color": HELD, "width": 1.4, "shape": "hv"},
                           hovertemplate="%{x}<br>" + _("held %s") % display.chart_shares() + "<extra></extra>"))
    layout = _layout(
        hovermode="closest", dragmode="zoom", template="plotly_white", margin={"l": 60, "r": 10, "t": 30, "b": 40},
        legend={"x": 1.01, "y": 1.0, "yanchor": "top",
                "title": {"text": _(LEGEND_TITLE).replace(", ", "<br>").replace("，", "<br>")}},
        yaxis={"domain": [0.3, 1.0], "title": {"text": _("price (CNY)")}, "tickformat": display.TICK_PRICE},
        yaxis2={"domain": [0.0, 0.22], "title": {"text": _("shares")}, "rangemode": "tozero",
                "tickformat": display.TICK_SHARES},
        uirevision=code)
    layout["xaxis"] = page.time_axis(anchor="y2")
    span = price_range(prices, bounds)
    if span is not None:
        layout["yaxis"]["range"] = span
    return {"data": data, "layout": layout}


def equity_figure(page, equity, depth, compared, max_drawdown, start, index=None):
    """Equity against the benchmarks; below, the drawdowns. compared: [(name, equity, depth, colour)].
    index: (name, the last bar of each trading day, the index benchmark's return since the start on it) or None:
    its line is the starting cash grown as the benchmark, read in percent on the axis at the right, which
    gives every line its return on the starting cash."""
    data = [_trace("Scatter", {"x": BARS, "y": _numbers(equity.values, 2)}, name=_("grid strategy"), mode="lines",
                   line={"color": STRATEGY, "width": 1.8},
                   hovertemplate=_("grid %s") % display.chart_money() + "<extra></extra>")]
    for name, values, _depth, colour in compared:
        data.append(_trace("Scatter", {"x": BARS, "y": _numbers(values.values, 2)}, name=name, mode="lines",
                           line={"color": colour, "width": 1.2},
                           hovertemplate="%s %s" % (name, display.chart_money()) + "<extra></extra>"))
    reach = [v for t in data for v in t["y"] if v is not None]
    if index is not None:
        name, days, returns = index
        growth = np.asarray(returns, dtype=float)
        reach += [v for v in _numbers(start * (1.0 + growth), 2) if v is not None]
        data.append(_trace("Scatter", {"x": days, "y": _numbers(start * (1.0 + growth), 2),
                                       "customdata": _numbers(100.0 * growth, 4)},
                           name=name, mode="lines", line={"color": pages.INDEX, "width": 1.4, "dash": "dot"},
                           hovertemplate="%s %s" % (name, display.chart_percent("customdata", signed=True)) +
                           "<extra></extra>"))
    data.append(_trace("Scatter", {"x": BARS, "y": _numbers(100.0 * depth.values, 3)}, name=_("grid drawdown"),
                       mode="lines", yaxis="y2", line={"color": LOSS, "width": 1}, fill="tozeroy",
                       fillcolor="rgba(26,150,65,0.35)",
                       hovertemplate=_("grid drawdown %s") % display.chart_percent() + "<extra></extra>"))
    for name, _values, values, colour in compared:
        data.append(_trace("Scatter", {"x": BARS, "y": _numbers(100.0 * values.values, 3)},
                           name=_("%s drawdown") % name, mode="lines", yaxis="y2",
                           line={"color": colour, "width": 1}, showlegend=False,
                           hovertemplate=_("%s drawdown") % name + " " + display.chart_percent() +
                           "<extra></extra>"))
    shapes = [{"type": "line", "xref": "paper", "x0": 0, "x1": 1, "yref": "y", "y0": start, "y1": start,
               "line": {"color": "#555555", "width": 1, "dash": "dot"}}]
    if max_drawdown and max_drawdown.get("trough_time"):
        ends = page.at([max_drawdown["peak_time"], max_drawdown["trough_time"]])
        if None not in ends:
            shapes.append({"type": "rect", "xref": "x", "x0": ends[0], "x1": ends[1], "yref": "paper", "y0": 0.3,
                           "y1": 1.0, "fillcolor": "rgba(26,150,65,0.12)", "line": {"width": 0}, "layer": "below"})
    layout = _layout(
        hovermode="x unified", dragmode="zoom", template="plotly_white",
        margin={"l": 70, "r": 20, "t": 40, "b": 40},
        legend={"orientation": "h", "y": 1.06, "x": 0},
        yaxis={"domain": [0.3, 1.0], "title": {"text": _("equity (CNY)")}, "tickformat": display.TICK_AMOUNT},
        yaxis2={"domain": [0.0, 0.24], "title": {"text": _("drawdown (%)")}, "ticksuffix": "%"},
        shapes=shapes, uirevision="equity")
    layout["xaxis"] = page.time_axis(anchor="y2")
    if index is not None:
        layout["yaxis3"] = percent_axis(start, reach)
        layout["margin"]["r"] = 70
        # an axis is drawn only with a trace on it: an invisible point at the start
        data.append(_trace("Scatter", {"x": [page.labels[0]] if page.labels else [], "y": [start]}, yaxis="y3",
                           mode="markers", marker={"opacity": 0}, hoverinfo="skip", showlegend=False))
    return {"data": data, "layout": layout}


def percent_axis(start, values):
    """An axis at the right that reads the equity axis in percent of the starting cash: it matches the equity
    axis (zooms with it), its ticks at round percentages of the span the values cover."""
    low, high = min(values + [start]), max(values + [start])
    span = max(high / start - low / start, 1e-4) * 100.0
    step = next(s for s in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500) if span / s <= 8)
    first = int(math.floor((low / start - 1) * 100.0 / step)) - 2
    last = int(math.ceil((high / start - 1) * 100.0 / step)) + 2
    ticks = [n * step for n in range(first, last + 1)]
    return {"overlaying": "y", "matches": "y", "side": "right", "showgrid": False, "tickmode": "array",
            "tickvals": [round(start * (1 + t / 100.0), 2) for t in ticks],
            "ticktext": [display.percent(t / 100.0, signed=True, digits=1 if step < 1 else 0) for t in ticks],
            "title": {"text": _("return on the starting cash")}}


def monthly_figure(tables):
    """A heatmap of the returns by month (months as columns, the year's total last), a row per year and
    series: tables: [(name, rows)] as in summary.json. Gains red, losses green, white at zero."""
    values = [v for _name, rows in tables for row in rows for v in row["months"] + [row["year_total"]] if v is not None]
    scale = max(pages.symmetric_scale(values), 1e-4) * 100.0
    years = sorted(set(row["year"] for _name, rows in tables for row in rows))
    z, text, labels = [], [], []
    for year in years:
        for name, rows in tables:
            mine = [row for row in rows if row["year"] == year]
            cells = mine[0]["months"] + [mine[0]["year_total"]] if mine else [None] * 13
            z.append([None if v is None else round(100.0 * v, 2) for v in cells])
            text.append(["" if v is None else display.percent(v, signed=True) for v in cells])
            labels.append("%d %s" % (year, name))
    data = [_trace("Heatmap", {"z": z, "text": text, "x": [_(m) for m in MONTH_TITLES] + [_("year")], "y": labels},
                   zmid=0, zmin=-scale, zmax=scale, colorscale=[list(stop) for stop in pages.DIVERGING],
                   xgap=2, ygap=2, texttemplate="%{text}", colorbar={"title": {"text": "%"}, "len": 0.9},
                   hovertemplate=_("%(row)s, %(month)s: %(value)s") % {"row": "%{y}", "month": "%{x}", "value": "%{text}"} +
                   "<extra></extra>")]
    layout = _layout(template="plotly_white", margin={"l": 20, "r": 20, "t": 10, "b": 30},
                     xaxis={"side": "top", "fixedrange": True, "showgrid": False},
                     yaxis={"autorange": "reversed", "type": "category", "fixedrange": True, "showgrid": False,
                            "automargin": True})
    return {"data": data, "layout": layout}
