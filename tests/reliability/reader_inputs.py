"""Damaged and random texts for the two parameter files, as hypothesis strategies.

A text is built as JSON-like source from tokens (so that most examples get past the parser
and reach the per-key checks), then damaged: full-width punctuation put in anywhere, cut,
spliced, re-encoded or replaced by random bytes.
"""
import functools
import json

from hypothesis import strategies as st

USER_KEYS = ("name", "planTotalShares", "isAutoParam", "basePrice", "upPrice", "downPrice", "upGridRate",
             "downGridRate", "oneGridAmount", "firstBuyFlag", "firstBuyGrids", "planPositionAmount",
             "sellOnlyOneAtLoss")
SYSTEM_KEYS = ("code", "fallbackRate", "reboundRate", "max_price", "min_price", "lastTradeType",
               "inflectPointRestart", "lastCloseDate", "lastClosePrice")
CODES = ("512880.SH", "512660.SH", "159915.SZ", "510300.SH")
FULL_WIDTH = {'"': ("\u201c", "\u201d"), ",": ("\uff0c",), ":": ("\uff1a",)}

# Texts the strategy's values really hold, and characters that make trouble in files and on consoles.
WORDS = ("证券ETF", "是", "否", "手工填写", "自动买入", "买入", "卖出", "半坡重启", "半坡累计", "20000101",
         "20240105", "", "1.3", "0", "null")
AWKWARD = "\"\\/\n\r\t\x00\x1f\u201c\u201d\uff0c\uff1a{}[]:,\u2028\ufeff\ud7ff\U0001f600"

numbers = st.one_of(
    st.integers(-10 ** 6, 10 ** 6).map(str),
    st.integers().map(str),
    st.floats(allow_nan=False, allow_infinity=False).map(repr),
    st.sampled_from(["NaN", "Infinity", "-Infinity", "1e400", "-1e400", "1e-400", "4.9e-324", "-0.0", "-0",
                     "1.7976931348623157e308", "2.2250738585072014e-308", "0.1e1", "1E+2",
                     "123456789012345678901234567890.5"]),
    st.text("0123456789", min_size=15, max_size=6000).filter(lambda s: s[0] != "0"),  # past the int-digit limit
)
texts = st.one_of(
    st.sampled_from(WORDS),
    st.text(st.sampled_from(AWKWARD) | st.characters(blacklist_categories=("Cs",)), max_size=12),
).flatmap(lambda s: st.sampled_from([json.dumps(s, ensure_ascii=False), json.dumps(s)]))
escapes = st.sampled_from(['"\\ud800"', '"\\udfff\\ud800"', '"\\u0000"', '"a\\"b"', '"\\\\"'])  # lone surrogates
literals = st.sampled_from(["true", "false", "null", "[]", "{}", "[[]]", "{\"\":{}}"])
# Not JSON: each ends the parse.
bad_tokens = st.sampled_from(["00", "01", "1.", ".5", "+1", "0x10", "1_000", "True", "None", "nul", '"\\x41"',
                              '"\\u12"', '"tab\there"', "'a'", "", "[1,]", "{,}"])


def nest_with(depth, form):
    """Nesting depth deep: lists, objects, both in turn; form 3 is never closed."""
    return ("[" * depth + "]" * depth, '{"a":' * depth + "1" + "}" * depth, '{"a":[' * depth + "]}" * depth,
            "[" * depth)[form]


def nest(depth):
    return nest_with(depth, depth % 3)


def nested(depth):
    return st.integers(0, 3).map(lambda form: nest_with(depth, form))


@functools.lru_cache(maxsize=None)
def values(max_depth):
    scalar = numbers | texts | escapes | literals
    return st.recursive(
        scalar,
        lambda inner: st.one_of(
            st.lists(inner, max_size=4).map(lambda xs: "[" + ",".join(xs) + "]"),
            st.lists(st.tuples(texts, inner), max_size=4).map(
                lambda kv: "{" + ",".join(k + ":" + v for k, v in kv) + "}"),
            st.integers(2, max_depth).map(nest),
        ),
        max_leaves=6)


PAIRS = {"upPrice": "downPrice", "lastCloseDate": "lastClosePrice"}


def record(keys, good, max_depth, bad=True):
    """A record: each key of the file kept with its good value, dropped, repeated or of another kind.
    The two bounds (and the two reference-close members) often come as a pair from their own pool,
    so that equal, crossed and mixed-kind pairs are frequent."""
    def build(draw):
        good = dict(good_values)
        for first, second in PAIRS.items():
            if first in good and draw(st.integers(0, 2)) == 2:
                good[first] = draw(st.sampled_from(ALTERNATIVES[first]))
                good[second] = draw(st.sampled_from(ALTERNATIVES[second]))
        items = []
        for key in keys:
            choice = draw(st.integers(0, 39))  # hypothesis favours small draws: the good value
            if choice == 34:
                continue  # absent
            if choice < 30 or choice == 39:
                value = good[key]
            elif choice < 34:
                value = draw(st.sampled_from(ALTERNATIVES.get(key, ALTERNATIVES["*"])))
            elif choice == 35:
                value = "null"
            else:
                value = draw(bad_tokens if choice == 38 and bad else values(max_depth))
            items.append((json.dumps(key, ensure_ascii=False), value))
            if choice == 39:  # the same key again, later
                items.append((json.dumps(key), draw(values(max_depth))))
        extra = draw(st.lists(st.tuples(texts, values(max_depth)), max_size=2))
        items += extra
        order = draw(st.permutations(range(len(items)))) if draw(st.booleans()) else range(len(items))
        return "{" + ",".join(items[i][0] + ":" + items[i][1] for i in order) + "}"
    good_values = good

    @st.composite
    def a_record(draw):
        return build(draw)
    return a_record()


