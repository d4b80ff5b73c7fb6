"""The host-side script and whole runs: g, bar iteration, restarts, working folder, console."""
import io
import os

import pytest

import quorvane_sim as sim
from tests.support.simfakes import CODE, FakeStrategy

G_KEYS = {"param_is_ok": True, "plan_completed": False, "first_run": True, "first_run_for_test": True,
          "last_time": "", "order_status": {}}


def test_g_has_exactly_the_keys_the_host_provides():
    assert sim.new_g() == G_KEYS
    assert sim.new_g() is not sim.new_g()


def test_the_strategy_gets_the_same_g_and_the_terminal_functions(tiny_market):
    got = []

    class Recorder(object):
        def handlebar(self, *args):
            got.append(args)

        def order_callback(self, *args):
            pass

    result = sim.Runner(Recorder(), tiny_market, mode="backtest", end="2023-03-01").run()
    assert len(got) == 4 and all(len(a) == 6 for a in got)
    context, g, to_text, account, passorder, query = got[0]
    assert isinstance(context, sim.ContextInfo) and context.do_back_test is True
    assert g == G_KEYS and all(a[1] is g for a in got) and result.g is g
    assert to_text is sim.timetag_to_datetime
    assert account.m_dAvailable == 1000000.0
    assert callable(passorder) and query(context.accID, "stock", "position") == []


@pytest.mark.parametrize("mode, calls, last_flags", [
    ("backtest", 1, [False] * 11 + [True]),
    ("paper", 2, [True] * 12),
])
def test_bar_iteration_and_is_last_bar(tiny_market, mode, calls, last_flags):
    strategy = FakeStrategy()
    sim.Runner(strategy, tiny_market, mode=mode).run()
    calls_seen = [e for e in strategy.events if e[0] == "handlebar"]
    assert len(calls_seen) == 12 * calls
    assert [e[2] for e in calls_seen[::calls]] == last_flags
    times = [e[1] for e in calls_seen[::calls]]
    assert times == sorted(set(times)) and times[0] == "2023-03-01 09:31:00" and times[-1] == "2023-03-03 09:34:00"


def test_history_bars_are_replayed_before_the_live_part(tiny_market):
    strategy = FakeStrategy({"2023-03-01 09:34:00": lambda b: b.buy(100)})
    result = sim.Runner(strategy, tiny_market, mode="paper", start="2023-03-02", history_bars=3,
                        handlebar_calls_per_bar=3).run()
    calls = [e for e in strategy.events if e[0] == "handlebar"]
    replay = [(t, last) for _, t, last in calls[:3]]
    assert replay == [("2023-03-01 09:32:00", False), ("2023-03-01 09:33:00", False), ("2023-03-01 09:34:00", False)]
    assert [e[2] for e in calls[3:]] == [True] * 24
    assert result.first_bar == "2023-03-02 09:31:00" and len(result.equity) == 8
    # An order sent while history is replayed is refused and reported, not sent.
    assert [o["status"] for o in result.orders] == [57] and strategy.statuses() == [57]


def test_history_bars_need_a_live_run(tiny_market):
    with pytest.raises(ValueError):
        sim.Runner(FakeStrategy(), tiny_market, mode="backtest", history_bars=2)


def test_restart_daily_gives_a_fresh_g_and_keeps_the_account(tiny_market):
    def mark(bar):
        bar.g["mine"] = bar.time

    strategy = FakeStrategy({"2023-03-01 09:31:00": lambda b: b.buy(1000), "2023-03-01 09:32:00": mark,
                             "2023-03-02 09:31:00": lambda b: b.sell(1000)})
    result = sim.Runner(strategy, tiny_market, mode="paper", restart_daily=True).run()
    assert len(strategy.gs) == 3
    assert strategy.gs[0]["mine"] == "2023-03-01 09:32:00" and "mine" not in strategy.gs[1]
    assert all(g["first_run"] is True and g["order_status"] == {} for g in strategy.gs)
    assert [o["status"] for o in result.orders] == [56, 56]
    assert result.positions == [] and result.g is strategy.gs[-1]


def test_one_g_without_restarts(tiny_market):
    strategy = FakeStrategy()
    sim.Runner(strategy, tiny_market, mode="paper").run()
    assert len(strategy.gs) == 1


def test_the_run_happens_in_the_working_directory(tiny_market, tmp_path):
    def write(bar):
        with open("written_by_strategy.txt", "w") as handle:
            handle.write(os.getcwd())

    before = os.getcwd()
    folder = tmp_path / "run"
    result = sim.Runner(FakeStrategy({"2023-03-01 09:31:00": write}), tiny_market, workdir=str(folder)).run()
    assert os.getcwd() == before
    assert (folder / "written_by_strategy.txt").read_text() == str(folder)
    assert result.workdir == str(folder)


def test_the_working_directory_is_restored_after_an_error(tiny_market, tmp_path):
    def fail(bar):
        raise KeyError("security")

    before = os.getcwd()
    runner = sim.Runner(FakeStrategy({"2023-03-01 09:32:00": fail}), tiny_market, workdir=str(tmp_path))
    with pytest.raises(KeyError):
        runner.run()
    assert os.getcwd() == before


def test_errors_can_be_logged_and_the_run_goes_on(tiny_market):
    def fail(bar):
        raise ZeroDivisionError("base price 0")

    result = sim.Runner(FakeStrategy({"2023-03-01 09:32:00": fail}), tiny_market, on_error="log").run()
    (error,) = result.errors
    assert error["time"] == "2023-03-01 09:32:00" and error["where"] == "handlebar"
    assert "ZeroDivisionError" in error["error"] and len(result.equity) == 12


