"""Sweeps end to end on a few weeks of the bundled 5-minute bars: every point equals a separate
back-test of its configuration; the same sweep through a scheduler and workers started as
separate processes; a worker killed mid-sweep; a strategy that raises on one point; Ctrl-C;
a walk-forward; a sweep run from Python (run_sweep of a SweepSpec), which returns its outcome and prints no
headline. Every scheduler and worker is on 127.0.0.1 and stopped at the end."""
import collections
import io
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

from quorvane_sim import app
from quorvane_sim.config.reader import read_configuration

from tests.support import BUILD, ROOT
from tests.support.cli import read_json, read_summary, read_text, write_config
from tests.support.sweep import (NO_DASK, DaskCluster, backtests, child_env, finish, have_dask, rows_of, stop,
                                 sweep_command)

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

TRAIN = ("2022-03-01", "2022-03-18")
TEST = ("2022-03-21", "2022-04-08")
RATES = (0.006, 0.01)
PORTIONS = (5, 10)
GRID = ["--vary", "upGridRate=%s,%s" % RATES, "--vary", "firstBuyGrids=%s,%s" % PORTIONS]
FIGURE_NAMES = ("total_return", "annualised_return", "max_drawdown", "buy_and_hold", "excess_return", "fees",
                "round_trips", "win_rate", "final_equity", "first_buy", "fallback_sell", "rebound_buy", "bottom_buy",
                "other")


def expected_figures(summary):
    """A back-test's summary.json under the names of the sweep's columns."""
    res, trades, trips = summary.result, summary.trades, summary.round_trips
    found = {"total_return": res.total_return, "annualised_return": res.annualised_return,
             "max_drawdown": res.max_drawdown.depth, "buy_and_hold": summary.buy_and_hold.total_return,
             "excess_return": summary.buy_and_hold.excess_return, "fees": trades.fees,
             "round_trips": trips.count, "win_rate": trips.win_rate, "final_equity": res.final_equity}
    found.update(trades.by_kind.raw)
    return found


def last_close(code):
    """The close of the last bundled 5-minute bar of ``code``, read from its file."""
    with io.open(os.path.join(ROOT, "data", "%s_5min.csv" % code), encoding="utf-8") as handle:
        return float(handle.read().strip().splitlines()[-1].split(",")[4])


def sweep_figures(row, prefix=""):
    return dict((name, row[prefix + name]) for name in FIGURE_NAMES)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("sweeps")


@pytest.fixture(scope="module")
def base(folder):
    return write_config(folder / "grid.txt")


@pytest.fixture(scope="module")
def reference(folder, base):
    """Separate back-tests (one child process each) of the four points on the train and the test range, each
    anchored at the close before its first bar, as a sweep anchors every range by default."""
    configs = collections.OrderedDict()
    for rate in RATES:
        for portions in PORTIONS:
            configs[(rate, portions)] = write_config(folder / ("point-%s-%s.txt" % (rate, portions)),
                                                     upGridRate=rate, firstBuyGrids=portions)
    found = {}
    for name, (start, end) in (("train", TRAIN), ("test", TEST)):
        for key, (summary, console) in zip(configs, backtests(list(configs.values()), start, end, folder,
                                                              extra=("--anchor", "range"))):
            found[(name,) + key] = {"summary": summary, "console": console}
    return found


@pytest.fixture(scope="module")
def local_sweep(folder, base, request):
    """The 2 x 2 sweep with a train and a test range on two local workers, transcripts kept (the separate
    back-tests run meanwhile)."""
    child = sweep_command(["--config", base, "--out", str(folder / "local"), "--workers", "2", "--keep-console",
                           "--train", "%s..%s" % TRAIN, "--test", "%s..%s" % TEST] + GRID, folder)
    try:
        request.getfixturevalue("reference")
    finally:
        status, out, err = finish(child)
    return {"status": status, "out": out, "err": err, "folder": folder / "local"}


@pytest.fixture(scope="module")
def dask_cluster(tmp_path_factory):
    """A scheduler and two workers, separate processes on 127.0.0.1; all stopped at the end."""
    cluster = DaskCluster(tmp_path_factory.mktemp("dask"))
    try:
        cluster.start_scheduler()
        cluster.start_worker("worker-1")
        cluster.start_worker("worker-2")
        cluster.wait_for_workers(2)
        yield cluster
    finally:
        cluster.close()


