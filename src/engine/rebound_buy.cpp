// The rebound buy: below the base price by more than a grid step, after the
// price has rebounded from its low by the threshold, one portion per step.
#include "adjust/adjust.h"
#include "common/globals.h"
#include "engine/evaluation.h"
#include "orders/fills.h"
#include "orders/place_order.h"

namespace qv {

void rebound_buy(const Evaluation& e) {
    const Value& p = e.curParamObj;
    const Value& o = e.curOPrmObj;
    Value minPrice = o[T("min_price")];
    Value reboundRate = (e.curPrice - minPrice) / minPrice;
    if (reboundRate < Value(0)) reboundRate = Value(0);
    print(bar_line(e.code, {T("累计反弹："), pct(reboundRate), T("%")}));
    if (!(reboundRate >= Value(o[T("reboundRate")]))) return;
    // A downward step of zero has no portions to count: nothing is bought.
    if (Value(p[T("downGridRate")]) == Value(0)) return;
    Value buyGrids = py_round(py_abs(e.curGainRate) / py_abs(p[T("downGridRate")]), 0);
    if (Value(p[T("basePrice")]) > Value(p[T("upPrice")])) {
        // The base ran beyond the grid: the steps count from the upper bound.
        Value upPrice = p[T("upPrice")];
        Value tmpGainRate = (e.curPrice - upPrice) / upPrice;
        buyGrids = py_round(py_abs(tmpGainRate / Value(p[T("downGridRate")])), 0);
        print(cat({e.code, T(" 从网格上限回落，修正买入份数！")}));
        if (buyGrids < Value(1)) buyGrids = Value(1);
    }
    Value buyAmount = Value(p[T("oneGridAmount")]) * buyGrids;
    if (Value(p[T("planTotalShares")]) > Value(0) &&
        Value(p[T("planPositionAmount")]) + buyAmount > Value(p[T("planTotalShares")])) {
        print(cat({e.code, T(" 已超出总计划股数，不予购买！本次应购买的股数为："), py_str(buyAmount)}));
        return;
    }
    Value cash = e.account.attr(T("m_dAvailable"));
    Value buyCash = buyAmount * e.curPrice;
    if (cash < buyCash) {
        print(bar_line(e.code, {T("反弹买入失败：资金不够，可用资金"), py_str(cash), T("元，需要购买资金"),
                                py_str(buyCash), T("元")}));
        return;
    }
    if (report_pending_order(e.code, T(" 反弹买入有未成交的委托，等待成交中..."))) return;
    if (!place_order(OrderKind::ReboundBuy, e.ContextInfo, e.passorder, e.code, py_int(buyAmount))) return;
    updateDownPriceForNormal(e.ContextInfo, e.code, p[T("basePrice")]);
    if (back_test(e.ContextInfo)) {
        rebound_buy_filled_backtest(e.ContextInfo, e.code, p, o, e.curPrice, buyAmount);
    } else {
        store_pending_order(OrderKind::ReboundBuy, e.code, buyAmount, e.curPrice);
    }
}

}  // namespace qv
