"""sweep.html: one self-contained page (CSS inline, charts embedded) to decide from: the heatmaps of the
ranking figure over each pair of varied keys on every range side by side, the top points with every
column naming its range, the constraints and what they dropped, the odds that the choice is overfit,
in-sample against out-of-sample with buy-and-hold of each range, the walk-forward folds, and for a
search the trials, which keys mattered and the Pareto front. Colours: the pages' one diverging scale
(pages.DIVERGING), gains red and losses green, centred on 0 and symmetric."""
import itertools
import os

from .. import display, i18n, pages, safe_files
from ..app import anchor as app_anchor
from ..config import rewrite
from ..i18n import N_, _
from ..pages import esc
from ..report import interactive, report_page
from ..report.metrics import CAPITAL_USED, WHOLE_CASH
from ..report.report_page import CSS
from . import figure_table, results_table, tomorrow
from .grid import value_text
from .odds import DAILY_FILE

TOP = 20
# The units and labels of the sweep's figures, from its table of figures.
PERCENT = tuple(f.name for f in figure_table.TABLE if f.unit == figure_table.PERCENT)
AMOUNT = tuple(f.name for f in figure_table.TABLE if f.unit == figure_table.AMOUNT)
RATIOS = tuple(f.name for f in figure_table.TABLE if f.unit == figure_table.RATIO)
LABELS = dict((f.name, f.label) for f in figure_table.TABLE)
EXTRA_CSS = """
.best{background:#fff3c4}.err{color:#c0392b}.qv-table tr.best td:first-child{background:#fff3c4}
td.h{font-weight:600}
th.range{text-align:center;border-left:2px solid #d5dae1}td.first,th.first{border-left:2px solid #d5dae1}
table.fit{width:100%}table.fit td,table.fit th{white-space:normal}
svg.plot{background:#fff;border-radius:8px;box-shadow:0 1px 2px rgba(0,0,0,.08);max-width:100%;height:auto}
svg.plot a circle:hover{stroke:#000;stroke-width:2}
.bar{display:inline-block;height:10px;background:#1f4e79;vertical-align:middle;margin-right:6px}
tr:target{outline:2px solid #1f4e79}.nw{white-space:nowrap}
"""
YES_NO = {"是": "yes", "否": "no"}
NOT_TRIED = object()  # a cell of a heatmap no run was made for


def show(name, value):
    if value is None:
        return _("n/a")
    if name in PERCENT:
        return display.percent(value, signed=figure_table.FIGURES[name].gain_or_loss)
    if name in AMOUNT:
        return display.amount(value)
    if name in RATIOS:
        return display.ratio(value)
    return str(value)


def label(name):
    """A figure's name as people read it (in their language)."""
    return _(LABELS[name]) if name in LABELS else name


RANGE_NAMES = {"train": N_("train"), "test": N_("test"), "range": N_("range")}


def range_label(name):
    """A range's name in sweep.json as people read it (train, test, w1, ...)."""
    return _(RANGE_NAMES[name]) if name in RANGE_NAMES else name


def range_name(window):
    """A window's name as people read it."""
    return range_label(window.key)


def range_title(window):
    """A range as a chart's title names it: its name and its days."""
    return "%s %s" % (range_name(window), window.span) if window.name else _("the range %s") % window.span


# ---- charts ---------------------------------------------------------------------------

def _plt():
    """pyplot with the report's style; and whether a font with Chinese characters is there."""
    from ..report import charts as report_charts  # sets the Agg backend and the fonts
    return report_charts.plt, report_charts._style()


def _save_png(fig, path, **options):
    from ..report import charts as report_charts
    report_charts.save_png(fig, path, **options)


def _drawn(value, cjk):
    """A value as a chart can show it: without a Chinese font, 是 and 否 as yes and no, other such
    texts as their escaped form."""
    text = value_text(value)
    if cjk or not isinstance(value, str) or all(ord(c) < 128 for c in text):
        return text
    if value in YES_NO:
        return YES_NO[value]
    return text.encode("ascii", "backslashreplace").decode("ascii")


def heatmap_windows(table):
    """The ranges a heatmap shows side by side: every range (train and test, each walk-forward window)."""
    return list(table.windows)


def _heatmap_grids(table):
    """Each pair of varied keys (one strip for a single key) as the heatmaps draw it: (file name, title,
    row key's label, column key's label, row values, column values, panels [(range title, cells)], best cell),
    a cell the ranking figure's value, None where the run failed, NOT_TRIED where no run was made; the other
    keys held at the best point."""
    varied = table.varied
    best = table.points[table.best]
    windows = heatmap_windows(table)
    pairs = list(itertools.combinations(range(len(varied)), 2)) or [(None, 0)]
    for a, b in pairs:
        rows_axis = varied[a].values if a is not None else [None]
        cols_axis = varied[b].values
        panels = []
        for window in windows:
            grid_values = []
            for i in range(len(rows_axis)):
                line = []
                for j in range(len(cols_axis)):
                    point = list(best)
                    if a is not None:
                        point[a] = i
                    point[b] = j
                    n = table.at(point)
                    line.append(table.value(n, window) if n is not None else NOT_TRIED)
                grid_values.append(line)
            panels.append((range_title(window), grid_values))
        fixed = [(v.label, v.values[best[k]]) for k, v in enumerate(varied) if k not in (a, b)]
        keys = [varied[k].label for k in (a, b) if k is not None]
        title = (_("%s by %s and %s") % (label(table.rank_by), keys[0], keys[1]) if len(keys) == 2 else
                 _("%s by %s") % (label(table.rank_by), keys[0]))
        name = "heatmap_%s.png" % "_".join(_safe(varied[k].label) for k in (a, b) if k is not None)
        yield (name, title, fixed, varied[a].label if a is not None else "", varied[b].label, rows_axis, cols_axis,
               panels, (best[a] if a is not None else 0, best[b]))


def heatmaps(folder, table):
    """One PNG per pair of varied keys (one strip for a single key): the ranking figure on every range side
    by side, each panel titled with its range, the other keys at the best point; one colour scale for all
    the panels. Returns [(title, path)]."""
    if table.best is None:
        return []
    plt, cjk = _plt()
    made = []
    for name, title, fixed, row_label, col_label, rows_axis, cols_axis, panels, best in _heatmap_grids(table):
        if fixed:
            title += "\n" + _("others at the best point: %s") % _listed("%s=%s" % (k, _drawn(v, cjk)) for k, v in fixed)
        path = os.path.join(folder, name)
        _heatmap(plt, path, panels, [_drawn(v, cjk) if v is not None else "" for v in rows_axis],
                 [_drawn(v, cjk) for v in cols_axis], row_label, col_label, title, table.rank_by, best)
        made.append((title.replace("\n", i18n.separator("; ")), path))
    return made


def _listed(items):
    """Items one after another, as a sentence of the reader's language lists them."""
    return i18n.separator(", ").join(items)


# The heatmaps as the page draws them: the width they have (the page's, less its margins), the size of a
# cell's text and the room it needs around it.
HEATMAP_WIDTH = 1200
CELL_TEXT = 11
CELL_ROW = 30


def _text_width(text):
    """About how wide a cell's text is drawn at CELL_TEXT pixels: a Chinese character a whole em, the rest
    some six tenths of one."""
    return sum(CELL_TEXT if ord(c) > 0x2e80 else 0.62 * CELL_TEXT for c in text)


