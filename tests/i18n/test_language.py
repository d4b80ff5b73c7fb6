"""The language of what people read: how it is chosen, the catalogue at run time, texts that are data
too, and the number forms."""
import json
import pickle

import pytest

from quorvane_sim import display, i18n

LINUX_CASES = [
    # (argv, environment, language)
    (["backtest", "--lang", "zh"], {"QUORVANE_LANG": "en", "LANG": "en_US.UTF-8"}, "zh"),
    (["--lang=en", "status"], {"QUORVANE_LANG": "zh", "LANG": "zh_CN.UTF-8"}, "en"),
    (["status", "--", "--lang", "zh"], {"LANG": "C.UTF-8"}, "en"),  # after -- it is no option
    (["status", "--lang", "fr"], {"QUORVANE_LANG": "zh"}, "zh"),  # argparse refuses fr; the rest decides
    ([], {"QUORVANE_LANG": "zh_CN", "LANG": "C"}, "zh"),
    ([], {"QUORVANE_LANG": "EN", "LANG": "zh_CN.UTF-8"}, "en"),
    ([], {"QUORVANE_LANG": "", "LANG": "zh_CN.UTF-8"}, "zh"),
    ([], {"LANG": "zh_TW.UTF-8"}, "zh"),
    ([], {"LC_ALL": "zh_CN.GB18030", "LANG": "en_US.UTF-8"}, "zh"),
    ([], {"LANGUAGE": "en_GB:zh_CN", "LANG": "zh_CN.UTF-8"}, "en"),  # the first preference counts
    ([], {"LC_MESSAGES": "zh_CN.UTF-8"}, "zh"),
    ([], {"LANG": "C.UTF-8"}, "en"),
    ([], {"LANG": "de_DE.UTF-8"}, "en"),
    ([], {}, "en"),
]


@pytest.mark.parametrize("argv, environ, expected", LINUX_CASES)
def test_the_language_on_linux(argv, environ, expected):
    assert i18n.choose(argv, environ, windows=False) == expected


@pytest.mark.parametrize("encoding, environ, expected", [
    ("cp936", {}, "zh"),
    ("GBK", {}, "zh"),
    ("cp1252", {"LANG": "zh_CN.UTF-8"}, "en"),  # on Windows the code page decides, not a POSIX variable
    ("cp936", {"QUORVANE_LANG": "en"}, "en"),
])
def test_the_language_on_windows_follows_the_code_page(encoding, environ, expected):
    assert i18n.choose([], environ, windows=True, encoding=encoding) == expected


def test_the_catalogue_gives_chinese_and_english_is_the_text_as_written():
    i18n.use("zh")
    assert i18n.language() == "zh" and i18n.html_lang() == "zh-CN"
    assert i18n._("max drawdown") == "最大回撤"
    assert i18n._("a text nobody marked") == "a text nobody marked"
    assert i18n.listing(["a", "b"]) == "a，b"
    i18n.use("en")
    assert i18n._("max drawdown") == "max drawdown" and i18n.listing(["a", "b"]) == "a, b"
    with pytest.raises(ValueError):
        i18n.use("fr")


def test_a_text_that_is_data_keeps_its_english_and_shows_in_the_readers_language():
    inner = i18n.Text(i18n.N_("max drawdown"))
    text = i18n.Text(i18n.N_("warning: %s"), (inner,))
    assert text == "warning: max drawdown"
    assert json.loads(json.dumps({"w": text})) == {"w": "warning: max drawdown"}
    copied = pickle.loads(pickle.dumps(text))
    assert copied == text and copied.msgid == "warning: %s"
    i18n.use("zh")
    assert i18n.shown(text) == "警告：最大回撤" and i18n.shown(copied) == "警告：最大回撤"
    assert str(text) == "warning: max drawdown"
    assert i18n.shown("not a Text") == "not a Text"


@pytest.mark.parametrize("language, money, signed, shares", [
    ("zh", "1,008,604.71 元", "+8,604.71 元", "7,000 股"),
    ("en", "1,008,604.71 CNY", "+8,604.71 CNY", "7,000 shares"),
])
def test_number_forms(language, money, signed, shares):
    i18n.use(language)
    assert display.money(1008604.71) == money
    assert display.money(8604.71, signed=True) == signed
    assert display.shares(7000.0) == shares
    assert display.percent(0.0086, signed=True) == "+0.86%" and display.percent(0.0086) == "0.86%"


@pytest.mark.parametrize("columns", [72, 110])
def test_a_chinese_text_wraps_where_a_word_ends(columns):
    """The status view's footnote in Chinese: each line within the width, broken after a punctuation mark
    (or at a space), never between two characters of one word such as 文件; nothing lost."""
    i18n.use("zh")
    try:
        from quorvane_sim.status.text import ASSUMPTIONS
        text = i18n._(ASSUMPTIONS)
        lines = i18n.wrap(text, columns)
    finally:
        i18n.use("en")
    assert len(lines) > 1 and all(i18n.width(line) <= columns for line in lines)
    at = 0
    for line in lines:
        at = text.index(line, at) + len(line)
        assert line[-1] in "，。；：、）" or at == len(text) or text[at] == " ", lines
    assert " ".join(lines).replace(" ", "") == text.replace(" ", "")
