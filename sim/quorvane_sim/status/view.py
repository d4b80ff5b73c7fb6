"""The status of a folder: every security's grid as the module read it, its next levels and,
for the prices asked about, what the strategy does now; what its log and, in a run's folder, the run's
record say happened, and when its files were written."""
import collections
import copy

from .. import display, i18n
from ..terminal import dry_run
from ..app import load_strategy, near
from ..app.check import FINDINGS, reading_findings, value_findings
from ..config.layout import Layout
from ..i18n import N_, _, shown
from ..limits import PRICE_CEILING
from ..report import events as run_events
from ..terminal.strategy_folder import StatusError, read_folder
from . import happened, now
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
    """folder, mode ('paper' for the live files, 'backtest'), file names, the configuration's reading
    (encoding: the reading taken, 'utf-8', 'utf-8-sig' or 'gbk'), notes, grids.

    as_of: (the time the newest of the strategy's files was last written, its name), or None. events:
    {code: [happened.Happened]} of every security the log or the run's record names, the grids' first (a plan
    completed leaves the configuration, so its security is no grid of the view); general: the log's events
    of no security. account: the happened.Account of a run's folder, or None; account_notes: why there is
    none (a terminal's folder keeps no account)."""

    def __init__(self, files, encoding, notes, grids, as_of=None, events=None, general=(), account=None,
                 account_notes=()):
        self.folder = files.folder
        self.mode = files.mode
        self.names = files.names
        self.present = sorted(files.present())
        self.encoding = encoding
        self.notes = notes
        self.grids = grids
        self.as_of = as_of
        self.events = events if events is not None else {}
        self.general = list(general)
        self.account = account
        self.account_notes = list(account_notes)

    def finished(self):
        """The securities the view has events of but no grid: their plans completed."""
        return [code for code in self.events if code not in [grid.code for grid in self.grids]]

    def grid(self, code):
        for grid in self.grids:
            if grid.code == code:
                return grid
        raise KeyError(code)


def _refusal(files, lines):
    """The one-line message for a folder whose files the module did not accept."""
    config = files.path("config")
    if any(dry_run.SAMPLE_WRITTEN in line for line in lines):
        return (_("configuration %s: the strategy cannot read it as text, would append its sample configuration to "
                  "it and not trade") % config)
    said = [line for line in lines if line not in dry_run.READ_OK and not line.startswith("('当前股票")]
    if any("计划全部完成或者参数错误" in line for line in said):
        return (_("configuration %s holds fewer than 10 characters, which the strategy reads as all plans completed "
                  "or bad parameters (%s): it does not trade") % (config, said[0]))
    return _("the strategy refuses the files of %s and would not trade: %s") % (files.folder, i18n.separator("; ").join(said[:3]))


def _last_log_line(lines, code):
    for line in reversed(lines):
        if code in line:
            return line
    return None


# A price asked about this far from the grid's base price is probably mistyped (it is still answered).
PRICE_FAR = 0.5
PRICE_ABOVE = N_("--price %s=%s lies %s above the base price %s: a typo? The answer below takes it as given.")
PRICE_UNDER = N_("--price %s=%s lies %s under the base price %s: a typo? The answer below takes it as given.")
READ_AS_GBK = N_("The configuration is not UTF-8: it is read as GBK, the terminal's encoding, as the strategy reads "
                 "it there, and so are the system parameter file and the log.")
READ_AS_GBK_ASKED = N_("The configuration is read as GBK, as --encoding gbk says, and so are the system parameter "
                       "file and the log.")
FILES_IN_GBK = N_("The system parameter file or the log is GBK text, as the terminal writes them: both are read as "
                  "GBK.")
AMBIGUOUS = N_("The configuration reads as UTF-8 and as GBK into different texts: the strategy takes UTF-8 (%s), GBK "
               "gives %s; --encoding gbk reads it as GBK.")
AMBIGUOUS_GBK = N_("The configuration reads as UTF-8 and as GBK into different texts: as --encoding gbk says, it is "
                   "read as GBK (%s), and so are the system parameter file and the log; the strategy in the terminal "
                   "reads it as UTF-8 (%s).")
# The status view's words for the kinds of app.check's findings on how the bytes were read.
READING_NOTES = {"ambiguous": AMBIGUOUS, "ambiguous-gbk": AMBIGUOUS_GBK, "read-as-gbk": READ_AS_GBK,
                 "read-as-gbk-asked": READ_AS_GBK_ASKED}


def _price_note(code, price, base):
    """The note on a price asked about far from the base price ('' when it is near)."""
    if not (isinstance(base, (int, float)) and not isinstance(base, bool) and base > 0):
        return ""
    distance = abs(price - base) / base
    if distance <= PRICE_FAR:
        return ""
    return _(PRICE_ABOVE if price > base else PRICE_UNDER) % (code, display.as_written(price), display.distance(distance),
                                                             display.as_written(base))


def _reading_notes(reading, terminal):
    """The note on how the configuration's bytes were read, as app.check finds it, or on the other
    files read as GBK (terminal: the encoding they are read in)."""
    found = reading_findings(reading, Layout(reading.text))  # one finding at most
    if found:
        note = _(READING_NOTES[found[0].kind])
        if found[0].kind in ("ambiguous", "ambiguous-gbk"):
            return [note % (shown(found[0].fields["taken"]), shown(found[0].fields["other"]))]
        return [note]
    if terminal:
        return [_(FILES_IN_GBK)]
    return []


