// Reading the host's market-data tables by position.
#pragma once

#include "common/value.h"

namespace qv {

// The positional view of a host sequence: its .iloc when it has one (pandas
// objects, whose plain [] means labels), else the object itself.
Value positional(const Value& seq);

// seq[i] by position, as a Python float.
Value float_at(const Value& seq, long long i);

// seq[-n:] by position (all of it when shorter).
Value last_n(const Value& seq, long long n);

}  // namespace qv
