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

Value builtin_print() { return runtime->builtins.attr(T("print")); }
Value builtin_open() { return runtime->builtins.attr(T("open")); }

}  // namespace qv
