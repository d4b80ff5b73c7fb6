"""The console's transcript keeps its writes and encodes them a batch at a time: the file holds the bytes
that writing each at once gives, stops at the very write that passes the limit, and holds everything
written before a flush once it flushed."""
import contextlib
import io
import os

import pytest

from quorvane_sim import safe_files

# Lines as the module prints them: Chinese, a tuple's repr, a lone surrogate (backslash-replaced).
LINES = ["用户参数读取成功", "('当前股票、基金数量：', 3, ['512880.SH'])", "x\udc80y", "", "510880.SH 卖出 100"]


def note(reason):
    return "stopped: %s" % reason


def expected(texts, limit):
    """What writing each text at once gives: the texts up to the one that passes the limit, then the note."""
    out, written = [], 0
    for text in texts:
        data = text.replace("\n", os.linesep).encode("utf-8", "backslashreplace")
        if written + len(data) > limit:
            return b"".join(out) + ("\n" + note("limit") + "\n").encode("utf-8"), "limit"
        out.append(data)
        written += len(data)
    return b"".join(out), None


def printed(count):
    """The writes print() makes of ``count`` lines."""
    sink = []

    class Collect(object):
        def write(self, text):
            sink.append(text)

    with contextlib.redirect_stdout(Collect()):
        for n in range(count):
            print(LINES[n % len(LINES)], n)
    return sink


@pytest.mark.parametrize("limit", [0, 1, 5000, 77777, 10 ** 9])
def test_the_transcript_is_what_writing_each_at_once_gives(tmp_path, limit):
    texts = printed(3 * safe_files.Transcript.PENDING + 17)       # several batches and a part of one
    path = str(tmp_path / "console.txt")
    transcript = safe_files.Transcript(path, limit, note)
    with contextlib.redirect_stdout(transcript):
        for text in texts:
            assert transcript.write(text) == len(text)
    transcript.flush()
    transcript.commit()
    data, stopped = expected(texts, limit)
    with io.open(path, "rb") as handle:
        assert handle.read() == data
    assert transcript.stopped == stopped
    assert [name for name in os.listdir(str(tmp_path)) if name != "console.txt"] == []   # no part file left


def test_a_flush_puts_every_write_before_it_in_the_file(tmp_path):
    path = str(tmp_path / "console.txt")
    transcript = safe_files.Transcript(path, 10 ** 9, note)
    transcript.write("first line\n")
    transcript.flush()
    with io.open(transcript.part, "rb") as handle:
        assert handle.read() == "first line\n".replace("\n", os.linesep).encode("utf-8")
    transcript.discard()
    assert os.listdir(str(tmp_path)) == []
