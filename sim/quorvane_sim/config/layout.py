"""A configuration text read as a person reads it: where each member and each key stands (line and
column), and what in its layout the strategy cannot read or drops at its first save.

The layout reads the text the module parses: the full-width quotation marks, comma and colon turned
into ASCII, one character for one, so that every place is the place in the file. The strategy keeps
the text up to its last "}", wraps it in braces and reads one JSON object; so a comma before a "}",
a comment among the members or braces of the file's own make the whole file unreadable to it, while
anything after the last "}" is ignored and gone at the first save. This reader goes on past such
faults where it can, so that one look finds them all and every member still counts.
"""
import bisect
import collections
import decimal
import json
import re

from . import config_file

_NUMBER = re.compile(r"-?\d+(\.\d+)?([eE][+-]?\d+)?")
_WORD = re.compile(r"-?[A-Za-z_][A-Za-z0-9_]*")  # true, null; NaN and -Infinity, which the file cannot hold
_NEEDS_JSON = re.compile(r'[\\"\x00-\x1f]')
_JSON_INT = re.compile(r"-?(0|[1-9]\d{0,17})")  # within a long: int() of it is what json gives
_PERCENT = re.compile(r"(-?\d+(?:\.\d+)?)%")
_LEADING_NUMBER = re.compile(r"-?\d+(\.\d+)?")
_ESCAPE = re.compile(r"\\([\"\\/bfnrt]|u[0-9a-fA-F]{4})?")  # an escape of JSON's, or a backslash alone
_SINGLE_QUOTED = re.compile(r"'(.*)'|\u2018(.*)\u2019", re.S)
# Characters that look like a space or show nothing, which JSON does not take for blanks.
_ODD = "\x00-\x08\x0b\x0c\x0e-\x1f\x7f\x85\xa0\u1680\u2000-\u200f\u2028-\u202f\u205f-\u2064\u3000\ufeff"
_TOKEN = re.compile(r"""
    (?P<blank>[ \t\r\n]+)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<open>"(?:[^"\\\n]|\\.)*\\?)
  | (?P<comment>//[^\n]*|\#[^\n]*|/\*(?:.|\n)*?(?:\*/|\Z))
  | (?P<punct>[{}\[\]:,])
  | (?P<odd>[%s])
  | (?P<run>(?:[^ \t\r\n{}\[\]:,"\#/%s]|/(?![/*]))+)
""" % (_ODD, _ODD), re.X)
LITERALS = {"true": True, "false": False, "null": None}
UNREADABLE = object()  # a value the strategy's JSON reader would not take


class Token(object):
    __slots__ = ("kind", "start", "end", "text")

    def __init__(self, kind, start, end, text):
        self.kind = kind  # string, open-string, number, word, bare, punct, comment, odd
        self.start = start
        self.end = end
        self.text = text

    def is_(self, punct):
        return self.kind == "punct" and self.text == punct


def tokens(text, end=None):
    """The tokens of ``text`` up to ``end``: JSON's, comments (//, # to the line's end; /* */), runs
    of other characters (a number, a word such as true or NaN, or anything else up to a blank or a
    mark of the file: bare), and characters that look like blanks and are none (odd)."""
    end = len(text) if end is None else end
    found = []
    for match in _TOKEN.finditer(text, 0, end):
        kind = match.lastgroup
        if kind == "blank":
            continue
        part = match.group()
        if kind == "open":
            kind = "open-string"
        elif kind == "run":
            kind = "number" if _NUMBER.fullmatch(part) else "word" if _WORD.fullmatch(part) else "bare"
        found.append(Token(kind, match.start(), match.end(), part))
    return found


