#include "state/file_text.h"

#include <cmath>

#include "common/number_text.h"
#include "common/runtime.h"
#include "state/schema.h"

namespace qv {

namespace {

// json's hooks: the NaN and Infinity tokens, and numbers beyond a double (1e400), are no
// numbers of the files; refusing them fails the parse as any other bad token does.
PyObject* refuse_constant(PyObject*, PyObject* token) {
    PyErr_Format(PyExc_ValueError, "%R is not a number of the file format", token);
    return nullptr;
}

PyObject* finite_float(PyObject*, PyObject* token) {
    PyObject* number = PyFloat_FromString(token);
    if (!number) return nullptr;
    double d = PyFloat_AsDouble(number);
    if (std::isfinite(d)) return number;
    Py_DECREF(number);
    PyErr_Format(PyExc_ValueError, "%R is too large for a number of the file format", token);
    return nullptr;
}

PyMethodDef refuse_constant_def = {"refuse_constant", refuse_constant, METH_O, nullptr};
PyMethodDef finite_float_def = {"finite_float", finite_float, METH_O, nullptr};

Value make_hook(PyMethodDef* def) { return Value::steal(PyCFunction_NewEx(def, nullptr, nullptr)); }

// The member names the strategy reads and writes in the records of the two files, as
// interned texts, by themselves: names[k] is the interned text equal to k.
PyObject* record_keys() {
    static PyObject* names = nullptr;
    if (!names) {
        Value d = dict();
        for (const Member* member : all_members()) {
            Value k = intern(member->key);
            require(PyDict_SetItem(d.get(), k.get(), k.get()));
        }
        names = d.release();  // kept for the process's life
    }
    return names;
}

// The record with the member names as the strategy's own interned texts, in the same order
// with the same values: the strategy's lookups then find each name at its first probe. The
// record itself when none of its keys is such a name under another object.
Value with_interned_keys(const Value& record) {
    PyObject* names = record_keys();
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool other = false;
    while (PyDict_Next(record.get(), &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return record;
        PyObject* name = PyDict_GetItemWithError(names, key);
        if (!name && PyErr_Occurred()) throw PyError();
        if (name && name != key) other = true;
    }
    if (!other) return record;
    Value copy = dict();
    pos = 0;
    while (PyDict_Next(record.get(), &pos, &key, &value)) {
        PyObject* name = PyDict_GetItemWithError(names, key);
        if (!name && PyErr_Occurred()) throw PyError();
        require(PyDict_SetItem(copy.get(), name ? name : key, value));
    }
    return copy;
}

}  // namespace

Value parse_member_list(const Value& text) {
    Value t = text;
    const std::pair<const char*, const char*> fullwidth[] = {
        {"\u201c", "\""}, {"\u201d", "\""}, {"\uff0c", ","}, {"\uff1a", ":"}};
    for (const auto& fw : fullwidth) {
        t = Value::steal(PyUnicode_Replace(t.get(), Value::text(fw.first).get(), Value::text(fw.second).get(), -1));
    }
    Py_ssize_t last = PyUnicode_Find(t.get(), T("}").get(), 0, t.size(), -1);
    if (last == -2) throw PyError();
    t = last < 0 ? T("") : slice(t, 0, last + 1);
    // Made once, kept for the process's life as the module's other constants are.
    static const Value* constant = new Value(make_hook(&refuse_constant_def));
    static const Value* number = new Value(make_hook(&finite_float_def));
    Value parsed = rt().json_loads.call({cat({T("{"), t, T("}")})},
                                        {{T("parse_constant"), *constant}, {T("parse_float"), *number}});
    if (PyDict_CheckExact(parsed.get())) {
        // Values replaced under the same keys: the set of keys stays as it is.
        Py_ssize_t pos = 0;
        PyObject* code = nullptr;
        PyObject* record = nullptr;
        while (PyDict_Next(parsed.get(), &pos, &code, &record)) {
            if (!PyDict_CheckExact(record)) continue;
            Value same = with_interned_keys(Value::borrow(record));
            if (same.get() != record) require(PyDict_SetItem(parsed.get(), code, same.get()));
        }
    }
    return parsed;
}

void append_quoted(std::string& out, const Value& text) {
    static const char hex[] = "0123456789abcdef";
    Value bytes = Value::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    char* data = nullptr;
    Py_ssize_t size = 0;
    require(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
    const size_t n = static_cast<size_t>(size);
    out += '"';
    size_t plain = 0;  // start of the run of bytes that go as they are
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        bool quote = c == 0xE2 && i + 2 < n && s[i + 1] == 0x80 && (s[i + 2] == 0x9C || s[i + 2] == 0x9D);
        bool surrogate = c == 0xED && i + 2 < n && s[i + 1] >= 0xA0;
        if (!(c == '"' || c == '\\' || c < 0x20 || quote || surrogate)) continue;
        out.append(data + plain, i - plain);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
            }
        } else if (quote) {
            // U+201C / U+201D: the reader turns these into plain quotes, so they go escaped.
            out += s[i + 2] == 0x9C ? "\\u201c" : "\\u201d";
            i += 2;
        } else {
            // A lone surrogate cannot be encoded in the file: written as its escape.
            unsigned cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
            i += 2;
        }
        plain = i + 1;
    }
    out.append(data + plain, n - plain);
    out += '"';
}

void append_value(std::string& out, const Value& v) {
    PyObject* p = v.get();
    if (p == Py_True || p == Py_False) {
        out += p == Py_True ? "true" : "false";
    } else if (p == Py_None) {
        out += "null";
    } else if (PyLong_Check(p)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (n == -1 && PyErr_Occurred()) throw PyError();
        if (overflow) {
            out += utf8(py_str(py_int(v)));
        } else {
            char buf[kNumberTextSize];
            out.append(buf, int_text(buf, n));
        }
    } else if (PyFloat_Check(p)) {
        double d = PyFloat_AsDouble(p);
        if (std::isnan(d)) {
            out += "NaN";
        } else if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
        } else {
            append_float_repr(out, d);
        }
    } else if (PyUnicode_Check(p)) {
        append_quoted(out, v);
    } else {
        // Other number kinds (a host's integer scalars) as integers, its other real
        // numbers (numpy's float32) as floats; anything else as JSON.
        PyObject* index = PyNumber_Index(p);
        if (index) {
            out += utf8(py_str(Value::steal(index)));
            return;
        }
        PyErr_Clear();
        static const Value* real = nullptr;
        if (!real) real = new Value(Value::steal(PyImport_ImportModule("numbers")).attr(T("Real")));
        if (require(PyObject_IsInstance(p, real->get()))) {
            append_value(out, py_float(v));
            return;
        }
        static const Value* dumps = nullptr;
        if (!dumps) dumps = new Value(Value::steal(PyImport_ImportModule("json")).attr(T("dumps")));
        out += utf8(dumps->call({v}));  // ASCII-only, so no character can disturb the reader
    }
}

}  // namespace qv
