"""The odds that a sweep's choice is overfit, from the daily returns of its points on one range.

- `daily_returns`, `returns_matrix`: a point's equity series (indexed by bar time) as returns of
  the close of each trading day, the first day's from the starting cash; all the points of a sweep
  on one day axis, the points that cannot give one left out with the reason.
- `pbo`: the probability of back-test overfitting by combinatorially symmetric cross-validation
  (CSCV; Bailey, Borwein, Lopez de Prado and Zhu, "The probability of backtest overfitting").
- `deflated_sharpe`, `deflated_sharpe_of`: the deflated Sharpe ratio of the chosen point (Bailey
  and Lopez de Prado, "The deflated Sharpe ratio: correcting for selection bias, backtest
  overfitting and non-normality").
- `rank_correlation`, `fold_ranks`: Spearman's rank correlation between the in-sample and the
  out-of-sample figures of all the points, and for each walk-forward fold the out-of-sample rank
  of the in-sample winner.
- `verdict`: one sentence from these numbers (the texts: `VERDICTS`); `assess`: all of it at once.

Conventions, the same in every function:

- Units. Returns are simple daily returns (0.01 is +1 %). Every Sharpe ratio is per day, mean over
  standard deviation (ddof=1) of the daily returns, no risk-free rate; it is annualised only in
  the fields named ``*_annualised``, by sqrt(`periods_per_year`) (`TRADING_DAYS_PER_YEAR`, by
  default: the report's trading days to a year, report.risk.TRADING_DAYS, so that a sweep's annualised
  Sharpe ratio is the one its back-test report gives). A variance of
  Sharpe ratios is in daily units (annualised: times periods_per_year). Skewness and kurtosis are
  the sample moments scipy.stats.skew and scipy.stats.kurtosis(fisher=False) give: the kurtosis of
  a normal distribution is 3, not 0.
- Ranks. A rank is ascending as in the paper: 1 is the worst of N points, N the best; tied
  figures share the mean of the ranks they span (the midrank, scipy.stats.rankdata's "average").
  A "place" counts from the best: place = N + 1 - rank (1 is the best, as the sweep's table).
  The relative rank is omega = rank / (N + 1), inside (0, 1); its logit is
  lambda = ln(omega / (1 - omega)), negative below the median, 0 at it, positive above.
- Choice. The in-sample winner is the point with the highest figure; among equal figures the
  earliest point (the sweep's own tie rule). A figure that cannot be computed (NaN) ranks below
  every other one.
- PBO. The share of the splits where the in-sample winner ranks below the median out of sample
  (lambda < 0), a split where it ranks exactly at the median (lambda = 0) counting one half. The
  paper defines PBO as the integral up to 0 of the logits' density, where the single value 0 has
  no weight; here it has some, since points that trade alike tie and N may be odd. Counting it
  one half keeps the figure of a choice among random points at 0.5 in expectation and makes that
  of a choice among identical points exactly 0.5, for every N; counting it wholly would give
  (N + 1) / 2N for random points (2/3 for three) and 1 for identical ones, not at all
  (N - 1) / 2N and 0. The results carry both counts, `below_median` and `at_median`, so that
  either other estimate can be read off.

Every result is plain numbers and lists (JSON-ready through ``as_dict()``; a NamedTuple itself
would be written as a list by json): a figure that cannot be computed is None beside a reason
text, never NaN. numpy, pandas and scipy only; runs on CPython 3.6 (numpy 1.19, pandas 1.1,
scipy 1.5) as on current versions.
"""
import collections
import itertools
import json
import math
import typing

import numpy as np
import pandas as pd
from scipy import special

from .. import display
from ..report import risk

from ..i18n import N_, Joined, Text, _

TRADING_DAYS_PER_YEAR = risk.TRADING_DAYS
DEFAULT_BLOCKS = 16
MAX_BLOCKS = 20              # C(20, 10) = 184,756 splits; C(22, 11) would be 705,432
MIN_BLOCK_DAYS = 2
# Splits ranked at once: the in/out-of-sample figures of a chunk are arrays of about 65,536
# numbers, whatever the number of points (small arrays stay in cache and need no fresh pages).
CHUNK_CELLS = 1 << 16


# ---------------------------------------------------------------------------------------------
# Daily returns


def day_closes(equity):
    """The equity at the close of each trading day: the last value of each calendar day of an
    equity series indexed by bar time (a Series, a DataFrame with an "equity" column such as a
    run's `equity`, or (time, value) pairs). A pandas Series indexed by the days (midnight)."""
    if isinstance(equity, pd.DataFrame):
        if "equity" not in equity.columns:
            raise ValueError("the equity frame has no equity column")
        series = equity["equity"]
    elif isinstance(equity, pd.Series):
        series = equity
    else:
        pairs = list(equity)
        series = pd.Series([float(v) for _, v in pairs], index=pd.DatetimeIndex([t for t, _ in pairs]))
    if not len(series):
        raise ValueError(Text(N_("its equity has no bars")))
    series = pd.Series(np.asarray(series, dtype=float), index=pd.DatetimeIndex(series.index))
    series = series.sort_index(kind="mergesort")
    days = series.index.normalize()
    last = np.append(days[1:] != days[:-1], True)     # the last bar of each day (a NaN there stays)
    return pd.Series(series.values[last], index=days[last])


def daily_returns(equity, initial_cash):
    """Simple returns of the equity's close of each trading day over the close of the day before;
    the first day's over `initial_cash`. A pandas Series indexed by the days. Raises ValueError
    (the reason) for an equity that is not a positive finite number at every close."""
    closes = day_closes(equity)
    if not (initial_cash > 0 and math.isfinite(initial_cash)):
        raise ValueError("the starting cash %r is not a positive number" % (initial_cash,))
    values = closes.values
    bad = ~np.isfinite(values) | (values <= 0)
    if bad.any():
        day = closes.index[int(np.argmax(bad))]
        wrong = float(values[bad][0])   # a number that is not one as the data files write it: NaN, Infinity
        raise ValueError(Text(N_("its equity is %s at the close of %s"), (
            display.amount(wrong) if math.isfinite(wrong) else json.dumps(wrong), _day(day))))
    return risk.daily_returns(closes, initial_cash)


