"""sweep.html: one self-contained page (CSS inline, charts embedded) with the heatmaps of the
ranking figure over each pair of varied keys, the top points, the in-sample against
out-of-sample results when the range is split, and the walk-forward folds."""
import io
import itertools
import json
import os

from ..report import page as report_page
from ..pages import esc
from ..report.page import CSS, money, pct
from . import results

TOP = 20
PERCENT = ("total_return", "annualised_return", "max_drawdown", "buy_and_hold", "excess_return", "win_rate",
           "annualised_volatility", "return_on_peak_capital", "buy_and_hold_capital_used", "excess_return_capital_used")
AMOUNT = ("fees", "final_equity", "peak_capital")
LABELS = {
    "total_return": "total return", "annualised_return": "annualised return", "max_drawdown": "max drawdown",
    "buy_and_hold": "buy and hold", "excess_return": "return over buy-and-hold", "win_rate": "win rate",
    "final_equity": "final equity", "fees": "fees", "round_trips": "round trips", "first_buy": "first buys",
    "fallback_sell": "fallback sells", "rebound_buy": "rebound buys", "bottom_buy": "bottom buys",
    "other": "other orders",
}
EXTRA_CSS = """
.best{background:#fff3c4}.err{color:#c0392b}
td.h{font-weight:600}
"""


RATIOS = ("calmar", "sharpe", "sortino")


def show(name, value):
    if value is None:
        return "n/a"
    if name in PERCENT:
        return pct(value, signed=name != "win_rate")
    if name in AMOUNT:
        return money(value)
    if name in RATIOS:
        return "%.2f" % value
    return str(value)


def value_text(value):
    return value if isinstance(value, str) else json.dumps(value)


def label(name):
    return LABELS.get(name, name)


# ---- charts ---------------------------------------------------------------------------

YES_NO = {"是": "yes", "否": "no"}


def _plt():
    """pyplot with the report's style; and whether a font with Chinese characters is there."""
    from ..report import charts as report_charts  # sets the Agg backend and the fonts
    return report_charts.plt, report_charts._style()


def _drawn(value, cjk):
    """A value as a chart can show it: without a Chinese font, 是 and 否 as yes and no, other such
    texts as their escaped form."""
    text = value_text(value)
    if cjk or not isinstance(value, str) or all(ord(c) < 128 for c in text):
        return text
    if value in YES_NO:
        return YES_NO[value]
    return text.encode("ascii", "backslashreplace").decode("ascii")


def heatmaps(folder, table):
    """One PNG per pair of varied keys (one strip for a single key): the ranking figure on the deciding
    range with the other keys at the best point; returns [(title, path)]."""
    if table.best is None:
        return []
    plt, cjk = _plt()
    varied = table.varied
    best = table.points[table.best]
    window = table.decider
    pairs = list(itertools.combinations(range(len(varied)), 2)) or [(None, 0)]
    made = []
    for a, b in pairs:
        rows_axis = varied[a].values if a is not None else [None]
        cols_axis = varied[b].values
        grid_values = []
        for i in range(len(rows_axis)):
            line = []
            for j in range(len(cols_axis)):
                point = list(best)
                if a is not None:
                    point[a] = i
                point[b] = j
                n = table.at(point)
                line.append(table.value(n, window) if n is not None else None)
            grid_values.append(line)
        fixed = [(v.label, v.values[best[k]]) for k, v in enumerate(varied) if k not in (a, b)]
        title = "%s%s by %s" % (label(table.rank_by), " (%s)" % window.name if window.name else "",
                                " and ".join(varied[k].label for k in (a, b) if k is not None))
        if fixed:
            title += "\nothers at the best point: " + ", ".join("%s=%s" % (k, _drawn(v, cjk)) for k, v in fixed)
        name = "heatmap_%s.png" % "_".join(_safe(varied[k].label) for k in (a, b) if k is not None)
        path = os.path.join(folder, name)
        _heatmap(plt, path, grid_values, [_drawn(v, cjk) if v is not None else "" for v in rows_axis],
                 [_drawn(v, cjk) for v in cols_axis], varied[a].label if a is not None else "",
                 varied[b].label, title, table.rank_by, (best[a] if a is not None else 0, best[b]))
        made.append((title, path))
    return made


