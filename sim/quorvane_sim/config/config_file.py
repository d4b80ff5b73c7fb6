"""The strategy's user configuration file: its names, its keys and the kinds of their values, how
its bytes read, the text the module parses, and the one error type of its reading (config.reader
reads a file with these for every command).

The file is the inside of one JSON object without its outer braces, one member per
security: "512880.SH":{"name":"证券ETF","upPrice":1.3,...}, each line ending with a comma.
Full-width quotes, commas and colons are accepted; anything after the last "}" is ignored.
"""
import codecs
import json
import locale
import math

from ..i18n import _

# The keys the module requires in every member, in the order it tests them.
REQUIRED_KEYS = ("name", "upPrice", "downPrice", "upGridRate", "downGridRate", "oneGridAmount", "basePrice",
                 "firstBuyGrids", "firstBuyFlag", "planPositionAmount", "isAutoParam", "planTotalShares")
# Every key the module reads: the required ones and those it may do without.
KNOWN_KEYS = REQUIRED_KEYS + ("sellOnlyOneAtLoss",)

# The kinds of the values, in the order the module checks them once every required key is there.
TEXT, NUMBER, NOT_NEGATIVE = "text", "number", "not negative"
KINDS = (("name", TEXT), ("upPrice", NUMBER), ("downPrice", NUMBER), ("upGridRate", NOT_NEGATIVE),
         ("downGridRate", NUMBER), ("oneGridAmount", NOT_NEGATIVE), ("basePrice", NUMBER),
         ("firstBuyGrids", NOT_NEGATIVE), ("firstBuyFlag", TEXT), ("planPositionAmount", NUMBER),
         ("isAutoParam", TEXT), ("planTotalShares", NOT_NEGATIVE), ("sellOnlyOneAtLoss", TEXT))

FILE_NAMES = {"backtest": "test_quorvane_config.txt", "paper": "quorvane_config.txt"}
PARAM_FILE_NAMES = {"backtest": "test_quorvane_param.tmp", "paper": "quorvane_param.tmp"}
LOG_FILE_NAMES = {"backtest": "test_quorvane_log.log", "paper": "quorvane_log.log"}

# The full-width marks the module reads as the file's own, and what it reads them as.
FULL_WIDTH = (("\u201c", '"'), ("\u201d", '"'), ("\uff0c", ","), ("\uff1a", ":"))


class ConfigError(ValueError):
    """Why a configuration cannot be used, as one finding: ``kind`` says what it is (a kind of
    app.check's findings where it is one), ``code`` and ``key`` what it is about (None where none
    applies), ``at`` its (line, column) in the file (None where it has none), ``fields`` what its
    words are made of, ``reason`` its words without the file's name and str() its words with it, in
    the reader's language. Each command says it in its own words at its edge."""

    def __init__(self, kind, reason, message=None, code=None, key=None, at=None, **fields):
        ValueError.__init__(self, message or reason)
        self.kind = kind
        self.reason = reason
        self.code = code
        self.key = key
        self.at = at
        self.fields = fields

    @property
    def mismatch(self):
        """The bytes are not in the encoding --encoding names (the strategy itself would read them)."""
        return self.kind in MISMATCHES


# The kinds of ConfigError for bytes that are not in the encoding --encoding names.
MISMATCHES = ("not-utf-8-as-said", "not-gbk-as-said", "mark-said-gbk")


def file_encoding():
    """The encoding the module reads and writes its files in: the platform's default."""
    return locale.getpreferredencoding(False)


def _refuse_constant(token):
    raise ValueError(_("%s is no number of the file format (JSON has no NaN or Infinity)") % token)


def _finite_float(token):
    value = float(token)
    if math.isinf(value):
        raise ValueError(_("%s is too large for a number") % token)
    return value


def _shown(value):
    return json.dumps(value, ensure_ascii=False)


def wrong_kind(params):
    """(kind, key) of the first value of one member of the wrong kind, as the module tests them
    ('not-a-text', 'not-a-number' or 'negative'), or None."""
    for key, kind in KINDS:
        value = params.get(key)
        if value is None:
            continue  # only sellOnlyOneAtLoss may be absent here
        if kind == TEXT:
            if not isinstance(value, str):
                return "not-a-text", key
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            return "not-a-number", key
        elif kind == NOT_NEGATIVE and value < 0:
            return "negative", key
    return None


def normalised(text):
    """The text the module parses: the full-width quotation marks, comma and colon turned into
    their ASCII marks everywhere, inside texts too, one character for one (so every offset of the
    text is that of the file)."""
    for wide, narrow in FULL_WIDTH:
        if wide in text:
            text = text.replace(wide, narrow)
    return text


# The terminal's platform encoding: the Chinese code page of Windows, cp936, which Python calls gbk.
TERMINAL_ENCODING = "gbk"
# What --encoding takes: auto follows the module's own rule (valid UTF-8 is UTF-8, anything else is
# read in the terminal's encoding); gbk and utf-8 say what the file is.
ENCODING_CHOICES = ("auto", "gbk", "utf-8")


