// The grid engine's entry point: one security evaluated on one bar.
#pragma once

#include "common/value.h"

namespace qv {

void doOne(const Value& ContextInfo, const Value& code, const Value& curParamObj,
           const Value& curOPrmObj, const Value& account, const Value& passorder,
           const Value& get_trade_detail_data);

}  // namespace qv
