"""Instructions counted by valgrind's callgrind (repeatable whatever else the machine does):
handlebar over a run of the light host, the saves within it, and one save timed alone.

    python bench/instructions.py [--bars 400] [--codes 10] [--build DIR ...]

For each module build (default: build/): the light host (bench/light_host.py), back-test mode,
console to a file, files on tmpfs when there is one; the start of the run, then --bars bars,
then 50 saves (write_param_file) of the state the run left, each after one security's line
changed (bench/scaling.py's change_one: a new object for its min_price, as a new low gives),
and in a second run 50 saves with nothing changed. Counted inclusive of everything each
function calls: handlebar (every bar, the start included), write_param_file within the bars
(every save the strategy made), replace_text within them (the two files written), and the
saves timed alone. Prints one JSON object per build. Needs valgrind; each build takes about a
minute (its two runs go side by side).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAVES = 50

FUNCTIONS = {
    "handlebar": r"qv::handlebar\(",
    "saves_in_bars": r"qv::write_param_file\(",
    "files_in_bars": r"qv::replace_text\(",
    "saves_alone": r"qv::\(anonymous namespace\)::py_write_param_file\(",
}


def child(bars, codes, changed):
    """The run under callgrind."""
    sys.path[:0] = [HERE, os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build"))]
    import quorvane
    from light_host import LightHost, new_g, run_folder
    from scaling import change_one
    folder = tempfile.mkdtemp(prefix="qv-instructions-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    with run_folder(folder, codes) as (cs, console):
        host, g = LightHost(cs), new_g()
        for i in range(bars + 1):
            host.bar(quorvane, g, i)
        for k in range(SAVES):
            if changed:
                change_one(g, k)
            quorvane.write_param_file(host)
        console.flush()
        with open("console.txt", "rb") as f:
            saves = f.read().count("参数保存成功".encode("utf-8")) - SAVES
    print(json.dumps({"saves_in_bars": saves, "securities_left": len(g["security"])}))


def inclusive(out_file):
    text = subprocess.check_output(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file],
                                   universal_newlines=True)
    found = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$", line)
        if not m:
            continue
        count, name = int(m.group(1).replace(",", "")), m.group(2)
        for key, pattern in FUNCTIONS.items():
            # The first (largest) entry of a function; recursive ones ('2) are inside it.
            if key not in found and re.search(r"(^|:)" + pattern, name) and "'" not in name.split("(")[0]:
                found[key] = count
    return found


def measure(build, bars, codes):
    env = dict(os.environ, QUORVANE_BUILD=os.path.abspath(build), PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1")
    work = tempfile.mkdtemp(prefix="qv-callgrind-")
    try:
        runs = {}
        for kind in ("changed", "unchanged"):
            out = os.path.join(work, kind + ".out")
            cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                   "--toggle-collect=qv::handlebar*", "--toggle-collect=*py_write_param_file*",
                   sys.executable, os.path.abspath(__file__), "--child", kind, "--bars", str(bars),
                   "--codes", str(codes)]
            runs[kind] = (out, subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                                universal_newlines=True))
        result = {"build": build, "bars": bars, "codes": codes, "saves_alone": SAVES}
        for kind, (out, proc) in runs.items():
            stdout, _ = proc.communicate()
            if proc.returncode != 0:
                raise RuntimeError("callgrind run failed (%s, %s)" % (build, kind))
            counts = inclusive(out)
            if kind == "changed":
                result.update(json.loads(stdout.strip().splitlines()[-1]))
                for key in ("handlebar", "saves_in_bars", "files_in_bars"):
                    result[key + "_instructions"] = counts.get(key)
                result["save_after_one_change_instructions"] = counts["saves_alone"] // SAVES
            else:
                result["save_unchanged_instructions"] = counts["saves_alone"] // SAVES
        return result
    finally:
        shutil.rmtree(work)


def available():
    return shutil.which("valgrind") is not None and shutil.which("callgrind_annotate") is not None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bars", type=int, default=400)
    parser.add_argument("--codes", type=int, default=10)
    parser.add_argument("--build", action="append")
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        child(args.bars, args.codes, args.child == "changed")
        return
    if not available():
        sys.exit("instructions: valgrind is not installed")
    for build in args.build or [os.path.join(ROOT, "build")]:
        print(json.dumps(measure(build, args.bars, args.codes)))


if __name__ == "__main__":
    main()
