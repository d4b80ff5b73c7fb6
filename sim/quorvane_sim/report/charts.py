"""PNG charts of a run (matplotlib, Agg backend): per security the price with the grid and
every trade, and the equity curve against both buy-and-holds with the drawdowns.

Bars are drawn one after another without the gaps of nights, weekends and holidays, as a
trading chart does; the axis shows their dates. Colours follow the exchange's screens in China:
buys red, sales green, a loss (a drawdown) green."""
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from matplotlib import font_manager, ft2font  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter  # noqa: E402

from .. import clean_text, display, pages, safe_files  # noqa: E402
from ..pages import BASE, HOLD_USED, KIND_COLOURS, KIND_ORDER, LOWER, PLAN, PRICE, STRATEGY, UPPER  # noqa: E402
from ..i18n import N_, _  # noqa: E402
from .trades import PLAN_DONE  # noqa: E402

# How each kind of trade is drawn: marker, colour, size, label. Buys in reds, sales in green.
MARKERS = {
    "first_buy": ("*", KIND_COLOURS["first_buy"], 260, N_("first buy")),
    "rebound_buy": ("^", KIND_COLOURS["rebound_buy"], 90, N_("rebound buy")),
    "bottom_buy": ("D", KIND_COLOURS["bottom_buy"], 70, N_("bottom buy")),
    "fallback_sell": ("v", KIND_COLOURS["fallback_sell"], 90, N_("fallback sell")),
    "other": ("o", KIND_COLOURS["other"], 50, N_("other order")),
}
HOLD = "#9a9a9a"
LOSS = pages.LOSS     # drawdowns are losses: green
LOSS_SHADE = "#c7e9c0"

# Families with Chinese characters, as fonts name them; each one found is checked for the glyphs.
CJK_FAMILIES = re.compile(r"noto (sans|serif)( cjk)? (sc|tc|hk|jp|kr)\b|noto (sans|serif) cjk|source han (sans|serif)|"
                          r"wenquanyi|wqy|simhei|simsun|microsoft yahei|pingfang|heiti|hiragino sans gb|"
                          r"droid sans fallback|arial unicode", re.I)
CJK_FILES = re.compile(r"cjk|sourcehan|wqy|wenquanyi|simhei|simsun|msyh|yahei|pingfang|heiti|droidsansfallback",
                       re.I)
MAINLAND = re.compile(r"\b(SC|CN|GB|Hans)\b")
PROBE = "红利沪深证券基金"
NO_FONT = N_("charts: no installed font has Chinese characters (a Noto Sans CJK, Source Han Sans, WenQuanYi, "
              "SimHei or Microsoft YaHei family; Debian: fonts-noto-cjk); the chart titles show the codes without "
              "the names")
_FOUND = []  # the font found, once per process: [name or None]
PLOT_COLUMNS = 900  # pixels across the plotting area of a chart (12 inches at 100 dpi, less the margins)


def _covers(path, index):
    """Whether the face of a font file has every glyph of PROBE."""
    try:
        try:
            font = ft2font.FT2Font(path, face_index=index)
        except TypeError:  # a matplotlib without face_index opens the first face
            font = ft2font.FT2Font(path)
        return all(font.get_char_index(ord(c)) for c in PROBE)
    except (OSError, RuntimeError, ValueError):
        return False


def _search(entries):
    """The name of the first entry of a CJK family that covers PROBE, mainland forms first."""
    named = [e for e in entries if CJK_FAMILIES.search(e.name)]
    named.sort(key=lambda e: (0 if MAINLAND.search(e.name) else 1, e.name))
    for entry in named:
        if _covers(entry.fname, getattr(entry, "index", 0)):
            return entry.name
    return None


