"""All benchmarks in one run: prints the tables and writes docs/performance.md.

    python bench/run.py [--quick]

Throughput against the floor (bench/throughput.py, bench/floor.py), scaling with the number
of securities and the cost of one save (bench/scaling.py). --quick runs shorter versions (for
trying the machinery, not for figures).
"""
import argparse
import datetime
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import scaling  # noqa: E402
import throughput  # noqa: E402


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // 1024 // 1024
    versions = [("development", sys.executable)]
    py36 = os.path.join(ROOT, ".venv", "py36", "bin", "python")
    if os.path.exists(py36):
        versions.append(("terminal's", py36))
    pythons = []
    for label, exe in versions:
        v = subprocess.check_output([exe, "-c", "import sys, numpy, pandas; print(sys.version.split()[0], "
                                     "numpy.__version__, pandas.__version__)"], universal_newlines=True).split()
        pythons.append("%s CPython %s (numpy %s, pandas %s)" % (label, v[0], v[1], v[2]))
    disk = scaling.filesystem(tempfile.gettempdir())
    return {"cpu": model, "cores": os.cpu_count(), "memory_gib": mem, "kernel": platform.release(),
            "pythons": pythons, "disk": "%s (%s)" % (tempfile.gettempdir(), disk),
            "date": datetime.date.today().isoformat(), "module_python": platform.python_version()}


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def in_dir(folder, fn, *args):
    saved = os.environ.get("QUORVANE_BENCH_DIR")
    if folder:
        os.environ["QUORVANE_BENCH_DIR"] = folder
    else:
        os.environ.pop("QUORVANE_BENCH_DIR", None)
    try:
        return fn(*args)
    finally:
        if saved is None:
            os.environ.pop("QUORVANE_BENCH_DIR", None)
        else:
            os.environ["QUORVANE_BENCH_DIR"] = saved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    args = parser.parse_args()
    m = machine()
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") and scaling.filesystem("/dev/shm") == "tmpfs" else None
    repeat = 1 if args.quick else 3

    runs = []
    for n, data, folder in ((1, "pandas", None), (10, "pandas", None), (1, "plain", tmpfs), (10, "plain", tmpfs)):
        r = in_dir(folder, throughput.measure, n, data, repeat)
        r["where"] = "tmpfs" if folder else m["disk"].split("(")[-1].rstrip(")")
        runs.append(r)
        print("throughput", r, flush=True)
    through = table(
        ["securities", "market data", "files on", "security-bars", "module s", "module security-bars/s",
         "floor s", "floor security-bars/s", "module / floor", "console lines", "saves", "same output"],
        [[r["securities"], r["market_data"], r["where"], r["security_bars"], "%.2f" % r["module_s"],
          "%.0f" % r["module_rate"], "%.2f" % r["floor_s"], "%.0f" % r["floor_rate"], "%.2f" % r["ratio"],
          r["console_lines"], r["saves"], "yes" if r["same_output"] else "NO"] for r in runs])

    sizes = (1, 10, 100, 1000)
    scale_rows, save_rows, evaluation, per_security = [], [], [], []
    for n in sizes:
        bars = max(5, scaling.BARS[n] // (10 if args.quick else 1))
        s = in_dir(tmpfs, scaling.scaling, n, bars)
        saving = s["saves_per_security_bar"] * s["us_per_save"]
        share = saving / s["us_per_security_bar"]
        rest = s["us_per_security_bar"] - saving
        evaluation.append(rest)
        per_security.append(s["us_per_save"] / n)
        scale_rows.append([n, s["bars"], s["security_bars"], "%.1f" % s["us_per_security_bar"],
                           "%.3f" % s["saves_per_security_bar"], "%.0f" % s["us_per_save"],
                           "%.1f" % (s["us_per_save"] / n), "%.0f%%" % (100 * min(1.0, share)),
                           "%.0f" % rest])
        print("scaling", s, flush=True)
    for n in sizes:
        row = [n]
        for folder in (None, tmpfs):
            for back_test in (True, False):
                c = in_dir(folder, scaling.save_cost, n, back_test, 5 if args.quick else None)
                row.append("%.0f" % c["us_per_save"])
                if folder is None and back_test:
                    size = c["bytes_written"]
        row.insert(1, size)
        save_rows.append(row)
        print("save", row, flush=True)
    scale = table(["securities", "bars", "security-bars", "µs per security-bar", "saves per security-bar",
                   "µs per save", "µs per save and security", "share of the bar spent saving",
                   "µs per security-bar besides saving"], scale_rows)
    saves = table(["securities", "bytes in the two files", "back-test, disk", "live (fsync), disk",
                   "back-test, tmpfs", "live (fsync), tmpfs"], save_rows)

    text = TEMPLATE.format(
        date=m["date"], cpu=m["cpu"], cores=m["cores"], memory=m["memory_gib"], kernel=m["kernel"],
        pythons="; ".join(m["pythons"]), disk=m["disk"], module_python=m["module_python"],
        throughput=through, scaling=scale, saves=saves, quick=" (quick run: not for figures)" if args.quick else "",
        max_pandas=max(r["ratio"] for r in runs if r["market_data"] == "pandas"),
        min_plain=min(r["ratio"] for r in runs if r["market_data"] == "plain"),
        max_plain=max(r["ratio"] for r in runs if r["market_data"] == "plain"),
        verdict=("No configuration is above 1.5; see \"Where the time goes\" for the change that brought the "
                 "two that were there down." if max(r["ratio"] for r in runs) <= 1.5 else
                 "A configuration is above 1.5: see \"Where the time goes\"."),
        eval_lo=min(evaluation), eval_hi=max(evaluation), per_lo=min(per_security[1:]), per_hi=max(per_security[1:]),
        profile=PROFILE)
    print(text)
    with open(args.output, "w") as f:
        f.write(text)


TEMPLATE = """# Performance

Measured by `scripts/bench.sh` (bench/run.py) on {date}{quick}.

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

The terminal's side (the simulated terminal answering every call, with pandas objects or plain
numbers, the console, the files) is most of a run: with pandas market data the module costs at
most {max_pandas:.2f} times what its contract forces; with plain numbers and files in memory,
where the strategy's own work is the largest share it can be, at most {max_plain:.2f} times.
{verdict}

## Scaling with the number of securities

Light host (bench/light_host.py: plain numbers, prices swinging on two cycles, so that every
security trades and saves throughout), back-test mode, console to a file, files on tmpfs. The
first bar (the start of the run) is not timed. "µs per save" is one save of the state as the run
left it, timed after the run in the same folder with the same console.

{scaling}

A bar evaluates each security once; a security whose price makes a new high or low, or which
trades, saves, and a save rewrites the line of every security in both files. The saves per
security-bar stay about the same whatever the number of securities, so the cost of a
security-bar is the evaluation ({eval_lo:.0f} to {eval_hi:.0f} µs here, most of it the host's
calls and the console) plus saves-per-security-bar x the cost of a save of N securities, which
grows linearly with N ({per_lo:.1f} to {per_hi:.1f} µs per security and save from 10 securities
on). The cost per security-bar therefore grows with N x saves: from 100 securities on, saving
is most of a bar.

## Cost of one save

`write_param_file` timed alone (the state as the reader leaves it; console to a file, as in the
runs: a save prints the whole configuration text), µs per save. Back-test: both files written to a part file and renamed; live: each part file
flushed to disk (fsync) before its rename, and the folder flushed after.

{saves}

On the working disk (ext4) a save costs more than in memory even without the flush: renaming a
part file over the old file makes ext4 write the new data out (its auto_da_alloc rule). The
flush to disk of live mode (fsync of both part files and of the folder) comes on top. On tmpfs
an fsync has nothing to do, so its two columns differ only by noise.

## Where the time goes

{profile}
"""

PROFILE = """Instructions counted by `valgrind --tool=callgrind` (repeatable whatever else the machine
does) over 400 bars of the light host with 10 securities, inclusive of everything each function
calls; measured by hand, not by this script.

| function | before (commit cf5b7de) | after (commit 2088259) |
|---|---|---|
| `handlebar`, all 400 bars | 1,571 M | 1,160 M |
| `write_param_file` (the saves) | 1,138 M | 728 M |
| of which writing the two files (`replace_text`) | 170 M | 170 M |
| of which the values' text (`append_value`) | 493 M | 226 M |

In a save-heavy run the saves are most of the module's own work, and most of a save was the
text of its numbers: each float went through a new Python float, `repr`, a UTF-8 copy and a
second copy; each member name was made anew for every member of every security. A throughput
run of the first bench of the day had the module at 1.64 and 1.70 times the floor with plain
market data and files in memory. The save now writes a float as `repr` does with C++'s shortest
`to_chars` digits and Python's notation rule, an integer that fits in 64 bits directly, and
interns the member names once per save: the bytes written are the same (tests/reliability/
test_save_numbers.py compares 32,000 numbers of every exponent and the notation edges with
`repr`; 2,000,000 random doubles were checked once), the save's own work (without the file
writes) dropped from 968 M to 558 M instructions and `handlebar` by a quarter."""

if __name__ == "__main__":
    main()
