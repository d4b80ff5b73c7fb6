"""The PNG charts' font for Chinese names: found by the glyphs it covers among the families that have
them, whatever name matplotlib's cache gives it, also when the font came after the cache; without one
the run says so once on stderr and the titles keep the code."""
import os

import pytest

pytest.importorskip("matplotlib", reason="the PNG charts need matplotlib (the development environment)")

from matplotlib import font_manager  # noqa: E402

from quorvane_sim.report import charts  # noqa: E402

DEJAVU = os.path.join(os.path.dirname(font_manager.__file__), "mpl-data", "fonts", "ttf", "DejaVuSans.ttf")


def _entry(name, path, index=0):
    return font_manager.FontEntry(fname=path, name=name, index=index)


def _system_cjk_file():
    for path in font_manager.findSystemFonts():
        if charts.CJK_FILES.search(os.path.basename(path)) and charts._covers(path, 0):
            return path
    return None


@pytest.fixture
def fresh(monkeypatch):
    """A process that has not looked for the font yet, with its own list of fonts."""
    monkeypatch.setattr(charts, "_FOUND", [])
    monkeypatch.setattr(font_manager.fontManager, "ttflist", list(font_manager.fontManager.ttflist))
    return font_manager.fontManager


def test_a_family_is_taken_only_when_it_covers_the_glyphs():
    # A font named like a Chinese one without the glyphs is passed over.
    assert charts._search([_entry("SimHei", DEJAVU)]) is None
    assert charts._search([_entry("DejaVu Sans", DEJAVU)]) is None
    found = _system_cjk_file()
    if found is None:
        pytest.skip("no font file with Chinese characters on this machine (Debian: fonts-noto-cjk)")
    # Any name of such a family will do, the one the cache gives a collection's first face too.
    for name in ("Noto Sans CJK JP", "WenQuanYi Micro Hei", "Microsoft YaHei", "Source Han Sans SC"):
        assert charts._search([_entry("DejaVu Sans", DEJAVU), _entry(name, found)]) == name
    # Mainland forms first.
    assert charts._search([_entry("Noto Sans CJK JP", found), _entry("Noto Sans CJK SC", found)]) == \
        "Noto Sans CJK SC"


def test_a_font_installed_after_the_cache_is_found_in_the_system_files(fresh, capsys):
    if _system_cjk_file() is None:
        pytest.skip("no font file with Chinese characters on this machine (Debian: fonts-noto-cjk)")
    fresh.ttflist[:] = [e for e in fresh.ttflist if not charts.CJK_FAMILIES.search(e.name)]
    name = charts.cjk_font()
    assert name is not None and charts.CJK_FAMILIES.search(name)
    assert capsys.readouterr().err == ""


def _drawn_titles(monkeypatch, tmp_path):
    """Draws a price chart twice; returns the titles drawn."""
    import pandas as pd
    titles = []
    real_close = charts.plt.close

    def close(fig):
        titles.append(fig.axes[0].get_title(loc="left"))
        real_close(fig)

    monkeypatch.setattr(charts.plt, "close", close)
    closes = pd.Series([2.9, 2.95, 2.92], index=pd.to_datetime(["2023-03-01 09:31", "2023-03-01 09:32",
                                                               "2023-03-01 09:33"]))
    for n in range(2):
        charts.security_chart(str(tmp_path / ("p%d.png" % n)), "510880.SH", "红利ETF", closes, None, None)
    return titles


def test_without_a_chinese_font_the_run_says_so_once_and_titles_keep_the_code(fresh, monkeypatch, capsys, tmp_path):
    fresh.ttflist[:] = [e for e in fresh.ttflist if not charts.CJK_FAMILIES.search(e.name)]
    monkeypatch.setattr(font_manager, "findSystemFonts", lambda *a, **k: [])
    titles = _drawn_titles(monkeypatch, tmp_path)
    err = capsys.readouterr().err.splitlines()
    assert err == [charts.NO_FONT]
    assert titles == ["510880.SH   2023-03-01 to 2023-03-01"] * 2


def test_with_a_chinese_font_the_titles_carry_the_name(fresh, monkeypatch, capsys, tmp_path):
    if _system_cjk_file() is None:
        pytest.skip("no font file with Chinese characters on this machine (Debian: fonts-noto-cjk)")
    titles = _drawn_titles(monkeypatch, tmp_path)
    assert titles == ["510880.SH 红利ETF   2023-03-01 to 2023-03-01"] * 2
    assert capsys.readouterr().err == ""
