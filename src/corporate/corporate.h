// Corporate actions entry point: the grid rescaled after a dividend or split.
#pragma once

#include "common/value.h"

namespace qv {

void my_exrights(const Value& ContextInfo);

}  // namespace qv
