"""One run: run_backtest(spec) and run_paper(spec) run a RunSpec and return its RunOutcome.

The steps, each raising an AppError with its exit status: the market (unless the RunSpec holds one
already read), the range, the module, the folders, the configuration put in the working folder;
then the run, which ends where the strategy refuses its configuration; then the report (or the
figures alone)."""
import collections
import io
import os
import shutil
import sys
import threading
import time

from .. import display, report, safe_files
from ..config import config_file
from ..terminal.host_script import ClearsUnfilled
from ..i18n import N_, Joined, Text, _
from ..terminal.runner import Runner
from ..terminal.scratch import scratch_folder
from ..terminal.settings import Fees, LiveSettings, Rules
from . import anchor as anchoring, check
from .console import Progress, complaint_in, first_line, module_complaint, nowhere, say
from .errors import InputError, Interrupted
from .folders import WorkingFolder, fresh_folders
from .output_folders import run_inputs
from .inputs import check_benchmark, check_range, load_market, load_strategy, span_text
from .options import parse_date
from .spec import LoadedMarket, Refusal, RunOutcome

MODES = ("backtest", "paper")
RUN_LABELS = {"backtest": N_("backtest %s"), "paper": N_("paper %s")}  # the run's name in its progress lines

# The module keeps one strategy state per process and a run changes the process's folder: one run
# at a time per process, whatever the number of threads.
_ONE_RUN = threading.Lock()


def before_run(spec):
    """What a run says once before it runs: (the RunSpec with its market read, the findings of its
    configuration: how it was read, what the strategy's first save drops, and what a grid trader wants
    to know before risking money, weighed against the bars of the run's range, its cash, fees and
    lots). Raises the AppError the run would raise for its market or range."""
    loaded = spec.market if isinstance(spec.market, LoadedMarket) else load_market(spec.market, spec.config.members)
    codes = list(spec.config.members)
    check_range(loaded.market, codes, spec.start, spec.end)
    check_benchmark(loaded.benchmark, loaded.market, codes, spec.start, spec.end)
    spec = anchored_spec(spec._replace(market=loaded))
    first, last = parse_date(spec.start, "--start"), parse_date(spec.end, "--end", end_of_day=True)
    prices = dict((code, check.prices_of(loaded.market.intraday[code], first, last)) for code in codes)
    rules = spec.rules or Rules()
    findings = check.run_findings(spec.config, prices=prices, cash=spec.cash if rules.check_cash else None,
                                  fees=spec.fees or Fees(), lot_size=rules.lot_size)
    return spec._replace(findings=tuple(findings)), findings


def anchored_spec(spec):
    """The RunSpec with its configuration anchored at the close before its first bar when it asks for it
    (``anchor`` 'range') and the configuration is not anchored yet; its market read already."""
    if spec.anchor not in anchoring.MODES:
        raise ValueError("anchor must be one of %s (got %r)" % (", ".join(anchoring.MODES), spec.anchor))
    if spec.anchor != "range" or spec.config.anchored is not None:
        return spec
    return spec._replace(config=anchoring.anchor_run(spec.config, spec.market.market, spec.start))


def run_backtest(spec):
    """Run ``spec`` (mode 'backtest'): orders fill at once, at the bar's close."""
    if spec.mode != "backtest":
        raise ValueError("run_backtest runs a back-test, not a %r run" % spec.mode)
    return run(spec)


def run_paper(spec):
    """Run ``spec`` (mode 'paper'): orders fill on a later bar and come back through order_callback."""
    if spec.mode != "paper":
        raise ValueError("run_paper runs a paper run, not a %r run" % spec.mode)
    return run(spec)


def run(spec):
    """Run ``spec`` in its mode; returns a RunOutcome."""
    if spec.mode not in MODES:
        raise ValueError("mode must be 'backtest' or 'paper' (got %r)" % (spec.mode,))
    with _ONE_RUN:
        return _run(spec)


