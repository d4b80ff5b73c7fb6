// Module load: the interpreter services, then the 22 entry points, each made from its row of
// QV_ENTRY_POINTS.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/globals.h"
#include "common/guard.h"
#include "common/runtime.h"
#include "module/entry_points.h"

// One row per entry point: X(name, (parameters), what it does). The entry point `name` calls
// the C++ function of the same name with its parameters, each a Python object, passed by
// position or by name; its docstring opens with the signature that inspect reads.
#define QV_ENTRY_POINTS(X)                                                                                          \
    X(handlebar, (ContextInfo, g_in, timetag_to_datetime, account, passorder, get_trade_detail_data),               \
      "Handles one bar: adopts g, applies the gates, runs the day's work and evaluates every security.")            \
    X(before_trading_start, (ContextInfo, timetag_to_datetime),                                                     \
      "Start-of-run work: reads both files, sets the universe, adjusts for ex-rights, derives automatic "           \
      "parameters.")                                                                                                \
    X(after_trading_end, (ContextInfo), "End-of-day work: saves both files.")                                       \
    X(doOne, (ContextInfo, code, curParamObj, curOPrmObj, account, passorder, get_trade_detail_data),               \
      "Evaluates one security on the current bar.")                                                                 \
    X(updateUpPriceForAutoP, (ContextInfo),                                                                         \
      "Stores moving averages and the percentile of every security; sets automatic parameters.")                    \
    X(getCodeCurPosition, (ContextInfo, code, get_trade_detail_data),                                               \
      "Returns {'m_nVolume': ..., 'm_dOpenPrice': ...} of the account's position in code.")                         \
    X(delSecurity, (code), "Replaces g['security'] by a new list without code.")                                    \
    X(order_callback, (ContextInfo, orderInfo, g_in), "Applies a filled order to the grid.")                        \
    X(on_trade_response, (context, trade_list), "Prints a trade report.")                                           \
    X(my_exrights, (ContextInfo), "Rescales the grid's prices after a dividend or split.")                          \
    X(updateMaxMinPrice, (code, curTradeType, curPrice),                                                            \
      "Records a trade's direction, restarts or keeps the extremes, resets the opposite threshold.")                \
    X(updateFallbackRate, (code, minPrice, maxPrice), "Returns the fall-back threshold of a move.")                 \
    X(updateReboundRate, (code, minPrice, maxPrice), "Returns the rebound threshold of a move.")                    \
    X(updateDownPriceForNormal, (ContextInfo, code, curPrice),                                                      \
      "Raises the lower bound after an interval rebound buy.")                                                      \
    X(updateDownPrice, (ContextInfo, code, curPrice, account, passorder),                                           \
      "Below the lower bound: the bottom sideways buy.")                                                            \
    X(read_param_file, (ContextInfo), "Reads the user configuration file and the system parameter file.")           \
    X(write_param_file, (ContextInfo), "Saves both files from the current state.")                                  \
    X(writeDefaultConfigFile, (ContextInfo), "Appends the sample configuration.")                                   \
    X(write_log_file, (ContextInfo, code, logText), "Appends one line to the strategy log and prints it.")          \
    X(getDays, (startDate, endDate), "Whole days between two dates 'YYYY-MM-DD'.")                                  \
    X(write_trade_rec, (code, name, tradeDate, price, amount),                                                      \
      "Names the trade record file of code and refuses a first record that is a sale.")                             \
    X(fileExist, (pathFile), "True when the file can be opened for reading.")

// QV_EACH(M, a, b, ...) is M(a) M(b) ..., for one to seven arguments.
#define QV_EXPAND(x) x
#define QV_EACH_1(M, a) M(a)
#define QV_EACH_2(M, a, ...) M(a) QV_EXPAND(QV_EACH_1(M, __VA_ARGS__))
#define QV_EACH_3(M, a, ...) M(a) QV_EXPAND(QV_EACH_2(M, __VA_ARGS__))
#define QV_EACH_4(M, a, ...) M(a) QV_EXPAND(QV_EACH_3(M, __VA_ARGS__))
#define QV_EACH_5(M, a, ...) M(a) QV_EXPAND(QV_EACH_4(M, __VA_ARGS__))
#define QV_EACH_6(M, a, ...) M(a) QV_EXPAND(QV_EACH_5(M, __VA_ARGS__))
#define QV_EACH_7(M, a, ...) M(a) QV_EXPAND(QV_EACH_6(M, __VA_ARGS__))
#define QV_COUNT(...) QV_EXPAND(QV_COUNT_(__VA_ARGS__, 7, 6, 5, 4, 3, 2, 1, 0))
#define QV_COUNT_(a1, a2, a3, a4, a5, a6, a7, n, ...) n
#define QV_GLUE(a, b) QV_GLUE_(a, b)
#define QV_GLUE_(a, b) a##b
#define QV_EACH(M, ...) QV_EXPAND(QV_GLUE(QV_EACH_, QV_COUNT(__VA_ARGS__))(M, __VA_ARGS__))

#define QV_UNPAREN(...) __VA_ARGS__
#define QV_TEXT(...) #__VA_ARGS__
#define QV_NAME(param) #param,
#define QV_OBJECT(param) "O"

namespace qv {
namespace {

template <size_t... I>
int parse(PyObject* args, PyObject* kw, const char* fmt, const char* const* names, PyObject** out,
          std::index_sequence<I...>) {
    return PyArg_ParseTupleAndKeywords(args, kw, fmt, const_cast<char**>(names), &out[I]...);
}

template <class R, class... A>
constexpr size_t arity(R (*)(A...)) {
    return sizeof...(A);
}

// F on the arguments; None for a function that returns nothing.
template <auto F, size_t... I>
Value invoke(const Value* a, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<decltype(F(a[I]...))>) {
        F(a[I]...);
        return Value::none();
    } else {
        return F(a[I]...);
    }
}

// Parses exactly F's parameters, by position or by name (fmt "O" each, then ":" and the entry
// point's name for the messages), then runs F on owned references; a wrong count or name is the
// interpreter's TypeError.
template <auto F>
PyObject* entry(PyObject* args, PyObject* kw, const char* fmt, const char* const* names) {
    constexpr size_t N = arity(F);
    return guard([&]() -> PyObject* {
        PyObject* raw[N] = {};
        if (!parse(args, kw, fmt, names, raw, std::make_index_sequence<N>())) throw PyError();
        Value a[N];
        for (size_t i = 0; i < N; ++i) a[i] = Value::borrow(raw[i]);
        Value result = invoke<F>(a, std::make_index_sequence<N>());
        return result.release();
    });
}

// The wrapper py_<name> of each row.
#define QV_WRAPPER(name, params, doc)                                                                    \
    PyObject* py_##name(PyObject*, PyObject* args, PyObject* kw) {                                       \
        static const char* const names[] = {QV_EACH(QV_NAME, QV_UNPAREN params) nullptr};               \
        static_assert(sizeof names / sizeof *names == arity(&name) + 1, "the row names every parameter"); \
        return entry<&name>(args, kw, QV_EACH(QV_OBJECT, QV_UNPAREN params) ":" #name, names);           \
    }
QV_ENTRY_POINTS(QV_WRAPPER)

// The PyMethodDef of each row.
#define QV_METHOD(name, params, doc)                                                           \
    {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_##name)),        \
     METH_VARARGS | METH_KEYWORDS, #name "($module, " QV_TEXT params ")\n--\n\n" doc},
PyMethodDef methods[] = {
    QV_ENTRY_POINTS(QV_METHOD)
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
