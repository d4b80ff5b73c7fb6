// Golden-ratio thresholds: a fraction of the move just made, by its amplitude.
#include "adjust/adjust.h"
#include "common/globals.h"

namespace qv {

namespace {

Value threshold(const Value& code, const Value& minPrice, const Value& maxPrice, const Value& reference,
                const Value& piece) {
    if (minPrice > maxPrice) return Value(0.002);
    Value d = maxPrice - minPrice;
    auto level = [&](double ratio) { return py_round(py_abs(Value(ratio) * d / reference), 4); };
    Value rate = level(0.382);
    Value label = T("正常");
    if (py_abs(d / reference) > Value(0.2)) {
        rate = level(0.236);
        label = T("大振幅");
    }
    if (py_abs(d / reference) < Value(0.03)) {
        rate = level(0.191);
        label = T("低波动精细化");
    }
    if (rate < Value(0.002)) rate = Value(0.002);
    Value name = g()[T("paramObj")][code][T("name")];
    print(cat({name, code, T(" "), label, piece, pct(rate), T("%")}));
    return rate;
}

}  // namespace

Value updateFallbackRate(const Value& code, const Value& minPrice, const Value& maxPrice) {
    return threshold(code, minPrice, maxPrice, maxPrice, T("回落阈值改为："));
}

Value updateReboundRate(const Value& code, const Value& minPrice, const Value& maxPrice) {
    return threshold(code, minPrice, maxPrice, minPrice, T("反弹阈值改为："));
}

}  // namespace qv
