"""Exports of traders' software in their usual forms read into the same bars; every number is finite and
sane or the file is refused in one line naming the row and the column."""
import io

import numpy as np
import pytest

from quorvane_sim.data import importer, tables
from quorvane_sim.data.errors import DataError
from quorvane_sim.data.store import Store
from quorvane_sim.terminal.bars import FIELDS, read_intraday_csv

from tests.support import bar_files

FIVE = "510300.SH_5min.csv"


@pytest.fixture(scope="module")
def reference():
    return read_intraday_csv(bar_files.bundled(FIVE))


def _head(lines):
    return lines[:600]  # about twelve days: enough to tell starts from ends


# Each export the same bars: (id, keyword arguments of bar_files.export).
FORMS = [
    ("gbk-chinese-two-columns-starts", dict()),
    ("utf8-bom-english", dict(encoding="utf-8", bom=True, header=("Date", "Time", "Open", "High", "Low", "Close",
                                                                  "Volume", "Amount"), title=None, note=None)),
    ("utf8-one-column-ends-iso", dict(encoding="utf-8", starts=False, one_column=True, date_format="%Y-%m-%d",
                                      time_format="%H:%M", header=("datetime", "open", "high", "low", "close", "volume",
                                                                   "amount"), title=None, note=None)),
    ("tabs-yyyymmdd-seconds", dict(separator="\t", date_format="%Y%m%d", time_format="%H:%M:%S")),
    ("spaces-slashes", dict(separator=" ", header=("日期", "时间", "开盘价", "最高价", "最低价", "收盘价", "成交量(股)",
                                                   "成交额(元)"))),
    ("one-column-digits", dict(one_column=True, date_format="%Y%m%d", time_format="%H%M", starts=False,
                               header=("交易时间", "开盘", "最高", "最低", "收盘", "成交量", "成交额"))),
]


@pytest.mark.parametrize("form", [f[1] for f in FORMS], ids=[f[0] for f in FORMS])
def test_every_form_of_export_gives_the_same_bars(form, reference, tmp_path):
    path = bar_files.export(tmp_path / "510300_5min.txt", FIVE, lines_after=_head, **form)
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, path)
    table, meta = store.read("510300.SH", "5min")
    n = len(table)
    assert n == 600
    assert np.array_equal(table.tags, reference.tags[:n])
    for field in FIELDS:
        assert np.array_equal(table.column(field), reference.column(field)[:n]), field


def test_a_workbook_gives_the_same_bars(reference, tmp_path):
    pytest.importorskip("openpyxl")
    path = bar_files.workbook(tmp_path / "510300.xlsx", FIVE, limit=300)
    store = Store(str(tmp_path / "store"))
    said = importer.import_file(store, path).lines
    assert "510300.xlsx: header on row 2 (日期, 时间, 开盘, 最高, 最低, 收盘, 成交量, 成交额)" in said
    table, _meta = store.read("510300.SH", "5min")
    assert np.array_equal(table.tags, reference.tags[:300])
    for field in FIELDS:
        assert np.array_equal(table.column(field), reference.column(field)[:300]), field


def test_a_text_export_named_xls_is_read_as_text(reference, tmp_path):
    path = bar_files.export(tmp_path / "510300.xls", FIVE, lines_after=_head, separator="\t")
    store = Store(str(tmp_path / "store"))
    importer.import_file(store, path)
    assert len(store.read("510300.SH", "5min")[0]) == 600


