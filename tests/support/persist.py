"""Helpers for the tests of the two parameter files, the strategy log and the start of a run.

Files are written and read the way the module does it: through open() in the
platform's default encoding, relative to the working directory.
"""
import json
import os
import re
from collections import OrderedDict

import pandas as pd

from tests.support.host import system_params, user_params

# What the module appends when the configuration cannot be read: two lines, nothing around them.
SAMPLE = (
    '"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":0.892,"upPrice":1,'
    '"downPrice":0.84,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":2,"planPositionAmount":2000},\n'
    '"512660.SH":{"name":"军工ETF","planTotalShares":0,"isAutoParam":"否","basePrice":1.067,"upPrice":1.3,'
    '"downPrice":1.041,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":3,"planPositionAmount":3000},\n'
)


def config_file(back_test):
    return "./test_quorvane_config.txt" if back_test else "./quorvane_config.txt"


def param_file(back_test):
    return "./test_quorvane_param.tmp" if back_test else "./quorvane_param.tmp"


def log_file(back_test):
    return "./test_quorvane_log.log" if back_test else "./quorvane_log.log"


def sample_message(back_test):
    return "样例配置文件已生成，请修改" + config_file(back_test) + "后，重启策略！"


def count_line(codes):
    return str(("当前股票、基金数量：", len(codes), list(codes)))


DROP = object()  # as a value in member()/entry(): leave the key out


def _line(key, record, over):
    record = OrderedDict(record)
    for name, value in over.items():
        if value is DROP:
            del record[name]
        else:
            record[name] = value
    return json.dumps(key, ensure_ascii=False) + ":" + json.dumps(record, ensure_ascii=False,
                                                                   separators=(",", ":")) + ",\n"


def member(key, **over):
    """One line of a configuration file, as a user could type it."""
    return _line(key, user_params(), over)


def entry(key, **over):
    """One line of a system parameter file."""
    return _line(key, system_params(key), over)


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path) as f:
        return f.read()


STAMP = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ")


def log_messages(back_test):
    """The messages of the strategy log, each line checked for its wall-clock stamp."""
    if not os.path.exists(log_file(back_test)):
        return []
    lines = read_text(log_file(back_test)).split("\n")
    assert lines[-1] == ""  # every line ends in a line end
    messages = []
    for line in lines[:-1]:
        assert STAMP.match(line), line
        messages.append(line[20:])
    return messages


def typed(value):
    """A value with the kind of every piece, so that 1 and 1.0 (or True) compare different."""
    if isinstance(value, dict):
        return ("dict", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    return (type(value).__name__, value)


def table(rows):
    return pd.DataFrame({"close": [close for _, close in rows]}, index=[date for date, _ in rows])


class Closes(object):
    """The terminal's daily closes: latest[code] the up to three newest rows (None: no data);
    at_date[code] the rows for the stored date (None, an exception, or rows)."""

    def __init__(self, latest, at_date=None):
        self.latest = latest
        self.at_date = at_date or {}

    def __call__(self, codes, kw):
        code = codes[0]
        if kw["count"] == 3:
            rows = self.latest[code]
            return None if rows is None else {code: table(rows)}
        value = self.at_date.get(code)
        if isinstance(value, Exception):
            raise value
        if value is None:
            return None
        return {code: table(value)} if value != "no table" else {}
