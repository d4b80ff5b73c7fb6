// The effects of a filled order on the grid, kind by kind, the back-test path beside the live
// one. A back-test applies its own order at once at the bar's price; live, the order callback
// applies the fill the terminal reports. Where the two paths differ, a comment says how.
#include "orders/fills.h"

#include "adjust/adjust.h"
#include "common/globals.h"
#include "records/records.h"
#include "state/persistence.h"

namespace qv {

namespace {

// Live: the pending record of code; its amount is the shares that were ordered.
Value pending_order(const Value& code) { return g()[T("order_status")][code]; }

// Live: the fill's record goes, then both files are saved.
void save_after_fill(const Value& ContextInfo, const Value& code) {
    g()[T("order_status")].del(code);
    write_param_file(ContextInfo);
}

}  // namespace

// First buy.

void first_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                               const Value& price) {
    p[T("firstBuyFlag")] = T("手工填写");
    p[T("basePrice")] = price;
    // The shares planned, firstBuyAmount, kept as they are (live: the whole shares ordered).
    p[T("planPositionAmount")] = p[T("firstBuyAmount")];
    // Printed (live: logged).
    print(bar_line(code, {T("首次买入股数："), py_str(p[T("firstBuyAmount")])}));
    o[T("lastTradeType")] = T("买入");
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    write_param_file(ContextInfo);
}

static void first_buy_filled_live(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                  const Value& price) {
    Value order = pending_order(code);
    p[T("firstBuyFlag")] = T("手工填写");
    p[T("basePrice")] = price;
    p[T("planPositionAmount")] = order[T("amount")];
    write_log_file(ContextInfo, code, cat({T("首次买入股数："), py_str(order[T("amount")])}));
    o[T("lastTradeType")] = T("买入");
    // Live only: the fall-back threshold goes back to its floor (a back-test keeps it).
    o[T("fallbackRate")] = Value(0.002);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    save_after_fill(ContextInfo, code);
}

// Fallback sell.

void fallback_sell_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                   const Value& price, const Value& shares) {
    p[T("basePrice")] = price;
    // Back-test only: the tracked extremes restart at the price (live: as updateMaxMinPrice decides).
    o[T("max_price")] = price;
    o[T("min_price")] = price;
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) - shares;
    updateMaxMinPrice(code, T("卖出"), price);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    if (Value(p[T("planPositionAmount")]) <= Value(0)) finish_plan(ContextInfo, code);
    write_param_file(ContextInfo);
}

static void fallback_sell_filled_live(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                      const Value& price) {
    Value order = pending_order(code);
    // Logged first, with the plan before the sale (the back-test step printed its line before sending).
    write_log_file(ContextInfo, code,
                   cat({T("卖出数量："), py_str(order[T("amount")]), T("/"), py_str(p[T("planPositionAmount")])}));
    p[T("basePrice")] = price;
    updateMaxMinPrice(code, T("卖出"), price);
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) - Value(order[T("amount")]);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    if (Value(p[T("planPositionAmount")]) <= Value(0)) finish_plan(ContextInfo, code);
    save_after_fill(ContextInfo, code);
}

// Rebound buy.

void rebound_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                                 const Value& price, const Value& shares) {
    // Printed first (live: logged last).
    print(bar_line(code, {T("反弹买入股数："), py_str(shares)}));
    p[T("basePrice")] = price;
    // Back-test only: the tracked extremes restart at the price (live: as updateMaxMinPrice decides).
    o[T("max_price")] = price;
    o[T("min_price")] = price;
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + shares;
    updateMaxMinPrice(code, T("买入"), price);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    write_param_file(ContextInfo);
}

static void rebound_buy_filled_live(const Value& ContextInfo, const Value& code, const Value& p,
                                    const Value& price) {
    Value order = pending_order(code);
    p[T("basePrice")] = price;
    updateMaxMinPrice(code, T("买入"), price);
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + Value(order[T("amount")]);
    write_log_file(ContextInfo, code, cat({T("反弹买入:"), py_str(order[T("amount")]), T("股")}));
    // Only the user record is put back (the back-test puts back the system record too).
    g()[T("paramObj")][code] = p;
    save_after_fill(ContextInfo, code);
}

// Bottom sideways buy.

void bottom_buy_filled_backtest(const Value& ContextInfo, const Value& code, const Value& p, const Value& price,
                                const Value& shares) {
    p[T("basePrice")] = price;
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + shares;
    // The new lower bound two down-grids under the bar's price (live: three under the fill price).
    Value toDownGrids = 2;
    p[T("downPrice")] = py_round(price * (Value(1) - toDownGrids * py_abs(p[T("downGridRate")])), 3);
    // Printed (live: logged).
    print(bar_line(code, {T("底部横盘买入股数："), py_str(shares), T("，网格下限修改为："), py_str(p[T("downPrice")])}));
    updateMaxMinPrice(code, T("买入"), price);
    g()[T("paramObj")][code] = p;
    write_param_file(ContextInfo);
}

static void bottom_buy_filled_live(const Value& ContextInfo, const Value& code, const Value& p,
                                   const Value& price) {
    Value order = pending_order(code);
    p[T("basePrice")] = price;
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + Value(order[T("amount")]);
    // The new lower bound three down-grids under the fill price (back-test: two under the bar's price).
    Value toDownGrids = 3;
    p[T("downPrice")] = py_round(price * (Value(1) - toDownGrids * py_abs(p[T("downGridRate")])), 3);
    updateMaxMinPrice(code, T("买入"), price);
    write_log_file(ContextInfo, code, cat({T("底部横盘买入"), py_str(order[T("amount")]), T("股，网格下限修改为："),
                                           py_str(p[T("downPrice")])}));
    g()[T("paramObj")][code] = p;
    save_after_fill(ContextInfo, code);
}

void filled_live(OrderKind kind, const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                 const Value& price) {
    switch (kind) {
        case OrderKind::FirstBuy: return first_buy_filled_live(ContextInfo, code, p, o, price);
        case OrderKind::FallbackSell: return fallback_sell_filled_live(ContextInfo, code, p, o, price);
        case OrderKind::ReboundBuy: return rebound_buy_filled_live(ContextInfo, code, p, price);
        case OrderKind::BottomBuy: return bottom_buy_filled_live(ContextInfo, code, p, price);
    }
}

}  // namespace qv
