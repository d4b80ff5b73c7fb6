"""A back-test and a paper run in Chinese: the headline, the page (headings, cards, tables, hover reasons,
notes), the page's interactive charts and the PNG charts hold no English word a person reads; the figures and the
data files are those of the same run in English."""
import io
import os

import pytest

from quorvane_sim import cli

from tests.support.cli import have_matplotlib, have_plotly, read_csv, read_json, read_text, write_config
from tests.support.readers_language import english_lines, english_words, page_texts

RUNS = [
    # (name, command, options): a week with trades of every main kind; a single day (figures that need two
    # days say why they are missing); a paper run whose first order is rejected (the orders that did not
    # fill, the pending record cleared, the live settings)
    ("week", "backtest", ["--start", "2022-03-14", "--end", "2022-03-18"]),
    ("day", "backtest", ["--start", "2022-03-14", "--end", "2022-03-14"]),
    ("paper", "paper", ["--start", "2022-03-14", "--end", "2022-03-15", "--reject", "1"]),
]


def _run(tmp_path, monkeypatch, capsys, language, command="backtest", options=("--start", "2022-03-14", "--end",
                                                                               "2022-03-18")):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt", firstBuyFlag="自动买入")
    out = "run-%s" % language
    status = cli.main([command, "--lang", language, "--config", config, "--out", out, "--no-t-plus-one"]
                      + list(options))
    captured = capsys.readouterr()
    assert status == 0, captured.err
    return captured.out.splitlines(), os.path.join(str(tmp_path), out)


@pytest.fixture
def png_texts(monkeypatch):
    """Every text drawn into the PNG charts of the run (collected as each figure is saved)."""
    found = []
    if have_matplotlib():
        from matplotlib.figure import Figure
        from matplotlib.text import Text
        saved = Figure.savefig

        def savefig(figure, *args, **kwargs):
            found.extend(t.get_text() for t in figure.findobj(Text) if t.get_text())
            return saved(figure, *args, **kwargs)

        monkeypatch.setattr(Figure, "savefig", savefig)
    return found


@pytest.mark.parametrize("name, command, options", RUNS, ids=[r[0] for r in RUNS])
def test_a_run_in_chinese_shows_no_english(tmp_path, monkeypatch, capsys, png_texts, name, command, options):
    lines, out = _run(tmp_path, monkeypatch, capsys, "zh", command, options)
    assert lines[0].startswith("报告：") and any(line.startswith("  总收益率 ") for line in lines)
    assert english_lines(lines) == []
    page = read_text(os.path.join(out, "report.html"))
    assert '<html lang="zh-CN">' in page and "<h2>收益来源</h2>" in page and "<h2>风险</h2>" in page
    texts = page_texts(page)
    assert [(t, english_words(t)) for t in texts if english_words(t)] == []
    if have_plotly():
        assert any("网格策略" in t for t in texts) and any("最大回撤" in t for t in texts)
    if have_matplotlib():
        assert png_texts and [(t, english_words(t)) for t in png_texts if english_words(t)] == []
    if name == "day":
        assert "至少需要两个交易日" in page  # the reason a missing figure gives, on hover
    if name == "paper":
        assert "<h1>quorvane 模拟盘（实盘模式）</h1>" in page and "<h2>未成交的委托</h2>" in page
        assert "<dt>实盘成交</dt>" in page and "清除了 1 条待成交记录" in page
        # the host side's line among the strategy's own (which stay as the module writes them) in console.txt
        console = read_text(os.path.join(out, "console.txt")).splitlines()
        host = [line for line in console if "待成交委托记录" in line or "pending order" in line]
        assert host == ["512880.SH 的待成交委托记录已在状态 57 后清除"], host


def test_the_demo_s_last_line_in_chinese(monkeypatch):
    monkeypatch.setenv("QUORVANE_LANG", "zh")
    try:
        line = cli.demo_hint("runs/demo/report.html")
    finally:
        cli.i18n.use("en")
    assert line.startswith("用浏览器打开 runs/demo/report.html（") and english_words(line) == []


def test_the_data_files_do_not_depend_on_the_language(tmp_path, monkeypatch, capsys):
    zh_lines, zh_out = _run(tmp_path, monkeypatch, capsys, "zh")
    en_lines, en_out = _run(tmp_path, monkeypatch, capsys, "en")
    assert len(zh_lines) == len(en_lines)
    zh, en = read_json(os.path.join(zh_out, "summary.json")), read_json(os.path.join(en_out, "summary.json"))
    for summary in (zh, en):
        summary["settings"].pop("working folder")
    assert zh == en
    assert read_csv(os.path.join(zh_out, "trades.csv")) == read_csv(os.path.join(en_out, "trades.csv"))
    with io.open(os.path.join(en_out, "report.html"), encoding="utf-8") as handle:
        english = handle.read()
    assert '<html lang="en">' in english and "<h2>Where the gain comes from</h2>" in english


@pytest.mark.parametrize("text, words", [
    ("总收益率 +3.54%（年化 +6.87%），最大回撤 -5.38%", []),
    ("报告：/tmp/run/report.html；510880.SH 红利ETF；用 --period 1min；planPositionAmount 3000", []),
    ("total return +3.54%，最大回撤", ["total", "return"]),
    ("没有图表：pip install matplotlib", []),
    ("买入持有 buy-and-hold", ["buy-and-hold"]),
])
def test_the_check_sees_english_words_and_lets_codes_files_and_options_pass(text, words):
    assert english_words(text) == words
