"""Helpers of the Windows leg: where the Windows interpreter is, how wine runs it, and the same
runs on Linux for reference."""
import fcntl
import glob
import io
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time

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


_CONSOLE_CONTROLS = re.compile(rb"\x1b\[[0-9;?]*([A-Za-z])|\x1b\][^\x07]*\x07")


def console_text(data):
    """What a console window shows of what wine wrote to a terminal: its cursor controls taken out,
    a cursor move to the right (how it draws a lone space) kept as that many spaces."""
    def control(match):
        if match.group(1) == b"C":
            count = re.match(rb"\x1b\[(\d*)", match.group(0)).group(1)
            return b" " * int(count or 1)
        return b""
    text = _CONSOLE_CONTROLS.sub(control, data).replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")
    return text.decode("utf-8", "replace")


def run_windows_console(args, cwd, timeout=1800):
    """python.exe ARGS under wine in a console, as a user runs a program in a command prompt window:
    with a terminal for its standard handles, wine gives the program a console, Python writes to it
    as to a console window (Unicode, no code page) and wine draws it on the terminal in UTF-8.
    (exit status, what the console showed)."""
    env = dict(os.environ, WINEPREFIX=os.path.join(WIN, "wineprefix"), WINEDEBUG="-all",
               LOCPATH=os.path.join(WIN, "locale"), LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8")
    master, slave = pty.openpty()
    # Wide enough that no line of the guide's commands wraps.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 2000, 0, 0))
    proc = subprocess.Popen([WINE, PYTHON] + list(args), cwd=str(cwd), env=env, stdin=slave, stdout=slave,
                            stderr=slave, close_fds=True)
    os.close(slave)
    data = []
    deadline = time.time() + timeout
    try:
        while time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's last writer has closed it
                    break
                if not chunk:
                    break
                data.append(chunk)
            elif proc.poll() is not None:
                break
        else:
            proc.kill()
    finally:
        os.close(master)
    return proc.wait(), console_text(b"".join(data))
