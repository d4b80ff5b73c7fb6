"""Security codes as the terminal knows them: the symbol, a dot and the exchange in capitals
(510880.SH, 159915.SZ), and the code a person probably meant by one written otherwise."""
import json
import re

from ..i18n import N_

# The whole text must be the code: fullmatch, since "$" also matches before a final line break.
CODE = re.compile(r"[0-9A-Za-z]+\.[A-Z]+")
_ANY_CASE = re.compile(r"([0-9A-Za-z]+)\.([A-Za-z]+)")
_BARE = re.compile(r"\d{6}")
_WITH_EXCHANGE = re.compile(r"(\d{6})\.([A-Za-z]{2})")
EXCHANGES = ("SH", "SZ", "BJ")
# The exchanges by the first digit of an A-share code: Shanghai's funds (5), shares (6) and B shares
# (9); Shenzhen's shares (0, 3), funds and bonds (1) and B shares (2); Beijing's (4, 8).
EXCHANGE_BY_FIRST_DIGIT = {"5": "SH", "6": "SH", "9": "SH", "0": "SZ", "1": "SZ", "2": "SZ", "3": "SZ",
                           "4": "BJ", "8": "BJ"}

# What is wrong with a code of a configuration, by kind; the fields: code (as written, quoted where
# it holds blanks), meant (the code to write). check and the runs say these same words.
TEXTS = {
    "exchange-case": N_("%(code)s: the exchange in lower case, which the terminal does not know: write %(meant)s"),
    "code-blank": N_("%(code)s: a code with blank characters in it, which the terminal does not know: write "
                     "%(meant)s"),
    "no-exchange": N_("%(code)s: a code without its exchange, which the terminal does not know: write %(meant)s"),
    "not-a-code": N_("%(code)s: no security code with its exchange (such as 510880.SH or 159915.SZ), which the "
                     "terminal does not know"),
}


def is_code(text):
    """Whether ``text`` is a code the terminal knows the form of."""
    return CODE.fullmatch(text) is not None


def meant_code(text, known=()):
    """The code that ``text`` probably means when it lacks its exchange or writes it in lower case
    ('510880' or '510880.sh': '510880.SH'); a code of ``known`` with the same number comes first.
    None when ``text`` is neither."""
    text = text.strip()
    number = None
    if _BARE.fullmatch(text):
        number = text
    else:
        parts = _WITH_EXCHANGE.fullmatch(text)
        if parts and parts.group(2) != parts.group(2).upper():
            number = parts.group(1)
            if parts.group(2).upper() in EXCHANGES:
                return "%s.%s" % (number, parts.group(2).upper())
    if number is None:
        return None
    for code in known:
        if code.split(".")[0] == number:
            return code
    exchange = EXCHANGE_BY_FIRST_DIGIT.get(number[0])
    return "%s.%s" % (number, exchange) if exchange else None


def code_fault(code):
    """(kind, meant) of a code the terminal does not know (a key of TEXTS; meant: the code to write,
    or None), or None for a code it knows."""
    if is_code(code):
        return None
    bare = "".join(code.split())
    if bare != code and (is_code(bare) or meant_code(bare)):
        return "code-blank", bare if is_code(bare) else meant_code(bare)
    parts = _ANY_CASE.fullmatch(code)
    if parts:
        return "exchange-case", "%s.%s" % (parts.group(1), parts.group(2).upper())
    meant = meant_code(code)
    if meant:
        return "no-exchange", meant
    return "not-a-code", None


def shown_code(code):
    """The code as a finding shows it: as written, or in double quotes with escapes when it holds a
    blank or another character that would not show (a line break, a tab, a control character)."""
    if all(c.isprintable() and not c.isspace() for c in code) and code:
        return code
    return json.dumps(code, ensure_ascii=False)
