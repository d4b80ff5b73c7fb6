"""The folders a run or a sweep writes into, and the manifest that keeps a user's files safe there.

Each folder the tools write into holds a manifest, ``.quorvane-manifest.json``: the files earlier runs
of the tools wrote there (each with the SHA-256 of its content as the run left it, or null for a file
a run was writing when it stopped) and the sub-folders they made. A run:

* writes into a folder it creates, an empty one, or one with a manifest; a folder that holds files but
  no manifest is refused in one line, unless the user says ``--into-existing``;
* replaces or removes only files its manifest lists, and only while they are as a run left them: a
  file of the same name that is not listed (or was changed since) is the user's, and the run is refused
  before it starts, naming it; with ``--into-existing`` too;
* never writes where its inputs are: a folder that holds the configuration, a bars, daily or dividends
  file of the run is refused, so that the configuration is always copied, never traded in place.
"""
import hashlib
import io
import json
import os

from .. import safe_files
from ..i18n import N_, _
from .errors import InputError, UsageError

MANIFEST = ".quorvane-manifest.json"
FORMAT = 1
WRITTEN_BY = "quorvane_sim"
NOTE = ("The files that runs of quorvane_sim wrote in this folder, with the SHA-256 of each as the run left it "
        "(null: the run stopped while writing it). A later run replaces or removes only these, and only while "
        "unchanged; every other file here is left alone.")


def _sha256(path):
    digest = hashlib.sha256()
    with io.open(path, "rb") as handle:
        while True:
            block = handle.read(1 << 20)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def _inside(path, folder):
    """Whether ``path`` lies in ``folder`` or below it (links resolved)."""
    try:
        folder = os.path.realpath(folder)
        return os.path.commonpath([os.path.realpath(path), folder]) == folder
    except ValueError:  # another drive
        return False


def run_inputs(config_path, loaded):
    """(what, path) of every file a run reads: its configuration, and of its market (a LoadedMarket, or None)
    the bars, daily bars and dividends, from files or from the store."""
    found = [(N_("the configuration"), config_path)]
    if loaded is not None:
        found += [(N_("bars"), path) for path in loaded.intraday.values()]
        found += [(N_("daily bars"), path) for path in loaded.daily.values()]
        found += [(N_("the dividends"), path) for path in (loaded.dividends or "").split("; ")]
    return [(what, path) for what, path in found if path]


def refuse_inputs_inside(folder, option, inputs):
    """UsageError when one of ``inputs`` ((what, path)) lies in ``folder``: a run never writes where its
    inputs are, and never trades the user's configuration in place."""
    for what, path in inputs:
        if path and os.path.exists(path) and _inside(path, folder):
            raise UsageError(_("%s %s holds %s, an input of the run (%s): the tools never write where their inputs "
                               "are; name another folder") % (option, folder, path, _(what)))


