// The four kinds of order: sending one, its pending record, and knowing a fill's kind again
// by its remark.
#include "orders/place_order.h"

#include <cstddef>

#include "common/globals.h"
#include "orders/orders.h"
#include "records/records.h"

namespace qv {

namespace {

// One row per kind, in the order of OrderKind: what passorder is sent, the remark the order
// carries (by which order_callback knows its fill again) and the pending record's tradeType.
struct KindRow {
    OrderKind kind;
    int operation;  // 23 buys, 24 sells
    int price_code;
    const char* remark;
    const char* trade_type;
};
constexpr KindRow kKinds[] = {
    {OrderKind::FirstBuy, 23, 5, "Velmora首次买入", "首次买入"},
    {OrderKind::FallbackSell, 24, 7, "Velmora回落卖出", "回落卖出"},
    {OrderKind::ReboundBuy, 23, 3, "Velmora反弹买入", "反弹买入"},
    {OrderKind::BottomBuy, 23, 3, "Velmora底部横盘买入", "底部横盘买入"},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof *kKinds;

constexpr bool rows_in_kind_order() {
    for (std::size_t i = 0; i < kKindCount; ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    }
    return true;
}
static_assert(rows_in_kind_order(), "kKinds holds one row per OrderKind, in its order");

const KindRow& row(OrderKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// A kind's texts, interned on first use and kept for the process's life.
struct KindTexts {
    Value remark;
    Value trade_type;
};

const KindTexts& texts(OrderKind kind) {
    static const KindTexts* all = [] {
        auto* t = new KindTexts[kKindCount];
        for (std::size_t i = 0; i < kKindCount; ++i) t[i] = {intern(kKinds[i].remark), intern(kKinds[i].trade_type)};
        return t;
    }();
    return all[static_cast<std::size_t>(kind)];
}

}  // namespace

bool place_order(OrderKind kind, const Value& ContextInfo, const Value& passorder, const Value& code,
                 const Value& shares) {
    if (shares < Value(1)) return false;
    const KindRow& k = row(kind);
    passorder.call({Value(k.operation), Value(1101), ContextInfo.attr(T("accID")), code, Value(k.price_code),
                    Value(0), shares, T("Velmora"), Value(1), texts(kind).remark, ContextInfo});
    return true;
}

bool kind_of_remark(const Value& remark, OrderKind& kind) {
    for (const KindRow& k : kKinds) {
        if (remark == texts(k.kind).remark) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

void store_pending_order(OrderKind kind, const Value& code, const Value& amount, const Value& price) {
    g()[T("order_status")][code] =
        dict({{T("tradeType"), texts(kind).trade_type}, {T("code"), code}, {T("amount"), amount}, {T("price"), price}});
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
