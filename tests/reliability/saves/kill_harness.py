"""Kills the strategy with SIGKILL at random instants while it saves, and checks the files.

Each trial forks a child that saves without pause (write_param_file, one new state after the
other: save number k writes k into every line of both files, and names of a length that
changes with k, so that no cut file can pass for a complete one), and kills it at a random
instant within the time of its first three saves (timed beforehand for the size and mode). Then each file must be byte for byte the complete text of one save, never older
than the last one seen, the configuration never behind the parameter file by more than the
save in progress, and the next start must read both (a part file left over or not).

Run as a script for a long run: python tests/reliability/saves/kill_harness.py --kills 1200
"""
import argparse
import json
import os
import random
import signal
import sys
import tempfile
import time

# Run as a script, the repository is the folder of the package tests.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
from tests.support import BUILD, SIM  # noqa: E402

for path in (SIM, BUILD):
    if path not in sys.path:
        sys.path.insert(0, path)

import quorvane  # noqa: E402
from tests.support.host import Host, adopt, make_g, system_params, user_params  # noqa: E402
from tests.support.persist import config_file, entry, member, param_file  # noqa: E402

SIZES = (1, 3, 20, 200)  # securities per save: from a few hundred bytes to about 100 kB per file
BLOCK = 50  # kills in a row with one size, the two modes taking turns


def codes(n):
    return ["51%04d.SH" % i for i in range(n)]


def user_over(k):
    return {"name": "证券" * (1 + k % 7), "basePrice": k, "planPositionAmount": 100 * k}


def system_over(k):
    return {"lastCloseDate": str(20240000 + k), "lastClosePrice": k}


def config_text(n, k):
    return "".join(member(c, **user_over(k)) for c in codes(n))


def param_text(n, k):
    return "".join(entry(c, **system_over(k)) for c in codes(n))


def set_state(g, n, k):
    g["security"] = codes(n)
    g["paramObj"] = {c: user_params(**user_over(k)) for c in codes(n)}
    g["otherParamObj"] = {c: system_params(c, **system_over(k)) for c in codes(n)}


def save_number(path, key, text_of, n):
    """Which save the file holds; it must be that save's whole text."""
    with open(path) as f:
        text = f.read()
    try:
        first = next(iter(json.loads("{" + text[:text.rindex("}") + 1] + "}").values()))
        k = first[key]
    except (ValueError, StopIteration, KeyError, TypeError):
        raise AssertionError("not a complete save: %r" % text[-200:])
    if text != text_of(n, k):
        raise AssertionError("save %d is not complete: %r" % (k, text[-200:]))
    return k


def saver(back_test, n, k, ready):
    """The child: one save after another until it is killed; a byte on `ready` as it starts."""
    sys.stdout = open(os.devnull, "w")
    g = make_g()
    adopt(g)
    host = Host(back_test=back_test)
    os.write(ready, b"!")
    while True:
        set_state(g, n, k)
        quorvane.write_param_file(host)
        k += 1


def trial(rng, back_test, n, last, stats, save_time):
    """One kill, at a random instant within the first three saves of the child."""
    old_config, old_param = last
    ready, signal_ready = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready)
            saver(back_test, n, old_param + 1, signal_ready)
        finally:
            os._exit(1)
    os.close(signal_ready)
    os.read(ready, 1)
    os.close(ready)
    time.sleep(rng.uniform(0, 3 * save_time))
    os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    if not (os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL):
        raise AssertionError("the saver ended by itself: %r" % status)
    k_config = save_number(config_file(back_test), "basePrice", config_text, n)
    k_param = save_number(param_file(back_test), "lastClosePrice", param_text, n)
    if not (k_config >= old_config and k_param >= old_param):
        raise AssertionError("an older save came back")
    if not (k_param <= k_config <= k_param + 1):
        raise AssertionError("the configuration is %d saves ahead of the parameter file" % (k_config - k_param))
    stats["saves"] += k_param - old_param
    stats["between files"] += k_config != k_param
    stats["part left"] += any(name.endswith(".part") for name in os.listdir("."))

    # The next start reads both files, whatever part file is left.
    g = make_g()
    adopt(g)
    saved = sys.stdout
    sys.stdout = open(os.devnull, "w")
    try:
        quorvane.read_param_file(Host(back_test=back_test))
    finally:
        sys.stdout.close()
        sys.stdout = saved
    if g["param_is_ok"] is not True or g["paramObj"] != {c: user_params(**user_over(k_config)) for c in codes(n)}:
        raise AssertionError("the next start did not read save %d" % k_config)
    return k_config, k_param


def run(kills, seed, folder):
    """kills trials in folder; returns the statistics."""
    rng = random.Random(seed)
    here = os.getcwd()
    os.chdir(folder)
    stats = {"kills": 0, "saves": 0, "between files": 0, "part left": 0, "seed": seed}
    try:
        last = {}
        for trial_number in range(kills):
            back_test = bool(trial_number % 2)
            n = SIZES[(trial_number // BLOCK) % len(SIZES)]
            if trial_number % BLOCK == 0:  # a new size: first complete saves in both modes, timed
                for name in os.listdir("."):
                    os.unlink(name)
                save_time = {}
                for mode in (False, True):
                    g = make_g()
                    set_state(g, n, 0)
                    adopt(g)
                    saved = sys.stdout
                    sys.stdout = open(os.devnull, "w")
                    try:
                        begin = time.time()
                        for _ in range(3):
                            quorvane.write_param_file(Host(back_test=mode))
                        save_time[mode] = (time.time() - begin) / 3
                    finally:
                        sys.stdout.close()
                        sys.stdout = saved
                    last[mode] = (0, 0)
            last[back_test] = trial(rng, back_test, n, last[back_test], stats, save_time[back_test])
            stats["kills"] += 1
    finally:
        os.chdir(here)
    return stats


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=1200)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="qv-kill-")
    start = time.time()
    stats = run(args.kills, args.seed, folder)
    stats["seconds"] = round(time.time() - start, 1)
    print(json.dumps(stats, sort_keys=True))


if __name__ == "__main__":
    main()
