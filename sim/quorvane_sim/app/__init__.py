"""The application layer: a run described whole by a RunSpec, run by run_backtest / run_paper into
a RunOutcome, with the checks of its inputs and settings, its folders and its console lines. The
command line maps its options to specs and outcomes to exit statuses; sweeps and the status view
use this layer, never the command line.

    from quorvane_sim import app, report
    spec = app.RunSpec(mode="backtest", config=app.read_config("examples/backtest_config.txt"),
                       market=app.MarketChoice(period="5min"), start="2021-04-22", end="2021-10-29",
                       out="runs/half-year")
    outcome = app.run_backtest(spec)
    report.summary_shape.view(outcome.summary).result.total_return, outcome.files, outcome.status

Errors are AppError (InputError: 1, UsageError: 2, StrategyErrors: 3, Interrupted: 130); a
configuration the strategy refuses at its start is the outcome's ``refusal``. ``check_file`` checks a
configuration before it trades (app/check.py); ``before_run`` gives the warnings a run prints first.
"""
from . import anchor, near
from .console import PROGRESS_EVERY, Progress, module_complaint, one_line, say
from .errors import (INPUT_ERROR, INTERRUPTED, OK, STRATEGY_ERRORS, USAGE_ERROR, AppError, InputError, Interrupted,
                     StrategyErrors, UsageError)
from .folders import fresh_folders
from .input_files import readable
from .inputs import check_range, load_market, load_strategy, read_config, span_text
from .options import (CODE_PATTERN, check_money, check_settings, fees_of, live_of, market_choice, pairs, parse_date,
                      rules_of)
from .options import LiveOptions, MarketOptions, Money, RuleOptions, RunOptions
from .runs import before_run, run, run_backtest, run_paper, settings_text
from .check import Check, Finding, check_file
from .spec import Configuration, LoadedMarket, MarketChoice, Refusal, ReportOptions, RunOutcome, RunSpec

__all__ = [
    "AppError", "CODE_PATTERN", "anchor", "Check", "Finding", "before_run", "check_file", "Configuration", "INPUT_ERROR", "INTERRUPTED", "InputError", "Interrupted",
    "LoadedMarket", "MarketChoice", "OK", "PROGRESS_EVERY", "Progress", "Refusal", "ReportOptions", "RunOutcome",
    "RunSpec", "STRATEGY_ERRORS", "StrategyErrors", "USAGE_ERROR", "UsageError", "check_money", "check_range", "check_settings",
    "fees_of", "fresh_folders", "live_of", "load_market", "load_strategy", "market_choice",
    "module_complaint", "near", "one_line", "pairs", "parse_date", "read_config", "readable", "rules_of", "run",
    "run_backtest", "run_paper", "say", "settings_text", "span_text",
    "LiveOptions", "MarketOptions", "Money", "RuleOptions", "RunOptions",
]
