"""python -m quorvane_sim status: the folder stays as it was, byte for byte and without new files;
bad input gets one line naming the problem (the module's own words where it is the module that
refuses the files) and exit status 1 or 2."""
import glob
import io
import os
import threading
import xml.etree.ElementTree as ElementTree

import pytest

import quorvane
from quorvane_sim import cli
from quorvane_sim.config import config_file
from quorvane_sim.status import page_html, read_status

from tests.support.cli import member_line, run_command

from tests.support.status import folder_contents, param_line, recorded_run, write_files

CODE = "510880.SH"
GRID = dict(basePrice=3.0, upPrice=3.3, downPrice=2.8, upGridRate=0.015, downGridRate=0.015, oneGridAmount=1000,
            planPositionAmount=10000)
TRACKED = dict(max_price=3.1, min_price=2.9, fallbackRate=0.01, reboundRate=0.01)


def _good(folder, mode="backtest", **changes):
    grid = dict(GRID)
    grid.update(changes)
    return write_files(folder, {"config": member_line(CODE, **grid) + "\n",
                                "param": param_line(CODE, **TRACKED) + "\n"}, mode)


def _with(which, content):
    def make(folder):
        _good(folder)
        if content is None:
            path = os.path.join(folder, {"config": config_file.FILE_NAMES, "param": config_file.PARAM_FILE_NAMES}
                                [which]["backtest"])
            os.remove(path)
            os.makedirs(path)
            return folder
        if which == "config":
            os.remove(os.path.join(folder, config_file.FILE_NAMES["backtest"]))
        return write_files(folder, {which: content})
    return make



def _dry_run_folders(scratch):
    return sorted(glob.glob(os.path.join(str(scratch), "quorvane-status-*")))


def _make_file(folder):
    with io.open(folder, "w") as handle:
        handle.write("x")
    return folder


def _mkdir(folder):
    os.makedirs(folder)
    return folder


# (case, folder maker, extra arguments (a function of the temporary folder), exit status, part of the message)
CASES = [
    ("folder-missing", lambda f: f, [], 1, "folder {f} does not exist"),
    ("folder-is-a-file", _make_file, [], 1, "{f} is not a folder"),
    ("no-configuration", _mkdir, [], 1, "no configuration test_quorvane_config.txt in {f}"),
    ("live-files-only", lambda f: _good(f, "paper"), [], 1,
     "(it holds quorvane_config.txt: leave out --backtest for the live files)"),
    ("configuration-is-a-folder", _with("config", None), [], 1, "is a folder, not a file"),
    ("configuration-neither-utf8-nor-gbk", _with("config", member_line(CODE, **GRID).encode("gbk") + b"\n\xff\n"),
     [], 1, "it is neither UTF-8 nor GBK text (byte 0xff at line 2, column 1; the strategy reads a configuration that "
        "is valid UTF-8 as UTF-8, any other in GBK, the terminal's encoding): the strategy cannot read it, would "
        "append its sample configuration to it and not trade"),
    ("configuration-not-what-encoding-says", _with("config", member_line(CODE, **GRID).encode("gbk")),
     ["--encoding", "utf-8"], 1, "is not UTF-8 text (byte 0xb7 at line 1, column 52), as --encoding utf-8 says"),
    ("configuration-not-json", _with("config", '"510880.SH":{"name":"红利ETF",,}\n'), [], 1,
     "would not trade: 错误：用户参数错误，请检查quorvane_config.txt文件！"),
    ("configuration-missing-key", _with("config", member_line(CODE, **dict(GRID, basePrice=None))), [], 1,
     "参数错误：basePrice不存在，请检查quorvane_config.txt文件"),
    ("bounds-crossed", _with("config", member_line(CODE, **dict(GRID, upPrice=2.5))), [], 1,
     "参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件"),
    ("configuration-too-short", _with("config", "  \n"), [], 1,
     "holds fewer than 10 characters, which the strategy reads as all plans completed or bad parameters"),
    ("configuration-without-securities", _with("config", "no securities here at all\n"), [], 1,
     "lists no securities"),
    ("parameters-damaged", _with("param", '"510880.SH":{"code":"510880.SH",,}\n'), [], 1,
     "is damaged: the strategy would say 系统参数读取错误，采用初始值！ and start every security from the default"),
    ("parameters-neither-utf8-nor-gbk", _with("param", param_line(CODE, lastTradeType="卖出").encode("gbk") + b"\xff"),
     [], 1, "is damaged"),
    ("parameters-missing-member", _with("param", param_line(CODE, min_price=None) + "\n"), [], 1,
     "系统参数错误：请联系客服，检查quorvane_param.tmp文件"),
    ("parameters-is-a-folder", _with("param", None), [], 1, "system parameter file {f}"),
    ("price-of-another-code", _good, ["--price", "600000.SH=10"], 2,
     "--price names 600000.SH, which the configuration {f}"),
    ("price-zero", _good, ["--price", CODE + "=0"], 2, "a price must be a positive number"),
    ("price-negative", _good, ["--price", CODE + "=-2.9"], 2, "a price must be a positive number"),
    ("price-infinite", _good, ["--price", CODE + "=inf"], 2, "'inf' is not a price"),
    ("price-beyond-the-ceiling", _good, ["--price", CODE + "=1e21"], 2, "a price must be a positive number below 100,000"),
    ("price-with-an-underscore", _good, ["--price", CODE + "=2_9"], 2, "'2_9' is not a price"),
    ("price-not-a-number", _good, ["--price", CODE + "=abc"], 2, "'abc' is not a price"),
    ("price-without-code", _good, ["--price", "2.9"], 2, "expected CODE=PRICE"),
    ("price-of-a-code-without-exchange", _good, ["--price", "510880=2.9"], 2,
     "--price '510880=2.9': 510880 has no exchange: did you mean 510880.SH=2.9?"),
    ("price-of-a-misspelt-code", _good, ["--price", "510808.SH=2.9"], 2,
     "--price names 510808.SH, which the configuration {f}/test_quorvane_config.txt does not list: did you mean "
     "510880.SH? (it lists 510880.SH)"),
    ("price-twice", _good, ["--price", CODE + "=2.9", "--price", CODE + "=3"], 2, "--price names 510880.SH twice"),
    ("page-in-the-folder", _good, ["--html", "{f}/status.html"], 2, "lies in the strategy's folder"),
    ("page-in-a-missing-folder", _good, ["--html", "{t}/nowhere/status.html"], 1, "does not exist"),
]