# Values of the right kind, or nearly: bounds equal or crossed, texts where numbers belong, ...
PRICE_LIKE = ("1", "0.84", "1.0", "0.840", "0", "-0.0", "true", "false", "1e400", "-1e400", "NaN", '"1"', '"0.84"',
              '"a"', "[1]", "[0.84]", "{}", "99999999999999999999999")
ALTERNATIVES = {"upPrice": PRICE_LIKE, "downPrice": PRICE_LIKE,
                "sellOnlyOneAtLoss": ('"是"', '"否"', "null", "1", '""'),
                "lastCloseDate": ('"20000101"', "20240105", "null", '""', "1.5"),
                "lastClosePrice": ("0", "0.0", "null", '"1.05"', "-1"),
                "*": ("0", "1", "-1", "0.5", '""', '"否"', "true", "[]", "{}", "NaN")}
GOOD_USER = {"name": '"证券ETF"', "planTotalShares": "0", "isAutoParam": '"否"', "basePrice": "0.892",
             "upPrice": "1", "downPrice": "0.84", "upGridRate": "0.01", "downGridRate": "0.008",
             "oneGridAmount": "1000", "firstBuyFlag": '"手工填写"', "firstBuyGrids": "2",
             "planPositionAmount": "2000", "sellOnlyOneAtLoss": '"否"'}


def good_system(code):
    return {"code": json.dumps(code), "fallbackRate": "0.002", "reboundRate": "0.002", "max_price": "1.2",
            "min_price": "0.95", "lastTradeType": '"买入"', "inflectPointRestart": '"半坡重启"',
            "lastCloseDate": '"20240105"', "lastClosePrice": "1.05"}


@st.composite
def member_list(draw, system, max_depth, members=(1, 1, 1, 2, 2, 3, 4, 0), plain=False):
    """The inside of the object: "code":{...}, per line."""
    n = draw(st.sampled_from(members))
    lines = []
    for _ in range(n):
        code = draw(st.sampled_from(CODES) | st.text(max_size=6))
        key = json.dumps(code, ensure_ascii=draw(st.booleans()))
        if draw(st.integers(0, 9)) == 9:
            value = draw(values(max_depth))  # a member that is not an object
        elif system:
            value = draw(record(SYSTEM_KEYS, good_system(code), max_depth, bad=not plain))
        else:
            value = draw(record(USER_KEYS, GOOD_USER, max_depth, bad=not plain))
        lines.append(key + ":" + value)
    sep = draw(st.sampled_from([",\n", ",", ",\r\n", "\n", " , "]))
    text = sep.join(lines) + (sep if draw(st.booleans()) else "")
    if plain:
        return text
    if draw(st.integers(0, 9)) == 9:
        text = "{" + text + "}"  # the user's own outer braces
    return text + draw(st.sampled_from(["", "\n", "以上是我的网格", "}", "} trailing {", "\x00"]))


@st.composite
def damaged(draw, text):
    """Full-width punctuation in some or every place, cuts, splices and deletions."""
    for _ in range(draw(st.sampled_from([0, 0, 0, 1, 1, 2, 3]))):
        op = draw(st.integers(0, 5))
        if op == 0 and text:  # every one of a kind of punctuation made full-width
            ch = draw(st.sampled_from(sorted(FULL_WIDTH)))
            text = text.replace(ch, draw(st.sampled_from(FULL_WIDTH[ch])))
        elif op == 1 and text:  # one place
            spots = [i for i, c in enumerate(text) if c in FULL_WIDTH]
            if spots:
                i = draw(st.sampled_from(spots))
                text = text[:i] + draw(st.sampled_from(FULL_WIDTH[text[i]])) + text[i + 1:]
        elif op == 2:  # cut
            text = text[:draw(st.integers(0, len(text)))]
        elif op == 3:  # something spliced in
            i = draw(st.integers(0, len(text)))
            text = text[:i] + draw(st.text(max_size=4) | st.sampled_from(["}", "{", '"', "\\", ",", ":"])) + text[i:]
        elif op == 4 and text:  # a span removed
            i = draw(st.integers(0, len(text) - 1))
            text = text[:i] + text[draw(st.integers(i, len(text))):]
        elif op == 5:  # every ASCII punctuation mark full-width, as typed on a Chinese keyboard
            text = text.replace(",", "\uff0c").replace(":", "\uff1a")
            quotes = iter(range(10 ** 6))
            text = "".join(("\u201c" if next(quotes) % 2 == 0 else "\u201d") if c == '"' else c for c in text)
    return text


@st.composite
def clean_file(draw, system):
    """A well-formed file in UTF-8 whose records hold every kind of value: only the keys and
    their values are wrong, so every example reaches the checks of each key."""
    text = draw(member_list(system, 4, members=(1, 1, 2, 3), plain=True))
    return text.encode("utf-8", "surrogatepass")


@st.composite
def file_bytes(draw, system, max_depth=8):
    """The bytes of a file (None: no file)."""
    kind = draw(st.integers(0, 19))
    if kind == 19:
        return None
    if kind == 18:
        return draw(st.binary(max_size=300))  # random bytes
    text = draw(damaged(draw(member_list(system, max_depth))))
    encoding = draw(st.sampled_from(["utf-8"] * 8 + ["utf-8-sig", "gbk", "utf-16", "latin-1", "flip"]))
    if encoding == "flip":
        data = bytearray(text.encode("utf-8", "surrogatepass"))
        if data:
            i = draw(st.integers(0, len(data) - 1))
            data[i] = draw(st.integers(0x80, 0xff))  # an invalid or cut sequence
        return bytes(data)
    return text.encode(encoding, "surrogatepass" if encoding.startswith("utf") else "replace")
