"""The bar driver: the two stops, each bar time once, the live gate, the
closing window with the end-of-day work, and the walk over the securities."""
import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, state_with, system_params, timetag_to_datetime, user_params

CODE = "512880.SH"
HYPHENS = "-" * 49


class Recorder(Host):
    """A host whose market data is always missing, so each evaluation prints one known line."""

    def get_market_data(self, fields, stock_code=(), **kw):
        self.calls.append(("get_market_data", stock_code[0]))
        return None


def started(codes=(CODE,), **extra):
    """A state past its start-of-run work."""
    g = state_with({c: (user_params(), system_params(c)) for c in codes}, **extra)
    g["first_run"] = False
    return g


def no_data(time, code):
    return str((time, "获取历史价格错误，请检查代码是否正确", code))


@pytest.mark.parametrize("time, back_test, last_bar, evaluated", [
    ("2024-01-02 09:30:00", True, False, True),    # a back-test lets every bar through
    ("2024-01-02 09:32:00", False, True, False),   # live: nothing before 09:33
    ("2024-01-02 09:33:00", False, True, True),
    ("2024-01-02 10:00:00", False, False, False),  # live: only the newest bar
    ("2024-01-02 14:55:00", True, True, True),
    ("2024-01-02 14:55:00", False, True, True),
])
def test_which_bars_are_evaluated(workdir, console, time, back_test, last_bar, evaluated):
    g = started()
    host = Recorder(back_test=back_test, last_bar=last_bar)
    host.bar(g, time)
    expected = ["NO:1", no_data(time, CODE), HYPHENS] if evaluated else []
    assert console() == expected
    assert g["last_time"] == time  # taken up even when the live gate drops it
    assert g["first_run_for_test"] is (not evaluated)


@pytest.mark.parametrize("time, end_of_day", [
    ("2024-01-02 14:56:00", False),
    ("2024-01-02 14:57:00", False),
    ("2024-01-02 14:58:00", True),
    ("2024-01-02 14:59:00", False),
    ("2024-01-02 15:00:00", False),
    ("2024-01-02 15:59:00", False),
])
@pytest.mark.parametrize("back_test", [True, False])
def test_closing_window(workdir, console, time, end_of_day, back_test):
    g = started()
    host = Recorder(back_test=back_test)
    host.bar(g, time)
    lines = console()
    assert lines[0] == time + "这段时间不交易"
    if end_of_day:
        assert lines[-3:] == ["参数保存成功", "盘后处理完成", ""]
        prefix = "test_" if back_test else ""
        assert (workdir / (prefix + "quorvane_param.tmp")).exists()
    else:
        assert lines == [time + "这段时间不交易"]
        assert list(workdir.iterdir()) == []
    assert host.calls == []
    assert g["first_run_for_test"] is True


def test_same_bar_time_is_taken_up_once(workdir, console):
    g = started()
    host = Recorder()
    host.bar(g, "2024-01-02 10:00:00")
    console()
    before = dict(g)
    host.bar(g)  # the host calls again within the bar
    assert console() == []
    assert g == before
    assert len(host.calls) == 1


@pytest.mark.parametrize("key, value, message", [
    ("param_is_ok", False, "参数错误！"),
    ("plan_completed", True, "休眠：所有计划完成"),
])
def test_stops_before_reading_the_bar(workdir, console, key, value, message):
    g = started(**{key: value})
    host = Recorder()
    host.times = []  # the bar time is not even read
    for _ in range(3):
        quorvane.handlebar(host, g, timetag_to_datetime, host.account, host.passorder, host.get_trade_detail_data)
    assert console() == [message] * 3
    assert "barDatetime" not in g and g["last_time"] == "never"


def test_rejected_parameters_from_the_first_bar_never_start(workdir, console):
    g = make_g(param_is_ok=False)
    host = Recorder()
    host.bar(g, "2024-01-02 10:00:00")
    host.bar(g, "2024-01-02 10:05:00")
    assert console() == ["参数错误！", "参数错误！"]
    assert g["first_run"] is True and list(workdir.iterdir()) == []


def test_empty_security_list(workdir, console):
    g = started(codes=())
    Recorder().bar(g, "2024-01-02 10:00:00")
    assert console() == [HYPHENS]
    assert g["first_run_for_test"] is False


def test_running_numbers_walk_the_list_taken_at_the_start(workdir, console):
    codes = ["512880.SH", "510300.SH", "510880.SH"]
    g = started(codes=codes)

    class Remover(Recorder):
        def get_market_data(self, fields, stock_code=(), **kw):
            if stock_code[0] == codes[0]:
                quorvane.delSecurity(codes[1])  # the first security's evaluation drops the second
            return Recorder.get_market_data(self, fields, stock_code, **kw)

    host = Remover()
    host.bar(g, "2024-01-02 10:00:00")
    t = "2024-01-02 10:00:00"
    assert console() == ["NO:1", no_data(t, codes[0]), "NO:2", no_data(t, codes[1]),
                         "NO:3", no_data(t, codes[2]), HYPHENS]
    assert g["security"] == [codes[0], codes[2]]
    host.bar(g, "2024-01-02 10:05:00")
    t = "2024-01-02 10:05:00"
    assert console() == ["NO:1", no_data(t, codes[0]), "NO:2", no_data(t, codes[2]), HYPHENS]


def test_an_error_ends_the_bar_and_reaches_the_host(workdir, console):
    g = started(codes=[CODE, "510300.SH"])
    del g["paramObj"]["510300.SH"]
    host = Recorder()
    with pytest.raises(KeyError):
        host.bar(g, "2024-01-02 10:00:00")
    assert console() == ["NO:1", no_data("2024-01-02 10:00:00", CODE), "NO:2"]
    assert g["first_run_for_test"] is True
    assert g["last_time"] == "2024-01-02 10:00:00"  # not retried
    host.bar(g)
    assert console() == []


def test_start_of_run_work_runs_once_even_in_the_closing_window(workdir, console):
    g = make_g()
    host = Recorder()
    host.bar(g, "2024-01-02 14:57:00")
    lines = console()
    assert lines[-1] == "2024-01-02 14:57:00这段时间不交易"
    assert lines[-2] == str(("2024-01-02 14:57:00", "盘前处理完成\n"))
    assert g["first_run"] is False


def test_g_is_the_hosts_own_dictionary(workdir):
    g = started(codes=())
    Recorder().bar(g, "2024-01-02 10:00:00")
    assert quorvane.g is g
    other = started(codes=())
    adopt(other)
    assert quorvane.g is other
