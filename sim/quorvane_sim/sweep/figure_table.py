"""The figures of a sweep, in one table (TABLE): for each, how it is read from a run's summary (the
report's own figure, never computed again), where the report says why it is missing, the same figure
of buy-and-hold of the whole cash where the report has one, its label, its unit, which way is better,
its place among the figures a sweep ranks by, and the figure the odds of overfitting rank the splits by
in its stead. sweep.csv's columns (in the table's order), --rank-by's choices, --require's figures,
the page's units, colours and labels and the odds' figures are all read from here.

Needs no Dask: the command line reads it for its help."""
import collections
import typing

from ..i18n import N_
from ..report import summary_shape
from ..report.metrics import CAPITAL_USED, WHOLE_CASH
from ..report.trades import KIND_NAMES

PERCENT, AMOUNT, RATIO, COUNT = "percent", "amount", "ratio", "count"
UNITS = (PERCENT, AMOUNT, RATIO, COUNT)
HIGHER, LOWER = "higher", "lower"   # which way is better; None: neither (a count, the capital a grid used)

NO_ROUND_TRIP = "no round trip: no sale closed a buy"
NO_BENCHMARK = "the run has no buy-and-hold to compare with"


class Proxy(typing.NamedTuple):
    """What the splits of the odds of overfitting rank by for a figure a sweep ranks by: a figure the daily
    returns give on any set of days (sweep.odds computes total_return, sharpe, sortino, calmar, max_drawdown
    and return_on_peak_capital from them), and why it stands in for the figure (None: it is the figure)."""
    figure: str
    note: typing.Optional[str] = None


class Figure(typing.NamedTuple):
    """One figure of a sweep.

    name: its name (a column of sweep.csv after the range's prefix, a key of a run's figures).
    read: callable(a summary_shape view of the run's summary) -> its value (None where the report has none).
    label: its name as people read it (a catalogue text). unit: PERCENT (a fraction shown as a percentage),
    AMOUNT (CNY), RATIO or COUNT. direction: HIGHER or LOWER is better, None for neither.
    gain_or_loss: its sign is a gain or a loss (shown with its sign, red or green on the page).
    ranks: its place among the figures a sweep ranks by (--rank-by, a search's objectives; 1 is the default),
    None for one it does not rank by; every figure can be required (--require).
    proxy: the Proxy of a figure it ranks by. missing: callable(view) -> why the report has no value, or None.
    benchmark: callable(view) -> the figure of buy-and-hold of the whole cash (raises Absent where the run has
    none), or None. short: a shorter title for the page's table of the top points. top: that table shows it on
    every range beside the ranking figure.
    """
    name: str
    read: typing.Callable
    label: str
    unit: str
    direction: typing.Optional[str] = None
    gain_or_loss: bool = False
    ranks: typing.Optional[int] = None
    proxy: typing.Optional[Proxy] = None
    missing: typing.Optional[typing.Callable] = None
    benchmark: typing.Optional[typing.Callable] = None
    short: typing.Optional[str] = None
    top: bool = False


class Absent(LookupError):
    """A benchmark figure of a run without that benchmark."""


def _there(part):
    if part is None:
        raise Absent()
    return part


def _whole_cash(key):
    return lambda s: s.buy_and_hold[key] if s.buy_and_hold is not None else None


def _grid_risk(key):
    return lambda s: s.risk.grid[key] if s.risk.grid is not None else None


def _grid_risk_reason(key):
    return lambda s: s.risk.grid.reasons.get(key) if s.risk.grid is not None else None


def _held_risk(key):
    return lambda s: _there(s.risk.buy_and_hold)[key]


def _kind(kind):
    return lambda s: s.trades.by_kind.get(kind, 0)


def _said(text):
    return lambda s: text


def _capital_used_reason(s):
    return s.buy_and_hold_capital_used.reasons.get("total_return")