def heatmap_figures(table):
    """The heatmaps as interactive charts: [(title, plotly figure {data, layout}, height in pixels)], one per
    pair of varied keys, every range a panel side by side on one colour scale (pages.DIVERGING, centred on 0,
    gains red); a cell's value written in it where it fits at CELL_TEXT pixels and always on hover; a cell
    not tried empty, its hover saying so; the best point framed."""
    if table.best is None:
        return []
    made = []
    for _name, title, fixed, row_label, col_label, rows_axis, cols_axis, panels, best in _heatmap_grids(table):
        values = [v for _t, cells in panels for line in cells for v in line if isinstance(v, (int, float))]
        scale = pages.symmetric_scale(values) or 1.0
        across = min(len(panels), 3)
        down = (len(panels) + across - 1) // across
        gap = 0.06
        panel_width = (HEATMAP_WIDTH - 200) * (1.0 - gap * (across - 1)) / across
        height = min(max(down * (len(rows_axis) * CELL_ROW + 90) + 40, 300), 1400)
        panel_height = (height - 40) / down - 90
        xs = [value_text(v) for v in cols_axis]
        ys = [value_text(v) if v is not None else "" for v in rows_axis]
        data, shapes, notes = [], [], []
        layout = {"template": None, "height": height, "margin": {"l": 70, "r": 30, "t": 60, "b": 50},
                  "plot_bgcolor": "#e6e6e6", "paper_bgcolor": "#ffffff", "annotations": notes, "shapes": shapes,
                  "coloraxis": {"colorscale": [list(stop) for stop in pages.DIVERGING], "cmin": -scale, "cmax": scale,
                                "cmid": 0, "colorbar": {"title": {"text": label(table.rank_by)}, "len": 0.9,
                                                        "tickformat": ".1%" if table.rank_by in PERCENT else ""}},
                  "title": {"text": title + ("<br><sup>%s</sup>" % esc(_("others at the best point: %s") % _listed(
                      "%s=%s" % (k, value_text(v)) for k, v in fixed)) if fixed else ""), "font": {"size": 14}}}
        for k, (panel_title, cells) in enumerate(panels):
            row, col = divmod(k, across)
            suffix = "" if k == 0 else str(k + 1)
            left = col * ((1.0 - gap * (across - 1)) / across + gap)
            width = (1.0 - gap * (across - 1)) / across
            top = 1.0 - row / float(down)
            bottom = 1.0 - (row + 1) / float(down)
            texts, hovers, z = [], [], []
            for i, line in enumerate(cells):
                z.append([v if isinstance(v, (int, float)) else None for v in line])
                texts.append([show(table.rank_by, v) if isinstance(v, (int, float)) else "" for v in line])
                hovers.append(["<br>".join(esc(part) for part in (
                    panel_title,
                    _listed(["%s=%s" % (row_label, ys[i])] * bool(row_label) + ["%s=%s" % (col_label, xs[j])]),
                    _("%(figure)s: %(value)s") % {
                        "figure": label(table.rank_by),
                        "value": show(table.rank_by, v) if isinstance(v, (int, float)) else
                        _("not tried") if v is NOT_TRIED else _("the run failed")})) for j, v in enumerate(line)])
            widest = max([_text_width(t) for line in texts for t in line] or [0])
            fits = widest + 6 <= panel_width / len(xs) and panel_height / len(ys) >= CELL_TEXT + 8
            trace = {"type": "heatmap", "z": z, "x": xs, "y": ys, "coloraxis": "coloraxis", "xgap": 2, "ygap": 2,
                     "customdata": hovers, "hovertemplate": "%{customdata}<extra></extra>", "hoverongaps": True,
                     "xaxis": "x" + suffix, "yaxis": "y" + suffix}
            if fits:
                trace.update(text=texts, texttemplate="%{text}", textfont={"size": CELL_TEXT})
            data.append(trace)
            layout["xaxis" + suffix] = {"domain": [left, left + width], "anchor": "y" + suffix, "type": "category",
                                        "title": {"text": esc(col_label)}, "fixedrange": True, "showgrid": False}
            layout["yaxis" + suffix] = {"domain": [bottom + 0.1 / down, top - 0.12 / down], "anchor": "x" + suffix,
                                        "type": "category", "autorange": "reversed", "fixedrange": True,
                                        "showgrid": False, "title": {"text": esc(row_label) if col == 0 else ""}}
            notes.append({"text": esc(panel_title), "showarrow": False, "xref": "paper", "yref": "paper",
                          "x": left + width / 2, "y": top - 0.12 / down, "yanchor": "bottom", "font": {"size": 12}})
            shapes.append({"type": "rect", "xref": "x" + suffix, "yref": "y" + suffix, "x0": best[1] - 0.5,
                           "x1": best[1] + 0.5, "y0": best[0] - 0.5, "y1": best[0] + 0.5,
                           "line": {"color": "#000000", "width": 2.5}})
        layout.pop("template")
        made.append((title, {"data": data, "layout": layout}, height))
    return made


def _safe(text):
    return "".join(c if c.isalnum() else "_" for c in text)


def _heatmap(plt, path, panels, rows_axis, cols_axis, row_label, col_label, title, figure, best):
    import numpy as np
    from ..report.charts import diverging_map, plain

    rows_axis, cols_axis = [plain(v) for v in rows_axis], [plain(v) for v in cols_axis]
    row_label, col_label, title = plain(row_label) if row_label else row_label, plain(col_label), plain(title)
    panels = [(plain(panel_title), values) for panel_title, values in panels]

    def number(v):
        return np.nan if v is None or v is NOT_TRIED else float(v)

    arrays = [np.array([[number(v) for v in line] for line in values]) for _, values in panels]
    scale = pages.symmetric_scale([v for data in arrays for v in data[np.isfinite(data)].tolist()]) or 1.0
    count = len(panels)
    across = min(count, 3)
    down = (count + across - 1) // across
    cell_w = max(4.0, 0.8 + 0.75 * len(cols_axis))
    cell_h = max(2.0, 1.2 + 0.5 * len(rows_axis))
    fig, axes = plt.subplots(down, across, figsize=(min(cell_w * across + 1.2, 18), min(cell_h * down + 0.9, 14)),
                             squeeze=False)
    cmap = diverging_map()
    cmap.set_bad("#e6e6e6")
    image = None
    for k, ((panel_title, values), data) in enumerate(zip(panels, arrays)):
        ax = axes[k // across][k % across]
        image = ax.imshow(np.ma.masked_invalid(data), cmap=cmap, vmin=-scale, vmax=scale, aspect="auto")
        ax.grid(False)
        ax.set_xticks(range(len(cols_axis)))
        ax.set_xticklabels(cols_axis, rotation=45 if len(cols_axis) > 8 else 0)
        ax.set_yticks(range(len(rows_axis)))
        ax.set_yticklabels(rows_axis)
        ax.set_xlabel(col_label)
        if row_label and k % across == 0:
            ax.set_ylabel(row_label)
        ax.set_title(panel_title, fontsize=10)
        if len(rows_axis) * len(cols_axis) <= 400:
            for i in range(len(rows_axis)):
                for j in range(len(cols_axis)):
                    value = data[i, j]
                    if np.isfinite(value):
                        colour = pages.diverging_colour(float(value), scale)
                        text, ink = show(figure, float(value)), pages.text_on(colour)
                    else:
                        text, ink = (_("not tried") if values[i][j] is NOT_TRIED else _("failed")), "#555555"
                    ax.text(j, i, text, ha="center", va="center", fontsize=7.5, color=ink,
                            fontweight="bold" if (i, j) == best else "normal")
        ax.add_patch(plt.Rectangle((best[1] - 0.5, best[0] - 0.5), 1, 1, fill=False, edgecolor="#000000",
                                   linewidth=2.5))
    for k in range(count, down * across):
        axes[k // across][k % across].axis("off")
    bar = fig.colorbar(image, ax=axes.ravel().tolist(), fraction=0.03, pad=0.02)
    if figure in PERCENT:
        from matplotlib.ticker import FuncFormatter
        bar.ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: "%.1f%%" % (100 * v)))
    fig.suptitle(title, fontsize=10.5)
    try:
        _save_png(fig, path, dpi=110, bbox_inches="tight")
    finally:
        plt.close(fig)


