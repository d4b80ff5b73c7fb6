// Orders and positions entry points: fills reported by the host, the account
// position of a security, and the removal of a finished one.
#pragma once

#include "common/value.h"

namespace qv {

Value getCodeCurPosition(const Value& ContextInfo, const Value& code, const Value& get_trade_detail_data);
void delSecurity(const Value& code);
void order_callback(const Value& ContextInfo, const Value& orderInfo, const Value& g_in);
void on_trade_response(const Value& context, const Value& trade_list);

}  // namespace qv
