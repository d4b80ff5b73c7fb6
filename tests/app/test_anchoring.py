"""Anchoring and the rewritten configuration: a value changed in the text the module parses, in place, the
rest of the user's file byte for byte (its encoding, byte-order mark, line ends, blanks, full-width marks, the
text after the last "}"); the price a run anchors at and the prices it moves; a back-test with --anchor range
hands the module the anchored grid (its own console says so), plays a GBK file as GBK, names the prices on its
page, and never writes over the user's file."""
import ast
import codecs
import io
import os

import pytest

from quorvane_sim import app
from quorvane_sim.app import anchor
from quorvane_sim.config import config_file, rewrite
from quorvane_sim.config.layout import Layout
from quorvane_sim.config.reader import parse, read_configuration
from quorvane_sim.terminal.market import Market

from tests.support import BUILD, ROOT
from tests.support.cli import member_line, read_text, run_command

ONE = ('"510880.SH": {"name": "红利ETF", "planTotalShares": 0, "isAutoParam": "否", "basePrice": 2.9, '
       '"upPrice": 3.3, "downPrice": 2.5, "upGridRate": 0.015, "downGridRate": 0.015, "oneGridAmount": 3000, '
       '"firstBuyFlag": "手工填写", "firstBuyGrids": 5, "planPositionAmount": 0},')
TWO = ('"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":0.95,"upPrice":1.3,'
       '"downPrice":0.8,"upGridRate":0.006,"downGridRate":0.006,"oneGridAmount":10000,"firstBuyFlag":"手工填写",'
       '"firstBuyGrids":5,"planPositionAmount":0,"sellOnlyOneAtLoss":"否"},')
CHANGES = {"510880.SH": {"basePrice": 3.059, "downPrice": 2.637, "sellOnlyOneAtLoss": "是"}}


def _expected(text):
    """The file's text with CHANGES made by hand: the two values replaced where they stand, the missing key
    after the member's last key."""
    text = text.replace('"basePrice": 2.9,', '"basePrice": 3.059,').replace('"downPrice": 2.5,', '"downPrice": 2.637,')
    return text.replace('"planPositionAmount": 0}', '"planPositionAmount": 0,"sellOnlyOneAtLoss":"是"}')


# (what the file is, its text, how it is written)
FILES = [
    ("utf-8 with blanks and a note after the last brace", TWO + "\n" + ONE + "\n// bought in March, 5 % lower\n",
     "utf-8"),
    ("Windows line ends", TWO + "\r\n" + ONE + "\r\n", "utf-8"),
    ("a byte-order mark", ONE + "\n" + TWO + "\n", "utf-8-sig"),
    ("GBK, as the terminal writes", TWO + "\n" + ONE + "\n# 三月买入\n", "gbk"),
    ("full-width marks", TWO.replace('"name":', "“name”：") + "\n" + ONE.replace('"upGridRate": 0.015,',
                                                                                   '"upGridRate"： 0.015，') + "\n",
     "utf-8"),
    ("a repeated member: the last counts", ONE.replace("2.9", "2.7").replace("2.5", "2.4") + "\n" + ONE + "\n",
     "utf-8"),
]


@pytest.mark.parametrize("name, text, encoding", FILES, ids=[f[0] for f in FILES])
def test_a_rewritten_file_changes_only_the_values(name, text, encoding):
    data = text.encode(encoding)
    reading = config_file.read_bytes(data)
    layout = Layout(reading.text)
    written = rewrite.rewritten_bytes(reading, layout, CHANGES)
    if "repeated" in name:
        first, sep, last = text.partition("\n")
        assert written == (first + sep + _expected(last)).encode(encoding)
    else:
        assert written == _expected(text).encode(encoding)
    assert written.startswith(codecs.BOM_UTF8) == (encoding == "utf-8-sig")
    members = read_configuration(None, data=written).accepted()
    assert members["510880.SH"] == dict(read_configuration(None, data=data).accepted()["510880.SH"],
                                        **CHANGES["510880.SH"])
    # the text a run hands the module reads the same
    assert parse(config_file.normalised(rewrite.rewritten(layout, CHANGES))) == members


@pytest.mark.parametrize("value, text", [
    (1, "1"), (2.0, "2.0"), (1e-05, "1e-05"), (0.1 + 0.2, "0.30000000000000004"), (round(5.6 * 4.015 / 5.09, 3),
                                                                                    "4.417"),
    ("是", '"是"'), ('a "b"', '"a \\"b\\""'),
])
def test_values_are_written_in_the_module_s_number_form(value, text):
    assert rewrite.value_text(value) == text
    assert parse('"k":{"v":%s}' % text)["k"]["v"] == value