def _key(row):
    return (row["upGridRate"], row["firstBuyGrids"])


def test_every_point_gives_the_figures_of_its_own_backtest(local_sweep, reference):
    assert local_sweep["status"] == 0, local_sweep["err"]
    document, rows = rows_of(local_sweep["folder"])
    assert sorted(_key(r) for r in rows) == sorted((r, p) for r in RATES for p in PORTIONS)
    for row in rows:
        for name in ("train", "test"):
            expected = expected_figures(reference[(name,) + _key(row)]["summary"])
            assert sweep_figures(row, name + "_") == expected, (name, _key(row))
        assert row["failed_runs"] == 0 and row["error"] is None
    # the same runs: each kept transcript is the console of the separate back-test, line for line
    for row in rows:
        for name in ("train", "test"):
            kept = read_text(local_sweep["folder"] / "consoles" / ("point_%04d_%s.txt" % (row["point"], name)))
            assert kept == reference[(name,) + _key(row)]["console"]
    assert document["workers"] == 2 and document["runs"] == 8


def test_the_sweep_folder_holds_the_table_the_page_and_the_best_point(local_sweep, reference, base):
    assert local_sweep["status"] == 0, local_sweep["err"]
    run = local_sweep["folder"]
    document, rows = rows_of(run)
    best = document["best"]
    ranked = sorted(rows, key=lambda r: r["rank"])
    assert [r["rank"] for r in ranked] == [1, 2, 3, 4] and ranked[0]["point"] == best["point"]
    best_row = ranked[0]

    # sweep.csv: the rows of sweep.json, in its column order (UTF-8 with a byte-order mark)
    with io.open(str(run / "sweep.csv"), encoding="utf-8-sig") as handle:
        lines = handle.read().splitlines()
    assert lines[0].split(",") == document["columns"] and len(lines) == 5
    assert document["columns"][:5] == ["point", "upGridRate", "firstBuyGrids", "rank",
                                       "train_calmar_neighbour_median"]
    assert document["rank_by"] == "calmar"

    # best_config.txt: the base configuration with the best point's values, anchored at the last close of the bars
    members = read_configuration(str(run / "best_config.txt")).accepted()
    base_members = read_configuration(base).accepted()
    for code, params in base_members.items():
        close = last_close(code)
        ratio = close / params["basePrice"]
        assert members[code] == dict(params, upGridRate=best_row["upGridRate"], firstBuyGrids=best_row["firstBuyGrids"],
                                     basePrice=close, upPrice=round(params["upPrice"] * ratio, 3),
                                     downPrice=round(params["downPrice"] * ratio, 3))

    # best/: the back-test report of the best point on the test range, with the figures of its test columns
    summary = read_summary(run / "best" / "summary.json")
    assert summary.run.first_bar.startswith(TEST[0]) and summary.run.last_bar.startswith(TEST[1])
    assert expected_figures(summary) == sweep_figures(best_row, "test_")
    assert (run / "best" / "report.html").is_file()

    # sweep.html: self-contained, says which figure ranked, shows the heatmaps of both ranges (one interactive
    # chart, plotly.js inline: no script from elsewhere) and the in/out-of-sample chart, every point of it
    # labelled on hover
    html = read_text(run / "sweep.html")
    shown = re.sub(r"<script[^>]*>.*?</script>", "", html, flags=re.S)
    assert "<link" not in shown and "<script" not in shown and 'src="http' not in shown
    assert re.findall(r"<script[^>]*>", html) == ['<script type="text/javascript">'] * 4  # plotly.js, its texts, a chart, the tables
    assert html.count('class="qv-chart"') == 1 and 'src="data:image/png;base64,' not in shown
    assert "Ranked by the median of Calmar ratio over each point and its neighbours" in html
    assert html.count("<title>point ") == len(rows)
    assert "buy-and-hold of the whole cash, train " in html and "buy-and-hold of the whole cash, test " in html
    # every column of the top table names its range
    assert ">train %s..%s</th>" % TRAIN in html and ">test %s..%s</th>" % TEST in html
    assert "max drawdown (train)" in html and "max drawdown (test)" in html
    assert (run / "heatmap_upGridRate_firstBuyGrids.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "sweep: %s" % (run / "sweep.html") in local_sweep["out"]


def test_the_same_sweep_through_a_scheduler(dask_cluster, reference, folder, base):
    out = folder / "scheduled"
    child = sweep_command(["--config", base, "--out", str(out), "--scheduler", dask_cluster.address, "--no-charts",
                           "--start", TRAIN[0], "--end", TRAIN[1]] + GRID, folder)
    status, _, err = finish(child)
    assert status == 0, err
    document, rows = rows_of(out)
    assert document["workers"] == 2
    for row in rows:
        assert sweep_figures(row) == expected_figures(reference[("train",) + _key(row)]["summary"])
    # the cluster is the user's: the sweep leaves its scheduler and workers running
    assert all(p.poll() is None for p in dask_cluster.processes)


def test_a_worker_killed_mid_sweep_has_its_run_retried_elsewhere(dask_cluster, reference, folder, base):
    from distributed import Client

    victim = dask_cluster.start_worker("victim")
    dask_cluster.wait_for_workers(3)
    out = folder / "killed"
    rates = RATES + (0.008, 0.012)
    child = sweep_command(["--config", base, "--out", str(out), "--scheduler", dask_cluster.address, "--no-charts",
                           "--start", TRAIN[0], "--end", TRAIN[1], "--vary", "upGridRate=%s,%s,%s,%s" % rates,
                           "--vary", "firstBuyGrids=%s,%s" % PORTIONS], folder)
    killed_during = None
    try:
        with Client(dask_cluster.address, timeout=10, set_as_default=False) as client:
            deadline = time.time() + 120
            while killed_during is None and time.time() < deadline and child.poll() is None:
                workers = client.scheduler_info()["workers"]
                address = [a for a, w in workers.items() if w.get("name") == "victim"]
                running = client.processing(address) if address else {}
                busy = [key for keys in running.values() for key in keys if "quorvane-sweep" in str(key)]
                if busy:
                    os.killpg(victim.pid, signal.SIGKILL)
                    victim.wait(timeout=10)
                    killed_during = busy
                time.sleep(0.01)
        status, _, err = finish(child)
    finally:
        stop(victim)
        stop(child)
    assert killed_during, "the victim worker never got a run of the sweep"
    assert status == 0, err
    _, rows = rows_of(out)
    assert len(rows) == 8 and all(r["failed_runs"] == 0 for r in rows)
    for row in rows:
        if _key(row) in [(r, p) for r in RATES for p in PORTIONS]:
            assert sweep_figures(row) == expected_figures(reference[("train",) + _key(row)]["summary"])


def test_a_walk_forward_chooses_on_each_window_and_judges_on_the_next(dask_cluster, folder, base):
    out = folder / "walk"
    child = sweep_command(["--config", base, "--out", str(out), "--scheduler", dask_cluster.address, "--no-charts",
                           "--start", TRAIN[0], "--end", TEST[1], "--walk-forward", "2", "--ranking", "raw", "--rank-by", "total_return",
                           "--vary", "upGridRate=%s,%s" % RATES], folder)
    status, stdout, err = finish(child)
    assert status == 0, err
    document, rows = rows_of(out)
    windows = document["windows"]
    assert [w["name"] for w in windows] == ["w1", "w2", "w3"]
    assert windows[0]["first_day"] == TRAIN[0] and windows[-1]["last_day"] == TEST[1]
    assert all(a["last_day"] < b["first_day"] for a, b in zip(windows, windows[1:]))
    growth, held = 1.0, 1.0
    for fold, (train, test) in zip(document["walk_forward"]["folds"], [("w1", "w2"), ("w2", "w3")]):
        chosen = max(rows, key=lambda r: r[train + "_total_return"])
        assert fold["point"] == chosen["point"]
        assert fold["out_of_sample_return"] == chosen[test + "_total_return"]
        growth *= 1 + chosen[test + "_total_return"]
        held *= 1 + chosen[test + "_buy_and_hold"]
    assert document["walk_forward"]["chained_return"] == pytest.approx(growth - 1)
    assert document["walk_forward"]["chained_buy_and_hold"] == pytest.approx(held - 1)
    assert document["best"]["point"] == max(rows, key=lambda r: r["w3_total_return"])["point"]
    assert "walk-forward, 2 folds: chained out-of-sample return" in stdout
    assert "<h2>Walk-forward</h2>" in read_text(out / "sweep.html")


# A module that is the strategy, except that it raises on every bar once a grid of seven portions is configured,
# and refuses a grid of nine portions in its own words, as the strategy refuses a configuration.
RAISING_MODULE = '''
import importlib.util, os, sys

_self = sys.modules[__name__]
_spec = importlib.util.spec_from_file_location("quorvane", os.path.join(%r, "quorvane.abi3.so"))
_real = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_real)
sys.modules[__name__] = _self  # loading the real module registered it under the same name


def handlebar(*args):
    g = args[1]
    portions = [p.get("firstBuyGrids") for p in (g.get("paramObj") or {}).values() if isinstance(p, dict)]
    if 7 in portions:
        raise RuntimeError("seven portions are refused here")
    _real.handlebar(*args)
    if 9 in [p.get("firstBuyGrids") for p in g["paramObj"].values()]:
        print("510880.SH参数错误：九份不可用，请检查quorvane_config.txt文件")
        print("参数错误！")
        g["param_is_ok"] = False


def __getattr__(name):
    return getattr(_real, name)
'''


def test_a_point_whose_strategy_raises_is_recorded_and_the_sweep_goes_on(folder, base):
    module = folder / "raising"
    module.mkdir()
    (module / "quorvane.py").write_text(RAISING_MODULE % os.path.abspath(BUILD))
    out = folder / "raises"
    child = sweep_command(["--config", base, "--out", str(out), "--workers", "2", "--no-charts", "--module",
                           str(module), "--start", TRAIN[0], "--end", "2022-03-04", "--vary", "firstBuyGrids=5,7,9"],
                          folder)
    status, _, err = finish(child)
    assert status == 3, err
    assert "2 of 3 run(s) failed or the strategy raised in them; the first: point 2" in err
    document, rows = rows_of(out)
    good, bad, refused = rows
    assert (good["firstBuyGrids"], good["rank"], good["failed_runs"]) == (5, 1, 0)
    assert good["total_return"] is not None and good["first_buy"] == 3
    assert (bad["firstBuyGrids"], bad["rank"], bad["failed_runs"]) == (7, None, 1)
    assert "in handlebar: RuntimeError('seven portions are refused here')" in bad["error"]
    assert bad["error"].startswith("the strategy raised ")
    assert (refused["rank"], refused["total_return"]) == (None, None)
    assert refused["error"].startswith("the strategy refused the configuration and would not trade: ")
    assert refused["error"].endswith("510880.SH参数错误：九份不可用，请检查quorvane_config.txt文件")   # its own words
    assert document["best"]["point"] == 1
    html = read_text(out / "sweep.html")
    assert "<h2>Failed runs</h2>" in html and "seven portions are refused here" in html


def _children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as handle:
            found.extend(int(p) for p in handle.read().split())
    return found


# The strategy, held at its first bar until the test lets it go: each worker process marks in a folder that a run
# of its has started, so that the test knows runs are in progress however fast or loaded the machine is.
HELD_MODULE = '''
import importlib.util, os, sys, time

_self = sys.modules[__name__]
_spec = importlib.util.spec_from_file_location("quorvane", os.path.join(%r, "quorvane.abi3.so"))
_real = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_real)
sys.modules[__name__] = _self
MARKS, RELEASE = %r, %r
_marked = []


def handlebar(*args):
    if not _marked:
        _marked.append(os.getpid())
        open(os.path.join(MARKS, "running-%%d" %% os.getpid()), "w").close()
    deadline = time.time() + 300  # a test that never lets go does not leave a worker waiting for ever
    while not os.path.exists(RELEASE) and time.time() < deadline:
        time.sleep(0.02)
    _real.handlebar(*args)


def __getattr__(name):
    return getattr(_real, name)
'''


def test_ctrl_c_stops_the_sweep_and_its_local_workers(folder, base):
    module, marks = folder / "held", folder / "held-marks"
    module.mkdir()
    marks.mkdir()
    release = folder / "held-release"
    (module / "quorvane.py").write_text(HELD_MODULE % (os.path.abspath(BUILD), str(marks), str(release)))
    out = folder / "interrupted"
    child = sweep_command(["--config", base, "--out", str(out), "--workers", "2", "--no-charts", "--module",
                           str(module), "--start", TRAIN[0], "--end", TEST[1], "--vary", "upGridRate=0.004:0.02:0.001",
                           "--vary", "firstBuyGrids=5,10"], folder)
    try:
        workers, running = [], []
        deadline = time.time() + 120
        while len(running) < 2 and time.time() < deadline and child.poll() is None:
            workers = _children(child.pid)
            running = [int(name.split("-")[1]) for name in os.listdir(str(marks))]
            time.sleep(0.05)
        assert len(running) == 2, "the two workers never both ran a point of the sweep"
        assert child.poll() is None  # its runs are held at their first bar: the sweep cannot have ended
        workers = _children(child.pid)
        # Ctrl-C as a terminal sends it: to the whole process group, the workers included; the held runs are then
        # let go, so that a worker that took the interrupt would end its run and print what it has to say
        os.killpg(child.pid, signal.SIGINT)
        release.write_text("")
        status, _, err = finish(child, timeout=60)
    finally:
        release.write_text("")
        stop(child)
    assert status == 130, err
    lines = err.splitlines()
    assert lines[-1] == ("python -m quorvane_sim: error: interrupted: the sweep was stopped and its workers shut down; "
                         "nothing was written")
    # the sweep's own lines and nothing of the workers: its first line, its progress lines, its last line
    assert lines[0] == "sweep: 34 points x 1 range(s) = 34 runs on 2 local worker(s)", err
    assert all(line.startswith("sweep: ") and "/34 runs (" in line for line in lines[1:-1]), err
    processes = workers + running
    deadline = time.time() + 20
    while time.time() < deadline and any(os.path.exists("/proc/%d" % p) for p in processes):
        time.sleep(0.2)
    assert not [p for p in processes if os.path.exists("/proc/%d" % p)], "worker processes outlived the sweep"
    assert not out.exists()


# A sweep from Python: the outcome as JSON on stdout, and nothing else there.
PROGRAM = r'''
import json, sys
from quorvane_sim import app, sweep
spec = sweep.SweepSpec(config=sys.argv[1], vary=("upGridRate=0.006,0.01", "firstBuyGrids=5,10"),
                       ranges=sweep.RangeOptions(train="%s..%s", test="%s..%s"),
                       ranking=sweep.RankOptions(rank_by="sharpe"),
                       cluster=sweep.ClusterOptions(workers=2), charts=False, quiet=True, out=sys.argv[2])
outcome = sweep.run_sweep(spec)
print(json.dumps({"status": outcome.status, "problem": outcome.problem, "files": outcome.files, "best": outcome.best,
                  "rows": outcome.table.rows, "errors": outcome.errors, "seconds": sorted(outcome.seconds)},
                 ensure_ascii=False, default=str))
''' % (TRAIN + TEST)


def test_run_sweep_returns_the_outcome_and_prints_no_headline(tmp_path):
    config = write_config(tmp_path / "grid.txt")
    out = tmp_path / "swept"
    child = subprocess.run([sys.executable, "-c", PROGRAM, config, str(out)], cwd=str(tmp_path), env=child_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert child.returncode == 0, child.stderr.decode("utf-8")
    lines = child.stdout.decode("utf-8").splitlines()
    assert len(lines) == 1, lines       # the outcome only: the headline is the command line's
    got = json.loads(lines[0])
    assert (got["status"], got["problem"], got["errors"]) == (app.OK, "", [])
    assert got["seconds"] == ["runs", "startup", "total"]
    written = set(os.path.relpath(os.path.join(folder, name), str(out))
                  for folder, _, names in os.walk(str(out)) for name in names)
    listed = set(os.path.relpath(path, str(out)) for path in got["files"])
    assert listed <= written
    # beside the report of the best point, only the module's own files of its working folder go unlisted, and the
    # manifests of the folders (what the tools wrote there)
    manifests = set(p for p in written if os.path.basename(p) == ".quorvane-manifest.json")
    assert manifests == {".quorvane-manifest.json", os.path.join("best", ".quorvane-manifest.json")}
    assert all(path.startswith("best" + os.sep) and not path.endswith((".html", ".csv", ".json", ".png"))
               for path in written - listed - manifests), sorted(written - listed)
    with open(str(out / "sweep.json"), encoding="utf-8") as handle:
        document = json.load(handle)
    assert got["best"] == document["best"] and got["rows"] == document["rows"]
    assert document["rank_by"] == "sharpe" and len(document["rows"]) == 4
    assert "best/report.html" in written and "best_config.txt" in written
