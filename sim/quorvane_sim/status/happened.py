"""What a strategy's folder says happened and when it was written: the plans its log says completed and
the other lines it logged, the time its files were last written (the view's "as of"), and, in the folder of
a simulated run (its summary.json beside the strategy's files), the account at the run's last bar (the
holdings, their costs and floating result, the cash) and what happened to each grid in the run. A
terminal's folder keeps no account: what it cannot say is said so."""
import collections
import datetime
import io
import json
import os
import re

from ..i18n import N_, Text

# A line of the strategy's log: its stamp, then the message (the security's name and code first, where
# it is about one).
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)$")
CODE = re.compile(r"(\d{6}\.[A-Z]{2,})")
PLAN_DONE = "计划完成"
ALL_DONE = "所有计划完成"
SUMMARY = "summary.json"

LOGGED_DONE = N_("the strategy logged it in %(file)s and dropped the security: nothing of it is traded from then on")
LOGGED_ALL = N_("the strategy logged it in %(file)s: it only sleeps from then on")
LOGGED_OTHER = N_("the strategy logged: %(text)s")
NO_ACCOUNT = N_("The folder keeps no record of the account (no %(summary)s of a simulated run beside the strategy's "
                "files, as in a terminal's folder): the holdings, their cost, their floating result and the cash are "
                "not known here; the terminal's account shows them.")
OTHER_FOLDER = N_("%(summary)s in this folder is of a run whose working folder was %(workdir)s: its account is not "
                  "this folder's")
OTHER_MODE = N_("%(summary)s in this folder is of a %(mode)s run, not of these files")
UNREADABLE = N_("%(summary)s in this folder cannot be read (%(error)s): the account is not known")


class Happened(object):
    """One event: time (a text; None where the source gives none), code (None for the whole strategy),
    kind, text (a Text: English, shown in the reader's language), source ('log' or 'run'), fields (what a
    run's event is made of, as its summary.json keeps them; None for the log's)."""

    def __init__(self, time, code, kind, text, source, fields=None):
        self.time = time
        self.code = code
        self.kind = kind
        self.text = text
        self.source = source
        self.fields = fields


class Account(object):
    """The account a run's summary.json gives at its last bar: as_of (that bar), cash, holdings (rows of
    summary.json: shares, last price, market value, average cost, floating result, cost at the prices paid)."""

    def __init__(self, as_of, cash, holdings, path):
        self.as_of = as_of
        self.cash = cash
        self.holdings = holdings
        self.path = path

    def holding(self, code):
        for row in self.holdings:
            if row.get("code") == code:
                return row
        return None


def written(folder, names):
    """(the local time text at which the newest of the files was last written, its name), or None."""
    newest = None
    for name in names:
        try:
            stamp = os.stat(os.path.join(folder, name)).st_mtime
        except OSError:
            continue
        if newest is None or stamp > newest[0]:
            newest = (stamp, name)
    if newest is None:
        return None
    return datetime.datetime.fromtimestamp(newest[0]).strftime("%Y-%m-%d %H:%M:%S"), newest[1]


def from_log(lines, file_name):
    """The events of the strategy's log lines: the plans completed, all plans completed, every other line
    logged (the strategy logs its errors and the completion of a plan, nothing else)."""
    found = []
    for line in lines:
        match = LOG_LINE.match(line.strip())
        if not match:
            continue
        stamp, message = match.groups()
        code = CODE.search(message)
        code = code.group(1) if code else None
        if message.endswith(ALL_DONE):
            found.append(Happened(stamp, None, "all_completed", Text(LOGGED_ALL, {"file": file_name}), "log"))
        elif message.endswith(PLAN_DONE) and code:
            found.append(Happened(stamp, code, "plan_completed", Text(LOGGED_DONE, {"file": file_name}), "log"))
        else:
            found.append(Happened(stamp, code, "logged", Text(LOGGED_OTHER, {"text": message}), "log"))
    return found


def run_record(folder, mode):
    """(Account or None, {code: [Happened]} of the run, notes): what the summary.json of a simulated run in
    ``folder`` says, when it is this folder's run in this mode."""
    path = os.path.join(folder, SUMMARY)
    fields = {"summary": SUMMARY}
    if not os.path.isfile(path):
        return None, {}, [Text(NO_ACCOUNT, fields)]
    try:
        with io.open(path, encoding="utf-8") as handle:
            summary = json.load(handle)
        run = summary["run"]
        result = summary["result"]
    except (IOError, OSError, ValueError, KeyError, TypeError) as error:
        return None, {}, [Text(UNREADABLE, dict(fields, error=str(error))), Text(NO_ACCOUNT, fields)]
    if run.get("mode") != mode:
        return None, {}, [Text(OTHER_MODE, dict(fields, mode=run.get("mode"))), Text(NO_ACCOUNT, fields)]
    # a run's folder moved or copied from another machine keeps its summary; one whose run worked in another
    # folder of this machine is that folder's
    workdir = (summary.get("settings") or {}).get("working folder")
    if isinstance(workdir, str) and os.path.isdir(workdir) and not _same_folder(workdir, folder):
        return None, {}, [Text(OTHER_FOLDER, dict(fields, workdir=workdir)), Text(NO_ACCOUNT, fields)]
    account = Account(run.get("last_bar"), result.get("final_cash"), list(summary.get("holdings") or []), path)
    events = collections.OrderedDict()
    for code, rows in ((summary.get("events") or {}).get("per_security") or {}).items():
        events[code] = [Happened(row.get("time"), code, row.get("kind"), row.get("text"), "run", row.get("fields"))
                        for row in rows]
    return account, events, []


def _same_folder(one, other):
    try:
        return os.path.samefile(one, other)
    except OSError:
        return False
