"""Every file the tools write (the module's own files aside, which it saves itself): written whole to
a part file beside it, then moved into place with os.replace. A reader sees the old file or the new
one; a write that fails (a full disk) leaves nothing half written; and a target that exists and is
not a regular file (a symbolic link, a FIFO, a device, a folder) is refused instead of written
through, so that nothing outside the folder a run was given is ever touched through a link.

    with replacing(path, "w", encoding="utf-8") as handle:   # or write_text / write_bytes
        handle.write(text)

A refusal or a failure is a WriteError: one line that names the file (status 1 on the command line).
"""
import collections
import contextlib
import errno
import io
import json
import math
import os
import stat
import uuid

from . import clean_text
from .i18n import _

PART_SUFFIX = ".part"
PART_PREFIX = ".quorvane-"

_KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO (named pipe)"),
          (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket"))


class WriteError(Exception):
    """A file the tools would write and cannot, or must not, in one line; ``status`` is the exit
    status of the command line (1: a file that cannot be used)."""

    status = 1


def kind_of(path):
    """What stands at ``path`` without following a link: None (nothing), 'file', or the text of its
    kind ('a symbolic link', 'a folder', 'a FIFO (named pipe)', 'a device', 'a socket')."""
    try:
        mode = os.lstat(path).st_mode
    except OSError as error:
        if error.errno in (errno.ENOENT, errno.ENOTDIR):
            return None
        raise WriteError(_("cannot write %s: %s") % (path, error.strerror or error))
    if stat.S_ISREG(mode):
        return "file"
    for test, text in _KINDS:
        if test(mode):
            return text
    return "an unknown kind of file"


def kind_text(kind):
    """The kind as the reader's language says it."""
    return {"a symbolic link": _("a symbolic link"), "a folder": _("a folder"),
            "a FIFO (named pipe)": _("a FIFO (named pipe)"), "a device": _("a device"),
            "a socket": _("a socket")}.get(kind, _("an unknown kind of file"))


def refuse_unless_regular(path):
    """Raise WriteError when something other than a regular file stands at ``path``."""
    kind = kind_of(path)
    if kind not in (None, "file"):
        raise WriteError(_("%s is %s, not a regular file: nothing is written there (remove it or name another "
                           "file)") % (path, kind_text(kind)))


def failure(path, error):
    """The WriteError of an OSError met while writing ``path``."""
    if isinstance(error, WriteError):
        return error
    if getattr(error, "errno", None) == errno.ENOSPC:
        return WriteError(_("cannot write %s: the disk is full (nothing of it was left behind)") % path)
    return WriteError(_("cannot write %s: %s") % (path, getattr(error, "strerror", None) or error))


def _part_path(path):
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, "%s%s.%s%s" % (PART_PREFIX, name, uuid.uuid4().hex[:12], PART_SUFFIX))


