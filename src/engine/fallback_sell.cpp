// The fallback sell: above the base price by a grid step or more, after the
// price has fallen back from its high by the threshold, one portion per whole step.
#include "common/globals.h"
#include "engine/evaluation.h"
#include "orders/fills.h"
#include "orders/orders.h"
#include "orders/place_order.h"

namespace qv {

Next fallback_sell(const Evaluation& e) {
    const Value& p = e.curParamObj;
    const Value& o = e.curOPrmObj;
    Value maxPrice = o[T("max_price")];
    Value fallbackRate = (e.curPrice - maxPrice) / maxPrice;
    if (fallbackRate > Value(0)) fallbackRate = Value(0);
    print(bar_line(e.code, {T(" 累计回落："), py_str(py_abs(py_round(fallbackRate * Value(100), 2))), T("%")}));
    if (!(fallbackRate <= -Value(o[T("fallbackRate")]))) return Next::Continue;
    // An upward step of zero has no portions to count: nothing is sold.
    if (Value(p[T("upGridRate")]) == Value(0)) return Next::Continue;
    if (report_pending_order(e.code, T(" 回落卖出有未成交的委托，等待成交中..."))) return Next::Stop;
    Value sellGrids = py_int(e.curGainRate / Value(p[T("upGridRate")]));
    Value position = getCodeCurPosition(e.ContextInfo, e.code, e.get_trade_detail_data);
    if (Value(position[T("m_nVolume")]) == Value(0)) {
        print(tuple({g()[T("barDatetime")], e.code, T(" 持仓数为0，卖出失败！")}));
        return Next::Stop;
    }
    if (Value(p[T("sellOnlyOneAtLoss")]) == T("是") && e.curPrice < Value(position[T("m_dOpenPrice")])) {
        sellGrids = Value(1);
        print(tuple({g()[T("barDatetime")], e.code, T(" 持仓收益为负，只卖出一份")}));
    }
    Value sellAmount = Value(p[T("oneGridAmount")]) * sellGrids;
    if (sellAmount > Value(p[T("planPositionAmount")])) sellAmount = p[T("planPositionAmount")];
    bool backTest = back_test(e.ContextInfo);
    if (!backTest && sellAmount >= Value(position[T("m_nVolume")])) {
        // The plan comes down to what the account really holds, and all of it is sold.
        sellAmount = position[T("m_nVolume")];
        p[T("planPositionAmount")] = position[T("m_nVolume")];
    }
    print(bar_line(e.code, {T(" 回落卖出股数："), py_str(sellAmount), T("/"), py_str(p[T("planPositionAmount")])}));
    if (!place_order(OrderKind::FallbackSell, e.ContextInfo, e.passorder, e.code, py_round(sellAmount))) {
        return Next::Continue;
    }
    if (backTest) {
        fallback_sell_filled_backtest(e.ContextInfo, e.code, p, o, e.curPrice, sellAmount);
    } else {
        g()[T("paramObj")][e.code] = p;
        g()[T("otherParamObj")][e.code] = o;
        store_pending_order(OrderKind::FallbackSell, e.code, sellAmount, e.curPrice);
    }
    return Next::Continue;
}

}  // namespace qv
