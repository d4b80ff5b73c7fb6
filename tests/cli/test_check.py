"""quorvane-sim check: each finding of its table from a small file showing it, at its line and
column, with the exit status it leads to; what the strategy refuses is asked of the module itself,
and the command prints one line a finding, or the findings as JSON."""
import collections
import io
import json
import os

import pytest

import quorvane
from quorvane_sim import app, cli
from quorvane_sim.app import check, near

from tests.support import ROOT
from tests.support.cli import run_command, write_file as write

CODE, OTHER = "510880.SH", "510300.SH"
AMBIGUOUS = os.path.join(ROOT, "tests", "fixtures", "ambiguous_gbk_config.txt")
BASE = collections.OrderedDict([
    ("name", "红利ETF"), ("planTotalShares", 0), ("isAutoParam", "否"), ("basePrice", 2.9), ("upPrice", 3.3),
    ("downPrice", 2.5), ("upGridRate", 0.015), ("downGridRate", 0.015), ("oneGridAmount", 3000),
    ("firstBuyFlag", "手工填写"), ("firstBuyGrids", 5), ("planPositionAmount", 0), ("sellOnlyOneAtLoss", "否")])


def member(code=CODE, rename=None, **changes):
    """One member as the strategy writes it, with keys changed (None: left out) or renamed."""
    params = collections.OrderedDict()
    for key, value in BASE.items():
        value = changes.pop(key, value)
        if value is not None:
            params[(rename or {}).get(key, key)] = value
    params.update(changes)
    return json.dumps(code, ensure_ascii=False) + ":" + json.dumps(params, ensure_ascii=False, separators=(",", ":"))


GOOD = member() + ",\n"
ASCII_ONLY = member(name="Dividend ETF", isAutoParam="no", firstBuyFlag="manual", sellOnlyOneAtLoss="no") + ",\n"


def bars(days):
    """An intraday CSV of days [(date, [closes])], each bar's open, high and low at its close."""
    lines = ["datetime,open,high,low,close,volume,amount"]
    for day, closes in days:
        for i, close in enumerate(closes):
            lines.append("%s 09:%02d,%s,%s,%s,%s,100,100" % (day, 31 + i, close, close, close, close))
    return "\n".join(lines) + "\n"


