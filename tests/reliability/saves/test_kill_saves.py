"""Saves killed at random instants, saves that run out of disk or whose write fails, and the
part files a killed save leaves behind.

QUORVANE_KILLS sets the number of kills (100 here; scripts/crash.sh runs 1200 and more).
"""
import errno
import os
import subprocess
import sys
import tempfile

import pytest

import quorvane
from tests.support import ROOT, SIM
from tests.support.host import Host, adopt, make_g
from tests.reliability.saves.kill_harness import config_text, param_text, run, set_state
from tests.support.persist import config_file, param_file, read_bytes

KILLS = int(os.environ.get("QUORVANE_KILLS", "100"))


def test_killed_saves_leave_one_complete_save_in_each_file(tmp_path):
    stats = run(KILLS, 20240611, str(tmp_path))
    assert stats["kills"] == KILLS
    # The kills came at every stage: before a save ended, between the two files, between
    # writing a part file and putting it in place.
    assert stats["saves"] > 0 and stats["between files"] > 0 and stats["part left"] > 0


def save(back_test, n, k):
    g = make_g()
    set_state(g, n, k)
    adopt(g)
    quorvane.write_param_file(Host(back_test=back_test))


@pytest.fixture
def small_disk():
    """A 256 KiB file system of its own (tmpfs), as the working directory."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs the superuser")
    folder = tempfile.mkdtemp(prefix="qv-disk-")
    mounted = subprocess.call(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder],
                              stderr=subprocess.DEVNULL) == 0
    if not mounted:
        os.rmdir(folder)
        pytest.skip("this machine does not let the tests mount a tmpfs")
    here = os.getcwd()
    os.chdir(folder)
    try:
        yield folder
    finally:
        os.chdir(here)
        subprocess.call(["umount", folder])
        os.rmdir(folder)


def fill_leaving(folder, free):
    """Fills the file system up to `free` bytes (whole pages)."""
    st = os.statvfs(folder)
    size = st.f_bavail * st.f_frsize - free
    with open(os.path.join(folder, "filler"), "wb") as f:
        f.write(b"\0" * max(0, size))


def pages(text):
    return -(-len(text.encode("utf-8")) // 4096) * 4096


# room left: nothing, or just the new configuration (the parameter file no longer fits)
@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
@pytest.mark.parametrize("room, config_replaced", [("none", False), ("configuration only", True)])
def test_full_disk_keeps_complete_files_and_raises(small_disk, console, back_test, room, config_replaced):
    save(back_test, 1, 1)
    fill_leaving(small_disk, 0 if room == "none" else pages(config_text(40, 2)))
    console()
    with pytest.raises(OSError) as raised:
        save(back_test, 40, 2)
    assert raised.value.errno == errno.ENOSPC
    assert "参数保存成功" not in console()
    config = config_text(40, 2) if config_replaced else config_text(1, 1)
    assert read_bytes(config_file(back_test)) == config.encode("utf-8")
    assert read_bytes(param_file(back_test)) == param_text(1, 1).encode("utf-8")
    assert not [n for n in os.listdir(".") if n.endswith(".part")]
    os.unlink("filler")  # room again: the next save goes through
    save(back_test, 40, 3)
    assert read_bytes(param_file(back_test)) == param_text(40, 3).encode("utf-8")


FILE_TOO_LARGE = r"""
import os, resource, signal, sys
sys.path[:0] = sys.argv[2:]
os.chdir(sys.argv[1])
from tests.reliability.saves.test_kill_saves import save
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
save(False, 1, 1)
resource.setrlimit(resource.RLIMIT_FSIZE, (3000, resource.RLIM_INFINITY))
sys.stdout = open(os.devnull, "w")
try:
    save(False, 40, 2)
except OSError as e:
    sys.stderr.write("raised %d\n" % e.errno)
"""


def test_failing_write_keeps_the_old_files_and_raises(workdir):
    """Every write past 3000 bytes fails (the file size limit): the save raises EFBIG."""
    paths = [ROOT, SIM, os.path.dirname(quorvane.__file__)]
    child = subprocess.run([sys.executable, "-c", FILE_TOO_LARGE, str(workdir)] + paths,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert child.returncode == 0, child.stderr.decode()
    assert child.stderr.decode().strip().endswith("raised %d" % errno.EFBIG)
    assert read_bytes(config_file(False)) == config_text(1, 1).encode("utf-8")
    assert read_bytes(param_file(False)) == param_text(1, 1).encode("utf-8")
    assert sorted(os.listdir(".")) == ["quorvane_config.txt", "quorvane_param.tmp"]


# what a killed save can leave in a part file
PARTS = [
    ("empty", ""),
    ("cut", config_text(3, 9)[:101]),
    ("a complete later save", config_text(3, 9)),
    ("bytes that are no text", b"\xff\xfe\x00garbage"),
]


@pytest.mark.parametrize("back_test", [False, True], ids=["live", "back-test"])
@pytest.mark.parametrize("part", [p[1] for p in PARTS], ids=[p[0] for p in PARTS])
def test_part_files_of_a_killed_save_do_not_disturb_the_next_start(workdir, console, back_test, part):
    save(back_test, 3, 4)
    for name in (config_file(back_test), param_file(back_test)):
        with open(name + ".part", "wb") as f:
            f.write(part if isinstance(part, bytes) else part.encode("utf-8"))
    g = make_g()
    adopt(g)
    console()
    quorvane.read_param_file(Host(back_test=back_test))
    assert console()[:2] == ["用户参数读取成功", "系统参数读取成功"]
    assert g["paramObj"]["510000.SH"]["basePrice"] == 4  # the real files, not the parts
    quorvane.write_param_file(Host(back_test=back_test))  # the next save takes the part names over
    assert read_bytes(config_file(back_test)) == config_text(3, 4).encode("utf-8")
    assert sorted(os.listdir(".")) == sorted(n[2:] for n in (config_file(back_test), param_file(back_test)))
