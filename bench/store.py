"""The store of bars: two years of 1-minute bars of ten codes loaded from today's CSV files, from the store
(Parquet files through pyarrow) and from a DuckDB database, side by side in one run and in both
environments (the development CPython and the terminal's 3.6, each with its own pyarrow and duckdb); the
time to write each; and whether each environment reads what the other wrote. Prints the tables and writes
the "## Store of bars" section of docs/performance.md (only that section).

    python bench/store.py [--quick] [--output docs/performance.md]

The bars: the bundled 5-minute bars of 512880.SH, 510300.SH and 510880.SH from 2021-04-22 to 2023-04-28,
each 5-minute bar made into five 1-minute bars (bench/report.py's one_minute_from_five), under ten codes
(the three files taken again under seven more codes): 117,840 bars a code, 1,178,400 in all.
--quick: two codes and one try each, for trying the machinery, not for figures.
"""
import argparse
import datetime
import io
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "sim")]

from hostinfo import cpu_and_memory, filesystem  # noqa: E402
from perfdoc import commit, replace_section, table  # noqa: E402

SECTION = "## Store of bars"
DATA = os.path.join(ROOT, "data")
SOURCES = ("512880.SH", "510300.SH", "510880.SH")
CODES = ("512880.SH", "510300.SH", "510880.SH", "512000.SH", "510310.SH", "510890.SH", "512010.SH", "510320.SH",
         "510900.SH", "512020.SH")
TRIES = 3


def make_bars(folder, codes):
    """{code: path} of the CSV files of two years of 1-minute bars under ``codes``."""
    from report import one_minute_from_five
    made = {}
    for n, code in enumerate(codes):
        source = SOURCES[n % len(SOURCES)]
        path = os.path.join(folder, "%s_1min.csv" % code)
        if source not in made:
            one_minute_from_five(os.path.join(DATA, "%s_5min.csv" % source), path)
            made[source] = path
        else:
            shutil.copyfile(made[source], path)
    return dict((code, os.path.join(folder, "%s_1min.csv" % code)) for code in codes)


def _best(run, tries):
    times = []
    for _ in range(tries):
        began = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - began)
    return min(times), result


def measure(folder, codes, tries):
    """The figures of this interpreter: seconds to load (CSV, Parquet, DuckDB) and to write (Parquet,
    DuckDB), the sizes, and the rows read."""
    import duckdb
    import numpy as np
    import pandas as pd
    import pyarrow
    from quorvane_sim.data.store import Store
    from quorvane_sim.terminal.bars import FIELDS, IntradayBars, read_intraday_csv

    csvs = make_bars(folder, codes) if not os.path.exists(os.path.join(folder, "%s_1min.csv" % codes[0])) else \
        dict((code, os.path.join(folder, "%s_1min.csv" % code)) for code in codes)
    tables = dict((code, read_intraday_csv(path)) for code, path in csvs.items())
    figures = {"python": platform.python_version(), "numpy": np.__version__, "pandas": pd.__version__,
               "pyarrow": pyarrow.__version__, "duckdb": duckdb.__version__,
               "rows": sum(len(t) for t in tables.values())}

    store_root = os.path.join(folder, "store-%s" % platform.python_version())
    database = os.path.join(folder, "bars-%s.duckdb" % platform.python_version())

    def write_parquet():
        shutil.rmtree(store_root, ignore_errors=True)
        store = Store(store_root)
        for code, t in tables.items():
            store.write_bars(code, "1min", t, {"source": "bench"})

    def write_duckdb():
        if os.path.exists(database):
            os.remove(database)
        connection = duckdb.connect(database)
        for n, (code, t) in enumerate(tables.items()):
            frame = pd.DataFrame(dict([("time", t.tags)] + [(f, t.column(f)) for f in FIELDS]))
            connection.register("frame", frame)
            connection.execute('CREATE TABLE "%s" AS SELECT * FROM frame' % code)
            connection.unregister("frame")
        connection.close()

    def load_csv():
        return dict((code, read_intraday_csv(path)) for code, path in csvs.items())

    def load_parquet():
        store = Store(store_root)
        return dict((code, store.read(code, "1min")[0]) for code in codes)

    def load_duckdb():
        connection = duckdb.connect(database, read_only=True)
        found = {}
        for code in codes:
            columns = connection.execute('SELECT * FROM "%s" ORDER BY time' % code).fetchnumpy()
            found[code] = IntradayBars(np.asarray(columns["time"]), dict((f, np.asarray(columns[f])) for f in FIELDS),
                                       code)
        connection.close()
        return found

    from quorvane_sim import app

    members = dict((code, {"name": code}) for code in codes)

    def market_from_csv():
        return app.load_market(app.MarketChoice(period="1min", bars=csvs, dividends="none"), members).market

    def market_from_store():
        return app.load_market(app.MarketChoice(period="1min", data=store_root, dividends="none"), members).market

    figures["write parquet"], _ = _best(write_parquet, 1)
    figures["write duckdb"], _ = _best(write_duckdb, 1)
    figures["size parquet"] = sum(os.path.getsize(os.path.join(top, n)) for top, _d, names in os.walk(store_root)
                                  for n in names)
    figures["size duckdb"] = os.path.getsize(database)
    figures["size csv"] = sum(os.path.getsize(p) for p in csvs.values())
    same = {}
    for name, load in (("csv", load_csv), ("parquet", load_parquet), ("duckdb", load_duckdb)):
        figures["load " + name] = None
    for _ in range(tries):  # the three ways one after the other, the best of each
        for name, load in (("csv", load_csv), ("parquet", load_parquet), ("duckdb", load_duckdb)):
            seconds, found = _best(load, 1)
            best = figures["load " + name]
            figures["load " + name] = seconds if best is None else min(best, seconds)
            same[name] = all(np.array_equal(found[c].close, tables[c].close) and np.array_equal(found[c].tags, tables[c].tags)
                             for c in codes)
    for name, load in (("market csv", market_from_csv), ("market parquet", market_from_store)):
        figures[name], _market = _best(load, tries)
    figures["same bars"] = all(same.values())
    figures["store"], figures["database"] = store_root, database
    return figures


