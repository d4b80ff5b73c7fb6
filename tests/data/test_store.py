"""The store: bars back bit for bit, merged imports said, its place found by --data, QUORVANE_DATA or the
default, only its own folder written, and its files read by the other environment's pyarrow; periods made
from finer bars by the exchange's sessions."""
import io
import os
import subprocess
import sys

import numpy as np
import pytest

from quorvane_sim.data import importer, periods
from quorvane_sim.data.errors import DataError
from quorvane_sim.data.store import Store, default_root, location
from quorvane_sim.terminal import timetags
from quorvane_sim.terminal.bars import FIELDS, read_daily_csv, read_intraday_csv

from tests.support import ROOT, SIM, bar_files

ONE = "510880.SH_1min.csv"
FIVE = "510880.SH_5min.csv"


@pytest.fixture(scope="module")
def one_minute():
    return read_intraday_csv(bar_files.bundled(ONE))


def test_five_minute_bars_made_from_one_minute_bars_are_the_bundled_five_minute_bars(one_minute):
    made = periods.coarser(one_minute, "5min")
    five = read_intraday_csv(bar_files.bundled(FIVE))
    common, at_made, at_five = np.intersect1d(made.tags, five.tags, return_indices=True)
    assert len(common) == 89 * 48  # every bar of the days both files cover
    for field in ("open", "high", "low", "close", "volume"):
        assert np.array_equal(made.column(field)[at_made], five.column(field)[at_five]), field
    assert np.allclose(made.amount[at_made], five.amount[at_five], atol=8)  # both files' amounts are 32-bit floats


def test_daily_bars_made_from_one_minute_bars_have_the_bundled_daily_prices(one_minute):
    made = one_minute.to_daily()
    daily = read_daily_csv(bar_files.bundled("510880.SH_daily.csv"))
    common, at_made, at_daily = np.intersect1d(made.keys, daily.keys, return_indices=True)
    assert len(common) == 100
    for field in ("open", "high", "low", "close"):
        assert np.array_equal(made.column(field)[at_made], daily.column(field)[at_daily]), field


@pytest.mark.parametrize("period, ends", [
    ("5min", None),
    ("15min", ["09:45", "10:00", "10:15", "10:30", "10:45", "11:00", "11:15", "11:30", "13:15", "13:30", "13:45", "14:00",
               "14:15", "14:30", "14:45", "15:00"]),
    ("30min", ["10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30", "15:00"]),
    ("60min", ["10:30", "11:30", "14:00", "15:00"]),
])
def test_coarser_bars_follow_the_sessions(period, ends, one_minute):
    made = periods.coarser(one_minute, period)
    times = [text[11:16] for text in timetags.texts_of(made.tags)]
    day_ends = sorted(set(times))
    assert len(made) == 100 * periods.BARS_A_DAY[period]
    assert day_ends[-1] == "15:00" and "13:00" not in day_ends and not [t for t in day_ends if "11:30" < t <= "13:00"]
    if ends is not None:
        assert day_ends == ends
    # the morning's last bar holds no afternoon minute: its close is the 11:30 minute's
    at = times.index("11:30")
    minute = one_minute.index_at_or_before(int(made.tags[at]))
    assert made.close[at] == one_minute.close[minute]


def test_the_store_gives_the_bars_back_bit_for_bit_and_says_what_it_holds(tmp_path, one_minute):
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, bar_files.bundled(ONE))
    table, meta = store.read("510880.SH", "1min")
    assert np.array_equal(table.tags, one_minute.tags)
    for field in FIELDS:
        assert table.column(field).tobytes() == one_minute.column(field).tobytes()
    entry, = store.entries()
    assert (entry.code, entry.name, entry.period, entry.rows, entry.first, entry.last, entry.source) == (
        "510880.SH", "红利ETF", "1min", 24000, "2022-12-16 09:31", "2023-05-18 15:00", ONE)


def _head(n):
    return lambda lines: lines[:n]


def _tail(n):
    return lambda lines: lines[n:]