def _open_part(part):
    """A new file at ``part`` for writing: created here, never an existing file or a link's target."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    return os.open(part, flags, 0o666)


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


@contextlib.contextmanager
def replacing(path, mode="wb", encoding=None, newline=None, errors=None):
    """A handle on the new content of ``path`` (mode 'wb' or 'w' with ``encoding``): moved into place
    when the block ends, removed when it raises. OSErrors become WriteError; so does a target that
    is not a regular file, before and again just before the move."""
    if mode not in ("wb", "w"):
        raise ValueError("replacing writes a whole file: mode 'wb' or 'w', not %r" % (mode,))
    refuse_unless_regular(path)
    part = _part_path(path)
    try:
        fd = _open_part(part)
    except OSError as error:
        raise failure(path, error)
    try:
        if mode == "wb":
            handle = io.open(fd, "wb")
        else:
            handle = io.open(fd, "w", encoding=encoding or "utf-8", newline=newline, errors=errors)
        with handle:
            yield handle
        refuse_unless_regular(path)
        os.replace(part, path)
    except OSError as error:
        _remove(part)
        raise failure(path, error)
    except BaseException:
        _remove(part)
        raise


def write_bytes(path, data):
    with replacing(path, "wb") as handle:
        handle.write(data)


def write_text(path, text, encoding="utf-8", newline=None):
    with replacing(path, "w", encoding=encoding, newline=newline) as handle:
        handle.write(text)


def make_folder(path):
    """The folder ``path`` made (with its parents) unless it is one already; a link or anything else
    standing there is refused (WriteError)."""
    kind = kind_of(path)
    if kind == "a folder":
        return
    if kind is not None:
        raise WriteError(_("%s is %s, not a folder: nothing is written there") % (
            path, _("a regular file") if kind == "file" else kind_text(kind)))
    try:
        os.makedirs(path)
    except OSError as error:
        if kind_of(path) != "a folder":
            raise failure(path, error)


class Transcript(object):
    """A console written as it comes (what a run prints) into a part file beside ``path``, moved into
    place by commit(): UTF-8 text with the platform's line ends. Past ``limit`` bytes it writes one line that says so and nothing more, and a
    write that fails (a full disk) ends the transcript the same way: the run goes on either way.
    ``stopped`` holds the reason ('limit' or the error's text) once it stopped."""

    def __init__(self, path, limit, note):
        self.path = path
        self.limit = int(limit)
        self.note = note  # callable(reason) -> the line written when the transcript stops
        self.written = 0
        self.stopped = None
        refuse_unless_regular(path)
        self.part = _part_path(path)
        try:
            self.handle = io.open(_open_part(self.part), "wb")
        except OSError as error:
            raise failure(path, error)
        self.encoding = "utf-8"
        self.errors = "backslashreplace"

    def writable(self):
        return True

    def write(self, text):
        if self.stopped is not None or self.handle is None:
            return len(text)
        if os.linesep != "\n":  # line ends as a text file of the platform has them, as print() into one writes
            text = text.replace("\n", os.linesep)
        data = text.encode("utf-8", "backslashreplace")
        try:
            if self.written + len(data) > self.limit:
                self.stopped = "limit"
                self.handle.write(("\n" + self.note("limit") + "\n").encode("utf-8"))
            else:
                self.handle.write(data)
                self.written += len(data)
        except OSError as error:
            self.stopped = getattr(error, "strerror", None) or str(error)
            try:
                self.handle.write(("\n" + self.note(self.stopped) + "\n").encode("utf-8"))
                self.handle.flush()
            except OSError:
                pass
        return len(text)

    def flush(self):
        if self.handle is not None and self.stopped is None:
            try:
                self.handle.flush()
            except OSError as error:
                self.stopped = getattr(error, "strerror", None) or str(error)

    def isatty(self):
        return False

    def commit(self):
        """Move the transcript into place (once); WriteError when that fails."""
        handle, self.handle = self.handle, None
        if handle is None:
            return
        try:
            try:
                handle.close()
            except OSError:
                pass
            refuse_unless_regular(self.path)
            os.replace(self.part, self.path)
        except (OSError, WriteError) as error:
            _remove(self.part)
            raise failure(self.path, error)

    def discard(self):
        handle, self.handle = self.handle, None
        if handle is not None:
            try:
                handle.close()
            except OSError:
                pass
            _remove(self.part)


NOT_FINITE_KEY = "not_finite"
NOT_FINITE_REASON = "not a finite number (NaN or infinite): written as null"


def _finite(value, where, found, default):
    """``value`` with every float that is not finite replaced by None, their places in ``found``."""
    if isinstance(value, float):
        if math.isfinite(value):
            return value
        found.append(where or "(the document)")
        return None
    if isinstance(value, dict):
        return collections.OrderedDict((k, _finite(v, "%s.%s" % (where, k) if where else str(k), found, default))
                                       for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return [_finite(v, "%s[%d]" % (where, n), found, default) for n, v in enumerate(value)]
    if default is not None and not isinstance(value, (str, int, bool, type(None))):
        try:
            return _finite(default(value), where, found, None)
        except TypeError:
            return value
    return value


def json_text(document, default=None, indent=2):
    """``document`` as JSON that every reader takes: no NaN or Infinity (such a figure is null, and
    its place is listed under "not_finite" with the reason), the controls json.dumps leaves raw
    escaped; numpy values through ``default``."""
    found = []
    document = _finite(document, "", found, default)
    if found and isinstance(document, dict):
        document[NOT_FINITE_KEY] = collections.OrderedDict((where, NOT_FINITE_REASON) for where in found)
    text = json.dumps(document, ensure_ascii=False, indent=indent, default=default, allow_nan=False)
    return clean_text.json_text(text)


def write_json(path, document, default=None, indent=2):
    write_text(path, json_text(document, default, indent) + "\n")
