"""The floor of a run: what the strategy's contract makes any implementation do, with the
strategy's own logic taken out.

record(): runs the module once with every host object behind a recorder and writes down, per
entry-point call, in order: each host call with its arguments (attribute reads, method calls,
the functions handed in, the columns read from a market-data answer), each line printed, each
save (the two texts written, by part file and rename, flushed to disk in live runs) and each
text appended to the log.
Floor: a strategy object that replays that script against a fresh terminal: the same host
calls with the same arguments, the same console lines, the same file writes, and no decisions.
The module's run and the floor's run then differ only by the strategy's own work.
"""
import os
import sys

SAVED = "参数保存成功"


class _Stdout(object):
    """Collects what print writes: print(x) is write(str(x)) then write("\\n")."""

    def __init__(self, ops):
        self.ops = ops
        self.pending = None

    def write(self, text):
        if text == "\n" and self.pending is not None:
            if self.pending == SAVED:
                self.ops.append(("save",))
            self.ops.append(("print", self.pending))
            self.pending = None
        else:
            self.pending = text
        return len(text)

    def flush(self):
        pass


class _Table(object):
    """A market-data answer: the columns the module reads from it."""
    __slots__ = ("_t", "_ops")

    def __init__(self, table, ops):
        self._t, self._ops = table, ops

    def __getitem__(self, key):
        self._ops.append(("item", key))
        return self._t[key]

    def __getattr__(self, name):  # anything else (daily tables at the start): no recording
        return getattr(self._t, name)


class _Rec(object):
    __slots__ = ("_t", "_tag", "_ops")

    def __init__(self, target, tag, ops):
        self._t, self._tag, self._ops = target, tag, ops

    def __getattr__(self, name):
        value = getattr(self._t, name)
        if not callable(value):
            self._ops.append(("attr", self._tag, name))
            return value
        ops, tag = self._ops, self._tag

        def method(*args, **kwargs):
            args = tuple(_plain(a) for a in args)
            ops.append(("call", tag, name, args, kwargs))
            result = value(*args, **kwargs)
            if name == "get_market_data" and kwargs.get("period") == "1m" and result is not None:
                return _Table(result, ops)
            return result
        return method


def _plain(value):
    return object.__getattribute__(value, "_t") if isinstance(value, _Rec) else value


class Recorder(object):
    """The module behind recorders; script[i] is the list of operations of entry call i."""

    def __init__(self, module, back_test):
        self.module = module
        self.script = []
        self.prefix = "./test_" if back_test else "./"

    def _entry(self, call):
        ops = []
        log = self.prefix + "quorvane_log.log"
        log_size = os.path.getsize(log) if os.path.exists(log) else 0
        saved, sys.stdout = sys.stdout, _Stdout(ops)
        try:
            call(ops)
        finally:
            sys.stdout = saved
        param = self.prefix + "quorvane_param.tmp"
        param_text = None
        if any(op[0] == "save" for op in ops):
            with open(param) as f:
                param_text = f.read()
        resolved = []
        config_text = None
        for op in ops:
            if op[0] == "print":
                config_text = op[1]
            if op[0] == "save":  # the configuration text is the line printed just before
                op = ("save", config_text, param_text)
            resolved.append(op)
        if os.path.exists(log) and os.path.getsize(log) != log_size:
            with open(log, "rb") as f:
                f.seek(log_size)
                resolved.append(("log", f.read().decode("utf-8")))
        self.script.append(resolved)

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        def call(ops):
            def t2d(*args):
                ops.append(("t2d", args))
                return timetag_to_datetime(*args)

            def order(*args):
                args = tuple(_plain(a) for a in args)
                ops.append(("passorder", args[:10]))
                return passorder(*args)

            def positions(*args):
                ops.append(("positions", args))
                return [_Rec(p, ("position", i), ops) for i, p in enumerate(get_trade_detail_data(*args))]

            self.module.handlebar(_Rec(ContextInfo, "ctx", ops), g, t2d, _Rec(account, "account", ops), order,
                                  positions)
        self._entry(call)

    def order_callback(self, ContextInfo, orderInfo, g):
        self._entry(lambda ops: self.module.order_callback(_Rec(ContextInfo, "ctx", ops),
                                                           _Rec(orderInfo, "order", ops), g))


def replace_text(path, text, sync):
    """The save's file work: a part file, flushed to disk in live runs, put in place by rename."""
    part = path + ".part"
    with open(part, "w") as f:
        f.write(text)
        if sync:
            f.flush()
            os.fsync(f.fileno())
    os.replace(part, path)
    if sync:
        fd = os.open(os.path.dirname(path) or ".", os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


class Floor(object):
    """Replays a recorded script: same calls, same lines, same writes; no strategy logic."""

    def __init__(self, script, back_test):
        self.script = iter(script)
        self.prefix = "./test_" if back_test else "./"
        self.sync = not back_test

    def _run(self, objects, t2d=None, passorder=None, positions=None):
        table = None
        records = []
        prefix, sync = self.prefix, self.sync
        for op in next(self.script):
            kind = op[0]
            if kind == "print":
                print(op[1])
            elif kind == "call":
                result = getattr(objects[op[1]], op[2])(*op[3], **op[4])
                if op[2] == "get_market_data":
                    table = result
            elif kind == "item":
                float(table[op[1]])
            elif kind == "attr":
                tag = op[1]
                getattr(records[tag[1]] if isinstance(tag, tuple) else objects[tag], op[2])
            elif kind == "t2d":
                t2d(*op[1])
            elif kind == "positions":
                records = list(positions(*op[1]))
            elif kind == "passorder":
                passorder(*(op[1] + (objects["ctx"],)))
            elif kind == "save":
                replace_text(prefix + "quorvane_config.txt", op[1], sync)
                replace_text(prefix + "quorvane_param.tmp", op[2], sync)
            elif kind == "log":
                with open(prefix + "quorvane_log.log", "a") as f:
                    f.write(op[1])

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        self._run({"ctx": ContextInfo, "account": account}, timetag_to_datetime, passorder, get_trade_detail_data)

    def order_callback(self, ContextInfo, orderInfo, g):
        self._run({"ctx": ContextInfo, "order": orderInfo})
