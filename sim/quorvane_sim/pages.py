"""What the report, sweep and status pages share: the start of their CSS (the font, the page's
background and width; the cards, tables and notes of the report and the sweep), the colours of gains and
losses with the one diverging scale of every page and chart, the colours of the trades (buys red, sales
green) and of the report's lines, the months' titles, the escaping of texts put into HTML, and the cards,
tables and cells of figures the report and the sweep pages are made of (their numbers written by display)."""
import base64
import io

from . import display
from .i18n import N_, _

BASE_CSS = """
body{font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei","Noto Sans CJK SC",Roboto,Arial,sans-serif;
 margin:0;background:#f5f6f8;color:#222;font-size:14px}
main{max-width:1280px;margin:0 auto;padding:20px 28px 40px}
"""

GAIN_TEXT = "#c0392b"  # a gain's and a loss's figures written in text, a shade darker than GAIN and LOSS
LOSS_TEXT = "#1e8449"

# The cards, tables and notes of the report and the sweep pages.
FIGURES_CSS = """\
h1{font-size:22px;margin:6px 0 2px}h2{font-size:17px;margin:30px 0 10px;border-bottom:1px solid #ddd;padding-bottom:4px}
h3{font-size:15px;margin:18px 0 6px}
.sub{color:#666;margin-bottom:16px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:10px}
.card{background:#fff;border-radius:8px;padding:10px 14px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.card .k{color:#666;font-size:12px;text-transform:uppercase;letter-spacing:.03em}
.card .v{font-size:22px;font-weight:600;margin:2px 0}
.card .d{color:#555;font-size:12px}
.pos{color:""" + GAIN_TEXT + """}.neg{color:""" + LOSS_TEXT + """}
img.chart{width:100%;max-width:1200px;background:#fff;border-radius:8px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
table{border-collapse:collapse;background:#fff;font-size:12.5px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
th,td{padding:4px 8px;border-bottom:1px solid #eee;text-align:right;white-space:nowrap}
th{background:#eef1f5;position:sticky;top:0;font-weight:600}
td.t,th.t{text-align:left}
.scroll{max-height:640px;overflow:auto;border-radius:6px;max-width:100%}
.na{color:#999;cursor:help}
.why{color:#666;font-size:12px;margin:4px 0 0}
.note{background:#fff8e1;border-left:4px solid #f2a900;padding:8px 12px;margin:10px 0}
.warn{background:#fdecea;border-left:4px solid #c0392b;padding:8px 12px;margin:10px 0}
"""


def data_uri(path):
    """A PNG file as a data URI, for an <img> of a self-contained page."""
    with io.open(path, "rb") as handle:
        return "data:image/png;base64," + base64.b64encode(handle.read()).decode("ascii")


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
INDEX = "#6a3d9a"  # the index benchmark's line


def symmetric_scale(values):
    """The bound of the scale for these values (None and NaN left out): the largest magnitude, or 0."""
    found = [abs(float(v)) for v in values if v is not None and v == v]
    return max(found) if found else 0.0


def diverging_colour(value, scale):
    """The scale's colour of a value as #rrggbb ('' for None, white when the scale is 0)."""
    if value is None or value != value:
        return ""
    share = 0.0 if not scale else max(-1.0, min(1.0, float(value) / scale))
    return tint(GAIN if share > 0 else LOSS, abs(share))


def tint(colour, share):
    """A colour #rrggbb mixed with white: share 0 is white, 1 the colour."""
    mixed = [int(round(_channel(ZERO, i) + share * (_channel(colour, i) - _channel(ZERO, i)))) for i in range(3)]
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


# ---- the cards, tables and cells of figures ---------------------------------------------------------

def sign_class(value):
    """The CSS class of a signed figure: red for a gain, green for a loss, as on the exchange's screens."""
    if value is None or value != value or value == 0:
        return ""
    return "pos" if value > 0 else "neg"


