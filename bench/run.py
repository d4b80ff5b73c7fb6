"""All benchmarks in one run: prints the tables and writes docs/performance.md.

    python bench/run.py [--quick] [--before DIR --before-label REV] [--after-label REV]

Throughput against the floor (bench/throughput.py, bench/floor.py), scaling with the number
of securities and the cost of one save (bench/scaling.py), and instruction counts by callgrind
when valgrind is here (bench/instructions.py). Every measurement runs in a child process with
QUORVANE_BUILD set to the module's build folder: build/ ("after"), and with --before the build
of an earlier commit too, measured right before the same measurement of build/, so that both
meet the same machine. --quick runs shorter versions (for trying the machinery, not for
figures).

The page keeps any section ("## ...") that this script does not write, after its own.
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from hostinfo import cpu_and_memory, filesystem  # noqa: E402
from perfdoc import table  # noqa: E402

REPEAT = 3  # best of three, each measurement


def machine():
    model, mem = cpu_and_memory()
    versions = [("development", sys.executable)]
    py36 = os.path.join(ROOT, ".venv", "py36", "bin", "python")
    if os.path.exists(py36):
        versions.append(("terminal's", py36))
    pythons = []
    for label, exe in versions:
        v = subprocess.check_output([exe, "-c", "import sys, numpy, pandas; print(sys.version.split()[0], "
                                     "numpy.__version__, pandas.__version__)"], universal_newlines=True).split()
        pythons.append("%s CPython %s (numpy %s, pandas %s)" % (label, v[0], v[1], v[2]))
    disk = filesystem(tempfile.gettempdir())
    return {"cpu": model, "cores": os.cpu_count(), "memory_gib": mem, "kernel": platform.release(),
            "pythons": pythons, "disk": "%s (%s)" % (tempfile.gettempdir(), disk),
            "date": datetime.date.today().isoformat(), "module_python": platform.python_version()}


def child(build, folder, call):
    """call = [function, args...] run by this script's --child in a new interpreter on build."""
    env = dict(os.environ, QUORVANE_BUILD=build)
    if folder:
        env["QUORVANE_BENCH_DIR"] = folder
    else:
        env.pop("QUORVANE_BENCH_DIR", None)
    out = subprocess.check_output([sys.executable, os.path.abspath(__file__), "--child", json.dumps(call)], env=env,
                                  universal_newlines=True)
    return json.loads(out.strip().splitlines()[-1])


def run_child(call):
    fn, args = call[0], call[1:]
    if fn == "throughput":
        import throughput
        result = throughput.measure(*args)
    elif fn == "scaling":
        import scaling
        result = scaling.scaling(*args)
    else:
        import scaling
        result = scaling.save_cost(*args)
    print(json.dumps(result))