def _pairs(table):
    """(name, in-sample window, out-of-sample window, chosen rows) of the in/out-of-sample chart."""
    pairs = []
    if table.walk:
        for i in range(len(table.windows) - 1):
            pairs.append((_("fold %d") % (i + 1), table.windows[i], table.windows[i + 1],
                          table.ranked[table.windows[i].name][:1]))
    elif len(table.windows) == 2:
        pairs.append((_("points"), table.windows[0], table.windows[1], [table.best] if table.best is not None else []))
    return pairs


def benchmark_of(table, window):
    """Buy-and-hold of the whole cash on a range, in the ranking figure (None where the report has none)."""
    w = table.windows.index(window)
    for n in range(len(table.points)):
        found = (table.outcomes[table.task_id(n, w)].get("benchmark") or {})
        if table.rank_by in found:
            return found[table.rank_by]
    return None


def in_against_out(folder, table):
    """Split: each point's ranking figure on the train range against the test range. Walk-forward:
    each fold's pairs (choosing window, next window). Buy-and-hold of the whole cash of each range as
    lines. Returns the path or None."""
    pairs = _pairs(table)
    if not pairs:
        return None
    plt, _cjk = _plt()
    fig, ax = plt.subplots(figsize=(7.5, 6))
    scale = 100.0 if table.rank_by in PERCENT else 1.0
    everything = []
    for name, train, test, chosen in pairs:
        xs, ys = [], []
        for n in range(len(table.points)):
            x, y = table.value(n, train), table.value(n, test)
            if x is not None and y is not None:
                xs.append(x * scale)
                ys.append(y * scale)
        everything.extend(xs + ys)
        dots = ax.scatter(xs, ys, s=22, alpha=0.7, label=name)
        for n in chosen:
            x, y = table.value(n, train), table.value(n, test)
            if x is not None and y is not None:
                ax.scatter([x * scale], [y * scale], s=160, marker="*", color=dots.get_facecolor()[0],
                           edgecolor="#000000", zorder=5)
    if not table.walk:
        for window, draw in ((pairs[0][1], ax.axvline), (pairs[0][2], ax.axhline)):
            held = benchmark_of(table, window)
            if held is not None:
                draw(held * scale, color="#8c8c8c", linewidth=1, linestyle=":")
                everything.append(held * scale)
        ax.plot([], [], color="#8c8c8c", linewidth=1, linestyle=":", label=_("%s of each range") % _(WHOLE_CASH))
    if everything:
        low, high = min(everything), max(everything)
        ax.plot([low, high], [low, high], color="#9a9a9a", linewidth=1, linestyle="--", label=_("same in and out"))
    unit = " (%)" if scale == 100.0 else ""
    first, second = ((_("choosing window"), _("next window")) if table.walk else
                     (range_title(pairs[0][1]), range_title(pairs[0][2])))
    ax.set_xlabel(_axis_title(table.rank_by, first) + unit)
    ax.set_ylabel(_axis_title(table.rank_by, second) + unit)
    ax.set_title(_("In-sample against out-of-sample (the chosen point starred)"), fontsize=11)
    ax.legend(loc="best", fontsize=8)
    fig.tight_layout()
    path = os.path.join(folder, "in_out_of_sample.png")
    try:
        _save_png(fig, path, dpi=110)
    finally:
        plt.close(fig)
    return path


# ---- SVG drawn here: hover labels and links without a script ----------------------------------

PLOT_W, PLOT_H, MARGIN = 720, 440, (64, 18, 22, 50)   # width, height, margins left, right, top, bottom


def _ticks(low, high, count=6):
    import math
    if high <= low:
        high = low + 1.0
    raw = (high - low) / count
    power = 10 ** math.floor(math.log10(raw))
    step = min((m * power for m in (1, 2, 2.5, 5, 10) if m * power >= raw), default=raw)
    first = math.ceil(low / step) * step
    found = []
    value = first
    while value <= high + 1e-12:
        found.append(round(value, 12))
        value += step
    return found


def scatter_svg(dots, x_name, y_name, title, lines=(), diagonal=False, x_title=None, y_title=None):
    """A scatter as an SVG element. dots: [(x, y, hover text, link or None, kind)] with kind 'point',
    'chosen', 'front' or 'other'; lines: [(axis 'x' or 'y', value, label)] drawn across; x_name, y_name:
    the figures (their units follow show()); x_title, y_title: the axes' names (the figures' names if None)."""
    values_x = [d[0] for d in dots] + [v for a, v, _ in lines if a == "x"]
    values_y = [d[1] for d in dots] + [v for a, v, _ in lines if a == "y"]
    if not values_x or not values_y:
        return ""
    lo_x, hi_x, lo_y, hi_y = min(values_x), max(values_x), min(values_y), max(values_y)
    if diagonal:
        lo_x = lo_y = min(lo_x, lo_y)
        hi_x = hi_y = max(hi_x, hi_y)
    pad_x, pad_y = (hi_x - lo_x) * 0.06 or 0.01, (hi_y - lo_y) * 0.06 or 0.01
    lo_x, hi_x, lo_y, hi_y = lo_x - pad_x, hi_x + pad_x, lo_y - pad_y, hi_y + pad_y
    left, right, top, bottom = MARGIN
    width, height = PLOT_W - left - right, PLOT_H - top - bottom

    def px(v):
        return left + (v - lo_x) / (hi_x - lo_x) * width

    def py(v):
        return top + (hi_y - v) / (hi_y - lo_y) * height

    out = ['<svg class="plot" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="Segoe UI, PingFang SC, Microsoft YaHei, Noto Sans CJK SC, Arial, sans-serif" font-size="11" '
           'role="img" aria-label="%s">' % (PLOT_W, PLOT_H, PLOT_W, PLOT_H, esc(title))]
    out.append('<title>%s</title>' % esc(title))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#fcfcfd" stroke="#ccc"/>' % (left, top, width, height))
    for v in _ticks(lo_x, hi_x):
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#eee"/><text x="%.1f" y="%d" '
                   'text-anchor="middle" fill="#555">%s</text>' % (px(v), top, px(v), top + height, px(v),
                                                                  top + height + 14, esc(show(x_name, v))))
    for v in _ticks(lo_y, hi_y):
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#eee"/><text x="%d" y="%.1f" '
                   'text-anchor="end" fill="#555">%s</text>' % (left, py(v), left + width, py(v), left - 4,
                                                               py(v) + 4, esc(show(y_name, v))))
    if diagonal:
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#9a9a9a" stroke-dasharray="5,4"/>' % (
            px(lo_x), py(lo_x), px(hi_x), py(hi_x)))
    for axis, value, text in lines:
        if axis == "x":
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#8c8c8c" stroke-dasharray="2,3"/>'
                       '<text x="%.1f" y="%d" fill="#666" font-size="10">%s</text>' % (
                           px(value), top, px(value), top + height, px(value) + 3, top + 11, esc(text)))
        else:
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#8c8c8c" stroke-dasharray="2,3"/>'
                       '<text x="%d" y="%.1f" fill="#666" font-size="10">%s</text>' % (
                           left, py(value), left + width, py(value), left + 4, py(value) - 3, esc(text)))
    styles = {"point": ("#1f4e79", 3.5, 0.65), "other": ("#9a9a9a", 3.0, 0.5), "front": (pages.GAIN, 5.0, 0.95),
              "chosen": ("#f2a900", 7.0, 1.0)}
    for x, y, hover, link, kind in sorted(dots, key=lambda d: ("other", "point", "front", "chosen").index(d[4])):
        colour, radius, alpha = styles[kind]
        dot = '<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" fill-opacity="%.2f" stroke="#000" stroke-width="%s">' \
              '<title>%s</title></circle>' % (px(x), py(y), radius, colour, alpha, "1" if kind == "chosen" else "0",
                                              esc(hover))
        out.append('<a href="%s">%s</a>' % (esc(link), dot) if link else dot)
    out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#333">%s</text>' % (
        left + width / 2.0, PLOT_H - 8, esc(x_title or _axis_name(x_name))))
    out.append('<text x="14" y="%.1f" text-anchor="middle" fill="#333" transform="rotate(-90 14 %.1f)">%s</text>' % (
        top + height / 2.0, top + height / 2.0, esc(y_title or _axis_name(y_name))))
    out.append("</svg>")
    return "".join(out)


