"""What a person probably meant: the close match of a misspelt key or code, and the exchange of a
code written without one."""
import difflib
import re

# The exchanges by the first digit of an A-share code: Shanghai's funds (5), shares (6) and B shares
# (9); Shenzhen's shares (0, 3), funds and bonds (1) and B shares (2); Beijing's (4, 8).
_EXCHANGE_BY_FIRST_DIGIT = {"5": "SH", "6": "SH", "9": "SH", "0": "SZ", "1": "SZ", "2": "SZ", "3": "SZ",
                            "4": "BJ", "8": "BJ"}
_BARE = re.compile(r"^\d{6}$")
_WITH_EXCHANGE = re.compile(r"^(\d{6})\.([A-Za-z]{2})$")
EXCHANGES = ("SH", "SZ", "BJ")


def close_match(word, choices):
    """The choice closest to ``word`` when one is close enough to be a slip of the hand, else None."""
    found = difflib.get_close_matches(word, list(choices), n=1, cutoff=0.75)
    return found[0] if found else None


def meant_code(text, known=()):
    """The code that ``text`` probably means when it lacks its exchange or writes it in lower case
    ('510880' or '510880.sh': '510880.SH'); a code of ``known`` with the same number comes first.
    None when ``text`` is neither."""
    text = text.strip()
    number = None
    if _BARE.match(text):
        number = text
    else:
        parts = _WITH_EXCHANGE.match(text)
        if parts and parts.group(2) != parts.group(2).upper():
            number = parts.group(1)
            if parts.group(2).upper() in EXCHANGES:
                guess = "%s.%s" % (number, parts.group(2).upper())
                return guess
    if number is None:
        return None
    for code in known:
        if code.split(".")[0] == number:
            return code
    exchange = _EXCHANGE_BY_FIRST_DIGIT.get(number[0])
    return "%s.%s" % (number, exchange) if exchange else None


def nearest_code(text, known):
    """The code of ``known`` that ``text`` probably means: its number without the exchange, its
    exchange in lower case, or a close match (None when there is none)."""
    meant = meant_code(text, known)
    if meant in known:
        return meant
    return close_match(text.strip().upper(), known)
