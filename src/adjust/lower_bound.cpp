// The lower bound: raised when an interval rebound buy is placed (the bottom buy that acts
// under it is a trade step: engine/bottom_buy.cpp).
#include "adjust/adjust.h"
#include "common/globals.h"

namespace qv {

void updateDownPriceForNormal(const Value& ContextInfo, const Value& code, const Value& curPrice) {
    (void)ContextInfo;
    Value curParamObj = g()[T("paramObj")][code];
    Value toDownGrids = 10;
    Value span = Value(1) - py_abs(curParamObj[T("downGridRate")]) * toDownGrids;
    Value tmpDownPrice = py_round(curPrice * span, 3);
    if (tmpDownPrice > Value(curParamObj[T("downPrice")]) &&
        tmpDownPrice < Value(curParamObj[T("upPrice")]) * (Value(1) - py_abs(curParamObj[T("downGridRate")]) * toDownGrids)) {
        curParamObj[T("downPrice")] = tmpDownPrice;
        g()[T("paramObj")][code] = curParamObj;
        print(cat({code, T("区间反弹买入网格下限修改为："), py_str(curParamObj[T("downPrice")])}));
    }
}

}  // namespace qv