def readable(python, store_root, database):
    """Whether ``python`` reads the Parquet store and the DuckDB file another environment wrote."""
    script = ("import sys; sys.path.insert(0, %r)\n"
              "from quorvane_sim.data.store import Store\n"
              "import duckdb\n"
              "out = {}\n"
              "try:\n"
              "    s = Store(%r); out['parquet'] = all(len(s.read(c, '1min')[0]) for c in s.codes())\n"
              "except Exception as e:\n"
              "    out['parquet'] = str(e)[:120]\n"
              "try:\n"
              "    con = duckdb.connect(%r, read_only=True); con.execute('SELECT 1').fetchall(); out['duckdb'] = True\n"
              "except Exception as e:\n"
              "    out['duckdb'] = ' '.join(str(e).split())[:160]\n"
              "import json; print(json.dumps(out))\n" % (os.path.join(ROOT, "sim"), store_root, database))
    out = subprocess.check_output([python, "-c", script], universal_newlines=True)
    return json.loads(out.strip().splitlines()[-1])


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--child", metavar="FOLDER", help=argparse.SUPPRESS)
    parser.add_argument("--codes", type=int, default=len(CODES), help=argparse.SUPPRESS)
    parser.add_argument("--tries", type=int, default=TRIES, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    codes = CODES[:2 if args.quick else args.codes]
    tries = 1 if args.quick else args.tries
    if args.child:  # the other environment's figures, as JSON on stdout
        print(json.dumps(measure(args.child, codes, tries)))
        return 0
    folder = tempfile.mkdtemp(prefix="quorvane-bench-store-")
    try:
        make_bars(folder, codes)
        results = [measure(folder, codes, tries)]
        other = os.path.join(ROOT, ".venv", "py36", "bin", "python")
        if os.path.exists(other):
            out = subprocess.check_output([other, os.path.abspath(__file__), "--child", folder, "--codes",
                                           str(len(codes)), "--tries", str(tries)], universal_newlines=True)
            results.append(json.loads(out.strip().splitlines()[-1]))
        if len(results) == 2:
            results[0]["reads the other's"] = readable(sys.executable, results[1]["store"], results[1]["database"])
            results[1]["reads the other's"] = readable(other, results[0]["store"], results[0]["database"])
        text = section(results, codes, tries, folder)
        print(text)
        if not args.quick:
            replace_section(args.output, SECTION, text)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


def _mb(size):
    return "%.1f" % (size / 1e6)


def _other(found):
    if found is None:
        return "-"
    return "; ".join("%s: %s" % (k, "yes" if v is True else "no (%s)" % v) for k, v in sorted(found.items()))


def _span(values, digits=0):
    low, high = min(values), max(values)
    return ("%.*f" % (digits, low)) if "%.*f" % (digits, low) == "%.*f" % (digits, high) else "%.*f to %.*f" % (
        digits, low, digits, high)


def section(results, codes, tries, folder):
    model, memory = cpu_and_memory()
    rows = []
    for r in results:
        rows.append([r["python"], "pyarrow %s, duckdb %s" % (r["pyarrow"], r["duckdb"]), "{:,}".format(r["rows"]),
                     "%.2f" % r["load csv"], "%.3f" % r["load parquet"], "%.3f" % r["load duckdb"],
                     "%.0f" % (r["load csv"] / r["load parquet"]), "%.0f" % (r["load csv"] / r["load duckdb"]),
                     "%.2f" % r["market csv"], "%.2f" % r["market parquet"],
                     "%.1f" % (r["market csv"] / r["market parquet"]),
                     "%.2f" % r["write parquet"], "%.2f" % r["write duckdb"], _mb(r["size csv"]),
                     _mb(r["size parquet"]), _mb(r["size duckdb"]), "yes" if r["same bars"] else "NO",
                     _other(r.get("reads the other's"))])
    header = ["CPython", "libraries", "bars", "CSV load s", "Parquet load s", "DuckDB load s", "CSV / Parquet",
              "CSV / DuckDB", "run's market, --bars CSV s", "run's market, --data store s", "--bars / --data",
              "Parquet write s", "DuckDB write s", "CSV MB", "Parquet MB", "DuckDB MB", "same bars",
              "reads the other environment's files"]
    by_parquet = [r["load csv"] / r["load parquet"] for r in results]
    by_duckdb = [r["load csv"] / r["load duckdb"] for r in results]
    by_market = [r["market csv"] / r["market parquet"] for r in results]
    crossed = [r.get("reads the other's") for r in results if r.get("reads the other's")]
    parquet_crosses = bool(crossed) and all(c.get("parquet") is True for c in crossed)
    duckdb_crosses = bool(crossed) and all(c.get("duckdb") is True for c in crossed)
    verdict = [
        "The store is Parquet through pyarrow. Loading the job, Parquet is %s times faster than the CSV files and "
        "DuckDB %s times (the whole market of a run, daily bars rebuilt from the 1-minute ones included, %s times "
        "faster from the store than from `--bars`)." % (_span(by_parquet), _span(by_duckdb), _span(by_market, 1))]
    if crossed:
        verdict.append(
            "A Parquet file written in one environment %s in the other; a DuckDB file %s: duckdb writes the storage "
            "format of its own version, and the last duckdb for CPython 3.6 (0.3.0) and today's cannot open each "
            "other's files (the last column), so a DuckDB store would serve one environment only." % (
                "reads" if parquet_crosses else "does NOT read", "reads too" if duckdb_crosses else "does not"))
    verdict.append(
        "Parquet also keeps a file per code and period, replaced whole by `os.replace`, so that a killed import "
        "leaves the old file (tests/data/test_killed_import.py), and listing the store reads only the files' "
        "footers; pyarrow has wheels for CPython 3.6 and for 64-bit Windows.")
    return "\n".join([
        SECTION, "",
        "Measured by `bench/store.py` on %s (commit `%s`): %s, %d GiB; files on %s." % (
            datetime.date.today().isoformat(), commit(), model, memory, filesystem(folder)),
        "",
        "The job: loading two years of 1-minute bars of %d codes for a run, and writing them once. The bars are "
        "made, not real: each bundled 5-minute bar of 512880.SH, 510300.SH and 510880.SH from 2021-04-22 to "
        "2023-04-28 becomes five 1-minute bars (bench/report.py's one_minute_from_five), and the three files are "
        "taken again under other codes. \"CSV load\" is today's path, `bars.read_intraday_csv` of each code's "
        "file (the format of `--bars`); \"Parquet load\" the store's `Store.read` of each code (pyarrow, a file "
        "per code and period); \"DuckDB load\" the same table per code from one DuckDB database (`fetchnumpy`). "
        "Each load makes the same `IntradayBars` the run reads. \"run's market\" is `app.load_market` as a "
        "back-test calls it, with `--bars` naming the CSV files, then with `--data` the store. The ways are "
        "measured one after the other, best of %d each, in one run, in both environments (the terminal's "
        "CPython 3.6 in a child process on the same files). \"same bars\": each way gave the CSV's bars bit "
        "for bit." % (len(codes), tries),
        "",
        table(header, rows),
        "",
        " ".join(verdict),
    ])


if __name__ == "__main__":
    sys.exit(main())