class Folder(object):
    """One folder written into, with its manifest: ``path`` (absolute), ``created`` (made by this run),
    ``listed`` ({name under the folder, with '/': its SHA-256 or None}), ``folders`` (sub-folders the
    tools made)."""

    def __init__(self, path, created, listed, folders, option):
        self.path = path
        self.created = created
        self.listed = listed
        self.folders = folders
        self.option = option
        self.claimed = []

    def at(self, name):
        return os.path.join(self.path, *name.split("/"))

    # ---- the manifest

    @property
    def manifest(self):
        return os.path.join(self.path, MANIFEST)

    def save(self):
        safe_files.make_folder(self.path)
        document = {"written_by": WRITTEN_BY, "format": FORMAT, "note": NOTE,
                    "files": dict(sorted(self.listed.items())), "folders": sorted(self.folders)}
        safe_files.write_text(self.manifest, json.dumps(document, ensure_ascii=False, indent=1, sort_keys=True)
                              + "\n")

    def ours(self, name):
        """Whether ``name`` is a file the manifest lists, still as a run left it."""
        if name not in self.listed or safe_files.kind_of(self.at(name)) != "file":
            return False
        known = self.listed[name]
        try:
            return known is None or _sha256(self.at(name)) == known
        except (IOError, OSError):
            return False

    # ---- what a run writes and removes

    def claim(self, names):
        """The files a run is about to write: each must be free, or listed and unchanged (it is then
        replaced); InputError naming the first that is neither (check). They are listed at once (as
        being written), so that a run that stops half way leaves a folder the next run may write into."""
        self.check(names)
        for name in names:
            self.listed[name] = None
            if name not in self.claimed:
                self.claimed.append(name)
        self.save()

    def check(self, names):
        """InputError naming the first of ``names`` that a run may not write: something stands there
        that the manifest does not list, or that was changed since a run wrote it."""
        for name in names:
            path = self.at(name)
            kind = safe_files.kind_of(path)
            if kind is None or self.ours(name):
                continue
            if kind not in ("file", "a folder"):
                raise InputError(_("%s is %s, not a regular file: a run writes nothing there (remove it or name "
                                   "another folder)") % (path, safe_files.kind_text(kind)))
            if name in self.listed:
                raise InputError(_("%s was changed since a run of the tools wrote it: a run never replaces a file "
                                   "that is not as the tools left it; move it away or name another folder") % path)
            raise InputError(_("%s holds %s, which the tools did not write: a run never replaces a file of yours; "
                               "move it away or name another folder") % (self.path, name))

    def remove(self, names):
        """Remove those of ``names`` that the manifest lists and that are still as a run left them;
        a listed file that was changed is left alone and no longer listed (it is the user's now)."""
        changed = False
        for name in names:
            if name not in self.listed:
                continue
            if self.ours(name):
                try:
                    os.remove(self.at(name))
                except OSError as error:
                    raise InputError(_("cannot remove %s, which an earlier run wrote: %s") % (
                        self.at(name), error.strerror or error))
            if name in self.claimed:
                self.listed[name] = None  # still to be written by this run
            else:
                del self.listed[name]
            changed = True
        if changed:
            self.save()

    def listed_matching(self, test):
        return [name for name in self.listed if test(name)]

    def record(self, names=None):
        """The files of ``names`` (default: those this run claimed) as they are now: a file there gets
        its SHA-256, a name without a file goes."""
        for name in list(self.claimed if names is None else names):
            path = self.at(name)
            if safe_files.kind_of(path) == "file":
                try:
                    self.listed[name] = _sha256(path)
                except (IOError, OSError):
                    self.listed[name] = None
            else:
                self.listed.pop(name, None)
        self.save()

    def sub_folder(self, name):
        """The sub-folder ``name`` made for the tools' files (refused when something else stands there)."""
        path = self.at(name)
        kind = safe_files.kind_of(path)
        if kind == "a folder" and name not in self.folders:
            raise InputError(_("%s holds the folder %s, which the tools did not make: a run writes nothing into "
                               "it; move it away or name another folder") % (self.path, name))
        if kind not in (None, "a folder"):
            raise InputError(_("%s is %s, not a folder the tools made: a run writes nothing there") % (
                path, safe_files.kind_text(kind)))
        if kind is None:
            safe_files.make_folder(path)
            self.folders.add(name)
            self.save()
        return path

    def remove_sub_folder(self, name):
        """Remove what the manifest lists below ``name``, then the folder itself when that empties it."""
        prefix = name + "/"
        self.remove([n for n in list(self.listed) if n.startswith(prefix)])
        path = self.at(name)
        if name in self.folders:
            if safe_files.kind_of(path) == "a folder":
                try:
                    os.rmdir(path)
                except OSError:
                    pass  # files of someone else's in it: they stay, and so does the folder
            if safe_files.kind_of(path) is None:
                self.folders.discard(name)
                self.save()

    def forget(self):
        """Undo a run that wrote nothing worth keeping: the files it claimed go, and a folder it made
        goes too once it holds nothing but the manifest."""
        names, self.claimed = list(self.claimed), []
        self.remove(names)
        if self.created and not self.listed and not self.folders:
            try:
                if os.path.isdir(self.path) and set(os.listdir(self.path)) <= {MANIFEST}:
                    if os.path.exists(self.manifest):
                        os.remove(self.manifest)
                    os.rmdir(self.path)
            except OSError:
                pass


