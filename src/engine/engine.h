// The grid engine's entry points: one security evaluated on one bar, and the bottom
// sideways buy under the lower bound.
#pragma once

#include "common/value.h"

namespace qv {

void doOne(const Value& ContextInfo, const Value& code, const Value& curParamObj,
           const Value& curOPrmObj, const Value& account, const Value& passorder,
           const Value& get_trade_detail_data);
void updateDownPrice(const Value& ContextInfo, const Value& code, const Value& curPrice,
                     const Value& account, const Value& passorder);

}  // namespace qv
