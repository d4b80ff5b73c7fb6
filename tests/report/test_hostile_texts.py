"""Texts from files where people see them: control characters (escape sequences, the bell, C1 and bidi
controls) never reach a console or a log raw; a text cell that a spreadsheet would evaluate gets an
apostrophe while numbers stay numbers; a name is a plain text in the charts, never mathtext; the JSON
files hold no NaN or Infinity; a console that grows past its limit stops being written, not the run."""
import collections
import io
import json
import math

import pytest

from quorvane_sim import cli, clean_text, safe_files
from quorvane_sim.app import runs
from quorvane_sim.sweep import results_table

from tests.support.cli import have_matplotlib, read_csv, write_config

RANGE = ["--start", "2022-03-14", "--end", "2022-03-16"]
CONTROLS = ("\x1b", "\x07", "\x9b", "\x00", "\u202e", "\u2066", "\r")
# An OSC 52 clipboard write, the bell, clear-screen, a C1 CSI and a right-to-left override, in one name.
HOSTILE_NAME = "\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2J\x9b\u202eETF"


def _raw(text):
    return [c for c in CONTROLS if c in text]


def _run(argv, capsys):
    status = cli.main(argv)
    out, err = capsys.readouterr()
    return status, out, err


@pytest.mark.parametrize("text, shown", [
    ("\x1b[2J", "\\x1b[2J"), ("bell\x07", "bell\\x07"), ("\x9bcsi", "\\x9bcsi"), ("\u202eevil", "\\u202eevil"),
    ("tab\there", "tab\\there"), ("two\nlines", "two\\nlines"), ("红利ETF", "红利ETF"), ("\x7f", "\\x7f"),
])
def test_controls_are_escaped_as_python_writes_them(text, shown):
    assert clean_text.escaped(text) == shown
    assert clean_text.escaped("a\nb", newlines=True) == "a\nb"


def test_no_control_of_a_name_or_key_reaches_the_console_or_the_logs(tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=["510880.SH"], name=HOSTILE_NAME)
    with io.open(config, "a", encoding="utf-8") as handle:  # an unknown key with an escape in it
        handle.write('"510300.SH":{"name":"\\u001b[31m","\\u001bkey\\u0007":1,"planTotalShares":0,"isAutoParam":"否",'
                     '"basePrice":4.4,"upPrice":5.6,"downPrice":3.4,"upGridRate":0.006,"downGridRate":0.006,'
                     '"oneGridAmount":2000,"firstBuyFlag":"手工填写","firstBuyGrids":5,"planPositionAmount":0},\n')
    for argv in (["check", config], ["check", config, "--json", "-"],
                 ["backtest", "--config", config, "--out", str(tmp_path / "run"), "--no-charts"] + RANGE,
                 ["status", "--dir", str(tmp_path / "run"), "--backtest"]):
        status, out, err = _run(argv, capsys)
        assert status == 0, err
        assert not _raw(out) and not _raw(err), (argv, out, err)
    assert "\\x1bkey\\x07" in _run(["check", config], capsys)[1]
    found = json.loads(_run(["check", config, "--json", "-"], capsys)[1])
    assert "\x1bkey\x07" in [f.get("key") for f in found["findings"]]  # the JSON keeps the text itself
    with io.open(str(tmp_path / "run" / "terminal.log"), encoding="utf-8") as handle:
        log = handle.read()
    assert log and not _raw(log.replace("\n", ""))


@pytest.mark.parametrize("name", ["=HYPERLINK(\"http://x\",\"y\")", "+1+1", "-2+3", "@SUM(A1)", "\t=1"])
def test_a_name_a_spreadsheet_would_evaluate_is_written_as_text_and_numbers_stay_numbers(tmp_path, capsys, name):
    config = write_config(tmp_path / "grid.txt", codes=["510880.SH"], name=name)
    status, _, err = _run(["backtest", "--config", config, "--out", str(tmp_path / "run"), "--no-charts",
                           "--quiet"] + RANGE, capsys)
    assert status == 0, err
    rows = read_csv(tmp_path / "run" / "trades.csv")
    titles, rows = rows[0], rows[1:]
    assert rows and all(r[titles.index("名称")] == "'" + name for r in rows)
    gains = [r[titles.index("累计盈亏")] for r in rows]
    assert any(g.startswith("-") for g in gains)  # a loss after the fees of the first buy, a number as it was
    assert all(math.isfinite(float(g)) for g in gains)


def test_sweep_csv_text_cells_are_text_and_numbers_numbers(tmp_path):
    class Table(object):
        rows = [collections.OrderedDict([("point", 1), ("sellOnlyOneAtLoss", "=cmd|' /C calc'!A0"),
                                         ("total_return", -0.05), ("error", "-x"), ("name", "@me")])]

        def columns(self):
            return list(self.rows[0])

    results_table.write_csv(str(tmp_path / "sweep.csv"), Table())
    rows = read_csv(tmp_path / "sweep.csv")
    assert rows[1] == ["1", "'=cmd|' /C calc'!A0", "-0.05", "'-x", "'@me"]


def test_json_files_hold_no_nan_or_infinity_and_say_why_a_figure_is_missing(tmp_path):
    document = collections.OrderedDict([("result", {"total_return": float("nan"), "depth": float("-inf")}),
                                        ("rows", [1.5, float("inf")]), ("name", "\u202e\x9b")])
    safe_files.write_json(str(tmp_path / "summary.json"), document)
    text = (tmp_path / "summary.json").read_text(encoding="utf-8")
    assert not _raw(text)

    def refuse(constant):
        raise ValueError("not JSON: %s" % constant)

    found = json.loads(text, parse_constant=refuse)
    assert found["result"] == {"total_return": None, "depth": None} and found["rows"] == [1.5, None]
    assert found["name"] == "\u202e\x9b"
    assert set(found["not_finite"]) == {"result.total_return", "result.depth", "rows[1]"}


@pytest.mark.skipif(not have_matplotlib(), reason="the PNG charts need matplotlib (the development environment)")
@pytest.mark.parametrize("name", ["a$\\undefined{$b", "$x^2$", "$$", "\\frac{1}{2}$"])
def test_a_name_is_a_plain_text_in_the_charts(tmp_path, capsys, name):
    from quorvane_sim.report import charts

    config = write_config(tmp_path / "grid.txt", codes=["510880.SH"], name=name)
    status, _, err = _run(["backtest", "--config", config, "--out", str(tmp_path / "run"), "--quiet"] + RANGE,
                          capsys)
    assert status == 0, err
    assert (tmp_path / "run" / "price_510880_SH.png").stat().st_size > 0
    assert charts.plain(name) == name and charts.plt.rcParams["text.parse_math"] is False


def test_a_console_past_its_limit_stops_being_written_and_the_run_goes_on(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(runs, "CONSOLE_LIMIT", 4000)
    config = write_config(tmp_path / "grid.txt", codes=["510880.SH"])
    status, _, err = _run(["backtest", "--config", config, "--out", str(tmp_path / "run"), "--no-charts"] + RANGE,
                          capsys)
    assert status == 0, err
    console = (tmp_path / "run" / "console.txt").read_bytes()
    note = "quorvane_sim: the console passed 1 GiB: nothing more of it is written here; the run goes on"
    assert console.decode("utf-8").rstrip("\n").endswith(note) and len(console) < 4000 + 200
    assert "warning: The console passed 1 GiB, or could not be written any more" in err
    summary = json.loads((tmp_path / "run" / "summary.json").read_text(encoding="utf-8"))
    assert summary["trades"]["filled_orders"] > 0  # the strategy traded on after the console stopped
