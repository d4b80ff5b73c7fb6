// Sending an order through the host's passorder, the pending-order record, and the kind
// of a reported order by its remark (one table of the kinds, in place_order.cpp).
#pragma once

#include "common/value.h"

namespace qv {

enum class OrderKind { FirstBuy, FallbackSell, ReboundBuy, BottomBuy };

// Sends the order with its eleven positional arguments: operation code,
// 1101, the account, the code, the price code of the kind, 0, the share
// count, the strategy name, 1, the remark of the kind and the context.
// A share count below one is not sent (a terminal refuses it and its pending
// record would never clear): returns false then, true when sent.
bool place_order(OrderKind kind, const Value& ContextInfo, const Value& passorder, const Value& code,
                 const Value& shares);

// The kind whose remark a reported order carries, tried in the order of OrderKind; false
// for a remark of none of them.
bool kind_of_remark(const Value& remark, OrderKind& kind);

// g['order_status'][code] = {'tradeType', 'code', 'amount', 'price'}
void store_pending_order(OrderKind kind, const Value& code, const Value& amount, const Value& price);

// A plan sold down to nothing: logged, the security's records and its place in
// g['security'] removed; when none is left, all plans are complete.
void finish_plan(const Value& ContextInfo, const Value& code);

// A pending-order record for code: present in g['order_status'] and not None.
bool has_pending_order(const Value& code);

// Prints (barDatetime, code, waiting text, record) when code has a pending
// order and returns true; returns false otherwise.
bool report_pending_order(const Value& code, const Value& waiting_text);

}  // namespace qv