@pytest.mark.parametrize("value", [True, None, float("nan"), float("inf"), [1]])
def test_values_the_file_cannot_hold_are_refused(value):
    with pytest.raises(ValueError):
        rewrite.value_text(value)


def test_a_converted_gbk_reading_runs_as_utf_8_behind_a_mark_and_is_written_back_as_gbk():
    # bytes that are valid UTF-8 and GBK alike (锟斤拷 in GBK is U+FFFD twice in UTF-8), read as GBK because
    # --encoding gbk says so
    text = ONE.replace("红利ETF", "锟斤拷").replace("否", "no").replace("手工填写", "manual") + "\n"
    data = text.encode("gbk")
    reading = config_file.read_bytes(data, "gbk")
    assert reading.converted
    layout = Layout(reading.text)
    run = rewrite.rewritten_bytes(reading, layout, CHANGES, run=True)
    assert run.startswith(codecs.BOM_UTF8) and run[3:].decode("utf-8") == _expected(reading.text)
    assert rewrite.rewritten_bytes(reading, layout, CHANGES) == _expected(reading.text).encode("gbk")


def _market(rows):
    return Market.from_frames(intraday={"510880.SH": rows},
                              daily={"510880.SH": [("2022-03-10", 2.8, 2.8, 2.8, 2.8)]})


BARS = [("2022-03-11 14:55", 2.81, 2.83, 2.80, 2.82), ("2022-03-11 15:00", 2.82, 2.85, 2.82, 2.84),
        ("2022-03-14 09:35", 2.90, 2.91, 2.88, 2.89), ("2022-03-14 09:40", 2.89, 2.90, 2.86, 2.87)]


@pytest.mark.parametrize("start, price, time, source", [
    (None, 2.81, "2022-03-11 14:55", anchor.FIRST_OPEN),          # no bar before the first: its open
    ("2022-03-14", 2.84, "2022-03-11 15:00", anchor.CLOSE_BEFORE),  # the close of the day before
    ("2022-03-12", 2.84, "2022-03-11 15:00", anchor.CLOSE_BEFORE),  # a day without bars starts at the next bar
])
def test_the_price_a_run_anchors_at(start, price, time, source):
    found = anchor.price_before(_market(BARS).intraday["510880.SH"], start)
    assert found == (price, time, source)
    assert anchor.last_close(_market(BARS).intraday["510880.SH"]) == (2.87, "2022-03-14 09:40", anchor.LAST_CLOSE)


PARAMS = {"name": "红利ETF", "isAutoParam": "否", "basePrice": 2.9, "upPrice": 3.3, "downPrice": 2.5}


@pytest.mark.parametrize("params, keep, moved, kept, reason", [
    (PARAMS, (), [("basePrice", 2.9, 2.84), ("upPrice", 3.3, 3.232), ("downPrice", 2.5, 2.448)], (), None),
    (PARAMS, ("upPrice", "upGridRate"), [("basePrice", 2.9, 2.84), ("downPrice", 2.5, 2.448)], ("upPrice",), None),
    (PARAMS, ("basePrice",), [], ("basePrice",), "base-varied"),
    (dict(PARAMS, isAutoParam="是"), (), [], (), "auto"),
    (dict(PARAMS, basePrice=0), (), [], (), "base-not-positive"),
    (dict(PARAMS, basePrice=2.84, upPrice=3, downPrice=2), (), [], (), None),   # at the close already: as written
])
def test_the_anchored_prices(params, keep, moved, kept, reason):
    price = anchor.Price(2.84, "2022-03-11 15:00", anchor.CLOSE_BEFORE)
    changes, (found,) = anchor.anchor({"510880.SH": params}, {"510880.SH": price}, {"510880.SH": set(keep)})
    assert (found.moved, found.kept, found.reason) == (moved, kept, reason)
    assert changes == ({"510880.SH": dict((k, v) for k, _, v in moved)} if moved else {})
    for key, old, new in moved:
        assert abs(new - round(old * 2.84 / params["basePrice"], 3)) < 1e-12     # on the 0.001 tick
    assert anchor.Anchor.from_dict(found.as_dict()) == found


def _user_params(console):
    """The user parameters the module printed at its start (the line after 当前用户参数：)."""
    lines = console.splitlines()
    return ast.literal_eval(lines[lines.index("当前用户参数：") + 1])