def read_status(folder, backtest=False, strategy=None, prices=None, encoding="auto", last_prices=None):
    """The status of ``folder`` (the live files, or the back-test's with ``backtest``).

    strategy: the module quorvane (loaded from the repository's build/ when None).
    prices: {code: price} to say what the strategy does now at those prices.
    last_prices: a function giving (price, note) for a code without one in ``prices`` (the last close of
    its bars in the store, the note saying so), or None for a code it does not know.
    encoding: what the configuration is (auto, gbk or utf-8, as --encoding says); auto reads it as
    the module does, and a folder whose configuration reads as GBK, or whose system parameter file
    or log is GBK text, is read as the terminal wrote it, in GBK.
    Raises StatusError (status 1 for the folder's files, 2 for a price the caller got wrong).
    """
    if strategy is None:
        strategy = load_strategy()
    prices = dict(prices or {})
    for code, value in prices.items():
        if not (isinstance(value, (int, float)) and not isinstance(value, bool) and 0 < value < PRICE_CEILING):
            raise StatusError(_("the price of %s must be a positive number below %s (got %r)") % (
                code, display.amount(PRICE_CEILING, digits=0), value), 2)
    files = read_folder(folder, backtest, encoding)
    reading = files.config_reading()
    terminal = files.terminal_encoding(reading)
    copied = files.with_config(reading.data) if reading.converted else files
    with dry_run.DryRun(strategy, copied, encoding=terminal) as dry:
        g = dry.state
        if g.get("param_is_ok") is not True:
            raise StatusError(_refusal(files, dry.read_lines))
        beyond = value_findings(g.get("paramObj") or {}, Layout(reading.text))
        if beyond:  # a value the module reads but no search can take: said as check says it
            raise StatusError(_("configuration %s: %s") % (files.path("config"), beyond[0].placed_text()))
        notes = _reading_notes(reading, terminal)
        if any(dry_run.PARAM_DEFAULTS in line for line in dry.read_lines):
            if files.param is not None:
                raise StatusError(_("system parameter file %s is damaged: the strategy would say %s and start every "
                                  "security from the default system entry") % (files.path("param"),
                                                                               dry_run.PARAM_DEFAULTS))
            if files.mode == "backtest":
                notes.append(_("No %s: every security starts from the default system entry, as at a first start; a "
                               "back-test started on these files also makes its first buy on its first bar.")
                             % files.names["param"])
            else:
                notes.append(_("No %s: every security starts from the default system entry, as at a first start.")
                             % files.names["param"])
        codes = list(g.get("security") or [])
        if not codes:
            raise StatusError(_("configuration %s lists no securities") % files.path("config"))
        unknown = [code for code in prices if code not in codes]
        if unknown:
            meant = [near.nearest_code(code, codes) for code in unknown]
            if len(unknown) == 1 and meant[0]:
                raise StatusError(_("--price names %s, which the configuration %s does not list: did you mean %s? "
                                  "(it lists %s)") % (unknown[0], files.path("config"), meant[0], ", ".join(codes)), 2)
            raise StatusError(_("--price names %s, which the configuration %s does not list (it lists %s)") % (
                ", ".join(unknown), files.path("config"), ", ".join(codes)), 2)
        for code in codes:
            found = last_prices(code) if last_prices is not None and code not in prices else None
            if found is not None:
                prices[code] = found[0]
                notes.append(found[1])
            if code in prices:
                note = _price_note(code, prices[code], g["paramObj"][code].get("basePrice"))
                if note:
                    notes.append(note)
        log = files.log_lines(terminal)
        grids = []
        for code in codes:
            levels = find_levels(dry, code)
            verdict = now.verdict(dry, code, prices[code], levels) if code in prices else None
            grids.append(GridStatus(code, copy.deepcopy(g["paramObj"][code]), copy.deepcopy(g["otherParamObj"][code]),
                                    _last_log_line(log, code), levels, verdict))
    return FolderStatus(files, reading.encoding, notes, grids, *_what_happened(files, terminal, codes))


def _what_happened(files, terminal, codes):
    """(as of, {code: events}, the log's events of no security, account, notes on the account) of the folder:
    its log's events, and where the folder is a simulated run's, the run's record (its texts rebuilt so that they
    read in the reader's language)."""
    as_of = happened.written(files.folder, list(files.present()))
    logged = happened.from_log(files.log_lines(terminal), files.names["log"])
    account, recorded, account_notes = happened.run_record(files.folder, files.mode)
    finding_texts = dict((kind, text) for kind, (_level, text) in FINDINGS.items())
    events = collections.OrderedDict((code, []) for code in codes)
    for code, rows in recorded.items():
        for event in rows:
            if isinstance(event.fields, dict) and event.kind in run_events.KINDS:
                try:
                    event.text = run_events.text_of(event.kind, event.fields, finding_texts)
                except (KeyError, TypeError, ValueError):
                    pass  # fields the report does not write (a file from elsewhere): its English text stands
            events.setdefault(code, []).append(event)
    general = []
    for event in logged:
        if event.code is None:
            general.append(event)
        else:
            events.setdefault(event.code, []).append(event)
    for code in events:
        events[code].sort(key=lambda e: (e.time or "", e.source))
    return as_of, events, general, account, account_notes

