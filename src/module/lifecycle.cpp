// The start-of-run work and the end-of-day save.
#include "adjust/adjust.h"
#include "common/globals.h"
#include "corporate/corporate.h"
#include "module/driver.h"
#include "state/persistence.h"

namespace qv {

void before_trading_start(const Value& ContextInfo, const Value& timetag_to_datetime) {
    (void)timetag_to_datetime;
    const Value& state = g();
    if (!(Value(state[T("first_run")]) == Value::boolean(true))) return;
    state[T("first_run")] = Value::boolean(false);
    read_param_file(ContextInfo);
    if (truth(state[T("param_is_ok")])) ContextInfo.method(T("set_universe"), {state[T("security")]});
    my_exrights(ContextInfo);
    if (truth(state[T("param_is_ok")])) {
        print(T("当前用户参数："));
        print(state[T("paramObj")]);
        print(T("当前系统参数："));
        print(state[T("otherParamObj")]);
    }
    updateUpPriceForAutoP(ContextInfo);
    print(tuple({state[T("barDatetime")], T("盘前处理完成\n")}));
}

void after_trading_end(const Value& ContextInfo) {
    if (truth(g()[T("param_is_ok")])) write_param_file(ContextInfo);
    print(T("盘后处理完成\n"));
}

}  // namespace qv
