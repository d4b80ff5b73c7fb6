"""The odds that a sweep's choice is overfit (quorvane_sim.sweep.overfit): the CSCV probability of
back-test overfitting, the deflated Sharpe ratio, the rank correlation in and out of sample, the
verdict and the daily returns they are computed from, on cases with known answers. Seeded data
only; the library pieces (spearmanr, skew, kurtosis) are checked against scipy."""
import itertools
import json
import math
import statistics

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from quorvane_sim import display
from quorvane_sim.sweep import overfit

U = 1.0 / 256     # the hand case's unit of return: sums and means of these are exact in binary

# The hand case: 3 points, 4 blocks (A, B, C, D) of 2 days each, daily returns in units U. Each
# block's two days are its mean plus and minus a spread, so the block means are the round numbers.
#            A        B        C        D          block means   A   B   C   D
HAND = {"p0": [4, 2,    0, -2,   2, 0,    0, -2],  # p0:             +3  -1  +1  -1
        "p1": [3, -1,   3, -1,   2, -2,   4, 0],   # p1:             +1  +1   0  +2
        "p2": [0, -2,   3, 1,    2, 0,    1, -1]}  # p2:             -1  +2  +1   0
# By hand, with the mean daily return as the figure (the mean of a set of two blocks is the mean
# of their means), N = 3, median rank (N + 1) / 2 = 2, omega = rank / 4, lambda = ln(w / (1 - w)):
#
# split  in   in-sample means     winner             out  out-of-sample means  rank  omega  lambda
#             p0    p1    p2                              p0    p1    p2
#   1    AB   +1    +1    +0.5    p0 (tie: earlier)  CD    0    +1    +0.5     1     1/4   -1.0986 below
#   2    AC   +2    +0.5   0      p0                 BD   -1    +1.5  +1       1     1/4   -1.0986 below
#   3    AD   +1    +1.5  -0.5    p1                 BC    0    +0.5  +1.5     2     2/4    0      at
#   4    BC    0    +0.5  +1.5    p2                 AD   +1    +1.5  -0.5     1     1/4   -1.0986 below
#   5    BD   -1    +1.5  +1      p1                 AC   +2    +0.5   0       2     2/4    0      at
#   6    CD    0    +1    +0.5    p1                 AB   +1    +1    +0.5     2.5   2.5/4 +0.5108 above
#                                                                (p0 and p1 tie at +1: ranks 2 and 3)
# PBO = (3 below + 2 at the median / 2) / 6 splits = 2/3; the winner lost out of sample in splits
# 2 and 4: 2/6.
HAND_WINNERS = [0, 0, 1, 2, 1, 1]
HAND_RANKS = [1, 1, 2, 1, 2, 2.5]
HAND_LOGITS = [math.log(1 / 3.0)] * 2 + [0.0, math.log(1 / 3.0), 0.0, math.log(5 / 3.0)]


def hand_matrix():
    return np.array([HAND["p0"], HAND["p1"], HAND["p2"]], dtype=float).T * U


def test_the_hand_case_gives_the_table():
    found = overfit.pbo(hand_matrix(), blocks=4, figure="mean_return")
    assert (found.splits, found.blocks, found.block_days, found.days, found.days_left_out, found.points) == \
        (6, 4, 2, 8, 0, 3)
    assert found.winners == HAND_WINNERS
    assert found.oos_ranks == HAND_RANKS
    assert found.relative_ranks == [r / 4.0 for r in HAND_RANKS]
    assert found.logits == pytest.approx(HAND_LOGITS, abs=1e-12)
    assert (found.below_median, found.at_median) == (3, 2)
    assert found.pbo == pytest.approx(2 / 3.0)
    assert found.loss_share == pytest.approx(2 / 6.0)
    assert found.is_figures == [v * U for v in (1, 2, 1.5, 1.5, 1.5, 1)]
    assert found.oos_figures == [v * U for v in (0, -1, 0.5, -0.5, 0.5, 1)]


