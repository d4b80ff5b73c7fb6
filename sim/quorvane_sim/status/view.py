"""The status of a folder: every security's grid as the module read it, its next levels and,
for the prices asked about, what the strategy does now."""
import copy

from ..app import load_strategy
from . import dryrun, now
from .folder import StatusError, read_folder
from .levels import find_levels


class GridStatus(object):
    """One security: its user and system parameters as read, its log line, levels, and verdict."""

    def __init__(self, code, params, system, log_line, levels, verdict=None):
        self.code = code
        self.name = params.get("name")
        self.params = params
        self.system = system
        self.log_line = log_line
        self.levels = levels
        self.verdict = verdict


class FolderStatus(object):
    """folder, mode ('paper' for the live files, 'backtest'), file names and encoding, notes, grids."""

    def __init__(self, files, encoding, notes, grids):
        self.folder = files.folder
        self.mode = files.mode
        self.names = files.names
        self.present = sorted(files.present())
        self.encoding = encoding
        self.notes = notes
        self.grids = grids

    def grid(self, code):
        for grid in self.grids:
            if grid.code == code:
                return grid
        raise KeyError(code)


def _refusal(files, lines):
    """The one-line message for a folder whose files the module did not accept."""
    config = files.path("config")
    if any(dryrun.SAMPLE_WRITTEN in line for line in lines):
        return ("configuration %s: the strategy cannot read it as text, would append its sample configuration to "
                "it and not trade" % config)
    said = [line for line in lines if line not in dryrun.READ_OK and not line.startswith("('当前股票")]
    if any("计划全部完成或者参数错误" in line for line in said):
        return ("configuration %s holds fewer than 10 characters, which the strategy reads as all plans completed "
                "or bad parameters (%s): it does not trade" % (config, said[0]))
    return "the strategy refuses the files of %s and would not trade: %s" % (files.folder, "; ".join(said[:3]))


def _last_log_line(lines, code):
    for line in reversed(lines):
        if code in line:
            return line
    return None


def read_status(folder, backtest=False, strategy=None, prices=None):
    """The status of ``folder`` (the live files, or the back-test's with ``backtest``).

    strategy: the module quorvane (loaded from the repository's build/ when None).
    prices: {code: price} to say what the strategy does now at those prices.
    Raises StatusError (status 1 for the folder's files, 2 for a price the caller got wrong).
    """
    if strategy is None:
        strategy = load_strategy()
    prices = dict(prices or {})
    for code, value in prices.items():
        if not (isinstance(value, (int, float)) and not isinstance(value, bool) and 0 < value < float("inf")):
            raise StatusError("the price of %s must be a positive number (got %r)" % (code, value), 2)
    files = read_folder(folder, backtest)
    _, encoding = files.config_text()
    with dryrun.DryRun(strategy, files) as dry:
        g = dry.state
        if g.get("param_is_ok") is not True:
            raise StatusError(_refusal(files, dry.read_lines))
        notes = []
        if any(dryrun.PARAM_DEFAULTS in line for line in dry.read_lines):
            if files.param is not None:
                raise StatusError("system parameter file %s is damaged: the strategy would say %s and start every "
                                  "security from the default system entry" % (files.path("param"),
                                                                               dryrun.PARAM_DEFAULTS))
            notes.append("No %s: every security starts from the default system entry, as at a first start%s."
                         % (files.names["param"], "; a back-test started on these files also makes its first buy "
                            "on its first bar" if files.mode == "backtest" else ""))
        codes = list(g.get("security") or [])
        if not codes:
            raise StatusError("configuration %s lists no securities" % files.path("config"))
        unknown = [code for code in prices if code not in codes]
        if unknown:
            raise StatusError("--price names %s, which the configuration %s does not list (it lists %s)" % (
                ", ".join(unknown), files.path("config"), ", ".join(codes)), 2)
        log = files.log_lines()
        grids = []
        for code in codes:
            levels = find_levels(dry, code)
            verdict = now.verdict(dry, code, prices[code], levels) if code in prices else None
            grids.append(GridStatus(code, copy.deepcopy(g["paramObj"][code]), copy.deepcopy(g["otherParamObj"][code]),
                                    _last_log_line(log, code), levels, verdict))
    return FolderStatus(files, encoding, notes, grids)