def best(runs, key):
    return min(runs, key=lambda r: r[key])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--before", help="build folder of the module of an earlier commit")
    parser.add_argument("--before-label", default="before")
    parser.add_argument("--after-label", default="after")
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        run_child(json.loads(args.child))
        return
    m = machine()
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") and filesystem("/dev/shm") == "tmpfs" else None
    repeat = 1 if args.quick else REPEAT
    builds = [(args.after_label, os.path.join(ROOT, os.environ.get("QUORVANE_BUILD", "build")))]
    if args.before:
        builds.insert(0, (args.before_label, os.path.abspath(args.before)))
    labels = [label for label, _ in builds]

    runs = []
    for n, data, folder in ((1, "pandas", None), (10, "pandas", None), (1, "plain", tmpfs), (10, "plain", tmpfs)):
        for label, build in builds:
            r = child(build, folder, ["throughput", n, data, repeat])
            r["where"] = "tmpfs" if folder else m["disk"].split("(")[-1].rstrip(")")
            r["module"] = label
            runs.append(r)
            print("throughput", label, r, flush=True)
    through = table(
        ["module", "securities", "market data", "files on", "security-bars", "module s", "module security-bars/s",
         "floor s", "floor security-bars/s", "module / floor", "console lines", "saves", "same output"],
        [[r["module"], r["securities"], r["market_data"], r["where"], r["security_bars"], "%.2f" % r["module_s"],
          "%.0f" % r["module_rate"], "%.2f" % r["floor_s"], "%.0f" % r["floor_rate"], "%.2f" % r["ratio"],
          r["console_lines"], r["saves"], "yes" if r["same_output"] else "NO"] for r in runs])

    sizes = (1, 10, 100, 1000)
    bars_of = {1: 6000, 10: 1500, 100: 150, 1000: 15}
    scale_rows, save_rows = [], []
    rest = {}  # (label, n): µs per security-bar besides saving
    per_security = {}
    for n in sizes:
        bars = max(5, bars_of[n] // (10 if args.quick else 1))
        for label, build in builds:
            tries = [child(build, tmpfs, ["scaling", n, bars]) for _ in range(repeat)]
            s = best(tries, "us_per_security_bar")
            save = min(t["us_per_save"] for t in tries)
            unchanged = min(t["us_per_unchanged_save"] for t in tries)
            share = s["config_changed_share"] if "config_changed_share" in s else 0.0
            saving = s["saves_per_security_bar"] * save
            rest[label, n] = s["us_per_security_bar"] - saving
            per_security[label, n] = save / n
            scale_rows.append([label, n, s["bars"], s["security_bars"], "%.1f" % s["us_per_security_bar"],
                               "%.3f" % s["saves_per_security_bar"], "%.0f%%" % (100 * share), "%.0f" % save,
                               "%.0f" % unchanged,
                               "%.1f" % (save / n), "%.0f%%" % (100 * min(1.0, saving / s["us_per_security_bar"])),
                               "%.0f" % rest[label, n]])
            print("scaling", label, s, flush=True)
    for n in sizes:
        for label, build in builds:
            row = [label, n]
            for folder in (None, tmpfs):
                for back_test in (True, False):
                    tries = [child(build, folder, ["save_cost", n, back_test, 5 if args.quick else None])
                             for _ in range(repeat)]
                    row.append("%.0f" % min(t["us_per_save"] for t in tries))
                    if folder is None and back_test:
                        size = tries[0]["bytes_written"]
            row.insert(2, size)
            save_rows.append(row)
            print("save", row, flush=True)
    scale = table(["module", "securities", "bars", "security-bars", "µs per security-bar", "saves per security-bar",
                   "saves that changed the configuration", "µs per save", "µs per save, nothing changed",
                   "µs per save and security",
                   "share of the bar spent saving", "µs per security-bar besides saving"], scale_rows)
    saves = table(["module", "securities", "bytes in the two files", "back-test, disk", "live (fsync), disk",
                   "back-test, tmpfs", "live (fsync), tmpfs"], save_rows)

    counts = instruction_counts(builds, args.quick)
    after = labels[-1]
    text = TEMPLATE.format(
        date=m["date"], cpu=m["cpu"], cores=m["cores"], memory=m["memory_gib"], kernel=m["kernel"],
        pythons="; ".join(m["pythons"]), disk=m["disk"], module_python=m["module_python"],
        quick=" (quick run: not for figures)" if args.quick else "",
        modules=" and ".join("`%s`" % label for label in labels), after=after,
        throughput=through, scaling=scale, saves=saves,
        max_ratio=max(r["ratio"] for r in runs if r["module"] == after),
        eval_lo=min(v for (label, n), v in rest.items() if label == after),
        eval_hi=max(v for (label, n), v in rest.items() if label == after),
        per_lo=min(v for (label, n), v in per_security.items() if label == after and n > 1),
        per_hi=max(v for (label, n), v in per_security.items() if label == after and n > 1),
        instructions=counts)
    print(text)
    write_keeping_other_sections(args.output, text)


def instruction_counts(builds, quick):
    import instructions
    if not instructions.available():
        return "valgrind is not installed here: no instruction counts in this run."
    rows = [("`handlebar`, the start and every bar", "handlebar_instructions"),
            ("`write_param_file` within the bars (every save the strategy made)", "saves_in_bars_instructions"),
            ("of which writing the two files (`replace_text`)", "files_in_bars_instructions"),
            ("one save after one security's line changed", "save_after_one_change_instructions"),
            ("one save with nothing changed", "save_unchanged_instructions")]
    bars = 40 if quick else 400
    results = [instructions.measure(build, bars, 10) for _, build in builds]
    body = [[name] + ["{:,.0f} M".format(r[key] / 1e6) if r[key] >= 1e7 else "{:,.0f} k".format(r[key] / 1e3)
                      for r in results] for name, key in rows]
    body.append(["saves within the bars"] + [str(r["saves_in_bars"]) for r in results])
    return ("Instructions counted by `valgrind --tool=callgrind` (bench/instructions.py; repeatable whatever else "
            "the machine does) over %d bars of the light host with 10 securities, back-test mode, inclusive of "
            "everything each function calls:\n\n" % bars
            + table(["function"] + ["`%s`" % label for label, _ in builds], body))


def write_keeping_other_sections(path, text):
    """Writes text to path, followed by every section of the old page that text has no section of."""
    ours = set(line for line in text.splitlines() if line.startswith("## "))
    kept = []
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        current = None
        for line in old.splitlines(True):
            if line.startswith("## "):
                current = [] if line.rstrip("\n") not in ours else None
                if current is not None:
                    kept.append(current)
            if current is not None:
                current.append(line)
    with open(path, "w") as f:
        f.write(text)
        for section in kept:
            f.write("\n" + "".join(section).rstrip("\n") + "\n")


TEMPLATE = """# Performance

Measured by `scripts/bench.sh` (bench/run.py) on {date}{quick}: the modules of {modules}, each
measurement of the one right after the same measurement of the other.

Machine: {cpu}, {cores} cores, {memory} GiB; Linux {kernel}; {pythons}. The module ran under
CPython {module_python}. Working disk: {disk}; "tmpfs" rows ran in /dev/shm, where a file costs
no disk work, so that the strategy's own time shows. OPENBLAS_NUM_THREADS=1 (numpy's BLAS
threads otherwise spin beside the run).

## Back-test throughput against the floor

The bundled 5-minute bars of 2021-04-22 to 2023-04-28 (23,568 bars) through the simulated
terminal, back-test mode, console to a file: one security (512880.SH), and ten (the three
bundled files under ten codes). Each grid buys 50 portions on its first bar and trades for
the whole run. The floor is the same run with the strategy's logic taken out (bench/floor.py):
the module's run is recorded once, then replayed with the same host calls and arguments, the
same console lines and the same saves (part file and rename, as the module writes them) and
log lines, and no decisions. "same output" checks that the floor's console and files are byte
for byte the module's. Best of three runs each; the ratio is taken within one run.

{throughput}

The floor replays the script in Python: the interpreter's own work of reading the script is in
it, so a module whose own work costs less than that replay runs below 1. The rows on the disk
carry the disk's noise (a rename over a file makes ext4 write the new data out; other work on
the machine shares the disk): their ratio moves by several hundredths between runs. At most
{max_ratio:.2f} for `{after}`.

## Scaling with the number of securities

Light host (bench/light_host.py: plain numbers, prices swinging on two cycles, so that every
security trades and saves throughout), back-test mode, console to a file, files on tmpfs. The
first bar (the start of the run) is not timed. Best of three runs. "µs per save" is one save of
the state as the run left it, timed after the run in the same folder with the same console.
Every save of the strategy follows a change, of one security's system line (a new high or low)
or of both its lines (a trade), and a save makes anew only the lines that changed: so a save is
timed after each kind of change, and the two are weighed by the share of the run's saves that
changed the configuration's text (counted in its transcript). "nothing changed" is the same
save without a change.

{scaling}

A bar evaluates each security once; a security whose price makes a new high or low, or which
trades, saves, and a save rewrites both files whole. It makes anew only the text of the lines
whose members changed, and reads every member of every line to know which did. The saves per
security-bar stay about the same whatever the number of securities, so the cost of a
security-bar is the evaluation ({eval_lo:.0f} to {eval_hi:.0f} µs here for `{after}`, most of it
the host's calls and the console) plus saves-per-security-bar x the cost of a save of N
securities, which grows linearly with N ({per_lo:.1f} to {per_hi:.1f} µs per security and save
from 10 securities on: the files and the console take the whole text each time).

## Cost of one save

`write_param_file` timed alone (the state as the reader leaves it, one security's line changed
before each save; console to a file, as in the runs: a save prints the whole configuration
text), µs per save, best of three. Back-test: both files written to a part file and renamed;
live: each part file flushed to disk (fsync) before its rename, and the folder flushed after.

{saves}

On the working disk (ext4) a save costs more than in memory even without the flush: renaming a
part file over the old file makes ext4 write the new data out (its auto_da_alloc rule). The
flush to disk of live mode (fsync of both part files and of the folder) comes on top. On tmpfs
an fsync has nothing to do, so its two columns differ only by noise.

## Where the time goes

{instructions}

The sections that follow on this page are written by hand and kept as they are by this script.
"""

if __name__ == "__main__":
    main()
