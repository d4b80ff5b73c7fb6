"""The local store of bars: one Parquet file per code and period, and one of the code's dividends and
splits, in a folder per code:

    <store>/quorvane-store.json          what the folder is (written when the store is made)
    <store>/510300.SH/5min.parquet       columns time (the bar's end, ms since the epoch), open, high,
                                         low, close, volume, amount
    <store>/510300.SH/daily.parquet      the same with date (YYYYMMDD) for time
    <store>/510300.SH/dividends.parquet  ex_date (YYYYMMDD), cash (CNY per unit), split_ratio

Each file carries in its footer what it holds (code, name, period, rows, first and last bar, its source
and when it was imported), so that listing the store reads no bars. Every file is written whole to a
part file in its folder and moved over the old one (os.replace), so that a reader, or a run after an
import was killed, finds the old file or the new one, never half of one. Its location: --data DIR, else
$QUORVANE_DATA, else ~/.quorvane/data."""
import errno
import io
import json
import os
import re
import sys
import time

import numpy as np

from ..i18n import N_, _
from ..terminal.bars import FIELDS, DailyBars, IntradayBars
from ..terminal.dividends import CorporateEvent
from . import codes, periods
from .errors import DataError
from .raw import stamp_text

ENVIRONMENT = "QUORVANE_DATA"
MARKER = "quorvane-store.json"
FORMAT = 1
DIVIDENDS = "dividends"
_META = b"quorvane"
_PART = re.compile(r"^\.(.+)\.[0-9]+\.part$")

NEEDS_PYARROW = N_("the bar store needs pyarrow (pip install \"quorvane[store]\"): %(error)s")
NOT_A_STORE = N_("%(root)s holds files and is no bar store (it has no %(marker)s): name a new or empty folder with "
                 "--data")
NOT_A_FOLDER = N_("%(root)s is not a folder")
LINKED = N_("%(path)s is a link: the store writes no file through a link")
NEWER = N_("%(path)s was written by a newer version (store format %(found)s; this one reads %(known)s)")
DAMAGED = N_("%(path)s cannot be read as the store's file: %(error)s")
CANNOT_WRITE = N_("cannot write %(path)s: %(error)s")
CHANGED = N_("the store %(root)s changed while it was read (%(path)s): run again")


def default_root():
    return os.path.join(os.path.expanduser("~"), ".quorvane", "data")


def location(option=None, environ=None):
    """(folder, how) of the store: ``option`` (--data), else $QUORVANE_DATA, else the default; how is
    'option', 'environment' or 'default'."""
    environ = os.environ if environ is None else environ
    if option:
        return option, "option"
    if environ.get(ENVIRONMENT):
        return environ[ENVIRONMENT], "environment"
    return default_root(), "default"


def arrow():
    """(pyarrow, pyarrow.parquet); DataError naming the extra when pyarrow is missing."""
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError as error:
        raise DataError(_(NEEDS_PYARROW) % dict(error=error))
    return pyarrow, pyarrow.parquet


class Entry(object):
    """What one file of the store holds, from its footer: code, period ('5min', 'daily' or 'dividends'),
    name, rows, first and last (texts), source, imported, path."""

    def __init__(self, path, meta, rows):
        self.path = path
        self.meta = meta
        self.rows = rows
        for key in ("code", "period", "name", "first", "last", "source", "imported"):
            setattr(self, key, meta.get(key))


