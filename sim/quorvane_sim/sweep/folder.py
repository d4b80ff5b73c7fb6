"""The folder of a sweep and its manifest (app.output_folders): what a sweep may replace there and what it
removes. Checked before anything runs: the folder is new, empty or has a manifest (or the user said
--into-existing), holds no input of the sweep, and every file or folder of a sweep's kind already there
(sweep.csv, sweep.json, sweep.html, best_config.txt, daily_returns.csv.gz, the PNG charts, best/, consoles/) was written by an
earlier sweep and is unchanged. A new sweep removes those of an earlier one before it writes its own, and
an interrupted or failed sweep removes what it wrote."""
import os

from .. import safe_files
from ..app import output_folders
from ..app.errors import InputError

OWN_FILES = ("sweep.csv", "sweep.json", "sweep.html", "best_config.txt", "daily_returns.csv.gz",
             "in_out_of_sample.png", "pbo_ranks.png")
OWN_FOLDERS = ("best", "consoles")


def is_own_file(name):
    return name in OWN_FILES or (name.startswith("heatmap_") and name.endswith(".png") and "/" not in name)


class SweepFolder(object):
    """The sweep's folder: ``path``, ``created``; claim(names) before writing files there, sub_folder(name)
    for consoles/, clear() before a sweep writes, undo() after one that did not finish."""

    def __init__(self, out, into_existing=False, inputs=()):
        if out is not None and str(out).strip() and os.path.isdir(out):
            output_folders.refuse_inputs_inside(out, "--out", inputs)
        self.folder = output_folders.open_folder(out, "--out", into_existing, create=False)
        output_folders.refuse_inputs_inside(self.folder.path, "--out", inputs)
        self.path = self.folder.path
        self.created = self.folder.created
        for name in sorted(os.listdir(self.path)) if os.path.isdir(self.path) else ():
            if is_own_file(name) and not self.folder.ours(name):
                self.folder.claim([name])  # raises: the user's file, or changed since
            elif name in OWN_FOLDERS and name not in self.folder.folders:
                self.folder.sub_folder(name)  # raises: a folder the tools did not make
        self.wrote = False

    def at(self, name):
        return os.path.join(self.path, name)

    def clear(self):
        """What an earlier sweep wrote here goes: its files, consoles/ and the report in best/ (as far as
        the manifests list them)."""
        self.wrote = True
        self.folder.save()
        self.folder.remove(self.folder.listed_matching(is_own_file))
        self.folder.remove_sub_folder("consoles")
        best = self.at("best")
        if safe_files.kind_of(best) == "a folder" and "best" in self.folder.folders:
            if safe_files.kind_of(os.path.join(best, output_folders.MANIFEST)) == "file":
                inner = output_folders.open_folder(best, "--out", into_existing=True)
                inner.remove(list(inner.listed))
                inner.folders.clear()
                try:
                    if not os.listdir(best) or os.listdir(best) == [output_folders.MANIFEST]:
                        os.remove(inner.manifest)
                except OSError:
                    pass
            self.folder.remove_sub_folder("best")

    def claim(self, names):
        self.folder.claim(list(names))

    def sub_folder(self, name):
        return self.folder.sub_folder(name)

    def best_folder(self):
        """best/, listed as a folder of the tools (the best point's report has a manifest of its own)."""
        return self.folder.sub_folder("best")

    def record(self):
        self.folder.record()

    def undo(self):
        """An interrupted or failed sweep: what it wrote goes (best/ too); a folder it made goes once empty."""
        if self.wrote:
            try:
                self.clear()
            except (InputError, safe_files.WriteError):
                pass
        self.folder.forget()

    def written(self, paths):
        """Files a sweep wrote here under names it could not claim beforehand (the heatmaps, named after
        the varied keys): listed as written by it."""
        names = [os.path.basename(p) for p in paths if p]
        for name in names:
            if name not in self.folder.claimed:
                self.folder.claimed.append(name)
        self.folder.record(names)


def inputs_of(spec, job):
    """(what, path) of the files a sweep reads: its base configuration and its market data."""
    return output_folders.run_inputs(spec.config, job.loaded)
