"""The folders of a run: the report's and the module's working folder, each a new folder, an empty one
or one whose manifest lists what earlier runs wrote there (output_folders); or a temporary working
folder in memory where the system has one."""
import datetime
import os

from ..config import config_file
from . import output_folders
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
