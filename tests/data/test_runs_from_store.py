"""Runs find the bars of every security of the configuration in the store by its code: --bars still wins,
the bundled bars stay the demo's fallback, a period the store lacks is made from finer bars and said; check
and status weigh the grid against the store's bars; a sweep's workers read the store themselves."""
import io
import os
import pickle

import numpy as np
import pytest

from quorvane_sim import app, cli
from quorvane_sim.app.inputs import MarketRecipe
from quorvane_sim.data import importer, periods, store as stores
from quorvane_sim.data.errors import DataError
from quorvane_sim.data.store import Store

from tests.support import bar_files
from tests.support.cli import write_config


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """A store of 510880.SH's 1-minute bars and of 510300.SH's 5-minute bars imported as 159919.SZ (no daily
    bars of it: it is no bundled code)."""
    root = str(tmp_path_factory.mktemp("data") / "store")
    target = Store(root)
    importer.import_file(target, bar_files.bundled("510880.SH_1min.csv"))
    importer.import_file(target, bar_files.bundled("510300.SH_5min.csv"), code="159919.SZ")
    return target


def _market(store, codes, **choice):
    members = dict((code, {"name": code}) for code in codes)
    return app.load_market(app.MarketChoice(period=choice.pop("period", None), data=store.root, **choice), members)


def _minutes(loaded, code):
    return loaded.market.intraday[code].period_minutes()


@pytest.mark.parametrize("codes, period, minutes, note", [
    (["510880.SH"], None, 1, "period 1min: the finest the bars of every security give (--period chooses another)"),
    (["510880.SH", "512880.SH"], None, 5, "period 5min: the finest the bars of every security give"),
    (["510880.SH"], "15min", 15, "510880.SH: 15min bars made from its 1min bars"),
    (["512880.SH"], "30min", 30, "512880.SH: 30min bars made from its 5min bars"),
    (["159919.SZ"], "60min", 60, "159919.SZ: 60min bars made from its 5min bars"),
])
def test_the_period_of_a_run_and_bars_made_from_finer_ones_are_said(store, codes, period, minutes, note):
    loaded = _market(store, codes, period=period)
    assert all(_minutes(loaded, code) == minutes for code in codes)
    assert any(text.startswith(note) for text in loaded.notes), loaded.notes


def test_a_run_on_the_demo_codes_without_a_store_stays_on_the_bundled_five_minute_bars():
    members = {"510880.SH": {}, "512880.SH": {}}
    loaded = app.load_market(app.MarketChoice(period=None), members)
    assert _minutes(loaded, "510880.SH") == 5 and loaded.notes == () and loaded.recipe is None
    assert loaded.intraday["510880.SH"].endswith("510880.SH_5min.csv")


def test_made_bars_are_the_finer_bars_by_the_sessions(store):
    loaded = _market(store, ["510880.SH"], period="15min")
    one, _meta = store.read("510880.SH", "1min")
    made = periods.coarser(one, "15min")
    assert np.array_equal(loaded.market.intraday["510880.SH"].tags, made.tags)
    assert np.array_equal(loaded.market.intraday["510880.SH"].close, made.close)


def test_bars_given_win_over_the_store(store):
    loaded = _market(store, ["510880.SH"], period="1min", bars={"510880.SH": bar_files.bundled("510880.SH_1min.csv")})
    assert loaded.intraday["510880.SH"] == bar_files.bundled("510880.SH_1min.csv") and loaded.recipe is None


def test_a_code_without_daily_bars_in_the_store_gets_them_rebuilt_and_said(store):
    loaded = _market(store, ["159919.SZ"])
    assert "159919.SZ" not in loaded.daily
    assert ("159919.SZ: no daily bars in the store: rebuilt from its intraday bars, whose first day serves as the "
            "history a run needs (start a day later)") in loaded.notes
    assert loaded.market.daily["159919.SZ"].source.endswith("(rebuilt daily)")


def test_a_code_nowhere_names_the_store_and_the_ways_to_fill_it(store):
    with pytest.raises(app.InputError) as refused:
        _market(store, ["159915.SZ"])
    assert str(refused.value) == (
        "unknown security 159915.SZ: the configuration lists it but there are no 5min bars of it in the store %s (it "
        "holds none of it) nor bundled (512880.SH, 510300.SH, 510880.SH); import them with: data import FILE, or give "
        "them with --bars 159915.SZ=FILE" % store.root)


@pytest.mark.parametrize("make, words", [
    (lambda t: str(t / "nothing-here"), "--data %s: no such folder"),
    (lambda t: str(t), "--data %s: no bar store there (it has no quorvane-store.json"),
])
def test_data_that_names_no_store_is_refused(make, words, tmp_path):
    root = make(tmp_path)
    with pytest.raises(app.InputError) as refused:
        app.load_market(app.MarketChoice(data=root), {"510880.SH": {}})
    assert str(refused.value).startswith(words % root)


