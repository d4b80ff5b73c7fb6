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
arrays of values are put in as plain numbers, rounded to what the figures themselves show."""
import json

import numpy as np

from .. import pages
from ..pages import (BASE, HOLD_USED, KIND_COLOURS, KIND_ORDER, LOWER, MONTH_TITLES, PLAN, PRICE, STRATEGY,
                     UPPER)
from ..i18n import N_, _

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
CONFIG = {"responsive": True, "scrollZoom": True, "displaylogo": False,
          "modeBarButtonsToRemove": ["lasso2d", "select2d"]}
BARS = "__quorvane_bars__"  # stands for the page's shared array of bar times in a chart's data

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
        """The script of plotly.js and the bar times, once per page."""
        from plotly.offline import get_plotlyjs
        return ('<script type="text/javascript">%s</script>\n<script type="text/javascript">var QV_BARS=%s;'
                'function qvDraw(id,f){f.data.forEach(function(t){if(t.x===%s){t.x=QV_BARS;}});'
                'if(f.layout.xaxis&&f.layout.xaxis.categoryarray===%s){f.layout.xaxis.categoryarray=QV_BARS;}'
                'return Plotly.newPlot(id,f.data,f.layout,f.config);}</script>'
                % (get_plotlyjs(), _json(self.labels), _json(BARS), _json(BARS)))

    def chart(self, figure, height, title):
        """A div drawn by plotly.js from a figure dict {data, layout}."""
        self.count += 1
        element = "qv-chart-%d" % self.count
        body = {"data": figure["data"], "layout": figure["layout"], "config": CONFIG}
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
    side = _("buy") if row["side"] == "buy" else _("sale")
    label = MARKERS[row["kind"]][3]
    lines = ["<b>%s</b>" % row["交易时间"], "%s %s (%s)" % (row["交易类别"], _(label), side),
             _("%s shares at %.3f CNY") % ("{:,.0f}".format(float(row["交易份额"])), float(row["交易价格"])),
             _("amount %s CNY, fee %s") % ("{:,.2f}".format(float(row["交易金额（元）"])),
                                           "{:,.2f}".format(float(row["手续费（元）"])))]
    profit = row["本笔盈亏"]
    if profit is not None and profit == profit:
        lines.append(_("profit %s CNY") % "{:+,.2f}".format(float(profit)))
    lines.append(_("held after: %s shares") % "{:,.0f}".format(float(row["持仓总份额"])))
    return "<br>".join(lines)


def security_figure(page, code, closes, grid, trades):
    """Price with base price, bounds and every trade; below, the shares held and the planned holding."""
    data = []
    last = page.labels[-1] if page.labels else None
    data.append(_trace("Scatter", {"x": BARS, "y": _numbers(closes.values, 4)}, name=_("price (close)"),
                       mode="lines", line={"color": PRICE, "width": 1},
                       hovertemplate="%{x}<br>" + _("price %{y:.3f} CNY") + "<extra></extra>", legendrank=1))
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
            data.append(_trace("Scatter", {"x": xs, "y": ys}, name=label, mode="lines",
                               line={"color": colour, "width": 1.6 if key == "basePrice" else 1.2, "dash": dash,
                                     "shape": "hv"},
                               hovertemplate="%{x}<br>" + label + " %{y:.3f}<extra></extra>"))
            if key == "basePrice":
                prices.extend(v for v in ys if v is not None)
            else:
                bounds.extend(v for v in ys if v is not None)
        if "planPositionAmount" in grid:
            xs, ys = _steps(at, grid["planPositionAmount"].astype(float).values, at[-1])
            data.append(_trace("Scatter", {"x": xs, "y": ys}, name=_("planned holding"), mode="lines", yaxis="y2",
                               line={"color": PLAN, "width": 0, "shape": "hv"}, fill="tozeroy",
                               fillcolor="rgba(198,219,239,0.8)",
                               hovertemplate="%{x}<br>" + _("planned %{y:,.0f} shares") + "<extra></extra>"))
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
                           hovertemplate="%{x}<br>" + _("held %{y:,.0f} shares") + "<extra></extra>"))
    layout = _layout(
        hovermode="closest", dragmode="zoom", template="plotly_white", margin={"l": 60, "r": 10, "t": 30, "b": 40},
        legend={"x": 1.01, "y": 1.0, "yanchor": "top",
                "title": {"text": _(LEGEND_TITLE).replace(", ", "<br>").replace("，", "<br>")}},
        yaxis={"domain": [0.3, 1.0], "title": {"text": _("price (CNY)")}, "tickformat": ".3f"},
        yaxis2={"domain": [0.0, 0.22], "title": {"text": _("shares")}, "rangemode": "tozero", "tickformat": ",.0f"},
        uirevision=code)
    layout["xaxis"] = page.time_axis(anchor="y2")
    span = price_range(prices, bounds)
    if span is not None:
        layout["yaxis"]["range"] = span
    return {"data": data, "layout": layout}


def equity_figure(page, equity, depth, compared, max_drawdown, start):
    """Equity against the benchmarks; below, the drawdowns. compared: [(name, equity, depth, colour)]."""
    data = [_trace("Scatter", {"x": BARS, "y": _numbers(equity.values, 2)}, name=_("grid strategy"), mode="lines",
                   line={"color": STRATEGY, "width": 1.8},
                   hovertemplate=_("grid %{y:,.2f} CNY") + "<extra></extra>")]
    for name, values, _depth, colour in compared:
        data.append(_trace("Scatter", {"x": BARS, "y": _numbers(values.values, 2)}, name=name, mode="lines",
                           line={"color": colour, "width": 1.2},
                           hovertemplate=_("%s %%{y:,.2f} CNY") % name + "<extra></extra>"))
    data.append(_trace("Scatter", {"x": BARS, "y": _numbers(100.0 * depth.values, 3)}, name=_("grid drawdown"),
                       mode="lines", yaxis="y2", line={"color": LOSS, "width": 1}, fill="tozeroy",
                       fillcolor="rgba(26,150,65,0.35)",
                       hovertemplate=_("grid drawdown %{y:.2f}%") + "<extra></extra>"))
    for name, _values, values, colour in compared:
        data.append(_trace("Scatter", {"x": BARS, "y": _numbers(100.0 * values.values, 3)},
                           name=_("%s drawdown") % name, mode="lines", yaxis="y2",
                           line={"color": colour, "width": 1}, showlegend=False,
                           hovertemplate=_("%s drawdown %%{y:.2f}%%") % name + "<extra></extra>"))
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
        yaxis={"domain": [0.3, 1.0], "title": {"text": _("equity (CNY)")}, "tickformat": ",.0f"},
        yaxis2={"domain": [0.0, 0.24], "title": {"text": _("drawdown (%)")}, "ticksuffix": "%"},
        shapes=shapes, uirevision="equity")
    layout["xaxis"] = page.time_axis(anchor="y2")
    return {"data": data, "layout": layout}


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
            text.append(["" if v is None else "%+.2f%%" % (100.0 * v) for v in cells])
            labels.append("%d %s" % (year, name))
    data = [_trace("Heatmap", {"z": z, "text": text, "x": [_(m) for m in MONTH_TITLES] + [_("year")], "y": labels},
                   zmid=0, zmin=-scale, zmax=scale, colorscale=[list(stop) for stop in pages.DIVERGING],
                   xgap=2, ygap=2, texttemplate="%{text}", colorbar={"title": {"text": "%"}, "len": 0.9},
                   hovertemplate="%{y}, %{x}: %{text}<extra></extra>")]
    layout = _layout(template="plotly_white", margin={"l": 20, "r": 20, "t": 10, "b": 30},
                     xaxis={"side": "top", "fixedrange": True, "showgrid": False},
                     yaxis={"autorange": "reversed", "type": "category", "fixedrange": True, "showgrid": False,
                            "automargin": True})
    return {"data": data, "layout": layout}
