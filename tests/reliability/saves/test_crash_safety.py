"""Saves that are killed or fail half-way: each file holds either its old or its new content."""
import json
import os
import random
import signal
import sys
import time

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, state_with, system_params, user_params
from tests.support.persist import (config_file, count_line, entry, member, param_file, read_bytes, read_text, typed,
                                   write_text)

KILLS = 200


def codes(k):
    return ["51%04d.SH" % i for i in range(1 + k % 3)]


def user_over(k, i):
    # Names of changing length, so that a cut file cannot pass for another save.
    return {"name": "证券" * (1 + (k + i) % 5), "basePrice": k, "planPositionAmount": 100 * k}


def system_over(k, i):
    return {"lastCloseDate": str(20240000 + k), "lastClosePrice": k}


def state_for(k):
    """The state of save number k; k is in every line of both files."""
    return state_with({c: (user_params(**user_over(k, i)), system_params(c, **system_over(k, i)))
                       for i, c in enumerate(codes(k))})


def config_text(k):
    return "".join(member(c, **user_over(k, i)) for i, c in enumerate(codes(k)))


def param_text(k):
    return "".join(entry(c, **system_over(k, i)) for i, c in enumerate(codes(k)))


def save_number(path, key, text_of):
    """Which save a file holds, checked byte for byte against that save's text."""
    text = read_text(path)
    try:
        first = next(iter(json.loads("{" + text[:text.rindex("}") + 1] + "}").values()))
    except ValueError:
        pytest.fail("not a complete file: %r" % text)
    k = first[key]
    assert text == text_of(k)
    return k


def save_forever(back_test, k):
    """In the forked child: one save after another, each with a new state, until killed."""
    sys.stdout = open(os.devnull, "w")
    g = make_g()
    adopt(g)
    host = Host(back_test=back_test)
    while True:
        s = state_for(k)
        g["security"], g["paramObj"], g["otherParamObj"] = s["security"], s["paramObj"], s["otherParamObj"]
        quorvane.write_param_file(host)
        k += 1


def test_killed_saves_leave_complete_files(workdir, console):
    rng = random.Random(20240102)
    last = {}  # by mode: (save in the configuration file, save in the parameter file)
    for back_test in (False, True):
        adopt(state_for(0))
        quorvane.write_param_file(Host(back_test=back_test))
        last[back_test] = (0, 0)
    left_over = 0
    for trial in range(KILLS):
        back_test = bool(trial % 2)
        old_config, old_param = last[back_test]
        pid = os.fork()
        if pid == 0:
            try:
                save_forever(back_test, old_param + 1)
            finally:
                os._exit(1)
        time.sleep(rng.uniform(0.0005, 0.015))
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL  # it was still saving

        k_config = save_number(config_file(back_test), "basePrice", config_text)
        k_param = save_number(param_file(back_test), "lastClosePrice", param_text)
        # Never an older save, and the configuration is replaced first.
        assert k_config >= old_config and k_param >= old_param
        assert k_param <= k_config <= k_param + 1
        last[back_test] = (k_config, k_param)
        left_over += any(p.name.endswith(".part") for p in workdir.iterdir())

        # The next start reads both files, a part file left behind or not.
        g = make_g()
        adopt(g)
        console()
        quorvane.read_param_file(Host(back_test=back_test))
        assert console()[:2] == ["用户参数读取成功", "系统参数读取成功"]
        assert g["param_is_ok"] is True
        assert typed(g["paramObj"]) == typed(state_for(k_config)["paramObj"])
    # Some kills came between writing a part file and putting it in place.
    assert left_over > 0
    assert min(k for pair in last.values() for k in pair) > 0


def test_part_files_left_behind_do_not_disturb_the_next_start(workdir, console):
    write_text(config_file(False), config_text(4))
    write_text(param_file(False), param_text(4))
    write_text(config_file(False) + ".part", config_text(5)[:17])
    write_text(param_file(False) + ".part", "")
    g = make_g()
    adopt(g)
    console()
    host = Host(back_test=False)
    quorvane.read_param_file(host)
    assert console() == ["用户参数读取成功", "系统参数读取成功", count_line(codes(4))]
    assert typed(g["otherParamObj"]) == typed(state_for(4)["otherParamObj"])

    g["paramObj"]["510000.SH"]["basePrice"] = 6
    quorvane.write_param_file(host)
    assert '"basePrice":6,' in read_text(config_file(False))
    assert sorted(p.name for p in workdir.iterdir()) == ["quorvane_config.txt", "quorvane_param.tmp"]


def in_the_way(name):
    def setup(workdir):
        (workdir / name).mkdir()
    return setup


def read_only(workdir):
    os.chmod(str(workdir), 0o555)


# what stands in the way, whether the configuration file is already new, what is left in the folder
FAILURES = [
    ("folder named as the configuration part file", in_the_way("quorvane_config.txt.part"), False,
     ["quorvane_config.txt", "quorvane_config.txt.part", "quorvane_param.tmp"]),
    ("folder named as the parameter part file", in_the_way("quorvane_param.tmp.part"), True,
     ["quorvane_config.txt", "quorvane_param.tmp", "quorvane_param.tmp.part"]),
    ("read-only folder", read_only, False, ["quorvane_config.txt", "quorvane_param.tmp"]),
]


@pytest.mark.parametrize("setup, config_replaced, names", [c[1:] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_failing_write_keeps_the_old_files_and_raises(workdir, console, setup, config_replaced, names):
    if setup is read_only and os.geteuid() == 0:
        pytest.skip("the superuser writes into a read-only folder")
    write_text(config_file(False), config_text(1))
    write_text(param_file(False), param_text(1))
    setup(workdir)
    adopt(state_for(2))
    try:
        with pytest.raises(OSError):
            quorvane.write_param_file(Host(back_test=False))
    finally:
        os.chmod(str(workdir), 0o755)
    assert "参数保存成功" not in console()
    assert read_text(config_file(False)) == (config_text(2) if config_replaced else config_text(1))
    assert read_text(param_file(False)) == param_text(1)
    assert sorted(p.name for p in workdir.iterdir()) == names


def test_target_that_cannot_be_replaced_leaves_no_part_file(workdir, console):
    (workdir / "quorvane_param.tmp").mkdir()
    (workdir / "quorvane_param.tmp" / "keep").write_text("x")
    adopt(state_for(3))
    with pytest.raises(OSError):
        quorvane.write_param_file(Host(back_test=False))
    assert read_text(config_file(False)) == config_text(3)
    assert sorted(p.name for p in workdir.iterdir()) == ["quorvane_config.txt", "quorvane_param.tmp"]
    assert read_bytes(str(workdir / "quorvane_param.tmp" / "keep")) == b"x"
