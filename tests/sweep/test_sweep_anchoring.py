"""A sweep's ranges anchored to their own market, on the bundled 5-minute bars: in a train/test and in a
walk-forward sweep every run hands the module each security's basePrice at the close before its range's first
bar and the bounds moved by the same ratio (the module's own console says so), and the page, the headline and
sweep.json say how; a varied key stays as the point sets it; tomorrow's configuration is the user's GBK file,
line ends and note after the last "}" kept, with the best point's keys and the prices of the last close, and
the page lists the changes key by key; --anchor config runs the file as written, as separate back-tests of the
points do; an anchoring that crosses a varied bound is refused before anything runs."""
import ast
import io
import os
import re

import pytest

from tests.support import ROOT
from tests.support.cli import member_line, read_text, run_command
from tests.support.sweep import NO_DASK, backtests, finish, have_dask, rows_of, sweep_command

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

CODES = ("512880.SH", "510300.SH", "510880.SH")
NOTE = "// 三月的网格，别删\r\n"
TRAIN, TEST = ("2022-03-01", "2022-03-18"), ("2022-03-21", "2022-04-08")
WALK = ("2022-03-01", "2022-04-08")


def _bars(code):
    """[(time text, open, close)] of the bundled 5-minute bars of ``code``, read from the file."""
    with io.open(os.path.join(ROOT, "data", "%s_5min.csv" % code), encoding="utf-8") as handle:
        rows = [line.split(",") for line in handle.read().splitlines()[1:]]
    return [(row[0], float(row[1]), float(row[4])) for row in rows]


BARS = dict((code, _bars(code)) for code in CODES)


def close_before(code, day):
    """The close of the last bar of ``code`` before the day ``day`` (its first bar's open when there is none)."""
    before = [bar for bar in BARS[code] if bar[0] < day]
    return (before[-1][2], before[-1][0]) if before else (BARS[code][0][1], BARS[code][0][0])


def user_params(console):
    lines = console.splitlines()
    return ast.literal_eval(lines[lines.index("当前用户参数：") + 1])


def _file(folder):
    """The user's file: GBK, Windows line ends, the JSON's blanks, a note after the last brace."""
    text = "\r\n".join(member_line(code) for code in CODES) + "\r\n" + NOTE
    path = folder / "grid.txt"
    path.write_bytes(text.encode("gbk"))
    return str(path)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("anchoring")


@pytest.fixture(scope="module")
def swept(folder):
    """A train/test sweep (one key varied for one security, one for all) and a walk-forward sweep, their
    transcripts kept, run at once; and the train/test sweep with --anchor config."""
    config = _file(folder)
    vary = ["--vary", "510300.SH:upGridRate=0.006,0.01", "--vary", "firstBuyGrids=5,10"]
    commands = {
        "split": ["--train", "%s..%s" % TRAIN, "--test", "%s..%s" % TEST, "--keep-console"] + vary,
        "walk": ["--start", WALK[0], "--end", WALK[1], "--walk-forward", "2", "--keep-console", "--vary",
                 "510300.SH:upGridRate=0.006,0.01"],
        "config": ["--train", "%s..%s" % TRAIN, "--test", "%s..%s" % TEST, "--anchor", "config"] + vary,
    }
    children = dict((name, sweep_command(["--config", config, "--out", str(folder / name), "--workers", "2",
                                          "--no-charts"] + args, folder)) for name, args in commands.items())
    found = {}
    for name, child in children.items():
        status, out, err = finish(child)
        assert status == 0, err
        found[name] = (out, folder / name)
    return found


