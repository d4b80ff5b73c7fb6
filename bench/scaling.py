"""Cost per evaluated security-bar and per save for 1, 10, 100 and 1000 securities.

Light host (bench/light_host.py), back-test mode, console to a file. A bar evaluates every
security; a security whose price makes a new high or low, or trades, saves, and every save
rewrites the line of every security in both files. So the cost of a security-bar is the
evaluation plus (saves per security-bar) x (cost of a save of N securities), and the second
term grows with N.

The cost of a save in a run is measured after the run on the state it left. Every save of the
strategy follows a change: of one security's system line (a new high or low), or of both its
lines (a trade). A save rewrites both files whole either way, but makes anew only the text of
the lines whose members changed, and takes the configuration's whole text again when none of
its lines did. So a save is timed after each kind of change (a new object for one security's
min_price; for its basePrice too), and the two are weighed by the share of the run's saves
that changed the configuration's text (counted in the transcript); a save with nothing
changed is timed too.

save_cost(): one save (write_param_file) of N securities timed alone, console to a file as in
the runs (a save prints the whole configuration text), in back-test mode (no flush to disk) and
in live mode (fsync of both files and of their folder); each after one security's system line
changed.
"""
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
for path in (HERE, os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build"))):
    if path not in sys.path:
        sys.path.insert(0, path)

import quorvane  # noqa: E402
from hostinfo import filesystem  # noqa: E402
from light_host import LightHost, new_g, run_folder  # noqa: E402

BARS = {1: 6000, 10: 1500, 100: 150, 1000: 15}


def scaling(n, bars=None, folder=None):
    bars = bars or BARS[n]
    folder = folder or tempfile.mkdtemp(prefix="qv-scale-", dir=os.environ.get("QUORVANE_BENCH_DIR"))
    with run_folder(folder, n) as (cs, console):
        host, g = LightHost(cs), new_g()
        host.bar(quorvane, g, 0)  # the start of the run, not timed
        console.flush()
        settle()
        start_bytes = console.tell()
        start = time.perf_counter()
        for i in range(1, bars + 1):
            host.bar(quorvane, g, i)
        elapsed = time.perf_counter() - start
        console.flush()
        end_bytes = console.tell()
        # One save of the state as the run left it (its prices, thresholds, holdings),
        # after a change of one security's system line, of both its lines, of nothing.
        repeat = max(5, 1000 // n)
        system_only = timed_saves(quorvane, host, g, repeat, changed="system")
        both = timed_saves(quorvane, host, g, repeat, changed="both")
        unchanged = timed_saves(quorvane, host, g, repeat, changed=None)
        with open("console.txt", "rb") as f:
            f.seek(start_bytes)
            text = f.read(end_bytes - start_bytes).decode("utf-8")
    saves, config_changed = count_saves(text)
    share = config_changed / float(saves) if saves else 0.0
    # A save as the run's saves were: its share of them changed the configuration's text too.
    save = (1 - share) * system_only + share * both
    return {"securities": n, "bars": bars, "security_bars": bars * n, "seconds": elapsed,
            "us_per_security_bar": elapsed / (bars * n) * 1e6, "saves": saves, "us_per_save": save * 1e6,
            "config_changed_share": share, "us_per_system_save": system_only * 1e6,
            "us_per_both_save": both * 1e6, "us_per_unchanged_save": unchanged * 1e6,
            "saves_per_security_bar": saves / float(bars * n), "securities_left": len(g["security"])}


def settle():
    """The writes so far reach the disk before the timing starts: no measurement pays for another's."""
    if hasattr(os, "sync"):
        os.sync()


def count_saves(console):
    """(saves, saves whose configuration text differs from the one before) in a console transcript:
    a save prints the configuration's text, then "参数保存成功"."""
    lines = console.split("\n")
    saves = changed = 0
    last = None
    for i, line in enumerate(lines):
        if line != "参数保存成功":
            continue
        j = i - 1  # the empty line that print adds after the text's own line end
        while j > 0 and lines[j - 1].startswith('"') and lines[j - 1].endswith("},"):
            j -= 1
        text = lines[j:i - 1]
        saves += 1
        if last is not None and text != last:
            changed += 1
        last = text
    return saves, changed


def new_object(v):
    """An equal value of the same kind as a new object."""
    return v * 1.0 if isinstance(v, float) else int(str(v))


def change_one(g, k, both=False):
    """A new object for the min_price of the k-th security (modulo their number), as a new low
    gives; with both, for its basePrice too, as a trade changes both its lines."""
    codes = g["security"]
    if codes:
        code = codes[k % len(codes)]
        record = g["otherParamObj"][code]
        record["min_price"] = new_object(record["min_price"])
        if both:
            record = g["paramObj"][code]
            record["basePrice"] = new_object(record["basePrice"])


def timed_saves(module, host, g, repeat, changed):
    """Seconds per write_param_file, each after a change of one security's system line
    ("system"), of both its lines ("both") or of nothing (None)."""
    total = 0.0
    for k in range(repeat):
        if changed:
            change_one(g, k, both=changed == "both")
        start = time.perf_counter()
        module.write_param_file(host)
        total += time.perf_counter() - start
    return total / repeat


class _Host(object):
    def __init__(self, back_test):
        self.do_back_test = back_test


def save_cost(n, back_test, repeat=None):
    """Seconds per write_param_file of n securities (the state as the reader leaves it)."""
    repeat = repeat or max(20, 2000 // n)
    folder = tempfile.mkdtemp(prefix="qv-save-", dir=os.environ.get("QUORVANE_BENCH_DIR"))
    with run_folder(folder, n, back_test):
        g = new_g()
        host = _Host(back_test)
        g["param_is_ok"] = False
        quorvane.handlebar(None, g, None, None, None, None)  # adopt g
        g["param_is_ok"] = True
        quorvane.read_param_file(host)
        quorvane.write_param_file(host)
        settle()
        elapsed = timed_saves(quorvane, host, g, repeat, changed="system") * repeat
        size = sum(os.path.getsize(p) for p in os.listdir(".") if p.endswith(("config.txt", ".tmp")))
        fs = filesystem(folder)
    return {"securities": n, "back_test": back_test, "repeat": repeat, "us_per_save": elapsed / repeat * 1e6,
            "bytes_written": size, "folder_fs": fs}


if __name__ == "__main__":
    import json
    for n in (1, 10, 100, 1000):
        print(json.dumps(scaling(n)))
    for n in (1, 10, 100, 1000):
        for bt in (True, False):
            print(json.dumps(save_cost(n, bt)))
