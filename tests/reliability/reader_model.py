"""What read_param_file does, written out plainly in Python from the rules of the two readers.

The fuzz tests run the module and this model on the same files, each on a copy of the same
state, and compare everything that can be seen afterwards: the console, the strategy log, the
state and both files. The model does its file and console work with the same interpreter
calls as the module (open() in the default encoding, the configuration first as UTF-8; print),
so an encoding error or a failing write happens to both at the same step.
"""
import copy
import datetime
import json

REQUIRED = ("name", "upPrice", "downPrice", "upGridRate", "downGridRate", "oneGridAmount", "basePrice",
            "firstBuyGrids", "firstBuyFlag", "planPositionAmount", "isAutoParam", "planTotalShares")
SYSTEM_REQUIRED = ("inflectPointRestart", "code", "fallbackRate", "reboundRate", "max_price", "min_price",
                   "lastTradeType")

SAMPLE = (
    '"512880.SH":{"name":"证券ETF","planTotalShares":0,"isAutoParam":"否","basePrice":0.892,"upPrice":1,'
    '"downPrice":0.84,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":2,"planPositionAmount":2000},\n'
    '"512660.SH":{"name":"军工ETF","planTotalShares":0,"isAutoParam":"否","basePrice":1.067,"upPrice":1.3,'
    '"downPrice":1.041,"upGridRate":0.01,"downGridRate":0.008,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":3,"planPositionAmount":3000},\n'
)

# Checked in this order once every required key is there: a text, a number (not a boolean),
# a number of at least 0; sellOnlyOneAtLoss only when present.
KINDS = (("name", "text"), ("upPrice", "number"), ("downPrice", "number"), ("upGridRate", "not negative"),
         ("downGridRate", "number"), ("oneGridAmount", "not negative"), ("basePrice", "number"),
         ("firstBuyGrids", "not negative"), ("firstBuyFlag", "text"), ("planPositionAmount", "number"),
         ("isAutoParam", "text"), ("planTotalShares", "not negative"), ("sellOnlyOneAtLoss", "text"))

MISSING = "参数错误：{}不存在，请检查quorvane_config.txt文件"
NOT_TEXT = "参数错误：{}必须是文本，请检查quorvane_config.txt文件"
NOT_NUMBER = "参数错误：{}必须是数字，请检查quorvane_config.txt文件"
NEGATIVE = "参数错误：{}不能是负数，请检查quorvane_config.txt文件"
PRICES = "参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件"
GENERAL = "错误：用户参数错误，请检查quorvane_config.txt文件！"
SYSTEM_DAMAGED = " 系统参数错误：请联系客服，检查quorvane_param.tmp文件"


def file_name(back_test, base):
    return ("./test_" if back_test else "./") + base


def default_entry(code):
    return {"code": code, "fallbackRate": 0.002, "reboundRate": 0.002, "max_price": 0, "min_price": 999999,
            "lastTradeType": "买入", "inflectPointRestart": "半坡重启", "lastCloseDate": "20000101",
            "lastClosePrice": 0}


