"""The module's files on the platforms its users have: the configuration keeps the encoding it
was written in (a Chinese Windows opens files in cp936, Notepad saves UTF-8), and a save waits
for a file that another program holds open, or fails cleanly.

The cp936 cases run here with open() defaulting to GBK (the module finds open in builtins at each
call); tests/windows runs the same table in the Windows interpreter itself.
"""
import builtins
import os
import time

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g
from tests.support.persist import SAMPLE, member, read_bytes, write_bytes

CONFIG = "./quorvane_config.txt"
PARAM = "./quorvane_param.tmp"
MARK = b"\xef\xbb\xbf"
NAMES = {"512880.SH": "证券ETF（华宝）", "159915.SZ": "创业板ETF·易方达"}
TEXT = "".join(member(code, name=name) for code, name in NAMES.items())


@pytest.fixture
def cp936(monkeypatch):
    """open() as on a Chinese Windows: GBK where no encoding is named."""
    real_open = builtins.open

    def gbk_open(file, mode="r", buffering=-1, encoding=None, *args, **kwargs):
        if "b" not in mode and encoding is None:
            encoding = "gbk"
        return real_open(file, mode, buffering, encoding, *args, **kwargs)

    monkeypatch.setattr(builtins, "open", gbk_open)


def start_and_save(host):
    """read_param_file then write_param_file on a fresh state; the state afterwards."""
    g = make_g()
    adopt(g)
    quorvane.read_param_file(host)
    if g["param_is_ok"]:
        quorvane.write_param_file(host)
    return g


def names(g):
    return dict((code, p["name"]) for code, p in g["paramObj"].items())


# (case, the configuration's bytes, the encoding the file is saved back in, with the mark)
ENCODINGS = [
    ("gbk", TEXT.encode("gbk"), "gbk", False),
    ("utf-8", TEXT.encode("utf-8"), "utf-8", False),
    ("utf-8-with-mark", MARK + TEXT.encode("utf-8"), "utf-8", True),
]


@pytest.mark.parametrize("case, data, encoding, mark", ENCODINGS, ids=[c[0] for c in ENCODINGS])
def test_under_cp936_the_configuration_is_saved_in_the_encoding_it_was_read_in(workdir, cp936, case, data,
                                                                                 encoding, mark):
    write_bytes(CONFIG, data)
    saves = []
    for _ in range(2):  # the saved file reads back and is saved the same way again
        g = start_and_save(Host(back_test=False))
        assert g["param_is_ok"] and names(g) == NAMES
        saves.append(read_bytes(CONFIG))
    saved = saves[0]
    assert saves[1] == saved
    assert saved.startswith(MARK) == mark
    text = saved[len(MARK) if mark else 0:].decode(encoding)
    assert text.startswith('"512880.SH":{"name":"证券ETF（华宝）","planTotalShares":0,"isAutoParam":"否"')
    if encoding == "gbk":
        with pytest.raises(UnicodeDecodeError):
            saved.decode("utf-8")
    # The system parameter file is the platform's: GBK whatever the configuration is in.
    assert "买入" in read_bytes(PARAM).decode("gbk")
    assert not os.path.exists(CONFIG + ".part")


def test_under_cp936_a_file_in_neither_encoding_gets_the_sample(workdir, cp936, console):
    data = b'"512880.SH":{"name":"\xff\xfe\xff"},\n'
    write_bytes(CONFIG, data)
    g = start_and_save(Host(back_test=False))
    assert g["param_is_ok"] is False
    assert read_bytes(CONFIG) == data + SAMPLE.encode("gbk")
    assert console()[-1] == "样例配置文件已生成，请修改./quorvane_config.txt后，重启策略！"


def test_under_a_utf8_locale_a_file_with_the_mark_reads_and_keeps_it(workdir):
    # Without the mark taken off, the reader would see U+FEFF before the first member.
    write_bytes(CONFIG, MARK + TEXT.encode("utf-8"))
    g = start_and_save(Host(back_test=False))
    assert g["param_is_ok"] and names(g) == NAMES
    assert read_bytes(CONFIG).startswith(MARK + '"512880.SH":{"name":"证券ETF（华宝）"'.encode("utf-8"))


