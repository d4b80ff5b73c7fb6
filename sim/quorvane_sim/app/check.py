"""A check of a configuration before it trades: what the strategy would refuse (asked of the module
itself, as the status view asks it), what its first save would drop, what the bytes read as, and
what a grid trader wants to know before risking money. One finding a line, each naming the code
and the key it is about; ``check_file`` is the command ``check``, ``run_findings`` the warnings that
``backtest``, ``paper`` and ``sweep`` print once before they run.

Every text is one %-format in FINDINGS, by kind, with its level: an error means the strategy would
not trade the file as written (the exit status of ``check`` is then 1), a warning or a note does not.
"""
import collections
import json
import math
import re

import numpy as np

from .. import display, i18n
from ..terminal import timetags
from ..config import codes as code_rule, config_file, values
from ..config.config_file import ConfigError
from ..config.layout import Layout, percent_fixed
from ..config.reader import read_configuration
from ..terminal.bars import read_intraday_csv
from ..terminal.dry_run import DryRun
from ..i18n import N_, Text, _
from ..terminal.settings import Fees
from ..terminal.strategy_folder import FolderFiles
from . import near
from .errors import InputError, UsageError
from .input_files import not_too_large, readable

ERROR, WARNING, NOTE = "error", "warning", "note"

# kind: (level, text). The texts are %-formats of the finding's fields.
FINDINGS = collections.OrderedDict([
    # what the strategy refuses, in its own words (said), or cannot read at all
    ("unreadable", (ERROR, N_("the file is neither UTF-8 nor GBK text (byte 0x%(byte)02x here): the strategy cannot "
                           "read it, would append its sample configuration to it and not trade; save it again as "
                           "UTF-8 (it says %(said)s)"))),
    ("too-short", (ERROR, N_("the file holds fewer than 10 characters, which the strategy reads as all plans completed "
                          "or bad parameters: it would not trade (it says %(said)s)"))),
    ("no-securities", (ERROR, N_("no complete \"CODE\":{...} member up to the file's last \"}\": the strategy would "
                              "find no security to trade"))),
    ("missing-key", (ERROR, N_("%(code)s %(key)s: the key is missing: the strategy refuses the file and would not "
                            "trade (it says %(said)s)"))),
    ("missing-key-near", (ERROR, N_("%(code)s %(key)s: the key is missing, and %(near)s, which the strategy does not "
                                 "know, is probably it misspelt: write %(key)s; the strategy refuses the file and "
                                 "would not trade (it says %(said)s)"))),
    ("not-a-number", (ERROR, N_("%(code)s %(key)s: %(value)s is not a number (numbers go without quotes): the "
                             "strategy refuses the file and would not trade (it says %(said)s)"))),
    ("quoted-number", (ERROR, N_("%(code)s %(key)s: %(value)s is a number in double quotes, which the strategy takes "
                              "for a text: it refuses the file and would not trade (it says %(said)s); write "
                              "%(fixed)s"))),
    ("not-a-text", (ERROR, N_("%(code)s %(key)s: %(value)s is not a text (texts go in double quotes): the strategy "
                           "refuses the file and would not trade (it says %(said)s); write %(fixed)s"))),
    ("negative", (ERROR, N_("%(code)s %(key)s: %(value)s cannot be negative: the strategy refuses the file and would "
                         "not trade (it says %(said)s)"))),
    ("bounds-crossed", (ERROR, N_("%(code)s upPrice: the upper bound %(up)s is not above the lower bound %(down)s: the "
                               "strategy refuses the file and would not trade (it says %(said)s)"))),
    ("refused", (ERROR, N_("the strategy refuses the file and would not trade (it says %(said)s)"))),
    # what the module would read but the tools refuse before a run (config.values)
    ("value-beyond", (ERROR, N_("%(code)s %(key)s: %(value)s is beyond what a run can take for this key (at most "
                             "%(most)s in size): the strategy would overflow or stop on it, and the tools refuse "
                             "the file before it trades"))),
    ("value-tiny", (ERROR, N_("%(code)s %(key)s: %(value)s is too small to be one (0, or at least %(least)s in "
                           "size): the strategy would divide by it or step by next to nothing, and the tools refuse "
                           "the file before it trades"))),
    ("not-unicode", (ERROR, N_("%(code)s %(key)s: the text %(text)s is no valid Unicode (a lone surrogate, as the "
                            "escape \\ud800 gives): it cannot be shown or written, and the tools refuse the file "
                            "before it trades"))),
    ("text-too-long", (ERROR, N_("%(code)s %(key)s: a text of %(length)s characters (%(text)s), more than the "
                              "%(limit)s the tools take: the tools refuse the file before it trades"))),
    ("key-not-unicode", (ERROR, N_("%(code)s: the key %(text)s is no valid Unicode (a lone surrogate, as the escape "
                                "\\ud800 gives): the tools refuse the file before it trades"))),
    ("key-text-too-long", (ERROR, N_("%(code)s: a key of %(length)s characters (%(text)s), more than the %(limit)s "
                                  "the tools take: the tools refuse the file before it trades"))),
    # the layout: what makes the file unreadable to the strategy
    ("outer-braces", (ERROR, N_("the file is wrapped in braces, this \"{\" and the \"}\" at line %(end_line)d, column "
                             "%(end_column)d: the strategy puts braces of its own around the file and then cannot "
                             "read it; delete these two"))),
    ("outer-brace", (ERROR, N_("the file begins with a \"{\" of its own: the strategy puts braces of its own around "
                            "the file and then cannot read it; delete it"))),
    ("trailing-comma", (ERROR, N_("%(code)s %(key)s: a comma right before the \"}\" that closes the member: the "
                               "strategy cannot read the file; delete this comma"))),
    ("double-comma", (ERROR, N_("%(code)s: two commas in a row: the strategy cannot read the file; delete this one"))),
    ("trailing-comma-in-value", (ERROR, N_("%(code)s %(key)s: a comma right before the \"%(closing)s\" that closes "
                                        "the value: the strategy cannot read the file; delete this comma"))),
    ("stray-comma", (ERROR, N_("a comma with no member before it: the strategy cannot read the file; delete it"))),
    ("stray-comma-in-member", (ERROR, N_("%(code)s: a comma right after the \"{\" that opens the member: the strategy "
                                      "cannot read the file; delete it"))),
    ("missing-comma", (ERROR, N_("%(code)s: no comma between this member and the next: the strategy cannot read the "
                              "file; write a comma here"))),
    ("missing-comma-in-member", (ERROR, N_("%(code)s %(key)s: no comma after this value: the strategy cannot read the "
                                        "file; write a comma here"))),
    ("comment", (ERROR, N_("a comment among the members (%(text)s): the file has no comments and the strategy cannot "
                        "read it; delete it, or move it after the last member, where the strategy ignores it"))),
    ("open-string", (ERROR, N_("a text without its closing double quote (%(text)s): the strategy cannot read the "
                            "file; end it with \" on this line"))),
    ("bad-value", (ERROR, N_("%(code)s %(key)s: %(text)s is no value of the file (numbers such as 2.95, texts in "
                          "double quotes): the strategy cannot read the file"))),
    ("too-deep", (ERROR, N_("%(code)s %(key)s: the value nests lists or objects deeper than the strategy's reader "
                         "goes: the strategy cannot read the file; write the value without the nesting"))),
    ("not-an-object", (ERROR, N_("%(code)s: its value is not an object {...} of keys: the strategy cannot read the "
                              "file"))),
    ("unexpected", (ERROR, N_("%(about)s%(found)s stands where %(expected)s belongs: the strategy cannot read the "
                           "file from here on"))),
    ("unclosed", (ERROR, N_("%(about)sthe member is not closed: the strategy reads the file up to its last \"}\", "
                         "which comes before this member's own, and cannot read it; close the member with \"}\""))),
    ("unquoted-text", (ERROR, N_("%(about)sthe unquoted text %(text)s: the file's keys and texts go in double quotes, "
                              "and the strategy cannot read the file; write %(fixed)s"))),
    ("single-quotes", (ERROR, N_("%(about)s%(text)s in single quotes: the file's keys and texts go in double quotes, "
                              "and the strategy cannot read the file; write %(fixed)s"))),
    ("percent", (ERROR, N_("%(about)s%(text)s with a percent sign, which the file's numbers have not: the strategy "
                        "cannot read the file; write %(fixed)s"))),
    ("not-finite", (ERROR, N_("%(about)s%(text)s, which the file cannot hold (no NaN or Infinity, no number beyond "
                           "a double): the strategy cannot read the file; write a number such as 2.95"))),
    ("bad-number", (ERROR, N_("%(about)s%(text)s: a number of the file has no leading zeros: the strategy cannot "
                           "read the file; write %(fixed)s"))),
    ("text-control", (ERROR, N_("%(about)sthe text %(text)s holds the control character U+%(point)s (a tab typed "
                             "into it, say), which a text of the file cannot hold: the strategy cannot read the "
                             "file; write %(fixed)s"))),
    ("text-escape", (ERROR, N_("%(about)sthe text %(text)s holds a backslash that begins no escape of the file: the "
                            "strategy cannot read the file; write %(fixed)s"))),
    ("odd-space", (ERROR, N_("%(about)sthe character U+%(point)s (%(name)s), which the file does not take for a "
                          "blank: the strategy cannot read the file; delete it, or write a plain space"))),
    ("curly-in-text", (ERROR, N_("%(about)sthe curly quote %(mark)s inside the text %(text)s: the strategy reads a "
                              "curly quote as \", which ends the text there, and then cannot read the file; write "
                              "the text without curly quotes, or with 「」"))),
    ("exchange-case", (ERROR, code_rule.TEXTS["exchange-case"])),
    ("code-blank", (ERROR, code_rule.TEXTS["code-blank"])),
    ("no-exchange", (ERROR, code_rule.TEXTS["no-exchange"])),
    ("not-a-code", (ERROR, code_rule.TEXTS["not-a-code"])),
    # what the first save drops or what counts in the end
    ("comment-after", (WARNING, N_("a comment after the last member (%(text)s): the strategy ignores it and its first "
                                "save drops it"))),
    ("text-after", (WARNING, N_("text after the last \"}\" (%(text)s): the strategy ignores it and its first save "
                             "drops it"))),
    ("repeated-code", (WARNING, N_("%(code)s is listed again here (first at line %(first_line)d): the strategy trades "
                                "the values given here, at the place of the first, and its first save keeps them "
                                "alone; delete one of the two"))),
    ("repeated-key", (WARNING, N_("%(code)s %(key)s is given again here (first at line %(first_line)d, column "
                               "%(first_column)d): the value given here counts, and the first save keeps it alone"))),
    ("unknown-key", (WARNING, N_("%(code)s %(key)s: no key of the strategy: it ignores it and its first save drops "
                              "it"))),
    ("full-width-in-text", (WARNING, N_("%(code)s %(key)s: the full-width %(mark)s inside the text %(text)s: the "
                                     "strategy reads it as \"%(ascii)s\", so the text it reads is %(read)s, and its "
                                     "first save writes that"))),
    ("unknown-key-near", (WARNING, N_("%(code)s %(key)s: no key of the strategy, probably %(near)s misspelt: it "
                                   "ignores it and its first save drops it"))),
    # the bytes
    ("ambiguous", (WARNING, N_("the file reads as UTF-8 and as GBK into different texts: the strategy takes UTF-8 "
                            "(%(taken)s), GBK gives %(other)s; saved as UTF-8 with a byte-order mark (Notepad: "
                            "UTF-8 with BOM) it reads one way only, and the strategy keeps the mark; --encoding gbk "
                            "runs it as GBK"))),
    ("ambiguous-gbk", (WARNING, N_("the file reads as UTF-8 and as GBK into different texts: as --encoding gbk says, "
                                "it is read as GBK (%(taken)s) and a run's folder gets it as UTF-8 with a byte-order "
                                "mark, which reads one way only; the strategy in the terminal would read it as UTF-8 "
                                "(%(other)s): save the file as UTF-8 with a byte-order mark"))),
    ("full-width-marks", (NOTE, N_("%(count)d full-width mark(s) where the file's own go (%(marks)s; the first "
                                "here): the strategy reads each as its ASCII mark, and its first save writes ASCII "
                                "marks"))),
    ("read-as-gbk", (NOTE, N_("the file is not UTF-8: it is read as GBK, the terminal's encoding, as the strategy reads "
                           "it there, and a run's folder gets it and the module's files in GBK"))),
    ("read-as-gbk-asked", (NOTE, N_("the file is read as GBK, as --encoding gbk says, and a run's folder gets the "
                                 "module's files in GBK"))),
    # before risking money
    ("step-below-cost", (WARNING, N_("%(code)s %(key)s: a step of %(step)s is not more than the round-trip cost of "
                                  "%(cost)s (commission on the buy and on the sale, stamp duty on the sale, for one "
                                  "portion of %(shares)s shares at %(price)s): every grid trade loses"))),
    ("base-above-bounds", (WARNING, N_("%(code)s basePrice: %(base)s lies above the upper bound %(up)s: there the "
                                    "strategy only sells"))),
    ("base-below-bounds", (WARNING, N_("%(code)s basePrice: %(base)s lies under the lower bound %(down)s: there the "
                                    "grid sleeps and only the bottom buy buys"))),
    ("bars-outside", (WARNING, N_("%(code)s upPrice, downPrice: the bars (%(first)s to %(last)s) never come within "
                               "the bounds %(down)s to %(up)s (their closes run from %(low)s to %(high)s): the grid "
                               "would not trade between its bounds"))),
    ("bars-leave", (WARNING, N_("%(code)s upPrice, downPrice: the bars (%(first)s to %(last)s) leave the bounds "
                             "%(down)s to %(up)s on their first day, %(day)s, and never come back (their closes run "
                             "from %(low)s to %(high)s)"))),
    ("odd-portion", (WARNING, N_("%(code)s oneGridAmount: %(amount)s shares are not a whole number of lots of "
                              "%(lot)d: the terminal refuses such buys; write %(fixed)s"))),
    ("cash-short", (WARNING, N_("down to their lower bounds the plans would buy for about %(need)s CNY, more than the "
                             "cash of %(cash)s CNY (each its first buy, then one portion a downward step: "
                             "%(parts)s): the buys beyond the cash fail"))),
    ("base-far-last", (WARNING, N_("%(code)s basePrice: %(base)s lies %(distance)s from the last close of the bars, "
                                "%(close)s (%(time)s): the first bar measures its move from the base price; set it "
                                "near the price"))),
    ("base-far-first", (WARNING, N_("%(code)s basePrice: %(base)s lies %(distance)s from the run's first close, "
                                 "%(close)s (%(time)s): the first bar measures its move from the base price; set it "
                                 "near the price at the start, or run with --anchor range, which sets it at the close "
                                 "before the first bar and moves upPrice and downPrice by the same ratio"))),
])