# (case, the file (text, bytes, or the fixture's path), check_file's options (bars: {code: CSV text}),
#  the findings: (kind, code, key, (line, text the column points at) or None), exit status)
CASES = [
    ("good", GOOD, {}, [], 0),
    ("unreadable", b'"510880.SH":{"name":"\xff\xfe"},\n', {}, [("unreadable", None, None, (1, "\ufffd"))], 1),
    ("too-short", "  \n", {}, [("too-short", None, None, None)], 1),
    ("no-securities", "no securities here at all\n", {},
     [("no-securities", None, None, None), ("text-after", None, None, (1, "no securities"))], 1),
    ("missing-key", member(basePrice=None) + ",\n", {}, [("missing-key", CODE, "basePrice", (1, '"510880.SH"'))], 1),
    ("missing-key-near", member(rename={"upGridRate": "upGirdRate"}) + ",\n", {},
     [("missing-key-near", CODE, "upGridRate", (1, '"510880.SH"')),
      ("unknown-key-near", CODE, "upGirdRate", (1, '"upGirdRate"'))], 1),
    ("not-a-number", member(upPrice=True) + ",\n", {}, [("not-a-number", CODE, "upPrice", (1, "true"))], 1),
    ("quoted-number", member(upPrice="3.3") + ",\n", {}, [("quoted-number", CODE, "upPrice", (1, '"3.3"'))], 1),
    ("not-a-text", member(name=1) + ",\n", {}, [("not-a-text", CODE, "name", (1, "1,"))], 1),
    ("negative", member(oneGridAmount=-100) + ",\n", {}, [("negative", CODE, "oneGridAmount", (1, "-100"))], 1),
    ("bounds-crossed", member(upPrice=2.5) + ",\n", {},
     [("bounds-crossed", CODE, "upPrice", (1, "2.5,"))], 1),
    ("not-an-object", '"510300.SH":5,\n' + GOOD, {},
     [("not-an-object", OTHER, None, (1, '"510300.SH"')), ("refused", None, None, None)], 1),
    ("outer-braces", "{\n" + member() + "\n}\n", {}, [("outer-braces", None, None, (1, "{")),
                                                      ("refused", None, None, None)], 1),
    ("outer-brace", "{" + GOOD, {}, [("outer-brace", None, None, (1, "{")), ("refused", None, None, None)], 1),
    ("trailing-comma", member()[:-1] + ",},\n", {},
     [("trailing-comma", CODE, "sellOnlyOneAtLoss", (1, ",}")), ("refused", None, None, None)], 1),
    ("double-comma", member() + ",,\n" + member(OTHER, basePrice=4.4, upPrice=5.6, downPrice=3.4) + ",\n", {},
     [("double-comma", CODE, None, (1, ",,", 1)), ("refused", None, None, None)], 1),
    ("stray-comma", ",\n" + GOOD, {}, [("stray-comma", None, None, (1, ",")), ("refused", None, None, None)], 1),
    ("stray-comma-in-member", GOOD.replace('{"name"', '{,"name"'), {},
     [("stray-comma-in-member", CODE, None, (1, ',"name"')), ("refused", None, None, None)], 1),
    ("missing-comma", member() + "\n" + member(OTHER, basePrice=4.4, upPrice=5.6, downPrice=3.4) + ",\n", {},
     [("missing-comma", CODE, None, (1, "$")), ("refused", None, None, None)], 1),
    ("missing-comma-in-member", GOOD.replace('"planTotalShares":0,', '"planTotalShares":0 '), {},
     [("missing-comma-in-member", CODE, "planTotalShares", (1, ' "isAutoParam"')),
      ("refused", None, None, None)], 1),
    ("comment", "// my grid\n" + GOOD, {}, [("comment", None, None, (1, "//")), ("refused", None, None, None)], 1),
    ("open-string", GOOD.replace('红利ETF",', '红利ETF,\n'), {},
     [("open-string", CODE, "name", (1, '"红利ETF')), ("refused", None, None, None)], 1),
    ("bad-value", member(note=[1]).replace("[1", "[NaN") + ",\n", {},
     [("bad-value", CODE, "note", (1, "[NaN")), ("refused", None, None, None),
      ("unknown-key", CODE, "note", (1, '"note"'))], 1),
    ("not-finite", GOOD.replace('"basePrice":2.9', '"basePrice":NaN'), {},
     [("not-finite", CODE, "basePrice", (1, "NaN")), ("refused", None, None, None)], 1),
    ("unexpected", GOOD.replace('"upPrice":3.3', '"upPrice"\uff1a\uff1a3.3'), {},
     [("unexpected", CODE, "upPrice", (1, "\uff1a", 1)), ("refused", None, None, None),
      ("full-width-marks", None, None, (1, "\uff1a"))], 1),
    ("unquoted-text", GOOD.replace('"basePrice":2.9', 'basePrice:2.9'), {},
     [("unquoted-text", CODE, None, (1, "basePrice:")), ("refused", None, None, None)], 1),
    ("unquoted-value", GOOD.replace('"isAutoParam":"否"', '"isAutoParam":否'), {},
     [("unquoted-text", CODE, "isAutoParam", (1, "否")), ("refused", None, None, None)], 1),
    ("single-quotes", GOOD.replace('"isAutoParam":"否"', "\"isAutoParam\":'否'"), {},
     [("single-quotes", CODE, "isAutoParam", (1, "'否'")), ("refused", None, None, None)], 1),
    ("percent", GOOD.replace('"upGridRate":0.015', '"upGridRate":1.5%'), {},
     [("percent", CODE, "upGridRate", (1, "1.5%")), ("refused", None, None, None)], 1),
    ("bad-number", GOOD.replace('"firstBuyGrids":5', '"firstBuyGrids":05'), {},
     [("bad-number", CODE, "firstBuyGrids", (1, "05")), ("refused", None, None, None)], 1),
    ("text-control", GOOD.replace("红利ETF", "红利\tETF"), {},
     [("text-control", CODE, "name", (1, '"红利')), ("refused", None, None, None)], 1),
    ("text-escape", GOOD.replace("红利ETF", "红利\\ETF"), {},
     [("text-escape", CODE, "name", (1, '"红利')), ("refused", None, None, None)], 1),
    ("odd-space", GOOD.replace('"upPrice":3.3', '"upPrice":\u30003.3'), {},
     [("odd-space", CODE, "upPrice", (1, "\u3000")), ("refused", None, None, None)], 1),
    ("curly-in-text", GOOD.replace("红利ETF", "红利\u201c300\u201dETF"), {},
     [("curly-in-text", CODE, "name", (1, "\u201c")), ("refused", None, None, None),
      ("full-width-marks", None, None, (1, "\u201c"))], 1),
    ("too-deep", member(note=1).replace('"note":1', '"note":' + "[" * 5000 + "]" * 5000) + ",\n", {},
     [("too-deep", CODE, "note", (1, "[[")), ("refused", None, None, None),
      ("unknown-key", CODE, "note", (1, '"note"'))], 1),
    ("trailing-comma-in-value", member(note=[1]).replace("[1]", "[1,]") + ",\n", {},
     [("trailing-comma-in-value", CODE, "note", (1, ",]", 1)), ("refused", None, None, None),
      ("unknown-key", CODE, "note", (1, '"note"'))], 1),
    ("unclosed", member()[:-1] + ', // 沪深300 }\n', {},
     [("comment", CODE, "sellOnlyOneAtLoss", (1, "//")), ("unclosed", CODE, None, (1, "$")),
      ("refused", None, None, None)], 1),
    ("no-exchange", member("510880") + ",\n", {}, [("no-exchange", "510880", None, (1, '"510880"'))], 1),
    ("not-a-code", member("红利") + ",\n", {}, [("not-a-code", "红利", None, (1, '"红利"'))], 1),
    ("code-blank", member("510880.SH\n") + ",\n", {}, [("code-blank", "510880.SH\n", None, (1, '"510880'))], 1),
    ("exchange-case", member("510880.sh") + ",\n", {}, [("exchange-case", "510880.sh", None, (1, '"510880.sh"'))], 1),
    ("comment-after", GOOD + "// bought on 2023-01-03\n", {}, [("comment-after", None, None, (2, "//"))], 0),
    ("text-after", GOOD + "notes: buy low\n", {}, [("text-after", None, None, (2, "notes"))], 0),
    ("repeated-code", GOOD + member(basePrice=2.8) + ",\n", {}, [("repeated-code", CODE, None, (2, '"510880.SH"'))],
     0),
    ("repeated-key", GOOD.replace('"upPrice":3.3', '"upPrice":3.3,"upPrice":3.4'), {},
     [("repeated-key", CODE, "upPrice", (1, '"upPrice":3.4'))], 0),
    ("unknown-key", member(note="grid of 2023") + ",\n", {}, [("unknown-key", CODE, "note", (1, '"note"'))], 0),
    ("full-width-marks", GOOD.replace('"upGridRate":0.015,', '"upGridRate"\uff1a0.015\uff0c'), {},
     [("full-width-marks", None, None, (1, "\uff1a"))], 0),
    ("full-width-in-text", member(name="红利\uff0cETF") + ",\n", {},
     [("full-width-in-text", CODE, "name", (1, '"红利'))], 0),
    ("unknown-key-near", member(rename={"sellOnlyOneAtLoss": "sellOnlyOneAtLos"}) + ",\n", {},
     [("unknown-key-near", CODE, "sellOnlyOneAtLos", (1, '"sellOnlyOneAtLos"'))], 0),
    ("ambiguous", AMBIGUOUS, {}, [("ambiguous", None, None, None)], 0),
    ("ambiguous-gbk", AMBIGUOUS, {"encoding": "gbk"}, [("ambiguous-gbk", None, None, None)], 0),
    ("read-as-gbk", GOOD.encode("gbk"), {}, [("read-as-gbk", None, None, None)], 0),
    ("read-as-gbk-asked", ASCII_ONLY, {"encoding": "gbk"}, [("read-as-gbk-asked", None, None, None)], 0),
    ("step-below-cost", member(upGridRate=0.0001) + ",\n", {},
     [("step-below-cost", CODE, "upGridRate", (1, "0.0001"))], 0),
    ("step-below-the-minimum-commission", member(oneGridAmount=100, downGridRate=0.001) + ",\n",
     {"fees": app.fees_of(app.Money(fee_rate=0.0001, fee_min=5.0, stamp_duty=0.0))},
     [("step-below-cost", CODE, "upGridRate", (1, "0.015")), ("step-below-cost", CODE, "downGridRate", (1, "0.001"))],
     0),
    ("base-above-bounds", member(basePrice=3.4) + ",\n", {}, [("base-above-bounds", CODE, "basePrice", (1, "3.4"))],
     0),
    ("base-below-bounds", member(basePrice=2.4) + ",\n", {}, [("base-below-bounds", CODE, "basePrice", (1, "2.4"))],
     0),
    ("bars-outside", GOOD, {"bars": {CODE: bars([("2023-03-01", [3.4, 3.5]), ("2023-03-02", [3.45])])}},
     [("bars-outside", CODE, "upPrice", (1, "3.3")), ("base-far-last", CODE, "basePrice", (1, "2.9"))], 0),
    ("bars-leave", GOOD, {"bars": {CODE: bars([("2023-03-01", [2.9, 3.0]), ("2023-03-02", [3.35, 3.4])])}},
     [("bars-leave", CODE, "upPrice", (1, "3.3")), ("base-far-last", CODE, "basePrice", (1, "2.9"))], 0),
    ("bars-near", GOOD, {"bars": {CODE: bars([("2023-03-01", [2.7, 3.2]), ("2023-03-02", [3.1, 2.95])])}}, [], 0),
    ("odd-portion", member(oneGridAmount=150) + ",\n", {}, [("odd-portion", CODE, "oneGridAmount", (1, "150"))], 0),
    # what the module reads but a run cannot take
    ("value-beyond", GOOD.replace('"planTotalShares":0', '"planTotalShares":' + "9" * 401), {},
     [("value-beyond", CODE, "planTotalShares", (1, "9999"))], 1),
    ("value-beyond-price", member(basePrice=1e21) + ",\n", {}, [("value-beyond", CODE, "basePrice", (1, "1e+21"))], 1),
    ("value-tiny", member(downGridRate=1e-300) + ",\n", {}, [("value-tiny", CODE, "downGridRate", (1, "1e-300"))], 1),
    ("value-tiny-price", member(downPrice=5e-324) + ",\n", {}, [("value-tiny", CODE, "downPrice", (1, "5e-324"))], 1),
    ("not-unicode", GOOD.replace("红利ETF", "\\ud800"), {}, [("not-unicode", CODE, "name", (1, '"\\ud800'))], 1),
    ("text-too-long", member(name="x" * 1001) + ",\n", {}, [("text-too-long", CODE, "name", (1, '"xxx'))], 1),
    ("key-not-unicode", GOOD.replace('"sellOnlyOneAtLoss"', '"\\udc00"'), {},
     [("key-not-unicode", CODE, None, (1, '"否"}')), ("unknown-key", CODE, "\udc00", (1, '"\\udc00"'))], 1),
    ("key-text-too-long", member(**{"k" * 1001: 1}) + ",\n", {},
     [("key-text-too-long", CODE, None, (1, ":1}", 1)), ("unknown-key", CODE, "k" * 1001, (1, '"kkk'))], 1),
    ("any-portion-without-lots", member(oneGridAmount=150) + ",\n", {"lot_size": 0}, [], 0),
    ("cash-short", GOOD, {"cash": 50000.0}, [("cash-short", None, None, None)], 0),
    ("cash-enough", GOOD, {"cash": 200000.0}, [], 0),
    ("base-far-last", GOOD, {"bars": {CODE: bars([("2023-03-01", [2.9, 2.7]), ("2023-03-02", [2.6, 2.55])])}},
     [("base-far-last", CODE, "basePrice", (1, "2.9"))], 0),
]



