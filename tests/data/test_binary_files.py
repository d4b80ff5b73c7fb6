"""The day and minute files of charting software in their public layout: a fund's prices told from a share's
and checked against amount / volume, the code from the file's name, every record checked."""
import io
import struct

import numpy as np
import pytest

from quorvane_sim.data import importer
from quorvane_sim.data.errors import DataError
from quorvane_sim.data.store import Store
from quorvane_sim.terminal.bars import read_daily_csv, read_intraday_csv

from tests.support import bar_files

DAILY = "510300.SH_daily.csv"


def _import(tmp_path, path, **given):
    store = Store(str(tmp_path / "store"))
    return store, importer.import_file(store, path, **given).lines


@pytest.mark.parametrize("name, scale, code, words", [
    ("sh510300.day", 1000, "510300.SH", "prices in thousandths of a yuan, as a fund's (checked: amount / volume, the "
                                        "average price, lies within the day's low and high on 100 % of the days that "
                                        "traded)"),
    ("sh600000.day", 100, "600000.SH", "prices in hundredths of a yuan, as a share's (checked: amount / volume"),
    ("sh510300.day", 100, "510300.SH", "prices in hundredths of a yuan, as a share's (the code says a fund, but only "
                                       "this scale makes amount / volume"),
])
def test_a_day_files_price_scale_is_told_and_checked(name, scale, code, words, tmp_path):
    path = bar_files.day_file(tmp_path / name, DAILY, scale=scale)
    store, said = _import(tmp_path, path)
    assert any(line.startswith(name + ": " + words) for line in said), said
    table, _meta = store.read(code, "daily")
    reference = read_daily_csv(bar_files.bundled(DAILY))
    assert np.allclose(table.close, reference.close, atol=0.5 / scale)


def test_a_minute_file_reads_as_the_bundled_bars(tmp_path):
    path = bar_files.minute_file(tmp_path / "sh510880.lc1", "510880.SH_1min.csv")
    store, said = _import(tmp_path, path)
    assert any(line.startswith("sh510880.lc1: 510880.SH 1min (the code from the file's name, the period from the "
                               "file's kind)") for line in said)
    table, _meta = store.read("510880.SH", "1min")
    reference = read_intraday_csv(bar_files.bundled("510880.SH_1min.csv"))
    assert np.array_equal(table.tags, reference.tags)
    for field in ("open", "high", "low", "close", "volume"):
        assert np.array_equal(table.column(field), reference.column(field))
    assert np.allclose(table.amount, reference.amount, rtol=1e-7)


def _records(path, count):
    with io.open(path, "rb") as handle:
        data = handle.read()
    return bytearray(data[:32 * count])


def test_a_price_on_no_tick_is_refused_naming_the_record(tmp_path):
    path = bar_files.minute_file(tmp_path / "sh510300.lc5", "510300.SH_5min.csv")
    data = _records(path, 100)
    data[32 * 41 + 16:32 * 41 + 20] = struct.pack("<f", 5.1004)  # the close of record 42
    with io.open(path, "wb") as handle:
        handle.write(bytes(data))
    with pytest.raises(DataError) as refused:
        _import(tmp_path, path)
    assert str(refused.value).startswith("sh510300.lc5: record 42, close: 5.1")
    assert "lies on no tick of 0.001 CNY: not a minute file of the public layout" in str(refused.value)


def test_a_nan_in_a_minute_file_is_refused(tmp_path):
    path = bar_files.minute_file(tmp_path / "sh510300.lc5", "510300.SH_5min.csv")
    data = _records(path, 100)
    data[32 * 9 + 8:32 * 9 + 12] = struct.pack("<f", float("nan"))  # the high of record 10
    with io.open(path, "wb") as handle:
        handle.write(bytes(data))
    with pytest.raises(DataError) as refused:
        _import(tmp_path, path)
    assert str(refused.value) == "sh510300.lc5: record 10, column high: nan is not a price (a price is above 0 and finite)"


def test_a_shares_minute_file_with_a_third_decimal_is_taken_to_it_and_said(tmp_path):
    path = bar_files.minute_file(tmp_path / "sz000001.lc5", "510300.SH_5min.csv")
    store, said = _import(tmp_path, path)
    assert ("sz000001.lc5: prices taken to 0.001 CNY: the code says a share, whose tick is 0.01, but its prices have a "
            "third decimal") in said
    assert store.periods("000001.SZ") == ["5min"]


def test_the_code_given_wins_over_the_files_name_and_is_said(tmp_path):
    path = bar_files.minute_file(tmp_path / "sh510300.lc5", "510300.SH_5min.csv")
    store, said = _import(tmp_path, path, code="159919.SZ")
    assert "sh510300.lc5: --code 159919.SZ, though the file's name says 510300.SH" in said
    assert store.periods("159919.SZ") == ["5min"]


def test_a_minute_file_of_the_wrong_period_is_refused(tmp_path):
    path = bar_files.minute_file(tmp_path / "sh510880.lc5", "510880.SH_1min.csv")
    with pytest.raises(DataError) as refused:
        _import(tmp_path, path)
    assert str(refused.value).startswith("sh510880.lc5: ")
    assert "its bars are 1min bars, not the 5min bars a .lc5 file holds" in str(refused.value)
