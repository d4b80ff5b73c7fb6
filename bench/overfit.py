"""The odds that a sweep's choice is overfit (quorvane_sim.sweep.overfit): the time of the CSCV
probability of back-test overfitting over C(16, 8) = 12,870 splits, and the spread of the figures
on sweeps of pure noise that the verdict's thresholds are set against. Prints the tables.

    python bench/overfit.py [--quick]

--quick: 20 noise sweeps instead of 200, for trying the script.
"""
import argparse
import os
import platform
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sim"))

import numpy as np  # noqa: E402

from quorvane_sim.sweep import overfit  # noqa: E402


def timing(points, days, repeats=5):
    returns = np.random.RandomState(points).normal(0.0, 0.01, (days, points))
    began = time.perf_counter()
    overfit.pbo(returns)
    first = time.perf_counter() - began
    best = float("inf")
    for _ in range(repeats):
        began = time.perf_counter()
        overfit.pbo(returns)
        best = min(best, time.perf_counter() - began)
    began = time.perf_counter()
    overfit.deflated_sharpe_of(returns, 0)
    dsr = time.perf_counter() - began
    return first, best, dsr


def noise(sweeps, points=100, days=500):
    pbos, deflated, plain = [], [], []
    for seed in range(sweeps):
        returns = np.random.RandomState(seed).normal(0.0, 0.01, (days, points))
        pbos.append(overfit.pbo(returns).pbo)
        found = overfit.deflated_sharpe_of(returns, int(np.argmax(overfit.sharpe_ratios(returns))))
        deflated.append(found.deflated_sharpe)
        plain.append(found.probabilistic_sharpe)
    return np.array(pbos), np.array(deflated), np.array(plain)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    print("CPython %s, numpy %s; %s" % (platform.python_version(), np.__version__, platform.processor() or
                                        platform.machine()))
    print("")
    print("| points x days | splits | first call | best of 5 | deflated Sharpe |")
    print("|---|---|---|---|---|")
    for points, days in ((100, 500), (300, 500), (1000, 500)):
        first, best, dsr = timing(points, days)
        print("| %d x %d | %d | %.3f s | %.3f s | %.4f s |" % (points, days, 12870, first, best, dsr))
    sweeps = 20 if args.quick else 200
    pbos, deflated, plain = noise(sweeps)
    print("")
    print("%d sweeps of pure noise, 100 points x 500 days, 16 blocks:" % sweeps)
    print("  PBO: mean %.3f; min %.3f, 1 %% %.3f, 5 %% %.3f, median %.3f, 95 %% %.3f, max %.3f; under 0.2: %d"
          % ((pbos.mean(), pbos.min()) + tuple(np.percentile(pbos, [1, 5, 50, 95])) + (pbos.max(),
                                                                                      int((pbos < 0.2).sum()))))
    print("  the best point's deflated Sharpe ratio: median %.3f, 95 %% %.3f, max %.3f; at or above 0.95: %d"
          % (np.median(deflated), np.percentile(deflated, 95), deflated.max(), int((deflated >= 0.95).sum())))
    print("  its probabilistic Sharpe ratio (no deflation): min %.3f, median %.3f; at or above 0.95: %d"
          % (plain.min(), np.median(plain), int((plain >= 0.95).sum())))


if __name__ == "__main__":
    main()
