"""The status as one self-contained page: per security its table beside a price ladder, an
inline SVG drawn here (no plotting package, so the terminal's Python 3.6 draws it too)."""
import os

from .. import display, i18n, safe_files
from ..i18n import N_, _
from ..pages import BASE_CSS, KIND_COLOURS, diverging_colour, esc, tint
from ..terminal.strategy_folder import MODE_TITLES
from .levels import price
from .now import tick_text
from .text import ASSUMPTIONS, account_lines, as_of_line, event_rows, next_lines, table_rows

WIDTH, HEIGHT = 520, 420
TOP, BOTTOM = 18, 18           # room above the highest and under the lowest level
COLUMN = (16, 136)             # x of the price column
LABEL_X = 158
LABEL_GAP = 14                 # least vertical distance between two labels

# Buys red and sales green, as on the report's charts and the exchange's screens: the lines in the trades'
# colours, the bands in tints of the pages' one diverging scale (stronger where the step trades).
COLOURS = {
    "bound": "#37474f", "base": "#111111", "extreme": "#8d8d8d", "sell": KIND_COLOURS["fallback_sell"],
    "buy": KIND_COLOURS["rebound_buy"], "bottom": KIND_COLOURS["bottom_buy"], "now": "#1f5fbf",
}
ZONES = {  # fill of the column where a step is tried, where it trades, where the grid sleeps
    "sale_tried": diverging_colour(-0.12, 1.0), "sells": diverging_colour(-0.4, 1.0),
    "buy_tried": diverging_colour(0.12, 1.0), "buys": diverging_colour(0.4, 1.0), "sleeps": "#e4e4e4",
    "bottom": tint(KIND_COLOURS["bottom_buy"], 0.3),
}

CSS = BASE_CSS + """\
h1{font-size:22px;margin:6px 0 2px}h2{font-size:17px;margin:28px 0 10px;border-bottom:1px solid #ddd;padding-bottom:4px}
.sub{color:#666;margin-bottom:12px}
.grid{display:flex;flex-wrap:wrap;gap:18px;align-items:flex-start}
table{border-collapse:collapse;background:#fff;font-size:13px;box-shadow:0 1px 2px rgba(0,0,0,.08);max-width:640px}
th,td{padding:4px 9px;border-bottom:1px solid #eee;text-align:left;vertical-align:top}
th{color:#555;font-weight:600;white-space:nowrap}
tr.sep th{background:#eef1f5}
svg{background:#fff;border-radius:8px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.now{color:#1f5fbf;font-weight:600}
.note{background:#fff8e1;border-left:4px solid #f2a900;padding:8px 12px;margin:10px 0;max-width:1200px}
.events{max-height:300px;overflow:auto;margin:10px 0;max-width:1200px}.events table{max-width:none}
.events td{white-space:normal}.events td.when{white-space:nowrap}
.account{margin:6px 0;color:#333}
"""


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _marks(grid):
    """(price, label, colour key, line style) of every level worth drawing."""
    p, s, levels = grid.params, grid.system, grid.levels
    marks = []

    def add(value, label, colour, dash=""):
        if _is_number(value) and value > 0:
            marks.append((float(value), label, colour, dash))

    add(p.get("upPrice"), _("upper bound %s") % display.as_written(p.get("upPrice")), "bound")
    add(p.get("basePrice"), _("base price %s") % display.as_written(p.get("basePrice")), "base", "6 3")
    if levels.sleeps_below is not None:
        add(p.get("downPrice"), _("lower bound %s; sleeps under it") % display.as_written(p.get("downPrice")), "bound")
    else:
        add(p.get("downPrice"), _("lower bound %s") % display.as_written(p.get("downPrice")), "bound")
    if s.get("max_price") != 0:
        add(s.get("max_price"), _("tracked high %s") % display.as_written(s.get("max_price")), "extreme", "2 3")
    if s.get("min_price") != 999999:
        add(s.get("min_price"), _("tracked low %s") % display.as_written(s.get("min_price")), "extreme", "2 3")
    if levels.state == "grid":
        # (side, colour, how it is tried, how it trades, what must come first)
        for side, colour, tried, trades, first in (
                (levels.sell, "sell", N_("sale tried from %s up"), N_("sells at %s on a fall back"),
                 N_("a high of %s lets a fall back to %s sell")),
                (levels.buy, "buy", N_("rebound buy tried from %s down"), N_("buys at %s on a rebound"),
                 N_("a low of %s lets a rebound to %s buy"))):
            if side.arms is not None:
                add(price(side.arms), _(tried) % tick_text(side.arms), colour, "4 2")
            if side.at is not None:
                add(price(side.at), _(trades) % tick_text(side.at), colour)
            elif side.needs is not None:
                add(price(side.needs), _(first) % (tick_text(side.needs), tick_text(side.arms)), colour, "2 2")
        if levels.bottom.at is not None:
            add(price(levels.bottom.at), _("bottom buy at or under %s") % tick_text(levels.bottom.at), "bottom")
    if grid.verdict is not None:
        add(grid.verdict.price, _("now %s") % display.exact_price(grid.verdict.price), "now")
    return marks


