// Grid adjustment entry points: thresholds, extremes, the lower bound and the
// automatic parameters.
#pragma once

#include "common/value.h"

namespace qv {

void updateUpPriceForAutoP(const Value& ContextInfo);
void updateMaxMinPrice(const Value& code, const Value& curTradeType, const Value& curPrice);
Value updateFallbackRate(const Value& code, const Value& minPrice, const Value& maxPrice);
Value updateReboundRate(const Value& code, const Value& minPrice, const Value& maxPrice);
void updateDownPriceForNormal(const Value& ContextInfo, const Value& code, const Value& curPrice);

}  // namespace qv
