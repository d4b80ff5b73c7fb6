// The first buy: the configured grid portions at the current price, in one order.
#include "common/globals.h"
#include "engine/evaluation.h"
#include "orders/fills.h"
#include "orders/place_order.h"

namespace qv {

Next first_buy(const Evaluation& e) {
    const Value& p = e.curParamObj;
    p[T("firstBuyAmount")] = Value(p[T("oneGridAmount")]) * Value(p[T("firstBuyGrids")]);
    if (Value(p[T("planTotalShares")]) > Value(0) && Value(p[T("firstBuyAmount")]) > Value(p[T("planTotalShares")])) {
        p[T("firstBuyAmount")] = p[T("planTotalShares")];
    }
    Value cash = e.account.attr(T("m_dAvailable"));
    Value buyCash = Value(p[T("firstBuyAmount")]) * e.curPrice;
    if (cash < buyCash) {
        print(bar_line(e.code, {T("首次买入失败：资金不够，可用资金"), py_str(cash), T("元，需要购买资金"),
                                py_str(buyCash), T("元")}));
        return Next::Stop;
    }
    if (report_pending_order(e.code, T(" 首次买入有未成交的委托，等待成交中..."))) return Next::Stop;
    Value shares = py_int(p[T("firstBuyAmount")]);
    if (!place_order(OrderKind::FirstBuy, e.ContextInfo, e.passorder, e.code, shares)) return Next::Continue;
    if (back_test(e.ContextInfo)) {
        first_buy_filled_backtest(e.ContextInfo, e.code, p, e.curOPrmObj, e.curPrice);
    } else {
        store_pending_order(OrderKind::FirstBuy, e.code, py_int(p[T("firstBuyAmount")]), e.curPrice);
    }
    return Next::Continue;
}

}  // namespace qv
