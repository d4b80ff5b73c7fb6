"""The one reading of a configuration file, for every command: its bytes, their encoding (as
--encoding says), the text the module parses, its members as the module reads them, its layout,
and whether the strategy would trade it, with the one ConfigError that says why not.

The module reads the text (UTF-8 when it is valid UTF-8, a leading byte-order mark dropped, else
the terminal's GBK), refuses one of fewer than 10 characters, turns the full-width quotation marks,
comma and colon into ASCII, keeps the text up to its last "}", wraps it in braces and parses one
JSON object (a repeated member keeps its last value at the place of its first); then it tests each
member in order: an object, every required key, the kinds of the values, the bounds. The terminal
then knows only codes with their exchange in capitals.
"""
import collections
import io
import json
import os

from ..i18n import _
from . import codes, config_file
from .config_file import ConfigError
from .layout import Layout


class ConfigFile(object):
    """A configuration file as read: ``path`` (None for bytes of no file), ``data`` its bytes,
    ``reading`` how they read (a config_file.Reading; None when they are neither UTF-8 nor GBK),
    ``text`` the text as read (line ends as text mode gives them), ``members`` {code: parameters}
    as the module parses them (None when it cannot), ``refusal`` the ConfigError for which the
    strategy would not trade it (None when it would), ``layout`` where everything stands."""

    def __init__(self, path, data, reading, members, refusal):
        self.path = path
        self.data = data
        self.reading = reading
        self.text = reading.text if reading is not None else None
        self.members = members
        self.refusal = refusal
        self._layout = None

    @property
    def layout(self):
        """The Layout of the text (None without a text), made when first asked for."""
        if self._layout is None and self.text is not None:
            self._layout = Layout(self.text)
        return self._layout

    def accepted(self):
        """The members, when the strategy would trade the file; raises its refusal otherwise."""
        if self.refusal is not None:
            raise self.refusal
        return self.members


def read_configuration(path, encoding="auto", data=None):
    """The configuration file at ``path`` read as the module reads it, its bytes taken as
    ``encoding`` says (auto, gbk or utf-8: see config_file.read_bytes): a ConfigFile. ``data``: its
    bytes, already read (``path`` then only names it). Raises ConfigError when there is no
    configuration to read: no such file (kind 'no-file'), a folder ('folder'), a file that cannot be
    opened ('cannot-open'), bytes not in the encoding named (its ``mismatch``)."""
    if data is None:
        data = _file_bytes(path)
    try:
        reading = config_file.read_bytes(data, encoding)
    except ConfigError as error:
        if error.mismatch:
            raise _named(error, path)
        return ConfigFile(path, data, None, None, _named(error, path))
    members, refusal = judge(reading.text, path)
    config = ConfigFile(path, data, reading, members, refusal)
    if refusal is not None and "layout" in refusal.fields:
        config._layout = refusal.fields["layout"]  # made already, to say why it does not parse
    return config


def _file_bytes(path):
    try:
        with io.open(path, "rb") as handle:
            return handle.read()
    except (IOError, OSError) as error:
        if not os.path.lexists(path):
            raise ConfigError("no-file", _("configuration %s does not exist") % path)
        if os.path.isdir(path):
            raise ConfigError("folder", _("configuration %s is a folder, not a file") % path)
        reason = error.strerror or str(error)
        raise ConfigError("cannot-open", reason, message=_("cannot read configuration %s: %s") % (path, reason))


def _named(error, path):
    """The error with the file's name in its words."""
    if path is not None:
        error.args = (_("configuration %s: %s") % (path, error.reason),)
    return error


def _refusal(kind, reason, path, code=None, key=None, at=None, **fields):
    error = ConfigError(kind, reason, code=code, key=key, at=at, **fields)
    return _named(error, path)


def parse(text):
    """The members of a text as the module parses them: an ordered {code: value}. Raises
    ValueError (json's, or its number hooks': NaN, Infinity, a number beyond a double) or
    RecursionError."""
    end = text.rfind("}")
    body = text[:end + 1] if end >= 0 else ""
    return json.loads("{" + body + "}", object_pairs_hook=_last_at_first,
                      parse_constant=config_file._refuse_constant, parse_float=config_file._finite_float)


def _last_at_first(pairs):
    """An object as a dict of Python's gives it: a repeated key keeps its last value at the place of
    its first."""
    found = collections.OrderedDict()
    for key, value in pairs:
        found[key] = value
    return found


def judge(text, path=None):
    """(members or None, the refusal or None) of a configuration text, tested as the module tests
    it, then its codes as the terminal knows them."""
    if len(text) < 10:
        return None, _refusal("too-short", _("it holds fewer than 10 characters, which the module reads as 'all plans "
                                             "completed or bad parameters'"), path)
    normalised = config_file.normalised(text)
    try:
        members = parse(normalised)
    except (ValueError, RecursionError) as error:
        layout = Layout(text)
        refusal = _refusal("not-readable", _("it is not a list of \"CODE\":{...}, members: %s")
                           % (str(error) or type(error).__name__), path, layout=layout)
        return None, refusal
    for code, params in members.items():
        if not isinstance(params, dict):
            return members, _refusal("not-an-object", _("the value of %s is not an object {...}") % code, path,
                                     code=code)
        for key in config_file.REQUIRED_KEYS:
            if params.get(key) is None:
                return members, _refusal("missing-key", _("%s has no %s") % (code, key), path, code=code, key=key,
                                         params=params)
        wrong = config_file.wrong_kind(params)
        if wrong:
            kind, key = wrong
            value = config_file._shown(params[key])
            reason = {"not-a-text": _("%s: %s must be a text in double quotes, not %s"),
                      "not-a-number": _("%s: %s must be a number, not %s"),
                      "negative": _("%s: %s cannot be negative (%s)")}[kind] % (code, key, value)
            return members, _refusal(kind, reason, path, code=code, key=key, value=value)
        if not params["upPrice"] > params["downPrice"]:
            up, down = params["upPrice"], params["downPrice"]
            return members, _refusal("bounds-crossed", _("%s: upPrice %s is not above downPrice %s") % (code, up, down),
                                     path, code=code, key="upPrice", up=config_file._shown(up),
                                     down=config_file._shown(down))
    if not members:
        reason = _("it lists no securities: the strategy reads it up to its last '}', and no complete \"CODE\":{...} "
                   "entry is there")
        error = ConfigError("no-securities", reason)
        if path is not None:
            error.args = (_("configuration %s lists no securities: the strategy reads it up to its last '}', and no "
                            "complete \"CODE\":{...} entry is there") % path,)
        return members, error
    for code in members:
        fault = codes.code_fault(code)
        if fault:
            kind, meant = fault
            shown = codes.shown_code(code)
            reason = _(codes.TEXTS[kind]) % {"code": shown, "meant": meant}
            layout = Layout(text)
            first = next((m for m in layout.members if m.code == code), None)
            return members, _refusal(kind, reason, path, code=code, at=layout.where(first.at) if first else None,
                                     meant=meant, shown=shown)
    return members, None
