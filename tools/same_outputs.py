"""Run a list of commands of the simulated terminal's command line on two versions of the package and
say whether each gave the same stdout, stderr, exit status and files.

    .venv/dev/bin/python tools/same_outputs.py BEFORE [AFTER] [--only NAME ...] [--keep DIR] [--add=OPTION ...]

BEFORE and AFTER are commits (AFTER: the working tree when left out). Each version's sim/ and
examples/ are taken from git (``git archive``); both run with this tree's module (build/) and bundled
bars (data/), in the development environment, each command in a fresh folder of its own. What differs
from one run to the next by nature (the seconds a run took, the progress lines' times, the folder's
path) is masked before the comparison; everything else counts, byte for byte, the files included.

--add=OPTION (repeatable, e.g. --add=--matching=fifo) adds an option to every command that runs back-tests
(backtest, paper, sweep, and the back-test before status) on both sides, unless the command gives that option
itself: to compare two versions whose defaults differ, under the old default. ``--after-args COMMAND=ARGS``
adds ARGS to every command of that name on the AFTER side only (``--after-args "sweep=--anchor config"``: a new
option, which the version before does not know, that asks for the behaviour of before).

Exit status 0 when every command gave the same, 1 when one did not (the differences are printed).
"""
import argparse
import collections
import difflib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = os.path.join(ROOT, ".venv", "dev", "bin", "python")

CONFIG = "examples/backtest_config.txt"
ONE = ["--start", "2022-03-01", "--end", "2022-03-31"]
QUARTER = ["--start", "2022-01-04", "--end", "2022-03-31"]
PAPER = ["paper", "--config", CONFIG, "--start", "2022-03-14", "--end", "2022-03-18"]
SWEEP = ["sweep", "--config", CONFIG, "--vary", "upGridRate=0.01,0.02", "--vary", "downGridRate=0.01,0.02",
         "--workers", "2", "--no-charts"]
# A configuration of one ETF, written into the command's folder before it runs.
ONE_ETF = ('"510880.SH":{"name":"红利ETF","planTotalShares":0,"isAutoParam":"否","basePrice":2.9,"upPrice":3.3,'
           '"downPrice":2.5,"upGridRate":0.015,"downGridRate":0.015,"oneGridAmount":7000,"firstBuyFlag":"手工填写",'
           '"firstBuyGrids":10,"planPositionAmount":0,"sellOnlyOneAtLoss":"否"},\n')
FILES = {
    "one.txt": ONE_ETF.encode("utf-8"),
    "gbk.txt": ONE_ETF.encode("gbk"),
    "fullwidth.txt": ONE_ETF.replace('"upGridRate":0.015,', '"upGridRate"：0.015，').encode("utf-8"),
    "lower.txt": ONE_ETF.replace("510880.SH", "510880.sh").encode("utf-8"),
    "braces.txt": ("{" + ONE_ETF.rstrip(",\n") + "}\n").encode("utf-8"),
    "missing.txt": ONE_ETF.replace('"basePrice":2.9,', "").encode("utf-8"),
    "text.txt": ONE_ETF.replace('"upPrice":3.3', '"upPrice":"3.3"').encode("utf-8"),
    "comment.txt": (ONE_ETF + "// bought in March\n").encode("utf-8"),
    "bars.csv": b"datetime,open,high,low,close,volume,amount\n2022-03-01 09:35,2.9,2.91,2.89,2.9,1000,2900\n",
}

