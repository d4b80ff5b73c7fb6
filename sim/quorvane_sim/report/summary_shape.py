"""The shape of summary.json, in one place: its parts, the keys of each in the order the report writes
them, and how they nest (SUMMARY). Every reader of a summary (the command line's headline, the report's
page, a sweep's figures, the tests) reads it through a view of this shape, so that a key spelt wrong,
or one the report does not write, fails where it is read instead of reading as missing:

    s = summary_shape.view(summary)          # the dict report.build makes, or summary.json read back
    s.result.max_drawdown.depth, s.risk.grid.sharpe, s.trades.by_kind["first_buy"]
    s.buy_and_hold                            # None for a run without one (a part the report may leave out)
    s.raw                                     # the dict itself

differences(summary) lists where a summary departs from the shape (a test holds real runs to it)."""
import collections

from .trades import KIND_NAMES


class Part(object):
    """An object of summary.json whose keys are known: ``keys`` names them in their order (one text,
    the names apart by spaces); ``nested`` gives the shape of those that are not plain values (a Part,
    Keyed, Rows or Maybe). A key's value may be null where the report has none (a drawdown of a run
    without capital in the market)."""

    def __init__(self, keys, **nested):
        self.keys = keys.split()
        unknown = set(nested) - set(self.keys)
        if unknown:
            raise ValueError("shapes of keys the part does not have: %s" % ", ".join(sorted(unknown)))
        self.shapes = collections.OrderedDict((key, nested.get(key, VALUE)) for key in self.keys)


class Keyed(object):
    """An object whose keys are data (securities, figures, labels), each value of one shape."""

    def __init__(self, shape=None):
        self.shape = shape if shape is not None else VALUE


class Rows(object):
    """A list whose items are all of one shape."""

    def __init__(self, shape=None):
        self.shape = shape if shape is not None else VALUE


class Maybe(object):
    """A key the report writes only for some runs (a benchmark the run has, settings it was given)."""

    def __init__(self, shape=None):
        self.shape = shape if shape is not None else VALUE


VALUE = "value"   # a number, a text, null, or a list of them
REASONS = Keyed()  # {figure: why it is missing}
DRAWDOWN = Part("depth peak_time trough_time recovery_time peak_equity trough_equity")
STRETCH = Part("peak first_day trough last_day recovered depth trading_days calendar_days")
RISK = Part("trading_days annualised_return annualised_volatility sharpe sortino max_drawdown calmar "
            "max_drawdown_period longest_under_water days_under_water worst_day worst_month reasons",
            max_drawdown_period=STRETCH, longest_under_water=STRETCH, worst_day=Part("date return"),
            worst_month=Part("month return"), reasons=REASONS)
YEAR = Part("year months year_total")
BENCHMARK = Part("name capital total_return profit excess_return excess_profit")
ROUND_TRIP_STATISTICS = Part(
    "round_trips wins losses win_rate profit average_win average_loss profit_factor expectancy "
    "longest_losing_streak average_holding_days longest_holding_days round_trip_fees fees reasons",
    reasons=REASONS)

EVENT = Part("time until kind order_kind shares price reason count text fields", fields=Keyed())
FINDING = Part("level kind code key line column text fields", fields=Keyed())

INDEX_BENCHMARK = Part(
    "code name source first_day last_day trading_days days_filled start_level end_level total_return "
    "annualised_return excess_return alpha beta tracking_error information_ratio risk_free_rate basis reasons",
    reasons=REASONS)

SUMMARY = Part(
    "run result trades round_trips holdings per_security buy_and_hold errors capital buy_and_hold_capital_used "
    "benchmarks risk index_benchmark monthly_returns trade_statistics bridge events before_run warnings settings",
    run=Part("mode first_bar last_bar bars trading_days calendar_days securities initial_cash"),
    result=Part("final_equity final_cash final_market_value profit total_return annualised_return max_drawdown",
                max_drawdown=DRAWDOWN),
    trades=Part("by_kind orders filled_orders fills refused_orders cancelled_orders buy_amount sell_amount fees "
                "dividends turnover buy_fees sell_fees", by_kind=Part(" ".join(KIND_NAMES))),
    round_trips=Part("count wins losses win_rate profit average_profit best worst matching name buy_prices "
                     "profit_at_prices_paid"),
    holdings=Rows(Part("code name shares last_price market_value cost unrealised average_cost floating_pnl "
                       "cost_at_prices_paid against_prices_paid")),
    per_security=Keyed(Part("name trades_by_kind round_trips round_trip_profit fees pnl_at_last_trade shares_held",
                            trades_by_kind=Part(" ".join(KIND_NAMES)))),
    buy_and_hold=Maybe(Part("final_equity total_return annualised_return max_drawdown shares fees excess_return",
                            max_drawdown=DRAWDOWN, shares=Keyed())),
    capital=Part("peak_capital peak_time share_of_cash return_on_peak_capital annualised_return_on_peak_capital "
                 "average_exposure time_weighted_exposure largest_exposure final_capital_in_market definition "
                 "reasons", reasons=REASONS),
    buy_and_hold_capital_used=Part(
        "name capital capped peak_capital final_equity profit total_return annualised_return return_on_capital "
        "max_drawdown shares fees "
        "excess_return excess_profit reasons", max_drawdown=DRAWDOWN, shares=Keyed(), reasons=REASONS),
    benchmarks=Part("buy_and_hold buy_and_hold_capital_used", buy_and_hold=Maybe(BENCHMARK),
                    buy_and_hold_capital_used=BENCHMARK),
    risk=Part("risk_free_rate trading_days_per_year basis grid buy_and_hold buy_and_hold_capital_used",
              grid=Maybe(RISK), buy_and_hold=Maybe(RISK), buy_and_hold_capital_used=Maybe(RISK)),
    # the grid against an index or any other security's bars (--benchmark), for a run that names one
    index_benchmark=Maybe(INDEX_BENCHMARK),
    monthly_returns=Part("missing grid buy_and_hold buy_and_hold_capital_used", grid=Maybe(Rows(YEAR)),
                         buy_and_hold=Maybe(Rows(YEAR)), buy_and_hold_capital_used=Maybe(Rows(YEAR))),
    trade_statistics=Part("all per_security", all=ROUND_TRIP_STATISTICS, per_security=Keyed(ROUND_TRIP_STATISTICS)),
    bridge=Part("round_trips_before_fees holdings_still_held dividends fees total_gain residual round_trip_profit "
                "round_trip_fees dividends_in_round_trips held_value held_cost"),
    # written by write_report with the files: what happened to each security's grid (and what is not known),
    # what was said before the run, what a reader of the figures must know, and the run's settings
    events=Maybe(Part("per_security reasons", per_security=Keyed(Rows(EVENT)), reasons=REASONS)),
    before_run=Maybe(Rows(FINDING)),
    warnings=Maybe(Rows()),
    settings=Maybe(Keyed()),
)


