"""Numbers as the save writes them: every float exactly as Python's repr, every integer as
str, for doubles drawn from every exponent (random bit patterns, subnormals, the edges where
repr changes notation) and integers past 64 bits."""
import math
import random
import struct

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, system_params, user_params
from tests.support.persist import config_file, param_file, read_text

NUMERIC_USER = ("planTotalShares", "basePrice", "upPrice", "downPrice", "upGridRate", "downGridRate",
                "oneGridAmount", "firstBuyGrids", "planPositionAmount")
NUMERIC_SYSTEM = ("fallbackRate", "reboundRate", "max_price", "min_price", "lastClosePrice")
USER_ORDER = ("name", "planTotalShares", "isAutoParam", "basePrice", "upPrice", "downPrice", "upGridRate",
              "downGridRate", "oneGridAmount", "firstBuyFlag", "firstBuyGrids", "planPositionAmount",
              "sellOnlyOneAtLoss")
SYSTEM_ORDER = ("code", "fallbackRate", "reboundRate", "max_price", "min_price", "lastTradeType",
                "inflectPointRestart", "lastCloseDate", "lastClosePrice")

EDGES = [0.0, -0.0, 1.0, -1.0, 0.1, 0.2 + 0.1, 1e-4, 9.999999999999999e-05, 1e-5, 1e15, 9999999999999998.0, 1e16,
         1.0000000000000002e16, 123456789012345678.0, 5e-324, -5e-324, 2.2250738585072014e-308,
         2.225073858507201e-308, 1.7976931348623157e308, -1.7976931348623157e308, 0.892, 1.041, 1.067, 2.675,
         1e22, 1e23, 9007199254740993.0, 4.35, 0.3, 100.0, 1e-07, 1.5e-10, 123.456e-300,
         2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1, 10 ** 30, -(10 ** 30), 0, -1, 999999]


def random_double(rng):
    while True:
        d = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(d):
            return d


def expected_text(value):
    return str(value) if isinstance(value, int) else repr(value)


def line(code, record, order, quoted):
    members = []
    for key in order:
        v = record[key]
        if key == "downGridRate":
            v = abs(v)
        members.append('"%s":%s' % (key, '"%s"' % v if key in quoted else expected_text(v)))
    return '"%s":{%s},\n' % (code, ",".join(members))


@pytest.mark.parametrize("seed", range(8))
def test_every_number_is_written_as_python_writes_it(workdir, console, seed):
    rng = random.Random(seed)
    numbers = list(EDGES) if seed == 0 else []
    numbers += [random_double(rng) for _ in range(3000)]
    numbers += [rng.choice([1, -1]) * rng.random() * 10 ** rng.randint(-8, 20) for _ in range(1000)]
    per_record = len(NUMERIC_USER) + len(NUMERIC_SYSTEM)
    codes = ["5%05d.SH" % i for i in range(-(-len(numbers) // per_record))]
    it = iter(numbers + [0.5] * (len(codes) * per_record - len(numbers)))
    g = make_g(security=codes, paramObj={}, otherParamObj={})
    for code in codes:
        g["paramObj"][code] = user_params(**dict((k, next(it)) for k in NUMERIC_USER))
        g["otherParamObj"][code] = system_params(code, **dict((k, next(it)) for k in NUMERIC_SYSTEM))
    adopt(g)
    quorvane.write_param_file(Host(back_test=True))
    expected_config = "".join(line(c, g["paramObj"][c], USER_ORDER, ("name", "isAutoParam", "firstBuyFlag",
                                                                     "sellOnlyOneAtLoss")) for c in codes)
    expected_param = "".join(line(c, g["otherParamObj"][c], SYSTEM_ORDER, ("code", "lastTradeType",
                                                                            "inflectPointRestart", "lastCloseDate"))
                             for c in codes)
    got_config, got_param = read_text(config_file(True)), read_text(param_file(True))
    for got, want in zip(got_config.split("\n"), expected_config.split("\n")):
        assert got == want
    assert got_config == expected_config
    assert got_param == expected_param
