#include "common/files.h"

#include "common/runtime.h"

namespace qv {

namespace {

// Runs cleanup while an exception propagates; the exception stays the one that propagates.
template <class Cleanup>
void keeping_error(Cleanup&& cleanup) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    try {
        cleanup();
    } catch (const PyError&) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

// Runs body(f) on open(path, mode); closes f on every way out.
template <class Body>
void with_file(const Value& path, const char* mode, Body&& body) {
    Value f = builtin_open().call({path, Value::text(mode)});
    try {
        body(f);
    } catch (const PyError&) {
        keeping_error([&] { f.method(T("close")); });
        throw;
    }
    f.method(T("close"));
}

Value os_fn(const Value& name) { return rt().os.attr(name); }

}  // namespace

Value read_text(const Value& path) {
    Value text;
    with_file(path, "r", [&](const Value& f) { text = f.method(T("read")); });
    return text;
}

void append_text(const Value& path, const Value& text) {
    with_file(path, "a", [&](const Value& f) { f.method(T("write"), {text}); });
}

void replace_text(const Value& path, const Value& text, bool sync) {
    Value part = cat({path, T(".part")});
    try {
        with_file(part, "w", [&](const Value& f) {
            f.method(T("write"), {text});
            if (sync) {
                f.method(T("flush"));
                os_fn(T("fsync")).call({f.method(T("fileno"))});
            }
        });
        os_fn(T("replace")).call({part, path});
    } catch (const PyError&) {
        // The target keeps its old content; the unfinished part file goes.
        keeping_error([&] { os_fn(T("unlink")).call({part}); });
        throw;
    }
    if (sync && rt().os.attr(T("name")) == T("posix")) {
        // Makes the rename itself durable: fsync the folder that holds the file.
        Value folder = rt().os.attr(T("path")).attr(T("dirname")).call({path});
        if (!truth(folder)) folder = T(".");
        Value fd = os_fn(T("open")).call({folder, rt().os.attr(T("O_RDONLY"))});
        try {
            os_fn(T("fsync")).call({fd});
        } catch (const PyError&) {
            keeping_error([&] { os_fn(T("close")).call({fd}); });
            throw;
        }
        os_fn(T("close")).call({fd});
    }
}

}  // namespace qv