def _run(spec):
    began = time.time()
    mode = spec.mode
    codes = list(spec.config.members)
    loaded = spec.market if isinstance(spec.market, LoadedMarket) else load_market(spec.market, spec.config.members)
    market = loaded.market
    total = check_range(market, codes, spec.start, spec.end)
    check_benchmark(loaded.benchmark, market, codes, spec.start, spec.end)
    spec = anchored_spec(spec._replace(market=loaded))
    strategy = load_strategy(spec.module)
    fees = spec.fees or Fees()
    rules = spec.rules or Rules()
    live = (spec.live or LiveSettings()) if mode == "paper" else None
    scratch = spec.workdir is None and not spec.report.files
    folders = None
    if scratch:
        out, workdir = None, scratch_folder("quorvane-run-")
    else:
        try:
            folders = fresh_folders(spec.out, spec.workdir, mode, codes, inputs=_inputs(spec, loaded),
                                    into_existing=spec.into_existing, charts=spec.report.files and spec.report.charts)
        except safe_files.WriteError as error:
            raise InputError(str(error))
        out, workdir = folders.out, folders.workdir
    seconds = collections.OrderedDict()
    transcript_file = None
    working = None
    try:
        _put_config(spec.config, os.path.join(workdir, config_file.FILE_NAMES[mode]))
        # the module saves its files on every new extreme: in memory during the run, moved here at its end
        working = WorkingFolder(workdir, mode) if not scratch else None
        console = os.path.join(out or workdir, "console.txt") if spec.transcript else None
        if console is not None:
            transcript_file = safe_files.Transcript(console, CONSOLE_LIMIT, _console_stopped)
        sink = None if spec.transcript else io.StringIO()
        host_side = ClearsUnfilled(strategy) if mode == "paper" else strategy
        runner = Runner(host_side, market, mode=mode, start=spec.start, end=spec.end, cash=spec.cash, fees=fees,
                        rules=rules, live=live, workdir=workdir if working is None else working.path,
                        restart_daily=spec.restart_daily,
                        handlebar_calls_per_bar=spec.calls_per_bar, history_bars=spec.history_bars,
                        console=transcript_file if sink is None else sink, market_data="plain", record_calls=False,
                        on_error="log", stop_on_refusal=True, on_start=None if sink is None else _quiet_after(sink),
                        file_encoding=spec.config.terminal_encoding)
        label = _(RUN_LABELS[mode]) % ",".join(codes)
        if spec.progress:
            runner.progress = Progress(runner, label, quiet=False)
            if total > 20000:
                say(sys.stderr, _("%s: %d bars from %s") % (label, total, spec.start or span_text(market).split()[0]))
        set_up = time.time()
        seconds["setup"] = set_up - began
        try:
            result = runner.run()
        except KeyboardInterrupt:
            raise Interrupted("interrupted")
        finally:
            seconds["bars"] = time.time() - set_up
            if working is not None:
                working.finish()
        if working is not None:
            result.workdir = workdir
        if transcript_file is not None:
            transcript_file.commit()
            result.console = console  # the runner wrote into the transcript; its file is this, now in place
        transcript = None
        if scratch and console is not None and os.path.isfile(console):
            with io.open(console, "rb") as handle:
                transcript = handle.read()

        def outcome(refusal=None, built=None, warnings=(), files=()):
            seconds["total"] = time.time() - began
            return RunOutcome(spec=spec, result=result, refusal=refusal, started=result.started, report=built,
                              warnings=list(warnings), files=list(files), out=out,
                              workdir=None if scratch else workdir, console=None if scratch else console,
                              transcript=transcript, seconds=seconds)

        if result.refused:
            if sink is not None:
                lines = [line.strip() for line in io.StringIO(sink.getvalue(), newline=None)]
                words = complaint_in(lines)
            else:
                words = module_complaint(console)
            return outcome(refusal=Refusal(words))
        if not result.started:
            return outcome()
        warnings = _warnings(spec, market, codes, result, host_side, console)
        if transcript_file is not None and transcript_file.stopped is not None:
            warnings.append(Text(N_("The console passed %s, or could not be written any more: console.txt holds "
                                    "what came before (the run itself went on to its end)."), (CONSOLE_LIMIT_TEXT,)))
        counted = time.time()
        if spec.report.files:
            settings = settings_text(spec, loaded, fees, rules, live, workdir)
            log = (lambda text: say(sys.stderr, _("%s: %s") % (label, text))) if spec.progress else None
            built = report.write_report(result, out, market=market, fees=fees, rules=rules, names=market.names,
                                        settings=settings, charts=spec.report.charts, warnings=warnings, log=log,
                                        codes=codes, matching=spec.report.matching,
                                        risk_free=spec.report.risk_free, findings=spec.findings,
                                        benchmark=loaded.benchmark)
            files = list(built.files) + ([console] if console is not None else [])
        else:
            built = report.build(result, market, fees, rules, names=market.names, codes=codes,
                                 matching=spec.report.matching, risk_free=spec.report.risk_free,
                                 benchmark=loaded.benchmark)
            built.warnings = list(warnings) + built.warnings
            files = []
        seconds["figures"] = time.time() - counted
        return outcome(built=built, warnings=built.warnings, files=files)
    except safe_files.WriteError as error:
        raise InputError(str(error))
    finally:
        try:
            if working is not None:
                working.finish()
        finally:
            if transcript_file is not None:
                transcript_file.discard()
            if folders is not None:
                folders.record()
        if scratch:
            shutil.rmtree(workdir, ignore_errors=True)