def _check_anchored_runs(run, document, windows):
    """Every run of every point on every range got the anchored grid, and sweep.json says with which prices."""
    ranges = dict((r["range"], r) for r in document["anchoring"]["ranges"])
    assert document["anchoring"]["mode"] == "range" and sorted(ranges) == sorted(w["name"] for w in windows)
    for window in windows:
        said = dict((a["code"], a) for a in ranges[window["name"]]["securities"])
        for row in document["rows"]:
            params = user_params(read_text(run / "consoles" / ("point_%04d_%s.txt" % (row["point"], window["name"]))))
            for code in CODES:
                close, time = close_before(code, window["first_day"])
                base = member_line(code)
                written = ast.literal_eval(base.split(":", 1)[1].rstrip(","))
                ratio = close / written["basePrice"]
                got = params[code]
                assert abs(got["basePrice"] - close) <= 0.001 + 1e-12            # within one tick of the close
                assert got["basePrice"] == close
                for key in ("upPrice", "downPrice"):
                    assert got[key] == round(written[key] * ratio, 3), (window["name"], code, key)
                    assert abs(got[key] / got["basePrice"] - written[key] / written["basePrice"]) < 0.001 / close
                assert (said[code]["price"], said[code]["time"][:10]) == (close, time[:10])
                assert said[code]["source"] == "close-before"
                moved = dict((m["key"], m["to"]) for m in said[code]["moved"])
                assert moved == dict((k, got[k]) for k in ("basePrice", "upPrice", "downPrice") if got[k] != written[k])
            # the varied key as the point sets it, the others as written
            assert params["510300.SH"]["upGridRate"] == row["510300.SH:upGridRate"]
            assert params["512880.SH"]["upGridRate"] == 0.006


def test_every_range_of_a_train_test_sweep_runs_its_own_anchored_grid(swept):
    out, run = swept["split"]
    document, _rows = rows_of(run)
    _check_anchored_runs(run, document, document["windows"])
    lines = out.splitlines()
    for name, (first, _last) in (("train", TRAIN), ("test", TEST)):
        close, time = close_before("510300.SH", first)
        line = [l for l in lines if l.startswith("  anchored on the %s range" % name)]
        assert len(line) == 1 and "510300.SH basePrice 4.4 → %s" % close in line[0], lines
        assert "(the close before the first bar, %s)" % time in line[0]
    page = read_text(run / "sweep.html")
    assert "<h2>Anchoring</h2>" in page and page.count("the close before the first bar, ") >= 6


def test_every_window_of_a_walk_forward_and_its_best_report_are_anchored(swept):
    out, run = swept["walk"]
    document, _rows = rows_of(run)
    assert [w["name"] for w in document["windows"]] == ["w1", "w2", "w3"]
    _check_anchored_runs(run, document, document["windows"])
    assert sum(1 for line in out.splitlines() if line.startswith("  anchored on the w")) == 3
    # the best point's report runs the whole range, anchored at its start
    best = document["best"]
    assert [a["time"][:10] for a in best["report_anchored_at"]] == [close_before(c, WALK[0])[1][:10] for c in CODES]
    report = user_params(read_text(run / "best" / "console.txt"))
    assert report["510300.SH"]["basePrice"] == close_before("510300.SH", WALK[0])[0]


def _hand_rewritten(values):
    """The user's file with ``values`` ({code: {key: value}}) written by hand where they stand (JSON's ': ' form)."""
    lines = []
    for code in CODES:
        line = member_line(code)
        for key, value in values.get(code, {}).items():
            line, count = re.subn(r'("%s": )[^,}]+' % key, lambda m: m.group(1) + repr(value), line)
            assert count == 1
        lines.append(line)
    return ("\r\n".join(lines) + "\r\n" + NOTE).encode("gbk")