def test_an_import_merges_with_the_stored_bars_and_says_how(tmp_path):
    store = Store(str(tmp_path / "store"))
    old = bar_files.export(tmp_path / "510880_a.csv", FIVE, title=None, lines_after=_head(480))
    importer.import_file(store, old)

    def later_and_changed(lines):
        lines = lines[240:720]
        cells = lines[0].split(",")
        cells[6] = str(int(cells[6]) + 1)
        lines[0] = ",".join(cells)
        return lines
    new = bar_files.export(tmp_path / "510880_b.csv", FIVE, title=None, lines_after=later_and_changed)
    said = importer.import_file(store, new).lines
    assert ("510880_b.csv: the store held 480 bar(s) of 510880.SH 5min from 2021-04-22 09:35 to 2021-05-10 15:00: kept "
            "240 outside this file's span, replaced 240 (1 of them different)") in said
    table, _meta = store.read("510880.SH", "5min")
    reference = read_intraday_csv(bar_files.bundled(FIVE))
    assert np.array_equal(table.tags, reference.tags[:720])
    assert table.volume[240] == reference.volume[240] + 1
    said = importer.import_file(store, new, replace=True).lines
    assert "510880_b.csv: replaces the 720 bar(s) of 510880.SH 5min the store held (--replace)" in said
    assert np.array_equal(store.read("510880.SH", "5min")[0].tags, reference.tags[240:720])


def test_the_store_writes_only_into_its_own_folder(tmp_path):
    folder = tmp_path / "mine"
    folder.mkdir()
    (folder / "notes.txt").write_text("a trader's own file")
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(folder)), bar_files.bundled(FIVE))
    assert str(refused.value) == ("%s holds files and is no bar store (it has no quorvane-store.json): name a new or "
                                  "empty folder with --data" % folder)
    assert os.listdir(str(folder)) == ["notes.txt"]


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="no links here")
def test_the_store_writes_no_file_through_a_link(tmp_path):
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, bar_files.bundled(FIVE))
    elsewhere = tmp_path / "elsewhere.parquet"
    elsewhere.write_bytes(b"a file of the user's")
    path = store.path("510880.SH", "5min")
    os.remove(path)
    os.symlink(str(elsewhere), path)
    with pytest.raises(DataError) as refused:
        importer.import_file(store, bar_files.bundled(FIVE))
    assert str(refused.value) == "%s is a link: the store writes no file through a link" % path
    assert elsewhere.read_bytes() == b"a file of the user's"


@pytest.mark.parametrize("option, environ, expected", [
    ("given", {"QUORVANE_DATA": "env"}, ("given", "option")),
    (None, {"QUORVANE_DATA": "env", "QUORVANE_DATA_DIR": "bundled"}, ("env", "environment")),
    (None, {"QUORVANE_DATA_DIR": "bundled"}, (None, "default")),
])
def test_the_store_is_found_by_the_option_the_environment_or_the_default(option, environ, expected):
    root, how = location(option, environ)
    assert (root if expected[0] else None, how) == expected
    if how == "default":
        assert root == os.path.join(os.path.expanduser("~"), ".quorvane", "data") == default_root()


def _other_python():
    """The other environment's interpreter (py36 from dev and dev from py36), None when it is not there."""
    name = "dev" if sys.version_info[:2] == (3, 6) else "py36"
    path = os.path.join(ROOT, ".venv", name, "bin", "python")
    return path if os.path.exists(path) else None


@pytest.mark.skipif(_other_python() is None, reason="the other environment is not set up")
def test_a_store_written_here_is_read_by_the_other_environments_pyarrow(tmp_path, one_minute):
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, bar_files.bundled(ONE))
    script = ("import sys; sys.path.insert(0, %r)\n"
              "from quorvane_sim.data.store import Store\n"
              "table, meta = Store(%r).read('510880.SH', '1min')\n"
              "sys.stdout.write('%%d %%r %%d %%s' %% (len(table), float(table.close.sum()), int(table.tags[-1]), meta['name']))"
              % (SIM, store.root))
    out = subprocess.check_output([_other_python(), "-c", script])
    assert out.decode("utf-8") == "%d %r %d %s" % (len(one_minute), float(one_minute.close.sum()),
                                                     int(one_minute.tags[-1]), "红利ETF")


def test_a_store_file_that_is_not_one_is_said_in_one_line(tmp_path):
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, bar_files.bundled(FIVE))
    path = store.path("510880.SH", "5min")
    with io.open(path, "r+b") as handle:
        handle.truncate(100)
    with pytest.raises(DataError) as refused:
        store.read("510880.SH", "5min")
    assert str(refused.value).startswith("%s cannot be read as the store's file: " % path)
