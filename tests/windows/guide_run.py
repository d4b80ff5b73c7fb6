"""The install guide followed in the Windows CPython under wine, in a Chinese locale (cp936), in a
console: what test_guide.py prepared (the zip unzipped, the user's own Python unzipped and edited as
the guide says, the terminal's folders) and what it read out of the guide (PLAN, JSON).

- Every command of the guide runs as written, through cmd.exe (``cmd /c LINE``) in the folder the guide
  names, in this process's console, as typed into a command prompt window; PATH starts with the user's
  Python (as "Add python.exe to PATH" or the guide's PATH step leave it). The first failure ends them.
  Around each command this prints a line ``@@guide N begin@@`` and ``@@guide N end STATUS@@``.
- Every snippet the guide has the terminal run, in this interpreter (the terminal's Python stands in).
- The extra commands: checks of what the guide says about a command's output, in the console (marked
  ``@@extra N ...@@``) or with the output redirected (its bytes kept, in the code page).
- The terminal's side: examples/host_strategy.py loaded from the unzipped folder as a terminal loads it,
  driven by the simulated terminal (tests/examples/terminal_run.py), its output kept.

RESULTS (UTF-8 JSON): the exit statuses, the redirected outputs, the terminal runs' outputs.

Run as: python guide_run.py PLAN RESULTS
"""
import io
import json
import os
import subprocess
import sys

PLAN, RESULTS = sys.argv[1:3]


def environment(plan):
    env = dict(os.environ)
    for name in list(env):
        # What the Linux side's pip and tests set means nothing to the user's Python.
        if name.upper().startswith(("PIP_", "QUORVANE_")):
            del env[name]
    env.update(plan["env"])
    env["PATH"] = plan["path_first"] + os.pathsep + env.get("PATH", "")
    return env


def started(call, *args, **kwargs):
    """subprocess's ``call`` (call or run) of the arguments; wine's CreateProcess now and then fails with
    ERROR_INTERNAL_ERROR (1359) on a loaded machine before the child exists, and a second try starts it."""
    for attempt in range(3):
        try:
            return call(*args, **kwargs)
        except OSError as error:
            if getattr(error, "winerror", None) != 1359 or attempt == 2:
                raise


def marked(kind, number, run):
    print("\n@@%s %d begin@@" % (kind, number), flush=True)
    status = run()
    print("\n@@%s %d end %d@@" % (kind, number, status), flush=True)
    return status


def main():
    with io.open(PLAN, encoding="utf-8") as handle:
        plan = json.load(handle)
    env = environment(plan)
    results = {"commands": [], "snippets": [], "extra": [], "terminal": {}}
    for number, command in enumerate(plan["commands"]):
        status = marked("guide", number, lambda: started(subprocess.call, command["line"], shell=True,
                                                                cwd=command["folder"], env=env))
        results["commands"].append(status)
        if status:
            break
    for number, snippet in enumerate(plan["snippets"]):
        results["snippets"].append(marked("snippet", number, lambda: started(subprocess.call, [sys.executable, "-c", snippet])))
    for number, command in enumerate(plan["extra"]):
        if command.get("redirected"):
            proc = started(subprocess.run, command["line"], shell=True, cwd=command["folder"], env=env,
                           stdout=subprocess.PIPE)
            results["extra"].append({"status": proc.returncode, "stdout": proc.stdout.decode("cp936", "replace")})
        else:
            status = marked("extra", number, lambda: started(subprocess.call, command["line"], shell=True,
                                                                     cwd=command["folder"], env=env))
            results["extra"].append({"status": status})
    for case in plan["terminal"]:
        proc = started(subprocess.run, [sys.executable] + case["args"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        results["terminal"][case["name"]] = {"status": proc.returncode, "out": proc.stdout.decode("cp936", "replace")}
    with io.open(RESULTS, "w", encoding="utf-8") as handle:
        json.dump(results, handle, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
