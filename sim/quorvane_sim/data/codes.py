"""Security codes: the exchange of a six-digit number, the code a file's name or title holds, and what
the code says about its prices (a fund's in thousandths of a yuan, a share's in hundredths) and its
daily price limit."""
import os
import re

from ..config.codes import EXCHANGE_BY_FIRST_DIGIT

CODE = re.compile(r"^[0-9]{6}\.(SH|SZ|BJ)$")

# A code in a file's name or title: 510300.SH, SH510300, sh#510300, SH#510300, or the number alone.
_WITH_SUFFIX = re.compile(r"(?<![0-9])([0-9]{6})\.(SH|SZ|BJ)(?![A-Za-z])", re.I)
_WITH_PREFIX = re.compile(r"(?<![A-Za-z])(SH|SZ|BJ)#?([0-9]{6})(?![0-9])", re.I)
_BARE = re.compile(r"(?<![0-9])([0-9]{6})(?![0-9])")


def exchange_of(number):
    """The exchange of a six-digit number by its first digit, None when no A-share code starts so."""
    return EXCHANGE_BY_FIRST_DIGIT.get(number[:1])


def code_in(text):
    """(code, guessed) of the first code ``text`` holds: guessed is True when the text gives the number
    alone and the exchange comes from its first digit; (None, False) when it holds none."""
    for pattern, number_at, exchange_at in ((_WITH_SUFFIX, 1, 2), (_WITH_PREFIX, 2, 1)):
        found = pattern.search(text)
        if found:
            return "%s.%s" % (found.group(number_at), found.group(exchange_at).upper()), False
    found = _BARE.search(text)
    if found and exchange_of(found.group(1)):
        return "%s.%s" % (found.group(1), exchange_of(found.group(1))), True
    return None, False


def code_of_file(path):
    """(code, guessed) from a file's name, as code_in gives it."""
    return code_in(os.path.basename(path))


def is_fund(code):
    """Funds trade in steps of 0.001 CNY: Shanghai's 5xxxxx, Shenzhen's 15xxxx, 16xxxx and 18xxxx."""
    number, _, exchange = code.partition(".")
    return (exchange == "SH" and number.startswith("5")) or \
        (exchange == "SZ" and number.startswith(("15", "16", "18")))


def is_bond(code):
    """Bonds and convertibles (Shanghai's 1xxxxx, Shenzhen's 10-13xxxx): no daily price limit of 10 %."""
    number, _, exchange = code.partition(".")
    return (exchange == "SH" and number.startswith("1")) or (exchange == "SZ" and number.startswith(("10", "11", "12", "13")))


def decimals(code):
    """The decimals of the code's prices: 3 for funds and bonds, 2 for shares."""
    return 3 if is_fund(code) or is_bond(code) else 2


def price_limit(code):
    """The daily price limit as a fraction of the previous close, None where there is no such limit:
    30 % in Beijing, 20 % on the growth boards (300xxx, 301xxx in Shenzhen, 688xxx, 689xxx in
    Shanghai), 10 % elsewhere (funds and the main boards; special treatment's 5 % is not told by
    the code)."""
    number, _, exchange = code.partition(".")
    if is_bond(code):
        return None
    if exchange == "BJ":
        return 0.30
    if (exchange == "SZ" and number.startswith(("300", "301"))) or \
            (exchange == "SH" and number.startswith(("688", "689"))):
        return 0.20
    return 0.10
