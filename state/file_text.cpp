#include "state/file_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/runtime.h"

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
    return rt().json_loads.call({cat({T("{"), t, T("}")})},
                                {{T("parse_constant"), *constant}, {T("parse_float"), *number}});
}

namespace {

// A finite double as Python's repr writes it: the shortest digits that read back as the same
// double; fixed notation with ".0" for a whole number, exponent notation ("1e-05", "1e+16")
// when the decimal point falls 4 or more places before the first digit or more than 16 after it.
void append_float(std::string& out, double d) {
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific);  // [-]d[.ddd]e±XX
    *res.ptr = '\0';
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits += *p;
    }
    int point = std::atoi(p + 1) + 1;  // value = 0.DIGITS x 10^point
    int n = static_cast<int>(digits.size());
    if (point <= -4 || point > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        int e = point - 1;
        out += e < 0 ? "e-" : "e+";
        if (std::abs(e) < 10) out += '0';
        out += std::to_string(std::abs(e));
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<size_t>(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point), std::string::npos);
    }
}

}  // namespace

void append_quoted(std::string& out, const Value& text) {
    static const char hex[] = "0123456789abcdef";
    std::string s = utf8(text);
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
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
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0x9C || static_cast<unsigned char>(s[i + 2]) == 0x9D)) {
            // U+201C / U+201D: the reader turns these into plain quotes, so they go escaped.
            out += static_cast<unsigned char>(s[i + 2]) == 0x9C ? "\\u201c" : "\\u201d";
            i += 2;
        } else if (c == 0xED && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
            // A lone surrogate cannot be encoded in the file: written as its escape.
            unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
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
            out += std::to_string(n);
        }
    } else if (PyFloat_Check(p)) {
        double d = PyFloat_AsDouble(p);
        if (std::isnan(d)) {
            out += "NaN";
        } else if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
        } else {
            append_float(out, d);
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