# One line of a finding, with and without the place in the file it is about.
LINE_FORMATS = {
    (ERROR, True): N_("error: line %(line)d, column %(column)d: %(text)s"),
    (ERROR, False): N_("error: %(text)s"),
    (WARNING, True): N_("warning: line %(line)d, column %(column)d: %(text)s"),
    (WARNING, False): N_("warning: %(text)s"),
    (NOTE, True): N_("note: line %(line)d, column %(column)d: %(text)s"),
    (NOTE, False): N_("note: %(text)s"),
}
PLACED = N_("line %(line)d, column %(column)d: %(text)s")  # a finding within a longer message
# Where two readings of the bytes differ when no name does: the line as each reading gives it.
DIFFERENT_LINE = N_("line %(line)d: %(text)s")
VERDICT_TRADES = N_("%(path)s: the strategy would trade it as written (%(warnings)d warning(s))")
VERDICT_REFUSES = N_("%(path)s: the strategy would not trade it as written (%(errors)d error(s), %(warnings)d "
                     "warning(s))")

# The words of a finding's parts: what it is about, what stands in the file, what belongs there.
ABOUT_CODE_KEY = N_("%(code)s %(key)s: ")
ABOUT_CODE = N_("%(code)s: ")
FOUND = {"end": N_("the end of the part the strategy reads (up to the file's last \"}\")"),
         "string": N_("the text %(text)s"), "number": N_("the number %(text)s"),
         "word": N_("the unquoted text %(text)s"), "bare": N_("the unquoted text %(text)s")}