class Reading(object):
    """How a configuration file's bytes are read.

    text: the text the strategy trades (line ends as text mode gives them); encoding: the reading
    taken, 'utf-8', 'utf-8-sig' (a byte-order mark leads it) or 'gbk'; terminal: the encoding a
    run's folder plays for the files the module opens without naming one ('gbk'; None: the
    platform's); data: the bytes the run's folder gets as the configuration; other: the text of the
    other reading when the bytes read as UTF-8 and as GBK into different texts (else None); choice:
    what --encoding said; converted: data is the GBK text saved as UTF-8 with a byte-order mark,
    the one form in which the module reads what --encoding gbk says of bytes that are valid UTF-8;
    edited: text and data are the file's with some values changed (config.rewrite), no longer the
    file's own bytes."""

    def __init__(self, text, encoding, terminal, data, other=None, choice="auto", converted=False, edited=False):
        self.text = text
        self.encoding = encoding
        self.terminal = terminal
        self.data = data
        self.other = other
        self.choice = choice
        self.converted = converted
        self.edited = edited

    @property
    def ambiguous(self):
        return self.other is not None


def where(data, at, encoding="utf-8"):
    """(line, column) of the byte at offset ``at`` of ``data``, the column counted in the characters
    of ``encoding``, in which the bytes before it read."""
    start = data.rfind(b"\n", 0, at) + 1
    line = data.count(b"\n", 0, at) + 1
    column = len(data[start:at].decode(encoding, "replace")) + 1
    return line, column


def _bad_byte(kind, data, error, text):
    """The ConfigError of ``kind`` for the byte at which ``error`` (a UnicodeDecodeError) stopped;
    text: its words, a %-format of the byte's words."""
    line, column = where(data, error.start, error.encoding)
    byte = bytearray(data[error.start:error.start + 1])[0]
    return ConfigError(kind, text % (_("byte 0x%02x at line %d, column %d") % (byte, line, column)), byte=byte,
                       at=(line, column))


def read_bytes(data, choice="auto"):
    """The Reading of a configuration file's bytes under ``choice`` (auto, gbk or utf-8).

    auto reads as the module reads: valid UTF-8 as UTF-8 (a leading byte-order mark dropped), any
    other bytes in the terminal's encoding, GBK, whatever this platform's own. Raises ConfigError
    for bytes that are not what ``choice`` says (its ``mismatch``), or neither UTF-8 nor GBK (kind
    'unreadable'), with the byte and its place."""
    if choice not in ENCODING_CHOICES:
        raise ValueError(_("choice must be one of %s") % ", ".join(ENCODING_CHOICES))
    mark = data.startswith(codecs.BOM_UTF8)
    try:
        utf8 = data[len(codecs.BOM_UTF8) if mark else 0:].decode("utf-8")
    except UnicodeDecodeError as error:
        if choice == "utf-8":
            raise _bad_byte("not-utf-8-as-said", data, error, _(
                "it is not UTF-8 text (%s), as --encoding utf-8 says: the strategy reads it in the terminal's "
                "encoding, GBK; leave --encoding out to read it so"))
        try:
            gbk = data.decode(TERMINAL_ENCODING)
        except UnicodeDecodeError as error:
            raise _bad_byte("unreadable", data, error, _(
                "it is neither UTF-8 nor GBK text (%s; the strategy reads a configuration that is valid UTF-8 as "
                "UTF-8, any other in GBK, the terminal's encoding)"))
        return Reading(_text_mode_lines(gbk), "gbk", TERMINAL_ENCODING, data, choice=choice)
    gbk = None
    if not mark:
        try:
            gbk = data.decode(TERMINAL_ENCODING)
        except UnicodeDecodeError as error:
            if choice == "gbk":
                raise _bad_byte("not-gbk-as-said", data, error, _(
                    "it is not GBK text (%s), as --encoding gbk says, but UTF-8: leave --encoding out to read it as "
                    "the strategy does"))
    elif choice == "gbk":
        raise ConfigError("mark-said-gbk", _("it begins with the byte-order mark of UTF-8, so it is UTF-8 text, not "
                                             "GBK as --encoding gbk says: leave --encoding out to read it as the "
                                             "strategy does"))
    differs = gbk is not None and gbk != utf8
    utf8 = _text_mode_lines(utf8)
    if choice == "gbk":
        gbk = _text_mode_lines(gbk)
        if not differs:
            return Reading(gbk, "gbk", TERMINAL_ENCODING, data, choice=choice)
        return Reading(gbk, "gbk", TERMINAL_ENCODING, codecs.BOM_UTF8 + data.decode(TERMINAL_ENCODING).encode("utf-8"),
                       other=utf8, choice=choice, converted=True)
    return Reading(utf8, "utf-8-sig" if mark else "utf-8", None, data,
                   other=_text_mode_lines(gbk) if differs else None, choice=choice)


def _text_mode_lines(text):
    """Line ends as the module's text-mode read gives them: every \r\n and \r become \n."""
    return text.replace("\r\n", "\n").replace("\r", "\n")


