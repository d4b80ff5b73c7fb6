// Records entry points: the strategy log and the trade record file.
#pragma once

#include "common/value.h"

namespace qv {

void write_log_file(const Value& ContextInfo, const Value& code, const Value& logText);
Value getDays(const Value& startDate, const Value& endDate);
void write_trade_rec(const Value& code, const Value& name, const Value& tradeDate,
                     const Value& price, const Value& amount);
Value fileExist(const Value& pathFile);

}  // namespace qv
