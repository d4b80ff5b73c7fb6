// The module's 22 entry points as C++ functions; they call one another
// through these names, exactly as the host calls them.
#pragma once

#include "common/value.h"

namespace qv {

// Bar driver and trading-day lifecycle
void handlebar(const Value& ContextInfo, const Value& g_in, const Value& timetag_to_datetime,
               const Value& account, const Value& passorder, const Value& get_trade_detail_data);
void before_trading_start(const Value& ContextInfo, const Value& timetag_to_datetime);
void after_trading_end(const Value& ContextInfo);

// Grid engine
void doOne(const Value& ContextInfo, const Value& code, const Value& curParamObj,
           const Value& curOPrmObj, const Value& account, const Value& passorder,
           const Value& get_trade_detail_data);

// Grid adjustment
void updateUpPriceForAutoP(const Value& ContextInfo);
void updateMaxMinPrice(const Value& code, const Value& curTradeType, const Value& curPrice);
Value updateFallbackRate(const Value& code, const Value& minPrice, const Value& maxPrice);
Value updateReboundRate(const Value& code, const Value& minPrice, const Value& maxPrice);
void updateDownPriceForNormal(const Value& ContextInfo, const Value& code, const Value& curPrice);
void updateDownPrice(const Value& ContextInfo, const Value& code, const Value& curPrice,
                     const Value& account, const Value& passorder);

// Orders and positions
Value getCodeCurPosition(const Value& ContextInfo, const Value& code, const Value& get_trade_detail_data);
void delSecurity(const Value& code);
void order_callback(const Value& ContextInfo, const Value& orderInfo, const Value& g_in);
void on_trade_response(const Value& context, const Value& trade_list);

// Corporate actions
void my_exrights(const Value& ContextInfo);

// Parameters and persistence
void read_param_file(const Value& ContextInfo);
void write_param_file(const Value& ContextInfo);
void writeDefaultConfigFile(const Value& ContextInfo);

// Records
void write_log_file(const Value& ContextInfo, const Value& code, const Value& logText);
Value getDays(const Value& startDate, const Value& endDate);
void write_trade_rec(const Value& code, const Value& name, const Value& tradeDate,
                     const Value& price, const Value& amount);
Value fileExist(const Value& pathFile);

}  // namespace qv