def cjk_font():
    """Name of an installed font with Chinese characters, or None (said once on stderr).

    Looked for in matplotlib's font list first; a font installed after matplotlib made its cache is
    not in that list, so the system's font files of such families are added to it when needed."""
    if _FOUND:
        return _FOUND[0]
    manager = font_manager.fontManager
    name = _search(manager.ttflist)
    if name is None:
        known = set(e.fname for e in manager.ttflist)
        for path in font_manager.findSystemFonts():
            if path in known or not CJK_FILES.search(os.path.basename(path)):
                continue
            try:
                manager.addfont(path)
            except (OSError, RuntimeError, ValueError):
                continue
        name = _search(manager.ttflist)
    _FOUND.append(name)
    if name is None:
        sys.stderr.write(_(NO_FONT) + "\n")
        sys.stderr.flush()
    return name


def text(message):
    """A chart's text in the reader's language where a font draws Chinese characters, else in English
    (the words as written): a chart of empty boxes says nothing."""
    return _(message) if cjk_font() else message


def _style():
    font = cjk_font()
    families = ([font] if font else []) + ["DejaVu Sans"]
    plt.rcParams.update({
        "font.family": "sans-serif", "font.sans-serif": families, "axes.unicode_minus": False,
        "axes.spines.top": False, "axes.spines.right": False, "axes.grid": True, "grid.color": "#e6e6e6",
        "grid.linewidth": 0.8, "axes.edgecolor": "#9a9a9a", "axes.titleweight": "bold",
        "axes.titlesize": 13, "axes.labelcolor": "#333333", "xtick.color": "#555555", "ytick.color": "#555555",
        "legend.frameon": False, "legend.fontsize": 9, "figure.dpi": 100, "text.usetex": False,
    })
    # Names and values from files are shown as the texts they are, never read as mathtext ($x^2$).
    if "text.parse_math" in plt.rcParams:
        plt.rcParams["text.parse_math"] = False
    return font is not None


def plain(value):
    """A text from a file as a chart shows it: its control characters escaped, and as it is where
    matplotlib can switch mathtext off, else with its dollar signs escaped."""
    value = clean_text.escaped(str(value), newlines=True)
    return value if "text.parse_math" in plt.rcParams else value.replace("$", r"\$")


def save_png(fig, path, **options):
    """The figure as a PNG file at ``path``, written through safe_files (a part file moved into place)."""
    with safe_files.replacing(path, "wb") as handle:
        fig.savefig(handle, format="png", **options)


def _time_axis(ax, times):
    """Label bar positions 0..n-1 with the dates (or times) of the bars: a tick on the first bar
    of each month, day or hour, whichever gives a handful of them. The first bar is labelled only
    when it starts its month (day, hour) or stands far enough from the next tick."""
    n = len(times)
    span_days = (times[-1] - times[0]).days if n else 0
    index = pd.DatetimeIndex(times)
    if span_days > 120:
        fmt, keys = "%Y-%m", np.asarray(index.year) * 100 + np.asarray(index.month)
    elif span_days >= 1:
        fmt, keys = "%m-%d", (np.asarray(index.year) * 100 + np.asarray(index.month)) * 100 + np.asarray(index.day)
    else:
        fmt, keys = "%H:%M", np.asarray(index.hour)
    ticks = list(np.nonzero(np.concatenate([[True], keys[1:] != keys[:-1]]))[0]) if n else []
    if len(ticks) > 2 and ticks[1] - ticks[0] < 0.5 * float(np.median(np.diff(ticks[1:]))):
        ticks = ticks[1:]  # a partial first period: its label would run into the next one
    step = max(1, int(np.ceil(len(ticks) / 12.0)))
    ticks = ticks[::step]
    ax.xaxis.set_major_locator(FixedLocator(ticks))
    ax.xaxis.set_major_formatter(FuncFormatter(
        lambda x, _pos: times[int(round(x))].strftime(fmt) if 0 <= int(round(x)) < n else ""))
    pad = max(0.5, 0.012 * n)  # room for a marker on the first or the last bar
    ax.set_xlim(-pad, max(n - 1 + pad, 0.5))