def checked(tmp_path, content, options):
    options = dict(options)
    given = options.pop("bars", {})
    paths = dict((code, write(tmp_path, text, "%s.csv" % code)) for code, text in given.items())
    return app.check_file(write(tmp_path, content), quorvane, bars=paths, **options)


def column(text, line, marker, shift=0):
    """The column of ``marker`` on line ``line`` of ``text`` (its first occurrence there, moved on by
    ``shift`` characters; '$': the end of the line), from 1."""
    line_text = text.split("\n")[line - 1]
    return (len(line_text) if marker == "$" else line_text.index(marker)) + shift + 1


@pytest.mark.parametrize("case, content, options, expected, status", CASES, ids=[c[0] for c in CASES])
def test_each_finding_from_a_file_showing_it(tmp_path, scratch, case, content, options, expected, status):
    found = checked(tmp_path, content, options)
    text = found.reading.text if found.reading is not None else content.decode("utf-8", "replace")
    wanted = [(kind, code, key, (place[0], column(text, *place)) if place else (None, None))
              for kind, code, key, place in expected]
    assert [(f.kind, f.code, f.key, (f.line, f.column)) for f in found.findings] == wanted
    assert found.status == status and found.trades == (status == 0)
    assert all(f.level == check.FINDINGS[f.kind][0] for f in found.findings)
    assert os.listdir(str(scratch)) == []  # the module's reads left nothing behind


