"""Each check of an import says in one line what it dropped or kept, with the first place it was seen, and
changes no bar; what cannot be told apart refuses the file."""
import numpy as np
import pytest

from quorvane_sim.data import importer
from quorvane_sim.data.errors import DataError
from quorvane_sim.data.store import Store
from quorvane_sim.terminal.bars import read_intraday_csv

from tests.support import bar_files

FIVE = "510300.SH_5min.csv"
HEAD = 480  # the first ten days, 48 bars each
ENDS = dict(encoding="utf-8", starts=False, one_column=True, date_format="%Y-%m-%d", time_format="%H:%M", title=None,
            note=None, header=("datetime", "open", "high", "low", "close", "volume", "amount"))


def _cells(line):
    return line.split(",")


def _auction(lines):  # a 09:30 bar before each day's first bar
    out = []
    for line in lines[:HEAD]:
        cells = _cells(line)
        if cells[0].endswith("09:35"):
            out.append(",".join([cells[0][:11] + "09:30"] + cells[1:]))
        out.append(line)
    return out


def _after_close(lines):  # a bar at 15:05 on the first day
    lines = lines[:HEAD]
    cells = _cells(lines[47])
    return lines[:48] + [",".join([cells[0][:11] + "15:05"] + cells[1:])] + lines[48:]


def _repeated(lines):
    lines = lines[:HEAD]
    return lines[:30] + [lines[29]] + lines[30:]


def _close_above_high(lines):
    lines = lines[:HEAD]
    cells = _cells(lines[60])
    cells[4] = "%.3f" % (float(cells[2]) + 0.01)
    lines[60] = ",".join(cells)
    return lines


def _suspended(lines):  # the third day without volume
    lines = lines[:HEAD]
    for i in range(96, 144):
        cells = _cells(lines[i])
        cells[5], cells[6] = "0", "0"
        lines[i] = ",".join(cells)
    return lines


def _jump(lines):  # the fourth day's first bar 15 % above the third day's close
    lines = lines[:HEAD]
    close = float(_cells(lines[143])[4])
    cells = _cells(lines[144])
    cells[2] = "%.3f" % (close * 1.15)
    lines[144] = ",".join(cells)
    return lines


def _short_day(lines):
    lines = lines[:HEAD]
    return lines[:100] + lines[110:]


CASES = [
    ("auction", _auction, "dropped 10 bar(s) stamped 09:30, the opening auction before the day's first bar (first: line "
                          "2, 2021-04-22 09:30)", 0),
    ("after-the-close", _after_close, "dropped 1 bar(s) outside the sessions 09:30-11:30 and 13:00-15:00 or off the 5min "
                                      "grid (first: line 50, 2021-04-22 15:05)", 0),
    ("repeated", _repeated, "dropped 1 repeated bar(s), each the same as the bar before it (first: line 32, 2021-04-22 "
                            "13:30)", 0),
    ("close-above-high", _close_above_high, "dropped 1 bar(s) whose open or close lies outside their low and high "
                                            "(first: line 62, 2021-04-23 10:35)", 1),
    ("suspended", _suspended, "dropped 48 bar(s) of 1 suspended day(s), without volume all day (first: 2021-04-26)", 48),
    ("limit-move", _jump, "kept 1 bar(s) beyond the price limit of 10 % from the previous close (first: line 146, "
                          "2021-04-27 09:35, +15.0 %): an ex-date, a split, the first days after a listing, or a faulty "
                          "bar", 0),
    ("short-day", _short_day, "kept 1 day(s) with fewer bars than the sessions hold (first: 2021-04-26, 38 of 48)", 10),
]


@pytest.mark.parametrize("change, words, fewer", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_each_check_says_what_it_dropped_or_kept(change, words, fewer, tmp_path):
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=change, **ENDS)
    store = Store(str(tmp_path / "store"))
    said = importer.import_file(store, path).lines
    assert "510300.csv: " + words in said
    table, _meta = store.read("510300.SH", "5min")
    reference = read_intraday_csv(bar_files.bundled(FIVE))
    kept = np.isin(reference.tags[:HEAD], table.tags)
    assert HEAD - kept.sum() == fewer
    for field in ("open", "low", "volume"):  # the bars kept are the file's, unchanged
        if change not in (_jump, _suspended):
            assert np.array_equal(table.column(field), reference.column(field)[:HEAD][kept])


def test_two_different_bars_at_one_time_refuse_the_file(tmp_path):
    def conflict(lines):
        lines = lines[:HEAD]
        cells = _cells(lines[29])
        cells[4] = "%.3f" % (float(cells[4]) - 0.001)
        return lines[:30] + [",".join(cells)] + lines[30:]
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=conflict, **ENDS)
    store = Store(str(tmp_path / "store"))
    with pytest.raises(DataError) as refused:
        importer.import_file(store, path)
    assert str(refused.value) == ("510300.csv: line 32 and line 31 hold different bars for 2021-04-22 13:30: which one is "
                                  "right cannot be told")
    assert not store.exists


def test_a_file_whose_bars_all_fail_is_refused(tmp_path):
    def all_after_close(lines):
        return [",".join([_cells(l)[0][:11] + "15:05"] + _cells(l)[1:]) for l in lines[:48:48]]
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=all_after_close, **ENDS)
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(tmp_path / "store")), path, period="5min")
    assert "no bar is left after the checks above" in str(refused.value)
