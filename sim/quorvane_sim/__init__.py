"""quorvane_sim: a simulated trading terminal that hosts the quorvane strategy.

Market (bars, dividends, front adjustment) -> Terminal (clock, ContextInfo, broker,
host functions) <- HostScript (the state g, the strategy's entry points) ; Runner
drives a whole back-test or live (paper) run and returns a RunResult.
"""
from .account_records import STATUS_TEXT
from .clock import CST, timetag_from_local, timetag_to_datetime
from .context import ContextInfo
from .dividends import CorporateEvent
from .host import ClearsUnfilled, HostScript, new_g
from .market import Market
from .result import RunResult, grid_snapshot
from .runner import Runner
from .settings import Fees, LiveSettings, Rules
from .terminal import Terminal

__all__ = [
    "CST", "ClearsUnfilled", "ContextInfo", "CorporateEvent", "Fees", "HostScript", "LiveSettings", "Market", "Rules",
    "RunResult", "Runner", "STATUS_TEXT", "Terminal", "grid_snapshot", "new_g", "timetag_from_local",
    "timetag_to_datetime",
]
