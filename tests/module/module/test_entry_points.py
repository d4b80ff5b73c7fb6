"""The module's boundary: its entry points, their parameters, and what loading needs."""
import inspect
import os
import subprocess
import sys

import pytest

import quorvane
from tests.support.host import make_g

ENTRY_POINTS = {
    "handlebar": ["ContextInfo", "g_in", "timetag_to_datetime", "account", "passorder", "get_trade_detail_data"],
    "before_trading_start": ["ContextInfo", "timetag_to_datetime"],
    "after_trading_end": ["ContextInfo"],
    "doOne": ["ContextInfo", "code", "curParamObj", "curOPrmObj", "account", "passorder", "get_trade_detail_data"],
    "updateUpPriceForAutoP": ["ContextInfo"],
    "getCodeCurPosition": ["ContextInfo", "code", "get_trade_detail_data"],
    "delSecurity": ["code"],
    "order_callback": ["ContextInfo", "orderInfo", "g_in"],
    "on_trade_response": ["context", "trade_list"],
    "my_exrights": ["ContextInfo"],
    "updateMaxMinPrice": ["code", "curTradeType", "curPrice"],
    "updateFallbackRate": ["code", "minPrice", "maxPrice"],
    "updateReboundRate": ["code", "minPrice", "maxPrice"],
    "updateDownPriceForNormal": ["ContextInfo", "code", "curPrice"],
    "updateDownPrice": ["ContextInfo", "code", "curPrice", "account", "passorder"],
    "read_param_file": ["ContextInfo"],
    "write_param_file": ["ContextInfo"],
    "writeDefaultConfigFile": ["ContextInfo"],
    "write_log_file": ["ContextInfo", "code", "logText"],
    "getDays": ["startDate", "endDate"],
    "write_trade_rec": ["code", "name", "tradeDate", "price", "amount"],
    "fileExist": ["pathFile"],
}


def test_exactly_the_entry_points():
    public = sorted(n for n in dir(quorvane) if not n.startswith("_") and callable(getattr(quorvane, n)))
    assert public == sorted(ENTRY_POINTS)


@pytest.mark.parametrize("name", sorted(ENTRY_POINTS))
def test_parameter_names(name):
    assert list(inspect.signature(getattr(quorvane, name)).parameters) == ENTRY_POINTS[name]


def test_by_position_and_by_name_alike():
    assert quorvane.getDays("2024-01-01", "2024-01-03") == 2
    assert quorvane.getDays(endDate="2024-01-03", startDate="2024-01-01") == 2
    assert quorvane.getDays("2024-01-01", endDate="2024-01-03") == 2


@pytest.mark.parametrize("name", sorted(ENTRY_POINTS))
def test_wrong_arguments_are_a_type_error_and_change_nothing(workdir, name):
    g = make_g(security=["512880.SH"], paramObj={}, otherParamObj={})
    before = repr(g)
    fn = getattr(quorvane, name)
    n = len(ENTRY_POINTS[name])
    args = [g] * (n + 1)
    with pytest.raises(TypeError):
        fn(*args)  # one too many
    if n > 1:
        with pytest.raises(TypeError):
            fn(*args[:n - 1])  # one too few
    with pytest.raises(TypeError):
        fn(*args[:n - 1], no_such_parameter=1)
    with pytest.raises(TypeError):
        fn(*args[:n], **{ENTRY_POINTS[name][0]: 1})  # the first one twice
    assert repr(g) == before and os.listdir(".") == []


def test_state_is_needed_before_it_is_adopted():
    # A fresh interpreter: nothing has handed the module its g yet.
    code = "import quorvane\ntry:\n    quorvane.delSecurity('x')\nexcept NameError as e:\n    print(e)\n"
    out = subprocess.check_output([sys.executable, "-c", code], env=_env(), universal_newlines=True)
    assert out.strip() == "name 'g' is not defined"


@pytest.mark.parametrize("missing", ["pandas", "numpy", "json", "datetime", "time", "os", "scipy.stats"])
def test_load_fails_without_a_package(missing):
    # A None entry in sys.modules makes the import of that name fail as if it were not installed.
    code = ("import sys\nsys.modules[%r] = None\n"
            "try:\n    import quorvane\nexcept ImportError as e:\n    print('ImportError', e)\n") % missing
    out = subprocess.check_output([sys.executable, "-c", code], env=_env(), universal_newlines=True)
    assert out.startswith("ImportError")


def _env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env
