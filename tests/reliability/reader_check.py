"""Runs read_param_file and the model on the same files and compares all that is seen afterwards."""
import contextlib
import io
import math
import os
import shutil
import tempfile

import quorvane
from tests.support.host import Host, adopt, make_g, system_params, user_params
from tests.reliability.reader_model import copy_state, run_model

NAMES = ("quorvane_config.txt", "quorvane_param.tmp", "quorvane_log.log")


def shape(value):
    """A value as a flat list of tokens with the kind of every piece; floats by repr, so NaN
    equals NaN and -0.0 is not 0.0. Iterative: the parser accepts nesting deeper than a
    recursive walk could go."""
    tokens, todo = [], [value]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            tokens.append(("dict", len(v)))
            for k, item in reversed(list(v.items())):
                todo.append(item)
                todo.append(k)
        elif isinstance(v, (list, tuple)):
            tokens.append((type(v).__name__, len(v)))
            todo.extend(reversed(v))
        elif isinstance(v, float):
            tokens.append(("float", "nan" if math.isnan(v) else repr(v)))
        else:
            tokens.append((type(v).__name__, v))
    return tokens


def earlier_state(kind):
    """The state a read starts from: a host's first start, or the result of an earlier read."""
    if kind == "first start":
        return make_g()
    code = "512880.SH" if kind == "same code" else "159915.SZ"
    return make_g(security=[code], paramObj={code: user_params(name="旧名称")},
                  otherParamObj={code: system_params(code)})


def _names(back_test):
    return [("test_" if back_test else "") + n for n in NAMES]


def _run(read, files, back_test):
    """Lays out the files, runs read(), and returns the console, the error and the files after."""
    for name, data in zip(_names(back_test), files):
        if data is not None:
            with open(name, "wb") as f:
                f.write(data)
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", newline="\n", write_through=True)
    error = None
    with contextlib.redirect_stdout(out):
        try:
            read()
        except Exception as e:
            error = e
    console = out.buffer.getvalue().decode("utf-8")
    after = []
    for name in _names(back_test):
        if os.path.exists(name):
            with open(name, "rb") as f:
                data = f.read()
            if name.endswith(".log"):  # the wall-clock stamps differ between the two runs
                data = b"\n".join(line[20:] for line in data.split(b"\n"))
            after.append(data)
        else:
            after.append(None)
        os.unlink(name) if os.path.exists(name) else None
    return console, error, after


def check_read(config, param, back_test, start, log=None):
    """Both runs from the same files and the same state; everything they leave must agree.
    Returns a short name of the outcome, for the statistics of a long run."""
    files = (config, param, log)
    here = os.getcwd()
    folder = tempfile.mkdtemp(prefix="qv-fuzz-")
    try:
        os.chdir(folder)
        g = earlier_state(start)
        mg = copy_state(g)
        kept = {k: g[k] for k in ("security", "paramObj", "otherParamObj") if k in g}
        mkept = {k: mg[k] for k in kept}
        adopt(g)
        host = Host(back_test=back_test)

        console, error, after = _run(lambda: quorvane.read_param_file(host), files, back_test)
        model_error = []
        mconsole, _, mafter = _run(lambda: model_error.append(run_model(mg, back_test)), files, back_test)
        model_error = model_error[0] if model_error else None

        assert type(error) is type(model_error), (error, model_error)
        assert console == mconsole
        assert after == mafter
        assert shape(g) == shape(mg)
        for key in kept:  # a read that keeps the earlier values keeps the very objects
            assert (g[key] is kept[key]) == (mg[key] is mkept[key]), key
        assert sorted(os.listdir(".")) == []
    finally:
        os.chdir(here)
        shutil.rmtree(folder, ignore_errors=True)
    return outcome(console, error)


OUTCOMES = (("样例配置文件已生成", "sample written"), ("计划全部完成或者参数错误", "short text"),
            ("不存在，请检查quorvane_config.txt", "missing key"), ("上限价格不能小于下限价格", "prices refused"),
            ("错误：用户参数错误", "general error"), ("系统参数错误：请联系客服", "damaged system entry"),
            ("系统参数读取错误，采用初始值", "read, system defaults"), ("系统参数读取成功", "read, system entries stored"))


def outcome(console, error):
    """A short name of how a read ended, for the statistics of a long run."""
    names = [name for mark, name in OUTCOMES if mark in console]
    if error is not None:
        names.append("exception " + type(error).__name__)
    return " + ".join(names) or "nothing printed"
