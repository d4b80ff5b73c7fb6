"""The report: the time to write it against the back-test's own time, the page's size, and how the page
loads and zooms in headless Chromium. Each run is the command line's back-test in a fresh interpreter
(imports included, as a user runs it), timed in its parts. Prints the table and writes the "## Report"
section of docs/performance.md (only that section; the rest is left as it is).

    python bench/report.py [--quick] [--output docs/performance.md]

--quick: one run of each and no two-year case, for trying the machinery, not for figures.
"""
import argparse
import datetime
import io
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "sim"), os.path.join(ROOT, "tests", "report")]

from hostinfo import cpu_and_memory  # noqa: E402
from perfdoc import commit, replace_section, table  # noqa: E402

SECTION = "## Report"
CONFIG = os.path.join(ROOT, "examples", "backtest_config.txt")
DATA = os.path.join(ROOT, "data")


def _config_line(code, base_price):
    with io.open(CONFIG, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith('"%s"' % code):
                return re.sub(r'"basePrice":[0-9.]+', '"basePrice":%s' % base_price, line)
    raise KeyError(code)


def _first_close(path):
    with io.open(path, encoding="utf-8") as handle:
        handle.readline()
        return handle.readline().split(",")[4]


def one_minute_from_five(source, target):
    """Five 1-minute bars for every 5-minute bar: along open, the nearer extreme, the other, close."""
    with io.open(source, encoding="utf-8") as handle, io.open(target, "w", encoding="utf-8") as out:
        out.write(handle.readline())
        for line in handle:
            stamp, o, h, l, c, volume, amount = line.strip().split(",")
            o, h, l, c = float(o), float(h), float(l), float(c)
            path = [o, l, h, c] if abs(o - l) <= abs(h - o) else [o, h, l, c]
            points = []
            for k in range(1, 6):  # at 1/5 ... 5/5 of the way along the three legs
                at = 3.0 * k / 5.0
                leg = min(int(at), 2)
                share = at - leg
                points.append(round(path[leg] + (path[leg + 1] - path[leg]) * share, 3))
            end = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M")
            before = o
            for k, close in enumerate(points):
                moment = end - datetime.timedelta(minutes=4 - k)
                out.write("%s,%.3f,%.3f,%.3f,%.3f,%d,%.2f\n" % (
                    moment.strftime("%Y-%m-%d %H:%M"), before, max(before, close), min(before, close), close,
                    int(volume) // 5, float(amount) / 5))
                before = close


def cases(folder, quick):
    """(name, command-line arguments) of the runs measured."""
    found = [("demo: 3 securities, 5-minute bars, 2021-04-22 to 2023-04-28",
              ["backtest", "--config", CONFIG, "--cash", "1000000"])]
    one = os.path.join(DATA, "510880.SH_1min.csv")
    config = os.path.join(folder, "510880_1min.txt")
    with io.open(config, "w", encoding="utf-8") as handle:
        handle.write(_config_line("510880.SH", _first_close(one)))
    found.append(("510880.SH, the bundled 1-minute bars, 2022-12-16 to 2023-05-18",
                  ["backtest", "--config", config, "--period", "1min", "--cash", "1000000"]))
    if not quick:
        made = os.path.join(folder, "510880.SH_1min_two_years.csv")
        one_minute_from_five(os.path.join(DATA, "510880.SH_5min.csv"), made)
        two = os.path.join(folder, "510880_two_years.txt")
        with io.open(two, "w", encoding="utf-8") as handle:
            handle.write(_config_line("510880.SH", _first_close(made)))
        found.append(("510880.SH, two years of 1-minute bars made from its 5-minute bars, 2021-04-22 to 2023-04-28",
                      ["backtest", "--config", two, "--bars", "510880.SH=" + made, "--cash", "1000000"]))
    return found


# ---- one run, in a child interpreter -------------------------------------------------------

def child(arguments, out):
    """Runs the command line with its parts timed; prints the times as JSON."""
    from quorvane_sim import cli, report
    from quorvane_sim.report import report_page, summary_shape
    from quorvane_sim.terminal.runner import Runner
    seconds = {}

    def timed(owner, name, key):
        real = getattr(owner, name)

        def wrapper(*args, **kwargs):
            began = time.time()
            try:
                return real(*args, **kwargs)
            finally:
                seconds[key] = seconds.get(key, 0.0) + time.time() - began
        setattr(owner, name, wrapper)

    timed(Runner, "run", "backtest")
    timed(report, "write_report", "report")
    timed(report, "build", "figures")
    timed(report, "_interactive", "interactive")
    timed(report_page, "render", "page")
    try:
        from quorvane_sim.report import charts
        timed(charts, "equity_chart", "png")
        timed(charts, "security_chart", "png")
    except ImportError:
        pass
    began = time.time()
    status = cli.main(arguments + ["--out", out, "--quiet"])
    seconds["command"] = time.time() - began
    html = os.path.join(out, "report.html")
    with io.open(os.path.join(out, "summary.json"), encoding="utf-8") as handle:
        summary = summary_shape.view(json.load(handle))
    print(json.dumps({"status": status, "seconds": seconds, "page_bytes": os.path.getsize(html),
                      "bars": summary.run.bars, "securities": len(summary.run.securities),
                      "trading_days": summary.run.trading_days, "fills": summary.trades.fills}))


def measure(arguments, out):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "sim"))
    text = subprocess.check_output([sys.executable, os.path.abspath(__file__), "--child", out, "--"] + arguments,
                                   env=env, universal_newlines=True)
    return json.loads(text.strip().splitlines()[-1])


# ---- the page in the browser -----------------------------------------------------------------

DRAWN = """new Promise(function (done) {
  function frames(n) {
    if (!n) { done(performance.now()); } else { requestAnimationFrame(function () { frames(n - 1); }); }
  }
  frames(2);
})"""
ZOOM = """(function () {
  var charts = Array.from(document.querySelectorAll('.qv-chart'));
  var gd = charts[charts.length - 1];
  var n = gd._fullLayout.xaxis._categories.length, t0 = performance.now();
  return Plotly.relayout(gd, {'xaxis.range': [n / 2, n / 2 + 240]}).then(function () {
    var t1 = performance.now();
    return Plotly.relayout(gd, {'xaxis.range': [n / 4, n / 4 + 240]}).then(function () {
      return [t1 - t0, performance.now() - t1];
    });
  });
})()"""


def in_browser(html, webgl=False):
    """(seconds from navigation to the charts drawn, ms of a zoom to a day, ms of a pan), or None.
    webgl: a copy of the page whose lines with a point per bar are plotly's WebGL traces instead."""
    try:
        import browser
    except ImportError:
        return None
    if browser.find() is None:
        return None
    if webgl:
        with io.open(html, encoding="utf-8") as handle:
            text = handle.read()
        html = html[:-len(".html")] + "-webgl.html"
        with io.open(html, "w", encoding="utf-8") as handle:
            handle.write(text.replace("t.x=QV_BARS;", "t.x=QV_BARS;t.type='scattergl';", 1))
    with browser.Browser() as chromium:
        began = time.time()
        report_page = chromium.open("file://" + os.path.abspath(html))
        report_page.evaluate(DRAWN, wait=True)
        loaded = time.time() - began
        zoom, pan = report_page.evaluate(ZOOM, wait=True)
        return loaded, zoom, pan


# ---- the page of figures -----------------------------------------------------------------

def machine():
    model, memory = cpu_and_memory()
    import numpy
    import pandas
    try:
        import plotly
        plotly_version = plotly.__version__
    except ImportError:
        plotly_version = "none"
    chromium = "none"
    try:
        import browser
        path = browser.find()
        if path:
            chromium = subprocess.check_output([path, "--version"], universal_newlines=True,
                                               stderr=subprocess.DEVNULL).strip()
    except (ImportError, OSError, subprocess.CalledProcessError):
        pass
    return ("%s, %d cores, %d GiB; Linux %s; CPython %s (numpy %s, pandas %s, plotly %s); %s" % (
        model, os.cpu_count(), memory, platform.release(), platform.python_version(), numpy.__version__,
        pandas.__version__, plotly_version, chromium))


def main():
    if "--child" in sys.argv:
        at = sys.argv.index("--child")
        child(sys.argv[sys.argv.index("--") + 1:], sys.argv[at + 1])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    options = parser.parse_args()
    repeat = 1 if options.quick else 2
    folder = tempfile.mkdtemp(prefix="quorvane-bench-report-")
    rows = []
    webgl = None
    try:
        for name, arguments in cases(folder, options.quick):
            runs = []
            for n in range(repeat):
                out = os.path.join(folder, "run-%d-%d" % (len(rows), n))
                runs.append(measure(arguments, out))
                print("bench: %s: %s" % (name, json.dumps(runs[-1]["seconds"])))
            best = min(runs, key=lambda r: r["seconds"]["report"])
            backtest = min(r["seconds"]["backtest"] for r in runs)
            s = best["seconds"]
            report_page = os.path.join(folder, "run-%d-%d" % (len(rows), runs.index(best)), "report.html")
            shown = in_browser(report_page)
            if not options.quick and name.startswith("510880.SH, two years"):
                webgl = in_browser(report_page, webgl=True)
            rows.append([name, "{:,}".format(best["bars"]), "%.1f" % backtest, "%.2f" % s["report"],
                         "%.2f" % s.get("figures", 0), "%.2f" % s.get("png", 0), "%.2f" % s.get("interactive", 0),
                         "%.2f" % s.get("page", 0), "%.2f" % (s["report"] / backtest),
                         "%.1f MB" % (best["page_bytes"] / 1e6),
                         "%.1f" % shown[0] if shown else "", "%.0f / %.0f" % shown[1:] if shown else ""])
            print("bench: %s" % " | ".join(rows[-1]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    header = ["run", "bars", "back-test s", "report s", "figures s", "PNG charts s", "interactive charts s",
              "page s", "report / back-test", "page", "Chromium: drawn after s", "zoom / pan ms"]
    text = "\n".join([
        SECTION,
        "",
        "Measured by `make bench-report` (bench/report.py) on %s, at commit %s. %s" % (
            datetime.date.today().isoformat(), commit(), machine()),
        "",
        "The command line's back-test of each run in a fresh interpreter%s, timed in its parts: the back-test "
        "(`Runner.run`), then the report (`report.write_report`): its figures (`report.build`: the trade table, "
        "round trips, both buy-and-holds, capital used, risk, months, bridge), the PNG charts (matplotlib), the "
        "page's interactive charts (the figures of plotly) and the page itself (written with plotly.js inline, "
        "about 4.7 MB of it). A report must not take longer to write than the back-test takes to run: the column "
        "report / back-test. The page then opened in headless Chromium (no GPU): seconds from the navigation to "
        "every chart drawn, and one zoom of the last price chart to 240 bars, then a pan to another 240." % (
            "" if options.quick else ", best of %d by the report's time" % repeat),
        "",
        table(header, rows),
        "",
        "The two-year 1-minute run is the bundled 5-minute bars of 510880.SH cut into five 1-minute bars each "
        "(along open, the nearer extreme, the other one, close): bundled 1-minute bars cover 2022-12-16 to "
        "2023-05-18 only. Its page draws the same number of points as a real two-year 1-minute run; the page "
        "holds every bar's time once, shared by its charts.",
    ] + ([
        "",
        "Every line of the page is an SVG trace, whose drawing leaves out only the points that fall on the pixels "
        "of their neighbours. The same two-year page with plotly's WebGL traces for the lines with a point per bar "
        "(a copy of it, made by this bench) was drawn after %.1f s in the same browser, a zoom / pan %.0f / %.0f ms: "
        "WebGL is quick where a graphics card draws it, and this browser, like one without a GPU or in a remote "
        "desktop, draws it in software. A browser also keeps only about sixteen WebGL drawing surfaces alive, "
        "fewer than a page of many securities would need." % webgl] if webgl else []))
    print(text)
    if not options.quick:
        replace_section(options.output, SECTION, text)
        print("bench: wrote the %r section of %s" % (SECTION, options.output))


if __name__ == "__main__":
    main()
