#include "common/value.h"

#include <cmath>
#include <limits>

#include "common/number_text.h"
#include "common/runtime.h"

namespace qv {

Value::Value(int v) : Ref(Ref::steal(PyLong_FromLong(v))) {}
Value::Value(long long v) : Ref(Ref::steal(PyLong_FromLongLong(v))) {}
Value::Value(double v) : Ref(Ref::steal(PyFloat_FromDouble(v))) {}
Value::Value(const Item& item) : Value(item.get()) {}

namespace {

Value ascii(const char* s, std::size_t n) {
    return Value::steal(PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n)));
}

// An exact int that fits in 64 bits, read without a Python call.
bool small_int(PyObject* p, long long& n) {
    if (!PyLong_CheckExact(p)) return false;
    int overflow = 0;
    n = PyLong_AsLongLongAndOverflow(p, &overflow);
    return !overflow;
}

// An exact float, or an exact int that a double holds exactly (|n| <= 2^53): the number
// protocol gives the same result on the double then.
bool exact_double(PyObject* p, double& x) {
    if (PyFloat_CheckExact(p)) {
        x = PyFloat_AsDouble(p);
        return true;
    }
    long long n = 0;
    if (small_int(p, n) && n <= (1LL << 53) && n >= -(1LL << 53)) {
        x = static_cast<double>(n);
        return true;
    }
    return false;
}

// Both operands as doubles when at least one is a float (so that the result is a float, as
// the number protocol makes it) and both are held exactly.
bool float_operands(PyObject* a, PyObject* b, double& x, double& y) {
    return (PyFloat_CheckExact(a) || PyFloat_CheckExact(b)) && exact_double(a, x) && exact_double(b, y);
}

}  // namespace

Value Value::none() { return borrow(Py_None); }
Value Value::boolean(bool b) { return borrow(b ? Py_True : Py_False); }
Value Value::text(const char* s) { return steal(PyUnicode_FromString(s)); }
Value Value::text(const std::string& s) {
    return steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}
Value intern(const char* s) { return Value::steal(PyUnicode_InternFromString(s)); }

Item Value::operator[](const Value& key) const { return Item(*this, key); }

Value Value::attr(const Value& name) const { return steal(PyObject_GetAttr(get(), name.get())); }

static Value make_tuple(std::initializer_list<Value> items) {
    Value t = Value::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const Value& v : items) {
        Value item = v;  // SetItem steals a reference
        require(PyTuple_SetItem(t.get(), i++, item.release()));
    }
    return t;
}

Value Value::call(std::initializer_list<Value> args) const {
    Value a = make_tuple(args);
    return steal(PyObject_Call(get(), a.get(), nullptr));
}

Value Value::call(std::initializer_list<Value> args,
                  std::initializer_list<std::pair<Value, Value>> kwargs) const {
    Value a = make_tuple(args);
    Value kw = dict(kwargs);
    return steal(PyObject_Call(get(), a.get(), kw.get()));
}

Value Value::method(const Value& name, std::initializer_list<Value> args) const {
    return attr(name).call(args);
}

bool Value::contains(const Value& key) const {
    return require(PySequence_Contains(get(), key.get())) == 1;
}

void Value::del(const Value& key) const { require(PyObject_DelItem(get(), key.get())); }

Py_ssize_t Value::size() const {
    Py_ssize_t n = PyObject_Size(get());
    if (n < 0) throw PyError();
    return n;
}

Item& Item::operator=(const Value& v) {
    if (PyDict_CheckExact(obj_.get())) {
        require(PyDict_SetItem(obj_.get(), key_.get(), v.get()));
        return *this;
    }
    require(PyObject_SetItem(obj_.get(), key_.get(), v.get()));
    return *this;
}

Value Item::get() const {
    if (PyDict_CheckExact(obj_.get())) {
        // A plain dict: its own lookup, without the mapping protocol. A miss goes the
        // protocol's way, so that the KeyError is the interpreter's own.
        PyObject* found = PyDict_GetItemWithError(obj_.get(), key_.get());
        if (found) return Value::borrow(found);
        if (PyErr_Occurred()) throw PyError();
    }
    return Value::steal(PyObject_GetItem(obj_.get(), key_.get()));
}

// Floats (with an int a double holds exactly) are added, subtracted, multiplied and divided
// here as float's own operations do; everything else, and a division by zero (for its
// ZeroDivisionError), goes through the number protocol.
Value operator+(const Value& a, const Value& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return Value(x + y);
    return Value::steal(PyNumber_Add(a.get(), b.get()));
}

Value operator-(const Value& a, const Value& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return Value(x - y);
    return Value::steal(PyNumber_Subtract(a.get(), b.get()));
}

Value operator*(const Value& a, const Value& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return Value(x * y);
    return Value::steal(PyNumber_Multiply(a.get(), b.get()));
}

Value operator/(const Value& a, const Value& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y) && y != 0) return Value(x / y);
    return Value::steal(PyNumber_TrueDivide(a.get(), b.get()));
}

Value operator-(const Value& a) {
    if (PyFloat_CheckExact(a.get())) return Value(-PyFloat_AsDouble(a.get()));
    return Value::steal(PyNumber_Negative(a.get()));
}