def test_the_environment_names_the_store_when_no_option_does(store, monkeypatch):
    monkeypatch.setenv(stores.ENVIRONMENT, store.root)
    loaded = app.load_market(app.MarketChoice(period=None), {"510880.SH": {}})
    assert loaded.intraday["510880.SH"] == store.path("510880.SH", "1min")


def test_the_default_store_is_in_the_users_folder(tmp_path, monkeypatch, store):
    monkeypatch.delenv(stores.ENVIRONMENT)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("USERPROFILE", str(tmp_path))
    importer.import_file(Store(stores.default_root()), bar_files.bundled("510880.SH_1min.csv"))
    assert stores.default_root() == os.path.join(str(tmp_path), ".quorvane", "data")
    loaded = app.load_market(app.MarketChoice(period=None), {"510880.SH": {}})
    assert loaded.intraday["510880.SH"] == os.path.join(str(tmp_path), ".quorvane", "data", "510880.SH", "1min.parquet")


def test_without_pyarrow_a_code_in_the_store_names_the_extra_and_bundled_runs_go_on(store, monkeypatch):
    def missing():
        raise DataError(stores.NEEDS_PYARROW % dict(error="No module named 'pyarrow'"))
    monkeypatch.setattr(stores, "arrow", missing)
    with pytest.raises(app.InputError) as refused:
        _market(store, ["510880.SH"])
    assert "the bar store needs pyarrow (pip install \"quorvane[store]\")" in str(refused.value)
    loaded = _market(store, ["512880.SH"])
    assert loaded.intraday["512880.SH"].endswith("512880.SH_5min.csv")


def test_a_sweeps_workers_read_the_same_market_from_the_store_once(store, tmp_path):
    loaded = _market(store, ["510880.SH", "159919.SZ"], period="5min")
    recipe = pickle.loads(pickle.dumps(loaded.recipe))  # as it travels to a worker
    market = recipe.load()
    assert recipe.load() is market
    for code in ("510880.SH", "159919.SZ"):
        for field in ("close", "volume"):
            assert np.array_equal(market.intraday[code].column(field), loaded.market.intraday[code].column(field))
        assert np.array_equal(market.daily[code].close, loaded.market.daily[code].close)


def test_a_store_changed_under_a_sweep_is_said(tmp_path):
    target = Store(str(tmp_path / "store"))
    importer.import_file(target, bar_files.bundled("510880.SH_1min.csv"))
    loaded = _market(target, ["510880.SH"])
    importer.import_file(target, bar_files.bundled("510880.SH_5min.csv"))  # another period: the 1-minute file stays
    assert pickle.loads(pickle.dumps(loaded.recipe)).load() is not None
    importer.import_file(target, bar_files.bundled("510880.SH_1min.csv"), replace=True)
    MarketRecipe._loaded.clear()  # a worker that had not read the market yet
    with pytest.raises(app.InputError) as refused:
        pickle.loads(pickle.dumps(loaded.recipe)).load()
    assert str(refused.value) == "the store %s changed while it was read (%s): run again" % (
        target.root, target.path("510880.SH", "1min"))


def test_check_weighs_the_grid_against_the_stores_bars(store, tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=("159919.SZ",), basePrice=1.0, upPrice=1.5, downPrice=0.5)
    assert cli.main(["check", config, "--data", store.root]) == 0
    out = capsys.readouterr().out
    assert "159919.SZ upPrice, downPrice: the bars (2021-04-22 to 2023-04-28) never come within the bounds" in out
    assert "159919.SZ basePrice: 1.0 lies 75.2% from the last close of the bars, 4.025 (2023-04-28 15:00)" in out


def test_status_asks_about_the_last_close_in_the_store(store, tmp_path, capsys):
    config = write_config(tmp_path / "grid.txt", codes=("159919.SZ",), basePrice=4.1, upPrice=4.6, downPrice=3.6)
    assert cli.main(["backtest", "--config", config, "--data", store.root, "--start", "2023-04-20", "--out",
                     str(tmp_path / "run"), "--no-charts", "--quiet"]) == 0
    capsys.readouterr()
    assert cli.main(["status", "--dir", str(tmp_path / "run"), "--backtest", "--data", store.root]) == 0
    out = capsys.readouterr().out
    assert ("note: 159919.SZ: the price asked about is the last close in the store, 4.025 at 2023-04-28 15:00 (%s); "
            "--price 159919.SZ=PRICE asks about another" % store.path("159919.SZ", "5min")) in out
    assert "now at 4.025: " in out