def _zones(grid, low, high):
    """(from price, to price, fill) bands of the column."""
    levels = grid.levels
    if levels.state != "grid":
        return []
    sell, buy, bottom = levels.sell, levels.buy, levels.bottom
    bands = []
    if levels.sleeps_below is not None:
        bands.append((low, levels.sleeps_below, ZONES["sleeps"]))
        if bottom.at is not None:
            bands.append((low, price(bottom.at), ZONES["bottom"]))
    if sell.arms is not None:
        bands.append((price(sell.arms), high, ZONES["sale_tried"]))
        if sell.at is not None and sell.at >= sell.arms:
            bands.append((price(sell.arms), price(sell.at), ZONES["sells"]))
    if buy.arms is not None:
        floor = levels.sleeps_below if levels.sleeps_below is not None else low
        bands.append((floor, price(buy.arms), ZONES["buy_tried"]))
        if buy.at is not None and buy.at <= buy.arms:
            bands.append((price(buy.at), price(buy.arms), ZONES["buys"]))
    return bands


def _spread(ys, least, top, bottom):
    """Label heights at least ``least`` apart, each as near its level as that allows."""
    order = sorted(range(len(ys)), key=lambda i: ys[i])
    placed = [0.0] * len(ys)
    last = top - least
    for i in order:
        placed[i] = max(ys[i], last + least)
        last = placed[i]
    overflow = last - bottom
    if overflow > 0:  # pushed past the foot: move the whole stack up, keeping the gaps
        last = bottom + least
        for i in reversed(order):
            placed[i] = min(placed[i], last - least)
            last = placed[i]
    return placed


def ladder_svg(grid):
    """The price ladder of one security as an SVG element."""
    marks = _marks(grid)
    title = "%s %s" % (grid.code, grid.name or "")
    if not marks:
        return '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="60"><text x="12" y="34">%s</text></svg>' % (
            WIDTH, esc(_("%s: no prices to draw") % title))
    values = [m[0] for m in marks]
    low, high = min(values), max(values)
    pad = max((high - low) * 0.06, high * 0.002)
    low, high = low - pad, high + pad

    def y(value):
        return TOP + (high - value) / (high - low) * (HEIGHT - TOP - BOTTOM)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="Segoe UI, PingFang SC, Microsoft YaHei, Noto Sans CJK SC, Arial, sans-serif" '
           'font-size="12" role="img" aria-label="%s">' % (WIDTH, HEIGHT, WIDTH, HEIGHT, esc(_("price ladder of %s") % title))]
    out.append('<title>%s</title>' % esc(title))
    left, right = COLUMN
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#fafafa" stroke="#ccc"/>' % (
        left, TOP, right - left, HEIGHT - TOP - BOTTOM))
    for start, stop, fill in _zones(grid, low, high):
        top_y, bottom_y = y(max(start, stop)), y(min(start, stop))
        out.append('<rect x="%d" y="%.1f" width="%d" height="%.1f" fill="%s"/>' % (
            left, top_y, right - left, max(bottom_y - top_y, 1.0), fill))
    ys = [y(m[0]) for m in marks]
    label_ys = _spread(ys, LABEL_GAP, TOP + 4, HEIGHT - 6)
    for (value, label, colour, dash), line_y, label_y in zip(marks, ys, label_ys):
        stroke = COLOURS[colour]
        width = 2.5 if colour == "now" else 1.5
        dashing = ' stroke-dasharray="%s"' % dash if dash else ""
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-width="%.1f"%s/>' % (
            left, line_y, right, line_y, stroke, width, dashing))
        out.append('<polyline points="%d,%.1f %d,%.1f %d,%.1f" fill="none" stroke="%s" stroke-width="0.8"/>' % (
            right, line_y, right + 10, label_y, LABEL_X - 4, label_y, stroke))
        out.append('<text x="%d" y="%.1f" fill="%s">%s</text>' % (LABEL_X, label_y + 4, stroke, esc(label)))
    out.append("</svg>")
    return "".join(out)