def _spec(path, **changes):
    spec = app.RunSpec(mode="backtest", config=app.read_config(path), market=app.MarketChoice(),
                       start="2022-05-05", end="2022-05-10", module=BUILD, report=app.ReportOptions(charts=False))
    return spec._replace(**changes)


def _close_before(code, day):
    """The close of the last bundled 5-minute bar of ``code`` before ``day``, read from its file."""
    with io.open(os.path.join(ROOT, "data", "%s_5min.csv" % code), encoding="utf-8") as handle:
        rows = [line.split(",") for line in handle.read().splitlines()[1:]]
    return float([row for row in rows if row[0] < day][-1][4])


@pytest.mark.parametrize("mode, encoding", [("backtest", "utf-8"), ("backtest", "gbk"), ("paper", "gbk")])
def test_a_run_anchored_at_its_range_hands_the_module_the_anchored_grid(tmp_path, mode, encoding):
    path = tmp_path / "grid.txt"
    text = member_line("510300.SH", basePrice=5.09, upPrice=5.6, downPrice=3.4) + "\n" + \
        member_line("510880.SH", isAutoParam="是") + "\n// the note stays\n"
    path.write_bytes(text.encode(encoding))
    outcome = app.run(_spec(str(path), mode=mode, anchor="range", out=str(tmp_path / "run")))
    params = _user_params(read_text(outcome.console))
    close = _close_before("510300.SH", "2022-05-05")
    ratio = close / 5.09
    assert params["510300.SH"]["basePrice"] == close
    assert (params["510300.SH"]["upPrice"], params["510300.SH"]["downPrice"]) == (round(5.6 * ratio, 3),
                                                                                  round(3.4 * ratio, 3))
    # the security in automatic mode is left to the module: its configured prices reach it as written
    assert params["510880.SH"]["basePrice"] == 2.9 and params["510880.SH"]["isAutoParam"] == "是"
    assert outcome.spec.config.anchored[1].reason == "auto"
    # the folder played the file's encoding, and the page names the prices used
    assert (outcome.spec.config.terminal_encoding == "gbk") == (encoding == "gbk")
    page = read_text(tmp_path / "run" / "report.html")
    assert "The grid was anchored to the market (--anchor range) at the start of the run, 2022-05-05" in page
    assert "510300.SH basePrice 5.09 → %s" % close in page
    assert path.read_bytes() == text.encode(encoding)                     # the user's file untouched
    # as written (the default): the module gets the configured grid
    plain = app.run(_spec(str(path), mode=mode, out=str(tmp_path / "plain")))
    assert _user_params(read_text(plain.console))["510300.SH"]["basePrice"] == 5.09
    assert plain.spec.config.anchored is None


def test_an_anchored_run_never_writes_over_the_user_s_file(tmp_path):
    folder = tmp_path / "strategy"
    folder.mkdir()
    path = folder / config_file.FILE_NAMES["backtest"]
    text = member_line("510300.SH", basePrice=5.09) + "\n"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(app.UsageError) as raised:
        app.run_backtest(_spec(str(path), anchor="range", workdir=str(folder), out=str(tmp_path / "run")))
    assert "an input of the run" in str(raised.value)
    assert path.read_text(encoding="utf-8") == text


def test_the_command_line_says_where_it_anchored_before_the_run(tmp_path):
    (tmp_path / "grid.txt").write_text(member_line("510300.SH", basePrice=5.09) + "\n", encoding="utf-8")
    args = ["backtest", "--config", "grid.txt", "--out", "run", "--no-charts", "--start", "2022-05-05", "--end",
            "2022-05-06"]
    status, _out, err = run_command(args + ["--anchor", "range"], tmp_path)
    assert status == 0, err
    close = _close_before("510300.SH", "2022-05-05")
    notes = [line for line in err.splitlines() if "anchored" in line]
    assert notes == ["note: The grid was anchored to the market (--anchor range) at the start of the run, 2022-05-05: "
                     "510300.SH basePrice 5.09 → %s, upPrice 5.6 → %s, downPrice 3.4 → %s (the close before the first "
                     "bar, 2022-04-29 15:00). --anchor config runs the configuration as written."
                     % (close, round(5.6 * close / 5.09, 3), round(3.4 * close / 5.09, 3))]
    # without it the run warns of the far base price and names the option
    status, _out, err = run_command(args[:4] + ["plain"] + args[5:], tmp_path)
    assert status == 0 and "or run with --anchor range" in err and "anchored" not in err