class Problem(object):
    """A fault of the layout: kind, where it starts (and, for a pair, ``other``), the member's code
    and the key it stands in or after (None where there is none), the text it is about, and its
    fields: found (kind of token, or 'end' for the end of the part the strategy reads; its text as
    written), expected (what belongs there: code, key, colon, value, comma-or-close, comma,
    comma-or-bracket), fixed (what to write instead), what (the kind of a fault in a text).

    kinds: outer-braces, trailing-comma, double-comma, stray-comma, missing-comma, comment,
    trailing-comma-in-value, open-string, odd-space, unquoted-text, single-quotes, percent, not-finite, bad-number,
    text-control, text-escape, curly-in-text, too-deep, bad-value, not-an-object, unclosed, unexpected."""

    def __init__(self, kind, at, code=None, key=None, text="", other=None, **fields):
        self.kind = kind
        self.at = at
        self.code = code
        self.key = key
        self.text = text
        self.other = other
        self.fields = fields


class Key(object):
    """One key of a member as written: its name, where it stands, its value and where the value's
    text starts and ends."""
    __slots__ = ("name", "at", "value", "value_at", "value_end")

    def __init__(self, name, at, value, value_at, value_end=None):
        self.name = name
        self.at = at
        self.value = value
        self.value_at = value_at
        self.value_end = value_end


class Member(object):
    """One "CODE":{...} as written: the code, where it stands, its keys in their order (repeats
    included), whether its value is an object at all, and where its closing "}" stands (None until
    it is read)."""

    def __init__(self, code, at):
        self.code = code
        self.at = at
        self.close = None
        self.keys = []
        self.is_object = True
        self._last = {}

    def add(self, key):
        self.keys.append(key)
        self._last[key.name] = key

    def params(self):
        """{key: value} as the strategy's reader gives them: a repeated key keeps its last value, at
        the place of its first."""
        found = collections.OrderedDict()
        for key in self.keys:
            found[key.name] = key.value
        return found

    def key(self, name):
        """The last place the key is given (the one that counts), or None."""
        return self._last.get(name)


class _Stop(Exception):
    """The layout cannot be followed further."""


def _value_of(text):
    """The value of a token's text as the strategy's JSON reader gives it, or UNREADABLE."""
    if text[:1] == '"' and not _NEEDS_JSON.search(text, 1, len(text) - 1):
        return text[1:-1]  # most texts: no escape, nothing JSON refuses
    if _JSON_INT.fullmatch(text):
        return int(text)
    try:
        return json.loads(text, parse_constant=config_file._refuse_constant, parse_float=config_file._finite_float)
    except (ValueError, RecursionError):
        return UNREADABLE


def percent_fixed(number):
    """The fraction that ``number`` percent is, as the file writes it ('2' gives 0.02)."""
    return format(decimal.Decimal(number) / 100, "f")


