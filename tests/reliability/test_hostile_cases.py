"""The cases of a hostile-input review, each with its one-line refusal or its run: numbers that are not finite
or not sane in configurations, bars, dividends and options, texts that are no valid Unicode or too long,
prices that made the status view search without end, and codes that only looked right."""
import io
import json
import os

import pytest

from quorvane_sim import cli

from tests.support import ROOT
from tests.support.cli import member_line, read_csv, write_config

CODE = "510880.SH"
RANGE = ["--start", "2022-03-14", "--end", "2022-03-15"]
BARS = os.path.join(ROOT, "data", "%s_5min.csv" % CODE)


def _config(tmp_path, raw=None, **changes):
    """A configuration of 510880.SH with ``changes``; ``raw``: (key, text) written as it stands."""
    line = member_line(CODE, **changes)
    if raw is not None:
        key, text = raw
        params = json.loads(line[len(json.dumps(CODE)) + 1:-1])
        old = json.dumps(key) + ": " + json.dumps(params[key], ensure_ascii=False)
        assert old in line
        line = line.replace(old, json.dumps(key) + ": " + text)
    path = tmp_path / "grid.txt"
    path.write_bytes((line + "\n").encode("utf-8", "surrogatepass"))
    return str(path)


def _bars(tmp_path, row, column, value):
    """The bundled bars of 510880.SH from 2022-03-10 on, ``value`` written into a row and column."""
    with io.open(BARS, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    kept = [lines[0]] + [line for line in lines[1:] if "2022-03-10" <= line[:10] <= "2022-03-15"]
    cells = kept[row].split(",")
    cells[kept[0].split(",").index(column)] = value
    kept[row] = ",".join(cells)
    path = tmp_path / "bars.csv"
    path.write_text("\n".join(kept) + "\n", encoding="utf-8")
    return str(path)


def _dividends(tmp_path, *rows):
    path = tmp_path / "dividends.csv"
    path.write_text("code,ex_date,cash_per_unit_cny,split_ratio\n" + "".join(r + "\n" for r in rows),
                    encoding="utf-8")
    return str(path)


def _backtest(config, *extra):
    return ["backtest", "--config", config, "--quiet", "--no-charts", "--out", os.path.join(os.path.dirname(config),
                                                                                          "run")] + RANGE + list(extra)


CONFIGURATIONS = [
    ("401-digit-integer", dict(raw=("planTotalShares", "9" * 401)),
     "510880.SH planTotalShares: 999999999999... (401 digits) is beyond what a run can take for this key (at most 10^100 in size)"),
    ("downPrice-5e-324", dict(raw=("downPrice", "5e-324")), "510880.SH downPrice: 5e-324 is too small to be one"),
    ("downGridRate-1e-300", dict(raw=("downGridRate", "1e-300")),
     "510880.SH downGridRate: 1e-300 is too small to be one (0, or at least 0.0001 in size)"),
    ("upGridRate-5e-324", dict(raw=("upGridRate", "5e-324")), "510880.SH upGridRate: 5e-324 is too small to be one"),
    ("basePrice-1e21", dict(raw=("basePrice", "1e21")),
     "510880.SH basePrice: 1e+21 is beyond what a run can take for this key (at most 100,000 in size)"),
    ("1000-levels-of-nesting", dict(raw=("oneGridAmount", "[" * 1000 + "]" * 1000)),
     "the value nests lists or objects deeper than the strategy's reader goes"),
    ("lone-surrogate-name", dict(raw=("name", '"\\ud800"')), "510880.SH name: the text \\ud800 is no valid Unicode"),
    ("name-of-a-million-characters", dict(name="x" * 1000000),
     "510880.SH name: a text of 1,000,000 characters (xxxxxxxxxx"),
    ("infinity", dict(raw=("upPrice", "Infinity")), "Infinity, which the file cannot hold"),
    ("nan", dict(raw=("upPrice", "NaN")), "NaN, which the file cannot hold"),
]


@pytest.mark.parametrize("changes, says", [c[1:] for c in CONFIGURATIONS], ids=[c[0] for c in CONFIGURATIONS])
def test_a_configuration_a_run_cannot_take_is_refused_by_check_and_by_the_run(tmp_path, capsys, changes, says):
    config = _config(tmp_path, **changes)
    assert cli.main(["check", config]) == 1
    out, err = capsys.readouterr()
    assert says in out and "Traceback" not in out + err
    assert cli.main(_backtest(config)) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and says in err, err
    assert not os.path.exists(os.path.join(str(tmp_path), "run", "summary.json"))


def test_a_code_with_a_final_newline_is_no_code(tmp_path, capsys):
    line = member_line(CODE).replace(json.dumps(CODE), json.dumps(CODE + "\n"), 1)
    (tmp_path / "grid.txt").write_text(line + "\n", encoding="utf-8")
    assert cli.main(_backtest(str(tmp_path / "grid.txt"))) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and '"510880.SH\\n": a code with blank characters in it' in err


def test_a_configuration_beyond_16_mib_is_refused_before_it_is_read(tmp_path, capsys):
    path = tmp_path / "grid.txt"
    with open(str(path), "wb") as handle:
        handle.write((member_line(CODE) + "\n").encode("utf-8"))
        handle.write(b" " * (16 << 20))
    for argv in (["check", str(path)], _backtest(str(path))):
        assert cli.main(argv) == 1
        err = capsys.readouterr().err
        assert "holds 16,777,%s bytes" % "{:,}".format(path.stat().st_size)[-3:] in err
        assert "more than the 16,777,216 the tools read" in err


MARKET = [
    ("bar-of-inf", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "high", "inf"))],
     "row 60, column high: 'inf' is not a decimal number"),
    ("bar-of-1e308", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "high", "1e308"))],
     "row 60, column high: 1e+308 is no price (prices lie above 0 and below 100,000 CNY)"),
    ("bar-of-1e400", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "high", "1e400"))],
     "row 60, column high: 1e400 is too large to be a number"),
    ("bar-of-1e9", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "high", "1e9"))],
     "row 60, column high: 1000000000.0 is no price"),
    ("bar-far-outside-its-neighbours", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "high", "90"))],
     "row 60, column high: 90.0 lies more than 3 times beyond the closes around it"),
    ("bar-of-2_8", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "close", "2_8"))],
     "row 60, column close: '2_8' is not a decimal number"),
    ("bar-of-nan-volume", lambda t: ["--bars", "%s=%s" % (CODE, _bars(t, 60, "volume", "nan"))],
     "row 60, column volume: 'nan' is not a decimal number"),
    ("negative-dividend", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,-0.5," % CODE)],
     "row 1: the cash dividend -0.5 must be 0 or more"),
    ("nan-dividend", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,nan," % CODE)],
     "row 1, column cash_per_unit_cny: 'nan' is not a decimal number"),
    ("two-identical-dividends", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,0.1," % CODE,
                                                                    "%s,2022-03-15,0.1," % CODE)],
     "row 2: 510880.SH has a second row for the ex-date 20220315 (row 1 has it already)"),
    ("split-of-inf", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,,inf" % CODE)],
     "row 1, column split_ratio: 'inf' is not a decimal number"),
    ("split-of-nan", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,,NaN" % CODE)],
     "row 1, column split_ratio: 'NaN' is not a decimal number"),
    ("split-of-1e300", lambda t: ["--dividends", _dividends(t, "%s,2022-03-15,,1e300" % CODE)],
     "row 1: the split ratio 1e+300 must lie between 0.01 and 100"),
]