FOUND_MARK = {":": N_("the colon \":\""), ",": N_("the comma \",\""), "{": N_("the brace \"{\""),
              "}": N_("the brace \"}\""), "[": N_("the bracket \"[\""), "]": N_("the bracket \"]\""),
              "\uff1a": N_("the full-width colon \"\uff1a\""), "\uff0c": N_("the full-width comma \"\uff0c\"")}
EXPECTED = {"code": N_("a code in double quotes, such as \"510880.SH\""),
            "key": N_("a key in double quotes, such as \"upPrice\""),
            "colon": N_("a colon \":\""),
            "value": N_("a value (a number such as 2.95, or a text in double quotes)"),
            "comma-or-close": N_("a comma \",\" or the \"}\" that closes the member"),
            "comma": N_("a comma \",\" before the next member"),
            "comma-or-bracket": N_("a comma \",\" or the \"]\" that closes the list")}
ODD_NAMES = {"\u3000": N_("a full-width space"), "\xa0": N_("a no-break space"), "\ufeff": N_("a byte-order mark"),
             "\u200b": N_("a zero-width space")}
ODD_OTHER = N_("a character that shows no mark")
MARK_NAMES = {"\uff0c": N_("comma \"\uff0c\""), "\uff1a": N_("colon \"\uff1a\"")}
# The texts the module reads as yes and no, for a true or false where one of them belongs.
YES_NO_KEYS = ("isAutoParam", "sellOnlyOneAtLoss")

