"""Kinds of the configuration's values: the module's reader and the command line's own check
refuse the same files, case by case, and both take every file the strategy writes itself."""
import copy
from collections import OrderedDict

import pytest

import quorvane
from tests.support.host import Host, adopt, make_g, state_with, system_params, user_params
from tests.support.persist import config_file, log_messages, member, typed, write_text
from quorvane_sim import app

A, B = "510300.SH", "510880.SH"
GENERAL = "错误：用户参数错误，请检查quorvane_config.txt文件！"
READ_OK = "用户参数读取成功"


def replaced(old, new, code=A):
    """A member line with a piece of its JSON text replaced (for what json.dumps cannot write)."""
    line = member(code)
    assert old in line
    return line.replace(old, new)


def refused(key, says):
    return "参数错误：%s%s，请检查quorvane_config.txt文件" % (key, says)


NOT_TEXT, NOT_NUMBER, NEGATIVE = "必须是文本", "必须是数字", "不能是负数"
BASE, UP, DOWN = '"basePrice":1.0', '"upPrice":1.3', '"downPrice":0.8'

# (case, file text, the module's line before the general message: None when the file is taken,
#  "" when the parse alone fails; what the command line says when it refuses)
CASES = [
    ("name a number", member(A, name=300), refused("name", NOT_TEXT),
     '510300.SH: name must be a text in double quotes, not 300'),
    ("bounds as texts", member(A, upPrice="1.2", downPrice="0.8"), refused("upPrice", NOT_NUMBER),
     '510300.SH: upPrice must be a number, not "1.2"'),
    ("share amount as a text", member(A, oneGridAmount="7000"), refused("oneGridAmount", NOT_NUMBER),
     'oneGridAmount must be a number, not "7000"'),
    ("boolean base price", member(A, basePrice=True), refused("basePrice", NOT_NUMBER),
     "basePrice must be a number, not true"),
    ("step in a list", member(A, downGridRate=[0.01]), refused("downGridRate", NOT_NUMBER),
     "downGridRate must be a number, not [0.01]"),
    ("plan cap an object", member(A, planTotalShares={}), refused("planTotalShares", NOT_NUMBER),
     "planTotalShares must be a number, not {}"),
    ("negative upward step", member(A, upGridRate=-0.01), refused("upGridRate", NEGATIVE),
     "upGridRate cannot be negative (-0.01)"),
    ("negative portion", member(A, oneGridAmount=-1000), refused("oneGridAmount", NEGATIVE),
     "oneGridAmount cannot be negative (-1000)"),
    ("negative first-buy steps", member(A, firstBuyGrids=-2), refused("firstBuyGrids", NEGATIVE),
     "firstBuyGrids cannot be negative (-2)"),
    ("negative plan cap", member(A, planTotalShares=-1), refused("planTotalShares", NEGATIVE),
     "planTotalShares cannot be negative (-1)"),
    ("automatic switch a boolean", member(A, isAutoParam=True), refused("isAutoParam", NOT_TEXT),
     "isAutoParam must be a text in double quotes, not true"),
    ("first-buy flag a number", member(A, firstBuyFlag=1), refused("firstBuyFlag", NOT_TEXT),
     "firstBuyFlag must be a text in double quotes, not 1"),
    ("loss rule a number", member(A, sellOnlyOneAtLoss=0), refused("sellOnlyOneAtLoss", NOT_TEXT),
     "sellOnlyOneAtLoss must be a text in double quotes, not 0"),
    ("first wrong value in checking order", member(A, planTotalShares=-1, name=5), refused("name", NOT_TEXT),
     "name must be a text"),
    ("wrong kind in the second member", member(B) + member(A, upGridRate="0.01"),
     refused("upGridRate", NOT_NUMBER), "510300.SH: upGridRate must be a number"),
    ("NaN base price", replaced(BASE, '"basePrice":NaN'), "", "510300.SH basePrice: NaN, which the file cannot hold"),
    ("infinite upper bound", replaced(UP, '"upPrice":Infinity'), "",
     "510300.SH upPrice: Infinity, which the file cannot hold"),
    ("minus infinite lower bound", replaced(DOWN, '"downPrice":-Infinity'), "",
     "510300.SH downPrice: -Infinity, which the file cannot hold"),
    ("number beyond a double", replaced(UP, '"upPrice":1e400'), "", "510300.SH upPrice: 1e400, which the file cannot"),
    ("NaN in a key of the user's own", replaced(BASE, BASE + ',"note":NaN'), "", "510300.SH note: NaN, which the file"),
    # Taken by both.
    ("negative planned holding", member(A, planPositionAmount=-300), None, None),
    ("fractional share counts", member(A, oneGridAmount=1000.5, planPositionAmount=2500.0, planTotalShares=5e4,
                                       firstBuyGrids=1.5), None, None),
    ("negative downward step", member(A, downGridRate=-0.008), None, None),
    ("zero steps and a negative zero", member(A, upGridRate=-0.0, firstBuyGrids=0, oneGridAmount=0), None, None),
    ("whole-number prices", member(A, basePrice=1, upPrice=2, downPrice=0), None, None),
    ("loss rule null", member(A, sellOnlyOneAtLoss=None), None, None),
    ("integer past 64 bits", member(A, planTotalShares=10 ** 30), None, None),
    ("key of the user's own of any kind", member(A, note=[1, None, True]), None, None),
]


