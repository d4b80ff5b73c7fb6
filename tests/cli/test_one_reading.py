"""One reading of a configuration: each file of the table through `check`, through the module itself
(its own reading of the bytes, in a folder of the dry run, in the terminal's GBK), and through the
runs' reading (backtest, paper and sweep read it so); all three agree on every file: readable or
refused, the codes in their order and every value read. Check's errors are those of the table."""
import collections
import copy
import json
import os

import pytest

import quorvane
from quorvane_sim import app
from quorvane_sim.app import check
from quorvane_sim.terminal.dry_run import DryRun
from quorvane_sim.terminal.strategy_folder import FolderFiles

from tests.support import ROOT
from tests.support.cli import run_command, write_file as write

A, B = "510880.SH", "510300.SH"
AMBIGUOUS = os.path.join(ROOT, "tests", "fixtures", "ambiguous_gbk_config.txt")
BASE = collections.OrderedDict([
    ("name", "红利ETF"), ("planTotalShares", 0), ("isAutoParam", "否"), ("basePrice", 2.9), ("upPrice", 3.3),
    ("downPrice", 2.5), ("upGridRate", 0.015), ("downGridRate", 0.015), ("oneGridAmount", 3000),
    ("firstBuyFlag", "手工填写"), ("firstBuyGrids", 5), ("planPositionAmount", 0), ("sellOnlyOneAtLoss", "否")])
OTHER = dict(name="沪深300ETF", basePrice=4.4, upPrice=5.6, downPrice=3.4, oneGridAmount=2000)


def member(code=A, **changes):
    """One member on one line as the strategy writes it, keys changed (None: left out)."""
    params = collections.OrderedDict()
    for key, value in BASE.items():
        value = changes.pop(key, value)
        if value is not None:
            params[key] = value
    params.update(changes)
    return json.dumps(code, ensure_ascii=False) + ":" + json.dumps(params, ensure_ascii=False, separators=(",", ":"))


def lines(*members):
    return "".join(m + ",\n" for m in members)


GOOD = lines(member())
TWO = lines(member(), member(B, **OTHER))
PRETTY = '"%s": {\n    "name": "红利ETF",\n    "planTotalShares": 0,\n    "isAutoParam": "否",\n    "basePrice": 2.9,\n' \
         '    "upPrice": 3.3, "downPrice": 2.5, "upGridRate": 0.015, "downGridRate": 0.015,\n' \
         '    "oneGridAmount": 3000, "firstBuyFlag": "手工填写", "firstBuyGrids": 5, "planPositionAmount": 0\n},\n' % A


def curly(text):
    """Every double quote of the text written as a curly one, opening and closing in turn."""
    out, opening = [], True
    for c in text:
        if c == '"':
            out.append("\u201c" if opening else "\u201d")
            opening = not opening
        else:
            out.append(c)
    return "".join(out)


def full_width(text):
    return curly(text).replace('":', '"\uff1a').replace(",\n", "\uff0c\n").replace(",\u201c", "\uff0c\u201c")


