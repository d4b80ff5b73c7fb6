// The strategy log and the whole-day difference of two dates.
#include "common/files.h"
#include "common/globals.h"
#include "common/runtime.h"
#include "records/records.h"

namespace qv {

void write_log_file(const Value& ContextInfo, const Value& code, const Value& logText) {
    Value path = mode_file(ContextInfo, "quorvane_log.log");
    Value message = cat({code, py_str(logText)});
    Value params = g()[T("paramObj")];
    if (params.size() > 0 && params.contains(code)) {
        message = cat({params[code][T("name")], code, py_str(logText)});
    }
    // Stamped by datetime.datetime as found at load: the wall clock in the terminal (live, the bar's time);
    // a simulated terminal that loads the module gives it the run's clock there.
    Value stamp = rt().datetime.attr(T("now")).call().method(T("strftime"), {T("%Y-%m-%d %H:%M:%S")});
    append_text(path, cat({stamp, T(" "), message, T("\n")}));
    print(message);
}

Value getDays(const Value& startDate, const Value& endDate) {
    const Value& time = rt().time;
    auto seconds = [&](const Value& date) {
        Value parsed = time.attr(T("strptime")).call({date, T("%Y-%m-%d")});
        return py_int(time.attr(T("mktime")).call({parsed}));  // local midnight
    };
    Value start = seconds(startDate);
    Value end = seconds(endDate);
    Value diff = end - start;
    auto floordiv = [](const Value& a, int b) { return Value::steal(PyNumber_FloorDivide(a.get(), Value(b).get())); };
    return floordiv(floordiv(floordiv(diff, 60), 60), 24);
}

}  // namespace qv
