#include "common/runtime.h"

namespace qv {

namespace {
Runtime* runtime = nullptr;  // kept for the process's life: no teardown after finalisation

Value import(const char* name) { return Value::steal(PyImport_ImportModule(name)); }
}  // namespace

void load_runtime() {
    auto* r = new Runtime();
    try {
        Value builtins = import("builtins");
        import("pandas");
        import("numpy");
        Value json = import("json");
        Value datetime = import("datetime");
        r->time = import("time");
        r->os = import("os");
        Value stats = import("scipy.stats");
        r->builtins = builtins;
        r->round = builtins.attr(T("round"));
        r->json_loads = json.attr(T("loads"));
        r->datetime = datetime.attr(T("datetime"));
        r->percentileofscore = stats.attr(T("percentileofscore"));
    } catch (...) {
        delete r;
        throw;
    }
    delete runtime;
    runtime = r;
}

const Runtime& rt() { return *runtime; }

namespace {

// name as bound in builtins now, read from the module's dict as Python code finds a builtin;
// a name that is not there goes through getattr, for the interpreter's own AttributeError.
Value builtin(const Value& name) {
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(runtime->builtins.get()), name.get());
    if (found) return Value::borrow(found);
    if (PyErr_Occurred()) throw PyError();
    return runtime->builtins.attr(name);
}

}  // namespace

Value builtin_print() { return builtin(T("print")); }
Value builtin_open() { return builtin(T("open")); }

}  // namespace qv
