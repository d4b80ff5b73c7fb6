"""A search against the grid: a space of four keys (1,296 points) of `examples/backtest_config.txt` over a
year of the bundled 5-minute bars, swept whole and searched by tpe after 100, 200 and 400 trials (three
seeds each), on 8 local workers. Prints the table and writes the "## Grid against search" section of
docs/performance.md (only that section).

    python bench/search.py [--quick] [--workers 8] [--output docs/performance.md]

--quick: a small space and few trials, for trying the machinery, not for figures.
"""
import argparse
import datetime
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "sim")]

from hostinfo import cpu_and_memory  # noqa: E402
from perfdoc import commit, replace_section, table  # noqa: E402

CONFIG = os.path.join(ROOT, "examples", "backtest_config.txt")
START, END = "2021-04-22", "2022-04-29"
SPACE = ["--vary", "upGridRate=0.005:0.03:0.005", "--vary", "downGridRate=0.005:0.03:0.005",
         "--vary", "firstBuyGrids=4:14:2", "--vary", "510880.SH:oneGridAmount=4000:9000:1000"]
QUICK_SPACE = ["--vary", "upGridRate=0.01,0.02", "--vary", "downGridRate=0.01,0.02", "--vary", "firstBuyGrids=5,10"]
TRIALS = (100, 200, 400)
SEEDS = (1, 2, 3)
SECTION = "## Grid against search"


def sweep(folder, name, extra, workers):
    out = os.path.join(folder, name)
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "sim"), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    argv = [sys.executable, "-m", "quorvane_sim", "sweep", "--config", CONFIG, "--start", START, "--end", END,
            "--workers", str(workers), "--out", out, "--no-charts", "--quiet", "--max-runs", "20000"] + extra
    began = time.time()
    done = subprocess.run(argv, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    wall = time.time() - began
    if done.returncode not in (0, 3):
        raise SystemExit("bench: the sweep %s failed: %s" % (name, done.stderr))
    with io.open(os.path.join(out, "sweep.json"), encoding="utf-8") as handle:
        document = json.load(handle)
    rows = document["rows"]
    found = [r for r in rows if r["calmar"] is not None]
    top = max(found, key=lambda r: r["calmar"])
    chosen = [r for r in rows if r["rank"] == 1][0]
    shutil.rmtree(out, ignore_errors=True)
    return {"wall": wall, "runs": document["runs"], "points": len(rows), "best": top["calmar"],
            "best_point": top["point"], "chosen": chosen["calmar"], "chosen_point": chosen["point"],
            "runs_seconds": document["timing"]["runs_seconds"], "rows": rows}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    options = parser.parse_args()
    space = QUICK_SPACE if options.quick else SPACE
    trials = (4, 6) if options.quick else TRIALS
    seeds = SEEDS[:1] if options.quick else SEEDS
    folder = tempfile.mkdtemp(prefix="quorvane-bench-search-")
    try:
        grid = sweep(folder, "grid", space, options.workers)
        ranked = sorted((r["calmar"] for r in grid["rows"] if r["calmar"] is not None), reverse=True)
        print("bench: grid: %d points, best Calmar %.4f, %.0f s" % (grid["points"], grid["best"], grid["wall"]))
        rows = [["grid", "every point", grid["points"], grid["runs"], "%.2f" % grid["best"], "1",
                 "%.2f" % grid["chosen"], "%.0f" % grid["wall"], "%.1f" % (grid["runs"] / grid["runs_seconds"])]]
        for count in trials:
            for seed in seeds:
                got = sweep(folder, "tpe-%d-%d" % (count, seed), space + [
                    "--search", "tpe", "--trials", str(count), "--seed", str(seed)], options.workers)
                place = 1 + sum(1 for value in ranked if value > got["best"])
                print("bench: tpe %d trials, seed %d: %d points, best Calmar %.4f (place %d of the grid), %.0f s"
                      % (count, seed, got["points"], got["best"], place, got["wall"]))
                rows.append(["tpe", "%d trials, seed %d" % (count, seed), got["points"], got["runs"],
                             "%.2f" % got["best"], str(place), "%.2f" % got["chosen"], "%.0f" % got["wall"],
                             "%.1f" % (got["runs"] / got["runs_seconds"])])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    model, memory = cpu_and_memory()
    text = "\n".join([
        SECTION,
        "",
        "Measured by bench/search.py on %s, at commit %s, on %s (%d cores, %d GiB) with %d local workers." % (
            datetime.date.today().isoformat(), commit(), model, os.cpu_count(), memory, options.workers),
        "",
        "A space of four keys, %s: %d points of `examples/backtest_config.txt` on the bundled 5-minute bars from %s "
        "to %s, one run each. The grid runs every point; tpe (`--search tpe`, the default batch of 16 trials in "
        "flight) runs 100, 200 and 400 trials with three seeds. \"best Calmar\" is the highest Calmar ratio of the "
        "points run; \"its place in the grid\" where that point stands among all the grid's points (1: the grid's "
        "best); \"chosen\" the Calmar of the point the sweep chose (by the median over each point and its "
        "neighbours, among the points it ran); the wall time is the whole command, start-up and best report "
        "included." % (" ".join(space[1::2]), grid["points"], START, END),
        "",
        table(["search", "trials", "points run", "runs", "best Calmar", "its place in the grid", "chosen Calmar",
               "wall s", "runs per s"], rows),
    ]) + "\n"
    print(text)
    if not options.quick:
        replace_section(options.output, SECTION, text)
        print("bench: wrote the %r section of %s" % (SECTION, options.output))


if __name__ == "__main__":
    main()
