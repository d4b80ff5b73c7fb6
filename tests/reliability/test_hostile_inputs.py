"""Hostile input files through the command line, for a bounded time: valid configurations, bars and dividend
tables mutated byte by byte (a byte changed, bytes inserted, a stretch cut or repeated) and field by field
(a value replaced by a hostile one: inf, nan, 1e308, 5e-324, 2_8, 401 digits, a negative amount, deep nesting,
a lone surrogate, escape sequences, a formula, a long text, a repeated row), each given to `check` and to
`backtest`. Every example ends with exit status 0 to 3, no traceback, nothing written outside its output
folder, and valid JSON in the files written.

The examples are seeded (QUORVANE_PROPERTY_SEED, 20240928 by default) and drawn in batches until
QUORVANE_PROPERTY_SECONDS (60 by default) have passed; the test prints how many it ran and how long it took."""
import faulthandler
import io
import json
import os
import re
import sys
import tempfile
import time

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

from quorvane_sim import cli
from quorvane_sim.terminal import scratch

from tests.support import ROOT
from tests.support.cli import write_config

SECONDS = float(os.environ.get("QUORVANE_PROPERTY_SECONDS", "60"))
SEED = int(os.environ.get("QUORVANE_PROPERTY_SEED", "20240928"))
BATCH = 10
HANG = 300  # seconds without an end: the process dumps its threads and ends, failing the run
CODE = "510880.SH"
DAYS = ("2022-03-10", "2022-03-16")

HOSTILE_VALUES = ["inf", "-inf", "nan", "NaN", "Infinity", "1e308", "1e309", "-1e308", "5e-324", "1e-300", "0",
                  "-0.5", "2_8", "0x10", "9" * 401, "-" + "9" * 401, "1e9", "1000", "\u0663", '"\\ud800"',
                  '"\\u001b[2J\\u0007"', '"=HYPERLINK(1)"', '"' + "x" * 20000 + '"', "[" * 1000 + "]" * 1000,
                  "{" * 200 + "}" * 200, "true", "null", '""', "", ",", '"$x^2$"', '"a$\\\\undefined{$b"', "\u202e"]
BYTES = [b"\x00", b"\xff", b"\x1b", b"\n", b"\r", b",", b"\"", b"{", b"}", b":", b"\xe2\x80\xae", b"\xed\xa0\x80"]


def _bars_text():
    with io.open(os.path.join(ROOT, "data", "%s_5min.csv" % CODE), encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    kept = [lines[0]] + [line for line in lines[1:] if DAYS[0] <= line[:10] <= DAYS[1]]
    return "\n".join(kept) + "\n"


def _inputs(folder):
    """The valid files, as bytes: {name: data}."""
    config = write_config(os.path.join(folder, "valid.txt"), codes=[CODE])
    with open(config, "rb") as handle:
        config_bytes = handle.read()
    os.remove(config)
    dividends = "code,ex_date,cash_per_unit_cny,split_ratio\n%s,2022-03-14,0.01,\n%s,2022-03-15,,1\n" % (CODE, CODE)
    return {"grid.txt": config_bytes, "bars.csv": _bars_text().encode("utf-8"),
            "dividends.csv": dividends.encode("utf-8")}


@st.composite
def mutated(draw, valid):
    """(name of the file mutated, its new bytes, what was done)."""
    name = draw(st.sampled_from(sorted(valid)))
    data = valid[name]
    kind = draw(st.sampled_from(["byte", "insert", "cut", "repeat", "field", "field", "field"]))
    at = draw(st.integers(0, len(data) - 1))
    if kind == "byte":
        new = data[:at] + draw(st.sampled_from(BYTES) | st.binary(min_size=1, max_size=1)) + data[at + 1:]
    elif kind == "insert":
        new = data[:at] + draw(st.sampled_from(BYTES) | st.binary(min_size=1, max_size=8)) + data[at:]
    elif kind == "cut":
        new = data[:at] + data[at + draw(st.integers(1, 64)):]
    elif kind == "repeat":
        line_start = data.rfind(b"\n", 0, at) + 1
        line_end = data.find(b"\n", at)
        line = data[line_start:line_end + 1 if line_end >= 0 else len(data)]
        new = data[:line_start] + line * draw(st.integers(2, 3)) + data[line_start:]
    else:
        new = _field(draw, name, data)
    return name, new, kind


def _field(draw, name, data):
    """One value of the file replaced by a hostile one: a JSON value of the configuration, a cell of a table."""
    value = draw(st.sampled_from(HOSTILE_VALUES))
    text = data.decode("utf-8")
    if name == "grid.txt":
        members = json.loads("{" + text.strip().rstrip(",") + "}")
        key = draw(st.sampled_from(sorted(members[CODE]) + ["extraKey"]))
        if key not in members[CODE]:
            return text.replace("{", "{%s:%s," % (json.dumps(key), value or "1"), 1).encode("utf-8", "surrogatepass")
        old = re.compile(re.escape(json.dumps(key)) + r"\s*:\s*" +
                         re.escape(json.dumps(members[CODE][key], ensure_ascii=False)))
        assert old.search(text), (key, text)
        return old.sub(lambda m: "%s:%s" % (json.dumps(key), value), text, 1).encode("utf-8", "surrogatepass")
    lines = text.split("\n")
    row = draw(st.integers(1, max(1, len([line for line in lines if line]) - 1)))
    cells = lines[row].split(",")
    column = draw(st.integers(0, len(cells) - 1))
    cells[column] = value.strip('"')
    lines[row] = ",".join(cells)
    return "\n".join(lines).encode("utf-8", "surrogatepass")


def _tree(folder, skip):
    found = {}
    for here, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.join(here, d) != skip]
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as handle:
                found[os.path.relpath(path, folder)] = handle.read()
    return found


