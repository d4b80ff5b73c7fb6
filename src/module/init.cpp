// Module load: the interpreter services, then the table of entry points.
#include <cstddef>
#include <utility>

#include "common/globals.h"
#include "common/guard.h"
#include "common/runtime.h"
#include "module/entry_points.h"

namespace qv {
namespace {

template <size_t... I>
int parse(PyObject* args, PyObject* kw, const char* fmt, const char* const* names, PyObject** out,
          std::index_sequence<I...>) {
    return PyArg_ParseTupleAndKeywords(args, kw, fmt, const_cast<char**>(names), &out[I]...);
}

// Parses exactly N arguments, by position or by name, then runs the body on
// owned references; a wrong count or name is the interpreter's TypeError.
template <size_t N, class Body>
PyObject* entry(PyObject* args, PyObject* kw, const char* fmt, const char* const (&names)[N + 1],
                Body&& body) {
    return guard([&]() -> PyObject* {
        PyObject* raw[N] = {};
        if (!parse(args, kw, fmt, names, raw, std::make_index_sequence<N>())) throw PyError();
        Value a[N];
        for (size_t i = 0; i < N; ++i) a[i] = Value::borrow(raw[i]);
        Value result = body(a);
        return result.release();
    });
}

#define QV_NAMES(...) static const char* const names[] = {__VA_ARGS__, nullptr}

PyObject* py_handlebar(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "g_in", "timetag_to_datetime", "account", "passorder", "get_trade_detail_data");
    return entry<6>(args, kw, "OOOOOO:handlebar", names, [](Value* a) {
        handlebar(a[0], a[1], a[2], a[3], a[4], a[5]);
        return Value::none();
    });
}

PyObject* py_before_trading_start(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "timetag_to_datetime");
    return entry<2>(args, kw, "OO:before_trading_start", names, [](Value* a) {
        before_trading_start(a[0], a[1]);
        return Value::none();
    });
}

PyObject* py_after_trading_end(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:after_trading_end", names, [](Value* a) {
        after_trading_end(a[0]);
        return Value::none();
    });
}

PyObject* py_doOne(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "code", "curParamObj", "curOPrmObj", "account", "passorder",
             "get_trade_detail_data");
    return entry<7>(args, kw, "OOOOOOO:doOne", names, [](Value* a) {
        doOne(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        return Value::none();
    });
}

PyObject* py_updateUpPriceForAutoP(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:updateUpPriceForAutoP", names, [](Value* a) {
        updateUpPriceForAutoP(a[0]);
        return Value::none();
    });
}

PyObject* py_getCodeCurPosition(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "code", "get_trade_detail_data");
    return entry<3>(args, kw, "OOO:getCodeCurPosition", names,
                    [](Value* a) { return getCodeCurPosition(a[0], a[1], a[2]); });
}

PyObject* py_delSecurity(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("code");
    return entry<1>(args, kw, "O:delSecurity", names, [](Value* a) {
        delSecurity(a[0]);
        return Value::none();
    });
}

PyObject* py_order_callback(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "orderInfo", "g_in");
    return entry<3>(args, kw, "OOO:order_callback", names, [](Value* a) {
        order_callback(a[0], a[1], a[2]);
        return Value::none();
    });
}

PyObject* py_on_trade_response(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("context", "trade_list");
    return entry<2>(args, kw, "OO:on_trade_response", names, [](Value* a) {
        on_trade_response(a[0], a[1]);
        return Value::none();
    });
}

PyObject* py_my_exrights(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:my_exrights", names, [](Value* a) {
        my_exrights(a[0]);
        return Value::none();
    });
}

PyObject* py_updateMaxMinPrice(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("code", "curTradeType", "curPrice");
    return entry<3>(args, kw, "OOO:updateMaxMinPrice", names, [](Value* a) {
        updateMaxMinPrice(a[0], a[1], a[2]);
        return Value::none();
    });
}

PyObject* py_updateFallbackRate(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("code", "minPrice", "maxPrice");
    return entry<3>(args, kw, "OOO:updateFallbackRate", names,
                    [](Value* a) { return updateFallbackRate(a[0], a[1], a[2]); });
}

PyObject* py_updateReboundRate(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("code", "minPrice", "maxPrice");
    return entry<3>(args, kw, "OOO:updateReboundRate", names,
                    [](Value* a) { return updateReboundRate(a[0], a[1], a[2]); });
}

PyObject* py_updateDownPriceForNormal(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "code", "curPrice");
    return entry<3>(args, kw, "OOO:updateDownPriceForNormal", names, [](Value* a) {
        updateDownPriceForNormal(a[0], a[1], a[2]);
        return Value::none();
    });
}

PyObject* py_updateDownPrice(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "code", "curPrice", "account", "passorder");
    return entry<5>(args, kw, "OOOOO:updateDownPrice", names, [](Value* a) {
        updateDownPrice(a[0], a[1], a[2], a[3], a[4]);
        return Value::none();
    });
}

PyObject* py_read_param_file(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:read_param_file", names, [](Value* a) {
        read_param_file(a[0]);
        return Value::none();
    });
}