class Layout(object):
    """The whole text: ``written`` the text as the file holds it, ``text`` the text the module
    parses (see config_file.normalised), ``members`` in their order, ``problems`` of the part the
    strategy reads, ``after`` the text after the last "}" that is not blank (start, text) or None,
    ``body_end`` the offset just after the last "}" (0 without one), ``marks`` the offsets of the
    full-width marks the module reads as ASCII ones."""

    def __init__(self, written):
        self.written = written
        self.text = text = config_file.normalised(written)
        self.marks = [i for i, (a, b) in enumerate(zip(written, text)) if a != b] if text != written else []
        self.body_end = text.rfind("}") + 1
        self.members = []
        self.problems = []
        self.after = None
        self._lines = None
        self._last = {}
        rest = text[self.body_end:]
        stripped = rest.strip(" \t\r\n,")
        if stripped:
            self.after = (self.body_end + rest.index(stripped[0]), stripped)
        self._tokens = tokens(text, self.body_end)
        self._i = 0
        self._current = self._before = None
        self._code = None
        self._key = None
        try:
            self._top()
        except _Stop:
            pass

    def where(self, at):
        """(line, column) of the offset ``at``, both from 1."""
        if self._lines is None:
            self._lines = [m.end() for m in re.finditer("\n", self.text)]
        line = bisect.bisect_right(self._lines, at)
        return line + 1, at - (self._lines[line - 1] if line else 0) + 1

    def member(self, code):
        """The last member of ``code`` (the one whose values count), or None."""
        return self._last.get(code)

    def codes(self):
        """The codes in the order the strategy reads them: each at the place of its first member."""
        return list(collections.OrderedDict((m.code, None) for m in self.members))

    # ---- reading, with the faults noted ------------------------------------------------------

    def _problem(self, kind, at, text="", other=None, **fields):
        self.problems.append(Problem(kind, at, self._code, self._key, text, other, **fields))

    def _next(self):
        """The next token that is neither a comment nor an odd blank (each a fault of its own), or None."""
        while self._i < len(self._tokens):
            token = self._tokens[self._i]
            self._i += 1
            if token.kind == "comment":
                self._problem("comment", token.start, token.text)
                continue
            if token.kind == "odd":
                self._problem("odd-space", token.start, token.text)
                continue
            if token.kind == "open-string":
                self._curly_inside(token)
                self._problem("open-string", token.start, token.text)
                raise _Stop()
            self._before, self._current = self._current, token
            return token
        return None

    def _peek(self):
        at = self._i
        while at < len(self._tokens) and self._tokens[at].kind in ("comment", "odd"):
            at += 1
        return self._tokens[at] if at < len(self._tokens) else None

    def _unexpected(self, token, expected):
        """The fault of a token where ``expected`` belongs (None: the end of what the strategy reads)."""
        if token is None:
            if expected in ("comma-or-close", "comma-or-bracket", "value"):
                self._problem("unclosed", self.body_end, expected=expected)
            else:
                self._problem("unexpected", self.body_end, found=("end", ""), expected=expected)
            raise _Stop()
        self._curly_inside(token)
        self._problem("unexpected", token.start, token.text, found=(token.kind, self.written[token.start:token.end]),
                      expected=expected)
        raise _Stop()

    def _curly_inside(self, token):
        """Stop at a curly quote inside a text: the strategy reads it as a plain quote, which ends the
        text there. Seen where the layout goes wrong just after such a text, or at one."""
        before = self._before if token is self._current else self._current
        # A text opened with a plain quote that a left curly one ends, or opened by a right curly one
        # and ended by a plain one: in a file whose texts are all in curly quotes these are its own.
        for text, first, last, place in ((before, '"', "\u201c", -1), (token, "\u201d", '"', 0)):
            if text is None or text.kind not in ("string", "open-string") or len(text.text) < 2:
                continue
            written = self.written[text.start:text.end]
            if written[0] == first and written[-1] == last:
                at = text.end - 1 if place < 0 else text.start
                self._problem("curly-in-text", at, written, mark=self.written[at])
                raise _Stop()

    def _name(self, token, expected):
        """The text of a code or key at ``token``: a readable text in double quotes, or an unquoted
        one (a fault, noted, after which the reading goes on); _Stop for anything else."""
        if token.kind == "string":
            name = _value_of(token.text)
            if name is UNREADABLE:
                self._text_fault(token)
                return token.text[1:-1]
            return name
        if token.kind in ("word", "bare", "number"):
            self._unquoted(token, token.text)
            return token.text
        self._unexpected(token, expected)

    def _unquoted(self, token, text, key=None):
        quoted = _SINGLE_QUOTED.fullmatch(text)
        if quoted:
            inner = quoted.group(1) if quoted.group(1) is not None else quoted.group(2)
            self._problem("single-quotes", token.start, text, fixed=json.dumps(inner, ensure_ascii=False))
            return
        percent = _PERCENT.fullmatch(text)
        if percent:
            self._problem("percent", token.start, text, fixed=percent_fixed(percent.group(1)))
            return
        number = _LEADING_NUMBER.match(text)
        if key in _NUMBER_KEYS and number:
            fixed = number.group()
        else:
            fixed = json.dumps(text, ensure_ascii=False)
        self._problem("unquoted-text", token.start, text, fixed=fixed)

    def _text_fault(self, token):
        """A text in double quotes that JSON does not take: a control character or a bad escape."""
        inner = token.text[1:-1]
        try:
            value = json.loads(token.text, strict=False)
            kind = "text-control"
        except ValueError:
            kind = "text-escape"
            doubled = _ESCAPE.sub(lambda m: m.group() if m.group(1) else "\\\\", inner)  # each lone one doubled
            value = json.loads('"%s"' % doubled, strict=False)
        self._problem(kind, token.start, token.text, fixed=json.dumps(value, ensure_ascii=False))

    def _top(self):
        first = self._peek()
        outer = None
        if first is not None and first.is_("{"):
            outer = self._next()
        comma = None
        expect_comma = False
        value_end = 0
        while True:
            token = self._next()
            if token is None:
                if outer is not None:
                    self._code = self._key = None
                    self._problem("outer-braces", outer.start)
                return
            if outer is not None and token.is_("}"):
                self._code = self._key = None
                self._problem("outer-braces", outer.start, other=token.start)
                outer = None
                continue
            if token.is_(","):
                if comma is not None and not expect_comma:
                    self._problem("double-comma", token.start)
                elif not self.members and comma is None:
                    self._problem("stray-comma", token.start)
                comma, expect_comma = token, False
                continue
            if token.kind not in ("string", "word", "bare", "number"):
                self._code = self._key = None
                self._unexpected(token, "code" if not expect_comma else "comma")
            if expect_comma:
                self._curly_inside(token)
                self._problem("missing-comma", value_end)
            self._code, self._key = None, None
            code = self._name(token, "code")
            self._code = code
            member = Member(code, token.start)
            self.members.append(member)
            self._last[code] = member
            colon = self._next()
            if colon is None or not colon.is_(":"):
                self._unexpected(colon, "colon")
            value = self._peek()
            if value is not None and value.is_("{"):
                self._next()
                value_end = self._object(member)
            else:
                member.is_object = False
                self._problem("not-an-object", token.start)
                value_end = self._value("value")[1]
            comma, expect_comma = None, True

    def _object(self, member):
        """The keys of a member's object, from after its "{" to its "}"; returns the offset after it."""
        comma = None
        expect_comma = False
        value_end = 0
        while True:
            token = self._next()
            if token is None:
                self._key = member.keys[-1].name if member.keys else None
                self._unexpected(None, "comma-or-close")
            if token.is_("}"):
                if comma is not None:
                    self._key = member.keys[-1].name if member.keys else None
                    self._problem("trailing-comma", comma.start)
                self._key = None
                member.close = token.start
                return token.end
            if token.is_(","):
                self._key = member.keys[-1].name if member.keys else None
                if comma is not None:
                    self._problem("double-comma", token.start)
                elif not member.keys:
                    self._problem("stray-comma", token.start)
                comma, expect_comma = token, False
                continue
            if token.kind not in ("string", "word", "bare", "number"):
                self._key = member.keys[-1].name if member.keys else None
                self._unexpected(token, "key" if not expect_comma else "comma-or-close")
            if expect_comma:
                self._key = member.keys[-1].name if member.keys else None
                self._curly_inside(token)
                self._problem("missing-comma", value_end)
            self._key = None
            name = self._name(token, "key")
            self._key = name
            colon = self._next()
            if colon is None or not colon.is_(":"):
                self._unexpected(colon, "colon")
            start, end, value = self._member_value(name)
            value_end = end
            member.add(Key(name, token.start, value, start, end))
            comma, expect_comma = None, True

    def _member_value(self, key):
        """(start, end, value) of the value of ``key`` in a member; a value the strategy's reader
        would not take is noted as what it is, and its value is UNREADABLE."""
        token = self._peek()
        if token is None or token.kind not in ("string", "number", "word", "bare"):
            noted = len(self.problems)
            start, end = self._value("value")
            try:
                value = json.loads(self.text[start:end], parse_constant=config_file._refuse_constant,
                                   parse_float=config_file._finite_float)
            except RecursionError:
                self._problem("too-deep", start, self.text[start:end])
                value = UNREADABLE
            except ValueError:
                if len(self.problems) == noted:
                    self._problem("bad-value", start, self.text[start:end])
                value = UNREADABLE
            return start, end, value
        self._next()
        if token.kind in ("word", "bare") and token.text not in LITERALS:
            # Unquoted text: a run of words on one line is one text (红利 ETF).
            last = token
            following = self._peek()
            while (following is not None and following.kind in ("word", "bare", "number")
                   and "\n" not in self.text[last.end:following.start]):
                last = self._next()
                following = self._peek()
            text = self.text[token.start:last.end]
            if token is last and token.text.lstrip("-") in ("NaN", "Infinity"):
                self._problem("not-finite", token.start, text)
            else:
                self._unquoted(token, text, key)
            return token.start, last.end, UNREADABLE
        value = _value_of(token.text)
        if value is UNREADABLE:
            if token.kind == "string":
                self._text_fault(token)
            elif _NUMBER.fullmatch(token.text) and float(token.text) in (float("inf"), float("-inf")):
                self._problem("not-finite", token.start, token.text)
            else:
                self._problem("bad-number", token.start, token.text, fixed=_plain_number(token.text))
        return token.start, token.end, value

    def _value(self, expected):
        """Skip one value (nested objects and lists whole, their commas and colons checked as the
        file's own); (start, end) of its text."""
        token = self._next()
        if token is None:
            self._unexpected(None, expected)
        if token.kind in ("string", "number", "word", "bare"):
            return token.start, token.end
        if not (token.is_("{") or token.is_("[")):
            self._unexpected(token, expected)
        start = token.start
        # Iteratively, so that deep nesting is no recursion: each open "{" or "[" on the stack.
        stack = [token.text]
        need_value = False  # after a comma, or a colon in an object: a value (or key) must follow
        first = True
        while stack:
            inner = self._next()
            closing = "}" if stack[-1] == "{" else "]"
            if inner is None:
                self._unexpected(None, "comma-or-bracket" if closing == "]" else "comma-or-close")
            if inner.is_(closing):
                if need_value:
                    self._problem("trailing-comma-in-value", inner.start, closing=closing)
                stack.pop()
                need_value, first = False, False
                continue
            if inner.is_(",") and (need_value or first):
                self._unexpected(inner, "value" if stack[-1] == "[" else "key")
            if inner.is_(","):
                need_value = True
                continue
            if not first and not need_value:
                self._problem("missing-comma", inner.start)
            first = False
            if stack[-1] == "{":
                if inner.kind != "string":
                    self._unexpected(inner, "key")
                colon = self._next()
                if colon is None or not colon.is_(":"):
                    self._unexpected(colon, "colon")
                inner = self._next()
                if inner is None:
                    self._unexpected(None, "value")
            if inner.is_("{") or inner.is_("["):
                stack.append(inner.text)
                first, need_value = True, False
                continue
            if inner.kind not in ("string", "number", "word", "bare"):
                self._unexpected(inner, "value")
            need_value = False
        return start, self._tokens[self._i - 1].end


# The keys whose values are numbers: unquoted text beginning with a number is that number misspelt.
_NUMBER_KEYS = frozenset(key for key, kind in config_file.KINDS if kind != config_file.TEXT)


def _plain_number(text):
    """A number as JSON writes it, of a number JSON does not take (01 gives 1, 00.50 gives 0.50)."""
    sign = "-" if text.startswith("-") else ""
    digits = text.lstrip("-")
    whole, dot, rest = digits.partition(".")
    whole = whole.lstrip("0") or "0"
    return sign + whole + dot + rest