# (case, the file (text, bytes, or the fixture's path), --encoding, the error kinds check gives in their
#  order (empty: the strategy trades it as written))
CASES = [
    # readable, as the module reads it
    ("good", GOOD, "auto", []),
    ("two-members-in-order", TWO, "auto", []),
    ("full-width-colon-and-comma", GOOD.replace('"upGridRate":0.015,', '"upGridRate"\uff1a0.02\uff0c'), "auto", []),
    ("full-width-marks-everywhere", full_width(TWO), "auto", []),
    ("curly-quotes-only", curly(GOOD), "auto", []),
    ("full-width-comma-in-a-name", lines(member(name="红利\uff0cETF")), "auto", []),
    ("utf-8-with-byte-order-mark", b"\xef\xbb\xbf" + TWO.encode("utf-8"), "auto", []),
    ("gbk", TWO.encode("gbk"), "auto", []),
    ("gbk-with-crlf", TWO.replace("\n", "\r\n").encode("gbk"), "auto", []),
    ("gbk-full-width", full_width(TWO).encode("gbk"), "auto", []),
    ("gbk-said", TWO.encode("gbk"), "gbk", []),
    ("ambiguous-gbk-utf-8-read-as-utf-8", AMBIGUOUS, "auto", []),
    ("ambiguous-gbk-utf-8-said-gbk", AMBIGUOUS, "gbk", []),
    ("cr-line-ends", TWO.replace("\n", "\r"), "auto", []),
    ("comment-after-the-last-member", TWO + "// 沪深300 bought in March\n", "auto", []),
    ("text-after-the-last-brace", TWO + "notes: buy low\n", "auto", []),
    ("cut-member-after-the-last-brace", GOOD + member(B, **OTHER)[:60] + "\n", "auto", []),
    ("repeated-code", lines(member(), member(B, **OTHER), member(basePrice=2.8, name="红利二")), "auto", []),
    ("repeated-key", GOOD.replace('"upPrice":3.3', '"upPrice":3.3,"upPrice":3.4'), "auto", []),
    ("unknown-key-kept", lines(member(note="买在三月", extra=[1, {"a": None}])), "auto", []),
    ("without-the-optional-key", lines(member(sellOnlyOneAtLoss=None)), "auto", []),
    ("pretty-printed", PRETTY, "auto", []),
    ("escaped-name", GOOD.replace("红利ETF", "\\u7ea2\\u5229ETF"), "auto", []),
    ("numbers-in-every-form", lines(member(basePrice=2.9e0, upPrice=33e-1, planTotalShares=10 ** 20,
                                           planPositionAmount=-100, downGridRate=-0.01)), "auto", []),
    ("blank-lines-and-tabs", "\n\t" + GOOD.replace(",\n", " ,\n\n\t") + "\n", "auto", []),
    # refused by the strategy, or by the terminal for its codes
    ("empty", "", "auto", ["too-short"]),
    ("fewer-than-10-characters", '"a":{}\n', "auto", ["too-short"]),
    ("no-brace-at-all", "510880.SH name 红利ETF upPrice 3.3\n", "auto", ["no-securities"]),
    ("braces-around-the-file", "{\n" + TWO.rstrip(",\n") + "\n}\n", "auto", ["outer-braces", "refused"]),
    ("trailing-comma", member()[:-1] + ",},\n", "auto", ["trailing-comma", "refused"]),
    ("doubled-comma", member() + ",,\n" + member(B, **OTHER) + ",\n", "auto", ["double-comma", "refused"]),
    ("comment-before-the-members", "// my grid\n" + TWO, "auto", ["comment", "refused"]),
    ("inline-comment-between-members", member(B, **OTHER) + ", // 沪深300\n" + GOOD, "auto", ["comment", "refused"]),
    ("inline-comment-over-the-brace", member()[:-1] + ", // 沪深300 }\n", "auto", ["comment", "unclosed", "refused"]),
    ("hash-comment", "# 网格\n" + GOOD, "auto", ["comment", "refused"]),
    ("block-comment-in-a-member", GOOD.replace('"basePrice"', '/* base */ "basePrice"'), "auto",
     ["comment", "refused"]),
    ("unquoted-text", GOOD.replace('"isAutoParam":"否"', '"isAutoParam":否'), "auto", ["unquoted-text", "refused"]),
    ("unquoted-key", GOOD.replace('"basePrice"', "basePrice"), "auto", ["unquoted-text", "refused"]),
    ("unquoted-words", GOOD.replace('"红利ETF"', "红利 ETF"), "auto", ["unquoted-text", "refused"]),
    ("single-quotes", GOOD.replace('"否"', "'否'"), "auto", ["single-quotes", "single-quotes", "refused"]),
    ("percent-sign", GOOD.replace('"upGridRate":0.015', '"upGridRate":1.5%'), "auto", ["percent", "refused"]),
    ("percent-in-quotes", lines(member(upGridRate="2%")), "auto", ["quoted-number"]),
    ("number-in-quotes", lines(member(upPrice="3.3")), "auto", ["quoted-number"]),
    ("nan", GOOD.replace('"basePrice":2.9', '"basePrice":NaN'), "auto", ["not-finite", "refused"]),
    ("infinity", GOOD.replace('"upPrice":3.3', '"upPrice":-Infinity'), "auto", ["not-finite", "refused"]),
    ("beyond-a-double", GOOD.replace('"upPrice":3.3', '"upPrice":1e400'), "auto", ["not-finite", "refused"]),
    ("leading-zero", GOOD.replace('"firstBuyGrids":5', '"firstBuyGrids":05'), "auto", ["bad-number", "refused"]),
    ("true-for-a-number", lines(member(upPrice=True)), "auto", ["not-a-number"]),
    ("false-for-a-text", lines(member(isAutoParam=False)), "auto", ["not-a-text"]),
    ("number-for-a-text", lines(member(name=1)), "auto", ["not-a-text"]),
    ("null-for-a-key", lines(member(basePrice=None, note=1)).replace('"note":1', '"basePrice":null'), "auto",
     ["missing-key"]),
    ("negative-step", lines(member(oneGridAmount=-100)), "auto", ["negative"]),
    ("bounds-crossed", lines(member(upPrice=2.4)), "auto", ["bounds-crossed"]),
    ("bounds-equal", lines(member(), member(B, **dict(OTHER, upPrice=3.4, downPrice=3.4))), "auto",
     ["bounds-crossed"]),
    ("missing-key", lines(member(basePrice=None), member(B, **OTHER)), "auto", ["missing-key"]),
    ("misspelt-key", lines(member(upGridRate=None, upGirdRate=0.01)), "auto", ["missing-key-near"]),
    ("exchange-in-lower-case", lines(member("510300.sh", **OTHER)), "auto", ["exchange-case"]),
    ("exchange-in-mixed-case", lines(member(), member("510300.Sh", **OTHER)), "auto", ["exchange-case"]),
    ("exchange-in-lower-case-gbk", lines(member("510300.sh", **OTHER)).encode("gbk"), "auto", ["exchange-case"]),
    ("code-without-exchange", lines(member("510880")), "auto", ["no-exchange"]),
    ("not-a-code", lines(member("红利")), "auto", ["not-a-code"]),
    ("code-with-a-line-break", lines(member("510880.SH\n")), "auto", ["code-blank"]),
    ("code-with-a-space", lines(member(" 510880.SH")), "auto", ["code-blank"]),
    ("neither-utf-8-nor-gbk", b'"510880.SH":{"name":"\xff\xfe"},\n', "auto", ["unreadable"]),
    ("utf-16", TWO.encode("utf-16"), "auto", ["unreadable"]),
    ("curly-quotes-in-a-name", GOOD.replace("红利ETF", "红利\u201c300\u201dETF"), "auto", ["curly-in-text", "refused"]),
    ("full-width-colon-out-of-place", GOOD.replace('"upPrice":3.3', '"upPrice"\uff1a\uff1a3.3'), "auto",
     ["unexpected", "refused"]),
    ("not-an-object", '"510300.SH":5,\n' + GOOD, "auto", ["not-an-object", "refused"]),
    ("open-text", GOOD.replace('红利ETF",', '红利ETF,\n'), "auto", ["open-string", "refused"]),
    ("missing-comma-between-members", member() + "\n" + member(B, **OTHER) + ",\n", "auto",
     ["missing-comma", "refused"]),
    ("missing-comma-in-a-member", GOOD.replace('"planTotalShares":0,', '"planTotalShares":0 '), "auto",
     ["missing-comma-in-member", "refused"]),
    ("stray-comma", ",\n" + GOOD, "auto", ["stray-comma", "refused"]),
    ("full-width-space", GOOD.replace('"upPrice":3.3', '"upPrice":\u30003.3'), "auto", ["odd-space", "refused"]),
    ("byte-order-mark-inside", GOOD + "\ufeff" + member(B, **OTHER) + ",\n", "auto", ["odd-space", "refused"]),
    ("tab-in-a-text", GOOD.replace("红利ETF", "红利\tETF"), "auto", ["text-control", "refused"]),
    ("backslash-in-a-text", GOOD.replace("红利ETF", "红利\\ETF"), "auto", ["text-escape", "refused"]),
    ("trailing-comma-in-a-list", lines(member(note=[1, 2])).replace("2]", "2,]"), "auto",
     ["trailing-comma-in-value", "refused"]),
    ("doubled-comma-in-a-list", lines(member(note=[1, 2])).replace("1,", "1,,"), "auto", ["unexpected", "refused"]),
    ("nan-in-a-list", lines(member(note=[1, 2])).replace("[1", "[NaN"), "auto", ["bad-value", "refused"]),
    ("deep-nesting", lines(member(note=1)).replace('"note":1', '"note":' + "[" * 5000 + "]" * 5000), "auto",
     ["too-deep", "refused"]),
    ("nested-object-unclosed", member()[:-1] + ',"note":{"a":1}\n', "auto", ["unclosed", "refused"]),
]


