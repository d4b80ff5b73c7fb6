// One security on one bar: prices, gates, tracked extremes and thresholds,
// the status line, then the trade steps in their order.
#include "adjust/adjust.h"
#include "common/globals.h"
#include "engine/engine.h"
#include "engine/evaluation.h"
#include "state/persistence.h"

namespace qv {

namespace {

Value display_name(const Value& code) { return g()[T("paramObj")][code][T("name")]; }

Value mood(const Value& curGainRate, const Value& p, const Value& curPrice) {
    if (curGainRate > Value(p[T("upGridRate")]) / Value(0.618)) return T("%（准备数钱啦！），回撤参数：");
    if (curGainRate < -py_abs(p[T("downGridRate")]) / Value(0.618) && curPrice < Value(p[T("upPrice")]))
        return T("%（等着捡筹码啦！），回撤参数：");
    return T("%，回撤参数：");
}

}  // namespace

void doOne(const Value& ContextInfo, const Value& code, const Value& curParamObj, const Value& curOPrmObj,
           const Value& account, const Value& passorder, const Value& get_trade_detail_data) {
    Value df = ContextInfo.attr(T("get_market_data"))
                   .call({list({T("high"), T("low"), T("close")})}, {{T("stock_code"), list({code})},
                                                                     {T("skip_paused"), Value::boolean(true)},
                                                                     {T("period"), T("1m")},
                                                                     {T("dividend_type"), T("front")}});
    if (df.is_none()) {
        print(tuple({g()[T("barDatetime")], T("获取历史价格错误，请检查代码是否正确"), code}));
        return;
    }
    Value curHigh = py_float(df[T("high")]);
    Value curLow = py_float(df[T("low")]);
    Value curPrice = py_float(df[T("close")]);

    Value basePrice = curParamObj[T("basePrice")];
    if (basePrice == Value(0)) {
        // No gain rate without a base price.
        print(bar_line(code, {T("错误：没有最后交易价格，请手工修改")}));
        return;
    }
    Value curGainRate = (curPrice - basePrice) / basePrice;
    print(cat({display_name(code), code, T(" 最新基准价："), py_str(py_round(basePrice, 3)), T("，当前价："),
               py_str(curPrice), T("，现价距基准："), pct(curGainRate), T("%")}));

    if (curPrice < Value(curParamObj[T("downPrice")]) && Value(curParamObj[T("planPositionAmount")]) > Value(0)) {
        print(bar_line(code, {T("休眠：价格低于网格下限 "), py_str(py_round(curParamObj[T("downPrice")], 3))}));
        updateDownPrice(ContextInfo, code, curPrice, account, passorder);
        return;
    }
    if (curPrice > Value(curParamObj[T("upPrice")])) {
        print(bar_line(code, {T("恭喜：价格突破网格上限"), py_str(py_round(curParamObj[T("upPrice")], 3)),
                              T("，只卖不买！")}));
    }

    Evaluation e{ContextInfo, code, curParamObj, curOPrmObj, account, passorder, get_trade_detail_data,
                 curPrice, curGainRate};
    if (Value(curParamObj[T("firstBuyFlag")]) == T("自动买入") ||
        (back_test(ContextInfo) && truth(g()[T("first_run_for_test")]) &&
         Value(curParamObj[T("isAutoParam")]) != T("是"))) {
        if (first_buy(e) == Next::Stop) return;
    }
    if (Value(curParamObj[T("basePrice")]) <= Value(0)) {
        print(bar_line(code, {T("错误：没有最后交易价格，请手工修改")}));
        return;
    }
    if (Value(curParamObj[T("isAutoParam")]) == T("是") && Value(curParamObj[T("planPositionAmount")]) <= Value(0)) {
        print(cat({display_name(code), code, T(" 全自动参数模式等待首次买入！")}));
        return;
    }

    if (curHigh > Value(curOPrmObj[T("max_price")])) {
        curOPrmObj[T("max_price")] = curHigh;
        // The move is measured from the lower of base price and upper bound.
        Value tmpLowerPrice = curParamObj[T("basePrice")];
        if (Value(curParamObj[T("basePrice")]) > Value(curParamObj[T("upPrice")])) tmpLowerPrice = curParamObj[T("upPrice")];
        curOPrmObj[T("fallbackRate")] = updateFallbackRate(code, tmpLowerPrice, curOPrmObj[T("max_price")]);
        g()[T("otherParamObj")][code] = curOPrmObj;
        write_param_file(ContextInfo);
    }
    if (curLow < Value(curOPrmObj[T("min_price")])) {
        curOPrmObj[T("min_price")] = curLow;
        curOPrmObj[T("reboundRate")] =
            updateReboundRate(code, curOPrmObj[T("min_price")], curParamObj[T("basePrice")]);
        g()[T("otherParamObj")][code] = curOPrmObj;
        write_param_file(ContextInfo);
    }

    print(cat({display_name(code), code, T(" 当前增长率："), pct(curGainRate), mood(curGainRate, curParamObj, curPrice),
               pct(curOPrmObj[T("fallbackRate")]), T("%,反弹参数："), pct(curOPrmObj[T("reboundRate")]), T("%")}));

    if (curGainRate >= Value(curParamObj[T("upGridRate")])) {
        if (fallback_sell(e) == Next::Stop) return;
    }
    if (curGainRate < -py_abs(curParamObj[T("downGridRate")]) && curPrice < Value(curParamObj[T("upPrice")])) {
        rebound_buy(e);
    }
}

}  // namespace qv
