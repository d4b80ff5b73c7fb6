"""The Windows module's checks, run in the Windows CPython under wine in a Chinese locale, all in
one interpreter (wine and pandas start slowly). Each check works in a folder of its own under OUT
and leaves its files there; OUT/results.json (UTF-8) holds what each one saw. The tests of
test_windows.py read both and compare them with the same runs on Linux.

Run as: python win_checks.py OUT BUILD [WHEEL]
"""
import contextlib
import io
import json
import locale
import os
import platform
import runpy
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT, BUILD = sys.argv[1], sys.argv[2]
WHEEL = sys.argv[3] if len(sys.argv) > 3 else ""
sys.path[:0] = [BUILD, os.path.join(ROOT, "sim"), ROOT]

from quorvane_sim import app  # noqa: E402

# Loaded as the simulated terminal loads it, before anything imports it: its runs stamp the run's time.
quorvane = app.load_strategy(BUILD)
from quorvane_sim import cli  # noqa: E402
from tests.support.host import Host, adopt, make_g  # noqa: E402
from tests.windows import scenarios  # noqa: E402

results = {}


def check(function):
    """Runs one check in OUT/<name>; an exception is recorded, and the other checks still run."""
    name = function.__name__
    folder = os.path.join(OUT, name)
    os.makedirs(folder)
    previous = os.getcwd()
    os.chdir(folder)
    try:
        results[name] = function()
    except Exception:
        results[name] = {"exception": traceback.format_exc()}
    finally:
        os.chdir(previous)
    return function


def captured(function, *args):
    """function(*args) with its stdout and stderr caught: (result, out, err)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        result = function(*args)
    return result, out.getvalue(), err.getvalue()


def write_config(members):
    with open("config.txt", "w") as f:  # the platform's encoding: GBK here
        f.write(scenarios.config_text(members))


@check
def platform_facts():
    return {"encoding": locale.getpreferredencoding(False), "version": sys.version, "os": os.name,
            "machine": platform.machine(), "module": quorvane.__file__}


@check
def version():
    argv = sys.argv
    sys.argv = ["version_scenario.py", BUILD, os.getcwd()]
    try:
        _, out, _ = captured(runpy.run_path, os.path.join(ROOT, "tests", "support", "version_scenario.py"))
    finally:
        sys.argv = argv
    return {"out": out}


def command_line(argv):
    status, out, err = captured(cli.main, argv)
    return {"status": status, "out": out, "err": err}


@check
def backtest():
    write_config(scenarios.BACKTEST_MEMBERS)
    return command_line(scenarios.BACKTEST + ["--module", BUILD])


@check
def paper():
    write_config(scenarios.PAPER_MEMBERS)
    return command_line(scenarios.PAPER + ["--module", BUILD])


@check
def store():
    """A trader's files imported into the store in the Windows CPython (pyarrow's win_amd64 wheel): a GBK export
    with Chinese headers and bar-start stamps of 510300.SH, a minute file (.lc5) of 510880.SH and a day file
    (.day) of 512880.SH; then the back-test of the scenario finds those codes' bars in the store."""
    from tests.support import bar_files
    files = [bar_files.export("510300_5分钟.csv", "510300.SH_5min.csv"),
             bar_files.minute_file("sh510880.lc5", "510880.SH_5min.csv"),
             bar_files.day_file("sh512880.day", "512880.SH_daily.csv")]
    seen = {"import": command_line(["data", "import"] + files + ["--data", "store"])}
    write_config(scenarios.BACKTEST_MEMBERS)
    seen["backtest"] = command_line(scenarios.BACKTEST + ["--data", "store", "--module", BUILD])
    seen["list"] = command_line(["data", "list", "--data", "store"])
    return seen


STATUS = ["status", "--dir", os.path.join(OUT, "backtest", "run"), "--backtest", "--price", "510880.SH=2.9",
          "--price", "512880.SH=0.95", "--html", "status.html", "--module", BUILD]


@check
def status():
    """The status view of the back-test's folder (GBK files here), with the Windows module."""
    seen = command_line(STATUS)
    seen["page"] = os.path.exists("status.html")
    return seen


def start_and_save(host):
    """read_param_file, then write_param_file when it succeeded: what the console and g show."""
    g = make_g()
    adopt(g)
    _, out, _ = captured(quorvane.read_param_file, host)
    if g["param_is_ok"]:
        _, saved, _ = captured(quorvane.write_param_file, host)
        out += saved
    names = dict((code, p["name"]) for code, p in g.get("paramObj", {}).items())
    return {"ok": g["param_is_ok"], "names": names, "console": out}


@check
def encodings():
    seen = {}
    for case, data, _, _ in scenarios.ENCODINGS:
        os.makedirs(case)
        os.chdir(case)
        with open("quorvane_config.txt", "wb") as f:
            f.write(data)
        first = start_and_save(Host(back_test=False))
        with open("quorvane_config.txt", "rb") as f, open("first_save.bin", "wb") as copy:
            copy.write(f.read())
        again = start_and_save(Host(back_test=False))
        seen[case] = {"first": first, "again": again}
        os.chdir(os.pardir)
    return seen