# A console past this size stops being written (the strategy goes on): a run of ten securities over five
# years of 1-minute bars writes about a third of it.
CONSOLE_LIMIT = 1 << 30
CONSOLE_LIMIT_TEXT = "1 GiB"


def _console_stopped(reason):
    """The line a transcript ends with when it stops being written."""
    if reason == "limit":
        return _("quorvane_sim: the console passed %s: nothing more of it is written here; the run goes on") % (
            CONSOLE_LIMIT_TEXT)
    return _("quorvane_sim: the console cannot be written any more (%s): nothing more of it is written here; the "
             "run goes on") % reason


def _inputs(spec, loaded):
    """(what, path) of every file a run reads: its configuration, bars, daily bars and dividends."""
    return run_inputs(spec.config.path, loaded)


def _put_config(config, target):
    """The configuration as the run's file, always a copy (never the user's file itself): the file's
    bytes as they were read (its own bytes, unless their reading says otherwise), or the text written
    in the platform's encoding."""
    if config.path is not None:
        if config.reading is None:
            with io.open(config.path, "rb") as handle:
                data = handle.read()
        else:
            data = config.reading.data
        safe_files.write_bytes(target, data)
        return
    safe_files.write_text(target, config.text, encoding=config_file.file_encoding())


def _quiet_after(sink):
    """The runner's on_start for a run without a transcript: its console was kept in memory until
    the strategy judged its configuration (its own words, should it refuse it); from then on its
    lines go to the null device."""
    def quiet(runner):
        if sys.stdout is sink:
            sys.stdout = nowhere()  # the runner puts its own stdout back at the end of the run
    return quiet