def _table(grid):
    rows = ['<tr><th>%s</th><td>%s</td></tr>' % (esc(k), esc(v)) for k, v in table_rows(grid)]
    rows.append('<tr class="sep"><th colspan="2">%s</th></tr>' % esc(_("acts next at")))
    rows += ['<tr><th>%s</th><td>%s</td></tr>' % (esc(k), esc(v)) for k, v in next_lines(grid)]
    if grid.verdict is not None:
        rows.append('<tr><th class="now">%s</th><td class="now">%s</td></tr>' % (
            esc(_("now at %s") % display.exact_price(grid.verdict.price)), esc(grid.verdict.text)))
    return "<table>%s</table>" % "".join(rows)


def _events(events):
    """What happened, a row an event: when, what, where it is said."""
    if not events:
        return ""
    rows = "".join('<tr><td class="when">%s</td><th>%s</th><td>%s</td><td class="when">%s</td></tr>' % tuple(
        esc(part) for part in row) for row in event_rows(events))
    return '<div class="events"><table><tr class="sep"><th colspan="4">%s</th></tr>%s</table></div>' % (
        esc(_("what happened")), rows)


def page_html(view):
    parts = ["<!DOCTYPE html><html lang=\"%s\"><head><meta charset=\"utf-8\">" % i18n.html_lang(),
             "<title>%s</title><style>%s</style></head><body><main>" % (
                 esc(_("Where the grid stands: %s") % (os.path.basename(view.folder) or view.folder)), CSS),
             "<h1>%s</h1>" % esc(_("Where the grid stands")),
             '<div class="sub">%s</div>' % esc(_("%s (%s: %s)") % (view.folder, _(MODE_TITLES[view.mode]),
                                                                     i18n.listing(view.present)))]
    parts.append('<div class="sub">%s</div>' % esc(as_of_line(view)))
    for note in view.notes:
        parts.append('<div class="note">%s</div>' % esc(note))
    for line in account_lines(view):
        parts.append('<p class="account">%s</p>' % esc(line))
    parts.append(_events(view.general))
    for grid in view.grids:
        parts.append("<h2>%s %s</h2>" % (esc(grid.code), esc(grid.name)))
        for line in account_lines(view, grid.code):
            parts.append('<p class="account">%s</p>' % esc(line))
        parts.append('<div class="grid">%s%s</div>' % (_table(grid), ladder_svg(grid)))
        parts.append(_events(view.events.get(grid.code) or []))
    for code in view.finished():
        parts.append("<h2>%s</h2>" % esc(_("%s: no grid in the configuration any more") % code))
        for line in account_lines(view, code):
            parts.append('<p class="account">%s</p>' % esc(line))
        parts.append(_events(view.events[code]))
    parts.append('<div class="note">%s</div>' % esc(_(ASSUMPTIONS)))
    parts.append("</main></body></html>")
    return "\n".join(parts)


def write_page(view, path):
    """Write the page to ``path`` (UTF-8), through a part file so that a reader never sees half of it;
    a target that is not a regular file is refused (safe_files.WriteError)."""
    safe_files.write_text(path, page_html(view))
    return path
