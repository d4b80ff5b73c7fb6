"""What the report, sweep and status pages share: the start of their CSS (the font, the page's
background and width), the colours of gains and losses with the one diverging scale of every page and
chart, the colours of the report's trades and lines, the months' titles, and the escaping of texts put
into HTML."""
from .i18n import N_

BASE_CSS = """
body{font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei","Noto Sans CJK SC",Roboto,Arial,sans-serif;
 margin:0;background:#f5f6f8;color:#222;font-size:14px}
main{max-width:1280px;margin:0 auto;padding:20px 28px 40px}
"""


def esc(value):
    """A value as HTML text: its str() with &, <, > and double quotes escaped ('' for None)."""
    text = "" if value is None else str(value)
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


# Rises and gains red, falls and losses green, as on the exchange's screens in China; a figure's colour on
# every page and chart comes from this one scale, centred on 0 and symmetric: white at 0, full red at
# +scale, full green at -scale, scale the largest magnitude shown.
GAIN = "#d7191c"
LOSS = "#1a9641"
ZERO = "#ffffff"
DIVERGING = ((0.0, LOSS), (0.5, ZERO), (1.0, GAIN))

# The kinds of trade in the order of the report's legends, and the colour of each in its charts and trade
# table: buys in reds, sales in the losses' green.
KIND_ORDER = ("first_buy", "rebound_buy", "bottom_buy", "fallback_sell", "other")
KIND_COLOURS = {"first_buy": "#a50f15", "rebound_buy": "#e0301e", "bottom_buy": "#f4845f", "fallback_sell": LOSS,
                "other": "#7f7f7f"}
# The lines of the report's charts: the price, the grid's base price and bounds, its planned holding, the
# grid's equity (and shares held), the buy-and-hold of the capital used.
PRICE = "#3a3a3a"
BASE = "#f2a900"
UPPER = "#7b3294"
LOWER = "#2471a3"
PLAN = "#c6dbef"
STRATEGY = "#1f4e79"
HOLD_USED = "#b3762a"


def symmetric_scale(values):
    """The bound of the scale for these values (None and NaN left out): the largest magnitude, or 0."""
    found = [abs(float(v)) for v in values if v is not None and v == v]
    return max(found) if found else 0.0


def diverging_colour(value, scale):
    """The scale's colour of a value as #rrggbb ('' for None, white when the scale is 0)."""
    if value is None or value != value:
        return ""
    share = 0.0 if not scale else max(-1.0, min(1.0, float(value) / scale))
    end = GAIN if share > 0 else LOSS
    mixed = [int(round(_channel(ZERO, i) + abs(share) * (_channel(end, i) - _channel(ZERO, i)))) for i in range(3)]
    return "#%02x%02x%02x" % tuple(mixed)


def _channel(colour, i):
    return int(colour[1 + 2 * i:3 + 2 * i], 16)


def text_on(colour):
    """Black or white, whichever reads better on a background #rrggbb."""
    red, green, blue = (_channel(colour, i) / 255.0 for i in range(3))
    return "#ffffff" if 0.299 * red + 0.587 * green + 0.114 * blue < 0.55 else "#111111"


# The months as the tables and heatmaps of returns by month title their columns.
MONTH_TITLES = (N_("Jan"), N_("Feb"), N_("Mar"), N_("Apr"), N_("May"), N_("Jun"), N_("Jul"), N_("Aug"), N_("Sep"),
                N_("Oct"), N_("Nov"), N_("Dec"))
