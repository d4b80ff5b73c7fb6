"""The folders of a run: the report's and the module's working folder, each a new folder, an empty one
or one whose manifest lists what earlier runs wrote there (output_folders); or a temporary working
folder in memory where the system has one; and the folder in memory where the module works during a
run (WorkingFolder)."""
import datetime
import os
import shutil

from .. import safe_files
from ..config import config_file
from ..terminal import scratch
from . import output_folders
from .errors import InputError
from .output_folders import refuse_inputs_inside

REPORT_FILES = ("report.html", "trades.csv", "daily.csv", "summary.json", "console.txt", "terminal.log", "equity.png")


def new_run_folder(mode):
    """runs/<timestamp>-<mode>/ (with -2, -3, ... when it exists), not yet made."""
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    base = os.path.join("runs", "%s-%s" % (stamp, mode))
    found, n = base, 1
    while os.path.exists(found):
        n += 1
        found = "%s-%d" % (base, n)
    return found


def price_chart_name(code):
    return "price_%s.png" % code.replace(".", "_")


def is_report_file(name):
    """A file of a run's report (of any run: the price charts name their codes)."""
    return name in REPORT_FILES or (name.startswith("price_") and name.endswith(".png") and "/" not in name)


def module_files(mode):
    """The files the module keeps in its working folder in ``mode``: its configuration, its system
    parameter file and its log."""
    return [config_file.FILE_NAMES[mode], config_file.PARAM_FILE_NAMES[mode], config_file.LOG_FILE_NAMES[mode]]


class RunFolders(object):
    """The report's folder and the module's working folder of a run (one Folder when they are the
    same): ``out`` and ``workdir`` as absolute paths, ``folders`` the Folders to record once the run
    has written its files."""

    def __init__(self, out, workdir):
        self.out_folder = out
        self.workdir_folder = workdir
        self.out, self.workdir = out.path, workdir.path
        self.folders = [out] if out is workdir else [out, workdir]

    def record(self):
        for folder in self.folders:
            folder.record()


def fresh_folders(out, workdir, mode, codes=(), inputs=(), into_existing=False, charts=True):
    """The RunFolders of a run: each folder defaults to the other, neither to a new
    runs/<timestamp>-<mode>/. Checked before anything is written (AppError, one line): neither
    holds an input of the run (``inputs``: (what, path)), each is new, empty or has a manifest
    (or ``into_existing``), and every file the run writes there is free or was written by an
    earlier run and is unchanged. Then the report files of an earlier run and the mode's
    parameter file and log are removed (a run starts from the configuration), as far as the
    manifests list them."""
    # The option each folder comes from, as the messages name it (the other defaults to it).
    out_option, work_option = ("--out" if out is not None else "--workdir"), ("--workdir" if workdir is not None
                                                                              else "--out")
    if out is None and workdir is None:
        out = workdir = new_run_folder(mode)
    else:
        out, workdir = (workdir if out is None else out), (out if workdir is None else workdir)
    for option, folder in ((out_option, out), (work_option, workdir)):
        if folder is not None and str(folder).strip() and os.path.isdir(folder):
            refuse_inputs_inside(folder, option, inputs)
    report = output_folders.open_folder(out, out_option, into_existing)
    if output_folders.same_folder(out, workdir):
        work = report
    else:
        work = output_folders.open_folder(workdir, work_option, into_existing)
    for option, folder in ((out_option, report), (work_option, work)):
        refuse_inputs_inside(folder.path, option, inputs)
    writes = ["report.html", "trades.csv", "daily.csv", "summary.json", "console.txt", "terminal.log"]
    if charts:
        writes += ["equity.png"] + [price_chart_name(code) for code in codes]
    report.check(writes)
    work.check(module_files(mode))
    report.claim(writes)
    work.claim(module_files(mode))
    report.remove(report.listed_matching(is_report_file))
    work.remove(module_files(mode)[1:])
    return RunFolders(report, work)


class WorkingFolder(object):
    """Where the module works during a run whose working folder is ``workdir``: a new folder in memory
    (tmpfs) holding copies of the module's files found in ``workdir``, where the system has one, so that
    its saves (and their renames) cost no disk work; ``workdir`` itself otherwise. ``finish()`` moves
    every file the run wrote there into ``workdir`` (safe_files.copy_file: a part file beside its place
    renamed over it, never through a link), with the time of the module's last save; then the folder in
    memory is removed. A run killed before that leaves its files in the folder in memory (``path``)."""

    def __init__(self, workdir, mode):
        self.workdir = workdir
        self.path = workdir
        self.copied = {}  # name: the copy's time of change (unchanged: the run did not write it)
        if scratch.memory_folder() is None:
            return
        self.path = scratch.scratch_folder("quorvane-%s-" % mode)
        try:
            for name in module_files(mode):
                found = os.path.join(workdir, name)
                if safe_files.kind_of(found) == "file":
                    copy = os.path.join(self.path, name)
                    shutil.copyfile(found, copy)
                    self.copied[name] = os.stat(copy).st_mtime_ns
        except OSError as error:
            shutil.rmtree(self.path, ignore_errors=True)
            raise InputError(str(safe_files.failure(self.path, error)))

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
        except safe_files.WriteError as error:
            raise InputError(str(error))
        finally:
            shutil.rmtree(source, ignore_errors=True)


def _move_files(source, target, copied=None):
    for name in sorted(os.listdir(source)):
        here, there = os.path.join(source, name), os.path.join(target, name)
        kind = safe_files.kind_of(here)
        if kind == "a folder":
            safe_files.make_folder(there)
            _move_files(here, there)
        elif kind == "file":
            if copied is not None and copied.get(name) == os.stat(here).st_mtime_ns:
                continue  # copied in and never written by the run
            safe_files.copy_file(here, there)
