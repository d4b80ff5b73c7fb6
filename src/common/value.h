// Python values with Python's own semantics: the interpreter does the
// arithmetic, comparisons, rounding and text forms, so integers stay integers,
// a division gives a float and every text matches what the host shows.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "common/ref.h"

namespace qv {

class Item;

class Value : public Ref {
public:
    Value() noexcept = default;
    Value(const Ref& r) noexcept : Ref(r) {}  // NOLINT: a Ref is a Value
    Value(Ref&& r) noexcept : Ref(std::move(r)) {}  // NOLINT
    Value(int v);                                // NOLINT: Python int
    Value(long long v);                          // NOLINT: Python int
    Value(double v);                             // NOLINT: Python float
    Value(const Item& item);                     // NOLINT: reads the item

    static Value steal(PyObject* p) { return Value(Ref::steal(p)); }
    static Value borrow(PyObject* p) { return Value(Ref::borrow(p)); }
    static Value none();
    static Value boolean(bool b);
    static Value text(const char* utf8);
    static Value text(const std::string& utf8);

    // obj[key], read when used, assignable.
    Item operator[](const Value& key) const;
    Value attr(const Value& name) const;
    Value call(std::initializer_list<Value> args = {}) const;
    // Keyword arguments as (name, value) pairs.
    Value call(std::initializer_list<Value> args,
               std::initializer_list<std::pair<Value, Value>> kwargs) const;
    Value method(const Value& name, std::initializer_list<Value> args = {}) const;

    bool contains(const Value& key) const;  // key in obj
    void del(const Value& key) const;        // del obj[key]
    Py_ssize_t size() const;                 // len(obj)
};

// Item proxy for obj[key]: converts to a Value by reading, assignment writes.
class Item {
public:
    Item(Value obj, Value key) : obj_(std::move(obj)), key_(std::move(key)) {}
    Item(const Item&) = default;
    Item& operator=(const Value& v);
    Item& operator=(const Item& other) { return *this = Value(other); }
    Value get() const;
    Item operator[](const Value& key) const { return get()[key]; }
    void del(const Value& key) const { get().del(key); }
    bool contains(const Value& key) const { return get().contains(key); }

private:
    Value obj_;
    Value key_;
};

// Interned text constant, created on first use and kept for the process's life.
#define T(literal)                                                                   \
    ([]() -> const ::qv::Value& {                                                    \
        static const ::qv::Value* interned = new ::qv::Value(::qv::intern(literal)); \
        return *interned;                                                            \
    }())

Value intern(const char* utf8);

// Arithmetic and comparison through the number protocol and rich compare.
Value operator+(const Value& a, const Value& b);
Value operator-(const Value& a, const Value& b);
Value operator*(const Value& a, const Value& b);
Value operator/(const Value& a, const Value& b);  // true division
Value operator-(const Value& a);
bool operator<(const Value& a, const Value& b);
bool operator<=(const Value& a, const Value& b);
bool operator>(const Value& a, const Value& b);
bool operator>=(const Value& a, const Value& b);
bool operator==(const Value& a, const Value& b);
bool operator!=(const Value& a, const Value& b);

bool truth(const Value& v);           // bool(v)
Value py_abs(const Value& v);         // abs(v)
Value py_round(const Value& v, int ndigits);  // round(v, n): keeps the kind
Value py_round(const Value& v);       // round(v): an int, ties to even
Value py_int(const Value& v);         // int(v): truncation toward zero
Value py_float(const Value& v);       // float(v): host numbers become Python floats
Value py_str(const Value& v);         // str(v): number text, text form
Value py_repr(const Value& v);        // repr(v)
Value pct(const Value& fraction);     // str(round(x * 100, 2))
Value slice(const Value& v, Py_ssize_t lo, Py_ssize_t hi);  // v[lo:hi]

// Concatenation of texts (each piece must be a text, as with Python's +).
Value cat(std::initializer_list<Value> pieces);
Value tuple(std::initializer_list<Value> items);
Value list();
Value list(std::initializer_list<Value> items);
Value dict();
// A dict with the given (key, value) pairs in order.
Value dict(std::initializer_list<std::pair<Value, Value>> items);

bool is_text(const Value& v);
bool is_dict(const Value& v);
std::string utf8(const Value& text);  // the text as UTF-8 (surrogates passed through)

// One console line through the interpreter's print.
void print(const Value& v);

}  // namespace qv