def _read_manifest(path):
    """({name: sha256 or None}, set of folders) of the manifest at ``path``; InputError when it is not one."""
    kind = safe_files.kind_of(path)
    if kind != "file":
        raise InputError(_("%s is %s, not a manifest of the tools: a run writes nothing into that folder") % (
            path, safe_files.kind_text(kind)))
    try:
        with io.open(path, "r", encoding="utf-8") as handle:
            document = json.load(handle)
        files, folders = document["files"], document.get("folders", [])
        if document.get("written_by") != WRITTEN_BY or not isinstance(files, dict) or not isinstance(folders, list):
            raise ValueError("not a manifest of %s" % WRITTEN_BY)
        listed = {}
        for name, digest in files.items():
            if not isinstance(name, str) or not (digest is None or isinstance(digest, str)) or _escapes(name):
                raise ValueError("the entry %r" % (name,))
            listed[name] = digest
        if not all(isinstance(f, str) and not _escapes(f) for f in folders):
            raise ValueError("the folders")
        return listed, set(folders)
    except (IOError, OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        raise InputError(_("%s cannot be read as the manifest of the tools (%s): a run writes nothing into that "
                           "folder; remove the file if nothing there is yours, or name another folder")
                         % (path, getattr(error, "strerror", None) or error))


def _escapes(name):
    """Whether a manifest's entry names something outside its folder (or the manifest itself)."""
    parts = name.split("/")
    return (not name or name.startswith("/") or "\\" in name or ":" in name or name == MANIFEST
            or any(p in ("", ".", "..") for p in parts))


def open_folder(path, option, into_existing=False, create=True):
    """The Folder ``path`` that a run of the command's ``option`` (--out, --workdir) writes into, made
    when missing (with ``create`` False: made by the first file listed in it). Refused (UsageError or
    InputError, one line): an empty name, something that is not a folder, a folder that holds files
    but no manifest (unless ``into_existing``), a damaged manifest."""
    if path is None or not str(path).strip():
        raise UsageError(_("%s names no folder (it is empty)") % option)
    if os.path.exists(path) and not os.path.isdir(path):
        raise UsageError(_("%s %s exists and is not a folder") % (option, path))
    if safe_files.kind_of(path) not in (None, "a folder") and not os.path.isdir(path):
        raise UsageError(_("%s %s is a link to nothing: name a folder") % (option, path))
    created = not os.path.isdir(path)
    if created and not create:
        return Folder(os.path.abspath(path), created, {}, set(), option)
    if created:
        try:
            safe_files.make_folder(path)
        except safe_files.WriteError as error:
            raise InputError(_("cannot create the folder %s: %s") % (path, error))
    path = os.path.abspath(path)
    manifest = os.path.join(path, MANIFEST)
    if safe_files.kind_of(manifest) is not None:
        listed, folders = _read_manifest(manifest)
    else:
        listed, folders = {}, set()
        try:
            present = os.listdir(path)
        except OSError as error:
            raise InputError(_("cannot read the folder %s: %s") % (path, error.strerror or error))
        if present and not into_existing:
            raise InputError(_("%s %s holds files but no manifest of the tools (%s): a run writes only into a new "
                               "folder, an empty one or one that earlier runs wrote; name another folder, or add "
                               "--into-existing to write beside those files (none of them is replaced or removed)")
                             % (option, path, MANIFEST))
    return Folder(path, created, listed, folders, option)


def same_folder(a, b):
    return os.path.normcase(os.path.realpath(a)) == os.path.normcase(os.path.realpath(b))
