// The bottom sideways buy: under the lower bound by 3 % or more, while the five-day average
// close is above the ten-day average and the price above the ten-day average, the grids
// between the base price and the price.
#include "common/globals.h"
#include "engine/engine.h"
#include "orders/fills.h"
#include "orders/place_order.h"

namespace qv {

void updateDownPrice(const Value& ContextInfo, const Value& code, const Value& curPrice, const Value& account,
                     const Value& passorder) {
    Value pObj = g()[T("paramObj")][code];
    Value downPrice = pObj[T("downPrice")];
    Value tmpRate = (curPrice - downPrice) / downPrice;
    if (tmpRate > Value(-0.03)) return;
    // A downward step of zero has no grids to count.
    if (Value(pObj[T("downGridRate")]) == Value(0)) return;
    Value upGrids = py_int(py_abs((Value(pObj[T("basePrice")]) - curPrice) / curPrice / pObj[T("downGridRate")]));
    Value secondBuyAmount = Value(pObj[T("oneGridAmount")]) * upGrids;
    if (!(Value(pObj[T("ma5")]) > Value(pObj[T("ma10")]))) return;
    if (!(curPrice > Value(pObj[T("ma10")]))) return;
    if (Value(pObj[T("planTotalShares")]) > Value(0) &&
        Value(pObj[T("planPositionAmount")]) + secondBuyAmount > Value(pObj[T("planTotalShares")])) {
        print(cat({code, T("已超出总计划股数，不予购买！本次应购买的股数为："), py_str(secondBuyAmount)}));
        return;
    }
    Value cash = account.attr(T("m_dAvailable"));
    Value buyCash = secondBuyAmount * curPrice;
    if (cash < buyCash) {
        print(cat({g()[T("barDatetime")], T(" "), code, T("底部横盘买入失败：资金不够，可用资金"), py_str(cash),
                   T("元，需要购买资金"), py_str(buyCash), T("元")}));
        return;
    }
    if (report_pending_order(code, T(" 底部横盘买入有未成交的委托，等待成交中..."))) return;
    if (!place_order(OrderKind::BottomBuy, ContextInfo, passorder, code, py_int(secondBuyAmount))) return;
    if (back_test(ContextInfo)) {
        // No fill will be reported in a back-test: the fill is applied at once at the bar's price.
        bottom_buy_filled_backtest(ContextInfo, code, pObj, curPrice, secondBuyAmount);
    } else {
        store_pending_order(OrderKind::BottomBuy, code, secondBuyAmount, curPrice);
    }
}

}  // namespace qv