def _leftovers(place):
    """What the tools left in the temporary folder of the test (their scratch folders go there)."""
    return set(os.listdir(place))


def _strict_json(path):
    def refuse(constant):
        raise ValueError("%s: %s is not JSON" % (path, constant))
    with io.open(path, encoding="utf-8") as handle:
        json.load(handle, parse_constant=refuse)


class _Ran(object):
    def __init__(self):
        self.examples = 0
        self.statuses = {}


def test_hostile_files_end_in_an_exit_status_and_write_only_into_their_folder(tmp_path, capsys, monkeypatch):
    folder = str(tmp_path / "work")
    os.makedirs(folder)
    # The tools' temporary and in-memory folders in a place of this test alone, which nothing else writes to.
    private = str(tmp_path / "temporary")
    os.makedirs(private)
    monkeypatch.setattr(tempfile, "tempdir", private)
    monkeypatch.setattr(scratch, "MEMORY_FOLDER", private)
    valid = _inputs(folder)
    ran = _Ran()
    began = time.time()
    here = os.getcwd()
    os.chdir(folder)
    try:
        def one(case):
            name, data, kind = case
            for file_name, content in valid.items():
                with open(os.path.join(folder, file_name), "wb") as handle:
                    handle.write(data if file_name == name else content)
            out = os.path.join(folder, "out-%d" % ran.examples)
            ran.examples += 1
            before, temporary = _tree(folder, out), _leftovers(private)
            commands = [["check", "grid.txt", "--bars", "%s=bars.csv" % CODE, "--json", os.path.join(out, "c.json")],
                        ["backtest", "--config", "grid.txt", "--bars", "%s=bars.csv" % CODE, "--dividends",
                         "dividends.csv", "--out", os.path.join(out, "run"), "--no-charts", "--quiet", "--start",
                         "2022-03-14"]]
            os.makedirs(out)
            for argv in commands:
                faulthandler.dump_traceback_later(HANG, exit=True, file=sys.__stderr__)
                try:
                    status = cli.main(argv)
                finally:
                    faulthandler.cancel_dump_traceback_later()
                said = capsys.readouterr()
                assert status in (0, 1, 2, 3), (kind, name, argv, said.err)
                assert "Traceback" not in said.err + said.out, (kind, name, said.err)
                ran.statuses[status] = ran.statuses.get(status, 0) + 1
            assert _tree(folder, out) == before, (kind, name)
            assert _leftovers(private) <= temporary, (kind, name)
            for here, _dirs, names in os.walk(out):
                for written in names:
                    if written.endswith(".json"):
                        _strict_json(os.path.join(here, written))

        batch = 0
        while time.time() - began < SECONDS:
            settings(max_examples=BATCH, deadline=None, database=None,
                     suppress_health_check=list(HealthCheck))(seed(SEED + batch)(given(mutated(valid))(one)))()
            batch += 1
    finally:
        os.chdir(here)
    with capsys.disabled():
        sys.stdout.write("\nhostile input files: %d examples (exit statuses %s) in %.0f s\n" % (
            ran.examples, ", ".join("%d: %d" % kv for kv in sorted(ran.statuses.items())), time.time() - began))
    assert ran.examples >= BATCH