def test_the_table_is_every_finding_a_check_can_make():
    shown = set(kind for case in CASES for kind, _, _, _ in case[3])
    assert shown | {"base-far-first"} == set(check.FINDINGS)  # base-far-first is a run's: see test_cli_gbk


def test_what_the_module_says_is_in_the_finding(tmp_path, scratch):
    found = checked(tmp_path, member(basePrice=None) + ",\n" + member(OTHER, name=None) + ",\n", {})
    # The module stops at the first missing key, and so does the check: it does not guess past it.
    assert [f.kind for f in found.findings] == ["missing-key"]
    assert found.findings[0].fields["said"] == "510880.SH参数错误：basePrice不存在，请检查quorvane_config.txt文件"
    assert found.findings[0].text.endswith("(it says 510880.SH参数错误：basePrice不存在，请检查quorvane_config.txt文件)")


def test_an_ambiguous_file_names_both_readings(tmp_path, scratch):
    for choice, taken, other in (("auto", "֤ȯETF", "证券ETF"), ("gbk", "证券ETF", "֤ȯETF")):
        finding = checked(tmp_path, AMBIGUOUS, {"encoding": choice}).findings[0]
        assert (finding.fields["taken"], finding.fields["other"]) == ("512880.SH " + taken, "512880.SH " + other)
        assert "--encoding gbk" in finding.text and "byte-order mark" in finding.text


