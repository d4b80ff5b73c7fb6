"""The strategy log, the day count and the trade record file."""
import os
import re

import numpy as np
import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, user_params

STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} "


def logged(path):
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[-1] == ""
    for line in lines[:-1]:
        assert re.match(STAMP, line), line
    return [line[20:] for line in lines[:-1]]


@pytest.mark.parametrize("params, code, text, message", [
    ({"512880.SH": user_params()}, "512880.SH", " 计划完成", "证券ETF512880.SH 计划完成"),
    ({"512880.SH": user_params()}, "", "所有计划完成", "所有计划完成"),
    ({"512880.SH": user_params()}, "510300.SH", "没有状态值{}", "510300.SH没有状态值{}"),
    ({}, "512880.SH", " 计划完成", "512880.SH 计划完成"),
    ({"512880.SH": user_params()}, "512880.SH", 1500, "证券ETF512880.SH1500"),
    ({"512880.SH": user_params()}, "512880.SH", 2.0, "证券ETF512880.SH2.0"),
    ({"512880.SH": user_params()}, "512880.SH", {"a": 1}, "证券ETF512880.SH{'a': 1}"),
])
def test_log_line_and_console(workdir, console, params, code, text, message):
    adopt(make_g(paramObj=params))
    quorvane.write_log_file(Host(back_test=False), code, text)
    assert console() == [message]
    assert logged("quorvane_log.log") == [message]


def test_console_and_files_go_through_the_hosts_current_print_and_open(workdir, monkeypatch):
    # A terminal may route its console (and files) through its own replacements, set after the import.
    import builtins
    adopt(make_g(paramObj={}))
    printed, opened = [], []
    real_open = builtins.open
    monkeypatch.setattr(builtins, "print", lambda *args, **kw: printed.append(args))
    monkeypatch.setattr(builtins, "open", lambda *args, **kw: opened.append(args[0]) or real_open(*args, **kw))
    quorvane.write_log_file(Host(back_test=False), "", "盘后")
    monkeypatch.undo()
    assert printed == [("盘后",)]
    assert opened == ["./quorvane_log.log"]


def test_log_file_by_mode_and_lines_accumulate(workdir, console):
    adopt(make_g(paramObj={}))
    for back_test in (True, False, True):
        quorvane.write_log_file(Host(back_test=back_test), "", "盘后")
    assert logged("test_quorvane_log.log") == ["盘后", "盘后"]
    assert logged("quorvane_log.log") == ["盘后"]


def test_log_needs_the_user_parameters(workdir, console):
    adopt(make_g())
    with pytest.raises(KeyError):
        quorvane.write_log_file(Host(), "", "x")
    assert os.listdir(".") == [] and console() == []


def test_unwritable_log_raises_before_printing(workdir, console):
    adopt(make_g(paramObj={}))
    os.mkdir("quorvane_log.log")  # a folder where the file should be
    with pytest.raises(OSError):
        quorvane.write_log_file(Host(back_test=False), "", "x")
    assert console() == []


@pytest.mark.parametrize("start, end, days", [
    ("2024-01-01", "2024-01-02", 1),
    ("2024-01-02", "2024-01-01", -1),
    ("2024-01-01", "2024-01-01", 0),
    ("2024-02-28", "2024-03-01", 2),
    ("2023-12-31", "2024-12-31", 366),
])
def test_get_days(start, end, days):
    assert quorvane.getDays(start, end) == days
    assert type(quorvane.getDays(start, end)) is int


@pytest.mark.parametrize("bad", ["2024-13-01", "20240101", "", "2024-01-01 10:00"])
def test_get_days_with_a_text_that_is_no_date(bad):
    with pytest.raises(ValueError):
        quorvane.getDays(bad, "2024-01-01")


def test_file_exist(workdir):
    with open("a.txt", "w") as f:
        f.write("x")
    os.mkdir("folder")
    assert quorvane.fileExist("a.txt") is True
    assert quorvane.fileExist("missing.txt") is False
    assert quorvane.fileExist("folder") is False
    assert quorvane.fileExist("") is False
    assert quorvane.fileExist("nul\0byte") is False


@pytest.mark.parametrize("kind", [int, np.int64, np.int32], ids=["int", "int64", "int32"])
def test_file_exist_leaves_the_hosts_descriptors_alone(workdir, kind):
    fd = os.open("a.txt", os.O_CREAT | os.O_WRONLY)
    try:
        assert quorvane.fileExist(kind(fd)) is False
        os.fstat(fd)  # still open
    finally:
        os.close(fd)


@pytest.mark.parametrize("exists, amount, printed", [
    (False, -100, ["证券ETF512880.SH首次必须是买入"]),
    (False, 100, []),
    (False, 0, []),
    (True, -100, []),
    (True, 100, []),
])
def test_trade_record(workdir, console, exists, amount, printed):
    adopt(make_g(paramObj={"512880.SH": user_params()}))
    name = "quorvane_trade_512880.SH.csv"
    if exists:
        with open(name, "w") as f:
            f.write("kept")
    quorvane.write_trade_rec("512880.SH", "证券ETF", "2024-01-02 10:00:00", 1.0, amount)
    assert console() == printed
    if exists:
        with open(name) as f:
            assert f.read() == "kept"
    else:
        assert not os.path.exists(name)


def test_trade_record_sale_of_an_unknown_code(workdir, console):
    adopt(make_g(paramObj={}))
    with pytest.raises(KeyError):
        quorvane.write_trade_rec("510300.SH", "x", "t", 1.0, -100)
    assert console() == []