class Store(object):
    """The store in the folder ``root``. Reading a store that is not there finds nothing; writing makes it."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.read_files = {}  # path: (size, mtime) of every file read, so that a second reader can tell a change

    def __repr__(self):
        return "Store(%r)" % self.root

    # ---- what it holds -------------------------------------------------------------------

    @property
    def exists(self):
        return os.path.isfile(os.path.join(self.root, MARKER))

    def path(self, code, period):
        if not codes.CODE.match(code) and not re.match(r"^[0-9A-Za-z]+\.[A-Za-z]+$", code):
            raise ValueError("not a security code: %r" % (code,))
        return os.path.join(self.root, code, period + ".parquet")

    def codes(self):
        if not self.exists:
            return []
        return sorted(name for name in os.listdir(self.root) if re.match(r"^[0-9A-Za-z]+\.[A-Za-z]+$", name)
                      and os.path.isdir(os.path.join(self.root, name)))

    def periods(self, code):
        """The periods of bars the store holds for ``code``, in the order of periods.PERIODS."""
        if not self.exists:
            return []
        return [p for p in periods.PERIODS if os.path.isfile(self.path(code, p))]

    def has(self, code, period):
        return self.exists and os.path.isfile(self.path(code, period))

    def entries(self):
        """An Entry for every file of the store, by code and then period (dividends last)."""
        found = []
        for code in self.codes():
            for period in periods.PERIODS + (DIVIDENDS,):
                path = self.path(code, period)
                if os.path.isfile(path):
                    found.append(self.entry(path))
        return found

    def entry(self, path):
        _pa, pq = arrow()
        try:
            footer = pq.ParquetFile(path).metadata
            meta = json.loads(footer.metadata[_META].decode("utf-8"))
        except Exception as error:  # pyarrow's errors for a file that is not ours or is damaged
            raise DataError(_(DAMAGED) % dict(path=path, error=" ".join(str(error).split())))
        return Entry(path, meta, footer.num_rows)

    # ---- reading ---------------------------------------------------------------------------

    def _read(self, path):
        _pa, pq = arrow()
        if os.path.islink(path):  # a link put there by hand: the store neither reads nor writes through it
            raise DataError(_(LINKED) % dict(path=path))
        try:
            before = os.stat(path)
            table = pq.read_table(path, memory_map=True)
            meta = json.loads(table.schema.metadata[_META].decode("utf-8"))
        except (IOError, OSError) as error:
            raise DataError(_(DAMAGED) % dict(path=path, error=error.strerror or error))
        except Exception as error:  # pyarrow's errors for a file that is not ours or is damaged
            raise DataError(_(DAMAGED) % dict(path=path, error=" ".join(str(error).split())))
        if meta.get("format", 0) > FORMAT:
            raise DataError(_(NEWER) % dict(path=path, found=meta.get("format"), known=FORMAT))
        self.read_files[path] = (before.st_size, before.st_mtime_ns)
        return table, meta

    def read(self, code, period):
        """(IntradayBars or DailyBars, metadata) of ``code`` and ``period``; None when the store has none."""
        path = self.path(code, period)
        if not (self.exists and os.path.isfile(path)):
            return None
        table, meta = self._read(path)
        try:
            columns = dict((f, table.column(f).to_numpy()) for f in FIELDS)
            if period == "daily":
                bars = DailyBars(table.column("date").to_numpy(), columns, path)
            else:
                bars = IntradayBars(table.column("time").to_numpy(), columns, path)
        except (KeyError, ValueError) as error:
            raise DataError(_(DAMAGED) % dict(path=path, error=" ".join(str(error).split())))
        return bars, meta

    def read_events(self, code):
        """(the code's CorporateEvents, metadata), None when the store holds none of its dividends."""
        path = self.path(code, DIVIDENDS)
        if not (self.exists and os.path.isfile(path)):
            return None
        table, meta = self._read(path)
        try:
            events = [CorporateEvent(code, "%08d" % d, cash=c, split_ratio=r) for d, c, r in zip(
                table.column("ex_date").to_pylist(), table.column("cash").to_pylist(),
                table.column("split_ratio").to_pylist())]
        except (KeyError, ValueError) as error:
            raise DataError(_(DAMAGED) % dict(path=path, error=" ".join(str(error).split())))
        return events, meta

    def unchanged(self, files):
        """DataError when one of ``files`` ({path: (size, mtime)}, as read_files holds them) changed since."""
        for path, seen in sorted(files.items()):
            try:
                now = os.stat(path)
            except OSError:
                now = None
            if now is None or (now.st_size, now.st_mtime_ns) != tuple(seen):
                raise DataError(_(CHANGED) % dict(root=self.root, path=path))

    # ---- writing ---------------------------------------------------------------------------

    def prepare(self):
        """Make the store's folder and its marker if they are not there; DataError for a folder that holds
        other files, or a link."""
        root = self.root
        if os.path.islink(root):
            raise DataError(_(LINKED) % dict(path=root))
        if os.path.exists(root) and not os.path.isdir(root):
            raise DataError(_(NOT_A_FOLDER) % dict(root=root))
        if os.path.isdir(root) and not self.exists:
            if [n for n in os.listdir(root) if not n.startswith(".")]:
                raise DataError(_(NOT_A_STORE) % dict(root=root, marker=MARKER))
        if not self.exists:
            try:
                if not os.path.isdir(root):
                    os.makedirs(root)
                text = json.dumps({"format": FORMAT, "holds": "bars of securities by code and period, for quorvane"})
                write_atomically(os.path.join(root, MARKER), lambda handle: handle.write(text.encode("utf-8") + b"\n"))
            except (IOError, OSError) as error:
                raise DataError(_(CANNOT_WRITE) % dict(path=root, error=error.strerror or error))

    def write_bars(self, code, period, bars, meta):
        """Put ``bars`` (IntradayBars, or DailyBars for period 'daily') in place of what the store holds of
        ``code`` and ``period``; ``meta``: name, source, imported."""
        pa, _pq = arrow()
        stamp_name = "date" if period == "daily" else "time"
        stamps = bars.keys if period == "daily" else bars.tags
        arrays = [pa.array(np.asarray(stamps, dtype=np.int64))] + [pa.array(bars.column(f)) for f in FIELDS]
        info = dict(meta, code=code, period=period, rows=len(bars), format=FORMAT)
        if len(bars):
            info["first"] = _stamp_text(int(stamps[0]), period)
            info["last"] = _stamp_text(int(stamps[-1]), period)
        self._write(code, period, pa.Table.from_arrays(arrays, [stamp_name] + list(FIELDS)), info)

    def write_events(self, code, events, meta):
        """Put the CorporateEvents ``events`` in place of the code's dividends and splits in the store."""
        pa, _pq = arrow()
        events = sorted(events, key=lambda e: e.ex_date)
        arrays = [pa.array(np.array([e.ex_date for e in events], dtype=np.int64)),
                  pa.array(np.array([e.cash for e in events], dtype=np.float64)),
                  pa.array(np.array([e.split_ratio for e in events], dtype=np.float64))]
        info = dict(meta, code=code, period=DIVIDENDS, rows=len(events), format=FORMAT)
        if events:
            info["first"] = _stamp_text(events[0].ex_date, "daily")
            info["last"] = _stamp_text(events[-1].ex_date, "daily")
        self._write(code, DIVIDENDS, pa.Table.from_arrays(arrays, ["ex_date", "cash", "split_ratio"]), info)

    def _write(self, code, period, table, info):
        _pa, pq = arrow()
        self.prepare()
        folder = os.path.join(self.root, code)
        path = self.path(code, period)
        try:
            if os.path.islink(folder):
                raise DataError(_(LINKED) % dict(path=folder))
            if not os.path.isdir(folder):
                os.mkdir(folder)
            table = table.replace_schema_metadata({_META: json.dumps(info, ensure_ascii=False).encode("utf-8")})
            write_atomically(path, lambda handle: pq.write_table(table, handle))
        except (IOError, OSError) as error:
            raise DataError(_(CANNOT_WRITE) % dict(path=path, error=error.strerror or error))


def _stamp_text(stamp, period):
    return stamp_text(stamp, period == "daily")


def _sync_folder(folder):
    """Make a rename in ``folder`` durable, where the system can (POSIX; Windows has no folder handles)."""
    if not hasattr(os, "O_DIRECTORY"):
        return
    handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)