def card(key, value, detail="", css=""):
    """A card of the figures at the top of a page: its name, its value (text), a detail (HTML)."""
    return ('<div class="card"><div class="k">%s</div><div class="v %s">%s</div><div class="d">%s</div></div>'
            % (esc(key), css, esc(value), detail))


def cards(items):
    return '<div class="cards">%s</div>' % "".join(items)


def table(headers, rows, left=(), css="", head_titles=None):
    """A table of texts: headers (texts, escaped here), rows of cells (HTML); the columns named in ``left``
    are aligned left, the others (numbers) right. head_titles: {header: its tooltip}."""
    head_titles = head_titles or {}

    def th(h):
        title = ' title="%s"' % esc(head_titles[h]) if h in head_titles else ""
        return '<th class="t"%s>%s</th>' % (title, esc(h)) if h in left else "<th%s>%s</th>" % (title, esc(h))

    head = "".join(th(h) for h in headers)
    body = []
    for row in rows:
        cells = []
        for h, cell in zip(headers, row):
            cells.append('<td class="t">%s</td>' % cell if h in left else "<td>%s</td>" % cell)
        body.append("<tr>%s</tr>" % "".join(cells))
    opening = '<table class="%s">' % css if css else "<table>"
    return "%s<thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (opening, head, "".join(body))


def dash(reason):
    """The mark of a figure that cannot be computed; the reason shows on hover (and is in the data file)."""
    return '<span class="na" title="%s">%s</span>' % (esc(_(reason) if reason else _("cannot be computed")),
                                                     display.MISSING)


def _coloured(value, text, coloured):
    return '<span class="%s">%s</span>' % (sign_class(value), text) if coloured else text


def percent_cell(value, reason=None, signed=True, coloured=False, digits=display.PERCENT_DIGITS):
    """A percentage in a card or a table, or the dash that says why there is none."""
    if value is None:
        return dash(reason)
    return _coloured(value, display.percent(value, signed, digits), coloured)


def amount_cell(value, reason=None, coloured=False, signed=False):
    """A sum of money in a table whose column names its unit."""
    if value is None:
        return dash(reason)
    return _coloured(value, display.amount(value, signed), coloured)


def ratio_cell(value, reason=None, digits=display.RATIO_DIGITS):
    return dash(reason) if value is None else display.ratio(value, digits)


# ---- a table that fits the page: filters, sorting, the columns a click away ----------------------------

TABLE_CSS = """\
.qv-table .tools{display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center;margin:6px 0;font-size:13px}
.qv-table .tools select{font:inherit;padding:1px 4px}.qv-table .count{color:#666}
.qv-table .more{display:none}.qv-table table.all .more{display:table-cell}
.qv-table th{user-select:none}.qv-table tr:last-child th{cursor:pointer}.qv-table th[aria-sort=ascending]::after{content:" ▲"}
.qv-table th[aria-sort=descending]::after{content:" ▼"}
.qv-table th:first-child,.qv-table td:first-child{position:sticky;left:0;z-index:1;background:#fff}
.qv-table th:first-child{z-index:2;background:#eef1f5}
"""

