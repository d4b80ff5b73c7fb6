// The system parameter file and the save of both files.
#pragma once

#include "common/value.h"

namespace qv {

// The second half of read_param_file, for the codes the configuration listed.
void read_system_params(const Value& ContextInfo, const Value& codes);
// The default system entry of a security, a new dict each time.
Value default_system_entry(const Value& code);
// key absent from record, or None
bool missing(const Value& record, const Value& key);

}  // namespace qv
