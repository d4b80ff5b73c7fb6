// The bar driver and the trading-day lifecycle.
#pragma once

#include "common/value.h"

namespace qv {

void handlebar(const Value& ContextInfo, const Value& g_in, const Value& timetag_to_datetime,
               const Value& account, const Value& passorder, const Value& get_trade_detail_data);
void before_trading_start(const Value& ContextInfo, const Value& timetag_to_datetime);
void after_trading_end(const Value& ContextInfo);

}  // namespace qv