# name: (arguments, {file written before it runs: name in FILES}); every command in its own folder.
COMMANDS = collections.OrderedDict([
    ("help", (["--help"], {})),
    ("help-zh", (["--lang", "zh", "--help"], {})),
    ("backtest-help", (["backtest", "--help"], {})),
    ("paper-help-zh", (["--lang", "zh", "paper", "--help"], {})),
    ("check-help", (["check", "--help"], {})),
    ("status-help", (["status", "--help"], {})),
    ("sweep-help", (["sweep", "--help"], {})),
    ("backtest", (["backtest", "--config", CONFIG, "--out", "out"] + QUARTER, {})),
    ("backtest-zh-lifo", (["--lang", "zh", "backtest", "--config", CONFIG, "--out", "out", "--matching", "lifo",
                           "--no-charts"] + ONE, {})),
    ("backtest-1min", (["backtest", "--config", "one.txt", "--period", "1min", "--out", "out", "--no-charts",
                        "--start", "2023-01-09", "--end", "2023-01-20"],
                       {"one.txt": "one.txt"})),
    ("backtest-gbk", (["backtest", "--config", "gbk.txt", "--out", "out", "--no-charts"] + ONE, {"gbk.txt": "gbk.txt"})),
    ("backtest-rules", (["backtest", "--config", CONFIG, "--out", "out", "--no-charts", "--no-rules", "--fee-rate",
                         "0.0003", "--fee-min", "5", "--cash", "300000", "--risk-free", "0.02"] + ONE, {})),
    ("backtest-quiet", (["backtest", "--config", CONFIG, "--out", "out", "--quiet", "--no-charts"] + ONE, {})),
    ("paper", (PAPER + ["--out", "out", "--no-charts"], {})),
    ("paper-live", (PAPER + ["--out", "out", "--no-charts", "--fill-price", "close", "--partial-fills", "3",
                             "--fill-delay", "2"], {})),
    ("paper-reject", (PAPER + ["--out", "out", "--no-charts", "--reject", "1", "--cancel", "2",
                               "--duplicate-fills", "--keep-open-orders"], {})),
    ("paper-restart", (PAPER + ["--out", "out", "--no-charts", "--restart-daily", "--history-bars", "5",
                                "--calls-per-bar", "4"], {})),
    ("status", (None, {})),  # a back-test, then status on its folder (see run_command)
    ("check", (["check", "one.txt", "--bars", "510880.SH=bars.csv", "--cash", "200000", "--json", "-"],
               {"one.txt": "one.txt", "bars.csv": "bars.csv"})),
    ("check-gbk", (["check", "gbk.txt"], {"gbk.txt": "gbk.txt"})),
    ("check-fullwidth", (["check", "fullwidth.txt"], {"fullwidth.txt": "fullwidth.txt"})),
    ("check-lower", (["check", "lower.txt"], {"lower.txt": "lower.txt"})),
    ("check-braces", (["check", "braces.txt"], {"braces.txt": "braces.txt"})),
    ("check-missing", (["check", "missing.txt"], {"missing.txt": "missing.txt"})),
    ("check-text", (["check", "text.txt"], {"text.txt": "text.txt"})),
    ("check-comment", (["check", "comment.txt"], {"comment.txt": "comment.txt"})),
    ("sweep-train-test", (SWEEP + ["--train", "2022-01-04..2022-02-28", "--test", "2022-03-01..2022-03-31",
                                   "--out", "out"], {})),
    ("sweep-walk", (SWEEP + ["--start", "2022-01-04", "--end", "2022-04-29", "--walk-forward", "2",
                             "--require", "max_drawdown>=-0.5", "--out", "out"], {})),
    ("sweep-tpe", (SWEEP + ["--search", "tpe", "--trials", "4", "--seed", "7", "--batch", "2", "--rank-by",
                            "total_return"] + QUARTER + ["--out", "out"], {})),
    ("sweep-random", (SWEEP + ["--search", "random", "--trials", "3", "--seed", "3"] + ONE + ["--out", "out"], {})),
    ("sweep-nsga2", (SWEEP + ["--search", "nsga2", "--trials", "4", "--seed", "5", "--objectives",
                              "calmar,max_drawdown"] + ONE + ["--out", "out"], {})),
    ("bad-no-command", ([], {})),
    ("bad-option", (["backtest", "--config", CONFIG, "--frobnicate"], {})),
    ("bad-config-path", (["backtest", "--config", "no-such.txt"], {})),
    ("bad-date", (["backtest", "--config", CONFIG, "--start", "2022-13-01"], {})),
    ("bad-range", (["backtest", "--config", CONFIG, "--start", "2030-01-04", "--end", "2030-02-01"], {})),
    ("bad-bars-code", (["backtest", "--config", "one.txt", "--bars", "510300.SH=bars.csv"],
                       {"one.txt": "one.txt", "bars.csv": "bars.csv"})),
    ("bad-missing-key", (["backtest", "--config", "missing.txt"], {"missing.txt": "missing.txt"})),
    ("bad-cash", (["backtest", "--config", CONFIG, "--cash", "-5"], {})),
    ("bad-vary", (["sweep", "--config", CONFIG, "--vary", "upGirdRate=0.01,0.02"], {})),
    ("bad-require", (["sweep", "--config", CONFIG, "--vary", "upGridRate=0.01,0.02", "--require", "calmar>>1"], {})),
    ("bad-status", (["status", "--dir", "no-such-folder"], {})),
])