def direct_pbo(matrix, blocks, figure):
    """CSCV written out with plain Python, split by split: (winners, ranks, pbo)."""
    days, points = len(matrix), len(matrix[0])
    length = days // blocks
    skip = days - length * blocks
    rows = [list(range(skip + b * length, skip + (b + 1) * length)) for b in range(blocks)]
    winners, found = [], []
    for inside in itertools.combinations(range(blocks), blocks // 2):
        outside = [b for b in range(blocks) if b not in inside]
        of = [[figure([matrix[t][n] for b in chosen for t in rows[b]]) for n in range(points)]
              for chosen in (inside, outside)]
        winner = of[0].index(max(of[0]))
        won = of[1][winner]
        winners.append(winner)
        found.append(sum(v < won for v in of[1]) + (sum(v == won for v in of[1]) + 1) / 2.0)
    middle = (points + 1) / 2.0
    return winners, found, (sum(r < middle for r in found) + 0.5 * sum(r == middle for r in found)) / len(found)


def sharpe(values):
    return statistics.mean(values) / statistics.stdev(values)


def compound(values):
    growth = 1.0
    for v in values:
        growth *= 1 + v
    return growth - 1


@pytest.mark.parametrize("figure, direct", [
    ("sharpe", sharpe),
    ("total_return", compound),
    ("mean_return", statistics.mean),
    (lambda returns: returns.mean(axis=0) / returns.std(axis=0, ddof=1), sharpe),   # a plain function, split by split
])
@pytest.mark.parametrize("days, points, blocks", [(67, 7, 8), (40, 5, 4), (30, 2, 6)])
def test_cscv_matches_a_direct_computation(figure, direct, days, points, blocks):
    matrix = np.random.RandomState(days * points).normal(0.0005, 0.01, (days, points))
    winners, found, value = direct_pbo(matrix.tolist(), blocks, direct)
    result = overfit.pbo(matrix, blocks=blocks, figure=figure)
    assert result.winners == winners
    assert result.oos_ranks == found
    assert result.pbo == pytest.approx(value)
    assert result.days_left_out == days % blocks


def test_the_splits_are_every_half_of_the_blocks_once_with_its_complement():
    # The paper's count for 16 blocks: C(16, 8) = 12,870 splits.
    splits = overfit.splits_of(16)
    assert splits.shape == (12870, 8)
    assert len(set(map(tuple, splits.tolist()))) == 12870
    complements = [tuple(b for b in range(16) if b not in s) for s in splits.tolist()]
    assert complements == [tuple(s) for s in splits[::-1].tolist()]
    assert overfit.pbo(np.random.RandomState(5).normal(0, 0.01, (64, 3))).splits == 12870


def test_a_choice_rule_of_the_callers_own():
    matrix = np.random.RandomState(11).normal(0, 0.01, (48, 6))
    worst = overfit.pbo(matrix, blocks=6, choose=lambda figures: np.argmin(figures, axis=1))
    winners, found, value = direct_pbo(matrix.tolist(), 6, lambda v: -sharpe(v))
    assert (worst.winners, worst.oos_ranks) == (winners, [6 + 1 - r for r in found])


def noise(seed, days, points):
    return np.random.RandomState(seed).normal(0.0, 0.01, (days, points))


def test_points_of_pure_noise():
    # The in-sample winner of noise ranks anywhere out of sample: PBO is 0.5 in expectation, and
    # one sweep's estimate spreads widely around it (the splits share their days), so the mean
    # over 30 seeded sweeps is taken. The best of 60 noise points looks significant on its own
    # (probabilistic Sharpe ratio above 0.95) until its number of tries is held against it.
    pbos, deflated, plain = [], [], []
    for seed in range(30):
        returns = noise(seed, 320, 60)
        pbos.append(overfit.pbo(returns).pbo)
        best = int(np.argmax(overfit.sharpe_ratios(returns)))
        found = overfit.deflated_sharpe_of(returns, best)
        deflated.append(found.deflated_sharpe)
        plain.append(found.probabilistic_sharpe)
    assert 0.4 < np.mean(pbos) < 0.6
    assert np.median(plain) > 0.95
    assert np.median(deflated) < 0.75
    assert np.mean(np.array(deflated) >= 0.95) <= 0.1


def test_one_point_with_an_edge_among_noise():
    returns = noise(101, 800, 100)
    returns[:, 37] += 0.003        # a daily Sharpe ratio of about 0.3 where the others have 0
    found = overfit.pbo(returns)
    assert found.pbo < 0.05
    assert np.mean(np.array(found.winners) == 37) > 0.95
    assert found.loss_share < 0.05
    dsr = overfit.deflated_sharpe_of(returns, 37)
    assert dsr.deflated_sharpe > 0.99
    assert overfit.assess(returns, 37)["verdict"]["key"] == "sound"


def test_identical_points_are_a_coin_toss():
    # Every split: all points tie, the winner sits exactly at the median (lambda = 0), counted one half.
    column = noise(3, 96, 1)
    found = overfit.pbo(np.repeat(column, 5, axis=1))
    assert (found.pbo, found.at_median, found.below_median) == (0.5, found.splits, 0)
    assert set(found.oos_ranks) == {3.0} and set(found.logits) == {0.0}
    assert set(found.winners) == {0}


def test_a_point_that_never_trades_has_a_sharpe_ratio_of_zero():
    returns = noise(8, 64, 4)
    returns[:, 2] = 0.0
    assert overfit.sharpe_ratios(returns)[2] == 0.0
    found = overfit.pbo(returns, blocks=8)
    winners, found_ranks, _ = direct_pbo(returns.tolist(), 8, lambda v: sharpe(v) if any(v) else 0.0)
    assert (found.winners, found.oos_ranks) == (winners, found_ranks)


@pytest.mark.parametrize("blocks, days, points, message", [
    (15, 320, 3, "the number of blocks must be even and at least 2 (got 15)"),
    (0, 320, 3, "the number of blocks must be even and at least 2 (got 0)"),
    (22, 3200, 3, "22 blocks would make 705432 splits; at most 20 blocks (184756 splits)"),
    (16.0, 320, 3, "the number of blocks must be an even integer, not 16.0"),
    (True, 320, 3, "the number of blocks must be an even integer, not True"),
    (16, 31, 3, "16 blocks of at least 2 day(s) need 32 days of returns; there are 31"),
    (16, 320, 1, "a choice needs at least 2 points to choose from (got 1)"),
])
def test_refusals(blocks, days, points, message):
    with pytest.raises(ValueError) as caught:
        overfit.pbo(noise(1, days, points), blocks=blocks)
    assert str(caught.value).startswith(message)


def test_returns_that_are_not_numbers_are_refused():
    returns = noise(1, 64, 3)
    returns[5, 1] = np.nan
    with pytest.raises(ValueError, match="the returns must be finite numbers"):
        overfit.pbo(returns, blocks=4)


# The deflated Sharpe ratio paper's numerical example (Bailey and Lopez de Prado, 2014, section
# "A numerical example"): 100 trials, the best annualised Sharpe ratio 2.5 over 5 years of daily
# returns (T = 1250, 250 a year), an annualised variance of the trials' Sharpe ratios of 0.5,
# skewness -3 and kurtosis 10. The paper finds the expected maximum SR0 = 0.1132 per day and
# DSR = 0.9004: not significant at 95 %. Here: SR0 = 0.113172 per day (x sqrt(250): 1.7894 a
# year), DSR = 0.900397.
def test_the_deflated_sharpe_papers_example():
    year = 250
    found = overfit.deflated_sharpe(2.5 / math.sqrt(year), trials=100, days=1250, sharpe_variance=0.5 / year,
                                    skewness=-3, kurtosis=10, periods_per_year=year)
    assert round(found.expected_max_sharpe_daily, 4) == 0.1132
    assert round(found.expected_max_sharpe_annualised, 2) == 1.79
    assert round(found.deflated_sharpe, 4) == 0.9004
    assert found.sharpe_annualised == pytest.approx(2.5)
    assert overfit.verdict(pbo=0.1, dsr=found.deflated_sharpe, trials=100).key == "lead"


@pytest.mark.parametrize("trials, variance, expected", [
    (1, 0.5, 0.0),                 # nothing chosen: the benchmark is 0
    (2, 0.0, 0.0),                 # trials that all had the same Sharpe ratio
    (1000, 1.0, None),             # the formula itself, checked below against the normal quantiles
])
def test_expected_maximum(trials, variance, expected):
    found = overfit.expected_max_sharpe(trials, variance)
    if expected is not None:
        assert found == expected
    else:
        gamma = 0.5772156649015329
        direct = (1 - gamma) * stats.norm.ppf(1 - 1.0 / trials) + gamma * stats.norm.ppf(1 - 1 / (trials * math.e))
        assert found == pytest.approx(direct)


def test_the_chosen_points_moments_are_scipys():
    returns = noise(21, 300, 12)
    returns[:, 4] = np.random.RandomState(4).standard_t(4, 300) * 0.01 + 0.001   # fat tails
    found = overfit.deflated_sharpe_of(returns, 4, trials=40, periods_per_year=244)
    column = returns[:, 4]
    assert found.skewness == pytest.approx(stats.skew(column))
    assert found.kurtosis == pytest.approx(stats.kurtosis(column, fisher=False))
    assert found.sharpe_daily == pytest.approx(column.mean() / column.std(ddof=1))
    assert found.sharpe_annualised == pytest.approx(found.sharpe_daily * math.sqrt(244))
    ratios = returns.mean(axis=0) / returns.std(axis=0, ddof=1)
    assert found.sharpe_variance_daily == pytest.approx(ratios.var(ddof=1))
    assert (found.trials, found.days) == (40, 300)
    spread = 1 - found.skewness * found.sharpe_daily + (found.kurtosis - 1) / 4 * found.sharpe_daily ** 2
    z = (found.sharpe_daily - overfit.expected_max_sharpe(40, found.sharpe_variance_daily)) / math.sqrt(spread / 299)
    assert found.deflated_sharpe == pytest.approx(stats.norm.cdf(z))
    assert found.probabilistic_sharpe == pytest.approx(stats.norm.cdf(found.sharpe_daily / math.sqrt(spread / 299)))


@pytest.mark.parametrize("sharpe, skewness, kurtosis, reason", [
    (float("nan"), 0.0, 3.0, "its daily returns do not vary, so it has no Sharpe ratio"),
    (1.0, 3.0, 3.0, "the skewness 3 and kurtosis 3 leave no positive variance of the Sharpe ratio 1"),
])
def test_a_deflated_sharpe_ratio_that_cannot_be_computed_says_why(sharpe, skewness, kurtosis, reason):
    found = overfit.deflated_sharpe(sharpe, 10, 200, 0.001, skewness, kurtosis)
    assert (found.deflated_sharpe, found.reason) == (None, reason)
    assert json.dumps(found.as_dict(), allow_nan=False)


@pytest.mark.parametrize("a, b", [
    ([0.1, 0.4, 0.2, 0.3, -0.1, 0.05], [0.2, 0.1, 0.3, 0.35, -0.2, 0.0]),
    ([1, 2, 2, 3, 3, 3, 4], [2, 1, 1, 4, 3, 3, 5]),                   # ties on both sides
    ([1, 2, 3, 4], [4, 3, 2, 1]),                                     # reversed
    (list(noise(9, 40, 1)[:, 0]), list(noise(10, 40, 1)[:, 0])),
])
def test_rank_correlation_is_scipys_spearman(a, b):
    found = overfit.rank_correlation(a, b)
    expected = stats.spearmanr(a, b)
    assert found.rho == pytest.approx(expected[0], abs=1e-12)
    assert found.p_value == pytest.approx(expected[1], rel=1e-9, abs=1e-15)
    assert (found.points, found.reason) == (len(a), None)


def test_rank_correlation_leaves_out_points_without_both_figures():
    found = overfit.rank_correlation([0.1, None, 0.3, 0.2, float("nan"), 0.5], [0.2, 0.4, None, 0.1, 0.3, 0.6])
    expected = stats.spearmanr([0.1, 0.2, 0.5], [0.2, 0.1, 0.6])
    assert (found.rho, found.points) == (pytest.approx(expected[0]), 3)


@pytest.mark.parametrize("a, b, reason", [
    ([0.1, 0.2], [0.3, 0.1], "a rank correlation needs at least 3 points with both figures (got 2)"),
    ([0.1, 0.1, 0.1], [0.3, 0.1, 0.2], "the in-sample figures of all 3 points are equal"),
    ([0.1, 0.2, 0.3], [0.0, 0.0, 0.0], "the out-of-sample figures of all 3 points are equal"),
])
def test_rank_correlation_that_cannot_be_computed_says_why(a, b, reason):
    found = overfit.rank_correlation(a, b)
    assert (found.rho, found.p_value, found.reason) == (None, None, reason)


# folds: (in-sample, out-of-sample[, chosen]) -> chosen, out-of-sample rank (1 = worst), place (1 = best), median
@pytest.mark.parametrize("fold, chosen, rank, place, below, at", [
    (([0.3, 0.1, 0.2], [0.5, 0.1, 0.2]), 0, 3, 1, False, False),          # the winner stayed the best
    (([0.3, 0.1, 0.2], [-0.2, 0.1, 0.2]), 0, 1, 3, True, False),          # and fell to the worst
    (([0.3, 0.3, 0.2, 0.1], [0.1, 0.4, 0.1, 0.0]), 0, 2.5, 2.5, False, True),   # tied in and out: earlier, midrank
    (([0.3, 0.1, 0.2], [0.5, 0.1, 0.2], 2), 2, 2, 2, False, True),        # the sweep's own choice
    (([0.3, None, 0.2, 0.1], [0.0, 0.9, 0.1, 0.2]), 0, 1, 3, True, False),  # a failed run is left out
])
def test_fold_ranks(fold, chosen, rank, place, below, at):
    found, = overfit.fold_ranks([fold])
    assert (found.chosen, found.oos_rank, found.oos_place, found.below_median, found.at_median) == \
        (chosen, rank, place, below, at)
    n = found.points
    assert found.logit == pytest.approx(math.log((rank / (n + 1.0)) / (1 - rank / (n + 1.0))))
    assert found.reason is None


def test_a_fold_whose_choice_has_no_out_of_sample_figure():
    found, = overfit.fold_ranks([([0.1, 0.5, 0.2], [0.1, None, 0.3], 1)])
    assert (found.chosen, found.oos_rank, found.reason) == (1, None, "the chosen point has no figure out of sample")
    assert json.dumps(found.as_dict(), allow_nan=False)


# The verdict's table: every row reached. It weighs the PBO and the deflated Sharpe ratio by one rule, the
# weaker of the two decides, and names the PBO by its one name with the number the page's card shows.
PBO = "probability of back-test overfitting "


@pytest.mark.parametrize("numbers, key, text", [
    (dict(pbo=0.38), "guess",
     PBO + "38%: the best in-sample point fell below the median out of sample in 38% of the splits; treat the "
     "choice as a guess"),
    (dict(pbo=0.45, dsr=0.96, trials=36), "guess",       # a walk-forward's 45% beside a deflated Sharpe of 0.96
     PBO + "45%: the best in-sample point fell below the median out of sample in 45% of the splits; treat the "
     "choice as a guess, whatever its deflated Sharpe ratio of 0.96 says (the weaker of the two decides)"),
    (dict(pbo=0.5, dsr=0.99), "random",
     PBO + "50%: the best in-sample point fell below the median out of sample in 50% of the splits, so the choice "
     "is no better than a point picked at random; its deflated Sharpe ratio of 0.99 does not outweigh that (the "
     "weaker of the two decides)"),
    (dict(pbo=0.7), "random",
     PBO + "70%: the best in-sample point fell below the median out of sample in 70% of the splits, so the choice "
     "is no better than a point picked at random"),
    (dict(pbo=0.04, dsr=0.97, trials=36), "sound",
     PBO + "4% and deflated Sharpe ratio 0.97: the best in-sample point stayed above the median out of sample in "
     "most splits, and its Sharpe ratio beats the best of 36 tries without skill; the choice looks sound on these "
     "days"),
    (dict(pbo=0.195, dsr=0.62, trials=36), "lead",
     PBO + "20%, but deflated Sharpe ratio 0.62: the best in-sample point stayed above the median out of sample "
     "in most splits, but its Sharpe ratio does not clearly beat the best of 36 tries without skill; treat the "
     "choice as a lead to confirm on later days"),
    (dict(pbo=0.1), "held",
     PBO + "10%: the best in-sample point stayed above the median out of sample in most splits; the choice held "
     "up on these days (its deflated Sharpe ratio could not be computed)"),
    (dict(dsr=0.96, trials=8, reason="too few days"), "sharpe_sound",
     "deflated Sharpe ratio 0.96: the choice's Sharpe ratio beats the best of 8 tries without skill, but the "
     "probability of back-test overfitting could not be computed (too few days)"),
    (dict(dsr=0.3, trials=8, reason="too few days"), "sharpe_luck",
     "deflated Sharpe ratio 0.30: the choice's Sharpe ratio does not clearly beat the best of 8 tries without "
     "skill, and the probability of back-test overfitting could not be computed (too few days); treat the choice "
     "as a guess"),
    (dict(spearman=-0.3), "order_lost",
     "the points' order in sample was reversed out of sample (rank correlation -0.30); treat the choice as a guess"),
    (dict(spearman=0.2), "order_weak",
     "the points' order in sample carried over only weakly out of sample (rank correlation +0.20); treat the "
     "choice with caution"),
    (dict(spearman=0.5), "order_kept", "the points largely kept their order out of sample (rank correlation +0.50)"),
    (dict(reason="16 blocks of at least 2 day(s) need 32 days of returns; there are 20"), "unknown",
     "the odds that the choice is overfit could not be computed: 16 blocks of at least 2 day(s) need 32 days of "
     "returns; there are 20"),
])
def test_verdicts(numbers, key, text):
    assert overfit.verdict(**numbers) == (key, text)


@pytest.mark.parametrize("pbo", [0.0, 0.1, 0.19, 0.2, 0.35, 0.5, 0.8])
@pytest.mark.parametrize("dsr", [None, 0.1, 0.94, 0.95, 1.0])
def test_the_verdict_is_the_weaker_of_the_pbo_and_the_deflated_sharpe(pbo, dsr):
    """By the PBO sound < 0.2 <= guess < 0.5 <= random; by the deflated Sharpe ratio sound from 0.95, a lead
    below; the verdict is the lower class, and its text names the PBO with the card's number."""
    classes = ["random", "guess", "lead", "sound"]
    by_pbo = "sound" if pbo < 0.2 else "guess" if pbo < 0.5 else "random"
    by_dsr = "sound" if dsr is None or dsr >= 0.95 else "lead"
    found = overfit.verdict(pbo=pbo, dsr=dsr, trials=10)
    expected = min(by_pbo, by_dsr, key=classes.index)
    assert found.key == ("held" if expected == "sound" and dsr is None else expected)
    assert found.text.startswith(PBO + display.whole_percent(pbo))
    if dsr is not None:
        assert "%.2f" % dsr in found.text


def test_every_verdict_row_is_reachable_and_the_last_takes_everything():
    rows = [(row[0], sorted(row[1].items())) for row in overfit.VERDICTS]
    assert len(set(map(repr, rows))) == len(rows) and overfit.VERDICTS[-1][1] == {}


def bars(days, values):
    """An equity series of 5-minute bars: (day, [equity at each bar])."""
    times, equity = [], []
    for day, day_values in zip(days, values):
        for n, value in enumerate(day_values):
            times.append(pd.Timestamp(day) + pd.Timedelta(hours=9, minutes=35 + 5 * n))
            equity.append(value)
    return pd.Series(equity, index=pd.DatetimeIndex(times))


DAYS = ["2022-05-05", "2022-05-06", "2022-05-09"]


def test_daily_returns_are_of_each_days_close_the_first_over_the_starting_cash():
    equity = bars(DAYS, [[100000, 99000, 101000], [101500, 100000], [102000, 103020]])
    found = overfit.daily_returns(equity, 100000)
    assert [d.strftime("%Y-%m-%d") for d in found.index] == DAYS
    assert found.tolist() == pytest.approx([0.01, 100000 / 101000.0 - 1, 0.0302])
    frame = pd.DataFrame({"barpos": range(len(equity)), "equity": equity})      # a run's equity frame
    assert overfit.daily_returns(frame, 100000).tolist() == found.tolist()
    assert overfit.daily_returns(list(equity.items()), 100000).tolist() == found.tolist()


def test_a_sweeps_points_on_one_day_axis_the_failed_ones_left_out_with_the_reason():
    good = bars(DAYS, [[100000, 101000], [102010], [100000]])
    found = overfit.returns_matrix([
        (1, good), (2, None), (3, bars(DAYS[:1] + DAYS[2:], [[100000], [99000]])), (4, good * 1.01),
        (5, "the strategy refused the configuration"), (6, bars(DAYS, [[100000], [0], [100000]]))], 100000)
    assert found.points == [1, 4]
    assert found.days == DAYS
    assert found.returns.shape == (3, 2)
    assert found.returns[:, 0].tolist() == pytest.approx([0.01, 0.01, 100000 / 102010.0 - 1])
    assert found.returns[0, 1] == pytest.approx(0.0201)
    assert found.left_out == [
        {"point": 2, "reason": "its run failed"},
        {"point": 3, "reason": "its equity has no close on 1 of the 3 trading days (the first: 2022-05-06)"},
        {"point": 5, "reason": "the strategy refused the configuration"},
        {"point": 6, "reason": "its equity is 0.00 at the close of 2022-05-06"}]


def test_assess_is_json_ready_and_says_why_a_figure_is_missing():
    returns = noise(31, 20, 6)
    returns[:, 2] += 0.004
    series = dict((n + 1, pd.Series(100000 * np.cumprod(1 + returns[:, n]),
                                    index=pd.bdate_range("2022-01-04", periods=20) + pd.Timedelta(hours=15)))
                  for n in range(6))
    series[7] = None
    matrix = overfit.returns_matrix(series, 100000)
    found = overfit.assess(matrix, 3, trials=7, in_sample=[0.1, 0.2, 0.5, 0.0, 0.1, 0.3],
                           out_of_sample=[0.0, 0.1, 0.4, 0.2, None, 0.1],
                           folds=[([0.1, 0.2, 0.5], [0.0, 0.1, 0.4]), ([0.3, 0.2, 0.1], [0.1, 0.3, 0.2])])
    text = json.dumps(found, allow_nan=False)
    assert json.loads(text) == found
    assert found["pbo"] == {"pbo": None,
                            "reason": "16 blocks of at least 2 day(s) need 32 days of returns; there are 20"}
    assert found["deflated_sharpe"]["trials"] == 7 and found["deflated_sharpe"]["days"] == 20
    assert found["deflated_sharpe"]["sharpe_daily"] == pytest.approx(returns[:, 2].mean() / returns[:, 2].std(ddof=1))
    assert found["rank_correlation"]["points"] == 5
    assert [f["oos_place"] for f in found["folds"]] == [1, 3]
    assert found["returns"]["left_out"] == [{"point": 7, "reason": "its run failed"}]
    assert found["verdict"]["key"] in ("sharpe_sound", "sharpe_luck")
    assert overfit.assess(matrix, 3, blocks=4)["pbo"]["splits"] == 6
    with pytest.raises(ValueError, match="even"):
        overfit.assess(matrix, 3, blocks=5)