class DailyReturns(typing.NamedTuple):
    """The daily returns of a sweep's points on one day axis. returns: numpy array, days x points;
    days: the days ("YYYY-MM-DD"); points: the labels of the columns; left_out: [{"point": label,
    "reason": text}] for the points that gave no series on that axis."""
    returns: typing.Any
    days: list
    points: list
    left_out: list

    def as_dict(self):
        """What sweep.json can carry (the matrix itself stays out)."""
        return collections.OrderedDict([
            ("days", len(self.days)), ("first_day", self.days[0] if self.days else None),
            ("last_day", self.days[-1] if self.days else None), ("points", _plain(self.points)),
            ("left_out", _plain(self.left_out))])


def returns_matrix(equities, initial_cash):
    """All the points of a sweep as daily returns on one day axis.

    equities: a mapping (or (label, value) pairs) from a point's label to its equity series
    (anything `day_closes` takes), or to None or a text when its run failed (the text is the
    reason). The day axis is every day on which some usable point has a close; a point that lacks
    a close on one of them, or whose equity is not a positive number, is left out with the reason,
    as is a failed run. Returns DailyReturns, the columns in the order given."""
    items = list(equities.items()) if hasattr(equities, "items") else list(equities)
    series, left_out = [], []
    for label, equity in items:
        if equity is None or isinstance(equity, str):
            left_out.append(collections.OrderedDict([("point", label), ("reason", equity or N_("its run failed"))]))
            continue
        try:
            series.append((label, daily_returns(equity, initial_cash)))
        except ValueError as error:
            left_out.append(collections.OrderedDict([("point", label), ("reason", reason_of(error))]))
    axis = pd.DatetimeIndex(sorted(set().union(*[set(s.index) for _, s in series]))) if series else pd.DatetimeIndex([])
    kept, columns = [], []
    for label, s in series:
        missing = axis.difference(s.index)
        if len(missing):
            left_out.append(collections.OrderedDict([("point", label), ("reason", Text(
                N_("its equity has no close on %d of the %d trading days (the first: %s)"),
                (len(missing), len(axis), _day(missing[0]))))]))
            continue
        kept.append(label)
        columns.append(s.reindex(axis).values)
    order = dict((label, n) for n, (label, _) in enumerate(items))
    left_out.sort(key=lambda row: order.get(row["point"], 0))
    matrix = np.column_stack(columns) if columns else np.zeros((len(axis), 0))
    return DailyReturns(returns=matrix, days=[_day(d) for d in axis], points=kept, left_out=left_out)


# ---------------------------------------------------------------------------------------------
# Figures of a set of days


class BlockFigure(object):
    """A performance figure computed from sums over blocks of days, so that the figure of any
    union of blocks comes from adding the blocks' sums: the 12,870 splits of 16 blocks then cost
    a few array additions. parts(returns) -> a tuple of arrays (one value per point) that add up
    over days; value(parts, days) -> the figure per point; loss: the figure's value below which
    a point lost money (None when the figure says nothing of that)."""

    def __init__(self, name, parts, value, loss=0.0, centred=False):
        self.name = name
        self.parts = parts
        self.value = value
        self.loss = loss
        self.centred = centred

    def __call__(self, returns):
        returns = np.asarray(returns, dtype=float)
        centre = returns.mean(axis=0) if self.centred else None
        data = returns - centre if self.centred else returns
        return self.value(self.parts(data), returns.shape[0], centre)


def _moments(data):
    return data.sum(axis=0), (data * data).sum(axis=0)


def _sharpe_value(parts, days, centre):
    """Mean over sample standard deviation, from the sums of the deviations from the column's
    whole-range mean `centre` and of their squares (exact for any shift, so no cancellation)."""
    total, squares = parts
    with np.errstate(divide="ignore", invalid="ignore"):
        deviation = total / days
        mean = centre + deviation
        variance = np.maximum(squares - total * deviation, 0.0) / (days - 1)
        sd = np.sqrt(variance)
        ratio = mean / sd
    return _flat_sharpe(ratio, mean, sd)


def _flat_sharpe(ratio, mean, sd):
    """A series that does not vary has Sharpe ratio 0 if it does not move (a point that never
    traded) and the sign of its mean times infinity otherwise."""
    flat = sd == 0
    if np.any(flat):
        ratio = np.where(flat, np.where(mean == 0, 0.0, np.where(mean > 0, np.inf, -np.inf)), ratio)
    return ratio


def _log_growth(data):
    with np.errstate(divide="ignore", invalid="ignore"):
        return (np.log1p(data).sum(axis=0),)


FIGURES = collections.OrderedDict([
    ("sharpe", BlockFigure("sharpe", _moments, _sharpe_value, centred=True)),
    ("total_return", BlockFigure("total_return", _log_growth, lambda parts, days, centre: np.expm1(parts[0]))),
    ("mean_return", BlockFigure("mean_return", lambda data: (data.sum(axis=0),),
                                lambda parts, days, centre: parts[0] / days)),
])


def _figure(figure):
    if isinstance(figure, BlockFigure) or callable(figure):
        return figure
    if figure in FIGURES:
        return FIGURES[figure]
    raise ValueError("unknown figure %r: give one of %s, a BlockFigure or a function of a (days x points) "
                     "array of returns" % (figure, ", ".join(FIGURES)))


