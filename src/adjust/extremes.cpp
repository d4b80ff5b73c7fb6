// Turn tracking: a trade inside the band, or one that reverses the direction,
// restarts the extremes at its price; the opposite threshold goes back to its floor.
#include "adjust/adjust.h"
#include "common/globals.h"

namespace qv {

void updateMaxMinPrice(const Value& code, const Value& curTradeType, const Value& curPrice) {
    Value pObj = g()[T("paramObj")][code];
    Value oObj = g()[T("otherParamObj")][code];
    oObj[T("inflectPointRestart")] = T("半坡重启");
    if (curPrice > Value(pObj[T("upPrice")])) {
        oObj[T("inflectPointRestart")] = T("半坡累计");
    } else if (curPrice < Value(pObj[T("downPrice")])) {
        oObj[T("inflectPointRestart")] = T("半坡累计");
    }
    bool restart = Value(oObj[T("inflectPointRestart")]) == T("半坡重启") ||
                   Value(oObj[T("lastTradeType")]) != curTradeType;
    if (restart) {
        oObj[T("max_price")] = curPrice;
        oObj[T("min_price")] = curPrice;
        print(cat({g()[T("paramObj")][code][T("name")], code, T("复原回落、反弹参数")}));
    }
    oObj[T("lastTradeType")] = curTradeType;
    if (curTradeType == T("买入")) {
        oObj[T("fallbackRate")] = Value(0.002);
    } else {
        oObj[T("reboundRate")] = Value(0.002);
    }
    g()[T("otherParamObj")][code] = oObj;
}

}  // namespace qv