def _safe(text):
    return "".join(c if c.isalnum() else "_" for c in text)


def _heatmap(plt, path, values, rows_axis, cols_axis, row_label, col_label, title, figure, best):
    import numpy as np

    data = np.array([[np.nan if v is None else float(v) for v in line] for line in values])
    width = max(5.0, 1.0 + 0.9 * len(cols_axis), 0.085 * max(len(line) for line in title.split("\n")))
    height = max(2.2, 1.4 + 0.55 * len(rows_axis))
    fig, ax = plt.subplots(figsize=(min(width, 16), min(height, 12)))
    finite = data[np.isfinite(data)]
    scale = max(abs(finite.min()), abs(finite.max())) if finite.size else 1.0
    centre = 0.0 if figure in ("total_return", "annualised_return", "excess_return") and finite.size and \
        finite.min() < 0 < finite.max() else None
    if centre is not None:
        image = ax.imshow(data, cmap="RdYlGn", vmin=-scale, vmax=scale, aspect="auto")
    else:
        image = ax.imshow(data, cmap="viridis", aspect="auto")
    percent = figure in PERCENT
    ax.grid(False)
    ax.set_xticks(range(len(cols_axis)))
    ax.set_xticklabels(cols_axis, rotation=45 if len(cols_axis) > 8 else 0)
    ax.set_yticks(range(len(rows_axis)))
    ax.set_yticklabels(rows_axis)
    ax.set_xlabel(col_label)
    if row_label:
        ax.set_ylabel(row_label)
    if len(rows_axis) * len(cols_axis) <= 400:
        for i in range(len(rows_axis)):
            for j in range(len(cols_axis)):
                value = data[i, j]
                if np.isfinite(value):
                    red, green, blue, _ = image.cmap(image.norm(value))
                    dark = 0.299 * red + 0.587 * green + 0.114 * blue < 0.5
                    text = show(figure, float(value))
                else:
                    dark, text = False, "failed"
                ax.text(j, i, text, ha="center", va="center", fontsize=8, color="#ffffff" if dark else "#111111",
                        fontweight="bold" if (i, j) == best else "normal")
    ax.add_patch(plt.Rectangle((best[1] - 0.5, best[0] - 0.5), 1, 1, fill=False, edgecolor="#000000", linewidth=2.5))
    bar = fig.colorbar(image, ax=ax, fraction=0.04, pad=0.02)
    if percent:
        from matplotlib.ticker import FuncFormatter
        bar.ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: "%.1f%%" % (100 * v)))
    ax.set_title(title, fontsize=10.5)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def in_against_out(folder, table):
    """Split: each point's ranking figure on the train range against the test range. Walk-forward:
    each fold's pairs (choosing window, next window). Returns the path or None."""
    pairs = []
    if table.walk:
        for i in range(len(table.windows) - 1):
            pairs.append(("fold %d" % (i + 1), table.windows[i], table.windows[i + 1], table.ranked[table.windows[i].name][:1]))
    elif len(table.windows) == 2:
        pairs.append(("points", table.windows[0], table.windows[1], [table.best] if table.best is not None else []))
    if not pairs:
        return None
    plt, _ = _plt()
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
    if everything:
        low, high = min(everything), max(everything)
        ax.plot([low, high], [low, high], color="#9a9a9a", linewidth=1, linestyle="--", label="same in and out")
    unit = " (%)" if scale == 100.0 else ""
    first, second = ("choosing window", "next window") if table.walk else ("train range", "test range")
    ax.set_xlabel("%s, %s%s" % (label(table.rank_by), first, unit))
    ax.set_ylabel("%s, %s%s" % (label(table.rank_by), second, unit))
    ax.set_title("In-sample against out-of-sample (the chosen point starred)", fontsize=11)
    ax.legend(loc="best")
    fig.tight_layout()
    path = os.path.join(folder, "in_out_of_sample.png")
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


# ---- the page --------------------------------------------------------------------------

def _table(headers, rows, left=(), marked=()):
    head = "".join('<th class="t">%s</th>' % esc(h) if h in left else "<th>%s</th>" % esc(h) for h in headers)
    body = []
    for n, row in enumerate(rows):
        cells = "".join('<td class="t">%s</td>' % c if h in left else "<td>%s</td>" % c for h, c in zip(headers, row))
        body.append('<tr%s>%s</tr>' % (' class="best"' if n in marked else "", cells))
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (head, "".join(body))


