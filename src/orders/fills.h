// The effects of a filled order on the grid, in orders/fills.cpp: each kind's back-test path
// beside its live one.
#pragma once

#include "common/value.h"
#include "orders/place_order.h"

namespace qv {

// Back-test: the trade step applies its order right after sending it; the order counts as
// filled at once, at the bar's price, for the shares the step ordered, and nothing is pending.
void first_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                               const Value& price);
void fallback_sell_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                   const Value& price, const Value& shares);
void rebound_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                 const Value& price, const Value& shares);
void bottom_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& price,
                                const Value& shares);

// Live: order_callback applies a fill the terminal reported for an order of this kind, at the
// fill price, for the shares of the pending record g['order_status'][code], which it removes;
// then both files are saved. p and o are the security's user and system records.
void filled_live(OrderKind kind, const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                 const Value& price);

}  // namespace qv
