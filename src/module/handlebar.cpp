// The bar driver: gates, each bar time taken up once, the live gate, the
// closing window with the end-of-day work, then every security in order.
#include "common/globals.h"
#include "engine/engine.h"
#include "module/driver.h"

namespace qv {

namespace {

long long two_digits(const Value& text, Py_ssize_t at) {
    Value n = py_int(slice(text, at, at + 2));
    long long v = PyLong_AsLongLong(n.get());
    if (v == -1 && PyErr_Occurred()) throw PyError();
    return v;
}

}  // namespace

void handlebar(const Value& ContextInfo, const Value& g_in, const Value& timetag_to_datetime,
               const Value& account, const Value& passorder, const Value& get_trade_detail_data) {
    adopt_state(g_in);
    const Value& state = g();
    if (!truth(state[T("param_is_ok")])) {
        print(T("参数错误！"));
        return;
    }
    if (truth(state[T("plan_completed")])) {
        print(T("休眠：所有计划完成"));
        return;
    }
    Value index = ContextInfo.attr(T("barpos"));
    Value tag = ContextInfo.method(T("get_bar_timetag"), {index});
    state[T("barDatetime")] = timetag_to_datetime.call({tag, T("%Y-%m-%d %H:%M:%S")});
    Value barDatetime = state[T("barDatetime")];
    if (barDatetime == Value(state[T("last_time")])) return;
    state[T("last_time")] = barDatetime;

    long long hour = two_digits(barDatetime, 11);
    long long minute = two_digits(barDatetime, 14);

    if (!back_test(ContextInfo) &&
        (!truth(ContextInfo.method(T("is_last_bar"))) || (hour == 9 && minute < 33))) {
        return;
    }
    bool started = false;
    if (Value(state[T("first_run")]) == Value::boolean(true)) {
        before_trading_start(ContextInfo, timetag_to_datetime);
        started = true;
    }
    if ((hour == 14 && minute > 55) || hour == 15) {
        print(cat({barDatetime, T("这段时间不交易")}));
        if (hour == 14 && minute == 58) after_trading_end(ContextInfo);
        return;
    }
    // Rejected parameters: the bar that loaded them trades no more than the later ones.
    if (started && !truth(state[T("param_is_ok")])) {
        print(T("参数错误！"));
        return;
    }

    // The list object held now: a security removed during the pass leaves it untouched.
    Value codes = state[T("security")];
    Value it = Value::steal(PyObject_GetIter(codes.get()));
    long long i = 1;
    while (PyObject* next = PyIter_Next(it.get())) {
        Value code = Value::steal(next);
        print(cat({T("NO:"), py_str(Value(i))}));
        Value curParamObj = state[T("paramObj")][code];
        Value curOPrmObj = state[T("otherParamObj")][code];
        doOne(ContextInfo, code, curParamObj, curOPrmObj, account, passorder, get_trade_detail_data);
        ++i;
    }
    if (PyErr_Occurred()) throw PyError();
    print(T("-------------------------------------------------"));
    state[T("first_run_for_test")] = Value::boolean(false);
}

}  // namespace qv