def module_reading(data):
    """The module's own reading of the bytes, in the terminal's GBK: (accepted and lists a security,
    {code: parameters} in the order of its securities)."""
    with DryRun(quorvane, FolderFiles("", "paper", data, None, None), encoding="gbk") as dry:
        state = dry.state
        codes = list(state.get("security") or [])
        accepted = state.get("param_is_ok") is True and bool(codes)
        return accepted, collections.OrderedDict((c, copy.deepcopy(state["paramObj"][c])) for c in codes)


def with_default(params):
    """The parameters as the module keeps them: sellOnlyOneAtLoss "否" where the file leaves it out."""
    params = copy.deepcopy(dict(params))
    params.setdefault("sellOnlyOneAtLoss", "否")
    return params


def test_the_table_holds_enough_files_of_every_kind():
    assert len(CASES) >= 40 and len(set(c[0] for c in CASES)) == len(CASES)
    assert sum(1 for c in CASES if not c[3]) >= 20 and sum(1 for c in CASES if c[3]) >= 40


# The errors of codes the terminal does not know: the module reads such a file, the terminal trades none.
CODE_KINDS = ("exchange-case", "code-blank", "no-exchange", "not-a-code")


@pytest.mark.parametrize("case, content, encoding, errors", CASES, ids=[c[0] for c in CASES])
def test_check_the_module_and_the_runs_read_each_file_alike(tmp_path, scratch, case, content, encoding, errors):
    path = write(tmp_path, content)
    found = app.check_file(path, quorvane, encoding=encoding)
    assert [f.kind for f in found.findings if f.level == check.ERROR] == errors
    readable = not errors
    assert found.trades == readable
    # The runs: the same verdict; a code the terminal does not know in check's own words.
    try:
        config = app.read_config(path, encoding)
    except app.InputError as error:
        assert not readable, str(error)
        config = None
        if errors[0] in CODE_KINDS:
            first = [f for f in found.findings if f.level == check.ERROR][0]
            assert str(error) == "configuration %s: %s" % (path, first.placed_text())
    assert (config is not None) == readable
    # The module itself, on the bytes a run's folder gets (the file's own, unless --encoding gbk
    # has them converted), reads the file unless something but its codes is wrong.
    data = found.config.data if found.reading is None else found.reading.data
    accepted, read = module_reading(data)
    if found.members is not None:  # the text parses: its layout holds no fault of a parse
        assert [p.kind for p in found.config.layout.problems if p.kind in check._SYNTAX] == []
    assert accepted == (readable or all(kind in CODE_KINDS for kind in errors))
    if not accepted:
        return
    # The codes in their order and every value read: check's, the runs' and the module's.
    assert list(found.members) == list(read)
    for code in read:
        assert with_default(found.members[code]) == read[code]
    if config is not None:
        assert list(config.members) == list(read)
        assert all(with_default(config.members[code]) == read[code] for code in read)
    # Where check places things: every member and key of its layout as the strategy reads them.
    layout = found.config.layout
    assert layout.codes() == list(read)
    for code in read:
        assert with_default(layout.member(code).params()) == read[code]
    assert [p.kind for p in layout.problems] == []


def test_a_lower_case_exchange_stops_a_backtest_in_checks_words(tmp_path):
    path = write(tmp_path, lines(member("510300.sh", **OTHER)))
    status, out, err = run_command(["check", path], tmp_path)
    assert status == 1
    said = ("line 1, column 1: 510300.sh: the exchange in lower case, which the terminal does not know: write "
            "510300.SH")
    assert out.splitlines()[0] == "error: " + said
    status, out, err = run_command(["backtest", "--config", path, "--quiet"], tmp_path)
    assert (status, out) == (1, "")
    assert err == "python -m quorvane_sim: error: configuration %s: %s\n" % (path, said)