def view(summary, shape=SUMMARY):
    """A summary (or one of its parts, with its shape) read through the shape."""
    return _wrap(summary, shape)


def _wrap(value, shape):
    if isinstance(shape, Maybe):
        shape = shape.shape
    if value is None or shape is VALUE:
        return value
    if isinstance(shape, Part):
        return PartView(value, shape)
    if isinstance(shape, Keyed):
        return KeyedView(value, shape.shape)
    return [_wrap(item, shape.shape) for item in value]


class PartView(object):
    """A part of a summary: its keys as attributes (or items, for a key such as 'return'); a key the
    shape does not have is an error, one the report may leave out reads as None."""

    __slots__ = ("raw", "_shape")

    def __init__(self, raw, shape):
        self.raw = raw
        self._shape = shape

    def _shape_of(self, key):
        try:
            return self._shape.shapes[key]
        except KeyError:
            raise KeyError("summary.json has no key %r here (its keys: %s)" % (key, ", ".join(self._shape.keys)))

    def __getitem__(self, key):
        shape = self._shape_of(key)
        value = self.raw.get(key) if isinstance(shape, Maybe) else self.raw[key]
        return _wrap(value, shape)

    def __getattr__(self, key):
        if key.startswith("__"):
            raise AttributeError(key)
        if key not in self._shape.shapes:
            try:
                self._shape_of(key)
            except KeyError as error:
                raise AttributeError(error.args[0])
        return self[key]

    def get(self, key, default=None):
        """The key's value, ``default`` where the summary leaves it out."""
        shape = self._shape_of(key)
        return _wrap(self.raw[key], shape) if key in self.raw else default

    def __contains__(self, key):
        self._shape_of(key)
        return key in self.raw

    def __iter__(self):
        return iter(self.raw)

    def items(self):
        """(key, value) of the keys the summary has, in its order."""
        return [(key, self[key]) for key in self.raw]


class KeyedView(object):
    """An object whose keys are data ({code: ...}, {figure: reason}), its values read through their shape."""

    __slots__ = ("raw", "_shape")

    def __init__(self, raw, shape):
        self.raw = raw
        self._shape = shape

    def __getitem__(self, key):
        return _wrap(self.raw[key], self._shape)

    def get(self, key, default=None):
        return _wrap(self.raw[key], self._shape) if key in self.raw else default

    def __contains__(self, key):
        return key in self.raw

    def __iter__(self):
        return iter(self.raw)

    def __len__(self):
        return len(self.raw)

    def keys(self):
        return self.raw.keys()

    def items(self):
        return [(key, _wrap(value, self._shape)) for key, value in self.raw.items()]

    def values(self):
        return [_wrap(value, self._shape) for value in self.raw.values()]


def differences(summary, shape=SUMMARY, where="summary"):
    """Where ``summary`` departs from the shape, one line each: a key it lacks or has beyond the shape,
    keys out of the shape's order, a part that is not an object or a list."""
    found = []
    if isinstance(shape, Maybe):
        shape = shape.shape
    if summary is None or shape is VALUE:
        return found
    if isinstance(shape, Part):
        if not isinstance(summary, dict):
            return ["%s: an object in the shape, %s here" % (where, type(summary).__name__)]
        required = [k for k in shape.keys if not isinstance(shape.shapes[k], Maybe)]
        found += ["%s: no %s" % (where, k) for k in required if k not in summary]
        found += ["%s: %s is not in the shape" % (where, k) for k in summary if k not in shape.shapes]
        written = [k for k in summary if k in shape.shapes]
        if written != [k for k in shape.keys if k in summary]:
            found.append("%s: keys in the order %s, the shape's is %s" % (where, written, shape.keys))
        for key in written:
            found += differences(summary[key], shape.shapes[key], "%s.%s" % (where, key))
    elif isinstance(shape, Keyed):
        if not isinstance(summary, dict):
            return ["%s: an object in the shape, %s here" % (where, type(summary).__name__)]
        for key, value in summary.items():
            found += differences(value, shape.shape, "%s[%r]" % (where, key))
    else:
        if not isinstance(summary, list):
            return ["%s: a list in the shape, %s here" % (where, type(summary).__name__)]
        for n, item in enumerate(summary):
            found += differences(item, shape.shape, "%s[%d]" % (where, n))
    return found