def _price_limits(ax, prices, bounds, tr=text):
    """Fit the price axis to the prices; a bound far outside them is named at the edge instead."""
    prices = np.asarray([p for p in prices if p == p], dtype=float)
    if not len(prices):
        return
    low, high = prices.min(), prices.max()
    pad = max((high - low) * 0.08, high * 0.002)
    reach = max(high - low, high * 0.01) * 0.6  # how far beyond the prices a bound may stretch the axis
    top, bottom = high + pad, low - pad
    named = set()
    for label, value, colour in bounds:
        if value is None or value != value or label in named:
            continue
        if high < value <= high + reach:
            top = max(top, value + pad / 2)
        elif low - reach <= value < low:
            bottom = min(bottom, value - pad / 2)
        elif value > high + reach:
            named.add(label)
            ax.annotate(tr("%s %.3f above") % (label, value), xy=(0.995, 0.985), xycoords="axes fraction",
                        ha="right", va="top", color=colour, fontsize=9)
        elif value < low - reach:
            named.add(label)
            ax.annotate(tr("%s %.3f below") % (label, value), xy=(0.995, 0.015), xycoords="axes fraction",
                        ha="right", va="bottom", color=colour, fontsize=9)
    ax.set_ylim(bottom, top)


def _positions(times_index, texts):
    """Bar positions of time texts ('YYYY-MM-DD HH:MM:SS'), -1 where unknown."""
    if not len(texts):
        return np.zeros(0, dtype=int)
    index = pd.DatetimeIndex(times_index)
    return np.asarray(index.get_indexer(pd.to_datetime(list(texts))), dtype=int)


def _changes(x, values):
    """The points of a step line where its value changes, and its last point: drawn with steps-post
    they draw the same line as every point."""
    values = np.asarray(values, dtype=float)
    if len(values) < 3:
        return np.asarray(x), values
    before = values[:-1]
    after = values[1:]
    moved = ~((after == before) | (np.isnan(after) & np.isnan(before)))
    keep = np.concatenate([[True], moved])
    keep[-1] = True
    return np.asarray(x)[keep], values[keep]


def _drawn(values, columns):
    """Positions of the points to draw of a line of many points across a chart `columns` pixels wide:
    in each half pixel its first, lowest, highest and last point (and every missing one, where the line
    breaks). A line through them covers the same pixels as one through every point."""
    values = np.asarray(values, dtype=float)
    n = len(values)
    buckets = 2 * int(columns)
    if n <= 4 * buckets:
        return np.arange(n)
    bucket = (np.arange(n) * buckets) // n
    finite = np.nonzero(np.isfinite(values))[0]
    if not len(finite):
        return np.arange(n)
    grouped = bucket[finite]
    starts = np.unique(grouped, return_index=True)[1]
    ends = np.concatenate([starts[1:], [len(grouped)]]) - 1
    shown = values[finite]
    counts = np.diff(np.concatenate([starts, [len(grouped)]]))
    keep = [finite[starts], finite[ends], np.nonzero(~np.isfinite(values))[0]]
    for extreme in (np.minimum, np.maximum):
        at = np.flatnonzero(shown == np.repeat(extreme.reduceat(shown, starts), counts))
        keep.append(finite[at[np.unique(grouped[at], return_index=True)[1]]])  # the first in its bucket
    return np.unique(np.concatenate(keep))


def _period_text(times):
    if not len(times):
        return ""
    return text(N_("%s to %s")) % (times[0].strftime("%Y-%m-%d"), times[-1].strftime("%Y-%m-%d"))