@check
def ambiguous():
    """The GBK file whose bytes are valid UTF-8 too: what the Windows module reads, and what check says."""
    with open(os.path.join(ROOT, "tests", "fixtures", "ambiguous_gbk_config.txt"), "rb") as f:
        data = f.read()
    with open("quorvane_config.txt", "wb") as f:
        f.write(data)
    seen = start_and_save(Host(back_test=False))
    seen["check"] = command_line(["check", "quorvane_config.txt", "--module", BUILD])
    found = app.check_file("quorvane_config.txt", quorvane)
    seen["check_names"] = dict((code, params["name"]) for code, params in found.members.items())
    return seen


@check
def held_open():
    seen = {}
    for case, seconds in sorted(scenarios.HOLDS.items()):
        os.makedirs(case)
        os.chdir(case)
        write_config(scenarios.BACKTEST_MEMBERS[:1])
        os.rename("config.txt", "quorvane_config.txt")
        host = Host(back_test=False)
        start_and_save(host)
        quorvane.g["paramObj"]["512880.SH"]["basePrice"] = 1.5  # what the held save would write
        with open("quorvane_config.txt", "rb") as f, open("before.bin", "wb") as copy:
            copy.write(f.read())
        holder = subprocess.Popen([sys.executable, os.path.join(HERE, "holder.py"), "quorvane_config.txt",
                                   str(seconds)], stdout=subprocess.PIPE, universal_newlines=True)
        held = holder.stdout.readline().split()
        began = time.time()
        error = None
        try:
            captured(quorvane.write_param_file, host)
        except Exception as e:
            error = {"type": type(e).__name__, "message": str(e), "cause": type(e.__cause__).__name__}
        ended = time.time()
        part_left = os.path.exists("quorvane_config.txt.part")
        released = holder.communicate()[0].split()
        seen[case] = {"held": held, "released": released, "began": began, "ended": ended, "error": error,
                      "part_left": part_left}
        os.chdir(os.pardir)
    return seen


def _environment(language_of_the_locale):
    env = dict(os.environ)
    if language_of_the_locale:
        env.pop("QUORVANE_LANG", None)
    return env


def child(args, language_of_the_locale=False, **kw):
    """python ARGS in a child process; language_of_the_locale: as a user starts it, the language
    chosen by the code page alone (the tests' QUORVANE_LANG left out)."""
    env = _environment(language_of_the_locale)
    env.pop("QUORVANE_BUILD", None)
    proc = subprocess.run([sys.executable] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, env=env, **kw)
    return {"status": proc.returncode, "out": proc.stdout}


def child_script(args, language_of_the_locale=False):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                          env=_environment(language_of_the_locale))
    return {"status": proc.returncode, "out": proc.stdout}


@check
def wheel():
    """The wheel installed with pip, run and uninstalled again. This interpreter stands here for a user's
    Python with the oldest packages the simulator supports (pandas 1.1.5, numpy 1.19.5), not for the
    terminal's, which the guide keeps free of the wheel: test_guide.py installs it into a Python of its own."""
    if not WHEEL:
        return {"skipped": "no wheel given"}
    pip = os.path.join(os.path.dirname(sys.executable), [n for n in os.listdir(os.path.dirname(sys.executable))
                                                         if n.startswith("pip-") and n.endswith(".whl")][0])
    seen = {"install": child([os.path.join(pip, "pip"), "install", "--no-index", "--disable-pip-version-check",
                              WHEEL])}
    try:
        write_config(scenarios.BACKTEST_MEMBERS)
        data = os.path.join(ROOT, "data")
        bars = []
        for code, _ in scenarios.BACKTEST_MEMBERS:
            bars += ["--bars", "%s=%s" % (code, os.path.join(data, code + "_5min.csv")),
                     "--daily", "%s=%s" % (code, os.path.join(data, code + "_daily.csv"))]
        bars += ["--dividends", os.path.join(data, "dividends_derived.csv")]
        seen["backtest"] = child(["-m", "quorvane_sim"] + scenarios.BACKTEST + bars)
        # The same back-test as a user of a Chinese Windows runs it: its headline, in the code page's language.
        chinese = [a for a in scenarios.BACKTEST if a != "--quiet"]
        chinese[chinese.index("run")] = "run_zh"
        seen["backtest_zh"] = child(["-m", "quorvane_sim"] + chinese + bars, language_of_the_locale=True)
        seen["where"] = child(["-c", "import quorvane, quorvane_sim; print(quorvane.__file__); "
                                     "print(quorvane_sim.__file__)"])
        script = os.path.join(os.path.dirname(sys.executable), "Scripts", "quorvane-sim.exe")
        seen["script"] = child_script([script, "--help"])
        seen["check"] = child_script([script] + scenarios.check_args(data, os.path.join))
        seen["check_zh"] = child_script([script] + scenarios.check_args(data, os.path.join),
                                        language_of_the_locale=True)
    finally:
        seen["uninstall"] = child([os.path.join(pip, "pip"), "uninstall", "-y", "--disable-pip-version-check",
                                   "quorvane"])
    return seen


with io.open(os.path.join(OUT, "results.json"), "w", encoding="utf-8") as f:
    json.dump(results, f, ensure_ascii=False, indent=1)
