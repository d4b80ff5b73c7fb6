"""The command line in Chinese: the help of every command, a bad-input line of each kind, the check's
findings, the status table and page hold no English word a person reads; the same commands in English
say what they said before (the other tests of the command line pin that)."""
import io

import pytest

from quorvane_sim import cli, i18n

from tests.support.cli import member_line, read_text, write_config
from tests.support.readers_language import english_lines, english_words, page_texts

COMMANDS = [[], ["backtest"], ["paper"], ["check"], ["status"], ["sweep"], ["data"], ["data", "import"],
            ["data", "fetch"], ["data", "list"], ["data", "show"]]


def _main(capsys, args):
    status = cli.main(list(args))
    captured = capsys.readouterr()
    return status, captured.out.splitlines(), captured.err.splitlines()


@pytest.mark.parametrize("command", COMMANDS, ids=lambda c: "-".join(c) if c else "main")
def test_the_help_in_chinese(capsys, command):
    with pytest.raises(SystemExit) as ended:
        cli.main(["--lang", "zh"] + command + ["--help"])
    assert ended.value.code == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("用法：") and "显示本帮助并退出" in "\n".join(lines)
    assert english_lines(lines) == []


def _config(tmp_path, text=None):
    path = str(tmp_path / "grid.txt")
    if text is None:
        return write_config(path)
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    return path


