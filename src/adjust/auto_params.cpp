// Automatic parameters: moving averages and the percentile of the latest close
// in its 720-day history; in automatic mode, the grid derived from that percentile.
#include "adjust/adjust.h"
#include "common/globals.h"
#include "common/host_data.h"
#include "common/runtime.h"

namespace qv {

namespace {

// Rows are tested top to bottom; each later match overrides.
struct FirstBuyRow {
    double below;
    double fraction;
};
const FirstBuyRow kFirstBuy[] = {{50, 0.1}, {45, 0.15}, {40, 0.2}, {35, 0.25}, {30, 0.3}, {25, 0.4}, {20, 0.5}};

struct StepRow {
    double below;
    double up;
    double down;
};
const StepRow kSteps[] = {{50, 0.012, 0.009}, {40, 0.011, 0.008}, {30, 0.01, 0.007}, {20, 0.01, 0.006}};

// The mean that the host's own table gives, as a Python float with three decimals.
Value mean3(const Value& closes) { return py_round(py_float(closes.method(T("mean"))), 3); }

void automatic_mode(const Value& p, const Value& prefix, const Value& price) {
    Value curPer = p[T("curPer")];
    print(cat({prefix, T(" 当前百分位："), py_str(curPer), T("%")}));
    if (curPer < Value(50) && price > Value(p[T("upPrice")])) {
        p[T("upPrice")] = py_round(price * Value(1.1), 3);
        print(cat({prefix, T(" 提高网格上限为："), py_str(p[T("upPrice")])}));
    }
    if (Value(p[T("firstBuyFlag")]) == T("手工填写") && Value(p[T("planPositionAmount")]) <= Value(0) &&
        curPer < Value(50) && Value(p[T("ma5")]) > Value(p[T("ma10")])) {
        Value totalGrids = 100;
        Value planned = Value(p[T("planTotalShares")]) > Value(0) ? Value(p[T("planTotalShares")]) : Value(100000);
        p[T("upPrice")] = py_round(price * Value(1.1), 3);
        p[T("downPrice")] = py_round(price * Value(0.976), 3);
        p[T("basePrice")] = price;
        Value grids;
        for (const FirstBuyRow& row : kFirstBuy) {
            if (curPer < Value(row.below)) grids = py_int(totalGrids * Value(row.fraction));
        }
        p[T("firstBuyGrids")] = grids;
        p[T("firstBuyShares")] = grids * planned / totalGrids;
        p[T("firstBuyFlag")] = T("自动买入");
        print(cat({prefix, T(" 达到首次买入条件，设置自动买入")}));
    }
    if (curPer < Value(50)) {
        const StepRow* chosen = nullptr;
        for (const StepRow& row : kSteps) {
            if (curPer < Value(row.below)) chosen = &row;
        }
        p[T("upGridRate")] = Value(chosen->up);
        p[T("downGridRate")] = Value(chosen->down);
        print(cat({prefix, T(" 自动设置网格粒度，涨幅为："), pct(p[T("upGridRate")]), T("%，跌幅为："),
                   pct(p[T("downGridRate")]), T("%")}));
    }
    p[T("sellOnlyOneAtLoss")] = T("否");
    Value total = p[T("planTotalShares")];
    if (curPer < Value(30) &&
        (total <= Value(0) || Value(p[T("planPositionAmount")]) / (total + Value(1)) < Value(0.5))) {
        p[T("sellOnlyOneAtLoss")] = T("是");
        print(cat({prefix, T(" 亏损少卖sellOnlyOneAtLoss设置为：是")}));
    }
}

}  // namespace

void updateUpPriceForAutoP(const Value& ContextInfo) {
    Value security = g()[T("security")];
    Value it = Value::steal(PyObject_GetIter(security.get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value code = Value::steal(next);
        Value df = ContextInfo.attr(T("get_market_data"))
                       .call({list({T("close")})}, {{T("stock_code"), list({code})},
                                                    {T("period"), T("1d")},
                                                    {T("dividend_type"), T("front")},
                                                    {T("count"), Value(720)}});
        // The entry as it stands after the host's call.
        Value p = g()[T("paramObj")][code];
        Value closes = df[T("close")];
        Value price = float_at(closes, -1);
        p[T("ma5")] = mean3(last_n(closes, 5));
        p[T("ma10")] = mean3(last_n(closes, 10));
        Value rank = rt().percentileofscore.call({last_n(closes, 720), price});
        p[T("curPer")] = py_round(py_float(rank), 2);
        if (Value(p[T("isAutoParam")]) != T("是")) continue;
        automatic_mode(p, cat({p[T("name")], code}), price);
    }
    if (PyErr_Occurred()) throw PyError();
}

}  // namespace qv