def _axis_name(name):
    return label(name)


def _axis_title(name, where):
    """An axis's name: the figure and the range it is taken on (训练 2021-04-22..2022-04-29)."""
    return _("%(figure)s, %(range)s") % {"figure": label(name), "range": where}


def _point_text(table, n):
    row = table.rows[n]
    values = ", ".join("%s=%s" % (v.label, value_text(row[v.label])) for v in table.varied)
    return _("point %d: %s") % (row["point"], values)


def in_out_svg(table):
    """The in/out-of-sample scatter of a train and a test range as SVG: every point labelled on hover,
    buy-and-hold of the whole cash of each range drawn across."""
    pairs = _pairs(table)
    if not pairs or table.walk:
        return ""
    _name, train, test, chosen = pairs[0]
    dots = []
    for n in range(len(table.points)):
        x, y = table.value(n, train), table.value(n, test)
        if x is None or y is None:
            continue
        hover = _("%s\n%s: %s (train), %s (test)") % (_point_text(table, n), label(table.rank_by),
                                                    show(table.rank_by, x), show(table.rank_by, y))
        dots.append((x, y, hover, "#point-%d" % table.rows[n]["point"], "chosen" if n in chosen else "point"))
    lines = []
    for axis, window in (("x", train), ("y", test)):
        held = benchmark_of(table, window)
        if held is not None:
            lines.append((axis, held, "%s, %s %s" % (_(WHOLE_CASH), range_name(window), show(table.rank_by, held))))
    return scatter_svg(dots, table.rank_by, table.rank_by, _("%s on the train range against the test range")
                       % label(table.rank_by), lines, diagonal=True, x_title=_axis_title(table.rank_by, range_title(train)),
                       y_title=_axis_title(table.rank_by, range_title(test)))


def ranks_svg(bins):
    """The spread of the in-sample winners' out-of-sample relative rank over the splits, as bars from the
    worst to the best; the bars below the median in green, above it in red."""
    if not bins:
        return ""
    width, height, left, bottom, top = 640, 220, 44, 34, 12
    most = max(bins) or 1
    bar = (width - left - 10) / float(len(bins))
    out = ['<svg class="plot" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="Segoe UI, PingFang SC, Microsoft YaHei, Noto Sans CJK SC, Arial, sans-serif" font-size="11" '
           'role="img" aria-label="%s">' % (width, height, width, height,
                                             esc(_("out-of-sample rank of the in-sample winner")))]
    total = float(sum(bins)) or 1.0
    for k, count in enumerate(bins):
        h = (height - bottom - top) * count / float(most)
        colour = pages.LOSS if (k + 0.5) / len(bins) < 0.5 else pages.GAIN
        hover = _("%(low)s to %(high)s of the way from the worst to the best: %(count)d split(s), %(share)s") % {
            "low": display.percent(k / float(len(bins)), digits=0), "high": display.percent((k + 1) / float(len(bins)),
                                                                                           digits=0),
            "count": count, "share": display.percent(count / total, digits=1)}
        out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"><title>%s</title></rect>' % (
            left + k * bar + 1, height - bottom - h, bar - 2, h, colour, esc(hover)))
    middle = left + (width - left - 10) / 2.0
    out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#333" stroke-dasharray="4,3"/>' % (
        middle, top, middle, height - bottom))
    out.append('<text x="%d" y="%d" fill="#555">%s</text><text x="%.1f" y="%d" text-anchor="middle" '
               'fill="#555">%s</text><text x="%d" y="%d" text-anchor="end" fill="#555">%s</text>' % (
                   left, height - bottom + 14, esc(_("worst")), middle, height - bottom + 14, esc(_("median")),
                   width - 10, height - bottom + 14, esc(_("best"))))
    out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#333">%s</text>' % (
        width / 2.0, height - 6, esc(_("out-of-sample rank of the best in-sample point, over the splits"))))
    out.append('<text x="12" y="%d" fill="#555">%s</text>' % (top + 10, esc(_("splits"))))
    out.append("</svg>")
    return "".join(out)


# ---- the page --------------------------------------------------------------------------

def _table(headers, rows, left=(), marked=(), ids=None, css=""):
    head = "".join('<th class="t">%s</th>' % esc(h) if h in left else "<th>%s</th>" % esc(h) for h in headers)
    body = []
    for n, row in enumerate(rows):
        cells = "".join('<td class="t">%s</td>' % c if h in left else "<td>%s</td>" % c for h, c in zip(headers, row))
        body.append('<tr%s%s>%s</tr>' % (' id="%s"' % ids[n] if ids else "", ' class="best"' if n in marked else "",
                                         cells))
    return '<table%s><thead><tr>%s</tr></thead><tbody>%s</tbody></table>' % (
        ' class="%s"' % css if css else "", head, "".join(body))


def _ranking_text(table):
    if table.decider.name == "train":
        where = _("the train range")
    else:
        where = _("each window") if table.walk else _("the range")
    if table.fell_back():
        return (_("Ranked by the median of %s over each point and its neighbours in the grid, on %s; but no point "
                  "run has a neighbour that was run too, so every median is the point's own figure: the neighbour "
                  "ranking fell back to the raw figure.") % (label(table.rank_by), where))
    if table.ranking == "robust":
        return (_("Ranked by the median of %s over each point and its neighbours in the grid (one step along each "
                  "varied key), on %s: a lone good point among poor neighbours ranks low. The raw figure is shown "
                  "beside it.") % (label(table.rank_by), where))
    return _("Ranked by %s itself, on %s (--ranking raw); the median over each point and its neighbours is shown "
             "beside it.") % (label(table.rank_by), where)


