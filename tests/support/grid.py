"""Shared set-up for the grid engine, adjustment and fill tests.

One security on one scripted bar, its console transcript with each save shown
as one marker line, the strategy log's messages and the saved files read back.
"""
import json
import re

import quorvane
from tests.support.host import Host, adopt, state_with, system_params, user_params

CODE = "512880.SH"
BAR = "2024-01-02 10:00:00"
SAVE = "<参数保存>"

STAMPED = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (.*)\n$")


class Terminal(Host):
    """The scripted host, also keeping the context passed with each order and every position query."""

    def __init__(self, *args, **kw):
        super(Terminal, self).__init__(*args, **kw)
        self.position_queries = 0

    def passorder(self, *args):
        assert len(args) == 11
        assert args[10] is self
        self.orders.append(args[:10])

    def get_trade_detail_data(self, acc, kind, what):
        self.position_queries += 1
        return super(Terminal, self).get_trade_detail_data(acc, kind, what)


def order(op, price_code, shares, remark):
    """An order as the terminal records it: the first ten passorder arguments."""
    return (op, 1101, "acc1", CODE, price_code, 0, shares, "Velmora", 1, remark)


def one_security(back_test=True, prices=(1.0, 1.0, 1.0), user=None, system=None, cash=1e9, positions=None,
                 first_pass=False):
    """g and a terminal for CODE alone, on the bar BAR; prices are (high, low, close)."""
    g = state_with({CODE: (user_params(**(user or {})), system_params(CODE, **(system or {})))})
    g["first_run_for_test"] = first_pass
    g["barDatetime"] = BAR
    host = Terminal(back_test=back_test, prices={CODE: prices}, cash=cash, positions=positions)
    return g, host


def collapse_saves(lines):
    """Each save's console output (the configuration text, its trailing empty line and the
    success line) becomes the single line SAVE."""
    out = []
    i = 0
    while i < len(lines):
        j = i
        while j < len(lines) and lines[j].startswith('"'):
            j += 1
        if j + 1 < len(lines) and lines[j] == "" and lines[j + 1] == "参数保存成功":
            out.append(SAVE)
            i = j + 2
        else:
            out.append(lines[i])
            i += 1
    return out


def quiet_adopt(g, console):
    adopt(g)
    console()


def evaluate(host, g, console, code=CODE):
    """doOne for code on the current bar; returns its console lines."""
    quiet_adopt(g, console)
    quorvane.doOne(host, code, g["paramObj"][code], g["otherParamObj"][code], host.account, host.passorder,
                   host.get_trade_detail_data)
    return collapse_saves(console())


def log_messages(workdir, back_test):
    """The strategy log's messages, each line checked for its wall-clock stamp."""
    path = workdir / ("test_quorvane_log.log" if back_test else "quorvane_log.log")
    if not path.exists():
        return []
    with open(str(path)) as f:
        lines = f.readlines()
    messages = []
    for line in lines:
        m = STAMPED.match(line)
        assert m, line
        messages.append(m.group(1))
    return messages


def saved(workdir, back_test, which="param"):
    """A saved file read back as the readers do: everything up to the last brace, wrapped in braces."""
    name = {"param": "quorvane_param.tmp", "config": "quorvane_config.txt"}[which]
    path = workdir / (("test_" if back_test else "") + name)
    with open(str(path)) as f:
        text = f.read()
    return json.loads("{" + text[:text.rfind("}") + 1] + "}")