def earlier_state():
    code = "159915.SZ"
    return make_g(security=[code], paramObj={code: user_params(name="创业板ETF")},
                  otherParamObj={code: system_params(code)})


def read_by_the_module(text):
    write_text(config_file(False), text)
    g = earlier_state()
    earlier = copy.deepcopy(g)
    adopt(g)
    quorvane.read_param_file(Host(back_test=False))
    return g, earlier


def read_by_the_command_line(path):
    try:
        return app.read_config(path).members, None
    except app.AppError as error:
        return None, str(error)


@pytest.mark.parametrize("text, module_line, cli_says", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_module_and_the_command_line_agree(workdir, console, text, module_line, cli_says):
    console()
    g, earlier = read_by_the_module(text)
    lines = console()
    members, complaint = read_by_the_command_line(config_file(False))
    if module_line is None:
        assert complaint is None and lines[0] == READ_OK and g["param_is_ok"] is True
        # Both read the same values, with their kinds (the module then fills in a null loss rule).
        for code, params in members.items():
            given = [k for k in params if params[k] is not None]
            assert typed([g["paramObj"][code][k] for k in given]) == typed([params[k] for k in given])
        return
    expected = ([A + module_line] if module_line else []) + [GENERAL]
    assert lines == expected
    assert log_messages(False) == expected
    assert g["param_is_ok"] is False
    assert typed(g["paramObj"]) == typed(earlier["paramObj"]) and g["security"] == earlier["security"]
    assert complaint is not None and cli_says in complaint and complaint.endswith("the strategy would not trade")


def test_a_wrong_kind_after_crossed_bounds_is_reported_after_them(workdir, console):
    console()
    g, _ = read_by_the_module(member(B, upPrice=0.5) + member(A, name=1))
    assert console() == [B + "参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件",
                         A + refused("name", NOT_TEXT), GENERAL]
    assert g["param_is_ok"] is False and "paramObj" in g and B not in g["paramObj"]


def test_what_the_strategy_writes_reads_back_in_both(workdir, console):
    """The values the strategy itself can store: a plan brought down to a short account's holding
    (negative), share counts a host hands over as floats, a downward step kept negative (the save
    writes its absolute value), a base price from a fill."""
    user = user_params(name="沪深300ETF", planPositionAmount=-300, oneGridAmount=1000.0, downGridRate=-0.008,
                       basePrice=3.8765, upPrice=4.6, downPrice=3.2, planTotalShares=20000.0,
                       firstBuyFlag="手工填写", sellOnlyOneAtLoss="是")
    g = state_with(OrderedDict([(A, (user, system_params(A, max_price=4.1, min_price=3.7)))]))
    adopt(g)
    quorvane.write_param_file(Host(back_test=False))

    console()
    read_back = make_g()
    adopt(read_back)
    quorvane.read_param_file(Host(back_test=False))
    assert console()[0] == READ_OK and read_back["param_is_ok"] is True
    assert typed(read_back["paramObj"][A]) == typed(dict(user, downGridRate=0.008))
    members, complaint = read_by_the_command_line(config_file(False))
    assert complaint is None and typed(dict(members[A])) == typed(dict(user, downGridRate=0.008))
