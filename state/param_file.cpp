#include "state/param_file.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/guard.h"
#include "records/records.h"
#include "state/file_text.h"
#include "state/persistence.h"
#include "state/state.h"

namespace qv {

namespace {

const char* const kConfigMembers[] = {"name",         "planTotalShares", "isAutoParam",   "basePrice",
                                      "upPrice",      "downPrice",       "upGridRate",    "downGridRate",
                                      "oneGridAmount", "firstBuyFlag",   "firstBuyGrids", "planPositionAmount",
                                      "sellOnlyOneAtLoss"};
const char* const kSystemMembers[] = {"code",          "fallbackRate",        "reboundRate",
                                      "max_price",     "min_price",           "lastTradeType",
                                      "inflectPointRestart", "lastCloseDate", "lastClosePrice"};
// Tested in this order when a stored entry is read; the first missing one is reported.
const char* const kSystemRequired[] = {"inflectPointRestart", "code",      "fallbackRate", "reboundRate",
                                       "max_price",           "min_price", "lastTradeType"};

void append_member(std::string& out, const char* key, bool first) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// One line per security: "code":{members},\n
template <class Member>
std::string build_lines(const Value& security, const Value& records, const char* const* keys, size_t count,
                        Member&& member) {
    std::string out;
    std::vector<Value> names;  // the member names as interned texts, made once per save
    for (size_t i = 0; i < count; ++i) names.push_back(intern(keys[i]));
    Value it = Value::steal(PyObject_GetIter(security.get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value code = Value::steal(next);
        Value record = records[code];
        append_quoted(out, py_str(code));
        out += ":{";
        for (size_t i = 0; i < count; ++i) {
            append_member(out, keys[i], i == 0);
            member(out, keys[i], Value(record[names[i]]));
        }
        out += "},\n";
    }
    if (PyErr_Occurred()) throw PyError();
    return out;
}

}  // namespace

Value default_system_entry(const Value& code) {
    return dict({{T("code"), code},
                 {T("fallbackRate"), Value(0.002)},
                 {T("reboundRate"), Value(0.002)},
                 {T("max_price"), Value(0)},
                 {T("min_price"), Value(999999)},
                 {T("lastTradeType"), T("买入")},
                 {T("inflectPointRestart"), T("半坡重启")},
                 {T("lastCloseDate"), T("20000101")},
                 {T("lastClosePrice"), Value(0)}});
}

void read_system_params(const Value& ContextInfo, const Value& codes) {
    const Value& state = g();
    Value path = mode_file(ContextInfo, "quorvane_param.tmp");
    Value damaged;  // the code of an entry that lacks a key
    try {
        Value parsed = parse_member_list(read_text(path));
        for (Py_ssize_t i = 0, n = codes.size(); i < n && !damaged; ++i) {
            Value code = codes[Value(static_cast<long long>(i))];
            if (missing(parsed, code)) {
                parsed[code] = default_system_entry(code);
                continue;
            }
            Value entry = parsed[code];
            if (!is_dict(entry)) {
                PyErr_SetString(PyExc_TypeError, "an entry of the parameter file is not an object");
                throw PyError();
            }
            if (missing(entry, T("lastCloseDate")) || missing(entry, T("lastClosePrice"))) {
                entry[T("lastCloseDate")] = T("20000101");
                entry[T("lastClosePrice")] = Value(0);
            }
            for (const char* key : kSystemRequired) {
                if (missing(entry, Value::text(key))) {
                    damaged = code;
                    break;
                }
            }
        }
        if (damaged) {
            // Logging is part of the read: if it fails, the defaults of a failed read apply.
            write_log_file(ContextInfo, damaged, T(" 系统参数错误：请联系客服，检查quorvane_param.tmp文件"));
        } else {
            state[T("otherParamObj")] = parsed;
            print(T("系统参数读取成功"));
        }
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        damaged = Value();
        Value fresh = dict();
        for (Py_ssize_t i = 0, n = codes.size(); i < n; ++i) {
            Value code = codes[Value(static_cast<long long>(i))];
            fresh[code] = default_system_entry(code);
        }
        state[T("otherParamObj")] = fresh;
        print(T("系统参数读取错误，采用初始值！"));
    }
    if (damaged) {
        state[T("param_is_ok")] = Value::boolean(false);
        return;
    }
    Value security = state[T("security")];
    print(tuple({T("当前股票、基金数量："), Value(static_cast<long long>(security.size())), security}));
}

void write_param_file(const Value& ContextInfo) {
    const Value& state = g();
    Value security = state[T("security")];
    // Both texts are built before anything is written: a save that cannot be
    // built leaves both files as they were.
    std::string config = build_lines(
        security, state[T("paramObj")], kConfigMembers, sizeof kConfigMembers / sizeof *kConfigMembers,
        [](std::string& out, const char* key, const Value& v) {
            append_value(out, std::string(key) == "downGridRate" ? py_abs(v) : v);
        });
    std::string system = build_lines(
        security, state[T("otherParamObj")], kSystemMembers, sizeof kSystemMembers / sizeof *kSystemMembers,
        [](std::string& out, const char* key, const Value& v) {
            if (std::string(key) == "lastCloseDate") {
                append_quoted(out, py_str(v));
            } else {
                append_value(out, v);
            }
        });
    Value config_text = Value::text(config);
    Value system_text = Value::text(system);
    bool sync = !back_test(ContextInfo);
    // The configuration text is printed once its file is written: a file that
    // cannot be opened prints nothing.
    replace_text(mode_file(ContextInfo, "quorvane_config.txt"), config_text, sync);
    print(config_text);
    replace_text(mode_file(ContextInfo, "quorvane_param.tmp"), system_text, sync);
    print(T("参数保存成功"));
}

}  // namespace qv
