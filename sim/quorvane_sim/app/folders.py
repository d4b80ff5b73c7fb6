"""The folders of a run: the report's and the module's working folder, made fresh, or a temporary
working folder in memory where the system has one."""
import datetime
import errno
import os
import shutil
import uuid

from ..config import config_file
from ..i18n import _
from ..terminal import scratch
from .errors import InputError, UsageError

REPORT_FILES = ("report.html", "trades.csv", "summary.json", "console.txt", "terminal.log", "equity.png")


def new_run_folder(mode):
    """runs/<timestamp>-<mode>/ (with -2, -3, ... when it exists), not yet made."""
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    base = os.path.join("runs", "%s-%s" % (stamp, mode))
    found, n = base, 1
    while os.path.exists(found):
        n += 1
        found = "%s-%d" % (base, n)
    return found


def fresh_folders(out, workdir, mode):
    """The report's folder and the module's working folder, made if missing, as absolute paths:
    each defaults to the other, neither to a new runs/<timestamp>-<mode>/. The mode's parameter
    file and log left in the working folder by an earlier run are removed (a run starts from the
    configuration), and so are the report files of an earlier run in the report's folder."""
    if out is None and workdir is None:
        out = workdir = new_run_folder(mode)
    else:
        out, workdir = out or workdir, workdir or out
    for folder in (out, workdir):
        if os.path.exists(folder) and not os.path.isdir(folder):
            raise UsageError(_("%s exists and is not a folder") % folder)
        try:
            if not os.path.isdir(folder):
                os.makedirs(folder)
        except OSError as error:
            raise InputError(_("cannot create the folder %s: %s") % (folder, error.strerror or error))
    for name in (config_file.PARAM_FILE_NAMES[mode], config_file.LOG_FILE_NAMES[mode]):
        path = os.path.join(workdir, name)
        if os.path.isfile(path):
            os.remove(path)
    for name in os.listdir(out):
        if name in REPORT_FILES or (name.startswith("price_") and name.endswith(".png")):
            os.remove(os.path.join(out, name))
    return os.path.abspath(out), os.path.abspath(workdir)


class WorkingFolder(object):
    """Where the module works during a run whose working folder is ``workdir``: a new folder in memory
    (tmpfs) holding copies of the module's files found in ``workdir``, where the system has one, so that
    its saves (and their renames) cost no disk work; ``workdir`` itself otherwise. ``finish()`` moves
    every file the run wrote there into ``workdir``: each written whole to a part file beside its place
    and renamed over it, with the time of the module's last save (a file whose bytes are there already
    only gets that time); then the folder in memory is removed. A run killed before that leaves its files in the folder in memory (``path``)."""

    def __init__(self, workdir, mode):
        self.workdir = workdir
        self.path = workdir
        if scratch.memory_folder() is None:
            return
        self.path = scratch.scratch_folder("quorvane-%s-" % mode)
        self.copied = {}  # name: the copy's time of change (unchanged: the run did not write it)
        try:
            for name in (config_file.FILE_NAMES[mode], config_file.PARAM_FILE_NAMES[mode],
                         config_file.LOG_FILE_NAMES[mode]):
                found = os.path.join(workdir, name)
                if os.path.isfile(found):
                    copy = os.path.join(self.path, name)
                    shutil.copyfile(found, copy)
                    self.copied[name] = os.stat(copy).st_mtime_ns
        except OSError as error:
            shutil.rmtree(self.path, ignore_errors=True)
            raise InputError(_("cannot create the folder %s: %s") % (self.path, error.strerror or error))

    @property
    def in_memory(self):
        return self.path != self.workdir

    def finish(self):
        """The run's files moved into the working folder (once); InputError naming the file that could not be."""
        if not self.in_memory:
            return
        source, self.path = self.path, self.workdir
        try:
            _move_files(source, self.workdir, self.copied)
        finally:
            shutil.rmtree(source, ignore_errors=True)


def _move_files(source, target, copied=None):
    for name in sorted(os.listdir(source)):
        here, there = os.path.join(source, name), os.path.join(target, name)
        if os.path.isdir(here) and not os.path.islink(here):
            if not os.path.isdir(there):
                _make_folder(there)
            _move_files(here, there)
        elif os.path.isfile(here) and not os.path.islink(here):
            if copied is not None and copied.get(name) == os.stat(here).st_mtime_ns:
                continue  # copied in and never written by the run
            _move_file(here, there)


def _make_folder(path):
    try:
        os.makedirs(path)
    except OSError as error:
        raise InputError(_("cannot create the folder %s: %s") % (path, error.strerror or error))


def _move_file(here, there):
    """``here``'s bytes at ``there``: nothing done when they are there already; else a part file beside
    ``there``, renamed over it, so that a reader sees the old file or the new one, never a half."""
    with open(here, "rb") as handle:
        data = handle.read()
    saved = os.stat(here)
    times = (saved.st_atime_ns, saved.st_mtime_ns)
    if os.path.isfile(there) and not os.path.islink(there) and os.path.getsize(there) == len(data):
        with open(there, "rb") as handle:
            same = handle.read() == data
        if same:
            _set_times(there, times)
            return
    if os.path.lexists(there) and (os.path.islink(there) or not os.path.isfile(there)):
        # never written through a link nor over what is not a file of ours
        raise InputError(_("cannot write %s: %s") % (there, os.strerror(errno.EEXIST)))
    folder, name = os.path.split(there)
    part = os.path.join(folder, ".%s.%s.part" % (name, uuid.uuid4().hex[:12]))
    try:
        with open(part, "xb") as handle:
            handle.write(data)
        os.utime(part, ns=times)
        os.replace(part, there)
    except OSError as error:
        try:
            os.remove(part)
        except OSError:
            pass
        raise InputError(_("cannot write %s: %s") % (there, error.strerror or error))


def _set_times(path, times):
    try:
        os.utime(path, ns=times)
    except OSError as error:
        raise InputError(_("cannot write %s: %s") % (path, error.strerror or error))
