// Ex-rights adjustment: when the terminal's front-adjusted close of the stored
// reference date no longer matches the stored close, the grid's prices follow.
#include "common/globals.h"
#include "common/guard.h"
#include "common/host_data.h"
#include "corporate/corporate.h"
#include "state/persistence.h"

namespace qv {

namespace {

Value daily_closes(const Value& ContextInfo, const Value& code, const Value& start, const Value& end, int count) {
    return ContextInfo.attr(T("get_market_data_ex"))
        .call({list({T("close")}), list({code})}, {{T("period"), T("1d")},
                                                   {T("start_time"), start},
                                                   {T("end_time"), end},
                                                   {T("count"), Value(count)},
                                                   {T("dividend_type"), T("front")},
                                                   {T("fill_data"), Value::boolean(true)},
                                                   {T("subscribe"), Value::boolean(true)}});
}

// The front-adjusted close of the stored date now, or 0 when the terminal gives none.
Value current_close(const Value& ContextInfo, const Value& code, const Value& date) {
    try {
        Value result = daily_closes(ContextInfo, code, date, date, -1);
        if (result.is_none()) return Value(0);
        return float_at(Value(result[code])[T("close")], 0);
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        return Value(0);
    }
}

void rescale(const Value& record, const char* key, const Value& ratio) {
    Value k = Value::text(key);
    record[k] = py_round(Value(record[k]) / ratio, 3);
}

}  // namespace

void my_exrights(const Value& ContextInfo) {
    if (back_test(ContextInfo)) return;
    bool changed = false;
    auto line = [&](const Value& code, const Value& text) {
        return cat({g()[T("paramObj")][code][T("name")], code, text});
    };
    Value security = g()[T("security")];
    Value it = Value::steal(PyObject_GetIter(security.get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value code = Value::steal(next);
        Value latest = daily_closes(ContextInfo, code, T(""), T(""), 3);
        if (latest.is_none()) {
            print(line(code, T(" 获取不到前两天收盘价数据")));
            continue;
        }
        // A code without a system entry (left so by a damaged parameter file) is skipped.
        if (!Value(g()[T("otherParamObj")]).contains(code)) continue;
        Value table = latest[code];
        Value newDate = positional(table.attr(T("index")))[Value(0)];
        Value newClose = float_at(table[T("close")], 0);
        Value entry = g()[T("otherParamObj")][code];
        if (Value(entry[T("lastClosePrice")]) == Value(0) || Value(entry[T("lastCloseDate")]) == T("20000101")) {
            entry[T("lastCloseDate")] = newDate;
            entry[T("lastClosePrice")] = newClose;
            g()[T("otherParamObj")][code] = entry;
            changed = true;
            print(line(code, T(" 首次修改收盘参数")));
        } else {
            Value storedClose = entry[T("lastClosePrice")];
            Value close = current_close(ContextInfo, code, entry[T("lastCloseDate")]);
            if (close > Value(0) && py_int(close * Value(1000)) != py_int(storedClose * Value(1000))) {
                Value ratio = storedClose / close;
                Value p = g()[T("paramObj")][code];
                rescale(p, "basePrice", ratio);
                rescale(p, "upPrice", ratio);
                rescale(p, "downPrice", ratio);
                g()[T("paramObj")][code] = p;
                rescale(entry, "max_price", ratio);
                rescale(entry, "min_price", ratio);
                g()[T("otherParamObj")][code] = entry;
                print(line(code, T(" 分红拆分处理完成，修改基准、上下限等价格")));
                changed = true;
            }
        }
        if (Value(entry[T("lastCloseDate")]) != newDate) {
            entry[T("lastCloseDate")] = newDate;
            entry[T("lastClosePrice")] = newClose;
            g()[T("otherParamObj")][code] = entry;
            changed = true;
            print(line(code, T(" 修改收盘参数")));
        }
    }
    if (PyErr_Occurred()) throw PyError();
    if (!changed) return;
    // A save would fail on a code without a system entry (with or without data):
    // the changes then stay in memory and both files keep what they hold.
    Value others = g()[T("otherParamObj")];
    Value codes = Value::steal(PyObject_GetIter(Value(g()[T("security")]).get()));
    while (PyObject* next = PyIter_Next(codes.get())) {
        if (!others.contains(Value::steal(next))) return;
    }
    if (PyErr_Occurred()) throw PyError();
    write_param_file(ContextInfo);
}

}  // namespace qv