def read_configuration(path):
    """UTF-8 when the file is valid UTF-8 (a leading byte-order mark taken off), else the
    platform's encoding."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError:
        with open(path, "r") as f:
            return f.read()
    return text[1:] if text.startswith("\ufeff") else text


def missing(record, key):
    return key not in record or record[key] is None


def no_constant(token):
    raise ValueError(token)


def finite(token):
    value = float(token)
    if value in (float("inf"), float("-inf")):
        raise ValueError(token)
    return value


def parse(text):
    for full, ascii_ in (("\u201c", '"'), ("\u201d", '"'), ("\uff0c", ","), ("\uff1a", ":")):
        text = text.replace(full, ascii_)
    last = text.rfind("}")
    text = text[:last + 1] if last >= 0 else ""
    return json.loads("{" + text + "}", parse_constant=no_constant, parse_float=finite)


def wrong_kind(record):
    for key, kind in KINDS:
        if missing(record, key):
            continue
        value = record[key]
        if kind == "text":
            if not isinstance(value, str):
                return NOT_TEXT.format(key)
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            return NOT_NUMBER.format(key)
        elif kind == "not negative" and value < 0:
            return NEGATIVE.format(key)
    return None


class Model(object):
    def __init__(self, g, back_test):
        self.g = g
        self.back_test = back_test

    def log(self, code, text):
        params = self.g["paramObj"]
        message = code + str(text)
        if len(params) > 0 and code in params:
            message = params[code]["name"] + code + str(text)
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        with open(file_name(self.back_test, "quorvane_log.log"), "a") as f:
            f.write(stamp + " " + message + "\n")
        print(message)

    def write_sample(self):
        path = file_name(self.back_test, "quorvane_config.txt")
        with open(path, "a") as f:
            f.write(SAMPLE)
        print("样例配置文件已生成，请修改" + path + "后，重启策略！")

    def read(self):
        g = self.g
        for key, empty in (("paramObj", dict), ("security", list), ("otherParamObj", dict)):
            if key not in g:
                g[key] = empty()
        g["param_is_ok"] = True
        path = file_name(self.back_test, "quorvane_config.txt")
        try:
            text = read_configuration(path)
        except Exception:
            self.write_sample()
            g["param_is_ok"] = False
            return
        if len(text) < 10:
            print(("计划全部完成或者参数错误，", path, "，请检查bin.x64目录！"))
            g["param_is_ok"] = False
            return
        codes = []
        try:
            parsed = parse(text)
            for code, record in list(parsed.items()):
                codes.append(code)
                if not isinstance(record, dict):
                    raise TypeError("not an object")
                for key in REQUIRED:
                    if missing(record, key):
                        self.log(code, MISSING.format(key))
                        g["param_is_ok"] = False
                        return
                wrong = wrong_kind(record)
                if wrong:
                    self.log(code, wrong)
                    raise TypeError("wrong kind")
                if record["upPrice"] <= record["downPrice"]:
                    self.log(code, PRICES)
                    g["param_is_ok"] = False
                if missing(record, "sellOnlyOneAtLoss"):
                    record["sellOnlyOneAtLoss"] = "否"
            g["paramObj"] = parsed
            g["security"] = codes
            print("用户参数读取成功")
        except Exception:
            self.log("", GENERAL)
            g["param_is_ok"] = False
            return
        self.read_system(codes)

    def read_system(self, codes):
        g = self.g
        damaged = None
        try:
            with open(file_name(self.back_test, "quorvane_param.tmp"), "r") as f:
                parsed = parse(f.read())
            for code in codes:
                if missing(parsed, code):
                    parsed[code] = default_entry(code)
                    continue
                entry = parsed[code]
                if not isinstance(entry, dict):
                    raise TypeError("not an object")
                if missing(entry, "lastCloseDate") or missing(entry, "lastClosePrice"):
                    entry["lastCloseDate"] = "20000101"
                    entry["lastClosePrice"] = 0
                if any(missing(entry, key) for key in SYSTEM_REQUIRED):
                    damaged = code
                    break
            if damaged is None:
                g["otherParamObj"] = parsed
                print("系统参数读取成功")
            else:
                self.log(damaged, SYSTEM_DAMAGED)  # a failing log is a failed read
        except Exception:
            damaged = None
            g["otherParamObj"] = {code: default_entry(code) for code in codes}
            print("系统参数读取错误，采用初始值！")
        if damaged is not None:
            g["param_is_ok"] = False
            return
        print(("当前股票、基金数量：", len(g["security"]), g["security"]))


def run_model(g, back_test):
    """Runs the model on g in place; returns the exception it ended with, or None."""
    try:
        Model(g, back_test).read()
    except Exception as e:  # the module lets the same errors through
        return e
    return None


def copy_state(g):
    return copy.deepcopy(g)