def test_tomorrow_s_configuration_is_the_user_s_file_anchored_at_the_last_close(swept):
    out, run = swept["split"]
    document, rows = rows_of(run)
    best = document["best"]
    row = [r for r in rows if r["point"] == best["point"]][0]
    expected = {}
    for code in CODES:
        written = ast.literal_eval(member_line(code).split(":", 1)[1].rstrip(","))
        close = BARS[code][-1][2]
        ratio = close / written["basePrice"]
        expected[code] = {"basePrice": close, "upPrice": round(written["upPrice"] * ratio, 3),
                          "downPrice": round(written["downPrice"] * ratio, 3)}
        if row["firstBuyGrids"] != written["firstBuyGrids"]:
            expected[code]["firstBuyGrids"] = row["firstBuyGrids"]
    if row["510300.SH:upGridRate"] != 0.006:
        expected["510300.SH"]["upGridRate"] = row["510300.SH:upGridRate"]
    assert (run / "best_config.txt").read_bytes() == _hand_rewritten(expected)      # GBK, CRLF, the note kept
    assert [(a["code"], a["price"], a["time"]) for a in best["config_anchored_at"]] == [
        (code, BARS[code][-1][2], BARS[code][-1][0]) for code in CODES]
    changes = [(c["code"], c["key"], c["to"]) for c in best["changes"]]
    assert sorted(changes) == sorted((code, key, value) for code, keys in expected.items()
                                     for key, value in keys.items())
    assert all(c["next_start"] == ("prices" if c["key"] in ("basePrice", "upPrice", "downPrice") else "taken")
               for c in best["changes"])
    page = read_text(run / "sweep.html")
    assert "<h2>Tomorrow&#x27;s configuration</h2>" in page or "<h2>Tomorrow's configuration</h2>" in page
    for code, key, value in changes:
        assert "<td class=\"t\">%s</td><td class=\"t\">%s</td>" % (code, key) in page
    assert "quorvane_param.tmp" in page and "lastCloseDate" in page
    assert any(line.startswith("  tomorrow's configuration: %s, anchored at the last close of the bars: "
                               % (run / "best_config.txt")) for line in out.splitlines())
    assert any(line.startswith("    changes against ") for line in out.splitlines())


def test_anchor_config_runs_the_file_as_written_as_a_backtest_does(swept, folder):
    out, run = swept["config"]
    document, rows = rows_of(run)
    assert document["anchoring"] == {"mode": "config", "ranges": None, "text": (
        "every range runs the configuration as written (--anchor config)")}
    assert "  anchoring: none (--anchor config): every range runs the configuration as written" in out.splitlines()
    assert document["best"]["config_anchored_at"] is None and document["best"]["report_anchored_at"] is None
    # every point's test figures are those of a plain back-test of its configuration, not anchored
    configs = []
    for row in rows:
        text = "\r\n".join(member_line(code, firstBuyGrids=row["firstBuyGrids"],
                                       upGridRate=row["510300.SH:upGridRate"] if code == "510300.SH" else 0.006)
                           for code in CODES) + "\r\n"
        path = folder / ("plain-%d.txt" % row["point"])
        path.write_bytes(text.encode("gbk"))
        configs.append(str(path))
    for row, (summary, console) in zip(rows, backtests(configs, TEST[0], TEST[1], folder)):
        assert row["test_total_return"] == summary.result.total_return
        assert row["test_fees"] == summary.trades.fees
        assert user_params(console)["510300.SH"]["basePrice"] == 4.4
    # best_config.txt: the user's file with the best point's keys only, its prices as written
    best = [r for r in rows if r["point"] == document["best"]["point"]][0]
    changes = {}
    if best["firstBuyGrids"] != 5:
        changes = dict((code, {"firstBuyGrids": best["firstBuyGrids"]}) for code in CODES)
    if best["510300.SH:upGridRate"] != 0.006:
        changes.setdefault("510300.SH", {})["upGridRate"] = best["510300.SH:upGridRate"]
    assert (run / "best_config.txt").read_bytes() == _hand_rewritten(changes)


def test_an_anchoring_that_crosses_a_varied_bound_is_refused_before_anything_runs(tmp_path):
    # 510300.SH's base moves from 4.4 to the close before 2022-05-05 (4.015): its upPrice 5.6 moves to 5.11,
    # but its downPrice stays as varied, 5.2, above it
    config = tmp_path / "grid.txt"
    config.write_text("\n".join(member_line(code) for code in CODES) + "\n", encoding="utf-8")
    status, _out, err = run_command(["sweep", "--config", str(config), "--vary", "510300.SH:downPrice=3.4,5.2",
                                     "--start", "2022-05-05", "--end", "2022-05-31", "--out", str(tmp_path / "out")],
                                    tmp_path)
    assert status == 2, err
    assert ("--vary: point 2 (510300.SH:downPrice=5.2) anchored on the range 2022-05-05..2022-05-31: 510300.SH upPrice "
            "5.11 is not above downPrice 5.2") in err
    assert not (tmp_path / "out").exists()