BASE_FAR = 0.10  # a base price farther than this from the reference close is worth a word
TEXT_SHOWN = 40  # characters of a comment or of stray text shown in a finding
KNOWN_KEYS = config_file.KNOWN_KEYS
_SAID = re.compile(r"^(?P<code>.*?)参数错误：(?P<key>[A-Za-z_]+)(?P<what>不存在|必须是数字|必须是文本|不能是负数)")
_KIND_OF_SAID = {"不存在": "missing-key", "必须是数字": "not-a-number", "必须是文本": "not-a-text",
                 "不能是负数": "negative"}
_SAMPLE_WRITTEN = "样例配置文件已生成"
_TOO_SHORT = "计划全部完成或者参数错误"
_GENERAL = "错误：用户参数错误"
_BOUNDS = "参数错误：上限价格不能小于下限价格"


class Finding(object):
    """One finding: kind (a key of FINDINGS), level, code and key (None where none applies), line
    and column in the file (None where none applies), fields (what its text is made of), text."""

    def __init__(self, kind, code=None, key=None, where=None, **fields):
        self.kind = kind
        self.level = FINDINGS[kind][0]
        self.code = code
        self.key = key
        self.line, self.column = where if where else (None, None)
        fields.setdefault("code", code_rule.shown_code(code) if isinstance(code, str) else code)
        fields.setdefault("key", key)
        self.fields = fields
        self.text = Text(FINDINGS[kind][1], fields)  # English (the JSON's), shown in the reader's language

    def line_text(self):
        placed = self.line is not None
        values = {"text": self.text.shown(), "line": self.line or 0, "column": self.column or 0}
        return _(LINE_FORMATS[(self.level, placed)]) % values

    def placed_text(self):
        """The text with its place in the file, for a message of its own (in the reader's language)."""
        if self.line is None:
            return self.text.shown()
        return _(PLACED) % {"text": self.text.shown(), "line": self.line, "column": self.column}

    def as_dict(self):
        found = collections.OrderedDict([("level", self.level), ("kind", self.kind), ("code", self.code),
                                         ("key", self.key), ("line", self.line), ("column", self.column),
                                         ("text", self.text)])
        found["fields"] = collections.OrderedDict((k, v) for k, v in sorted(self.fields.items())
                                                  if k not in ("code", "key"))
        return found


class Check(object):
    """What check_file found: the file, how it was read (a config_file.Reading; None when it reads as
    neither UTF-8 nor GBK), the findings in their order, whether the strategy would trade it, and
    the configuration as read (a config.reader.ConfigFile: its members as the module parses them)."""

    def __init__(self, path, reading, findings, config=None):
        self.path = path
        self.reading = reading
        self.findings = findings
        self.config = config

    @property
    def members(self):
        """{code: parameters} as the strategy reads them (None when it cannot parse the file)."""
        return self.config.members if self.config is not None else None

    def count(self, level):
        return sum(1 for f in self.findings if f.level == level)

    @property
    def trades(self):
        return self.count(ERROR) == 0

    @property
    def status(self):
        return 0 if self.trades else 1

    def verdict(self):
        values = {"path": self.path, "errors": self.count(ERROR), "warnings": self.count(WARNING)}
        return _(VERDICT_TRADES if self.trades else VERDICT_REFUSES) % values

    def lines(self):
        return [f.line_text() for f in self.findings] + [self.verdict()]

    def as_dict(self):
        return collections.OrderedDict([
            ("config", self.path), ("encoding", self.reading.encoding if self.reading else None),
            ("trades", self.trades), ("status", self.status), ("errors", self.count(ERROR)),
            ("warnings", self.count(WARNING)), ("findings", [f.as_dict() for f in self.findings])])


# ---- numbers as the findings show them ---------------------------------------------------------

def _finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _shown(value):
    return config_file._shown(value)


def _literal(value):
    """A count as the file would hold it: 5000, not 5000.0."""
    return "%d" % value if float(value).is_integer() else repr(float(value))


