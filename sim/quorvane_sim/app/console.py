"""What a run says on the console: one line whatever the stream's encoding, an error in one line,
the strategy's own words about a configuration it refused, and the progress of a long run."""
import io
import os
import sys
import time

from .. import clean_text
from ..i18n import _

PROGRESS_EVERY = 2.0  # seconds between progress lines; the first comes after as long

_NOWHERE = []


def say(stream, text):
    """Write a line whatever the stream's encoding (Chinese names on an ASCII console), its control
    characters escaped (a name from a file cannot clear the screen or write to the clipboard); the
    line breaks of a text of several lines stay."""
    text = clean_text.escaped(text, newlines=True)
    try:
        stream.write(text + "\n")
    except UnicodeEncodeError:
        encoding = getattr(stream, "encoding", None) or "ascii"
        stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")
    stream.flush()


def one_line(error):
    """An exception's text on one line (its kind's name when it has none)."""
    text = str(error).strip() or type(error).__name__
    return " ".join(text.split())


def _lines(path):
    try:
        with io.open(path, "r", encoding="utf-8", errors="replace") as handle:
            return [line.strip() for line in handle]
    except (IOError, OSError):
        return None


def module_complaint(path):
    """The strategy's own words about a configuration it refused, from its console transcript."""
    return complaint_in(_lines(path) or [])


def complaint_in(lines):
    """The strategy's own words about a configuration it refused, from its console lines (stripped)."""
    found = []
    for line in lines:
        if line == "参数错误！":
            break
        if ("错误" in line or "请检查" in line or "请修改" in line) and line not in found:
            found.append(line)
    return "; ".join(found[:3])


def first_line(path, words, skip=("系统参数读取错误",)):
    """The first console line holding the first of the words that occurs at all ('' if none)."""
    lines = _lines(path)
    if lines is None:
        return ""
    lines = [line for line in lines if not any(s in line for s in skip)]
    for word in words:
        for line in lines:
            if word in line:
                return line
    return ""


def nowhere():
    """The process's handle on the null device, where the lines of a run without a transcript go."""
    if not _NOWHERE:
        _NOWHERE.append(io.open(os.devnull, "w", encoding="utf-8"))
    return _NOWHERE[0]


class Progress(object):
    """Percentage lines on stderr while a run takes longer than a few seconds: the runner's
    progress callable (done, total)."""

    def __init__(self, runner, label, quiet, stream=None):
        self.runner = runner
        self.label = label
        self.quiet = quiet
        self.stream = stream or sys.stderr
        self.began = time.time()
        self.last = self.began
        self.shown = False

    def __call__(self, done, total):
        if self.quiet:
            return
        now = time.time()
        if now - self.last >= PROGRESS_EVERY or (self.shown and done == total):
            self.last = now
            self.shown = True
            say(self.stream, _("%s: %3d%% (%d/%d bars, at %s)") % (
                self.label, 100 * done // total, done, total, self.runner.terminal.current_time_text()))
