// Parameters and persistence entry points: reading both files at the start,
// the save of both files, and the sample configuration.
#pragma once

#include "common/value.h"

namespace qv {

void read_param_file(const Value& ContextInfo);
void write_param_file(const Value& ContextInfo);
void writeDefaultConfigFile(const Value& ContextInfo);

}  // namespace qv
