"""The files a run reads: each must be there and readable before anything runs."""
import io
import os

from .. import display
from ..config import values
from ..i18n import _
from .errors import InputError


def readable(path, what):
    """InputError unless ``path`` is a file that can be read; what: the file's kind, a marked text."""
    what = _(what)
    if not os.path.exists(path):
        raise InputError(_("%s %s does not exist") % (what, path))
    if os.path.isdir(path):
        raise InputError(_("%s %s is a folder, not a file") % (what, path))
    try:
        with io.open(path, "rb") as handle:
            handle.read(1)
    except (IOError, OSError) as error:
        raise InputError(_("cannot read %s %s: %s") % (what, path, error.strerror or error))


def not_too_large(path, size=None):
    """InputError for a configuration larger than the tools read (``size``: its bytes' count when they are
    read already; nothing for a file that is not there: reading it says so)."""
    if size is None:
        try:
            size = os.path.getsize(path)
        except (OSError, TypeError, ValueError):
            return
    if values.file_too_large(size):
        raise InputError(_("configuration %s holds %s bytes, more than the %s the tools read") % (
            path, display.count(size), display.count(values.FILE_LIMIT)))
