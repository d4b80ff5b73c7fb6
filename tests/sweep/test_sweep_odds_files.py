"""The odds of a sweep recomputed from its files alone: daily_returns.csv.gz beside sweep.csv holds every
run's daily closes, and from it, with the formulas of the two papers written out below and the ranking's own
rule, a 4 x 4 sweep of a year of the bundled bars with --require gives sweep.json's probability of back-test
overfitting and deflated Sharpe ratio to 1e-9. The rule counts the points --require drops in their
neighbours' medians, as the ranking does; leaving them out gives another number (the fault this holds down)."""
import csv
import gzip
import io
import itertools
import math

import numpy as np
import pytest
from scipy import stats

from tests.support.cli import read_json, write_config
from tests.support.sweep import NO_DASK, finish, have_dask, sweep_command

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

SHAPE = (4, 4)
BLOCKS = 16
TRADING_DAYS = 252


@pytest.fixture(scope="module")
def swept(tmp_path_factory):
    folder = tmp_path_factory.mktemp("odds")
    config = write_config(folder / "grid.txt", upGridRate=0.01, downGridRate=0.01)
    child = sweep_command(["--config", config, "--out", str(folder / "sweep"), "--workers", "4", "--no-charts",
                           "--start", "2021-06-01", "--end", "2022-04-29", "--vary", "upGridRate=0.01:0.025:0.005",
                           "--vary", "downGridRate=0.01:0.025:0.005", "--require", "max_drawdown>=-0.06"], folder)
    status, _out, err = finish(child)
    assert status == 0, err
    return folder / "sweep"


def read_daily(path):
    """{range: {point: (days, returns)}} of daily_returns.csv.gz, each return recomputed from the two equities
    (and found equal to the file's own column)."""
    found = {}
    with gzip.open(str(path), "rt", encoding="utf-8", newline="") as handle:
        for row in csv.DictReader(handle):
            ret = float(row["equity"]) / float(row["previous_equity"]) - 1.0
            assert ret == float(row["daily_return"])
            days, rets = found.setdefault(row["range"], {}).setdefault(int(row["point"]), ([], []))
            days.append(row["day"])
            rets.append(ret)
    return found


def calmar(returns):
    """Calmar ratio of each column of a (days x points) array of returns, compounded from 1: the annualised
    return (growth ** (252 / days) - 1) over the depth of the maximum drawdown of the path (its first peak the
    starting 1); NaN without a drawdown."""
    path = np.cumprod(1.0 + returns, axis=0)
    peaks = np.maximum.accumulate(np.vstack([np.ones((1, returns.shape[1])), path]), axis=0)[1:]
    depth = np.min(path / peaks - 1.0, axis=0)
    yearly = path[-1] ** (TRADING_DAYS / float(returns.shape[0])) - 1.0
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(depth < 0, yearly / np.abs(depth), np.nan)


def neighbours(point):
    a, b = point
    return [(a + da, b + db) for da, db in ((-1, 0), (1, 0), (0, -1), (0, 1))
            if 0 <= a + da < SHAPE[0] and 0 <= b + db < SHAPE[1]]


def choice(figures, points, pool, ranked):
    """The sweep's rule on one set of figures ({point: figure}, NaN: none): the median of the figure over each
    point of the pool and its neighbours that have one; among the ranked points with a figure the best median,
    then the best figure, then the earliest point."""
    known = dict((p, figures[p]) for p in pool if not math.isnan(figures[p]))
    medians = dict((p, float(np.median([known[p]] + [known[q] for q in neighbours(p) if q in known])))
                   for p in known)
    candidates = [p for p in points if p in ranked and p in known]
    return min(candidates, key=lambda p: (-medians[p], -known[p], p))