def _coloured(name, value):
    """A figure's cell, coloured on the diverging scale's ends when its sign is a gain or a loss (a return, a
    drawdown, a ratio)."""
    text = show(name, value)
    if value is None or name not in figure_table.FIGURES or not figure_table.FIGURES[name].gain_or_loss:
        return text
    return '<span class="%s">%s</span>' % ("pos" if value > 0 else "neg" if value < 0 else "", text)


TOP_FIGURES = tuple(f.name for f in figure_table.TABLE if f.top)
# Shorter titles for the top table's columns, whose group header names the range.
SHORT = dict((f.name, f.short) for f in figure_table.TABLE if f.short)
# Shown on the ranking range only, in this order.
TRAIN_ONLY = ("round_trips", "win_rate", "peak_capital", "fees")
# The columns of each range the top table shows at first (besides the ranking figure and its neighbours'
# median), so that it fits a 1,280-pixel window; the others are a click away.
TOP_SHOWN = ("total_return", "max_drawdown")


def _top(table):
    """The top points: a header row naming each range over its columns, every column's title naming its
    range too (each one hovers its full name). It fits the page: the ranking figure, its median and
    TOP_SHOWN of each range shown, the other columns when the reader asks for them (pages.data_table's
    box, checkbox and sorting), the first column kept in view when it scrolls sideways."""
    window = table.decider
    median_column = window.prefix + table.rank_by + results_table.MEDIAN_SUFFIX
    labels = [v.label for v in table.varied]
    others = [w for w in table.windows if w is not window and not table.walk]
    shown = [name for name in TOP_FIGURES if name != table.rank_by]
    groups = [(window, [table.rank_by, "median"] + shown + list(TRAIN_ONLY))]
    groups += [(w, [table.rank_by] + shown) for w in others]
    lead = [_("rank"), _("point")] + ([_("trial")] if table.trials is not None else []) + labels
    def more(name):
        return name not in (table.rank_by, "median") + TOP_SHOWN

    def classes(*names):
        found = " ".join(n for n in names if n)
        return ' class="%s"' % found if found else ""

    # Each range's header spans its columns shown at first; a second one, shown with the others, spans the rest.
    top_row = '<th colspan="%d"></th>' % len(lead)
    for w, names in groups:
        hidden = len([n for n in names if more(n)])
        top_row += '<th class="range" colspan="%d">%s %s</th>' % (len(names) - hidden, esc(range_name(w)),
                                                                   esc(w.span))
        if hidden:
            top_row += '<th class="range more" colspan="%d">%s %s</th>' % (hidden, esc(range_name(w)), esc(w.span))
    sort_title = esc(_("click to sort the rows by this column, again for the other way"))
    second = "".join('<th class="t" title="%s">%s</th>' % (sort_title, esc(h)) if h in labels else
                     '<th title="%s">%s</th>' % (sort_title, esc(h)) for h in lead)
    ordered = [(w, [n for n in names if not more(n)] + [n for n in names if more(n)]) for w, names in groups]
    for w, names in ordered:
        for k, name in enumerate(names):
            title = _("neighbours' median") if name == "median" else label(name)
            short = _(SHORT[name]) if name in SHORT else title
            second += '<th%s title="%s">%s</th>' % (classes("first" if k == 0 else "", "more" if more(name) else ""),
                                                    esc(_("%s on %s") % (title, range_title(w))),
                                                    esc(i18n.noted(short, range_name(w))))
    body = []
    for place, n in enumerate(table.ranked[window.name][:TOP]):
        row = table.rows[n]
        cells = [str(place + 1), str(row["point"])] + ([str(row["trial"])] if table.trials is not None else [])
        cells = ['<td data-v="%d">%s</td>' % (int(c), c) for c in cells] + [
            '<td class="t"%s>%s</td>' % (_sorts_by(row[k]), esc(value_text(row[k]))) for k in labels]
        for w, names in ordered:
            for k, name in enumerate(names):
                value = row[median_column] if name == "median" else row[w.prefix + name]
                figure = table.rank_by if name == "median" else name
                cells.append('<td%s%s>%s</td>' % (classes("first" if k == 0 else "", "more" if more(name) else ""),
                                                  _sorts_by(value), _coloured(figure, value)))
        body.append('<tr id="point-%d"%s>%s</tr>' % (row["point"], ' class="best"' if place == 0 else "",
                                                     "".join(cells)))
    hidden = len([n for _w, names in groups for n in names if more(n)])
    tools = ['<label><input type="checkbox" data-more> %s</label>' % esc(_("show every column (%d more)") % hidden)
             if hidden else "", '<span class="count" data-count="%s"></span>' % esc(_("%(shown)s of %(all)s rows shown"))]
    return ('<div class="qv-table" data-qv-table><div class="tools">%s</div><div class="scroll"><table><thead><tr>%s'
            '</tr><tr>%s</tr></thead><tbody>%s</tbody></table></div></div>' % ("".join(tools), top_row, second,
                                                                              "".join(body)))


