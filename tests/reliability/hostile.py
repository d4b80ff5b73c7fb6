"""A hostile host: the simulated terminal's objects and functions behind proxies that, at one
chosen call the module makes, raise, answer None, answer a value of the wrong kind or lack
the attribute asked for.

A call site is a name such as "ContextInfo.get_market_data()" (the call), "ContextInfo.barpos"
(an attribute read), "position.m_nVolume" (an attribute of a record the terminal handed back),
"console" (a write to sys.stdout) or "open" (every file the module opens during one entry-point
call fails to open: the process is out of file descriptors).
"""
import collections
import os
import resource
import sys

import quorvane
import quorvane_sim as qs

KINDS = ("raises", "returns None", "wrong kind", "missing")
# A host call that runs code of its own: it empties every map and list of the state (records
# included), or it calls the module again (reads both files, which replaces the state's maps,
# then saves) before it answers.
REENTRANT = ("empties the state", "re-enters")


class HostFault(Exception):
    """What a raising host object raises."""


def wrong_kind(real):
    """A value of another kind than the real one (a text for a number, a number for a text, ...)."""
    if isinstance(real, bool):
        return "否"
    if isinstance(real, (int, float)):
        return "1.5"
    if isinstance(real, str):
        return 2.5
    if isinstance(real, (list, tuple)):
        return 7
    if real is None:
        return 3.5
    return "一张表"  # a table, a record, a mapping: a text instead


class Injector(object):
    """Counts the calls at every site; at (site, occurrence) applies the fault kind once."""

    def __init__(self, site=None, occurrence=1, kind=None):
        self.site, self.occurrence, self.kind = site, occurrence, kind
        self.counts = collections.Counter()
        self.fired = None  # the fault, once applied: (snapshot of the files, the exception raised or None)
        self.writing_calls = []  # entry-point calls (by number) that changed a file
        self.g = None  # the state, for the kinds that change it
        self.context = None  # the terminal's ContextInfo, for the kind that re-enters

    def due(self, site):
        self.counts[site] += 1
        return self.fired is None and site == self.site and self.counts[site] == self.occurrence

    def fire(self):
        self.fired = (snapshot(), None)

    def apply(self, site, real_value, call=None):
        """The value the module gets at site: the real one, or the fault."""
        if not self.due(site):
            return real_value() if call is None else call()
        self.fire()
        if self.kind in REENTRANT:
            self.meddle()
            return real_value() if call is None else call()
        if self.kind == "raises":
            error = HostFault("host failure at " + site)
            self.fired = (self.fired[0], error)
            raise error
        if self.kind == "returns None":
            return None
        if self.kind == "missing":
            error = AttributeError(site)
            self.fired = (self.fired[0], error)
            raise error
        return wrong_kind(real_value() if call is None else call())


    def meddle(self):
        if self.kind == "empties the state":
            g = self.g
            inner = [v for v in g.values() if isinstance(v, dict)]
            records = [r for d in inner for r in d.values() if isinstance(r, (dict, list))]
            for v in records + inner + [v for v in g.values() if isinstance(v, list)]:
                v.clear()
        else:
            saved = sys.stdout
            try:
                quorvane.read_param_file(self.context)
                quorvane.write_param_file(self.context)
            finally:
                sys.stdout = saved


class Proxy(object):
    """A host object whose attributes and methods go through the injector."""
    __slots__ = ("_target", "_name", "_injector")

    def __init__(self, target, name, injector):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_name", name)
        object.__setattr__(self, "_injector", injector)

    def __getattr__(self, attr):
        target, name, inj = self._target, self._name, self._injector
        real = getattr(target, attr)
        if not callable(real):
            return inj.apply(name + "." + attr, lambda: real)
        if inj.due(name + "." + attr):  # the method itself is missing (or the attribute read fails)
            inj.fire()
            if inj.kind in ("raises", "missing"):
                error = HostFault(name + "." + attr) if inj.kind == "raises" else AttributeError(attr)
                inj.fired = (inj.fired[0], error)
                raise error
            return None if inj.kind == "returns None" else wrong_kind(real)
        return function(real, name + "." + attr + "()", inj)


def unwrap(value):
    return object.__getattribute__(value, "_target") if isinstance(value, Proxy) else value


def call_site(site, kwargs):
    """get_market_data and get_market_data_ex are each called in two ways: the site names which."""
    for key in ("period", "count"):
        if key in kwargs and site.startswith("ContextInfo.get_market_data"):
            return site[:-1] + "%s=%r)" % (key, kwargs[key])
    return site


def function(real, site, inj, wrap_result=None):
    def call(*args, **kwargs):
        args = [unwrap(a) for a in args]
        where = call_site(site, kwargs) if "get_market_data_ex" not in site else \
            site[:-1] + "count=%r)" % kwargs.get("count")
        result = inj.apply(where, None, lambda: real(*args, **kwargs))
        return wrap_result(result) if wrap_result is not None and result is not None else result
    return call


def positions(inj):
    def wrap(result):
        try:
            return [Proxy(p, "position", inj) for p in result]
        except TypeError:
            return result
    return wrap


