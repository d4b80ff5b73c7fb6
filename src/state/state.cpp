#include "state/state.h"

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

bool has_pending_order(const Value& code) {
    Value orders = g()[T("order_status")];
    if (!orders.contains(code)) return false;
    return !Value(orders[code]).is_none();
}

}  // namespace qv