def pbo(matrix, points, pool, ranked):
    """CSCV (Bailey, Borwein, Lopez de Prado and Zhu, "The probability of backtest overfitting"):
    1. M, T x N returns; the first T mod S days dropped, the rest cut into S blocks of equal length.
    2. For every set C of S/2 blocks (in-sample J, its days in time order) and its complement (out of sample):
    3. R_n the figure of column n on J, R'_n on the complement;
    4. n* the column the selection rule picks on R;
    5. w = (the rank of R'_{n*} among the N competing columns, ascending, ties at their midrank) / (N + 1),
       lambda = ln(w / (1 - w));
    6. PBO = the integral of the density of lambda up to 0: the share of the sets with lambda < 0, the sets with
       lambda exactly 0 (the chosen point at the median) counting one half.
    Here N is the ranked points (the choice is among them), NaN figures rank lowest."""
    days = matrix.shape[0]
    length = days // BLOCKS
    used = matrix[days - length * BLOCKS:]
    blocks = [used[i * length:(i + 1) * length] for i in range(BLOCKS)]
    competing = [j for j, p in enumerate(points) if p in ranked]
    n = len(competing)
    below = at = count = 0
    for chosen_blocks in itertools.combinations(range(BLOCKS), BLOCKS // 2):
        rest = [b for b in range(BLOCKS) if b not in chosen_blocks]
        inside = calmar(np.vstack([blocks[b] for b in chosen_blocks]))
        outside = calmar(np.vstack([blocks[b] for b in rest]))
        winner = points.index(choice(dict(zip(points, inside)), points, pool, ranked))
        field = np.where(np.isnan(outside[competing]), -np.inf, outside[competing])
        won = -np.inf if math.isnan(outside[winner]) else outside[winner]
        rank = (field < won).sum() + ((field == won).sum() + 1) / 2.0
        w = rank / (n + 1.0)
        logit = math.log(w / (1 - w))
        below += logit < 0
        at += logit == 0
        count += 1
    return (below + 0.5 * at) / count


def deflated_sharpe(matrix, chosen):
    """The deflated Sharpe ratio (Bailey and Lopez de Prado, "The deflated Sharpe ratio: correcting for
    selection bias, backtest overfitting and non-normality"), per day:
    SR_n = mean(r_n) / std(r_n) (ddof 1) for each of the N trials; V = var(SR_n) (ddof 1);
    SR_0 = sqrt(V) ((1 - g) Z^-1(1 - 1/N) + g Z^-1(1 - 1/(N e))), g the Euler-Mascheroni constant;
    DSR = Z((SR* - SR_0) sqrt(T - 1) / sqrt(1 - skew SR* + (kurt - 1) / 4 SR*^2)), SR* the chosen point's, its
    returns' skewness and (non-excess) kurtosis the biased sample moments, T its days."""
    ratios = matrix.mean(axis=0) / matrix.std(axis=0, ddof=1)
    trials = matrix.shape[1]
    variance = ratios.var(ddof=1)
    gamma = np.euler_gamma
    benchmark = math.sqrt(variance) * ((1 - gamma) * stats.norm.ppf(1 - 1.0 / trials)
                                       + gamma * stats.norm.ppf(1 - 1.0 / (trials * math.e)))
    r = matrix[:, chosen]
    d = r - r.mean()
    skew = (d ** 3).mean() / (d ** 2).mean() ** 1.5
    kurt = (d ** 4).mean() / (d ** 2).mean() ** 2
    sr = ratios[chosen]
    return stats.norm.cdf((sr - benchmark) * math.sqrt(len(r) - 1) / math.sqrt(1 - skew * sr + (kurt - 1) / 4 * sr ** 2))


def test_the_odds_recomputed_from_the_daily_returns_file_under_the_ranking_s_own_rule(swept):
    document = read_json(swept / "sweep.json")
    overfit = document["overfit"]
    rows = dict((r["point"], r) for r in document["rows"])
    series = read_daily(swept / "daily_returns.csv.gz")["range"]
    numbers = sorted(series)
    assert all(series[p][0] == series[numbers[0]][0] for p in numbers)        # one day axis
    matrix = np.column_stack([series[p][1] for p in numbers])
    point = dict((p, ((p - 1) // SHAPE[1], (p - 1) % SHAPE[1])) for p in numbers)
    points = [point[p] for p in numbers]
    pool = set(point[p] for p in numbers if rows[p]["calmar"] is not None)
    ranked = set(point[p] for p in numbers if rows[p]["rank"] is not None)
    dropped = pool - ranked
    assert dropped and len(ranked) >= 2                       # --require dropped points, and left a choice
    assert document["constraints"]["dropped"]["range"]["max_drawdown>=-0.06"] == len(dropped)

    found = pbo(matrix, points, pool, ranked)
    assert overfit["pbo"]["pbo"] == pytest.approx(found, abs=1e-9)
    assert (overfit["pool"], overfit["candidates"], overfit["pbo"]["points"]) == (len(pool), len(ranked), len(ranked))
    # the same splits choosing with the dropped points left out of the medians: another number
    assert abs(pbo(matrix, [p for p in points if p in ranked], ranked, ranked) - found) > 0.005

    chosen = numbers.index(document["best"]["point"])
    dsr = overfit["deflated_sharpe"]
    assert (dsr["trials"], overfit["trials"]) == (len(numbers), len(numbers))   # one set: trials and variance
    assert dsr["deflated_sharpe"] == pytest.approx(deflated_sharpe(matrix, chosen), abs=1e-9)
    # the page's card, the verdict and sweep.json show one number under one name
    share = "%d%%" % int(math.floor(found * 100 + 0.5))
    assert overfit["verdict"]["text"].startswith("probability of back-test overfitting %s" % share)
    page = io.open(str(swept / "sweep.html"), encoding="utf-8").read()
    assert page.count('<div class="k">probability of back-test overfitting</div><div class="v ">%s</div>' % share) == 2