@pytest.mark.parametrize("case, make, extra, status, message", CASES, ids=[c[0] for c in CASES])
def test_bad_input_gets_one_line_and_leaves_the_folder(tmp_path, scratch, capsys, case, make, extra, status, message):
    folder = make(str(tmp_path / "folder"))
    before = folder_contents(folder) if os.path.isdir(folder) else None
    dry_runs = _dry_run_folders(scratch)
    fill = lambda text: text.format(f=folder, t=str(tmp_path))
    code = cli.main(["status", "--dir", folder, "--backtest"] + [fill(a) for a in extra])
    out, err = capsys.readouterr()
    assert code == status
    assert out == "" and err.count("\n") == 1 and err.startswith("python -m quorvane_sim: error: ")
    assert fill(message) in err
    if before is not None:
        assert folder_contents(folder) == before
    assert _dry_run_folders(scratch) == dry_runs == []
    assert not os.path.exists(str(tmp_path / "nowhere"))


def test_a_back_tests_folder_read_from_the_command_line(tmp_path):
    run = tmp_path / "run"
    recorded_run(run, "backtest", "2022-03-01", "2022-03-04", upGridRate=0.006, downGridRate=0.006)
    before = folder_contents(run)
    page = tmp_path / "page" / "status.html"
    page.parent.mkdir()
    code, out, err = run_command(["status", "--dir", str(run), "--backtest", "--price", "510880.SH=2.9",
                                  "--html", str(page)], tmp_path)
    assert (code, err) == (0, "")
    assert folder_contents(run) == before
    lines = out.splitlines()
    assert lines[0] == "%s (back-test files: test_quorvane_config.txt, test_quorvane_param.tmp)" % run
    for code_ in ("510880.SH 红利ETF", "512880.SH 证券ETF", "510300.SH 沪深300ETF"):
        assert code_ in lines
    assert lines.count("  acts next at") == 3
    assert sum(line.startswith("  now at 2.900: ") for line in lines) == 1
    assert lines[-1] == "page: %s" % page
    html = page.read_text(encoding="utf-8")
    assert html.count("<svg") == 3