def test_the_round_trip_cost_is_shown_in_percent(tmp_path, scratch):
    finding = checked(tmp_path, member(upGridRate=0.0001) + ",\n", {}).findings[0]
    # 3000 shares at 2.9: 8,700 CNY a portion, 0.87 CNY commission each way.
    assert finding.fields["cost"] == "0.020%" and finding.fields["step"] == "0.01%"
    assert finding.text == ("510880.SH upGridRate: a step of 0.01% is not more than the round-trip cost of 0.020% "
                            "(commission on the buy and on the sale, stamp duty on the sale, for one portion of 3,000 "
                            "shares at 2.9): every grid trade loses")


def test_the_plans_cash_counts_the_first_buy_and_a_portion_a_step_down_to_the_lower_bound(tmp_path, scratch):
    finding = checked(tmp_path, GOOD, {"cash": 50000.0}).findings[0]
    # 15,000 shares at 2.9, then 9 steps of 1.5 % (2.9 x 0.985^9 = 2.53 > 2.5) of 3000 shares each.
    need = 15000 * 2.9 + sum(3000 * 2.9 * 0.985 ** k for k in range(1, 10))
    assert finding.fields["parts"] == "510880.SH {:,.0f}".format(need)
    assert finding.fields["need"] == "{:,.0f}".format(need * 1.0001)


# ---- the command ----------------------------------------------------------------------------------

