"""Helpers of the Windows leg: where the Windows interpreter is, how wine runs it, and the same
runs on Linux for reference."""
import glob
import io
import os
import subprocess
import sys

from tests.support import ROOT

WIN = os.path.join(ROOT, ".win64")
PYTHON = os.path.join(WIN, "python", "python.exe")
WINE = "/usr/lib/wine/wine64"
BUILD_WIN = os.path.join(ROOT, "build-win64")
PYD = os.path.join(BUILD_WIN, "quorvane.pyd")


def skip_reason():
    reason = os.environ.get("QUORVANE_WINDOWS_SKIP")
    if reason:
        return reason
    if not os.path.exists(WINE):
        return "no wine64 here (%s): bash scripts/windows.sh test installs it as root" % WINE
    if not glob.glob(os.path.join(WIN, ".stamp-*")):
        return "no Windows CPython in .win64/: bash scripts/windows.sh interpreter sets it up"
    if not os.path.exists(PYD):
        return "no build-win64/quorvane.pyd: bash scripts/build.sh --windows builds it"
    return None


def winpath(path):
    """The Windows name wine gives a Linux path (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(str(path)).replace("/", "\\")


def run_windows(args, cwd, timeout=600):
    """python.exe ARGS under wine: (exit status, output decoded from cp936)."""
    env = dict(os.environ, WINEPREFIX=os.path.join(WIN, "wineprefix"), WINEDEBUG="-all",
               LOCPATH=os.path.join(WIN, "locale"), LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8")
    proc = subprocess.run([WINE, PYTHON] + list(args), cwd=str(cwd), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return proc.returncode, proc.stdout.decode("gbk", "replace")



def read_decoded(path, encoding):
    """A text file's content as text mode reads it (either line end)."""
    with io.open(str(path), encoding=encoding, newline=None) as f:
        return f.read()


def run_linux(args, cwd):
    """python -m quorvane_sim ARGS on Linux, with the Linux module: (exit status, output)."""
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "sim"), LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    proc = subprocess.run([sys.executable, "-m", "quorvane_sim"] + list(args), cwd=str(cwd), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")