class Console(object):
    """sys.stdout for the strategy, broken at one write: it raises, it is gone (None: print then
    writes nothing), it takes only bytes, or it has no write at all."""

    def __init__(self, real, inj):
        self.real, self.inj = real, inj

    def write(self, text):
        inj = self.inj
        if not inj.due("console"):
            return self.real.write(text)
        inj.fire()
        # print holds sys.stdout without a reference of its own while it writes: this console
        # must outlive the switch (the interpreter would crash, not the module).
        inj.kept_console = self
        if inj.kind == "returns None":
            sys.stdout = None
            return None
        if inj.kind == "raises":
            error = HostFault("console")
        elif inj.kind == "wrong kind":
            error = TypeError("a bytes-like object is required, not 'str'")
        else:
            sys.stdout = object()
            error = AttributeError("'object' object has no attribute 'write'")
        inj.fired = (inj.fired[0], error)
        raise error

    def flush(self):
        self.real.flush()


class NoFiles(object):
    """Within the block no file can be opened: the descriptors below the limit are all taken."""

    def __enter__(self):
        self.soft, self.hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        self.fillers = []
        top = max(int(fd) for fd in os.listdir("/proc/self/fd"))
        while True:
            fd = os.open(os.devnull, os.O_RDONLY)
            self.fillers.append(fd)
            if fd >= top:
                break
        resource.setrlimit(resource.RLIMIT_NOFILE, (top + 1, self.hard))
        return self

    def __exit__(self, *exc):
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.soft, self.hard))
        for fd in self.fillers:
            os.close(fd)
        return False


class HostileStrategy(object):
    """The module as the host-side script drives it, with the host's objects behind proxies."""

    def __init__(self, inj):
        self.inj = inj

    def _entry(self, call):
        inj = self.inj
        saved = sys.stdout
        sys.stdout = Console(saved, inj)
        before = snapshot() if inj.site is None else None
        try:
            if inj.due("open") and inj.site == "open":
                inj.fire()
                with NoFiles():
                    return call()
            return call()
        finally:
            sys.stdout = saved
            if before is not None and snapshot() != before:
                inj.writing_calls.append(inj.counts["open"])

    def handlebar(self, ContextInfo, g, timetag_to_datetime, account, passorder, get_trade_detail_data):
        inj = self.inj
        inj.g, inj.context = g, ContextInfo
        self._entry(lambda: quorvane.handlebar(
            Proxy(ContextInfo, "ContextInfo", inj), g, function(timetag_to_datetime, "timetag_to_datetime", inj),
            Proxy(account, "account", inj), function(passorder, "passorder", inj),
            function(get_trade_detail_data, "get_trade_detail_data", inj, positions(inj))))

    def order_callback(self, ContextInfo, orderInfo, g):
        inj = self.inj
        inj.g, inj.context = g, ContextInfo
        self._entry(lambda: quorvane.order_callback(Proxy(ContextInfo, "ContextInfo", inj),
                                                    Proxy(orderInfo, "order", inj), g))

    def on_trade_response(self, context, trade):
        inj = self.inj
        self._entry(lambda: quorvane.on_trade_response(Proxy(context, "context", inj), Proxy(trade, "trade", inj)))


CONFIG = ('"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":1.0,"upPrice":1.3,'
          '"downPrice":0.8,"upGridRate":0.005,"downGridRate":0.005,"oneGridAmount":1000,"firstBuyFlag":"自动买入",'
          '"firstBuyGrids":2,"planPositionAmount":0},\n'
          '"510880.SH":{"name":"红利ETF","planTotalShares":0,"isAutoParam":"是","basePrice":3.0,"upPrice":3.5,'
          '"downPrice":2.5,"upGridRate":0.005,"downGridRate":0.005,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
          '"firstBuyGrids":2,"planPositionAmount":3000},\n')
CODES = ["512880.SH", "510880.SH"]
_market = []


def market():
    if not _market:
        _market.append(qs.Market.bundled(CODES, period="5min"))
    return _market[0]


def prefix(mode):
    return "test_" if mode == "backtest" else ""


def snapshot():
    """The bytes of every file in the working directory."""
    files = {}
    for name in sorted(os.listdir(".")):
        if os.path.isfile(name) and name != "console.txt":
            with open(name, "rb") as f:
                files[name] = f.read()
    return files


def run(mode, inj, folder):
    """Two trading days around an ex-dividend date (510880.SH, 2022-01-17), the strategy restarted
    each morning: start-of-run work, ex-rights, automatic parameters, first buys, grid trades, saves,
    live fills through order_callback and on_trade_response, the end-of-day save.
    Returns the exception the run ended with, or None."""
    config = os.path.join(folder, prefix(mode) + "quorvane_config.txt")
    if not os.path.exists(config):
        with open(config, "w") as f:
            f.write(CONFIG)
    runner = qs.Runner(HostileStrategy(inj), market(), mode=mode, start="2022-01-14", end="2022-01-17",
                       workdir=folder, console=os.path.join(folder, "console.txt"), restart_daily=True,
                       snapshot=None, record_calls=False)
    try:
        runner.run()
    except Exception as e:
        return e
    return None