def _ranking_text(table):
    where = "the %s range" % table.decider.name if table.decider.name == "train" else (
        "each window" if table.walk else "the range")
    if table.ranking == "robust":
        return ("Ranked by the median of %s over each point and its neighbours in the grid (one step along each "
                "varied key), on %s: a lone good point among poor neighbours ranks low. The raw figure is shown "
                "beside it." % (label(table.rank_by), where))
    return "Ranked by %s itself, on %s (--ranking raw); the median over each point and its neighbours is shown " \
           "beside it." % (label(table.rank_by), where)


def _top(table):
    window = table.decider
    median_column = window.prefix + table.rank_by + results.MEDIAN_SUFFIX
    labels = [v.label for v in table.varied]
    headers = ["rank", "point"] + labels + ["%s%s" % (label(table.rank_by), " (%s)" % window.name if window.name
                                                         else ""), "neighbours' median"]
    others = [w for w in table.windows if w is not window]
    split_test = others[:1] if not table.walk else []
    for w in split_test:
        headers += ["%s (%s)" % (label(table.rank_by), w.name), "buy and hold (%s)" % w.name]
    shown = [name for name in ("total_return", "max_drawdown", "excess_return", "round_trips", "win_rate", "fees")
             if name != table.rank_by]
    headers += [label(name) for name in shown]
    ranked = table.ranked[window.name][:TOP]
    rows = []
    for place, n in enumerate(ranked):
        row = table.rows[n]
        cells = [str(place + 1), str(row["point"])] + [esc(value_text(row[k])) for k in labels]
        cells += [show(table.rank_by, row[window.prefix + table.rank_by]),
                  show(table.rank_by, row[median_column])]
        for w in split_test:
            cells += [show(table.rank_by, row[w.prefix + table.rank_by]), show("buy_and_hold", row[w.prefix + "buy_and_hold"])]
        cells += [show(name, row[window.prefix + name]) for name in shown]
        rows.append(cells)
    return _table(headers, rows, left=labels, marked=(0,))


def _folds(table):
    wf = table.folds
    headers = ["fold", "chosen on", "judged on", "point", "chosen values", label(table.rank_by) + " in sample",
               "neighbours' median", label(table.rank_by) + " out of sample", "return out of sample",
               "buy and hold"]
    rows = []
    for fold in wf["folds"]:
        values = ", ".join("%s=%s" % (k, value_text(v)) for k, v in (fold["values"] or {}).items()) or "none ranked"
        rows.append([str(fold["fold"]), esc(fold["choose_on"]), esc(fold["judge_on"]), str(fold["point"] or ""),
                     esc(values), show(table.rank_by, fold["in_sample"]), show(table.rank_by, fold["in_sample_median"]),
                     show(table.rank_by, fold["out_of_sample"]), show("total_return", fold["out_of_sample_return"]),
                     show("buy_and_hold", fold["buy_and_hold_return"])])
    cards = ('<div class="cards">%s%s</div>' % (
        report_page._card("chained out of sample", show("total_return", wf["chained_return"]),
                          "each fold's choice run on the next window, the returns compounded"),
        report_page._card("buy and hold, same windows", show("buy_and_hold", wf["chained_buy_and_hold"]),
                          "difference %s" % (pct(wf["chained_return"] - wf["chained_buy_and_hold"])
                                             if wf["chained_return"] is not None and
                                             wf["chained_buy_and_hold"] is not None else "n/a"))))
    return cards + _table(headers, rows, left=("chosen on", "judged on", "chosen values"))


