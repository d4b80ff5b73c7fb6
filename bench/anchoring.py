"""The speed of a sweep point against another version of the package: the same points of one sweep (a year of
the bundled 5-minute bars, each point a whole back-test through sweep.work.run_point, as a worker runs it) in
one process per version, the processes taking turns point by point, so that both see the same load of the
machine. This tree runs its points anchored at their range (--anchor range, the default) and as written
(--anchor config); the other version runs them as it does. Prints the median seconds of a point and the ratios.

    python bench/anchoring.py [--against main] [--rounds 9] [--points 4]
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = os.path.join(ROOT, ".venv", "dev", "bin", "python")

# One process of one version: prepares the sweep, then runs one point (its first run warms the module and the
# market's tables) each time it reads a line, and answers with the seconds it took.
CHILD = r'''
import json, os, sys, time
sys.path[:0] = [sys.argv[1]]
from quorvane_sim import app, sweep
from quorvane_sim.sweep import work
anchor = sys.argv[2]
options = dict(config=os.path.join(sys.argv[3], "examples", "backtest_config.txt"),
               vary=("upGridRate=0.01:0.025:0.005", "downGridRate=0.01,0.02"),
               run=app.RunOptions(start="2021-05-06", end="2022-04-29"), quiet=True)
if anchor != "-":
    options["anchor"] = anchor
job = sweep.prepare(sweep.SweepSpec(**options))
module = os.path.dirname(os.path.abspath(job.strategy.__file__))
specs = [s._replace(transcript=False) for s in sweep.batch(job, module)][:int(sys.argv[4])]
work.run_point(None, specs[0])
print("ready", flush=True)
for line in sys.stdin:
    n = int(line)
    began = time.perf_counter()
    got = work.run_point(None, specs[n % len(specs)])
    took = time.perf_counter() - began
    print(json.dumps({"seconds": took, "error": got["error"], "total_return": got["figures"]["total_return"]}),
          flush=True)
'''


def export(commit, into):
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit, "sim", "examples"], check=True,
                             stdout=subprocess.PIPE).stdout
    os.makedirs(into)
    subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)


def start(tree, anchor, points):
    env = dict(os.environ, QUORVANE_BUILD=os.path.join(ROOT, "build"), QUORVANE_DATA_DIR=os.path.join(ROOT, "data"),
               OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    child = subprocess.Popen([PYTHON, "-c", CHILD, os.path.join(tree, "sim"), anchor, tree, str(points)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True)
    line = child.stdout.readline()
    if line.strip() != "ready":
        raise SystemExit("bench: the %s process of %s did not start" % (anchor, tree))
    return child


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--against", default="main", help="the other version (a commit; default: main)")
    parser.add_argument("--rounds", type=int, default=9, help="turns of every point on every side (default 9)")
    parser.add_argument("--points", type=int, default=4, help="points of the sweep run (default 4)")
    options = parser.parse_args()
    top = tempfile.mkdtemp(prefix="quorvane-bench-anchoring-")
    export(options.against, os.path.join(top, "before"))
    sides = [("before", start(os.path.join(top, "before"), "-", options.points)),
             ("range", start(ROOT, "range", options.points)), ("config", start(ROOT, "config", options.points))]
    times = dict((name, []) for name, _ in sides)
    returns = dict((name, {}) for name, _ in sides)
    try:
        for turn in range(options.rounds * options.points):
            order = sides if turn % 2 == 0 else sides[::-1]       # each side first as often as last
            for name, child in order:
                child.stdin.write("%d\n" % turn)
                child.stdin.flush()
                got = json.loads(child.stdout.readline())
                if got["error"]:
                    raise SystemExit("bench: a run of %s failed: %s" % (name, got["error"]))
                times[name].append(got["seconds"])
                returns[name][turn % options.points] = got["total_return"]
    finally:
        for _name, child in sides:
            child.stdin.close()
            child.wait()
    median = dict((name, statistics.median(found)) for name, found in times.items())
    print("bench: %d points x %d rounds, each a year of the bundled 5-minute bars of three ETFs" % (
        options.points, options.rounds))
    for name in ("before", "range", "config"):
        print("  %-7s median %.3f s a point (fastest %.3f s)%s" % (
            name, median[name], min(times[name]),
            "" if name == "before" else "; ratio to %s %.3f" % (options.against, median[name] / median["before"])))
    print("  --anchor config gives %s's figures: %s" % (options.against, returns["config"] == returns["before"]))


if __name__ == "__main__":
    main()