def _snippet(text):
    text = " ".join(text.split())
    return text if len(text) <= TEXT_SHOWN else text[:TEXT_SHOWN - 1] + "…"


# ---- the reading of the bytes ------------------------------------------------------------------

def differences(layout, other_text):
    """(taken, other): the names the two readings give where they differ ('CODE name, ...'), or the
    first line that differs when no name does."""
    other = Layout(other_text)
    mine = dict((m.code, m.params().get("name")) for m in layout.members if m.is_object)
    theirs = dict((m.code, m.params().get("name")) for m in other.members if m.is_object)
    codes = [c for c in mine if c in theirs and mine[c] != theirs[c]]
    if codes:
        return (", ".join("%s %s" % (c, mine[c]) for c in codes), ", ".join("%s %s" % (c, theirs[c]) for c in codes))
    for number, (a, b) in enumerate(zip(layout.written.split("\n"), other_text.split("\n"))):
        if a != b:
            return (Text(DIFFERENT_LINE, {"line": number + 1, "text": _snippet(a)}),
                    Text(DIFFERENT_LINE, {"line": number + 1, "text": _snippet(b)}))
    return ("", "")


def reading_findings(reading, layout):
    """The note or warning of how the bytes were read (none for plain UTF-8)."""
    if reading.ambiguous and reading.choice != "utf-8":  # --encoding utf-8 settles it the strategy's way
        taken, other = differences(layout, reading.other)
        return [Finding("ambiguous-gbk" if reading.choice == "gbk" else "ambiguous", taken=taken, other=other)]
    if reading.encoding == "gbk":
        return [Finding("read-as-gbk-asked" if reading.choice == "gbk" else "read-as-gbk")]
    return []


# ---- the layout and the members as written -------------------------------------------------------

def _about(code, key):
    """The words that name what a finding is about: its code and key, its code, or nothing."""
    if isinstance(code, str) and isinstance(key, str):
        return Text(ABOUT_CODE_KEY, {"code": code_rule.shown_code(code), "key": key})
    if isinstance(code, str):
        return Text(ABOUT_CODE, {"code": code_rule.shown_code(code)})
    return ""


def _found(problem):
    """What stands in the file at an unexpected place, in words."""
    kind, written = problem.fields["found"]
    if kind == "punct":
        return Text(FOUND_MARK[written])
    return Text(FOUND[kind], {"text": _snippet(written)}) if kind in FOUND else Text(FOUND["bare"], {"text": written})


# Problems of the layout that only a text the strategy cannot parse has: gone once it parses.
_SYNTAX = frozenset(["outer-braces", "trailing-comma", "double-comma", "stray-comma", "missing-comma", "comment",
                     "trailing-comma-in-value", "open-string", "odd-space", "unquoted-text", "single-quotes",
                     "percent", "not-finite", "bad-number", "text-control", "text-escape", "curly-in-text",
                     "too-deep", "bad-value", "unclosed", "unexpected"])


def layout_findings(layout, parses=False):
    """What in the layout the strategy cannot read, and what its first save drops. parses: the
    strategy parses the text (then its layout holds no fault of the parse: a fault the layout would
    still see is not the strategy's)."""
    found = []
    where = layout.where
    for problem in layout.problems:
        kind = problem.kind
        if parses and kind in _SYNTAX:
            continue
        code = problem.code if isinstance(problem.code, str) else None
        key = problem.key if isinstance(problem.key, str) else None
        if kind == "outer-braces":
            if problem.other is None:
                found.append(Finding("outer-brace", where=where(problem.at)))
            else:
                end_line, end_column = where(problem.other)
                found.append(Finding("outer-braces", where=where(problem.at), end_line=end_line,
                                     end_column=end_column))
            continue
        fields = dict(problem.fields, text=_snippet(problem.text), about=_about(code, key))
        if kind == "unexpected":
            fields.update(found=_found(problem), expected=Text(EXPECTED[problem.fields["expected"]]))
        elif kind == "unclosed":  # about the member, whichever key came last
            fields.pop("expected")
            key = None
            fields["about"] = _about(code, None)
        elif kind == "odd-space":
            fields.update(point="%04X" % ord(problem.text), name=Text(ODD_NAMES.get(problem.text, ODD_OTHER)))
        elif kind == "text-control":
            fields["point"] = "%04X" % next(ord(c) for c in problem.text if ord(c) < 0x20)
        elif kind == "missing-comma" and key is not None or kind == "stray-comma" and code:
            kind += "-in-member"
        found.append(Finding(kind, code, key, where(problem.at), **fields))
    if layout.after is not None:
        at, text = layout.after
        kind = "comment-after" if text.startswith(("//", "#", "/*")) else "text-after"
        found.append(Finding(kind, where=where(at), text=_snippet(text)))
    found += _mark_findings(layout)
    # Past a missing comma or an unquoted text the layout may take keys for codes: their codes are not judged.
    faults = [p.at for p in layout.problems if p.kind in ("missing-comma", "unquoted-text", "single-quotes")]
    judged = min(faults) if faults else len(layout.text)
    first_member = {}
    near_keys = {}
    for member in layout.members:
        if member.code in first_member:
            found.append(Finding("repeated-code", member.code, where=where(member.at),
                                 first_line=where(first_member[member.code].at)[0]))
        else:
            first_member[member.code] = member
            fault = code_rule.code_fault(member.code) if member.at < judged else None
            if fault:
                found.append(Finding(fault[0], member.code, where=where(member.at), meant=fault[1]))
        first_key = {}
        for key in member.keys:
            if key.name in first_key:
                line, column = where(first_key[key.name].at)
                found.append(Finding("repeated-key", member.code, key.name, where(key.at), first_line=line,
                                     first_column=column))
            else:
                first_key[key.name] = key
            if key.name not in KNOWN_KEYS:
                missing = tuple(k for k in KNOWN_KEYS if member.key(k) is None)
                if (key.name, missing) not in near_keys:  # difflib once per key and member shape
                    near_keys[(key.name, missing)] = near.close_match(key.name, missing or KNOWN_KEYS)
                meant = near_keys[(key.name, missing)]
                if meant:
                    found.append(Finding("unknown-key-near", member.code, key.name, where(key.at), near=meant))
                else:
                    found.append(Finding("unknown-key", member.code, key.name, where(key.at)))
    return found