def security_chart(path, code, name, closes, grid, trades):
    """Price, base price, bounds and trades of one security; below, the shares held.

    closes: Series of raw closes by bar time; grid: DataFrame of this code's snapshot rows
    (time, basePrice, upPrice, downPrice, planPositionAmount); trades: this code's rows of the
    trade table (交易时间, 交易价格, 持仓总份额, kind)."""
    with_names = _style()
    tr = text
    times = pd.DatetimeIndex(closes.index)
    x = np.arange(len(times))
    fig, (ax, low) = plt.subplots(2, 1, figsize=(12, 6.4), sharex=True,
                                  gridspec_kw={"height_ratios": [3.4, 1], "hspace": 0.08})
    shown = _drawn(closes.values, PLOT_COLUMNS)
    ax.plot(x[shown], closes.values[shown], color=PRICE, lw=0.8, label=tr("price (close)"), zorder=2)
    seen_prices = list(closes.values.astype(float))
    bounds = []

    if grid is not None and len(grid):
        at = _positions(times, grid["time"])
        keep = at >= 0
        frame = grid[keep].copy()
        frame["x"] = at[keep]
        frame = frame.drop_duplicates("x", keep="last").set_index("x").sort_index()
        # The grid holds until the strategy drops the security; after that nothing is drawn.
        full = frame.reindex(np.arange(frame.index.min(), frame.index.max() + 1))
        for key, colour, style, width, label in (("upPrice", UPPER, (0, (5, 3)), 1.3, N_("upper bound")),
                                                 ("basePrice", BASE, "-", 1.6, N_("base price")),
                                                 ("downPrice", LOWER, (0, (5, 3)), 1.3, N_("lower bound"))):
            label = tr(label)
            if key in full:
                values = full[key].astype(float).values
                xs, ys = _changes(full.index.values, values)
                ax.plot(xs, ys, color=colour, lw=width, ls=style, drawstyle="steps-post", label=label, zorder=3)
                if key == "basePrice":
                    seen_prices.extend(ys)
                else:
                    bounds.extend((label, v, colour) for v in (np.nanmin(values), np.nanmax(values)))
        if "planPositionAmount" in full:
            xs, ys = _changes(full.index.values, full["planPositionAmount"].astype(float).values)
            low.fill_between(xs, 0, ys, step="post", color=PLAN, label=tr("planned holding"), lw=0)

    if trades is not None and len(trades):
        at = _positions(times, trades["交易时间"])
        for kind in KIND_ORDER:
            mine = (trades["kind"].values == kind) & (at >= 0)
            if not mine.any():
                continue
            marker, colour, size, label = MARKERS[kind]
            count = int(mine.sum())
            ax.scatter(at[mine], trades["交易价格"].values[mine].astype(float), marker=marker, s=size, c=colour,
                       edgecolors="white", linewidths=0.7, zorder=5, label="%s (%d)" % (tr(label), count))
            seen_prices.extend(trades["交易价格"].values[mine].astype(float))
        finished = (trades["计划状态"].values == PLAN_DONE) & (at >= 0)
        for where in at[finished][:1]:
            ax.axvline(where, color="#6a3d9a", ls=":", lw=1.2, zorder=1)
            ax.annotate(tr("plan completed"), xy=(where, 1.0), xycoords=("data", "axes fraction"), xytext=(4, -14),
                        textcoords="offset points", color="#6a3d9a", fontsize=9)
        held = trades["持仓总份额"].values.astype(float)
        steps_x = np.concatenate([[0], at[at >= 0], [len(times) - 1]])
        steps_y = np.concatenate([[0.0], held[at >= 0], [held[at >= 0][-1] if (at >= 0).any() else 0.0]])
        low.plot(steps_x, steps_y, drawstyle="steps-post", color=STRATEGY, lw=1.2, label=tr("shares held"))

    _price_limits(ax, seen_prices, bounds, tr)
    title = plain("%s %s" % (code, name) if with_names and name and name != code else code)
    ax.set_title("%s   %s" % (title, _period_text(times)), loc="left")
    ax.set_ylabel(tr("price (CNY)"))
    ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), borderaxespad=0.4, title=tr("buys red, sales green"),
              title_fontsize=9)
    low.set_ylabel(tr("shares"))
    low.yaxis.set_major_formatter(FuncFormatter(lambda v, _p: display.amount(v, digits=0)))
    low.set_ylim(bottom=0)
    if low.get_legend_handles_labels()[0]:
        low.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), borderaxespad=0.4)
    else:
        low.text(0.01, 0.5, tr("no shares held"), transform=low.transAxes, color="#777777", va="center")
    _time_axis(low, times)
    fig.subplots_adjust(left=0.09, right=0.83, top=0.93, bottom=0.08)
    try:
        save_png(fig, path, dpi=100)
    finally:
        plt.close(fig)
    return path