# What differs from one run to the next by nature.
MASKS = [
    (re.compile(r"\b\d+(\.\d+)? ?(s|秒)\b"), "<seconds>"),
    (re.compile(r'"(startup_seconds|runs_seconds|total_seconds|mean_run_seconds|seconds|setup|bars|figures|total)"'
                r': [0-9.e-]+'), r'"\1": <seconds>'),
    (re.compile(r"\d+(\.\d+)? ?(min|分钟) left|剩余[^\n]*"), "<left>"),
]
# Progress lines come at moments of the clock: how many there are differs from one run to the next.
PROGRESS = re.compile(r"^(backtest|paper|sweep|回测|模拟盘|参数扫描)[^\n]*: +\d+% \([^\n]*\n|^[^\n]*\d+/\d+ (runs|trials|次)[^\n]*\n", re.M)


def export(commit, into):
    """The files of ``commit`` (None: the working tree) that a run reads: sim/ and examples/."""
    os.makedirs(into)
    if commit is None:
        for part in ("sim", "examples"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(into, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        return
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit, "sim", "examples"], check=True,
                             stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)


def masked(text, places):
    for place, name in places:
        text = text.replace(place, name)
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


RUNS = ("backtest", "paper", "sweep")


def with_options(args, added):
    """The command's arguments with the added options, where it runs back-tests and does not give them itself."""
    if not added or not args or name_of(args) not in RUNS:
        return args
    given = set(arg.split("=")[0] for arg in args if arg.startswith("--"))
    return list(args) + [option for option in added if option.split("=")[0] not in given]


def name_of(args):
    """The subcommand of a command line (past --lang and its value)."""
    rest = list(args)
    while rest and rest[0] == "--lang":
        rest = rest[2:]
    return rest[0] if rest else None


