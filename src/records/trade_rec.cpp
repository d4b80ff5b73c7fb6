// The per-security trade record file: its name, and the rule that it begins with a buy.
#include "common/globals.h"
#include "common/guard.h"
#include "common/runtime.h"
#include "records/records.h"

namespace qv {

Value fileExist(const Value& pathFile) {
    // A whole number (int, numpy integer, anything with __index__) would open and
    // then close one of the host's own descriptors: it names no file.
    PyObject* p = pathFile.get();
    if (!PyUnicode_Check(p) && !PyBytes_Check(p)) {
        PyObject* index = PyNumber_Index(p);
        if (index) {
            Py_DECREF(index);
            return Value::boolean(false);
        }
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyError();
        PyErr_Clear();
    }
    try {
        Value f = builtin_open().call({pathFile, T("r")});
        f.method(T("close"));
        return Value::boolean(true);
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        return Value::boolean(false);
    }
}

void write_trade_rec(const Value& code, const Value& name, const Value& tradeDate, const Value& price,
                     const Value& amount) {
    (void)name;
    (void)tradeDate;
    (void)price;
    Value path = cat({T("./quorvane_trade_"), code, T(".csv")});
    Value header;
    if (!truth(fileExist(path))) {
        if (amount < 0) {
            print(cat({g()[T("paramObj")][code][T("name")], code, T("首次必须是买入")}));
            return;
        }
        header = T("代码    名称    交易时间    交易类型    交易价格    交易份额    交易金额（元）    "
                   "总购买成本（元）    持仓总份额    当前市值    累计盈亏    计划状态    对应买入时间    "
                   "对应买入金额    对应买入价格");
    }
    Value tradeType = amount < 0 ? T("卖出") : T("买入");
    // The record prepares its header and trade type; rows are not written.
    (void)header;
    (void)tradeType;
}

}  // namespace qv
