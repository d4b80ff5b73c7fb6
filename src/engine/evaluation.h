// The working values of one security's evaluation on one bar, shared by its trade steps.
#pragma once

#include "common/value.h"

namespace qv {

struct Evaluation {
    Value ContextInfo;
    Value code;
    Value curParamObj;  // the same dict as g['paramObj'][code]
    Value curOPrmObj;   // the same dict as g['otherParamObj'][code]
    Value account;
    Value passorder;
    Value get_trade_detail_data;
    Value curPrice;     // Python float
    Value curGainRate;  // distance from the base price, as formed at the start of the evaluation
};

enum class Next { Continue, Stop };

Next first_buy(const Evaluation& e);
Next fallback_sell(const Evaluation& e);
void rebound_buy(const Evaluation& e);

}  // namespace qv
