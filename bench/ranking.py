"""Which figure a sweep should rank by by default: the grid of the README's sweep (the two steps from 0.005
to 0.03) of `examples/backtest_config.txt`, chosen on one half-year of the bundled 5-minute bars and judged
on the next, for the three consecutive pairs of half-years; for every figure of --rank-by, the point the
sweep chooses by it (the neighbour median, as by default) and what that point made on the next half-year.
Prints the table and writes the "## Which figure to rank by" section of docs/performance.md.

    python bench/ranking.py [--workers 8] [--output docs/performance.md]
"""
import argparse
import datetime
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "sim")]
from perfdoc import replace_section, table  # noqa: E402

from quorvane_sim.sweep import figure_table, results_table  # noqa: E402

CONFIG = os.path.join(ROOT, "examples", "backtest_config.txt")
HALVES = [("2021-04-22", "2021-10-29"), ("2021-11-01", "2022-04-29"), ("2022-05-05", "2022-10-31"),
          ("2022-11-01", "2023-04-28")]
SPACE = ["--vary", "upGridRate=0.005:0.03:0.005", "--vary", "downGridRate=0.005:0.03:0.005"]
SECTION = "## Which figure to rank by"


def sweep(folder, train, test, workers):
    out = os.path.join(folder, "%s-%s" % (train[0], test[0]))
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "sim"), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    argv = [sys.executable, "-m", "quorvane_sim", "sweep", "--config", CONFIG, "--train", "%s..%s" % train,
            "--test", "%s..%s" % test, "--workers", str(workers), "--out", out, "--no-charts", "--quiet"] + SPACE
    done = subprocess.run(argv, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode not in (0, 3):
        raise SystemExit("bench: the sweep failed: %s" % done.stderr)
    with io.open(os.path.join(out, "sweep.json"), encoding="utf-8") as handle:
        return json.load(handle)


def choose(document, figure):
    """The row the sweep's robust ranking by ``figure`` on the train range chooses."""
    rows = document["rows"]
    shape = tuple(len(v["values"]) for v in document["varied"])
    points = [tuple(v["values"].index(row[v["key"]]) for v in document["varied"]) for row in rows]
    values = dict((p, row["train_" + figure]) for p, row in zip(points, rows))
    medians = results_table.neighbour_medians(values, shape)
    best = results_table.order(values, medians, "robust")[0]
    return rows[points.index(best)]


def spearman(a, b):
    from quorvane_sim.sweep import overfit
    return overfit.rank_correlation(a, b).rho


def pct(value):
    return "n/a" if value is None else "%+.2f%%" % (100 * value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quorvane-bench-ranking-")
    try:
        documents = [sweep(folder, HALVES[i], HALVES[i + 1], options.workers) for i in range(len(HALVES) - 1)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    rows = []
    for figure in figure_table.RANK_FIGURES:
        chosen = [choose(d, figure) for d in documents]
        returns = [c["test_total_return"] for c in chosen]
        depths = [c["test_max_drawdown"] for c in chosen]
        calmars = [c["test_calmar"] for c in chosen]
        rhos = [spearman([r["train_" + figure] for r in d["rows"]], [r["test_calmar"] for r in d["rows"]])
                for d in documents]
        growth = 1.0
        for value in returns:
            growth *= 1.0 + value
        rows.append([figure, " / ".join(pct(v) for v in returns), pct(growth - 1.0), pct(min(depths)),
                     "%.2f" % statistics.mean(c for c in calmars if c is not None),
                     "%+.2f" % statistics.mean(r for r in rhos if r is not None)])
        print("bench: %s: %s" % (figure, rows[-1][1:]))
    text = "\n".join([
        SECTION,
        "",
        "Measured by bench/ranking.py on %s. The grid of the README's sweep (upGridRate and downGridRate from 0.005 "
        "to 0.03 by 0.005, 36 points) of `examples/backtest_config.txt`, chosen on one half-year of the bundled "
        "5-minute bars and judged on the next: %s. For each figure of `--rank-by`, the point the sweep chooses by it "
        "(the median over each point and its neighbours, on the train half) and what that point made on the test "
        "half: its return in each pair and chained, its deepest drawdown, its mean Calmar ratio; and the rank "
        "correlation (Spearman, mean over the pairs) between the figure on the train half and the Calmar ratio on "
        "the test half over all 36 points." % (datetime.date.today().isoformat(), ", ".join(
            "%s..%s then %s..%s" % (HALVES[i] + HALVES[i + 1]) for i in range(len(HALVES) - 1))),
        "",
        table(["ranked by", "test returns of the three choices", "chained", "deepest test drawdown",
               "mean test Calmar", "rank correlation, train figure to test Calmar"], rows),
    ]) + "\n"
    print(text)
    replace_section(options.output, SECTION, text)
    print("bench: wrote the %r section of %s" % (SECTION, options.output))


if __name__ == "__main__":
    main()