def equity_chart(path, equity, buy_hold, depth, buy_hold_depth, max_drawdown, headline="", start=None,
                 used_hold=None, used_depth=None, used_label=None):
    """Equity of the strategy against buy-and-hold of the whole cash and of the capital the grid
    used (CNY), with the drawdowns below; a dotted line marks the starting cash."""
    _style()
    tr = text
    used_label = used_label or tr("buy and hold, capital used")
    times = pd.DatetimeIndex(equity.index)
    x = np.arange(len(times))
    fig, (ax, low) = plt.subplots(2, 1, figsize=(12, 6.4), sharex=True,
                                  gridspec_kw={"height_ratios": [3, 1.2], "hspace": 0.08})

    def line(axes, values, **style):
        shown = _drawn(values, PLOT_COLUMNS)
        return axes.plot(x[shown], np.asarray(values, dtype=float)[shown], **style)

    if buy_hold is not None and len(buy_hold):
        line(ax, buy_hold.values, color=HOLD, lw=1.2, label=tr("buy and hold, whole cash"))
    if used_hold is not None and len(used_hold):
        line(ax, used_hold.values, color=HOLD_USED, lw=1.2, label=used_label)
    line(ax, equity.values, color=STRATEGY, lw=1.6, label=tr("grid strategy"))
    if start is not None:
        ax.axhline(start, color="#555555", lw=0.9, ls=":", label=tr("starting cash"))
    if max_drawdown and max_drawdown.get("trough_time"):
        at = _positions(times, [max_drawdown["peak_time"], max_drawdown["trough_time"]])
        if (at >= 0).all():
            ax.axvspan(at[0], at[1], color=LOSS_SHADE, alpha=0.6, lw=0,
                       label=tr("max drawdown %.1f%%") % (100 * max_drawdown["depth"]))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _p: display.amount(v, digits=0)))
    ax.set_ylabel(tr("equity (CNY)"))
    ax.set_title(headline or tr("Equity"), loc="left")
    ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), borderaxespad=0.4)

    shown = _drawn(depth.values, PLOT_COLUMNS)
    low.fill_between(x[shown], 100 * depth.values[shown], 0, color=LOSS, alpha=0.45, lw=0, label=tr("grid strategy"))
    if buy_hold_depth is not None and len(buy_hold_depth):
        line(low, 100 * buy_hold_depth.values, color=HOLD, lw=1.0, label=tr("buy and hold, whole cash"))
    if used_depth is not None and len(used_depth):
        line(low, 100 * used_depth.values, color=HOLD_USED, lw=1.0, label=used_label.split("\n")[0])
    low.set_ylabel(tr("drawdown (%)"))
    low.set_ylim(top=0.5)
    low.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), borderaxespad=0.4)
    _time_axis(low, times)
    fig.subplots_adjust(left=0.09, right=0.79, top=0.93, bottom=0.08)
    try:
        save_png(fig, path, dpi=100)
    finally:
        plt.close(fig)
    return path


def diverging_map():
    """The pages' diverging scale (pages.DIVERGING: losses green, white at 0, gains red) as a colormap;
    drawn with vmin=-scale and vmax=scale it is centred on 0 and symmetric."""
    from matplotlib.colors import LinearSegmentedColormap
    return LinearSegmentedColormap.from_list("gains_red_losses_green", list(pages.DIVERGING))