def test_the_page_stands_alone(tmp_path):
    view = read_status(_good(str(tmp_path / "folder")), backtest=True, strategy=quorvane, prices={CODE: 3.069})
    html = page_html(view)
    # Nothing fetched from elsewhere: no scripts, links or sources, only the SVG namespace as an address.
    for word in ("<script", "src=", "href=", "<link", "url("):
        assert word not in html
    assert html.count("http") == html.count('xmlns="http://www.w3.org/2000/svg"') == 1
    svg = html[html.index("<svg"):html.index("</svg>") + len("</svg>")]
    labels = [e.text for e in ElementTree.fromstring(svg).iter("{http://www.w3.org/2000/svg}text")]
    for label in ("upper bound 3.3", "base price 3.0", "lower bound 2.8; sleeps under it", "sale tried from 3.046 up",
                  "sells at 3.069 on a fall back", "rebound buy tried from 2.954 down", "buys at 2.930 on a rebound",
                  "bottom buy at or under 2.715", "tracked high 3.1", "tracked low 2.9", "now 3.069"):
        assert label in labels
    assert "sells 1 portion at 3.069 (1,000 shares)" in html


def _reddish(colour):
    red, green = int(colour[1:3], 16), int(colour[3:5], 16)
    return red > green


@pytest.mark.parametrize("label, red", [
    ("sale tried from 3.046 up", False), ("sells at 3.069 on a fall back", False),
    ("rebound buy tried from 2.954 down", True), ("buys at 2.930 on a rebound", True),
    ("bottom buy at or under 2.715", True),
])
def test_the_ladder_colours_buys_red_and_sales_green(tmp_path, label, red):
    # as the report's legend says (buys red, sales green): the level's line, its label and the band it opens
    view = read_status(_good(str(tmp_path / "folder")), backtest=True, strategy=quorvane, prices={CODE: 3.069})
    html = page_html(view)
    svg = ElementTree.fromstring(html[html.index("<svg"):html.index("</svg>") + len("</svg>")])
    ns = "{http://www.w3.org/2000/svg}"
    texts = [e for e in svg.iter(ns + "text") if e.text == label]
    assert len(texts) == 1
    colour = texts[0].get("fill")
    assert _reddish(colour) is red, colour
    assert any(line.get("stroke") == colour for line in svg.iter(ns + "line"))
    bands = [rect.get("fill") for rect in svg.iter(ns + "rect")][1:]
    assert any(_reddish(fill) for fill in bands) and any(not _reddish(fill) and fill != "#e4e4e4" for fill in bands)


def test_files_replaced_while_status_reads_them(tmp_path):
    # A strategy beside the status saves both files again and again (part file, then os.replace).
    # Each status reads one whole version of each file (the versions differ in length, so half of
    # one would not be read as either) and never fails for the saves going on.
    folder = _good(str(tmp_path / "folder"))
    versions = {
        "config": [member_line(CODE, **dict(GRID, name=name, basePrice=base)) + "\n"
                   for name, base in (("红利ETF", 3.0), ("红利ETF乙" * 40, 3.01))],
        "param": [param_line(CODE, **dict(TRACKED, max_price=high)) + "\n" for high in (3.1, 3.2)],
    }
    names = {"config": config_file.FILE_NAMES["backtest"], "param": config_file.PARAM_FILE_NAMES["backtest"]}
    stop = threading.Event()

    def strategy_beside():
        n = 0
        while not stop.is_set():
            for which, texts in versions.items():
                path = os.path.join(folder, names[which])
                with io.open(path + ".part", "w", encoding="utf-8") as handle:
                    handle.write(texts[n % 2])
                os.replace(path + ".part", path)
            n += 1

    writer = threading.Thread(target=strategy_beside)
    writer.start()
    seen = set()
    try:
        for _ in range(40):
            grid = read_status(folder, backtest=True, strategy=quorvane).grid(CODE)
            seen.add((grid.name, grid.params["basePrice"], grid.system["max_price"]))
    finally:
        stop.set()
        writer.join()
    assert seen <= {(name, base, high) for name, base in (("红利ETF", 3.0), ("红利ETF乙" * 40, 3.01))
                    for high in (3.1, 3.2)}
    assert len(seen) > 1


