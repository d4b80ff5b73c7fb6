#include "common/host_data.h"

namespace qv {

Value positional(const Value& seq) {
    if (require(PyObject_HasAttr(seq.get(), T("iloc").get()))) return seq.attr(T("iloc"));
    return seq;
}

Value float_at(const Value& seq, long long i) { return py_float(positional(seq)[Value(i)]); }

Value last_n(const Value& seq, long long n) {
    Value start = Value(-n);
    Value s = Value::steal(PySlice_New(start.get(), Py_None, Py_None));
    return positional(seq)[s];
}

}  // namespace qv
