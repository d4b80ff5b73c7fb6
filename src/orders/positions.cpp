// The account's position in one security, and removal of a finished security.
#include "common/globals.h"
#include "orders/orders.h"

namespace qv {

Value getCodeCurPosition(const Value& ContextInfo, const Value& code, const Value& get_trade_detail_data) {
    Value volume = 0;
    Value openPrice = 0;
    Value records = get_trade_detail_data.call({ContextInfo.attr(T("accID")), T("stock"), T("position")});
    Value it = Value::steal(PyObject_GetIter(records.get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value record = Value::steal(next);
        Value recordCode = cat({record.attr(T("m_strInstrumentID")), T("."), record.attr(T("m_strExchangeID"))});
        // Every match is taken: the last one wins.
        if (recordCode == code) {
            volume = record.attr(T("m_nVolume"));
            openPrice = record.attr(T("m_dOpenPrice"));
        }
    }
    if (PyErr_Occurred()) throw PyError();
    return dict({{T("m_nVolume"), volume}, {T("m_dOpenPrice"), openPrice}});
}

void delSecurity(const Value& code) {
    // A new list: a pass of the bar driver over the old one runs to its end.
    Value kept = list();
    Value it = Value::steal(PyObject_GetIter(Value(g()[T("security")]).get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value c = Value::steal(next);
        if (c != code) require(PyList_Append(kept.get(), c.get()));
    }
    if (PyErr_Occurred()) throw PyError();
    g()[T("security")] = kept;
}

}  // namespace qv