def test_the_command_prints_a_line_a_finding_and_its_verdict(tmp_path):
    path = write(tmp_path, member(upGridRate=0.0001) + ",\n// note\n")
    status, out, err = run_command(["check", path], tmp_path)
    assert (status, err) == (0, "")
    assert out.splitlines() == [
        "warning: line 2, column 1: a comment after the last member (// note): the strategy ignores it and its first "
        "save drops it",
        "warning: line 1, column %d: 510880.SH upGridRate: a step of 0.01%% is not more than the round-trip cost of "
        "0.020%% (commission on the buy and on the sale, stamp duty on the sale, for one portion of 3,000 shares at "
        "2.9): every grid trade loses" % column(member(upGridRate=0.0001), 1, "0.0001"),
        "%s: the strategy would trade it as written (2 warning(s))" % path]


def test_the_command_exits_1_on_a_file_the_strategy_refuses_and_writes_json(tmp_path):
    path = write(tmp_path, member()[:-1] + ",},\n")
    status, out, err = run_command(["check", path, "--json", str(tmp_path / "found.json")], tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines()[-1] == "%s: the strategy would not trade it as written (2 error(s), 0 warning(s))" % path
    with io.open(str(tmp_path / "found.json"), encoding="utf-8") as handle:
        document = json.load(handle)
    assert (document["status"], document["trades"], document["encoding"]) == (1, False, "utf-8")
    first = document["findings"][0]
    assert (first["level"], first["kind"], first["code"], first["key"], first["line"]) == (
        "error", "trailing-comma", CODE, "sellOnlyOneAtLoss", 1)
    assert first["text"] in out and document["findings"][1]["fields"]["said"] == "错误：用户参数错误，请检查quorvane_config.txt文件！"
    status, out, _ = run_command(["check", path, "--json", "-"], tmp_path)
    assert status == 1 and json.loads(out) == document


@pytest.mark.parametrize("argv, status, message", [
    (["check"], 2, "the following arguments are required: CONFIG"),
    (["check", "{t}/nope.txt"], 1, "configuration {t}/nope.txt does not exist"),
    (["check", "{g}", "--encoding", "utf-8"], 1, "is not UTF-8 text (byte 0xba at line 1, column 22), as --encoding "
                                                 "utf-8 says"),
    (["check", "{g}", "--bars", "510880=b.csv"], 2, "--bars '510880=b.csv': 510880 has no exchange: did you mean "
                                                    "510880.SH=b.csv?"),
    (["check", "{g}", "--bars", "510881.SH=b.csv"], 2, "the configuration does not list 510881.SH: did you mean "
                                                       "510880.SH?"),
    (["check", "{g}", "--bars", "510880.SH={t}/none.csv"], 1, "bars of 510880.SH, {t}/none.csv does not exist"),
    (["check", "{g}", "--cash", "-1"], 2, "--cash must be a positive amount below 1,000,000,000,000 (got -1.0)"),
    (["check", "{g}", "--fee-rate", "0.2"], 2, "--fee-rate must lie in [0, 0.1)"),
])
def test_bad_input_of_the_command_is_one_line(tmp_path, capsys, argv, status, message):
    gbk = write(tmp_path, GOOD.encode("gbk"))
    fill = lambda text: text.format(t=str(tmp_path), g=gbk)  # noqa: E731
    got = cli.main([fill(a) for a in argv])
    out, err = capsys.readouterr()
    assert got == status and out == ""
    assert err.count("\n") == 1 and err.startswith("python -m quorvane_sim: error: ") and fill(message) in err


@pytest.mark.parametrize("written, known, meant", [
    ("510880", (), "510880.SH"), ("159915", (), "159915.SZ"), ("600000", (), "600000.SH"), ("430047", (), "430047.BJ"),
    ("510880.sh", (), "510880.SH"), ("159915.Sz", (), "159915.SZ"), ("510880.SH", (), None), ("红利", (), None),
    ("7", (), None), ("000001", ("000001.SH",), "000001.SH"),  # the configuration's own code comes first
])
def test_the_code_a_person_probably_meant(written, known, meant):
    assert near.meant_code(written, known) == meant


@pytest.mark.parametrize("word, choices, meant", [
    ("upGirdRate", check.KNOWN_KEYS, "upGridRate"), ("basePirce", check.KNOWN_KEYS, "basePrice"),
    ("note", check.KNOWN_KEYS, None), ("510808.SH", ("510880.SH", "512880.SH"), "510880.SH"),
])
def test_close_matches_of_misspelt_keys_and_codes(word, choices, meant):
    assert near.close_match(word, choices) == meant