@pytest.mark.parametrize("extra, says", [c[1:] for c in MARKET], ids=[c[0] for c in MARKET])
def test_market_data_a_run_cannot_take_is_refused_in_one_line(tmp_path, capsys, extra, says):
    config = write_config(tmp_path / "grid.txt", codes=[CODE])
    assert cli.main(_backtest(config, *extra(tmp_path))) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and says in err, err
    assert not os.path.exists(str(tmp_path / "run" / "summary.json"))


def test_a_valid_dividend_is_paid_once(tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=[CODE])
    assert cli.main(_backtest(config, "--dividends", _dividends(tmp_path, "%s,2022-03-15,0.1," % CODE))) == 0, \
        capsys.readouterr().err
    with io.open(str(tmp_path / "run" / "summary.json"), encoding="utf-8") as handle:
        summary = json.load(handle)
    rows = read_csv(tmp_path / "run" / "trades.csv")
    titles = rows[0]
    held = [int(r[titles.index("持仓总份额")]) for r in rows[1:] if r[titles.index("交易时间")] < "2022-03-15"][-1]
    assert held > 0 and summary["bridge"]["dividends"] == pytest.approx(0.1 * held)  # once, as a credit


def test_the_status_view_answers_any_price_and_tracked_extreme(tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=[CODE])
    assert cli.main(_backtest(config)) == 0
    run = tmp_path / "run"
    param = run / "test_quorvane_param.tmp"
    text = param.read_text(encoding="utf-8")
    data = json.loads("{" + text.strip().rstrip(",") + "}")
    data[CODE]["max_price"], data[CODE]["min_price"] = 1e300, 1e-300  # tracked extremes beyond any price
    param.write_text(json.dumps(data, ensure_ascii=False)[1:-1] + ",\n", encoding="utf-8")
    capsys.readouterr()
    for price in ("99999.999", "0.001", "2.7"):
        status = cli.main(["status", "--dir", str(run), "--backtest", "--price", "%s=%s" % (CODE, price)])
        out, err = capsys.readouterr()
        assert status in (0, 1) and "Traceback" not in err, err
        assert (CODE in out) if status == 0 else (err.count("\n") == 1)
    assert cli.main(["status", "--dir", str(run), "--backtest", "--price", "%s=1e21" % CODE]) == 2
    assert "a price must be a positive number below 100,000" in capsys.readouterr().err


@pytest.mark.parametrize("vary, says", [
    ("upGridRate=0.01:Infinity:0.01", "is not a range START:STOP:STEP of numbers"),
    ("upGridRate=0.01:0.02:NaN", "is not a range START:STOP:STEP of numbers"),
    ("upGridRate=0.01:0.02:1e-300", "the range has more values than the limit of 5000 runs"),
    ("upGridRate=Infinity,0.01", "which the file cannot hold"),
    ("upGridRate=1e-300,0.01", "1e-300 is too small to be one"),
])
def test_a_vary_range_that_cannot_be_is_refused_in_one_line(tmp_path, capsys, vary, says):
    pytest.importorskip("distributed", reason="sweeps run on Dask (the development environment)")
    config = write_config(tmp_path / "grid.txt", codes=[CODE])
    status = cli.main(["sweep", "--config", config, "--vary", vary, "--out", str(tmp_path / "sweep")] + RANGE)
    out, err = capsys.readouterr()
    assert status == 2 and err.count("\n") == 1 and says in err, err
    assert not (tmp_path / "sweep").exists()