PyObject* py_write_param_file(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:write_param_file", names, [](Value* a) {
        write_param_file(a[0]);
        return Value::none();
    });
}

PyObject* py_writeDefaultConfigFile(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo");
    return entry<1>(args, kw, "O:writeDefaultConfigFile", names, [](Value* a) {
        writeDefaultConfigFile(a[0]);
        return Value::none();
    });
}

PyObject* py_write_log_file(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("ContextInfo", "code", "logText");
    return entry<3>(args, kw, "OOO:write_log_file", names, [](Value* a) {
        write_log_file(a[0], a[1], a[2]);
        return Value::none();
    });
}

PyObject* py_getDays(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("startDate", "endDate");
    return entry<2>(args, kw, "OO:getDays", names, [](Value* a) { return getDays(a[0], a[1]); });
}

PyObject* py_write_trade_rec(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("code", "name", "tradeDate", "price", "amount");
    return entry<5>(args, kw, "OOOOO:write_trade_rec", names, [](Value* a) {
        write_trade_rec(a[0], a[1], a[2], a[3], a[4]);
        return Value::none();
    });
}

PyObject* py_fileExist(PyObject*, PyObject* args, PyObject* kw) {
    QV_NAMES("pathFile");
    return entry<1>(args, kw, "O:fileExist", names, [](Value* a) { return fileExist(a[0]); });
}

#define QV_METHOD(name, sig, doc) \
    {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_##name)), \
     METH_VARARGS | METH_KEYWORDS, #name "($module, " sig ")\n--\n\n" doc}

PyMethodDef methods[] = {
    QV_METHOD(handlebar, "ContextInfo, g_in, timetag_to_datetime, account, passorder, get_trade_detail_data",
              "Handles one bar: adopts g, applies the gates, runs the day's work and evaluates every security."),
    QV_METHOD(before_trading_start, "ContextInfo, timetag_to_datetime",
              "Start-of-run work: reads both files, sets the universe, adjusts for ex-rights, derives automatic parameters."),
    QV_METHOD(after_trading_end, "ContextInfo", "End-of-day work: saves both files."),
    QV_METHOD(doOne, "ContextInfo, code, curParamObj, curOPrmObj, account, passorder, get_trade_detail_data",
              "Evaluates one security on the current bar."),
    QV_METHOD(updateUpPriceForAutoP, "ContextInfo",
              "Stores moving averages and the percentile of every security; sets automatic parameters."),
    QV_METHOD(getCodeCurPosition, "ContextInfo, code, get_trade_detail_data",
              "Returns {'m_nVolume': ..., 'm_dOpenPrice': ...} of the account's position in code."),
    QV_METHOD(delSecurity, "code", "Replaces g['security'] by a new list without code."),
    QV_METHOD(order_callback, "ContextInfo, orderInfo, g_in", "Applies a filled order to the grid."),
    QV_METHOD(on_trade_response, "context, trade_list", "Prints a trade report."),
    QV_METHOD(my_exrights, "ContextInfo", "Rescales the grid's prices after a dividend or split."),
    QV_METHOD(updateMaxMinPrice, "code, curTradeType, curPrice",
              "Records a trade's direction, restarts or keeps the extremes, resets the opposite threshold."),
    QV_METHOD(updateFallbackRate, "code, minPrice, maxPrice", "Returns the fall-back threshold of a move."),
    QV_METHOD(updateReboundRate, "code, minPrice, maxPrice", "Returns the rebound threshold of a move."),
    QV_METHOD(updateDownPriceForNormal, "ContextInfo, code, curPrice",
              "Raises the lower bound after an interval rebound buy."),
    QV_METHOD(updateDownPrice, "ContextInfo, code, curPrice, account, passorder",
              "Below the lower bound: the bottom sideways buy."),
    QV_METHOD(read_param_file, "ContextInfo", "Reads the user configuration file and the system parameter file."),
    QV_METHOD(write_param_file, "ContextInfo", "Saves both files from the current state."),
    QV_METHOD(writeDefaultConfigFile, "ContextInfo", "Appends the sample configuration."),
    QV_METHOD(write_log_file, "ContextInfo, code, logText", "Appends one line to the strategy log and prints it."),
    QV_METHOD(getDays, "startDate, endDate", "Whole days between two dates 'YYYY-MM-DD'."),
    QV_METHOD(write_trade_rec, "code, name, tradeDate, price, amount",
              "Names the trade record file of code and refuses a first record that is a sale."),
    QV_METHOD(fileExist, "pathFile", "True when the file can be opened for reading."),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quorvane",
    "Grid-trading strategy: the entry points a host terminal's strategy script calls.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace qv

// The module's one exported name: PyMODINIT_FUNC is dllexport on Windows; elsewhere the
// build hides every other symbol.
#if defined(_WIN32)
#define QV_MODULE_INIT PyMODINIT_FUNC
#else
#define QV_MODULE_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#endif

QV_MODULE_INIT PyInit_quorvane(void) {
    return qv::guard([]() -> PyObject* {
        qv::load_runtime();
        qv::Value module = qv::Value::steal(PyModule_Create(&qv::module_def));
        qv::set_module(module);
        return module.release();
    });
}