def _sorts_by(value):
    """A cell's data-v, the number the table's script sorts it by ('' for a text or a missing value)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value:
        return ""
    return ' data-v="%r"' % float(value)


def _folds(table):
    wf = table.folds
    headers = [_("fold"), _("chosen on"), _("judged on"), _("point"), _("chosen values"), _("in sample"),
               _("neighbours' median"), _("out of sample"), _("return out of sample"), _(WHOLE_CASH)]
    rows = []
    for fold in wf["folds"]:
        values = ", ".join("%s=%s" % (k, value_text(v)) for k, v in (fold["values"] or {}).items()) or \
            _("none ranked")
        rows.append([str(fold["fold"]), _days(fold["choose_on"]), _days(fold["judge_on"]), str(fold["point"] or ""),
                     esc(values), show(table.rank_by, fold["in_sample"]), show(table.rank_by, fold["in_sample_median"]),
                     show(table.rank_by, fold["out_of_sample"]), show("total_return", fold["out_of_sample_return"]),
                     show("buy_and_hold", fold["buy_and_hold_return"])])
    cards = ('<div class="cards">%s%s</div>' % (
        pages.card(_("chained out of sample"), show("total_return", wf["chained_return"]),
                          _("each fold's choice run on the next window, the returns compounded")),
        pages.card(_("%s, same windows") % _(WHOLE_CASH), show("buy_and_hold", wf["chained_buy_and_hold"]),
                          _("difference %s") % (display.percent(wf["chained_return"] - wf["chained_buy_and_hold"], True)
                                                if wf["chained_return"] is not None and
                                                wf["chained_buy_and_hold"] is not None else _("n/a")))))
    note = '<p class="why">%s</p>' % (_("In sample, neighbours' median and out of sample: %s.") % esc(label(
        table.rank_by)))
    return cards + _table(headers, rows, left=(headers[1], headers[2], headers[4]), css="fit") + note


def _days(span):
    """A span of days that wraps between its two dates only."""
    return " ".join('<span class="nw">%s</span>' % esc(part) for part in span.split("..", 1)).replace(
        "</span> <span", "</span> %s <span" % _("to"), 1)


def _constraints(table, document):
    found = document["constraints"]
    if not found["require"]:
        return ""
    rows = []
    for name, counts in found["dropped"].items():
        for text, count in counts.items():
            rows.append([esc(range_label(name)), esc(text), str(count)])
    headers = [_("range"), _("constraint"), _("points dropped")]
    parts = ["<h2>%s</h2>" % _("Constraints"),
             "<p>%s</p>" % (_("Points that fail a constraint on the ranking range are not ranked (a point counts under "
                              "every constraint it fails; the neighbours' figures still count in each point's "
                              "median). %d point(s) met them all and were ranked.") % found["ranked"]),
             _table(headers, rows, left=headers[:2])]
    if found["met_by_none"]:
        parts.append('<div class="warn">%s</div>' % _("No point met the constraints: nothing was ranked, and there is "
                                                      "no best point. The table of every point is in sweep.csv."))
    return "".join(parts)


def _odds(document):
    found = document.get("overfit") or {}
    verdict = found.get("verdict")
    if not verdict:
        return ""
    said = i18n.shown(verdict["text"])
    parts = ["<h2>%s</h2>" % _("The odds that the choice is overfit"),
             '<p class="note">%s</p>' % (_("<b>Verdict:</b> %s.") % esc(said[:1].upper() + said[1:]))]
    pbo = found.get("pbo") or {}
    dsr = found.get("deflated_sharpe") or {}
    cards = []
    if pbo.get("pbo") is not None:
        cards.append(pages.card(
            _("probability of back-test overfitting"), display.whole_percent(pbo["pbo"]),
            esc(_("%d splits of %d blocks of %d days; the share where the best in-sample point fell below the median "
                  "out of sample") % (pbo["splits"], pbo["blocks"], pbo["block_days"]))))
    else:
        cards.append(pages.card(_("probability of back-test overfitting"), _("n/a"),
                                       esc(reason_text(pbo["reason"]) if pbo.get("reason") else "")))
    if dsr.get("deflated_sharpe") is not None:
        cards.append(pages.card(
            _("deflated Sharpe ratio"), display.ratio(dsr["deflated_sharpe"]),
            esc(_("the chance that its Sharpe ratio %s (a year) beats the best of %d tries without skill, %s; %d days, "
                  "skewness %.2f, kurtosis %.2f") % (display.ratio(dsr["sharpe_annualised"]), dsr["trials"],
                                                    display.ratio(dsr["expected_max_sharpe_annualised"]), dsr["days"],
                                                    dsr["skewness"], dsr["kurtosis"]))))
    else:
        cards.append(pages.card(_("deflated Sharpe ratio"), _("n/a"),
                                       esc(reason_text(dsr["reason"]) if dsr.get("reason") else "")))
    rho = found.get("rank_correlation")
    if rho:
        if rho.get("p_value") is not None:
            detail = _("Spearman over %d points, p = %.3f") % (rho["points"], rho["p_value"])
        else:
            detail = _("Spearman over %d points: %s") % (rho["points"], reason_text(rho["reason"]) if rho.get("reason") else "")
        cards.append(pages.card(
            _("rank correlation, train to test"), display.ratio(rho.get("rho")) if rho.get("rho") is not None else _("n/a"),
            esc(detail)))
    parts.append('<div class="cards">%s</div>' % "".join(cards))
    if pbo.get("relative_rank_bins"):
        parts.append(ranks_svg(pbo["relative_rank_bins"]))
    folds = found.get("folds")
    if folds:
        rows = []
        for fold in folds:
            if fold.get("oos_rank") is None:
                rows.append([str(fold["fold"]), "", "", "", esc(reason_text(fold["reason"]) if fold.get("reason") else "")])
                continue
            rho_fold = (fold.get("spearman") or {}).get("rho")
            rows.append([str(fold["fold"]), str(fold.get("point") or ""),
                         _("%g of %d") % (fold["oos_place"], fold["points"]),
                         _("below the median") if fold["below_median"] else _("at the median") if fold["at_median"]
                         else _("above the median"), display.ratio(rho_fold)])
        parts.append("<h3>%s</h3>" % _("Each fold's choice out of sample"))
        parts.append(_table([_("fold"), _("point"), _("place out of sample (1: best)"), "", _("rank correlation")],
                            rows, css="fit"))
    note = found.get("figure_note")
    name, choice = found.get("range", ""), found.get("choice") or ""
    span = found.get("span", "")
    # a sweep of one range names it once: "on the range 2022-03-01..2022-03-11", not "on the range range ..."
    where = _("the range %s") % span if name in ("range", "") else _("the %(range)s range %(span)s") % {
        "range": range_label(name), "span": span}
    fields = {"where": esc(where), "candidates": found.get("candidates", 0),
              "pool": found.get("pool", 0), "figure": esc(label(found.get("figure", ""))),
              "choice": esc(_(choice) if choice else ""), "trials": found.get("trials", 0)}
    text = _("On %(where)s the splits replay the ranking: by %(figure)s, through %(choice)s, over the "
             "%(pool)d point(s) with the figure (each counts in its neighbours' medians), choosing among the "
             "%(candidates)d point(s) the ranking ranked (those that met the constraints).") % fields
    if note:
        text += " " + esc(_("%s.") % _(note))
    text += " " + _("The deflated Sharpe ratio counts as its trials the %(trials)d point(s) whose run on that range "
                    "finished and sent back its daily closes, and takes the variance of the Sharpe ratios over the "
                    "same points.") % fields
    text += " " + _("The verdict is the weaker of the two: by the probability of back-test overfitting the choice is "
                    "sound under 20%, a guess from 20% to 50%, no better than random above; by the deflated Sharpe "
                    "ratio it is sound from 0.95, a lead to confirm below; a good deflated Sharpe ratio never lifts a "
                    "guess.")
    text += " " + _('Numbers in sweep.json (overfit); every run\'s daily closes in <a href="%s">%s</a>.') % (
        DAILY_FILE, DAILY_FILE)
    parts.append('<p class="why">%s</p>' % text)
    return "".join(parts)


def reason_text(reason):
    """A reason of sweep.json in the reader's language: a Text shown, a fixed text through the catalogue."""
    return i18n.shown(reason) if isinstance(reason, i18n.Text) else _(reason)


def _price_cell(key, anchor):
    """A price key's cell of the anchoring table: written → anchored, as written, or left as varied."""
    for moved, old, new in anchor.moved:
        if moved == key:
            return esc("%s → %s" % (rewrite.value_text(old), rewrite.value_text(new)))
    if key in anchor.kept:
        return esc(_("as the point varies it"))
    return esc(_("as written"))


def _anchor_rows(anchors, name=None):
    rows = []
    for found in anchors:
        anchor = app_anchor.Anchor.from_dict(found)
        lead = [esc(name)] if name is not None else []
        price = anchor.price
        where = i18n.noted(rewrite.value_text(price.price), i18n.shown(price.text())) if price else ""
        cells = [_price_cell(key, anchor) for key in app_anchor.PRICE_KEYS]
        why = i18n.shown(i18n.Text(app_anchor.REASONS[anchor.reason])) if anchor.reason else ""
        rows.append(lead + [esc(anchor.code), esc(where)] + cells + [esc(why)])
    return rows


def _anchoring(table, document):
    """How each range was anchored: the price of every security and what moved."""
    found = document.get("anchoring") or {}
    parts = ["<h2>%s</h2>" % _("Anchoring")]
    if found.get("ranges") is None:
        parts.append("<p>%s</p>" % _("Every range runs the configuration as written (--anchor config): the base "
                                     "prices and bounds of the file, whatever the market did before each range."))
        return "".join(parts)
    parts.append("<p>%s</p>" % esc(_("%s.") % (i18n.shown(found["text"])[:1].upper() + i18n.shown(found["text"])[1:])))
    headers = [_("range"), _("security"), _("price used")] + list(app_anchor.PRICE_KEYS) + [_("not moved")]
    rows = []
    for one in found["ranges"]:
        window = [w for w in table.windows if w.key == one["range"]][0]
        rows.extend(_anchor_rows(one["securities"], "%s %s" % (range_name(window), window.span)))
    parts.append(_table(headers, rows, left=(headers[0], headers[1], headers[2], headers[-1]), css="fit"))
    return "".join(parts)


