"""One long back-test through handlebar with flat memory: resident size, live objects, traced
memory and reference counts at the end of every window of bars.

    python bench/memory.py [--bars 1000000] [--codes 3] [--window 100000] [--no-tracemalloc]

Prints one JSON object: per window the resident set size, the count of gc-tracked objects
(after a collection), the memory tracemalloc traces (started before the first bar) and, on a
debug interpreter, sys.gettotalrefcount(); then the growth from the end of the first window
to the end of the last, and the reference counts of every object the module touches (the
state, its maps and records, the host and its account) at those two points.
Needs only the standard library: on an interpreter without pandas, numpy and scipy it loads
the module over the stand-ins of tests/standins.
"""
import argparse
import array
import gc
import json
import os
import platform
import resource
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build"))]
try:
    import pandas  # noqa: F401
except ImportError:
    sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))

import quorvane  # noqa: E402
from light_host import LightHost, codes, config_text, new_g  # noqa: E402


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


class Console(object):
    """The console: drops the text, counts the saves ("参数保存成功" is the save's last line)."""

    def __init__(self):
        self.saves = 0

    def write(self, text):
        if text == "参数保存成功":
            self.saves += 1
        return len(text)

    def flush(self):
        pass


def touched(g, host):
    """The objects the module reads and writes, by name."""
    objects = {"g": g, "host": host, "account": host.account, "quorvane": quorvane}
    for key in ("paramObj", "otherParamObj", "order_status", "security"):
        objects["g[%r]" % key] = g[key]
    for code in g["security"]:
        objects["paramObj[%s]" % code] = g["paramObj"][code]
        objects["otherParamObj[%s]" % code] = g["otherParamObj"][code]
    return objects


def refcounts(objects):
    return {name: (id(obj), sys.getrefcount(obj)) for name, obj in objects.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bars", type=int, default=1000000)
    parser.add_argument("--codes", type=int, default=3)
    parser.add_argument("--window", type=int, default=100000)
    parser.add_argument("--no-tracemalloc", action="store_true")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="qv-memory-")
    os.chdir(folder)
    cs = codes(args.codes)
    with open("test_quorvane_config.txt", "w") as f:
        f.write(config_text(cs))
    host = LightHost(cs)
    g = new_g()
    debug = hasattr(sys, "gettotalrefcount")
    trace = not args.no_tracemalloc
    if trace:
        import tracemalloc
        tracemalloc.start()
    console = Console()
    real_stdout, sys.stdout = sys.stdout, console
    # The samples go into arrays of machine integers made before the first bar: taking a
    # sample creates no object that outlives it, so the totals show the run alone.
    count = args.bars // args.window
    fields = ("bars", "rss", "gc_objects", "milliseconds", "securities", "orders", "saves") + \
        (("traced",) if trace else ()) + (("total_refcount",) if debug else ())
    samples = dict((name, array.array("q", [0] * count)) for name in fields)
    first_refs = None
    start = time.time()
    try:
        for i in range(args.bars):
            host.bar(quorvane, g, i)
            if (i + 1) % args.window == 0:
                w = (i + 1) // args.window - 1
                if first_refs is None:  # before the first sample, so that every sample counts it
                    first_refs = refcounts(touched(g, host))
                gc.collect()
                if debug:
                    samples["total_refcount"][w] = sys.gettotalrefcount()
                samples["gc_objects"][w] = len(gc.get_objects())
                if trace:
                    samples["traced"][w] = tracemalloc.get_traced_memory()[0]
                samples["bars"][w] = i + 1
                samples["rss"][w] = rss_bytes()
                samples["milliseconds"][w] = int((time.time() - start) * 1000)
                samples["securities"][w] = len(g["security"])
                samples["orders"][w] = host.orders
                samples["saves"][w] = console.saves
    finally:
        sys.stdout = real_stdout
    windows = [dict((name, samples[name][w]) for name in fields) for w in range(count)]
    last_refs = refcounts(touched(g, host))
    first, last = windows[0], windows[-1]
    growth = {k: last[k] - first[k] for k in ("rss", "gc_objects", "traced", "total_refcount") if k in first}
    changed = {name: [first_refs[name][1], last_refs[name][1]] for name in first_refs
               if name in last_refs and first_refs[name][0] == last_refs[name][0]
               and first_refs[name][1] != last_refs[name][1]}
    replaced = sorted(name for name in first_refs if name not in last_refs or first_refs[name][0] != last_refs[name][0])
    with open("test_quorvane_config.txt") as f:
        saved = f.read().count("\n")
    print(json.dumps({
        "python": platform.python_version() + (" (debug build)" if debug else ""),
        "bars": args.bars, "codes": args.codes, "window": args.window, "windows": windows,
        "growth_first_to_last_window": growth, "refcounts_checked": len(first_refs),
        "refcounts_changed": changed, "objects_replaced": replaced,
        "orders": host.orders, "saves": console.saves, "securities_left": len(g["security"]),
        "lines_in_last_save": saved,
    }, indent=1))


if __name__ == "__main__":
    main()
