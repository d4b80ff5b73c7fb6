// Owning references to Python objects and the single error channel.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

namespace qv {

// Thrown when a Python exception is set; the entry-point guard returns NULL for it.
struct PyError : std::exception {
    const char* what() const noexcept override { return "a Python exception is set"; }
};

inline PyObject* require(PyObject* p) {
    if (!p) throw PyError();
    return p;
}

inline int require(int status) {
    if (status < 0) throw PyError();
    return status;
}

// One owned reference. Built only by an explicit verb: steal() for a new
// reference, borrow() for a borrowed one. Never converts to a raw pointer on its own.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) { return Ref(require(p)); }
    static Ref borrow(PyObject* p) {
        Py_INCREF(require(p));
        return Ref(p);
    }
    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(const Ref& o) const noexcept { return p_ == o.p_; }
    bool is_none() const noexcept { return p_ == Py_None; }

protected:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace qv
