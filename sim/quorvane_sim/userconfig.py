"""The strategy's user configuration file, read the way the module reads it, so that the
command line knows which securities a run trades before the run starts.

The file is the inside of one JSON object without its outer braces, one member per
security: "512880.SH":{"name":"证券ETF","upPrice":1.3,...}, each line ending with a comma.
Full-width quotes, commas and colons are accepted; anything after the last "}" is ignored.
"""
import codecs
import collections
import io
import json
import locale
import math

# The keys the module requires in every member, in the order it tests them.
REQUIRED_KEYS = ("name", "upPrice", "downPrice", "upGridRate", "downGridRate", "oneGridAmount", "basePrice",
                 "firstBuyGrids", "firstBuyFlag", "planPositionAmount", "isAutoParam", "planTotalShares")

# The kinds of the values, in the order the module checks them once every required key is there.
TEXT, NUMBER, NOT_NEGATIVE = "text", "number", "not negative"
KINDS = (("name", TEXT), ("upPrice", NUMBER), ("downPrice", NUMBER), ("upGridRate", NOT_NEGATIVE),
         ("downGridRate", NUMBER), ("oneGridAmount", NOT_NEGATIVE), ("basePrice", NUMBER),
         ("firstBuyGrids", NOT_NEGATIVE), ("firstBuyFlag", TEXT), ("planPositionAmount", NUMBER),
         ("isAutoParam", TEXT), ("planTotalShares", NOT_NEGATIVE), ("sellOnlyOneAtLoss", TEXT))

FILE_NAMES = {"backtest": "test_quorvane_config.txt", "paper": "quorvane_config.txt"}
PARAM_FILE_NAMES = {"backtest": "test_quorvane_param.tmp", "paper": "quorvane_param.tmp"}
LOG_FILE_NAMES = {"backtest": "test_quorvane_log.log", "paper": "quorvane_log.log"}

_FULL_WIDTH = (("\u201c", '"'), ("\u201d", '"'), ("\uff0c", ","), ("\uff1a", ":"))


class ConfigError(ValueError):
    """The file cannot be read, or the module would refuse it."""


def file_encoding():
    """The encoding the module reads and writes its files in: the platform's default."""
    return locale.getpreferredencoding(False)


def _refuse_constant(token):
    raise ValueError("%s is no number of the file format (JSON has no NaN or Infinity)" % token)


def _finite_float(token):
    value = float(token)
    if math.isinf(value):
        raise ValueError("%s is too large for a number" % token)
    return value


def _shown(value):
    return json.dumps(value, ensure_ascii=False)


def wrong_kind(code, params):
    """What is wrong with the kind of a value of one member, as the module sees it ('' if nothing)."""
    for key, kind in KINDS:
        value = params.get(key)
        if value is None:
            continue  # only sellOnlyOneAtLoss may be absent here
        if kind == TEXT:
            if not isinstance(value, str):
                return "%s: %s must be a text in double quotes, not %s" % (code, key, _shown(value))
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            return "%s: %s must be a number, not %s" % (code, key, _shown(value))
        elif kind == NOT_NEGATIVE and value < 0:
            return "%s: %s cannot be negative (%s)" % (code, key, _shown(value))
    return ""


def read_text(path):
    """A configuration file's text, read as the module reads it, in text mode, and the encoding
    the module then writes the file back in: UTF-8 when the file is valid UTF-8 ("utf-8-sig" when
    a byte-order mark leads it, which is taken off), otherwise the platform's encoding (the rule
    of decode_config). UnicodeDecodeError when neither fits."""
    try:
        with io.open(path, "r", encoding="utf-8") as handle:
            text = handle.read()
    except UnicodeDecodeError:
        with io.open(path, "r", encoding=file_encoding()) as handle:
            return handle.read(), file_encoding()
    if text.startswith("\ufeff"):
        return text[1:], "utf-8-sig"
    return text, "utf-8"


def decode_config(data):
    """The text of a configuration file's bytes, decoded as the module decodes them: UTF-8 when
    the bytes are UTF-8 (a leading byte-order mark dropped), else the platform's default
    encoding. Returns (text, encoding); raises ConfigError when neither decodes them."""
    body = data[len(codecs.BOM_UTF8):] if data.startswith(codecs.BOM_UTF8) else data
    try:
        return _text_mode_lines(body.decode("utf-8")), "UTF-8"
    except UnicodeDecodeError:
        pass
    encoding = file_encoding()
    try:
        if codecs.lookup(encoding).name == "utf-8":
            raise ConfigError("it is not UTF-8 text")
        return _text_mode_lines(data.decode(encoding)), encoding
    except (UnicodeDecodeError, LookupError):
        raise ConfigError("it is neither UTF-8 nor %s text" % encoding)


def _text_mode_lines(text):
    """Line ends as the module's text-mode read gives them: every \r\n and \r become \n."""
    return text.replace("\r\n", "\n").replace("\r", "\n")


def parse_text(text):
    """Members of a configuration text as an ordered {code: parameters}. Raises ConfigError."""
    if len(text) < 10:
        raise ConfigError("it holds fewer than 10 characters, which the module reads as "
                          "'all plans completed or bad parameters'")
    for wide, narrow in _FULL_WIDTH:
        text = text.replace(wide, narrow)
    end = text.rfind("}")
    body = text[:end + 1] if end >= 0 else ""
    try:
        members = json.loads("{" + body + "}", object_pairs_hook=collections.OrderedDict,
                             parse_constant=_refuse_constant, parse_float=_finite_float)
    except ValueError as error:
        raise ConfigError("it is not a list of \"CODE\":{...}, members: %s" % error)
    for code, params in members.items():
        if not isinstance(params, dict):
            raise ConfigError("the value of %s is not an object {...}" % code)
        for key in REQUIRED_KEYS:
            if params.get(key) is None:
                raise ConfigError("%s has no %s" % (code, key))
        wrong = wrong_kind(code, params)
        if wrong:
            raise ConfigError(wrong)
        if not params["upPrice"] > params["downPrice"]:
            raise ConfigError("%s: upPrice %s is not above downPrice %s"
                              % (code, params["upPrice"], params["downPrice"]))
    return members


def read(path):
    """Read and check a configuration file; returns (text, members)."""
    try:
        text, _ = read_text(path)
    except UnicodeDecodeError:
        raise ConfigError("%s is neither UTF-8 nor %s text (the module reads a configuration that is valid "
                          "UTF-8 as UTF-8, any other in the platform's default encoding)" % (path, file_encoding()))
    except (IOError, OSError) as error:
        raise ConfigError("cannot read configuration %s: %s" % (path, error.strerror or error))
    try:
        members = parse_text(text)
    except ConfigError as error:
        raise ConfigError("configuration %s: %s" % (path, error))
    if not members:
        raise ConfigError("configuration %s lists no securities: the strategy reads it up to its last '}', "
                          "and no complete \"CODE\":{...} entry is there" % path)
    return text, members