def _mark_findings(layout):
    """The note on the full-width marks that stand for the file's own, and a warning for each text
    that holds one, which the strategy reads changed."""
    if not layout.marks:
        return []
    inside = []
    in_texts = set()  # the offsets of the marks inside texts
    for member in layout.members:
        for key in member.keys:
            if not isinstance(key.value, str):
                continue
            changed = [i for i in range(key.value_at + 1, key.value_end - 1) if layout.written[i] != layout.text[i]]
            if changed:
                in_texts.update(changed)
                mark = layout.written[changed[0]]
                inside.append(Finding("full-width-in-text", member.code, key.name, layout.where(key.value_at),
                                      mark=Text(MARK_NAMES[mark]), ascii=layout.text[changed[0]],
                                      text=_snippet(layout.written[key.value_at:key.value_end]),
                                      read=_shown(key.value)))
    marks = [at for at in layout.marks if at not in in_texts]
    found = []
    if marks:
        seen = collections.OrderedDict((layout.written[at], None) for at in marks)
        found.append(Finding("full-width-marks", where=layout.where(marks[0]), count=len(marks),
                             marks=" ".join('"%s"' % mark for mark in seen)))
    return found + inside


# ---- what the module says of it ----------------------------------------------------------------

def _place(layout, code, key=None):
    member = layout.member(code)
    if member is None:
        return None
    found = member.key(key) if key else None
    if found is not None:
        return layout.where(found.value_at)
    return layout.where(member.at)


def _fixed(kind, key, value):
    """What to write for a value of the wrong kind, where one can tell (None otherwise): for a
    number, the number in quotes or the percentage; for a text, the number or true/false as one."""
    if kind == "not-a-number":
        if not isinstance(value, str):
            return None
        text = value.strip()
        percent = re.fullmatch(r"(-?\d+(?:\.\d+)?)\s*%", text)
        if percent:
            return percent_fixed(percent.group(1))
        return text if re.fullmatch(r"-?\d+(\.\d+)?([eE][+-]?\d+)?", text) else None
    if isinstance(value, bool) and key in YES_NO_KEYS:
        return _shown("是" if value else "否")
    return _shown(json.dumps(value, ensure_ascii=False)) if value is not None else None


def module_findings(lines, layout, ok):
    """The findings of the strategy's own words when it read the file (``ok``: it accepted it)."""
    found = []
    general = []
    for line in lines:
        said = _SAID.match(line)
        if said:
            code, key, kind = said.group("code"), said.group("key"), _KIND_OF_SAID[said.group("what")]
            member = layout.member(code)
            params = member.params() if member is not None else {}
            if kind == "missing-key":
                unknown = [k.name for k in member.keys if k.name not in KNOWN_KEYS] if member is not None else []
                meant = near.close_match(key, unknown)
                if meant:
                    found.append(Finding("missing-key-near", code, key, _place(layout, code), near=meant, said=line))
                else:
                    found.append(Finding("missing-key", code, key, _place(layout, code), said=line))
            else:
                value = params.get(key)
                fixed = _fixed(kind, key, value) if kind in ("not-a-number", "not-a-text") else None
                if kind == "not-a-number" and fixed is not None:
                    kind = "quoted-number"
                elif kind == "not-a-text" and fixed is None:
                    fixed = '"…"'
                found.append(Finding(kind, code, key, _place(layout, code, key), value=_shown(value), said=line,
                                     **({"fixed": fixed} if fixed is not None else {})))
            continue
        if _BOUNDS in line:
            code = line[:line.index(_BOUNDS)]
            params = layout.member(code).params() if layout.member(code) is not None else {}
            found.append(Finding("bounds-crossed", code, "upPrice", _place(layout, code, "upPrice"),
                                 up=_shown(params.get("upPrice")), down=_shown(params.get("downPrice")), said=line))
            continue
        if _SAMPLE_WRITTEN in line:
            continue  # said with the bytes that are neither UTF-8 nor GBK
        if _TOO_SHORT in line:
            found.append(Finding("too-short", said=line))
            continue
        if _GENERAL in line:
            if not found:
                general.append(line)
            continue
        if not ok and ("错误" in line or "请检查" in line):
            general.append(line)
    if not ok and not found:
        for line in general or [i18n.separator("; ").join(lines[:3])]:
            found.append(Finding("refused", said=line))
    return found


def ask_module(strategy, data, encoding):
    """The module's reading of a configuration's bytes (in a throw-away folder, as the status view
    reads a folder): (accepted, its console lines, the securities it read)."""
    files = FolderFiles("", "paper", data, None, None)
    with DryRun(strategy, files, encoding=encoding) as dry:
        state = dry.state
        return state.get("param_is_ok") is True, list(dry.read_lines), list(state.get("security") or [])


# ---- before risking money ------------------------------------------------------------------------

