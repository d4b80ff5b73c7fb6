"""A sweep in Chinese: its progress and headline on the console and its page hold no English word a
person reads, and sweep.json is the English run's data (development environment: Dask)."""
import os

import pytest

from tests.support.cli import read_json, read_text, write_config
from tests.support.readers_language import english_lines, english_words, page_texts
from tests.support.sweep import NO_DASK, finish, have_dask, sweep_command

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

TRAIN, TEST = "2022-03-01..2022-03-18", "2022-03-21..2022-04-08"


def _sweep(folder, name, language):
    child = sweep_command(["--lang", language, "--config", write_config(folder / "grid.txt"), "--out",
                           str(folder / name), "--workers", "2", "--train", TRAIN, "--test", TEST, "--no-charts",
                           "--vary", "upGridRate=0.006,0.01", "--vary", "firstBuyGrids=5,10"], folder)
    status, out, err = finish(child)
    assert status == 0, err
    return out.splitlines(), err.splitlines(), folder / name


def test_a_sweep_in_chinese_shows_no_english(tmp_path):
    out, err, folder = _sweep(tmp_path, "zh", "zh")
    assert out[0].startswith("扫描：") and any(line.startswith("  最佳：第 ") for line in out)
    assert any(line.startswith("  过拟合结论：") for line in out), out
    assert english_lines(out) == [] and english_lines(err) == []
    page = read_text(folder / "sweep.html")
    assert '<html lang="zh-CN">' in page and "<h2>所选过拟合的概率</h2>" in page
    assert [(t, english_words(t)) for t in page_texts(page) if english_words(t)] == []
    # The same sweep in English keeps the English data: sweep.json does not depend on the language.
    english = _sweep(tmp_path, "en", "en")[2]
    zh, en = read_json(folder / "sweep.json"), read_json(english / "sweep.json")
    for document in (zh, en):
        document.pop("timing")
        document["settings"].pop("working folder", None)
        document.pop("out", None)
    assert zh["best"] == en["best"] and zh["overfit"]["verdict"] == en["overfit"]["verdict"]
    assert os.path.basename(str(folder)) == "zh"
