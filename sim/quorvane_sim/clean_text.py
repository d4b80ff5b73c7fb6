"""Text from files, made safe where people see it.

* On a console and in the logs the tools write, a control character (C0 and C1, DEL, the bidi
  controls that reorder a line, the line and paragraph separators) is shown escaped, as Python
  writes it (``\\x1b``, ``\\u202e``): a name cannot clear the screen, write to the clipboard through
  an escape sequence, ring the bell or make a line read backwards.
* In a spreadsheet, a text cell that begins with ``=``, ``+``, ``-`` or ``@`` (or a tab or carriage
  return, which some spreadsheets skip first) gets a leading ``'``, so that it is shown as the text
  it is and never evaluated as a formula; numbers stay numbers.
"""
import re

_CONTROLS = "\x00-\x08\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069"
_ANY_CONTROL = re.compile("[\t\n" + _CONTROLS + "]")
_CONTROL_BUT_NEWLINE = re.compile("[\t" + _CONTROLS + "]")
# json.dumps(..., ensure_ascii=False) escapes C0 itself; these it leaves as they are (a lone surrogate among
# them, which no UTF-8 file can hold and a JSON escape can).
_JSON_RAW = re.compile("[\x7f-\x9f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069\ud800-\udfff]")

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


_NAMED = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}


def _escape(match):
    text = match.group(0)
    if text in _NAMED:
        return _NAMED[text]
    code = ord(text)
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def escaped(text, newlines=False):
    """``text`` with its control characters escaped; with ``newlines`` a line break stays one."""
    if not isinstance(text, str):
        text = str(text)
    pattern = _CONTROL_BUT_NEWLINE if newlines else _ANY_CONTROL
    return pattern.sub(_escape, text)


def has_controls(text):
    return bool(_ANY_CONTROL.search(text))


def json_text(text):
    """JSON text (json.dumps' output) with the controls it leaves raw written as \\uXXXX escapes: the
    same JSON, read back to the same strings, that shows on a console as it is."""
    return _JSON_RAW.sub(lambda m: "\\u%04x" % ord(m.group(0)), text)


def spreadsheet_cell(value):
    """A cell of a CSV file meant for spreadsheets: a text that would be read as a formula gets a
    leading apostrophe; anything else (numbers, other texts, None) is returned as it is."""
    if isinstance(value, str) and value.startswith(FORMULA_STARTS):
        return "'" + value
    return value