def render(path, table, document, charts, chart_note):
    """Write sweep.html. document: what sweep.json holds; charts: {"heatmaps": [(title, path)],
    "in_out": path or None}."""
    codes = document["securities"]
    title = "quorvane sweep"
    sub = "%s · base configuration %s · %d points × %d range(s) = %d runs on %d worker(s) in %s" % (
        ", ".join(esc(c) for c in codes), esc(document["base_config"]), document["points"],
        len(table.windows), document["runs"], document["workers"], esc(document["timing"]["text"]))
    parts = ["<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">",
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
             "<title>%s</title><style>%s%s</style></head><body><main>" % (esc(title), CSS, EXTRA_CSS),
             "<h1>%s</h1><div class=\"sub\">%s</div>" % (esc(title), sub)]
    ranges = " · ".join("%s %s (%d bars)" % (esc(w.name or "range"), esc(w.span), w.bars) for w in table.windows)
    parts.append("<p>%s</p>" % ranges)
    parts.append('<p class="note"><b>Which figure ranked:</b> %s</p>' % esc(_ranking_text(table)))
    if table.errors:
        parts.append('<div class="warn">%d run(s) failed or the strategy raised in them; those points are not '
                     'ranked (see the list at the end).</div>' % len(table.errors))
    best = document.get("best")
    if best:
        cards = [report_page._card("best point", str(best["point"]),
                                   esc(", ".join("%s=%s" % (k, value_text(v)) for k, v in best["values"].items())))]
        for name, figures in best["figures"].items():
            figures = figures or {}
            detail = "buy and hold %s · max drawdown %s" % (show("buy_and_hold", figures.get("buy_and_hold")),
                                                           show("max_drawdown", figures.get("max_drawdown")))
            if table.rank_by != "total_return":
                detail = "return %s · %s" % (show("total_return", figures.get("total_return")), detail)
            cards.append(report_page._card("%s (%s)" % (label(table.rank_by), name),
                                           show(table.rank_by, figures.get(table.rank_by)), detail))
        cards.append(report_page._card("neighbours' median", show(table.rank_by, best["neighbour_median"]),
                                       "over the point and its %d neighbour(s)" % best["neighbours"]))
        parts.append('<div class="cards">%s</div>' % "".join(cards))
        links = ['<a href="best_config.txt">best_config.txt</a> (the configuration, ready to use)']
        if best.get("report"):
            links.append('<a href="%s">its back-test report</a> on %s' % (esc(best["report"]), esc(best["report_range"])))
        elif best.get("report_error"):
            links.append('<span class="err">no back-test report: %s</span>' % esc(best["report_error"]))
        parts.append("<p>%s</p>" % " · ".join(links))
    else:
        parts.append('<div class="warn">No point has a figure to rank by: every run failed.</div>')
    if chart_note:
        parts.append('<p class="note">%s</p>' % esc(chart_note))
    if charts.get("heatmaps"):
        parts.append("<h2>%s over the varied keys</h2>" % esc(label(table.rank_by).capitalize()))
        parts.append("<p>Each map varies two keys and holds the others at the best point (framed).</p>")
        for heading, png in charts["heatmaps"]:
            parts.append('<img class="chart" alt="%s" src="%s">' % (esc(heading), report_page.data_uri(png)))
    if table.folds is not None:
        parts.append("<h2>Walk-forward</h2>")
        parts.append("<p>The range is cut into %d consecutive windows; each fold chooses on one window and is "
                     "judged on the next.</p>" % len(table.windows))
        parts.append(_folds(table))
    if charts.get("in_out"):
        parts.append("<h2>In-sample against out-of-sample</h2>")
        parts.append('<img class="chart" alt="in-sample against out-of-sample" src="%s">'
                     % report_page.data_uri(charts["in_out"]))
    parts.append("<h2>Top %d points</h2>" % TOP)
    parts.append('<div class="scroll">%s</div>' % _top(table))
    if table.errors:
        parts.append("<h2>Failed runs</h2>")
        parts.append(_table(["point", "range", "error"], [[str(e["point"]), esc(e["window"]), esc(e["error"])]
                                                            for e in table.errors], left=("range", "error")))
    settings = document.get("settings") or {}
    if settings:
        items = "".join("<dt>%s</dt><dd>%s</dd>" % (esc(k), esc(v)) for k, v in settings.items())
        parts.append("<h2>Sweep settings</h2><dl>%s</dl>" % items)
    parts.append("<p class=\"sub\">Beside this page: sweep.csv (every point), sweep.json, best_config.txt%s.</p>"
                 % (", best/ (the best point's back-test report)" if best and best.get("report") else ""))
    parts.append("</main></body></html>")
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(parts))
    return path