# Plain JavaScript inline in the page (no library, no request): each table's filters show the rows whose
# attribute has the value chosen, its checkbox shows the columns left out, a click on a column's title sorts
# the rows by it (numbers by their value, texts as Chinese sorts them), a second click the other way.
TABLE_SCRIPT = """<script type="text/javascript">(function () {
document.querySelectorAll('[data-qv-table]').forEach(function (box) {
  var table = box.querySelector('table'), body = table.tBodies[0], rows = Array.from(body.rows);
  var count = box.querySelector('[data-count]');
  var heads = Array.from(table.tHead.rows[table.tHead.rows.length - 1].cells);  // the row of one title a column
  function apply() {
    var wanted = {};
    box.querySelectorAll('select[data-filter]').forEach(function (s) { if (s.value) wanted[s.dataset.filter] = s.value; });
    var shown = 0;
    rows.forEach(function (r) {
      var keep = Object.keys(wanted).every(function (k) { return r.getAttribute('data-' + k) === wanted[k]; });
      r.style.display = keep ? '' : 'none';
      if (keep) shown++;
    });
    if (count) count.textContent = count.dataset.count.replace('%(shown)s', shown).replace('%(all)s', rows.length);
  }
  box.querySelectorAll('select[data-filter]').forEach(function (s) { s.addEventListener('change', apply); });
  var more = box.querySelector('input[data-more]');
  if (more) more.addEventListener('change', function () { table.classList.toggle('all', more.checked); });
  heads.forEach(function (th, i) {
    th.addEventListener('click', function () {
      var down = th.getAttribute('aria-sort') === 'ascending';
      heads.forEach(function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', down ? 'descending' : 'ascending');
      rows.sort(function (a, b) {
        var x = a.cells[i], y = b.cells[i], ex = x.textContent === '', ey = y.textContent === '';
        if (ex || ey) return ex - ey;  // empty cells last, either way
        var u = x.getAttribute('data-v'), w = y.getAttribute('data-v');
        var c = u !== null && w !== null ? parseFloat(u) - parseFloat(w) : x.textContent.localeCompare(y.textContent, 'zh');
        return down ? -c : c;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
  apply();
});
})();</script>"""


class Row(object):
    """A row of a data table: its cells (HTML), the number each cell sorts by (None: by its text) and its
    attributes the filters choose by ({name: value})."""

    def __init__(self, cells, values=None, attributes=None):
        self.cells = cells
        self.values = values or [None] * len(cells)
        self.attributes = attributes or {}


def data_table(headers, rows, left=(), more=(), filters=(), css=""):
    """A table that fits the page: the columns named in ``more`` shown only when the reader asks for every
    column, the first column kept in view when the table scrolls sideways inside its box, a filter per
    (attribute, label, [(value, text)]) of ``filters``, every column sortable by a click on its title.
    Put TABLE_CSS in the page's CSS and TABLE_SCRIPT once after the last table."""
    def th(h):
        classes = " ".join(c for c in ("t" if h in left else "", "more" if h in more else "") if c)
        return '<th%s title="%s">%s</th>' % (' class="%s"' % classes if classes else "",
                                             esc(_("click to sort the rows by this column, again for the other way")),
                                             esc(h))

    body = []
    for row in rows:
        cells = []
        for h, cell, value in zip(headers, row.cells, row.values):
            classes = " ".join(c for c in ("t" if h in left else "", "more" if h in more else "") if c)
            sort = ' data-v="%r"' % float(value) if value is not None and value == value else ""
            cells.append("<td%s%s>%s</td>" % (' class="%s"' % classes if classes else "", sort, cell))
        attributes = "".join(' data-%s="%s"' % (k, esc(v)) for k, v in row.attributes.items())
        body.append("<tr%s>%s</tr>" % (attributes, "".join(cells)))
    tools = []
    for attribute, label, options in filters:
        choices = "".join('<option value="%s">%s</option>' % (esc(value), esc(text)) for value, text in options)
        tools.append('<label>%s <select data-filter="%s"><option value="">%s</option>%s</select></label>' % (
            esc(label), esc(attribute), esc(_("all")), choices))
    if more:
        tools.append('<label><input type="checkbox" data-more> %s</label>' % esc(
            _("show every column (%d more)") % len([h for h in headers if h in more])))
    tools.append('<span class="count" data-count="%s"></span>' % esc(_("%(shown)s of %(all)s rows shown")))
    opening = '<table class="%s">' % css if css else "<table>"
    return ('<div class="qv-table" data-qv-table><div class="tools">%s</div><div class="scroll">%s<thead><tr>%s'
            '</tr></thead><tbody>%s</tbody></table></div></div>' % (
                "".join(tools), opening, "".join(th(h) for h in headers), "".join(body)))
