#include "common/globals.h"

#include <string>

namespace qv {

namespace {
// Both kept for the process's life: nothing is released after the interpreter's finalisation.
Value* state = nullptr;
Value* module_object = nullptr;
}  // namespace

void set_module(const Value& module) { module_object = new Value(module); }

const Value& g() {
    if (!state || !*state) {
        PyErr_SetString(PyExc_NameError, "name 'g' is not defined");
        throw PyError();
    }
    return *state;
}

void adopt_state(const Value& g_in) {
    if (!state) state = new Value();
    *state = g_in;
    // Mirrored as the module attribute g, for the host-side script to see.
    if (module_object) require(PyObject_SetAttr(module_object->get(), T("g").get(), g_in.get()));
}

bool back_test(const Value& ContextInfo) { return truth(ContextInfo.attr(T("do_back_test"))); }

Value mode_file(const Value& ContextInfo, const char* base) {
    std::string name = back_test(ContextInfo) ? "./test_" : "./";
    name += base;
    return Value::text(name);
}

Value bar_line(const Value& code, std::initializer_list<Value> rest) {
    Value parts = Value::steal(PyTuple_New(static_cast<Py_ssize_t>(3 + rest.size())));
    Py_ssize_t i = 0;
    for (const Value& v : {Value(g()[T("barDatetime")]), T(" "), code}) {
        Value piece = v;  // SetItem steals a reference
        require(PyTuple_SetItem(parts.get(), i++, piece.release()));
    }
    for (const Value& v : rest) {
        Value piece = v;
        require(PyTuple_SetItem(parts.get(), i++, piece.release()));
    }
    return Value::steal(PyUnicode_Join(T("").get(), parts.get()));
}

}  // namespace qv