class Prices(object):
    """The bars of one security that a finding looks at: bar times (ms) and closes."""

    def __init__(self, tags, closes, source):
        self.tags = np.asarray(tags, dtype=np.int64)
        self.closes = np.asarray(closes, dtype=np.float64)
        self.source = source

    def __len__(self):
        return len(self.closes)

    def time(self, i):
        return timetags.timetag_to_datetime(int(self.tags[i]), "%Y-%m-%d %H:%M")

    def day(self, i):
        return timetags.timetag_to_datetime(int(self.tags[i]), "%Y-%m-%d")


def prices_of(table, start=None, end=None):
    """Prices of an IntradayBars between the moments start and end (None: open)."""
    tags = table.tags
    a = 0 if start is None else int(np.searchsorted(tags, timetags.timetag_from_local(start), side="left"))
    b = len(tags) if end is None else int(np.searchsorted(tags, timetags.timetag_from_local(end), side="right"))
    return Prices(tags[a:b], table.close[a:b], table.source)


def _round_trip_cost(value, fees):
    return (2 * fees.commission(value) + fees.tax(value, True)) / value


def _plan_need(params):
    """(cash the first buy and one portion a downward step down to the lower bound take, shares)."""
    base, down, rate = params["basePrice"], params["downPrice"], abs(params["downGridRate"])
    amount, grids, held = params["oneGridAmount"], params["firstBuyGrids"], params["planPositionAmount"]
    cap = params["planTotalShares"]
    room = cap - max(held, 0) if cap > 0 else float("inf")
    need = 0.0
    first = amount * grids if held <= 0 else 0
    first = min(first, max(room, 0))
    need += first * base
    room -= first
    if 0 < rate < 1 and base > down > 0:
        steps = int(math.floor(math.log(down / base) / math.log(1 - rate) + 1e-9))
        for k in range(1, steps + 1):
            if room < amount:
                break
            need += amount * base * (1 - rate) ** k
            room -= amount
    return need


def _numbers_of(params, keys):
    return all(_finite(params.get(k)) for k in keys)


def money_findings(layout, fees=None, lot_size=100, cash=None, prices=None, reference="last"):
    """The warnings a grid trader wants before risking money; ``prices``: {code: Prices} of the bars
    given, ``reference``: 'last' (their last close, for a check before trading) or 'first' (the
    first close of a run)."""
    fees = fees or Fees()
    prices = prices or {}
    found = []
    needs = []
    members = [(m.code, m) for m in layout.members if m.is_object]
    seen = collections.OrderedDict()
    for code, member in members:
        seen[code] = member  # a repeated code trades its last values
    for code, member in seen.items():
        params = member.params()
        place = lambda key: _place(layout, code, key)  # noqa: E731
        if params.get("isAutoParam") == "是":
            continue  # the strategy derives the bounds and the steps itself
        if _numbers_of(params, ("basePrice", "oneGridAmount")) and params["basePrice"] > 0 \
                and params["oneGridAmount"] > 0:
            value = params["oneGridAmount"] * params["basePrice"]
            cost = _round_trip_cost(value, fees)
            for key in ("upGridRate", "downGridRate"):
                step = params.get(key)
                if _finite(step) and abs(step) <= cost:
                    found.append(Finding("step-below-cost", code, key, place(key), step=display.rate(abs(step)),
                                         cost=display.percent(cost, digits=3),
                                         shares=display.count(params["oneGridAmount"]),
                                         price=_shown(params["basePrice"])))
        if _numbers_of(params, ("basePrice", "upPrice", "downPrice")):
            base, up, down = params["basePrice"], params["upPrice"], params["downPrice"]
            if up > down:
                if base > up:
                    found.append(Finding("base-above-bounds", code, "basePrice", place("basePrice"),
                                         base=_shown(base), up=_shown(up)))
                elif base < down:
                    found.append(Finding("base-below-bounds", code, "basePrice", place("basePrice"),
                                         base=_shown(base), down=_shown(down)))
            seen_prices = prices.get(code)
            if seen_prices is not None and len(seen_prices) and up > down:
                found.extend(_bars_findings(code, params, seen_prices, place, reference))
        amount = params.get("oneGridAmount")
        if lot_size and _finite(amount) and amount > 0 and amount % lot_size:
            fixed = max(lot_size, int(round(float(amount) / lot_size)) * lot_size)
            found.append(Finding("odd-portion", code, "oneGridAmount", place("oneGridAmount"), amount=display.count(amount),
                                 lot=lot_size, fixed=_literal(fixed)))
        if _numbers_of(params, ("basePrice", "downPrice", "downGridRate", "oneGridAmount", "firstBuyGrids",
                                "planPositionAmount", "planTotalShares")):
            needs.append((code, _plan_need(params)))
    total = sum(need for _, need in needs) * (1 + fees.rate)
    if cash is not None and total > cash:
        parts = i18n.listing("%s %s" % (code, display.amount(need, digits=0)) for code, need in needs if need > 0)
        found.append(Finding("cash-short", need=display.amount(total, digits=0), cash=display.amount(cash, digits=0), parts=parts))
    return found


