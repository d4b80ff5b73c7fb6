// The interpreter services the module uses, looked up once at load (print and
// open excepted: they are found in builtins at each call, as Python code finds them).
#pragma once

#include "common/value.h"

namespace qv {

struct Runtime {
    Value builtins; // the builtins module
    Value round;    // builtins.round
    Value json_loads;
    Value os;       // the os module (replace, fsync, getpid, ...)
    Value time;     // the time module
    Value datetime; // datetime.datetime
    Value percentileofscore;  // scipy.stats.percentileofscore
};

// Imports pandas, numpy, json, datetime, time, os and scipy.stats; throws
// PyError (the interpreter's ImportError) when one is missing.
void load_runtime();
const Runtime& rt();

// builtins.print and builtins.open as they are bound now: a host that routes
// its console or files through its own replacements gets the module's too.
Value builtin_print();
Value builtin_open();

}  // namespace qv