def _warnings(spec, market, codes, result, host_side, console):
    """What a reader of the figures must know about the run, before the report's own."""
    found = []
    if spec.config.anchored:
        found.append(anchoring.note(spec.config.anchored, anchoring.start_text(spec.start)))
    period = max([market.intraday[code].period_minutes() or 1 for code in codes] or [1])
    if period > 1:
        found.append(Text(N_("These are %d-minute bars, as on a %d-minute chart: the strategy's 1-minute requests get "
                             "the current %d-minute bar, and its end-of-day work at 14:58 does not run (no bar ends "
                             "then). 1-minute bars (--period 1min, or your own) give it what it was made for."),
                          (period, period, period)))
    members = spec.config.members
    planned = [(code, m["planPositionAmount"]) for code, m in members.items()
               if isinstance(m.get("planPositionAmount"), (int, float)) and m["planPositionAmount"] > 0]
    if planned:
        found.append(Text(N_("The configuration counts shares the account did not hold at the start "
                             "(planPositionAmount %s): sales beyond the shares bought in the run are refused."),
                          ", ".join("%s %s" % (code, amount) for code, amount in planned)))
    if spec.mode == "paper" and isinstance(result.g, dict) and result.g.get("order_status"):
        found.append(Text(N_("At the end the strategy still waited for orders of %s (pending records in "
                             "g['order_status'])."), ", ".join(sorted(result.g["order_status"]))))
    if isinstance(host_side, ClearsUnfilled) and host_side.cleared:
        found.append(Text(N_("%d pending record(s) were cleared after a cancelled or rejected order: %s."), (
            len(host_side.cleared), ", ".join("%s (%d)" % (c, s) for c, s, _t in host_side.cleared[:10]))))
    if not result.orders:
        said = first_line(console, ("失败", "错误", "休眠")) if console is not None else ""
        if said:
            found.append(Text(N_("The strategy placed no order; its console says: %s."), (said,)))
        elif console is not None:
            found.append(Text(N_("The strategy placed no order (see console.txt).")))
        else:
            found.append(Text(N_("The strategy placed no order.")))
    return found


def settings_text(spec, loaded, fees, rules, live, workdir):
    """The settings of a run as the report shows them: {label: text}."""
    items = collections.OrderedDict()
    items[N_("configuration")] = os.path.abspath(spec.config.path) if spec.config.path else Text(N_("(made here)"))
    if spec.config.terminal_encoding:
        items[N_("file encoding")] = Text(N_("GBK, the terminal's: the configuration was read as GBK and the working "
                                             "folder got its files in GBK"))
    items[N_("bars")] = Joined("%s %s" % (c, p) for c, p in loaded.intraday.items())
    items[N_("daily bars")] = Joined("%s %s" % (c, p) for c, p in loaded.daily.items()) or \
        Text(N_("rebuilt from the intraday bars"))
    items[N_("dividends")] = loaded.dividends or Text(N_("none"))
    if loaded.benchmark is not None:
        items[N_("index benchmark")] = "%s %s (%s)" % (loaded.benchmark.code, loaded.benchmark.name,
                                                       loaded.benchmark.source)
    items[N_("starting cash")] = Text(N_("%s CNY"), (display.amount(spec.cash),))
    items[N_("fees")] = Text(N_("commission %s of the value, at least %s CNY per order; stamp duty %s on sales"), (
        display.FeeRate(fees.rate), display.amount(fees.minimum), display.FeeRate(fees.stamp_duty)))
    items[N_("market rules")] = Text(N_("lots of %s for buys; T+1 %s; price limit %s; sales within the holding %s; "
                                        "cash check %s; dividends %s"), (
        rules.lot_size or Text(N_("any size")), _on(rules.t_plus_one),
        "+/-" + display.rate(rules.price_limit) if rules.price_limit else _on(False),
        _on(rules.no_short), _on(rules.check_cash), _on(rules.pay_dividends)))
    if live is not None:
        items[N_("live fills")] = Text(N_("%d bar(s) after the order at the %s, in %d piece(s); open orders %s at the "
                                          "close; %d handlebar call(s) per bar; restart every day %s; rejected orders "
                                          "%s; cancelled orders %s; final fills reported twice %s"), (
            live.fill_delay_bars, Text(FILL_PRICES.get(live.fill_price, live.fill_price)), live.pieces(0),
            Text(N_("cancelled")) if live.expire_at_close else Text(N_("kept")), spec.calls_per_bar,
            _on(spec.restart_daily), sorted(live.reject) or Text(N_("none")),
            sorted(live.cancel) or Text(N_("none")), _on(live.duplicate_fill)))
    items[N_("working folder")] = workdir
    return items


FILL_PRICES = {"open": N_("open"), "close": N_("close")}


def _on(flag):
    return Text(N_("on")) if flag else Text(N_("off"))