# In sweep.csv's order. excess_return is the return over buy-and-hold of the whole cash;
# excess_return_capital_used over buy-and-hold of the capital the grid used.
TABLE = [
    Figure("total_return", lambda s: s.result.total_return, N_("total return"), PERCENT, HIGHER, True, ranks=2,
           proxy=Proxy("total_return"), benchmark=lambda s: _there(s.buy_and_hold).total_return, top=True),
    Figure("annualised_return", lambda s: s.result.annualised_return, N_("annualised return"), PERCENT, HIGHER, True,
           ranks=3, proxy=Proxy("total_return", N_("on the same days, the annualised return orders the points as the "
                                                   "total return does")),
           benchmark=lambda s: _there(s.buy_and_hold).annualised_return),
    Figure("max_drawdown", lambda s: s.result.max_drawdown.depth, N_("max drawdown"), PERCENT, HIGHER, True, ranks=9,
           proxy=Proxy("max_drawdown"), benchmark=lambda s: _there(_there(s.buy_and_hold).max_drawdown).depth,
           top=True),
    Figure("buy_and_hold", _whole_cash("total_return"), WHOLE_CASH, PERCENT, None, True, missing=_said(NO_BENCHMARK)),
    Figure("excess_return", _whole_cash("excess_return"), N_("return over buy-and-hold of the whole cash"), PERCENT,
           HIGHER, True, ranks=7, proxy=Proxy("total_return", N_(
               "buy-and-hold of the whole cash is the same for every point, so the return over it orders the points "
               "as the total return does")), missing=_said(NO_BENCHMARK), benchmark=lambda s: 0.0,
           short=N_("over buy-and-hold, whole cash"), top=True),
] + [Figure(kind, _kind(kind), label, COUNT) for kind, label in zip(KIND_NAMES, (
    N_("first buys"), N_("fallback sells"), N_("rebound buys"), N_("bottom buys"), N_("other orders")))] + [
    Figure("fees", lambda s: s.trades.fees, N_("fees"), AMOUNT, LOWER),
    Figure("round_trips", lambda s: s.round_trips.count, N_("round trips"), COUNT),
    Figure("win_rate", lambda s: s.round_trips.win_rate, N_("win rate"), PERCENT, HIGHER, ranks=10,
           proxy=Proxy("total_return", N_("the win rate has no daily series: the splits rank by the total return")),
           missing=_said(NO_ROUND_TRIP)),
    Figure("final_equity", lambda s: s.result.final_equity, N_("final equity"), AMOUNT, HIGHER, ranks=11,
           proxy=Proxy("total_return", N_("on the same days, the final equity orders the points as the total return "
                                          "does")),
           benchmark=lambda s: _there(s.buy_and_hold).final_equity),
    Figure("calmar", _grid_risk("calmar"), N_("Calmar ratio"), RATIO, HIGHER, True, ranks=1, proxy=Proxy("calmar"),
           missing=_grid_risk_reason("calmar"), benchmark=_held_risk("calmar")),
    Figure("sharpe", _grid_risk("sharpe"), N_("Sharpe ratio"), RATIO, HIGHER, True, ranks=4,
           proxy=Proxy("sharpe", N_("the daily Sharpe ratio without the risk-free rate")),
           missing=_grid_risk_reason("sharpe"), benchmark=_held_risk("sharpe")),
    Figure("sortino", _grid_risk("sortino"), N_("Sortino ratio"), RATIO, HIGHER, True, ranks=5,
           proxy=Proxy("sortino"), missing=_grid_risk_reason("sortino"), benchmark=_held_risk("sortino")),
    Figure("annualised_volatility", _grid_risk("annualised_volatility"), N_("annualised volatility"), PERCENT, LOWER,
           missing=_grid_risk_reason("annualised_volatility")),
    Figure("peak_capital", lambda s: s.capital.peak_capital, N_("peak capital used"), AMOUNT,
           short=N_("peak capital")),
    Figure("return_on_peak_capital", lambda s: s.capital.return_on_peak_capital,
           N_("return on the peak capital used"), PERCENT, HIGHER, True, ranks=6,
           proxy=Proxy("return_on_peak_capital", N_("the return on each point's peak capital of the whole range")),
           missing=lambda s: s.capital.reasons.get("return_on_peak_capital"), short=N_("return on peak capital")),
    Figure("buy_and_hold_capital_used", lambda s: s.buy_and_hold_capital_used.total_return, CAPITAL_USED, PERCENT,
           None, True, missing=_capital_used_reason),
    Figure("excess_return_capital_used", lambda s: s.buy_and_hold_capital_used.excess_return,
           N_("return over buy-and-hold of the capital used"), PERCENT, HIGHER, True, ranks=8,
           proxy=Proxy("total_return", N_("the splits rank by the total return: buy-and-hold of the capital used "
                                          "differs from point to point and has no daily series here")),
           missing=_capital_used_reason, short=N_("over buy-and-hold, capital used"), top=True),
]

FIGURES = collections.OrderedDict((f.name, f) for f in TABLE)
# The figures a sweep ranks by, in their order; for every one of them more is better (a drawdown is a
# negative depth), which the ranking and the searches' maximising take for granted.
RANK_FIGURES = tuple(f.name for f in sorted((f for f in TABLE if f.ranks is not None), key=lambda f: f.ranks))
DEFAULT_RANK = RANK_FIGURES[0]


def unit(name):
    """The unit of a figure (None for a name that is none of the sweep's figures)."""
    found = FIGURES.get(name)
    return found.unit if found is not None else None


def figures(summary):
    """{figure: value} of a run's summary (the dict the report made), in the table's order."""
    s = summary_shape.view(summary)
    return collections.OrderedDict((f.name, f.read(s)) for f in TABLE)


def benchmark(summary):
    """{figure: its value for buy-and-hold of the whole cash} where the summary has that benchmark."""
    s = summary_shape.view(summary)
    found = collections.OrderedDict()
    for f in TABLE:
        if f.benchmark is None:
            continue
        try:
            found[f.name] = f.benchmark(s)
        except Absent:
            continue
    return found


def reasons(summary, found):
    """{figure: why it is missing} for the figures of ``found`` that are None, in the report's words."""
    s = summary_shape.view(summary)
    said = {}
    for name, value in found.items():
        figure = FIGURES[name]
        if value is None and figure.missing is not None:
            text = figure.missing(s)
            if text:
                said[name] = text
    return said
