// Every entry point runs inside guard(): no C++ exception reaches the interpreter.
#pragma once

#include <new>
#include <stdexcept>

#include "common/ref.h"

namespace qv {

template <class Body>
PyObject* guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const PyError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
    return nullptr;
}

// At a step whose errors the strategy turns into a message or a default:
// clears a pending Exception (not SystemExit or KeyboardInterrupt) and returns
// true, or returns false and leaves anything else pending for the caller.
inline bool clear_exception() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

}  // namespace qv