def _tomorrow(document):
    """Tomorrow's configuration: where it is anchored, the changes against the user's file key by key, and
    what a strategy already trading makes of them at its next start."""
    best = document.get("best")
    if not best:
        return ""
    parts = ["<h2>%s</h2>" % _("Tomorrow's configuration")]
    if best.get("config_anchored_at") is not None:
        parts.append("<p>%s</p>" % (_('<a href="best_config.txt">best_config.txt</a> is your configuration with the '
                                      'best point\'s keys, anchored at the last close of the bars (%s), every other '
                                      'member, key and blank as you wrote them, in the encoding of your file.') %
                                    esc(i18n.shown(app_anchor.listed([app_anchor.Anchor.from_dict(a)
                                                                      for a in best["config_anchored_at"]])))))
    else:
        parts.append("<p>%s</p>" % _('<a href="best_config.txt">best_config.txt</a> is your configuration with the '
                                     'best point\'s keys, not anchored (--anchor config), every other member, key and '
                                     'blank as you wrote them, in the encoding of your file.'))
    rows = [[esc(row["code"]), esc(row["key"]),
             esc(_("(none)") if row["from"] is None else rewrite.value_text(row["from"])),
             esc(rewrite.value_text(row["to"])), esc(_(tomorrow.NEXT_START[row.get("next_start")]))]
            for row in best["changes"]]
    if rows:
        headers = [_("security"), _("key"), _("in your file"), _("in best_config.txt"), _("at the next start")]
        parts.append(_table(headers, rows, left=(headers[0], headers[1], headers[-1]), css="fit"))
    else:
        parts.append("<p>%s</p>" % _("It changes nothing in your file."))
    parts.append('<p class="why">%s</p>' % esc(i18n.shown(best["next_start"])))
    return "".join(parts)


def _search(table, document):
    found = document.get("search")
    if not found:
        return ""
    parts = ["<h2>%s</h2>" % _("Search")]
    space = i18n.separator("; ").join((_("%s from %s to %s by %s") % (k["key"], value_text(k["low"]), value_text(k["high"]),
                                                      value_text(k["step"])) if k["kind"] == "interval" else
                       _("%s one of %s") % (k["key"], ", ".join(value_text(v) for v in k["values"])))
                      for k in found["space"])
    fields = (esc(found["sampler"]), found["space_points"], esc(space), found["trials"], found["batch"], found["seed"],
              found["points_tried"], found["failed_trials"])
    parts.append("<p>%s</p>" % ((_("%s over %d points (%s): %d trials, %d in flight at a time, seed %d (drawn); %d "
                                   "point(s) run, %d failed trial(s). The same seed and batch give the same trials.")
                                 if found["seed_drawn"] else
                                 _("%s over %d points (%s): %d trials, %d in flight at a time, seed %d; %d point(s) "
                                   "run, %d failed trial(s). The same seed and batch give the same trials.")) % fields))
    importances = found.get("importances") or {}
    if importances.get("reason"):
        parts.append('<p class="why">%s</p>' % (_("Which keys mattered: %s.") % esc(reason_text(importances["reason"]))))
    else:
        parts.append("<h3>%s</h3>" % _("Which keys mattered"))
        for objective, shares in importances.items():
            rows = [[esc(key), '<span class="bar" style="width:%dpx"></span>%.0f %%' % (int(200 * share), 100 * share)]
                    for key, share in shares.items()]
            parts.append("<p>%s</p>" % (_("%s (optuna's %s evaluator):") % (esc(label(objective)),
                                                                            esc(found["importance_evaluator"]))))
            headers = [_("key"), _("importance")]
            parts.append(_table(headers, rows, left=headers))
    if found.get("pareto_front") is not None:
        parts.append(_front(table, found))
    return "".join(parts)


def _front(table, found):
    x_name, y_name = found["objectives"][:2]
    front = set(found["pareto_front"])
    window = table.decider
    dots = []
    for n, row in enumerate(table.rows):
        x, y = table.value(n, window, x_name), table.value(n, window, y_name)
        if x is None or y is None:
            continue
        kind = "chosen" if n == table.best else "front" if row["point"] in front else "other"
        hover = "%s\n%s %s, %s %s" % (_point_text(table, n), label(x_name), show(x_name, x), label(y_name),
                                      show(y_name, y))
        dots.append((x, y, hover, "#front-%d" % row["point"] if row["point"] in front else None, kind))
    parts = ["<h3>%s</h3>" % (_("Pareto front of %s and %s") % (esc(label(x_name)), esc(label(y_name)))),
             "<p>%s</p>" % (_("The %d point(s) in red are beaten on both by no other point tried; each is a link to its "
                              "figures below (hover any point for its values). The chosen one, in yellow, is the best "
                              "of them by %s.") % (len(front), esc(label(table.rank_by)))),
             scatter_svg(dots, x_name, y_name, _("Pareto front of %s and %s on %s") % (
                 label(x_name), label(y_name), range_title(window)))]
    names = list(found["objectives"])
    shown = names + [n for n in ("total_return", "max_drawdown", "calmar", "round_trips") if n not in names]
    rows, ids = [], []
    for n, row in enumerate(table.rows):
        if row["point"] not in front:
            continue
        ids.append("front-%d" % row["point"])
        rows.append([str(row["point"]), esc(", ".join("%s=%s" % (v.label, value_text(row[v.label]))
                                                      for v in table.varied)), str(row["rank"] or "")] +
                    [_coloured(name, row[window.prefix + name]) for name in shown])
    headers = [_("point"), _("values"), _("rank")] + [i18n.noted(label(name), range_name(window)) for name in shown]
    parts.append(_table(headers, rows, left=(headers[1],), ids=ids))
    return "".join(parts)


