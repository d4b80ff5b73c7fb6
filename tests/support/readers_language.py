"""What a person reads, and the English left in it: the check that catches texts nobody marked for the
catalogue. A run in Chinese may still show codes, file names and paths, option names, the names of
programs and formats and the module's own texts; any other run of Latin letters is an English word
that slipped through."""
import html as html_module
import json
import re

# Words a Chinese page or console line may hold: formats, programs and packages, font names, the
# strategy's remark prefix (the module's own text), units.
ALLOWED = frozenset("""
ETF CSV JSON HTML PNG SVG CNY UTF BOM GBK ANSI T+1 quorvane quorvane_sim quorvane-sim Velmora Python CPython pip
install plotly matplotlib Dask dask distributed optuna Debian Windows Linux Noto Sans CJK Source Han WenQuanYi SimHei
Microsoft YaHei fonts-noto-cjk wine SH SZ handlebar order_callback python NaN Infinity
auto gbk utf-8 fifo lifo open close none zh en robust raw backtest paper check status sweep calmar sharpe
sortino grid random tpe nsga2 nsga overfit whl range config
data import fetch list show akshare pyarrow openpyxl xlrd Excel TXT
""".split())  # the last lines: values of the options and the commands, as a user types them; the store's packages

_CODE = re.compile(r"\b\d{6}\.(?:SH|SZ)\b")
_OPTION = re.compile(r"(?<![\w-])--?[a-zA-Z][\w-]*(?:[ =][\w.:=-]+)?")  # an option with its value
_FILE = re.compile(r"[\w.-]*\.(?:html|csv|json|png|txt|log|tmp|svg|py|pyd|so|whl|zip|day|lc1|lc5|xlsx|xls|parquet)"
                   r"(?:\.gz)?(?![A-Za-z0-9])")
_PATH = re.compile(r"(?:[A-Za-z]:)?[\w.~-]*[/\\][^\s，。；：（）()]*")
_URL = re.compile(r"\b[a-z]+://[^\s）)，；]*")
_PLACEHOLDER = re.compile(r"%\{[^}]*\}")
_KEY = re.compile(r"\b(?:up|down|base|one|first|plan|is|sell|fallback|rebound|last|inflect)[A-Z]\w*\b|g\['\w+'\]")  # the module's own keys
_CHOICES = re.compile(r"\{[\w,.-]+\}|'[^'\n]*'|\butf-8\b", re.I)  # an option's choices, {zh,en}; what the user typed, quoted
_COLUMNS = re.compile(r"\b\w+(?:\[?,\[?\w+\]?)+(?:,\.\.\.)?")  # a file's columns, datetime,open,high
_NAME = re.compile(r"\bYYYY-MM-DD\b|\b[A-Z][A-Z0-9_]{2,}\b|\b\d+min\b|\b[a-z]+(?:_[a-z]+)+\b")  # and figures  # environment variables, metavars, date forms
_WORD = re.compile(r"[A-Za-z][A-Za-z+_'-]*[A-Za-z]")


def english_words(text):
    """The English words of a text meant for a Chinese reader (empty when there are none)."""
    for pattern in (_URL, _KEY, _PATH, _FILE, _CODE, _CHOICES, _OPTION, _PLACEHOLDER, _COLUMNS, _NAME):
        text = pattern.sub(" ", text)
    return [w for w in _WORD.findall(text) if w not in ALLOWED]


def english_lines(lines):
    """[(line, its English words)] of the lines that have any."""
    found = []
    for line in lines:
        words = english_words(line)
        if words:
            found.append((line, words))
    return found


_SCRIPT = re.compile(r"<script\b[^>]*>.*?</script>", re.S | re.I)
_STYLE = re.compile(r"<style\b[^>]*>.*?</style>", re.S | re.I)
_ATTRIBUTE = re.compile(r"\b(?:title|alt|aria-label)=\"([^\"]*)\"")
_TAG = re.compile(r"<[^>]*>")
_DRAW = re.compile(r"qvDraw\(\"[^\"]+\",(\{.*?\})\);</script>", re.S)


def page_texts(page):
    """The texts a reader sees on a page: the text between its tags, the hover titles, the images' and
    charts' labels, and the charts' texts (legend names, titles, axis titles, hover texts, cells)."""
    shown = _STYLE.sub("", _SCRIPT.sub("", page))
    texts = [html_module.unescape(a) for a in _ATTRIBUTE.findall(shown)]
    body = _TAG.sub("\n", shown)
    texts += [html_module.unescape(t).strip() for t in body.split("\n") if t.strip()]
    for figure in _DRAW.findall(page):
        texts += figure_texts(json.loads(figure))
    return texts


def figure_texts(figure):
    """The texts of a plotly figure a reader sees."""
    found = []

    def shown(value):
        if isinstance(value, str):
            found.append(_TAG.sub(" ", value.replace("<extra></extra>", "")))
        elif isinstance(value, list):
            for item in value:
                if isinstance(item, str):
                    shown(item)

    for trace in figure.get("data", []):
        for key in ("name", "hovertemplate", "hovertext", "text"):
            shown(trace.get(key))
        if trace.get("type") == "heatmap":
            shown(trace.get("x"))
            shown(trace.get("y"))
        shown(((trace.get("colorbar") or {}).get("title") or {}).get("text"))
    layout = figure.get("layout", {})
    for key, value in layout.items():
        if isinstance(value, dict):
            shown((value.get("title") or {}).get("text") if isinstance(value.get("title"), dict) else value.get("title"))
    for note in layout.get("annotations", []):
        shown(note.get("text"))
    return found
