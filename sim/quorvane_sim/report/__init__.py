"""The report of a run: report.html (self-contained), trades.csv, summary.json and the PNG charts.

    from quorvane_sim import report
    written = report.write_report(result, "runs/demo", market=market, fees=fees, rules=rules)
    report.summary_shape.view(written.summary).result.total_return, written.files

summary.json's shape is summary_shape's; its readers read it through summary_shape.view.

Charts need matplotlib; without it the page, the CSV and the JSON are still written and
the page says why it has no charts.
"""
import collections
import os

import pandas as pd

from .. import clean_text, display, safe_files
from . import benchmark as index_benchmark
from . import capital, events as run_events, interactive, metrics, report_page, periods, risk, summary_shape
from . import tradestats, trades as trade_table
from ..i18n import N_, Text, _, listing
from ..terminal.settings import Fees, Rules

CSV_ENCODING = "utf-8-sig"  # with a byte-order mark, so that spreadsheet programs read the Chinese titles


def have_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


class Report(object):
    """What write_report made: summary (dict), trades and round trips (DataFrames), buy-and-hold
    equity (Series), files (paths written), charts ({code or 'equity': path}), chart_note."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def build(result, market=None, fees=None, rules=None, names=None, codes=None, matching="lifo", risk_free=0.0,
          benchmark=None):
    """Trade table, round trips, buy-and-hold and summary of a run, without writing anything.
    codes: the order in which the securities are shown (default: the columns of result.closes).
    matching: 'lifo' (a sale closes the newest shares held: the buy it follows, the grid's own pairing) or
    'fifo' (the oldest).
    risk_free: the yearly rate of the Sharpe and Sortino ratios (0.02 for 2 %).
    benchmark: an index_benchmark.IndexBenchmark the grid is compared with (--benchmark), or None."""
    fees = fees or Fees()
    rules = rules or Rules()
    names = dict(names or {})
    if market is not None:
        for code in result.closes.columns:
            names.setdefault(code, market.name(code))
    bar_times = list(pd.DatetimeIndex(result.equity.index).strftime("%Y-%m-%d %H:%M:%S"))
    trades, trips = trade_table.build(result.fills, names, result.grid, result.corporate_actions, bar_times,
                                      matching)
    events = dict((code, market.events_for(code)) for code in result.closes.columns) if market is not None else {}
    if len(result.closes):
        bh_equity, bh_shares, _left, bh_fees = metrics.buy_and_hold(
            result.closes, result.initial_cash, fees, events, rules.pay_dividends, rules.lot_size or 100)
    else:
        bh_equity, bh_shares, bh_fees = None, {}, 0.0
    codes = [c for c in (codes or ()) if c in result.closes.columns] + \
        [c for c in result.closes.columns if c not in (codes or ())]
    summary = metrics.summarize(result, trades, trips, bh_equity, bh_shares, bh_fees, names, codes, matching)

    # What the grid had in the market, and buy-and-hold of that much (the rest of the cash idle).
    days = summary["run"]["calendar_days"]
    in_market = capital.capital_in_market(result, trades, codes)
    summary["capital"] = metrics.capital_figures(result, in_market, days)
    peak = summary["capital"]["peak_capital"] or 0.0
    # A grid that reinvests its gains and dividends can have more in the market than it started with;
    # its benchmark never borrows: it buys with the starting cash at most.
    invested = min(peak, float(result.initial_cash))
    used_equity, used_shares, used_fees = None, {}, 0.0
    if invested > 0 and len(result.closes):
        used_equity, used_shares, _left, used_fees = metrics.buy_and_hold(
            result.closes, invested, fees, events, rules.pay_dividends, rules.lot_size or 100)
        used_equity = (used_equity + (float(result.initial_cash) - invested)).rename("buy_and_hold_capital_used")
    summary["buy_and_hold_capital_used"] = metrics.capital_used_benchmark(
        result, used_equity, used_shares, used_fees, invested, days, summary["result"]["total_return"], peak)
    summary["benchmarks"] = metrics.benchmarks(summary, summary["buy_and_hold_capital_used"])

    series = _compared(result, bh_equity, used_equity)
    initial = float(result.initial_cash)
    # The daily closes and monthly returns of each series, shared by its risk figures and its table by month.
    closes = dict((name, risk.daily_closes(values)) for name, values in series.items())
    months = dict((name, risk.monthly_returns(closes[name], initial)) for name in series)
    summary["risk"] = collections.OrderedDict(
        [("risk_free_rate", float(risk_free)), ("trading_days_per_year", risk.TRADING_DAYS),
         ("basis", "the equity at the close of each trading day; the first day's return is against the "
                   "starting cash")] +
        [(name, risk.figures(values, initial, risk_free, closes[name], months[name]))
         for name, values in series.items()])
    levels = None
    if benchmark is not None and "grid" in closes:
        summary["index_benchmark"] = index_benchmark.figures(benchmark, closes["grid"], initial,
                                                             summary["result"]["total_return"], risk_free)
        levels = index_benchmark.levels(benchmark, closes["grid"].index)
    summary["monthly_returns"] = collections.OrderedDict(
        [("missing", periods.MISSING_MONTH)] +
        [(name, periods.monthly_table(values, initial, months[name])) for name, values in series.items()])
    summary["trade_statistics"] = tradestats.by_security(trips, trades, list(summary["per_security"]))
    summary["bridge"] = tradestats.bridge(result, trades, trips)
    return Report(summary=summary, trades=trades, trips=trips, buy_and_hold=bh_equity,
                  buy_and_hold_capital_used=used_equity, capital=in_market, names=names, codes=codes, files=[],
                  charts={}, chart_note="", interactive_note="", warnings=_warnings(result), bar_times=bar_times,
                  benchmark=benchmark, benchmark_levels=levels)


def _compared(result, bh_equity, used_equity):
    """The equity series the report compares: the grid's and those of both benchmarks it has."""
    found = collections.OrderedDict()
    found["grid"] = result.equity["equity"] if len(result.equity) else None
    found["buy_and_hold"] = bh_equity
    found["buy_and_hold_capital_used"] = used_equity
    return collections.OrderedDict((k, v) for k, v in found.items() if v is not None)


def _warnings(result):
    """What a reader of the figures must know about the run."""
    found = []
    refused = [o for o in result.orders if o["status"] == 57]
    if refused and result.mode == "backtest":
        first = refused[0]
        found.append(Text(N_("The broker refused %d order(s), the first at %s (%s %s %s: %s). In a back-test the "
                             "strategy counts each of its orders as filled, so from then on its planned holding "
                             "differs from the account."),
                          (len(refused), first["time"], first["code"],
                           trade_table.KIND_NAMES[trade_table.kind_of(first["remark"])], first["volume"],
                           first["reason"])))
    if result.errors:
        found.append(Text(N_("The strategy raised %d error(s); the first at %s in %s: %s"), (
            len(result.errors), result.errors[0]["time"], result.errors[0]["where"], result.errors[0]["error"])))
    return found


DAILY_COLUMNS = ["date", "equity", "cash", "holdings_value", "day_result", "day_return", "exposure"]


def daily_table(result, levels=None):
    """The account at the close of each trading day (the last bar of the day): equity, cash, the holdings at
    their latest close, the day's result against the close before (the first day against the starting cash)
    in CNY and as a return, and the exposure (the holdings over the equity); with an index benchmark, its level
    that day (benchmark_close; its start level is summary.json's index_benchmark.start_level). Its closes are
    those the risk figures, the returns by month and the figures against the benchmark are made of."""
    equity = result.equity
    if not len(equity):
        return pd.DataFrame(columns=DAILY_COLUMNS)
    closes = risk.daily_closes(equity["equity"])
    cash = risk.daily_closes(equity["cash"])
    held = risk.daily_closes(equity["market_value"])
    before = pd.Series([float(result.initial_cash)] + list(closes.values[:-1]), index=closes.index)
    exposure = (held / closes).where(closes > 0)
    return pd.DataFrame(collections.OrderedDict([
        ("date", closes.index.strftime("%Y-%m-%d")), ("equity", closes.round(2).values),
        ("cash", cash.round(2).values), ("holdings_value", held.round(2).values),
        ("day_result", (closes - before).round(2).values), ("day_return", (closes / before - 1.0).round(8).values),
        ("exposure", exposure.round(6).values)]
        + ([("benchmark_close", levels[1].values)] if levels is not None and levels[0] is not None else [])))


def write_csv(frame, path):
    """A table as a CSV file for spreadsheets (UTF-8 with a byte-order mark): its text cells that a
    spreadsheet would evaluate as formulas written with a leading apostrophe, numbers as they are."""
    frame = frame.copy()
    for column in frame.columns:
        if not pd.api.types.is_numeric_dtype(frame[column]):
            frame[column] = frame[column].map(clean_text.spreadsheet_cell)
    with safe_files.replacing(path, "w", encoding=CSV_ENCODING, newline="") as handle:
        frame.to_csv(handle, index=False)


def _json_default(value):
    if hasattr(value, "item"):
        return value.item()
    raise TypeError("cannot write %r as JSON" % (value,))


def write_report(result, out, market=None, fees=None, rules=None, names=None, settings=None, charts=True,
                 warnings=(), log=None, codes=None, matching="lifo", risk_free=0.0, findings=(), benchmark=None):
    """Write the report of ``result`` into the folder ``out``; returns a Report.

    settings: {label: text} shown on the page and stored in summary.json under "settings".
    charts: False skips the charts (PNG files and the page's interactive ones). warnings: texts shown at
    the top of the page (the report adds its own). log: callable(text) for progress lines (None: quiet).
    risk_free: the yearly rate of the Sharpe and Sortino ratios. findings: what the run said before it ran
    (app.check's findings: on the page, and those of a security among its events). benchmark: the index
    benchmark (report.benchmark.IndexBenchmark) or None."""
    safe_files.make_folder(out)
    built = build(result, market, fees, rules, names, codes, matching, risk_free, benchmark)
    built.warnings = list(warnings) + built.warnings
    summary = built.summary
    grid_frame = result.frame("grid")
    per_security, unknown = run_events.of_run(result, built.codes, market, findings, grid_frame)
    summary["events"] = collections.OrderedDict([("per_security", per_security), ("reasons", unknown)])
    summary["before_run"] = [finding.as_dict() for finding in findings]
    summary["warnings"] = built.warnings
    if settings:
        summary["settings"] = collections.OrderedDict((k, v) for k, v in settings.items())
    files = []

    csv_path = os.path.join(out, "trades.csv")
    write_csv(built.trades[trade_table.COLUMNS], csv_path)
    files.append(csv_path)

    daily_path = os.path.join(out, "daily.csv")
    write_csv(daily_table(result, built.benchmark_levels), daily_path)
    files.append(daily_path)

    json_path = os.path.join(out, "summary.json")
    safe_files.write_json(json_path, summary, default=_json_default)
    files.append(json_path)

    # The terminal's own log: fills, refused and cancelled orders, dividends and splits; the texts it
    # took from files (names, the strategy's remarks) with their control characters escaped.
    log_path = os.path.join(out, "terminal.log")
    safe_files.write_text(log_path, "".join(clean_text.escaped(line) + "\n" for line in result.messages))
    files.append(log_path)

    made = collections.OrderedDict()
    equity_png = None
    grid = grid_frame if charts else None
    inputs = None  # the drawdowns and each security's rows, shared by the PNG and the interactive charts
    if not charts:
        built.chart_note = _("Charts were switched off for this run.")
    elif not have_matplotlib():
        built.chart_note = (_("No PNG charts: this Python has no matplotlib (pip install matplotlib, or use the "
                              "development environment); the figures and the trade table are complete.")
                            if interactive.available() else
                            _("No charts: this Python has no matplotlib (pip install matplotlib, or use the "
                              "development environment); the figures and the trade table are complete."))
    else:
        from . import charts as plots
        if log:
            log(_("drawing charts"))
        inputs = _chart_inputs(built, result, grid)
        equity = result.equity["equity"]
        used = built.buy_and_hold_capital_used
        res = summary_shape.view(summary).result
        headline = _equity_headline(summary, used is not None, plots.text)
        used_label = _used_label(summary_shape.view(summary).buy_and_hold_capital_used, plots.text)
        equity_png = plots.equity_chart(os.path.join(out, "equity.png"), equity, built.buy_and_hold,
                                        inputs["depth"], inputs["buy_and_hold"], res.max_drawdown.raw, headline,
                                        result.initial_cash, used_hold=used, used_depth=inputs["capital_used"],
                                        used_label=used_label)
        made["equity"] = equity_png
        for code in built.codes:
            mine_grid, mine_trades = inputs["codes"][code]
            path = os.path.join(out, "price_%s.png" % code.replace(".", "_"))
            plots.security_chart(path, code, built.names.get(code, code), result.closes[code], mine_grid,
                                 mine_trades)
            made[code] = path
        files.extend(made.values())
    built.charts = made

    drawn = None
    if charts and len(result.equity):
        if interactive.available():
            if log:
                log(_("drawing the page's interactive charts"))
            drawn = _interactive(built, result, inputs or _chart_inputs(built, result, grid))
            if made:
                drawn["note"] = _("The same charts as image files beside this page: %s.") % listing(
                    os.path.basename(p) for p in made.values())
        else:
            left_out = listing([_("the equity against both buy-and-holds"), _("the returns by month")] + [
                _("the price chart of %s") % code for code in built.codes])
            if made:
                note = _("Left out: %s; the page shows the PNG charts instead.") % left_out
            else:
                note = _("Left out: %s.") % left_out
            drawn = {"note": "%s %s" % (_(interactive.MISSING), note)}
        built.interactive_note = drawn.get("note", "")

    html_path = os.path.join(out, "report.html")
    per_code = dict((k, v) for k, v in made.items() if k != "equity")
    report_page.render(html_path, summary, built.trades, result.orders, built.names, per_code, equity_png,
                built.chart_note, settings, built.warnings, files, interactive=drawn)
    files.insert(0, html_path)
    built.files = files
    return built


def _equity_headline(summary, with_used, tr):
    """The title of the equity chart: the grid's return and those of the benchmarks it has."""
    s = summary_shape.view(summary)
    grid = display.percent(s.result.total_return, True)
    whole = display.percent(s.buy_and_hold.total_return, True) if s.buy_and_hold is not None else None
    used = display.percent(s.buy_and_hold_capital_used.total_return, True) if with_used else None
    if whole is not None and used is not None:
        return tr(N_("Equity: grid %s  vs  buy and hold: whole cash %s, capital used %s")) % (grid, whole, used)
    if whole is not None:
        return tr(N_("Equity: grid %s  vs  buy and hold: whole cash %s")) % (grid, whole)
    if used is not None:
        return tr(N_("Equity: grid %s, capital used %s")) % (grid, used)
    return tr(N_("Equity: grid %s")) % grid


def _used_label(used, tr):
    """The legend of buy-and-hold of the capital used in the PNG chart: what it invested, and whether
    the starting cash capped it."""
    if used.capped:
        return tr(N_("buy and hold, capital used\n(%s CNY, capped at the cash)")) % display.amount(used.capital)
    return tr(N_("buy and hold, capital used\n(%s CNY)")) % display.amount(used.capital)


def _chart_inputs(built, result, grid):
    """What both kinds of chart draw besides the run's series: the drawdowns (depth series) of the grid
    and of the buy-and-holds it has (None without one), and per security its grid rows and trades."""
    initial = float(result.initial_cash)
    used = built.buy_and_hold_capital_used
    codes = collections.OrderedDict(
        (code, (grid[grid["code"] == code] if "code" in grid.columns else None,
                built.trades[built.trades["代码"] == code])) for code in built.codes)
    return {"depth": metrics.drawdown(result.equity["equity"], initial)[0],
            "buy_and_hold": metrics.drawdown(built.buy_and_hold, initial)[0]
            if built.buy_and_hold is not None else None,
            "capital_used": metrics.drawdown(used, initial)[0] if used is not None else None,
            "codes": codes}


def _interactive(built, result, inputs):
    """The page's interactive charts: {"head", "equity", "monthly", "codes": {code: html}}."""
    summary = summary_shape.view(built.summary)
    charts = interactive.Page(built.bar_times)
    initial = float(result.initial_cash)
    equity = result.equity["equity"]
    depth = inputs["depth"]
    compared = []
    if built.buy_and_hold is not None:
        compared.append((_(metrics.WHOLE_CASH), built.buy_and_hold, inputs["buy_and_hold"], interactive.HOLD))
    if built.buy_and_hold_capital_used is not None:
        used = summary.buy_and_hold_capital_used
        compared.append(((_("buy-and-hold of the capital used, capped at the starting cash (%s CNY)") if used.capped
                          else _("buy-and-hold of the capital used (%s CNY)")) % display.amount(used.capital),
                         built.buy_and_hold_capital_used, inputs["capital_used"], interactive.HOLD_USED))
    index = None
    levels = built.benchmark_levels
    if levels is not None and levels[0] is not None:
        last_bar = {}
        for time in built.bar_times:
            last_bar[time[:10]] = time  # the day's last bar, where the grid's daily close is taken
        days = charts.at([last_bar.get(day.strftime("%Y-%m-%d")) for day in levels[1].index])
        found = summary.index_benchmark
        index = ((_("index benchmark %s") % ("%s %s" % (found.code, found.name if found.name != found.code else "")
                                             ).strip()),
                 days, list(levels[1].values / levels[0] - 1.0))
    out = {"codes": {}}
    out["equity"] = charts.chart(interactive.equity_figure(charts, equity, depth, compared,
                                                           summary.result.max_drawdown.raw, initial, index),
                                 560, _("equity against both buy-and-holds"))
    tables = [(_(title), [row.raw for row in summary.monthly_returns[key]]) for key, title in report_page.SERIES_TITLES
              if key in summary.monthly_returns]
    rows = sum(len(rows) for _title, rows in tables)
    out["monthly"] = charts.chart(interactive.monthly_figure(tables), 60 + 30 * rows, _("returns by month")) \
        if rows else ""
    for code in built.codes:
        mine_grid, mine_trades = inputs["codes"][code]
        out["codes"][code] = charts.chart(interactive.security_figure(charts, code, result.closes[code],
                                                                      mine_grid, mine_trades),
                                          620, _("%s price, grid and trades") % code)
    out["head"] = charts.head()
    return out