def write_atomically(path, write):
    """Write a file through ``write(binary handle)`` to a part file in its folder, flushed to disk, then
    moved over ``path``: a reader sees the old file or the new one. Part files that an earlier writer left
    when it was killed are removed first; the part file goes whatever fails."""
    folder, name = os.path.split(path)
    if os.path.islink(path):
        raise DataError(_(LINKED) % dict(path=path))
    for leftover in os.listdir(folder or "."):
        found = _PART.match(leftover)
        if found and found.group(1) == name:
            try:
                os.remove(os.path.join(folder, leftover))
            except OSError:
                pass
    part = os.path.join(folder, ".%s.%d.part" % (name, os.getpid()))
    try:
        with io.open(part, "xb") as handle:
            write(handle)
            handle.flush()
            os.fsync(handle.fileno())
        _replace(part, path)
    except BaseException:
        try:
            os.remove(part)
        except OSError:
            pass
        raise
    _sync_folder(folder or ".")


def _replace(part, path):
    """os.replace, retried for about a second on Windows, where a reader holding the old file open keeps it."""
    for attempt in range(20):
        try:
            os.replace(part, path)
            return
        except PermissionError as error:
            if sys.platform != "win32" or attempt == 19:
                raise
            if error.errno not in (errno.EACCES, errno.EPERM, None):
                raise
            time.sleep(0.05)