// Numbers a double holds exactly compare as doubles, as float's own comparison does (NaN
// unequal to everything); the same object is equal to itself, as rich compare takes it.
static bool compare(const Value& a, const Value& b, int op) {
    double x, y;
    if (exact_double(a.get(), x) && exact_double(b.get(), y)) {
        bool same = a.is(b);
        switch (op) {
            case Py_LT: return x < y;
            case Py_LE: return x <= y;
            case Py_GT: return x > y;
            case Py_GE: return x >= y;
            case Py_EQ: return same || x == y;
            default: return !same && x != y;
        }
    }
    return require(PyObject_RichCompareBool(a.get(), b.get(), op)) == 1;
}
bool operator<(const Value& a, const Value& b) { return compare(a, b, Py_LT); }
bool operator<=(const Value& a, const Value& b) { return compare(a, b, Py_LE); }
bool operator>(const Value& a, const Value& b) { return compare(a, b, Py_GT); }
bool operator>=(const Value& a, const Value& b) { return compare(a, b, Py_GE); }
bool operator==(const Value& a, const Value& b) { return compare(a, b, Py_EQ); }
bool operator!=(const Value& a, const Value& b) { return compare(a, b, Py_NE); }

bool truth(const Value& v) { return require(PyObject_IsTrue(v.get())) == 1; }
Value py_abs(const Value& v) {
    if (PyFloat_CheckExact(v.get())) return Value(std::fabs(PyFloat_AsDouble(v.get())));
    return Value::steal(PyNumber_Absolute(v.get()));
}
Value py_round(const Value& v, int ndigits) {
    PyObject* p = v.get();
    if (ndigits >= 0) {
        // An int keeps itself; a float is rounded here as float.__round__ rounds it.
        if (PyLong_CheckExact(p)) return v;
        if (PyFloat_CheckExact(p) && ndigits <= kRoundDigitsMax) {
            double x = PyFloat_AsDouble(p);
            return Value(std::isfinite(x) ? round_digits(x, ndigits) : x);
        }
    }
    return rt().round.call({v, Value(ndigits)});
}

Value py_round(const Value& v) {
    PyObject* p = v.get();
    if (PyLong_CheckExact(p)) return v;
    if (PyFloat_CheckExact(p)) {
        double x = PyFloat_AsDouble(p);
        // NaN and the infinities take the interpreter's way, to its ValueError or OverflowError.
        if (std::isfinite(x)) return Value::steal(PyLong_FromDouble(round_half_even(x)));
    }
    return rt().round.call({v});
}
Value py_int(const Value& v) { return Value::steal(PyNumber_Long(v.get())); }
Value py_float(const Value& v) { return Value::steal(PyNumber_Float(v.get())); }
Value py_str(const Value& v) {
    PyObject* p = v.get();
    char buf[kNumberTextSize];
    if (PyFloat_CheckExact(p)) return ascii(buf, float_repr(buf, PyFloat_AsDouble(p)));
    long long n = 0;
    if (small_int(p, n)) return ascii(buf, int_text(buf, n));
    return Value::steal(PyObject_Str(p));
}
Value py_repr(const Value& v) { return Value::steal(PyObject_Repr(v.get())); }
Value pct(const Value& fraction) {
    PyObject* p = fraction.get();
    char buf[kNumberTextSize];
    if (PyFloat_CheckExact(p)) {
        double x = PyFloat_AsDouble(p) * 100.0;
        return ascii(buf, float_repr(buf, std::isfinite(x) ? round_digits(x, 2) : x));
    }
    long long n = 0;
    if (small_int(p, n) && n <= std::numeric_limits<long long>::max() / 100 &&
        n >= std::numeric_limits<long long>::min() / 100) {
        return ascii(buf, int_text(buf, n * 100));
    }
    return py_str(py_round(fraction * 100, 2));
}
Value slice(const Value& v, Py_ssize_t lo, Py_ssize_t hi) {
    return Value::steal(PySequence_GetSlice(v.get(), lo, hi));
}

Value cat(std::initializer_list<Value> pieces) {
    Value parts = Value::steal(PyTuple_New(static_cast<Py_ssize_t>(pieces.size())));
    Py_ssize_t i = 0;
    for (const Value& p : pieces) {
        Value piece = p;  // SetItem steals a reference
        require(PyTuple_SetItem(parts.get(), i++, piece.release()));
    }
    return Value::steal(PyUnicode_Join(T("").get(), parts.get()));
}

Value tuple(std::initializer_list<Value> items) { return make_tuple(items); }
Value list() { return Value::steal(PyList_New(0)); }
Value list(std::initializer_list<Value> items) {
    Value l = list();
    for (const Value& v : items) require(PyList_Append(l.get(), v.get()));
    return l;
}
Value dict() { return Value::steal(PyDict_New()); }
Value dict(std::initializer_list<std::pair<Value, Value>> items) {
    Value d = dict();
    for (const auto& kv : items) require(PyDict_SetItem(d.get(), kv.first.get(), kv.second.get()));
    return d;
}

bool is_text(const Value& v) { return PyUnicode_Check(v.get()); }
bool is_dict(const Value& v) { return PyDict_Check(v.get()); }

std::string utf8(const Value& text) {
    Value b = Value::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    char* data = nullptr;
    Py_ssize_t n = 0;
    require(PyBytes_AsStringAndSize(b.get(), &data, &n));
    return std::string(data, static_cast<size_t>(n));
}

void print(const Value& v) {
    Value f = builtin_print();
    Value::steal(PyObject_CallFunctionObjArgs(f.get(), v.get(), nullptr));
}

}  // namespace qv