BAD_INPUT = [
    # (name, arguments, exit status, words the line holds)
    ("no-command", lambda t: [], 2, "请选择 backtest"),
    ("unknown-command", lambda t: ["bogus"], 2, "无效的选择"),
    ("missing-option", lambda t: ["backtest"], 2, "缺少必需的参数：--config"),
    ("bad-choice", lambda t: ["backtest", "--config", _config(t), "--period", "2min"], 2, "无效的选择"),
    ("bad-number", lambda t: ["backtest", "--config", _config(t), "--cash", "abc"], 2, "参数 --cash"),
    ("negative-cash", lambda t: ["backtest", "--config", _config(t), "--cash", "-5"], 2, "--cash 必须是正的金额"),
    ("bad-date", lambda t: ["backtest", "--config", _config(t), "--start", "2022-13-01"], 2, "不是日期"),
    ("no-file", lambda t: ["backtest", "--config", "nope.txt"], 1, "配置文件 nope.txt 不存在"),
    ("bad-pair", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH"], 2, "应为 代码=路径"),
    ("no-exchange", lambda t: ["backtest", "--config", _config(t), "--bars", "510880=x.csv"], 2, "没有交易所后缀"),
    ("no-bars-there", lambda t: ["backtest", "--config", _config(t), "--start", "2030-01-01"], 1, "之间没有K线"),
    ("unknown-security", lambda t: ["backtest", "--config", _config(t, member_line("600000.SH") + "\n")], 1,
     "未知证券 600000.SH"),
    ("trailing-comma", lambda t: ["backtest", "--config", _config(t, member_line("510880.SH")[:-2] + ",},\n")], 1,
     "请删除这个逗号"),
    ("not-a-number", lambda t: ["paper", "--config", _config(t, member_line("510880.SH", basePrice="2.9") + "\n")],
     1, "必须是数字"),
    ("status-no-folder", lambda t: ["status", "--dir", str(t / "nowhere")], 1, "不存在"),
    ("status-bad-price", lambda t: ["status", "--price", "510880.SH=abc"], 2, "不是价格"),
    ("check-no-file", lambda t: ["check", "nope.txt"], 1, "配置文件 nope.txt 不存在"),
    ("import-empty", lambda t: ["data", "import", _bars_file(t, b""), "--data", str(t / "store")], 1, "空文件：没有K线"),
    ("import-unsorted", lambda t: ["data", "import", _bars_file(t, UNSORTED), "--data", str(t / "store")], 1,
     "K线不是按时间顺序排列的"),
    ("import-not-a-number", lambda t: ["data", "import", _bars_file(t, NOT_A_NUMBER), "--data", str(t / "store")], 1,
     "第 3 行，收盘 列：'2_8' 不是数字"),
    ("run-no-store", lambda t: ["backtest", "--config", _config(t), "--data", str(t / "nothing")], 1, "没有这个文件夹"),
]

UNSORTED = "日期,时间,开盘,最高,最低,收盘,成交量,成交额\n2021-04-22,09:40,1,1,1,1,100,100\n2021-04-22,09:35,1,1,1,1,100,100\n"
NOT_A_NUMBER = "日期,时间,开盘,最高,最低,收盘,成交量,成交额\n2021-04-22,09:35,1,1,1,1,100,100\n2021-04-22,09:40,1,1,1,2_8,100,100\n"


def _bars_file(tmp_path, text):
    path = tmp_path / "sh510300.csv"
    path.write_bytes(text if isinstance(text, bytes) else text.encode("gbk"))
    return str(path)


@pytest.mark.parametrize("name, arguments, status, words", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_a_bad_input_line_in_chinese(tmp_path, monkeypatch, capsys, name, arguments, status, words):
    monkeypatch.chdir(tmp_path)
    got, out, err = _main(capsys, ["--lang", "zh"] + arguments(tmp_path))
    assert (got, out, len(err)) == (status, [], 1), err
    assert err[0].startswith("python -m quorvane_sim：错误：") and words in err[0], err
    assert english_words(err[0]) == []


FAULTY = ('{"510880.SH":{"name":"红利ETF","planTotalShares":0,"isAutoParam":"否","basePrice":2.802,"upPrice":3.3,'
          '"downPrice":2.5,"upGridRate":0.0001,"downGridRate":0.015,"oneGridAmount":7050,"firstBuyFlag":"手工填写",'
          '"firstBuyGrids":10,"planPositionAmount":0,"sellOnlyOneAtLoss":"否","upGirdRate":1,},\n'
          '"510880":{"name":"x"}}\n')


def test_the_check_in_chinese(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    status, lines, err = _main(capsys, ["--lang", "zh", "check", _config(tmp_path, FAULTY)])
    assert status == 1 and err == []
    assert [line.split("：")[0] for line in lines[:-1]] == ["错误"] * 4 + ["警告"] * 3
    assert lines[-1].endswith("grid.txt：策略不会按原样交易（4 个错误，3 个警告）")
    assert english_lines(lines) == []
    # The JSON holds the findings as data: in English, whatever the language of the lines.
    _main(capsys, ["--lang", "zh", "check", _config(tmp_path, FAULTY), "--json", "found.json"])
    assert "is probably it misspelt" not in read_text(tmp_path / "found.json")
    assert "the strategy cannot read the file; delete this comma" in read_text(tmp_path / "found.json")


def test_the_status_table_and_page_in_chinese(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    assert cli.main(["backtest", "--config", config, "--start", "2022-03-14", "--end", "2022-03-16", "--out", "r1",
                     "--no-t-plus-one", "--quiet", "--no-charts"]) == 0
    capsys.readouterr()
    page = str(tmp_path / "status.html")
    status, lines, err = _main(capsys, ["--lang", "zh", "status", "--dir", "r1", "--backtest", "--price",
                                        "510880.SH=2.86", "--price", "512880.SH=9", "--html", page])
    assert (status, err) == (0, [])
    text = "\n".join(lines)
    for heading in ("基准价", "上限 / 下限价格", "每格股数", "计划持仓 / 上限", "下一步动作的价格", "现价 2.860："):
        assert heading in text
    assert lines[1].startswith("截至 ")  # when the strategy's files were last written
    assert lines[2].startswith("提示：--price 512880.SH=9.0 比基准价高")  # a price far from the base: a typo?
    assert english_lines(lines) == []
    html = read_text(page)
    assert '<html lang="zh-CN">' in html and "<h1>网格现状</h1>" in html
    assert [t for t in page_texts(html) if english_words(t)] == []
    # The table's columns line up on a console, where a Chinese character takes two columns.
    rows = [line for line in lines if line.startswith(("  基准价 ", "  计划持仓 / 上限 ", "  日志 "))]
    assert len(rows) == 9 and len(set(_value_column(row) for row in rows)) == 1


def _value_column(row):
    """The console column where a table row's value begins."""
    label, gap, value = row[2:].partition("  ")
    return 2 + i18n.width(label) + len(gap) + len(value) - len(value.lstrip(" "))