def _bars_findings(code, params, seen, place, reference):
    up, down, base = params["upPrice"], params["downPrice"], params["basePrice"]
    closes = seen.closes
    inside = (closes >= down) & (closes <= up)
    bounds = dict(up=_shown(up), down=_shown(down), first=seen.day(0), last=seen.day(len(seen) - 1),
                  low=display.exact_price(float(closes.min())),
                  high=display.exact_price(float(closes.max())))
    found = []
    if not inside.any():
        found.append(Finding("bars-outside", code, "upPrice", place("upPrice"), **bounds))
    else:
        days = np.array([timetags.date_key(int(t)) for t in seen.tags])
        later = days > days[0]
        if later.any() and inside[~later].any() and not inside[later].any():
            found.append(Finding("bars-leave", code, "upPrice", place("upPrice"), day=seen.day(0), **bounds))
    at = len(closes) - 1 if reference == "last" else 0
    close = float(closes[at])
    if close > 0 and abs(base - close) / close > BASE_FAR:
        found.append(Finding("base-far-last" if reference == "last" else "base-far-first", code, "basePrice",
                             place("basePrice"), base=_shown(base), close=display.exact_price(close), time=seen.time(at),
                             distance=display.distance(abs(base - close) / close)))
    return found


# ---- the command and the runs ----------------------------------------------------------------------

def read_bars(bars, codes):
    """{code: Prices} of the intraday bars named by --bars ({code: path}); codes: the configuration's."""
    found = collections.OrderedDict()
    for code, path in bars.items():
        if code not in codes:
            meant = near.nearest_code(code, codes)
            if meant:
                raise UsageError(_("--bars %s: the configuration does not list %s: did you mean %s?")
                                 % (code, code, meant))
            raise UsageError(_("--bars %s: the configuration does not list %s (it lists %s)")
                             % (code, code, ", ".join(codes)))
        readable(path, _("bars of %s,") % code)
        try:
            table = read_intraday_csv(path)
        except Exception as error:  # pandas' parser errors and the like: the file's fault
            raise InputError(_("cannot read the bars of %s: %s") % (code, " ".join(str(error).split())))
        if not len(table):
            raise InputError(_("the bars of %s (%s) hold no rows") % (code, path))
        found[code] = prices_of(table)
    return found


def check_file(path, strategy, encoding="auto", bars=None, cash=None, fees=None, lot_size=100, stored=None):
    """The check of the configuration file at ``path``: a Check. strategy: the module, which reads
    the file as it would at its start; bars: {code: path} of intraday bars to weigh the grid
    against (their last close); stored: a function giving the bars of a code without --bars from the
    store (None: none); cash: the cash to weigh the plans against (None: not weighed).
    InputError for a file that cannot be read at all or is not in the encoding named."""
    not_too_large(path)
    try:
        config = read_configuration(path, encoding)
    except ConfigError as error:
        raise InputError(str(error))
    if config.reading is None:
        return _unreadable(config, strategy)
    reading, layout = config.reading, config.layout
    if config.refusal is not None and config.refusal.kind == "too-short":
        # The strategy reads no further: nothing else in the file counts.
        ok, lines, _read = ask_module(strategy, reading.data, reading.terminal)
        return Check(path, reading, reading_findings(reading, layout) + module_findings(lines, layout, ok), config)
    prices = read_bars(bars or {}, layout.codes())
    for code in [c for c in layout.codes() if c not in prices and stored is not None]:
        table = stored(code)
        if table is not None and len(table):
            prices[code] = prices_of(table)
    ok, lines, codes = ask_module(strategy, reading.data, reading.terminal)
    shape = layout_findings(layout, parses=config.members is not None)
    errors = [f for f in shape if f.level == ERROR] + module_findings(lines, layout, ok)
    if ok and not codes and not errors:
        errors.append(Finding("no-securities"))
    warnings = [f for f in shape if f.level != ERROR]
    beyond = value_findings(config.members, layout) if config.members is not None else []
    errors += beyond
    if not beyond:  # the figures of the plans need numbers a run can take
        warnings += money_findings(layout, fees=fees, lot_size=lot_size, cash=cash, prices=prices, reference="last")
    return Check(path, reading, reading_findings(reading, layout) + errors + warnings, config)


def value_findings(members, layout):
    """The findings of the values the module would read but the tools refuse before a run (config.values):
    numbers beyond a run's range, texts that are no valid Unicode or too long."""
    found = []
    for fault in values.faults(members):
        code, key = fault.code, fault.key
        if key is None:  # the code itself: at its member, shown shortened
            where, code = _place(layout, code), values._escaped(code)
        else:
            where = _place(layout, code, key)  # a key's fault is shown at its value, the key shortened in the text
            key = None if fault.kind.startswith("key-") else key
        found.append(Finding(fault.kind, code, key, where, **fault.fields))
    return found


def _unreadable(config, strategy):
    """A file that is neither UTF-8 nor GBK: the module's own word on it, and the first byte that GBK
    cannot read."""
    ok, lines, _read = ask_module(strategy, config.data, config_file.TERMINAL_ENCODING)
    said = i18n.separator("; ").join(line for line in lines if _SAMPLE_WRITTEN in line) or "".join(lines[:1])
    refusal = config.refusal
    return Check(config.path, None, [Finding("unreadable", where=refusal.at, byte=refusal.fields["byte"], said=said)],
                 config)


def run_findings(config, prices=None, cash=None, fees=None, lot_size=100):
    """The warnings and notes a run prints once before it runs (its configuration already read and
    accepted): how it was read, what its first save drops, and those a grid trader wants before
    risking money, against ``prices`` ({code: Prices} of the run's range: their first close)."""
    layout = Layout(config.text)
    found = reading_findings(config.reading, layout) if config.reading is not None else []
    found += [f for f in layout_findings(layout, parses=True) if f.level != ERROR]
    found += money_findings(layout, fees=fees, lot_size=lot_size, cash=cash, prices=prices, reference="first")
    return found
