"""The report of a run: report.html (self-contained), trades.csv, summary.json and the PNG charts.

    from quorvane_sim import report
    written = report.write_report(result, "runs/demo", market=market, fees=fees, rules=rules)
    written.summary["result"]["total_return"], written.files

Charts need matplotlib; without it the page, the CSV and the JSON are still written and
the page says why it has no charts.
"""
import collections
import io
import json
import os

from . import metrics, page, trades as trade_table
from ..settings import Fees, Rules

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


def build(result, market=None, fees=None, rules=None, names=None, codes=None, matching="fifo"):
    """Trade table, round trips, buy-and-hold and summary of a run, without writing anything.
    codes: the order in which the securities are shown (default: the columns of result.closes).
    matching: 'fifo' (a sale closes the oldest shares held) or 'lifo' (the newest)."""
    fees = fees or Fees()
    rules = rules or Rules()
    names = dict(names or {})
    if market is not None:
        for code in result.closes.columns:
            names.setdefault(code, market.name(code))
    bar_times = [t.strftime("%Y-%m-%d %H:%M:%S") for t in result.equity.index]
    trades, trips = trade_table.build(result.fills, names, result.grid, result.corporate_actions, bar_times,
                                      matching)
    events = dict((code, market.events_for(code)) for code in result.closes.columns) if market is not None else {}
    if len(result.closes):
        bh_equity, bh_shares, _, bh_fees = metrics.buy_and_hold(
            result.closes, result.initial_cash, fees, events, rules.pay_dividends, rules.lot_size or 100)
    else:
        bh_equity, bh_shares, bh_fees = None, {}, 0.0
    codes = [c for c in (codes or ()) if c in result.closes.columns] + \
        [c for c in result.closes.columns if c not in (codes or ())]
    summary = metrics.summarize(result, trades, trips, bh_equity, bh_shares, bh_fees, names, codes, matching)
    return Report(summary=summary, trades=trades, trips=trips, buy_and_hold=bh_equity, names=names,
                  codes=codes, files=[], charts={}, chart_note="", warnings=_warnings(result))


def _warnings(result):
    """What a reader of the figures must know about the run."""
    found = []
    refused = [o for o in result.orders if o["status"] == 57]
    if refused and result.mode == "backtest":
        first = refused[0]
        found.append("The broker refused %d order(s), the first at %s (%s %s %s: %s). In a back-test the strategy "
                     "counts each of its orders as filled, so from then on its planned holding differs from the "
                     "account." % (len(refused), first["time"], first["code"], first["remark"], first["volume"],
                                   first["reason"]))
    if result.errors:
        found.append("The strategy raised %d error(s); the first at %s in %s: %s" % (
            len(result.errors), result.errors[0]["time"], result.errors[0]["where"], result.errors[0]["error"]))
    return found


def _json_default(value):
    if hasattr(value, "item"):
        return value.item()
    raise TypeError("cannot write %r as JSON" % (value,))


def write_report(result, out, market=None, fees=None, rules=None, names=None, settings=None, charts=True,
                 warnings=(), log=None, codes=None, matching="fifo"):
    """Write the report of ``result`` into the folder ``out``; returns a Report.

    settings: {label: text} shown on the page and stored in summary.json under "settings".
    charts: False skips the PNGs. warnings: texts shown at the top of the page (the report adds its own).
    log: callable(text) for progress lines (None: quiet)."""
    if not os.path.isdir(out):
        os.makedirs(out)
    built = build(result, market, fees, rules, names, codes, matching)
    built.warnings = list(warnings) + built.warnings
    summary = built.summary
    summary["warnings"] = built.warnings
    if settings:
        summary["settings"] = collections.OrderedDict((k, v) for k, v in settings.items())
    files = []

    csv_path = os.path.join(out, "trades.csv")
    built.trades[trade_table.COLUMNS].to_csv(csv_path, index=False, encoding=CSV_ENCODING)
    files.append(csv_path)

    json_path = os.path.join(out, "summary.json")
    with io.open(json_path, "w", encoding="utf-8") as handle:
        handle.write(json.dumps(summary, ensure_ascii=False, indent=2, default=_json_default))
        handle.write("\n")
    files.append(json_path)

    # The terminal's own log: fills, refused and cancelled orders, dividends and splits.
    log_path = os.path.join(out, "terminal.log")
    with io.open(log_path, "w", encoding="utf-8") as handle:
        handle.writelines(line + "\n" for line in result.messages)
    files.append(log_path)

    made = collections.OrderedDict()
    equity_png = None
    if not charts:
        built.chart_note = "Charts were switched off for this run."
    elif not have_matplotlib():
        built.chart_note = ("No charts: this Python has no matplotlib (pip install matplotlib, or use the "
                            "development environment); the figures and the trade table are complete.")
    else:
        from . import charts as plots
        if log:
            log("drawing charts")
        equity = result.equity["equity"]
        depth, _ = metrics.drawdown(equity, result.initial_cash)
        bh_depth = metrics.drawdown(built.buy_and_hold, result.initial_cash)[0] \
            if built.buy_and_hold is not None else None
        res = summary["result"]
        headline = "Equity: grid %s" % page.pct(res["total_return"])
        if "buy_and_hold" in summary:
            headline += "  vs  buy and hold %s" % page.pct(summary["buy_and_hold"]["total_return"])
        equity_png = plots.equity_chart(os.path.join(out, "equity.png"), equity, built.buy_and_hold, depth,
                                        bh_depth, res["max_drawdown"], headline, result.initial_cash)
        made["equity"] = equity_png
        grid = result.frame("grid")
        for code in built.codes:
            mine_grid = grid[grid["code"] == code] if "code" in grid.columns else None
            mine_trades = built.trades[built.trades["代码"] == code]
            path = os.path.join(out, "price_%s.png" % code.replace(".", "_"))
            plots.security_chart(path, code, built.names.get(code, code), result.closes[code], mine_grid,
                                 mine_trades)
            made[code] = path
        files.extend(made.values())
    built.charts = made

    html_path = os.path.join(out, "report.html")
    per_code = dict((k, v) for k, v in made.items() if k != "equity")
    page.render(html_path, summary, built.trades, result.orders, built.names, per_code, equity_png,
                built.chart_note, settings, built.warnings, files)
    files.insert(0, html_path)
    built.files = files
    return built