def render(path, table, document, charts, chart_note):
    """Write sweep.html. document: what sweep.json holds; charts: {"heatmaps": [(title, path)],
    "heatmap_figures": [(title, figure, height)] drawn interactively in place of the heatmaps' pictures,
    "in_out": path or None}."""
    codes = document["securities"]
    title = _("quorvane sweep")
    searched = document.get("search")
    what = _("%s search: %d trials, %d points run") % (searched["sampler"], searched["trials"], document["points"]) \
        if searched else _("%d points") % document["points"]
    sub = _("%s · base configuration %s · %s × %d range(s) = %d runs on %d worker(s) in %s") % (
        ", ".join(esc(c) for c in codes), esc(document["base_config"]), what, len(table.windows), document["runs"],
        document["workers"], esc(i18n.shown(document["timing"]["text"])))
    parts = ["<!DOCTYPE html><html lang=\"%s\"><head><meta charset=\"utf-8\">" % i18n.html_lang(),
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
             "<title>%s</title><style>%s%s</style></head><body><main>" % (esc(title), CSS, EXTRA_CSS),
             "<h1>%s</h1><div class=\"sub\">%s</div>" % (esc(title), sub)]
    ranges = " · ".join(_("%s %s (%d bars)") % (esc(range_name(w)), esc(w.span), w.bars) for w in table.windows)
    parts.append("<p>%s</p>" % ranges)
    parts.append('<p class="note">%s</p>' % (_("<b>Which figure ranked:</b> %s") % esc(_ranking_text(table))))
    if table.errors:
        parts.append('<div class="warn">%s</div>' % (_("%d run(s) failed or the strategy raised in them; those points "
                                                       "are not ranked (see the list at the end).") % len(table.errors)))
    if document.get("edge_warning"):
        text = i18n.shown(document["edge_warning"])
        parts.append('<div class="warn">%s</div>' % (_("<b>Edge of the range:</b> %s.") % esc(text[:1].upper() +
                                                                                              text[1:])))
    best = document.get("best")
    if best:
        cards = [pages.card(_("best point"), str(best["point"]),
                                   esc(", ".join("%s=%s" % (k, value_text(v)) for k, v in best["values"].items())))]
        for name, figures in best["figures"].items():
            figures = figures or {}
            fields = {"whole": _(WHOLE_CASH), "whole_return": show("buy_and_hold", figures.get("buy_and_hold")),
                      "used": _(CAPITAL_USED), "used_return": show("buy_and_hold",
                                                                   figures.get("buy_and_hold_capital_used")),
                      "drawdown": show("max_drawdown", figures.get("max_drawdown")),
                      "return": show("total_return", figures.get("total_return"))}
            if table.rank_by != "total_return":
                detail = _("return %(return)s · %(whole)s %(whole_return)s · %(used)s %(used_return)s · max drawdown "
                           "%(drawdown)s") % fields
            else:
                detail = _("%(whole)s %(whole_return)s · %(used)s %(used_return)s · max drawdown %(drawdown)s") % fields
            shown_name = range_label(name)
            cards.append(pages.card(i18n.noted(label(table.rank_by), shown_name),
                                           show(table.rank_by, figures.get(table.rank_by)), esc(detail)))
        if table.ranking == "robust" and not best["neighbours"]:
            detail = _("no neighbour of it has the figure: its own figure, the neighbour ranking fell back to it")
        else:
            detail = _("over the point and its %d neighbour(s)") % best["neighbours"]
        cards.append(pages.card(_("neighbours' median"), show(table.rank_by, best["neighbour_median"]),
                                       detail))
        verdict = (document.get("overfit") or {}).get("verdict")
        if verdict and (document["overfit"].get("pbo") or {}).get("pbo") is not None:
            cards.append(pages.card(_("probability of back-test overfitting"),
                                           display.whole_percent(document["overfit"]["pbo"]["pbo"]),
                                           _("the verdict below weighs it with the deflated Sharpe ratio")))
        parts.append('<div class="cards">%s</div>' % "".join(cards))
        links = [_('<a href="best_config.txt">best_config.txt</a> (the configuration for the next trading day, '
                   'see below)')]
        if best.get("report"):
            links.append(_('<a href="%s">its back-test report</a> on %s') % (
                esc(best["report"]), esc(i18n.shown(best["report_range"]))))
        elif best.get("report_error"):
            links.append('<span class="err">%s</span>' % esc(_("no back-test report: %s") % best["report_error"]))
        parts.append("<p>%s</p>" % " · ".join(links))
        parts.append(_tomorrow(document))
    elif document["constraints"]["met_by_none"]:
        parts.append('<div class="warn">%s</div>' % esc(_("No point met the constraints (%s): nothing was ranked.") % (
            ", ".join("--require " + c["require"] for c in document["constraints"]["require"]))))
    else:
        parts.append('<div class="warn">%s</div>' % _("No point has a figure to rank by: every run failed."))
    if chart_note:
        parts.append('<p class="note">%s</p>' % esc(chart_note))
    if charts.get("heatmaps"):
        figure = label(table.rank_by)
        parts.append("<h2>%s</h2>" % esc(_("%s over the varied keys") % (figure[:1].upper() + figure[1:])))
        parts.append("<p>%s</p>" % _("Each map varies two keys and holds the others at the best point (framed), on "
                                     "every range side by side; one colour scale for all: gains red, losses green, "
                                     "white at 0."))
        drawn = charts.get("heatmap_figures")
        if drawn:
            maps = interactive.Page([])
            parts.append(maps.head())
            for heading, figure, height in drawn:
                parts.append(maps.chart(figure, height, heading))
        else:
            for heading, png in charts["heatmaps"]:
                parts.append('<img class="chart" alt="%s" src="%s">' % (esc(heading), pages.data_uri(png)))
    parts.append(_anchoring(table, document))
    parts.append(_constraints(table, document))
    parts.append(_odds(document))
    if table.folds is not None:
        parts.append("<h2>%s</h2>" % _("Walk-forward"))
        parts.append("<p>%s</p>" % (_("The range is cut into %d consecutive windows; each fold chooses on one window "
                                      "and is judged on the next.") % len(table.windows)))
        parts.append(_folds(table))
    scatter = in_out_svg(table)
    if scatter or charts.get("in_out"):
        parts.append("<h2>%s</h2>" % _("In-sample against out-of-sample"))
        if scatter:
            parts.append("<p>%s</p>" % (_("Each point's %s on the train range against the test range; hover a point "
                                          "for its values, click it for its row (when it is among the top points). "
                                          "Dotted: %s of each range. The chosen point in yellow.") % (
                esc(label(table.rank_by)), esc(_(WHOLE_CASH)))))
            parts.append(scatter)
        elif charts.get("in_out"):
            parts.append('<img class="chart" alt="%s" src="%s">' % (esc(_("in-sample against out-of-sample")),
                                                                   pages.data_uri(charts["in_out"])))
    parts.append(_search(table, document))
    parts.append("<h2>%s</h2>" % (_("Top %d points") % TOP))
    parts.append(_top(table))
    parts.append('<p class="why">%s</p>' % _("Buy-and-hold of the whole cash: the starting cash in the securities at "
                                            "their first close; buy-and-hold of the capital used: the grid's peak "
                                            "capital in them the same way, the rest of the cash idle (as in the "
                                            "back-test report). Every point's figures on every range are in "
                                            "sweep.csv."))
    if table.errors:
        parts.append("<h2>%s</h2>" % _("Failed runs"))
        headers = [_("point"), _("range"), _("error")]
        parts.append(_table(headers, [[str(e["point"]), esc(e["window"]), esc(e["error"])] for e in table.errors],
                            left=headers[1:]))
    settings = document.get("settings") or {}
    if settings:
        items = "".join("<dt>%s</dt><dd>%s</dd>" % (esc(_(k)), esc(i18n.shown(v))) for k, v in settings.items())
        parts.append("<h2>%s</h2><dl>%s</dl>" % (_("Sweep settings"), items))
    if best and best.get("report"):
        beside = _("Beside this page: sweep.csv (every point), sweep.json, %s (every run's daily closes), "
                   "best_config.txt, best/ (the best point's back-test report).") % DAILY_FILE
    elif best:
        beside = _("Beside this page: sweep.csv (every point), sweep.json, %s (every run's daily closes), "
                   "best_config.txt.") % DAILY_FILE
    else:
        beside = _("Beside this page: sweep.csv (every point), sweep.json, %s (every run's daily closes).") % DAILY_FILE
    parts.append("<p class=\"sub\">%s</p>" % beside)
    parts.append(pages.TABLE_SCRIPT)
    parts.append("</main></body></html>")
    safe_files.write_text(path, "\n".join(p for p in parts if p))
    return path
