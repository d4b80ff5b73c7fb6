// _quorvane_numbers: the module's number text, rounding, arithmetic and comparisons as Python
// functions, so that the tests can hold them against the interpreter's own over many values. Built beside the module
// from the same sources (CMakeLists.txt); never shipped.
#include "common/guard.h"
#include "common/runtime.h"
#include "common/value.h"

namespace {

using qv::Value;

template <class Body>
PyObject* one_arg(PyObject* args, const char* fmt, Body&& body) {
    return qv::guard([&]() -> PyObject* {
        PyObject* v = nullptr;
        if (!PyArg_ParseTuple(args, fmt, &v)) throw qv::PyError();
        return body(Value::borrow(v)).release();
    });
}

PyObject* py_text(PyObject*, PyObject* args) {
    return one_arg(args, "O:text", [](const Value& v) { return qv::py_str(v); });
}

PyObject* py_pct(PyObject*, PyObject* args) {
    return one_arg(args, "O:pct", [](const Value& v) { return qv::pct(v); });
}

PyObject* py_round(PyObject*, PyObject* args) {
    return qv::guard([&]() -> PyObject* {
        PyObject* v = nullptr;
        PyObject* n = nullptr;
        if (!PyArg_ParseTuple(args, "O|O:round", &v, &n)) throw qv::PyError();
        if (!n) return qv::py_round(Value::borrow(v)).release();
        long digits = PyLong_AsLong(n);
        if (digits == -1 && PyErr_Occurred()) throw qv::PyError();
        return qv::py_round(Value::borrow(v), static_cast<int>(digits)).release();
    });
}

// binary(op, a, b): op one of "+-*/<l>g=!" (l: <=, g: >=).
PyObject* py_binary(PyObject*, PyObject* args) {
    return qv::guard([&]() -> PyObject* {
        const char* op = nullptr;
        PyObject* a = nullptr;
        PyObject* b = nullptr;
        if (!PyArg_ParseTuple(args, "sOO:binary", &op, &a, &b)) throw qv::PyError();
        Value x = Value::borrow(a), y = Value::borrow(b);
        switch (op[0]) {
            case '+': return (x + y).release();
            case '-': return (x - y).release();
            case '*': return (x * y).release();
            case '/': return (x / y).release();
            case '<': return Value::boolean(x < y).release();
            case 'l': return Value::boolean(x <= y).release();
            case '>': return Value::boolean(x > y).release();
            case 'g': return Value::boolean(x >= y).release();
            case '=': return Value::boolean(x == y).release();
            case '!': return Value::boolean(x != y).release();
        }
        PyErr_SetString(PyExc_ValueError, "unknown operation");
        throw qv::PyError();
    });
}

PyObject* py_negative(PyObject*, PyObject* args) {
    return one_arg(args, "O:negative", [](const Value& v) { return -v; });
}

PyObject* py_absolute(PyObject*, PyObject* args) {
    return one_arg(args, "O:absolute", [](const Value& v) { return qv::py_abs(v); });
}

PyMethodDef methods[] = {
    {"binary", py_binary, METH_VARARGS, "a op b as the module computes it."},
    {"negative", py_negative, METH_VARARGS, "-v as the module computes it."},
    {"absolute", py_absolute, METH_VARARGS, "abs(v) as the module computes it."},
    {"text", py_text, METH_VARARGS, "str(v) as the module writes it."},
    {"round", py_round, METH_VARARGS, "round(v[, n]) as the module computes it."},
    {"pct", py_pct, METH_VARARGS, "str(round(v * 100, 2)) as the module writes it."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_quorvane_numbers", nullptr, -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace

#if defined(_WIN32)
#define QV_MODULE_INIT PyMODINIT_FUNC
#else
#define QV_MODULE_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#endif

QV_MODULE_INIT PyInit__quorvane_numbers(void) {
    return qv::guard([]() -> PyObject* {
        qv::load_runtime();
        return PyModule_Create(&module_def);
    });
}