def test_a_save_writes_the_file_in_the_encoding_of_its_own_last_read(workdir, cp936, tmp_path_factory):
    # The encoding belongs to the file that was read, not to whatever file of that name is current.
    write_bytes(CONFIG, MARK + TEXT.encode("utf-8"))
    start_and_save(Host(back_test=False))
    other = tmp_path_factory.mktemp("other")
    os.chdir(str(other))
    write_bytes(CONFIG, TEXT.encode("gbk"))
    start_and_save(Host(back_test=False))
    assert read_bytes(CONFIG).decode("gbk").startswith('"512880.SH":{"name":"证券ETF（华宝）"')
    os.chdir(str(workdir))
    quorvane.write_param_file(Host(back_test=False))  # the state read last, into the first folder
    assert read_bytes(CONFIG).startswith(MARK)


@pytest.fixture
def saved_once(workdir):
    """A configuration read and saved once; the host, and the file's bytes as saved."""
    write_bytes(CONFIG, TEXT.encode("utf-8"))
    host = Host(back_test=False)
    g = start_and_save(host)
    g["paramObj"]["512880.SH"]["basePrice"] = 1.5  # what the next save writes
    return host, read_bytes(CONFIG)


@pytest.fixture
def held(monkeypatch):
    """os.replace refused onto the configuration `times` times (None: always), as Windows refuses
    while another program holds the file open; the waits between attempts are recorded."""
    real_replace = os.replace
    state = {"times": 0, "refused": 0, "waits": []}

    def replace(src, dst):
        if dst.endswith("quorvane_config.txt") and (state["times"] is None or state["refused"] < state["times"]):
            state["refused"] += 1
            raise PermissionError(13, "Permission denied", dst)
        return real_replace(src, dst)

    monkeypatch.setattr(os, "replace", replace)
    monkeypatch.setattr(time, "sleep", state["waits"].append)
    return state


def test_a_save_waits_for_a_file_released_in_time(saved_once, held):
    host, _ = saved_once
    held["times"] = 3
    quorvane.write_param_file(host)
    assert held["refused"] == 3 and len(held["waits"]) == 3
    assert b'"basePrice":1.5,' in read_bytes(CONFIG)
    assert not os.path.exists(CONFIG + ".part")


def test_a_file_held_open_past_the_retries_stays_whole_and_the_error_names_it(saved_once, held, console):
    host, before = saved_once
    console()
    held["times"] = None
    with pytest.raises(PermissionError) as caught:
        quorvane.write_param_file(host)
    message = str(caught.value)
    assert CONFIG in message and "文件被其他程序打开占用" in message
    assert isinstance(caught.value.__cause__, PermissionError)
    assert 0.9 <= sum(held["waits"]) <= 1.1 and held["refused"] == len(held["waits"]) + 1
    assert read_bytes(CONFIG) == before
    assert not os.path.exists(CONFIG + ".part")
    assert console() == []  # nothing says the save succeeded


def test_other_replace_errors_are_not_retried(saved_once, monkeypatch):
    host, before = saved_once
    waits = []
    monkeypatch.setattr(time, "sleep", waits.append)

    def replace(src, dst):
        raise OSError(18, "Invalid cross-device link")

    monkeypatch.setattr(os, "replace", replace)
    with pytest.raises(OSError) as caught:
        quorvane.write_param_file(host)
    assert caught.value.errno == 18 and waits == []
    assert read_bytes(CONFIG) == before and not os.path.exists(CONFIG + ".part")


@pytest.mark.parametrize("case, data, encoding, mark", ENCODINGS, ids=[c[0] for c in ENCODINGS])
def test_the_command_line_reads_a_configuration_as_the_module_does(workdir, case, data, encoding, mark):
    from quorvane_sim.config.reader import read_configuration
    write_bytes(CONFIG, data.replace(b"\n", b"\r\n"))
    config = read_configuration(CONFIG)
    assert (config.text, config.reading.encoding, config.refusal) == (TEXT, "utf-8-sig" if mark else encoding, None)
    write_bytes(CONFIG, b'"512880.SH":{"name":"\xff\xfe\xff"},\n')
    refusal = read_configuration(CONFIG).refusal
    assert (refusal.kind, refusal.fields["byte"], refusal.at) == ("unreadable", 0xff, (1, 22))
