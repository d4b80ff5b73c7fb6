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
        r->print = builtins.attr(T("print"));
        r->round = builtins.attr(T("round"));
        r->open = builtins.attr(T("open"));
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

}  // namespace qv