def test_the_module_writes_only_into_its_copy(tmp_path):
    # Every question makes the module save (a new high, a trade) and the refused files make it log;
    # all of that lands in the temporary copy, which goes away.
    folder = _good(str(tmp_path / "folder"))
    write_files(folder, {"log": "2024-01-02 10:00:00 红利ETF510880.SH 计划完成\n"})
    before = folder_contents(folder)
    view = read_status(folder, backtest=True, strategy=quorvane, prices={CODE: 3.2})
    assert view.grid(CODE).log_line == "2024-01-02 10:00:00 红利ETF510880.SH 计划完成"
    assert view.grid(CODE).verdict.text.startswith("waits: new high")  # the module saved that high
    assert folder_contents(folder) == before


def test_a_folder_before_its_first_start(tmp_path, capsys):
    # Only the configuration: the strategy would start every security from the default system
    # entry (no tracked extremes yet), which the status says and then works with.
    folder = write_files(str(tmp_path / "folder"), {"config": member_line(CODE, **GRID) + "\n"}, "paper")
    assert cli.main(["status", "--dir", folder]) == 0
    out = capsys.readouterr().out
    assert "note: No quorvane_param.tmp: every security starts from the default system entry" in out
    assert "  tracked high / low      none yet / none yet" in out
    assert "after a high of" in out and "after a low of" in out


@pytest.mark.parametrize("price, note", [
    (28.6, "note: --price 510880.SH=28.6 lies 853.3% above the base price 3.0: a typo? The answer below takes it as "
           "given."),
    (1.2, "note: --price 510880.SH=1.2 lies 60.0% under the base price 3.0: a typo? The answer below takes it as "
          "given."),
    (4.4, None),  # 46.7 % above: near enough to be meant
])
def test_a_price_far_from_the_base_price_is_questioned_and_still_answered(tmp_path, capsys, price, note):
    folder = _good(str(tmp_path / "folder"))
    assert cli.main(["status", "--dir", folder, "--backtest", "--price", "%s=%s" % (CODE, price)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert [line for line in lines if "a typo?" in line] == ([note] if note else [])
    assert sum(line.startswith("  now at %.3f: " % price) for line in lines) == 1


def test_shares_are_whole_numbers_whatever_the_kind_the_file_holds_them_in(tmp_path, capsys):
    # After a split the module's own arithmetic can leave share counts as floats (160000.0).
    folder = write_files(str(tmp_path / "folder"), {
        "config": member_line(CODE, **dict(GRID, oneGridAmount=1000.0, planPositionAmount=160000.0,
                                           planTotalShares=200000.0)) + "\n",
        "param": param_line(CODE, **TRACKED) + "\n"})
    assert cli.main(["status", "--dir", folder, "--backtest"]) == 0
    out = capsys.readouterr().out
    assert "  portion                 1,000 shares\n" in out
    assert "  planned holding / cap   160,000 shares / 200,000\n" in out
    assert ".0 shares" not in out


@pytest.mark.parametrize("choice, name, note", [
    ("auto", "֤ȯETF", "note: The configuration reads as UTF-8 and as GBK into different texts: the strategy takes UTF-8 "
                      "(512880.SH ֤ȯETF), GBK gives 512880.SH 证券ETF; --encoding gbk reads it as GBK."),
    ("gbk", "证券ETF", "note: The configuration reads as UTF-8 and as GBK into different texts: as --encoding gbk says, "
                     "it is read as GBK (512880.SH 证券ETF), and so are the system parameter file and the log; the "
                     "strategy in the terminal reads it as UTF-8 (512880.SH ֤ȯETF)."),
    ("utf-8", "֤ȯETF", None),
])
def test_a_folder_whose_configuration_reads_both_ways(tmp_path, capsys, choice, name, note):
    fixture = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures",
                           "ambiguous_gbk_config.txt")
    with io.open(fixture, "rb") as handle:
        folder = write_files(str(tmp_path / "folder"), {"config": handle.read()})
    before = folder_contents(folder)
    assert cli.main(["status", "--dir", folder, "--backtest", "--encoding", choice]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert [line for line in lines if "UTF-8 and as GBK" in line] == ([note] if note else [])
    assert "512880.SH " + name in lines
    assert folder_contents(folder) == before  # the converted copy went to the dry run's folder only
