// The interpreter services the module uses, looked up once at load.
#pragma once

#include "common/value.h"

namespace qv {

struct Runtime {
    Value print;    // builtins.print
    Value round;    // builtins.round
    Value open;     // builtins.open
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

}  // namespace qv