def run_command(name, side, folder, added=(), after=None):
    """(exit status, stdout, stderr, {file: bytes}) of one command run in ``folder`` by the version in ``side``;
    added: options for the commands that run back-tests (see --add); after: {command: [arguments]} appended to
    the commands of that name (see --after-args)."""
    args, files = COMMANDS[name]
    if name.startswith("bad-"):
        added, after = (), None  # a bad command line stays as it was
    os.makedirs(folder)
    for target, source in files.items():
        with open(os.path.join(folder, target), "wb") as handle:
            handle.write(FILES[source])
    shutil.copytree(os.path.join(side, "examples"), os.path.join(folder, "examples"))
    env = dict(os.environ, PYTHONPATH=os.path.join(side, "sim"), QUORVANE_BUILD=os.path.join(ROOT, "build"),
               QUORVANE_DATA_DIR=os.path.join(ROOT, "data"), LANG="C.UTF-8", LC_ALL="C.UTF-8",
               OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env.pop("QUORVANE_LANG", None)
    steps = [with_options(args, added)]
    if args is None:
        steps = [with_options(["backtest", "--config", CONFIG, "--out", "out", "--no-charts", "--quiet"] + ONE, added),
                 ["status", "--dir", "out", "--backtest", "--price", "510880.SH=2.9", "--html", "status.html"]]
    if after:
        steps = [step + after.get(name_of(step), []) for step in steps]
    status, out, err = None, b"", b""
    for step in steps:
        done = subprocess.run([PYTHON, "-m", "quorvane_sim"] + step, cwd=folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=900)
        status, out, err = done.returncode, out + done.stdout, err + done.stderr
    shutil.rmtree(os.path.join(folder, "examples"))
    written = {}
    for top, _dirs, names in os.walk(folder):
        for file_name in names:
            path = os.path.join(top, file_name)
            with open(path, "rb") as handle:
                written[os.path.relpath(path, folder)] = handle.read()
    return status, out, err, written


def comparable(data, places):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        try:
            text = data.decode("gbk")
        except UnicodeDecodeError:
            return data
    return masked(text, places)


def differences(name, before, after, places):
    found = []
    if before[0] != after[0]:
        found.append("exit status %s -> %s" % (before[0], after[0]))
    for label, a, b in (("stdout", before[1], after[1]), ("stderr", before[2], after[2])):
        a, b = comparable(a, places[0]), comparable(b, places[1])
        if label == "stderr":
            a, b = PROGRESS.sub("", a), PROGRESS.sub("", b)
        if a != b:
            found.append("%s differs:\n%s" % (label, "".join(difflib.unified_diff(
                a.splitlines(True), b.splitlines(True), "before", "after", n=1))[:3000]))
    files_a, files_b = before[3], after[3]
    for path in sorted(set(files_a) | set(files_b)):
        if path not in files_b:
            found.append("%s: written before, not after" % path)
        elif path not in files_a:
            found.append("%s: written after, not before" % path)
        else:
            a, b = comparable(files_a[path], places[0]), comparable(files_b[path], places[1])
            if a != b:
                if isinstance(a, bytes) or isinstance(b, bytes):
                    found.append("%s: the bytes differ" % path)
                else:
                    found.append("%s differs:\n%s" % (path, "".join(difflib.unified_diff(
                        a.splitlines(True), b.splitlines(True), "before", "after", n=1))[:2000]))
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before", help="the commit before")
    parser.add_argument("after", nargs="?", help="the commit after (default: the working tree)")
    parser.add_argument("--only", action="append", choices=list(COMMANDS), help="run this command only (repeatable)")
    parser.add_argument("--keep", help="leave the folders of the runs here")
    parser.add_argument("--add", action="append", default=[], metavar="OPTION",
                        help="an option for every command that runs back-tests, as --add=--matching=fifo")
    parser.add_argument("--after-args", action="append", default=[], metavar="COMMAND=ARGS",
                        help="arguments added to every COMMAND of the AFTER side only (repeatable)")
    options = parser.parse_args(argv)
    after = {}
    for item in options.after_args:
        command, _sep, words = item.partition("=")
        after.setdefault(command, []).extend(shlex.split(words))
    names = options.only or list(COMMANDS)
    top = options.keep or tempfile.mkdtemp(prefix="same-outputs-")
    sides = {"before": os.path.join(top, "before"), "after": os.path.join(top, "after")}
    export(options.before, os.path.join(sides["before"], "tree"))
    export(options.after, os.path.join(sides["after"], "tree"))
    same, changed = 0, collections.OrderedDict()
    for name in names:
        got, places = {}, {}
        for label, side in sides.items():
            folder = os.path.join(side, "runs", name)
            got[label] = run_command(name, os.path.join(side, "tree"), folder, options.add,
                                     after if label == "after" else None)
            places[label] = [(os.path.join(side, "tree"), "<tree>"), (folder, "<folder>"), (side, "<side>")]
        found = differences(name, got["before"], got["after"], (places["before"], places["after"]))
        if found:
            changed[name] = found
        else:
            same += 1
        print("%-18s %s (exit %s, %d file(s))" % (name, "same" if not found else "DIFFERS", got["after"][0],
                                                 len(got["after"][3])), flush=True)
    for name, found in changed.items():
        print("\n== %s" % name)
        for line in found:
            print(line)
    print("\n%d of %d command(s) gave the same stdout, stderr, exit status and files" % (same, len(names)))
    if not options.keep:
        shutil.rmtree(top, ignore_errors=True)
    return 0 if not changed else 1


if __name__ == "__main__":
    sys.exit(main())