def _figure_name(figure):
    return getattr(figure, "name", None) or getattr(figure, "__name__", None) or "custom"


def sharpe_ratios(returns):
    """The daily Sharpe ratio of every column of a (days x points) array (see the module's units);
    a column that does not vary: 0 if it does not move, else +-inf."""
    return FIGURES["sharpe"](_matrix(returns)[0])


# ---------------------------------------------------------------------------------------------
# Ranks


def ranks(values):
    """Ascending ranks from 1, ties sharing their midrank; NaN ranks lowest (as -inf)."""
    values = _finite_or_low(np.asarray(values, dtype=float))
    unique, inverse, counts = np.unique(values, return_inverse=True, return_counts=True)
    ends = np.cumsum(counts)
    return (ends - (counts - 1) / 2.0)[inverse.reshape(-1)]


def _finite_or_low(values):
    return np.where(np.isnan(values), -np.inf, values)


def _logit(rank, n):
    omega = rank / (n + 1.0)
    return np.log(omega / (1.0 - omega))


def _winner_ranks(inside, outside, choose, competing=None):
    """For each split (a row): the winner in-sample, its midrank out of sample among the competing
    columns of the row (all of them when ``competing`` is None; else an array of column indexes)."""
    raw = inside
    inside = _finite_or_low(inside)
    outside = _finite_or_low(outside)
    columns = np.arange(inside.shape[1]) if competing is None else competing
    if choose is None:
        winners = columns[np.argmax(inside[:, columns], axis=1)]
    else:
        winners = np.asarray(choose(raw), dtype=int).reshape(-1)
        if winners.shape[0] != inside.shape[0] or winners.min() < 0 or winners.max() >= inside.shape[1]:
            raise ValueError("choose must give one point (a column index) per split")
    rows = np.arange(inside.shape[0])
    won = outside[rows, winners]
    field = outside[:, columns]
    below = (field < won[:, None]).sum(axis=1)
    equal = (field == won[:, None]).sum(axis=1)
    return winners, below + (equal + 1) / 2.0, inside[rows, winners], won


# ---------------------------------------------------------------------------------------------
# CSCV


class Overfitting(typing.NamedTuple):
    """The outcome of `pbo`. Per split (lists in split order, see `splits_of`): winners (the
    column of the in-sample winner), oos_ranks (its midrank out of sample, 1 = worst, N = best),
    relative_ranks (omega), logits (lambda), is_figures and oos_figures (the winner's figure in
    and out of sample; None where not finite)."""
    pbo: float
    splits: int
    blocks: int
    block_days: int
    days: int                 # the days in the blocks
    days_left_out: int        # the earliest days, fewer than a block, that no block holds
    points: int
    figure: str
    below_median: int         # splits with lambda < 0
    at_median: int            # splits with lambda == 0, counted one half
    loss_share: typing.Any    # share of splits where the winner lost out of sample (None: figure says not)
    degradation: typing.Any   # {"slope", "intercept"}: out-of-sample on in-sample figure of the winners
    winners: list
    oos_ranks: list
    relative_ranks: list
    logits: list
    is_figures: list
    oos_figures: list

    def as_dict(self):
        return _plain(self)


def binomial(n, k):
    return math.factorial(n) // (math.factorial(k) * math.factorial(n - k))