def test_a_volume_in_lots_is_said_and_stored_in_shares(reference, tmp_path):
    def lots(lines):
        out = []
        for line in _head(lines):
            cells = line.split(",")
            cells[6] = "%d" % (int(cells[6]) // 100)
            out.append(",".join(cells))
        return out
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=lots)
    store = Store(str(tmp_path / "store"))
    said = importer.import_file(store, path).lines
    assert "510300.csv: the volume is in lots of 100 (the amount is about 100 times volume x close): stored as " \
           "shares, 100 times the file's number" in said
    table, _meta = store.read("510300.SH", "5min")
    assert np.array_equal(table.volume, reference.volume[:600] // 100 * 100)


def _with_cell(row, column, value):
    """An export whose ``row``-th bar has ``value`` in ``column`` (0: date ... 2: open, 5: close, 6: volume)."""
    def change(lines):
        lines = _head(lines)
        cells = lines[row].split(",")
        cells[column] = value
        lines[row] = ",".join(cells)
        return lines
    return change


# (id, column, the cell, words of the one line): the file's line is the bar's row + 3 (title, header).
BAD_NUMBERS = [
    ("underscore", 5, "5_1", "line 13, column 收盘: '5_1' is not a number"),
    ("nan", 2, "nan", "line 13, column 开盘: 'nan' is not a number"),
    ("inf", 3, "inf", "line 13, column 最高: 'inf' is not a number"),
    ("overflow", 5, "1e999", "line 13, column 收盘: inf is not a price (a price is above 0 and finite)"),
    ("zero-price", 4, "0", "line 13, column 最低: 0.0 is not a price"),
    ("negative-price", 5, "-5.1", "line 13, column 收盘: -5.1 is not a price"),
    ("negative-volume", 6, "-100", "line 13, column 成交量: -100.0 cannot be a volume"),
    ("empty", 7, "", "line 13, column 成交额: '' is not a number"),
    ("wide-digits", 5, "５.１", "line 13, column 收盘: '５.１' is not a number"),
    ("bad-date", 0, "2021/13/01", "line 13, column 日期: '2021/13/01' is not a date"),
    ("bad-time", 1, "0961", "line 13, column 时间: '0961' is not a time of day"),
]


@pytest.mark.parametrize("column, value, words", [c[1:] for c in BAD_NUMBERS], ids=[c[0] for c in BAD_NUMBERS])
def test_a_number_or_stamp_that_is_not_sane_is_refused_naming_its_row_and_column(column, value, words, tmp_path):
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=_with_cell(10, column, value))
    store = Store(str(tmp_path / "store"))
    with pytest.raises(DataError) as refused:
        importer.import_file(store, path)
    assert str(refused.value).startswith("510300.csv: " + words)
    assert not store.exists


@pytest.mark.parametrize("title, words", [
    ("510300 沪深300ETF 5分钟线 前复权", "its title says 前复权, prices adjusted for dividends"),
    ("510300 沪深300ETF 5分钟线 后复权", "its title says 后复权, prices adjusted for dividends"),
])
def test_adjusted_prices_are_refused(title, words, tmp_path):
    path = bar_files.export(tmp_path / "510300.csv", FIVE, title=title, lines_after=_head)
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(tmp_path / "store")), path)
    assert words in str(refused.value)


def test_a_line_that_is_no_bar_between_bars_is_refused(tmp_path):
    def broken(lines):
        lines = _head(lines)
        lines[20] = "这一行不是K线"
        return lines
    path = bar_files.export(tmp_path / "510300.csv", FIVE, lines_after=broken)
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(tmp_path / "store")), path)
    assert str(refused.value) == ("510300.csv: line 23 has 1 field(s), the header on line 2 has 8: '这一行不是K线'")


@pytest.mark.parametrize("name, given, words", [
    ("bars.csv", None, "bars.csv: the code of the security cannot be told from the file's name or its title: give --code"),
    ("510300.csv", "510300", "--code 510300 is no security code with its exchange"),
])
def test_the_code_must_be_told(name, given, words, tmp_path):
    path = bar_files.export(tmp_path / name, FIVE, title=None, lines_after=_head)
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(tmp_path / "store")), path, code=given)
    assert str(refused.value).startswith(words)


def test_the_code_and_period_given_are_held_against_the_file(tmp_path):
    path = bar_files.export(tmp_path / "bars_5min.csv", FIVE, title=None, lines_after=_head)
    store = Store(str(tmp_path / "store"))
    with pytest.raises(DataError) as refused:
        importer.import_file(store, path, code="159915.SZ", period="1min")
    assert str(refused.value) == "bars_5min.csv: --period 1min, but its bars are 5min bars (the bars' spacing)"
    said = importer.import_file(store, path, code="159915.SZ", period="5min").lines
    assert any(line.startswith("bars_5min.csv: 159915.SZ 5min (the code from --code, the period from --period)")
               for line in said)


def test_a_file_that_is_neither_utf8_nor_gbk_names_the_byte(tmp_path):
    path = tmp_path / "510300.csv"
    path.write_bytes("日期,时间,开盘\n".encode("utf-8") + b"\x81\x20\xff\n")
    with pytest.raises(DataError) as refused:
        importer.import_file(Store(str(tmp_path / "store")), str(path))
    assert str(refused.value) == ("510300.csv: not a table of bars: neither UTF-8 nor GBK text (as UTF-8, which reads "
                                  "further, it breaks at line 2, column 1: byte 0x81)")


@pytest.mark.parametrize("name, field, unit", [
    ("收盘", "close", None), ("成交量(手)", "volume", "手"), ("成交额（元）", "amount", "元"), (" Close ", "close", None),
    ("VOL", "volume", None), ("涨跌幅", None, None),
])
def test_column_names(name, field, unit):
    assert tables.column_key(name) == (field, unit)