def _starts_on(time, refuses):
    """The start-of-run work at ``time``: the strategy judges its configuration, as the module does."""
    def start(bar):
        bar.g["first_run"] = False
        bar.g["param_is_ok"] = not refuses
    return {time: start}


@pytest.mark.parametrize("starts, refuses, stop, bars, started", [
    ("2023-03-01 09:32:00", False, True, 12, True),     # accepted: the whole run
    ("2023-03-01 09:32:00", True, True, 2, True),       # refused: the run ends on the bar it refused on
    ("2023-03-02 09:33:00", True, True, 7, True),
    ("2023-03-01 09:32:00", True, False, 12, True),     # told, not stopped
    (None, False, True, 12, False),                     # never started (no bar it took up)
])
def test_the_start_check_ends_a_run_the_strategy_refused(tiny_market, starts, refuses, stop, bars, started):
    seen = []
    strategy = FakeStrategy(_starts_on(starts, refuses) if starts else {})
    result = sim.Runner(strategy, tiny_market, stop_on_refusal=stop,
                        on_start=lambda runner: seen.append(runner.terminal.current_time_text())).run()
    assert (len(result.equity), result.started, result.refused) == (bars, started, refuses)
    assert len([e for e in strategy.events if e[0] == "handlebar"]) == bars
    assert seen == ([starts] if starts else [])


def test_console_output_goes_to_a_file_or_object(tiny_market, tmp_path):
    def talk(bar):
        print("NO:1", bar.time)

    actions = {"2023-03-01 09:31:00": talk, "2023-03-02 09:31:00": talk}
    path = tmp_path / "console.txt"
    result = sim.Runner(FakeStrategy(actions), tiny_market, console=str(path), workdir=str(tmp_path / "w")).run()
    assert path.read_text(encoding="utf-8").splitlines() == ["NO:1 2023-03-01 09:31:00", "NO:1 2023-03-02 09:31:00"]
    assert result.console == str(path)
    sink = io.StringIO()
    sim.Runner(FakeStrategy(actions), tiny_market, console=sink).run()
    assert sink.getvalue().count("NO:1") == 2


def test_grid_snapshots_follow_g(tiny_market):
    def grid(bar):
        bar.g["paramObj"] = {CODE: {"basePrice": 1, "upPrice": 1.2, "downPrice": 0.9, "name": "x"}}

    def move(bar):
        bar.g["paramObj"][CODE]["basePrice"] = 1.05

    strategy = FakeStrategy({"2023-03-01 09:32:00": grid, "2023-03-02 09:31:00": move})
    result = sim.Runner(strategy, tiny_market).run()
    frame = result.frame("grid")
    assert list(frame["time"])[0] == "2023-03-01 09:32:00" and len(frame) == 11
    assert set(frame.columns) == {"time", "barpos", "code", "basePrice", "upPrice", "downPrice"}
    assert list(frame["basePrice"])[:4] == [1.0, 1.0, 1.0, 1.05]
    off = sim.Runner(FakeStrategy({"2023-03-01 09:32:00": grid}), tiny_market, snapshot=None).run()
    assert off.grid == []


def test_result_frames_and_summary(tiny_market):
    strategy = FakeStrategy({"2023-03-01 09:31:00": lambda b: b.buy(1000),
                             "2023-03-02 09:31:00": lambda b: b.sell(1000)})
    result = sim.Runner(strategy, tiny_market, mode="paper", cash=50000).run()
    orders, fills, reports = result.frame("orders"), result.frame("fills"), result.frame("reports")
    assert list(orders["side"]) == ["buy", "sell"] and list(fills["shares"]) == [1000, 1000]
    assert "record" not in reports.columns and list(reports["kind"]).count("trade") == 2
    summary = result.summary()
    assert summary["fills"] == 2 and summary["initial_cash"] == 50000
    # both fill at the next bar's open: 1.00, then 1.04
    assert summary["final_equity"] == pytest.approx(50000 + 1000 * (1.04 - 1.00) - summary["fees"])


def test_calls_can_be_left_unrecorded(tiny_market):
    strategy = FakeStrategy()
    result = sim.Runner(strategy, tiny_market, record_calls=False).run()
    assert result.calls == []
    recorded = sim.Runner(FakeStrategy(), tiny_market).run()
    assert {c["name"] for c in recorded.calls} == {"get_bar_timetag", "is_last_bar"}


def test_stepping_bar_by_bar(tiny_market):
    terminal = sim.Terminal(tiny_market, mode="paper")
    strategy = FakeStrategy({"2023-03-01 09:31:00": lambda b: b.buy(100)})
    host = sim.HostScript(strategy, terminal)
    terminal.begin_bar(0)
    terminal.handlebar()
    assert strategy.statuses() == [50] and host.g["last_time"] == "2023-03-01 09:31:00"
    terminal.end_bar()
    terminal.begin_bar(1)
    assert strategy.statuses() == [50, 56]
    assert terminal.context.barpos == 1 and terminal.context.get_bar_timetag(1) == int(terminal.times[1])
    with pytest.raises(IndexError):
        terminal.context.get_bar_timetag(len(terminal))


@pytest.mark.parametrize("kwargs", [dict(mode="sideways"), dict(start="2024-01-01"), dict(market_data="numpy"),
                                    dict(on_error="ignore")])
def test_bad_settings(tiny_market, kwargs):
    with pytest.raises(ValueError):
        sim.Terminal(tiny_market, **kwargs)


def test_frames_of_a_run_without_trades_keep_their_columns(tiny_market):
    result = sim.Runner(FakeStrategy(), tiny_market).run()
    for name in ("orders", "fills", "order_events", "reports", "passorder_calls", "corporate_actions", "grid"):
        frame = result.frame(name)
        assert frame.empty and len(frame.columns) > 2, name
    assert "shares" in result.frame("fills").columns