def check_blocks(blocks, days=None, min_block_days=MIN_BLOCK_DAYS):
    """Refuse a number of blocks that CSCV cannot use (with `days` days of returns, when given):
    ValueError, the reason. Each block holds at least `min_block_days` days, and each half of the
    blocks at least 2 (a standard deviation)."""
    if isinstance(blocks, bool) or not isinstance(blocks, (int, np.integer)):
        raise ValueError("the number of blocks must be an even integer, not %r" % (blocks,))
    if blocks < 2 or blocks % 2:
        raise ValueError("the number of blocks must be even and at least 2 (got %d): half of them are "
                         "in-sample, half out of sample" % blocks)
    if blocks > MAX_BLOCKS:
        raise ValueError("%d blocks would make %d splits; at most %d blocks (%d splits)"
                         % (blocks, binomial(blocks, blocks // 2), MAX_BLOCKS, binomial(MAX_BLOCKS, MAX_BLOCKS // 2)))
    if min_block_days < 1:
        raise ValueError("a block must hold at least 1 day (got %r)" % (min_block_days,))
    if days is None:
        return
    length = max(min_block_days, 2 if blocks == 2 else 1)
    if days < blocks * length:
        raise ValueError(Text(N_("%d blocks of at least %d day(s) need %d days of returns; there are %d"),
                              (blocks, length, blocks * length, days)))


def splits_of(blocks):
    """The splits, in their order: every set of half of the blocks (numbered 0 from the earliest)
    as the in-sample set, in lexicographic order (itertools.combinations); an array, splits x
    blocks/2. The out-of-sample set of a split is the other half, which is itself a split."""
    return np.array(list(itertools.combinations(range(blocks), blocks // 2)), dtype=np.intp).reshape(-1, blocks // 2)


def pbo(returns, blocks=DEFAULT_BLOCKS, figure="sharpe", choose=None, min_block_days=MIN_BLOCK_DAYS,
        competing=None):
    """The probability of back-test overfitting of choosing the best of the points, by CSCV.

    returns: days x points (DailyReturns, a numpy array or a DataFrame), points >= 2. The days are
    cut into `blocks` consecutive blocks of equal length (the earliest days that do not fill one
    are left out, so that the blocks end on the last day); for every choice of half of the blocks
    as the in-sample set (the rest out of sample), the figure of every point on each set, the
    in-sample winner, its rank out of sample. See the module's text for the ranks, ties and the
    count of the median.

    figure: "sharpe" (daily Sharpe ratio, default), "total_return" (compounded over the set's
    days), "mean_return", a BlockFigure, or any function f(array days x points) -> one figure per
    point (then computed split by split on the set's days in time order: slower, for figures such
    as a drawdown that do not add up over blocks), or such a function with a method
    of_blocks(returns, blocks, length) -> of(sets) giving the figure of every point on each set of
    blocks (a row of block numbers, ascending) at once.
    choose: None (the best in-sample figure, the earliest of equals) or a function of the in-sample
    figures (array splits x points, NaN where a figure cannot be computed) giving the chosen column of
    each split, for a choice such as the sweep's neighbour median.
    competing: None (every point competes) or the columns (indexes, ascending) the choice chooses
    among; the others only inform it (a neighbour's figure in a median). The winner's rank out of
    sample, and N, are among the competing columns.
    Raises ValueError for an odd, too small or too large number of blocks, too few days for it,
    fewer than two points or returns that are not finite."""
    matrix, _ = _matrix(returns)
    days, columns = matrix.shape
    check_blocks(blocks, days, min_block_days)
    competing = None if competing is None else np.asarray(competing, dtype=np.intp).reshape(-1)
    points = columns if competing is None else len(competing)
    if points < 2:
        raise ValueError(Text(N_("a choice needs at least 2 points to choose from (got %d)"), (points,)))
    if not np.isfinite(matrix).all():
        raise ValueError(Text(N_("the returns must be finite numbers")))
    figure = _figure(figure)
    length = days // blocks
    skipped = days - length * blocks
    used = matrix[skipped:]
    combos = splits_of(blocks)
    complements = combos[::-1]      # combinations in lexicographic order: the last is the first's complement
    count = combos.shape[0]
    if isinstance(figure, BlockFigure):
        of = _block_figures(figure, used, blocks, length)
    elif hasattr(figure, "of_blocks"):
        # a figure that combines summaries of its blocks in their order (such as a drawdown)
        of = figure.of_blocks(used, blocks, length)
    else:
        of = _split_figures(figure, used, blocks, length)
    step = max(1, CHUNK_CELLS // columns)
    parts = [_winner_ranks(of(combos[start:start + step]), of(complements[start:start + step]), choose, competing)
             for start in range(0, count, step)]
    winners, rank, won_in, won_out = [np.concatenate(p) for p in zip(*parts)]
    middle = (points + 1) / 2.0
    below = int((rank < middle).sum())
    at = int((rank == middle).sum())
    loss = getattr(figure, "loss", None)
    return Overfitting(
        pbo=(below + 0.5 * at) / count, splits=count, blocks=blocks, block_days=length, days=length * blocks,
        days_left_out=skipped, points=points, figure=_figure_name(figure), below_median=below, at_median=at,
        loss_share=None if loss is None else float((won_out < loss).mean()),
        degradation=_fit(won_in, won_out), winners=winners.tolist(), oos_ranks=rank.tolist(),
        relative_ranks=(rank / (points + 1.0)).tolist(), logits=_logit(rank, points).tolist(),
        is_figures=_finite_list(won_in), oos_figures=_finite_list(won_out))


def _block_figures(figure, used, blocks, length):
    """of(sets): the figure of every point on each set of blocks (a row of block numbers)."""
    centre = used.mean(axis=0) if figure.centred else None
    data = used - centre if figure.centred else used
    stacked = data.reshape(blocks, length, data.shape[1])
    by_block = [figure.parts(stacked[b]) for b in range(blocks)]
    count = len(by_block[0])
    sums = np.stack([np.concatenate(parts) for parts in by_block])    # blocks x (parts x points)
    days = length * (blocks // 2)

    def of(sets):
        # the blocks added one position at a time, in the same order for every point: points with
        # the same returns get the same figure to the last bit, so that their tie is seen
        total = sums[sets[:, 0]]
        for j in range(1, sets.shape[1]):
            total += sums[sets[:, j]]
        return figure.value(tuple(np.split(total, count, axis=1)), days, centre)

    return of


def _split_figures(figure, used, blocks, length):
    """of(sets) for any function of the returns: called on each set's days, in time order."""
    rows = np.arange(used.shape[0]).reshape(blocks, length)

    def of(sets):
        return np.array([np.asarray(figure(used[rows[one].reshape(-1)]), dtype=float).reshape(-1) for one in sets])

    return of


def _fit(x, y):
    ok = np.isfinite(x) & np.isfinite(y)
    x, y = x[ok], y[ok]
    if len(x) < 2 or np.all(x == x[0]):
        return None
    dx = x - x.mean()
    slope = float((dx * (y - y.mean())).sum() / (dx * dx).sum())
    return collections.OrderedDict([("slope", slope), ("intercept", float(y.mean() - slope * x.mean()))])


# ---------------------------------------------------------------------------------------------
# Deflated Sharpe ratio


class DeflatedSharpe(typing.NamedTuple):
    """The outcome of `deflated_sharpe`: deflated_sharpe is the probability that the chosen
    point's true Sharpe ratio exceeds the expected maximum of `trials` tries without skill (None,
    with `reason`, when it cannot be computed); probabilistic_sharpe the probability that it
    exceeds 0 (no selection). Sharpe ratios per day and annualised, as named."""
    deflated_sharpe: typing.Any
    reason: typing.Any
    probabilistic_sharpe: typing.Any
    sharpe_daily: typing.Any
    sharpe_annualised: typing.Any
    expected_max_sharpe_daily: typing.Any
    expected_max_sharpe_annualised: typing.Any
    sharpe_variance_daily: float
    standard_error_daily: typing.Any   # of the Sharpe ratio estimate, with skewness and kurtosis
    z: typing.Any
    trials: int
    days: int
    skewness: float
    kurtosis: float
    periods_per_year: float

    def as_dict(self):
        return _plain(self)


def expected_max_sharpe(trials, sharpe_variance):
    """The expected maximum of `trials` Sharpe ratio estimates of true Sharpe ratio 0 and variance
    `sharpe_variance` across the trials (any unit; the result is in the same): sqrt(V) times
    ((1 - gamma) Z^-1(1 - 1/N) + gamma Z^-1(1 - 1/(N e))), gamma the Euler-Mascheroni constant,
    Z^-1 the standard normal quantile. One trial: 0 (nothing was chosen)."""
    if trials < 1:
        raise ValueError("the number of trials must be at least 1 (got %r)" % (trials,))
    if sharpe_variance < 0:
        raise ValueError("a variance cannot be negative (got %r)" % (sharpe_variance,))
    if trials == 1:
        return 0.0
    gamma = np.euler_gamma
    return float(math.sqrt(sharpe_variance) * ((1 - gamma) * special.ndtri(1 - 1.0 / trials)
                                               + gamma * special.ndtri(1 - 1.0 / (trials * math.e))))


def probabilistic_sharpe(sharpe, benchmark, days, skewness=0.0, kurtosis=3.0):
    """P(true Sharpe ratio > benchmark) from `days` daily returns of per-day Sharpe ratio `sharpe`,
    skewness and kurtosis (normal: 0 and 3): Z((SR - SR*) sqrt(T - 1) / sqrt(1 - skew SR +
    (kurt - 1) / 4 SR^2)). Returns (probability, z, standard error of SR) or raises ValueError."""
    if days < 2:
        raise ValueError(Text(N_("a Sharpe ratio's error needs at least 2 days (got %d)"), (days,)))
    spread = 1.0 - skewness * sharpe + (kurtosis - 1.0) / 4.0 * sharpe * sharpe
    if not spread > 0:
        raise ValueError(Text(N_("the skewness %.3g and kurtosis %.3g leave no positive variance of the Sharpe "
                                 "ratio %.3g"), (skewness, kurtosis, sharpe)))
    error = math.sqrt(spread / (days - 1.0))
    z = (sharpe - benchmark) / error
    return float(special.ndtr(z)), float(z), error


def deflated_sharpe(sharpe, trials, days, sharpe_variance, skewness=0.0, kurtosis=3.0,
                    periods_per_year=TRADING_DAYS_PER_YEAR):
    """The deflated Sharpe ratio of a chosen point: `sharpe` its per-day Sharpe ratio over `days`
    daily returns, `trials` the points tried (failed ones included), `sharpe_variance` the variance
    of the trials' per-day Sharpe ratios, its returns' skewness and (non-excess) kurtosis. An
    annualised Sharpe ratio S gives S / sqrt(periods_per_year) per day, an annualised variance V
    gives V / periods_per_year. Returns DeflatedSharpe."""
    root = math.sqrt(periods_per_year)
    benchmark = expected_max_sharpe(trials, sharpe_variance)
    known = math.isfinite(sharpe)
    fields = dict(sharpe_daily=float(sharpe) if known else None,
                  sharpe_annualised=float(sharpe) * root if known else None,
                  expected_max_sharpe_daily=benchmark, expected_max_sharpe_annualised=benchmark * root,
                  sharpe_variance_daily=float(sharpe_variance), trials=int(trials), days=int(days),
                  skewness=float(skewness), kurtosis=float(kurtosis), periods_per_year=periods_per_year)
    if not known:
        return DeflatedSharpe(deflated_sharpe=None, reason=N_("its daily returns do not vary, so it has no Sharpe ratio"),
                              probabilistic_sharpe=None, standard_error_daily=None, z=None, **fields)
    try:
        chance, z, error = probabilistic_sharpe(sharpe, benchmark, days, skewness, kurtosis)
        plain, _, _ = probabilistic_sharpe(sharpe, 0.0, days, skewness, kurtosis)
    except ValueError as why:
        return DeflatedSharpe(deflated_sharpe=None, reason=reason_of(why), probabilistic_sharpe=None,
                              standard_error_daily=None, z=None, **fields)
    return DeflatedSharpe(deflated_sharpe=chance, reason=None, probabilistic_sharpe=plain, standard_error_daily=error,
                          z=z, **fields)


def moments(series):
    """(skewness, kurtosis) of a series as scipy.stats.skew and kurtosis(fisher=False): the biased
    sample moments m3 / m2^1.5 and m4 / m2^2; None for a series that does not vary."""
    x = np.asarray(series, dtype=float)
    d = x - x.mean()
    m2 = (d * d).mean()
    if m2 == 0:
        return None
    return float((d ** 3).mean() / m2 ** 1.5), float((d ** 4).mean() / m2 ** 2)


def deflated_sharpe_of(returns, chosen, trials=None, periods_per_year=TRADING_DAYS_PER_YEAR):
    """The deflated Sharpe ratio of column `chosen` of a (days x points) matrix of daily returns
    (DailyReturns: `chosen` is a label of its points; otherwise a column index): the variance of
    the Sharpe ratios over all the columns (ddof=1; 0 for one column), `trials` by default the
    number of columns. Returns DeflatedSharpe."""
    matrix, labels = _matrix(returns)
    column = _column(chosen, labels, matrix.shape[1])
    ratios = sharpe_ratios(matrix)
    finite = ratios[np.isfinite(ratios)]
    variance = float(np.var(finite, ddof=1)) if len(finite) > 1 else 0.0
    shape = moments(matrix[:, column])
    skewness, kurtosis = shape if shape is not None else (0.0, 3.0)
    sharpe = float(ratios[column]) if shape is not None else float("nan")
    return deflated_sharpe(sharpe, trials if trials is not None else matrix.shape[1], matrix.shape[0], variance,
                           skewness, kurtosis, periods_per_year)


# ---------------------------------------------------------------------------------------------
# In and out of sample


class Correlation(typing.NamedTuple):
    """Spearman's rank correlation of the points' in-sample and out-of-sample figures: rho and
    its two-sided p-value (Student's t with n - 2 degrees of freedom, as scipy.stats.spearmanr),
    over `points` points with both figures; None with `reason` when it cannot be computed."""
    rho: typing.Any
    p_value: typing.Any
    points: int
    reason: typing.Any

    def as_dict(self):
        return _plain(self)


def _pairs(in_sample, out_of_sample):
    if len(in_sample) != len(out_of_sample):
        raise ValueError("in-sample and out-of-sample figures of different numbers of points (%d and %d)"
                         % (len(in_sample), len(out_of_sample)))
    keep = [n for n, (a, b) in enumerate(zip(in_sample, out_of_sample)) if _usable(a) and _usable(b)]
    return keep, np.array([float(in_sample[n]) for n in keep]), np.array([float(out_of_sample[n]) for n in keep])


def _usable(value):
    return value is not None and math.isfinite(float(value))


def rank_correlation(in_sample, out_of_sample):
    """Spearman's rho between two lists of figures of the same points (None or NaN: the point is
    left out). Returns Correlation."""
    keep, a, b = _pairs(in_sample, out_of_sample)
    n = len(keep)
    if n < 3:
        return Correlation(None, None, n, "a rank correlation needs at least 3 points with both figures (got %d)" % n)
    for values, where in ((a, "in-sample"), (b, "out-of-sample")):
        if np.all(values == values[0]):
            return Correlation(None, None, n, "the %s figures of all %d points are equal" % (where, n))
    ra, rb = ranks(a), ranks(b)
    da, db = ra - ra.mean(), rb - rb.mean()
    rho = float((da * db).sum() / math.sqrt((da * da).sum() * (db * db).sum()))
    rho = max(-1.0, min(1.0, rho))
    if abs(rho) == 1.0:
        p = 0.0
    else:
        t = rho * math.sqrt((n - 2) / (1.0 - rho * rho))
        p = float(2 * special.stdtr(n - 2, -abs(t)))
    return Correlation(rho, p, n, None)


class FoldRank(typing.NamedTuple):
    """One walk-forward fold: the in-sample winner (`chosen`, a column index), its figures, its
    out-of-sample rank among the `points` points with both figures (midrank, 1 = worst), place
    (1 = best), relative rank omega and logit lambda, whether it fell below / exactly at the
    median, and the fold's rank correlation; None fields with `reason` when it cannot be ranked."""
    fold: int
    points: int
    chosen: typing.Any
    in_sample_figure: typing.Any
    out_of_sample_figure: typing.Any
    oos_rank: typing.Any
    oos_place: typing.Any
    relative_rank: typing.Any
    logit: typing.Any
    below_median: typing.Any
    at_median: typing.Any
    spearman: Correlation
    reason: typing.Any

    def as_dict(self):
        return _plain(self)


def fold_ranks(folds):
    """For each fold, given as (in_sample, out_of_sample) or (in_sample, out_of_sample, chosen)
    (lists of one figure per point, None where a run failed; chosen: the column the sweep chose,
    by default the best in-sample figure, the earliest of equals), where the in-sample winner
    ranks out of sample. Returns a list of FoldRank."""
    found = []
    for number, fold in enumerate(folds):
        in_sample, out_of_sample = fold[0], fold[1]
        chosen = fold[2] if len(fold) > 2 else None
        keep, a, b = _pairs(in_sample, out_of_sample)
        spearman = rank_correlation(in_sample, out_of_sample)
        empty = dict(fold=number + 1, points=len(keep), spearman=spearman, oos_rank=None, oos_place=None,
                     relative_rank=None, logit=None, below_median=None, at_median=None)
        if chosen is None:
            if not keep:
                found.append(FoldRank(chosen=None, in_sample_figure=None, out_of_sample_figure=None,
                                      reason=N_("no point has both figures"), **empty))
                continue
            chosen = keep[int(np.argmax(a))]
        if chosen not in keep:
            found.append(FoldRank(chosen=chosen, in_sample_figure=_maybe(in_sample[chosen]),
                                  out_of_sample_figure=_maybe(out_of_sample[chosen]),
                                  reason=(N_("the chosen point has no figure in sample")
                                          if not _usable(in_sample[chosen]) else
                                          N_("the chosen point has no figure out of sample")), **empty))
            continue
        n = len(keep)
        rank = float(ranks(b)[keep.index(chosen)])
        middle = (n + 1) / 2.0
        found.append(FoldRank(
            fold=number + 1, points=n, chosen=chosen, in_sample_figure=float(in_sample[chosen]),
            out_of_sample_figure=float(out_of_sample[chosen]), oos_rank=rank, oos_place=n + 1 - rank,
            relative_rank=rank / (n + 1.0), logit=float(_logit(rank, n)), below_median=rank < middle,
            at_median=rank == middle, spearman=spearman, reason=None))
    return found


# ---------------------------------------------------------------------------------------------
# Verdict

# The sentences, first match wins: a row applies when every figure it names is known and within
# [low, high) (None: no bound). Figures: pbo, dsr (the deflated Sharpe ratio), spearman (rho).
# The rule that weighs them: the PBO says whether choosing this way picks a point that stays good out of
# sample, the deflated Sharpe ratio whether the chosen point's Sharpe ratio beats the best of the trials
# made without skill; the verdict is the weaker of the two. By the PBO a choice is sound (under 0.2), a
# guess (0.2 to 0.5) or no better than random (0.5 and above); by the deflated Sharpe ratio it is sound
# (0.95 and above) or a lead to confirm (below). So a deflated Sharpe ratio can turn a sound PBO into a
# lead, and never lifts a guess or a random choice; without a PBO the deflated Sharpe ratio decides,
# without both the rank correlation.
# The thresholds:
# - pbo 0.5: a choice among points of pure noise comes out at 0.5 in expectation, among identical
#   points at exactly 0.5 (see the count of the median); at or above it, choosing the best
#   in-sample point did no better than picking one at random.
# - pbo 0.2: the PBO of one sweep of pure noise spreads widely around 0.5, since the splits share
#   their days: over 200 seeded noise sweeps of 100 points x 500 days with 16 blocks it ran from
#   0.19 to 0.81, 5 % of them under 0.29 and 1 % under 0.22 (bench/overfit.py prints this), while
#   one point with a real edge among noise gives a PBO near 0. Under 0.2 the winner stayed in the
#   better half in more than four splits of five, which 2 of the 200 noise sweeps reached; between
#   0.2 and 0.5 the choice is a guess.
# - dsr 0.95: the deflated Sharpe ratio is a probability; 0.95 is the paper's 5 % significance.
# - spearman 0 and 0.5: no or a reversed relation between the orders in and out of sample, and a
#   strong one (the usual reading of a rank correlation); used only when neither PBO nor DSR can be.
# Every sentence names the PBO by that one name and gives its number, the number the page's card shows
# (%(pbo)s as "38%"); %(dsr)s as "0.62"; %(spearman)s as "+0.35"; %(trials)s; %(reason)s.
KNOWN = (None, None)
VERDICTS = (
    ("random", {"pbo": (0.5, None), "dsr": KNOWN},
     N_("probability of back-test overfitting %(pbo)s: the best in-sample point fell below the median out of sample "
        "in %(pbo)s of the splits, so the choice is no better than a point picked at random; its deflated Sharpe "
        "ratio of %(dsr)s does not outweigh that (the weaker of the two decides)")),
    ("random", {"pbo": (0.5, None)},
     N_("probability of back-test overfitting %(pbo)s: the best in-sample point fell below the median out of sample "
        "in %(pbo)s of the splits, so the choice is no better than a point picked at random")),
    ("guess", {"pbo": (0.2, 0.5), "dsr": KNOWN},
     N_("probability of back-test overfitting %(pbo)s: the best in-sample point fell below the median out of sample "
        "in %(pbo)s of the splits; treat the choice as a guess, whatever its deflated Sharpe ratio of %(dsr)s says "
        "(the weaker of the two decides)")),
    ("guess", {"pbo": (0.2, 0.5)},
     N_("probability of back-test overfitting %(pbo)s: the best in-sample point fell below the median out of sample "
        "in %(pbo)s of the splits; treat the choice as a guess")),
    ("sound", {"pbo": (None, 0.2), "dsr": (0.95, None)},
     N_("probability of back-test overfitting %(pbo)s and deflated Sharpe ratio %(dsr)s: the best in-sample point "
        "stayed above the median out of sample in most splits, and its Sharpe ratio beats the best of %(trials)s "
        "tries without skill; the choice looks sound on these days")),
    ("lead", {"pbo": (None, 0.2), "dsr": (None, 0.95)},
     N_("probability of back-test overfitting %(pbo)s, but deflated Sharpe ratio %(dsr)s: the best in-sample point "
        "stayed above the median out of sample in most splits, but its Sharpe ratio does not clearly beat the best "
        "of %(trials)s tries without skill; treat the choice as a lead to confirm on later days")),
    ("held", {"pbo": (None, 0.2)},
     N_("probability of back-test overfitting %(pbo)s: the best in-sample point stayed above the median out of "
        "sample in most splits; the choice held up on these days (its deflated Sharpe ratio could not be "
        "computed)")),
    ("sharpe_sound", {"dsr": (0.95, None)},
     N_("deflated Sharpe ratio %(dsr)s: the choice's Sharpe ratio beats the best of %(trials)s tries without skill, "
        "but the probability of back-test overfitting could not be computed (%(reason)s)")),
    ("sharpe_luck", {"dsr": (None, 0.95)},
     N_("deflated Sharpe ratio %(dsr)s: the choice's Sharpe ratio does not clearly beat the best of %(trials)s tries "
        "without skill, and the probability of back-test overfitting could not be computed (%(reason)s); treat the "
        "choice as a guess")),
    ("order_lost", {"spearman": (None, 0.0)},
     N_("the points' order in sample was reversed out of sample (rank correlation %(spearman)s); treat the choice "
     "as a guess")),
    ("order_weak", {"spearman": (0.0, 0.5)},
     N_("the points' order in sample carried over only weakly out of sample (rank correlation %(spearman)s); treat "
     "the choice with caution")),
    ("order_kept", {"spearman": (0.5, None)},
     N_("the points largely kept their order out of sample (rank correlation %(spearman)s)")),
    ("unknown", {},
     N_("the odds that the choice is overfit could not be computed: %(reason)s")),
)


class Verdict(typing.NamedTuple):
    key: str
    text: str

    def as_dict(self):
        return _plain(self)


def verdict(pbo=None, dsr=None, spearman=None, trials=None, reason=None):
    """The sentence of `VERDICTS` for these numbers (each a number or None): the PBO, the deflated
    Sharpe ratio, Spearman's rho, the number of points tried; `reason`: why none could be computed.
    Returns Verdict(key, text)."""
    known = {"pbo": pbo, "dsr": dsr, "spearman": spearman}
    for key, conditions, text in VERDICTS:
        if all(_within(known[name], low, high) for name, (low, high) in conditions.items()):
            return Verdict(key, Text(text, _fill(pbo, dsr, spearman, trials, reason)))
    raise AssertionError("the last verdict matches everything")


def _fill(pbo, dsr, spearman, trials, reason):
    """The numbers of a verdict as its texts show them; a missing one (its row does not use it): ''."""
    return {"pbo": display.whole_percent(pbo) if pbo is not None else "",
            "kept": display.whole_percent(1 - pbo) if pbo is not None else "",
            "dsr": "%.2f" % dsr if dsr is not None else "",
            "spearman": "%+.2f" % spearman if spearman is not None else "",
            "trials": "%d" % trials if trials is not None else Text(N_("all the")),
            "reason": (reason if isinstance(reason, Text) else Text(reason)) if reason else
            Text(N_("no figure was given"))}


def _within(value, low, high):
    return value is not None and (low is None or value >= low) and (high is None or value < high)


# ---------------------------------------------------------------------------------------------
# All at once


def assess(returns, chosen, blocks=DEFAULT_BLOCKS, figure="sharpe", trials=None, in_sample=None,
           out_of_sample=None, folds=None, choose=None, periods_per_year=TRADING_DAYS_PER_YEAR, pool=None,
           competing=None):
    """The odds that `chosen` (a label of DailyReturns' points, or a column index of a matrix) is
    overfit, for sweep.json and the page: an OrderedDict of plain values.

    pbo: Overfitting.as_dict() or {"pbo": None, "reason": ...}; deflated_sharpe:
    DeflatedSharpe.as_dict() (trials: `trials`, by default the columns); rank_correlation: over
    `in_sample` / `out_of_sample` (lists of one figure per point, train/test), or None; folds:
    `fold_ranks(folds)` as dicts, or None; verdict: {"key", "text"}; returns: DailyReturns.as_dict()
    when given one. pool: the columns (indexes, ascending) the PBO's splits are made of, every one by
    default (`figure` and `choose` then see those columns only); competing: the columns among them the
    choice chooses among (indexes of `returns` too; None: the whole pool). The deflated Sharpe ratio
    counts every column of `returns` as a trial, and takes the variance of the Sharpe ratios over the
    same columns, unless `trials` names another number of trials. An odd or out-of-range `blocks` raises
    ValueError; too few days or points for the figures is a reason in the result."""
    check_blocks(blocks)
    matrix, labels = _matrix(returns)
    out = collections.OrderedDict()
    split_returns, split_competing = returns, competing
    if pool is not None:
        pool = [int(j) for j in pool]
        split_returns = matrix[:, pool]
        if competing is not None:
            place = dict((j, k) for k, j in enumerate(pool))
            split_competing = [place[int(j)] for j in competing]
    try:
        found = pbo(split_returns, blocks=blocks, figure=figure, choose=choose, competing=split_competing)
        out["pbo"] = found.as_dict()
        pbo_value, pbo_reason = found.pbo, None
    except ValueError as error:
        pbo_value, pbo_reason = None, reason_of(error)
        out["pbo"] = collections.OrderedDict([("pbo", None), ("reason", pbo_reason)])
    tried = trials if trials is not None else matrix.shape[1]
    try:
        column = _column(chosen, labels, matrix.shape[1])
        dsr = deflated_sharpe_of(matrix, column, trials=tried, periods_per_year=periods_per_year).as_dict()
    except ValueError as error:
        dsr = collections.OrderedDict([("deflated_sharpe", None), ("reason", reason_of(error))])
    out["deflated_sharpe"] = dsr
    spearman = rank_correlation(in_sample, out_of_sample) if in_sample is not None else None
    out["rank_correlation"] = spearman.as_dict() if spearman is not None else None
    fold_list = fold_ranks(folds) if folds is not None else None
    out["folds"] = [f.as_dict() for f in fold_list] if fold_list is not None else None
    if spearman is None and fold_list:
        rhos = [f.spearman.rho for f in fold_list if f.spearman.rho is not None]
        rho = float(np.median(rhos)) if rhos else None
    else:
        rho = spearman.rho if spearman is not None else None
    reasons = [r for r in (pbo_reason, dsr.get("reason")) if r]
    out["verdict"] = verdict(pbo_value, dsr.get("deflated_sharpe"), rho, tried,
                             Joined(reasons) if reasons else None).as_dict()
    if isinstance(returns, DailyReturns):
        out["returns"] = returns.as_dict()
    return out


# ---------------------------------------------------------------------------------------------
# Helpers


def _matrix(returns):
    if isinstance(returns, DailyReturns):
        return np.asarray(returns.returns, dtype=float), list(returns.points)
    if isinstance(returns, pd.DataFrame):
        return returns.to_numpy(dtype=float), list(returns.columns)
    matrix = np.asarray(returns, dtype=float)
    if matrix.ndim != 2:
        raise ValueError("the returns must be a matrix of days x points (got %d dimension(s))" % matrix.ndim)
    return matrix, None


def _column(chosen, labels, columns):
    if labels is not None and chosen in labels:
        return labels.index(chosen)
    if labels is None and isinstance(chosen, (int, np.integer)) and not isinstance(chosen, bool) \
            and 0 <= chosen < columns:
        return int(chosen)
    raise ValueError("the chosen point %r has no daily returns among the points" % (chosen,))


def reason_of(error):
    """Why a figure could not be computed, of the ValueError that said so: its Text (English in the files, the
    reader's language on screen), or its words."""
    said = error.args[0] if error.args else None
    return said if isinstance(said, Text) else str(error)


def _day(stamp):
    return pd.Timestamp(stamp).strftime("%Y-%m-%d")


def _maybe(value):
    return float(value) if _usable(value) else None


def _finite_list(values):
    return [float(v) if math.isfinite(v) else None for v in values]


def _plain(value):
    """JSON-ready: NamedTuples and mappings as OrderedDicts, numpy numbers as Python's, a float
    that is not finite as None."""
    if hasattr(value, "_asdict"):
        return collections.OrderedDict((k, _plain(v)) for k, v in value._asdict().items())
    if isinstance(value, dict):
        return collections.OrderedDict((k, _plain(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        return float(value) if math.isfinite(value) else None
    return value
