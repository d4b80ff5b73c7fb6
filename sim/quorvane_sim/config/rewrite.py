"""A configuration with some values changed, written as its user wrote it: every other member, key,
blank, full-width mark and the text after the last "}" stay where they stand, and each changed value's
text is replaced in place (a key the member lacks goes after its last key). A number is written in the
form the module writes its own (an integer plainly, a floating value as the shortest text that reads
back as the same double), a text in double quotes.

    text = rewritten(layout, {"510300.SH": {"basePrice": 4.009, "upPrice": 4.411}})
    data = rewritten_bytes(reading, layout, changes)   # the file's encoding and line ends kept

The places come from the layout (config.layout), which reads the text the module parses; a member
that is not an object, or a code the layout does not hold, is refused (ValueError).
"""
import codecs
import json
import math

from . import config_file


def value_text(value):
    """A value as the configuration file writes it: a number bare (an integer plainly, a floating value
    as Python's shortest round-trip text, with ".0" for an integral one), a text in double quotes."""
    if isinstance(value, bool) or value is None:
        raise ValueError("the configuration holds numbers and texts, not %r" % (value,))
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError("the configuration file has no number %r" % (value,))
        return repr(value)
    raise ValueError("the configuration holds numbers and texts, not %r" % (value,))


def edits_of(layout, changes):
    """[(start, end, new text)] of ``changes`` ({code: {key: value}}) in the layout's text, in order."""
    edits = []
    for code, keys in changes.items():
        member = layout.member(code)
        if member is None or not member.is_object or member.close is None:
            raise ValueError("the configuration has no member %s to change" % code)
        missing = []
        for key, value in keys.items():
            placed = member.key(key)
            if placed is None or placed.value_end is None:
                missing.append((key, value))
            else:
                edits.append((placed.value_at, placed.value_end, value_text(value)))
        if missing:
            added = ",".join("%s:%s" % (json.dumps(key, ensure_ascii=False), value_text(value))
                             for key, value in missing)
            if member.keys:
                at = max(k.value_end for k in member.keys)
                edits.append((at, at, "," + added))
            else:
                edits.append((member.close, member.close, added))
    edits.sort(key=lambda edit: (edit[0], edit[1]))
    return edits


def _applied(text, edits, place=None):
    parts, at = [], 0
    for start, end, new in edits:
        if place is not None:
            start, end = place[start], place[end]
        parts.append(text[at:start])
        parts.append(new)
        at = end
    parts.append(text[at:])
    return "".join(parts)


def rewritten(layout, changes):
    """The layout's text (as the file holds it, line ends as text mode reads them) with ``changes``
    ({code: {key: value}}) made in place."""
    return _applied(layout.written, edits_of(layout, changes))


def file_text(reading, run=False):
    """(the text of the bytes a run gets, line ends as written; the encoding to write it in; whether a
    byte-order mark leads it): what a file in the encoding of the user's file is made of. run: the form
    a run's folder gets, which for GBK text that is also valid UTF-8 (a ``converted`` reading) is UTF-8
    behind a byte-order mark, the one form in which the module reads it as that text."""
    data = reading.data
    mark = data.startswith(codecs.BOM_UTF8)
    raw = data[len(codecs.BOM_UTF8):].decode("utf-8") if mark else data.decode(
        config_file.TERMINAL_ENCODING if reading.encoding == "gbk" else "utf-8")
    if reading.encoding == "gbk" and not (run and reading.converted):
        return raw, config_file.TERMINAL_ENCODING, False
    return raw, "utf-8", mark


def _places(raw):
    """For every offset of the text-mode text of ``raw`` (every \\r\\n and \\r one \\n), the offset in ``raw``;
    one more for the end."""
    places = []
    i, n = 0, len(raw)
    while i < n:
        places.append(i)
        i += 2 if raw[i] == "\r" and i + 1 < n and raw[i + 1] == "\n" else 1
    places.append(n)
    return places


def rewritten_bytes(reading, layout, changes, run=False):
    """The bytes of the user's file (a config_file.Reading of them, whose text the layout reads) with
    ``changes`` made in place, in the file's encoding (GBK stays GBK, a UTF-8 byte-order mark stays) and
    with its own line ends; run: in the form a run's folder gets (see file_text). UnicodeEncodeError for
    a changed text the encoding cannot hold."""
    raw, encoding, mark = file_text(reading, run)
    places = _places(raw)
    if len(places) != len(layout.written) + 1:
        raise ValueError("the layout does not read these bytes")
    text = _applied(raw, edits_of(layout, changes), places)
    return (codecs.BOM_UTF8 if mark else b"") + text.encode(encoding)
