#include "orders/place_order.h"

#include "common/globals.h"
#include "orders/orders.h"
#include "records/records.h"

namespace qv {

namespace {

struct KindInfo {
    int operation;  // 23 buys, 24 sells
    int price_code;
    const Value& remark;
    const Value& trade_type;
};

KindInfo info(OrderKind kind) {
    switch (kind) {
        case OrderKind::FirstBuy: return {23, 5, T("Velmora首次买入"), T("首次买入")};
        case OrderKind::FallbackSell: return {24, 7, T("Velmora回落卖出"), T("回落卖出")};
        case OrderKind::ReboundBuy: return {23, 3, T("Velmora反弹买入"), T("反弹买入")};
        case OrderKind::BottomBuy: break;
    }
    return {23, 3, T("Velmora底部横盘买入"), T("底部横盘买入")};
}

}  // namespace

bool place_order(OrderKind kind, const Value& ContextInfo, const Value& passorder, const Value& code,
                 const Value& shares) {
    if (shares < Value(1)) return false;
    KindInfo k = info(kind);
    passorder.call({Value(k.operation), Value(1101), ContextInfo.attr(T("accID")), code, Value(k.price_code),
                    Value(0), shares, T("Velmora"), Value(1), k.remark, ContextInfo});
    return true;
}

void store_pending_order(OrderKind kind, const Value& code, const Value& amount, const Value& price) {
    g()[T("order_status")][code] =
        dict({{T("tradeType"), info(kind).trade_type}, {T("code"), code}, {T("amount"), amount}, {T("price"), price}});
}

void finish_plan(const Value& ContextInfo, const Value& code) {
    write_log_file(ContextInfo, code, T(" 计划完成"));
    g()[T("paramObj")].del(code);
    g()[T("otherParamObj")].del(code);
    delSecurity(code);
    if (Value(g()[T("paramObj")]).size() == 0) {
        g()[T("plan_completed")] = Value::boolean(true);
        write_log_file(ContextInfo, T(""), T("所有计划完成"));
    }
}

bool has_pending_order(const Value& code) {
    Value orders = g()[T("order_status")];
    if (!orders.contains(code)) return false;
    return !Value(orders[code]).is_none();
}

bool report_pending_order(const Value& code, const Value& waiting_text) {
    if (!has_pending_order(code)) return false;
    print(tuple({g()[T("barDatetime")], code, waiting_text, g()[T("order_status")][code]}));
    return true;
}

}  // namespace qv
