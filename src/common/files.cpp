#include "common/files.h"

#include <map>
#include <string>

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

// Runs body(f) on open(path, mode[, encoding=...]); closes f on every way out. Without
// an encoding, open() uses the platform's default.
template <class Body>
void with_file(const Value& path, const char* mode, const char* encoding, Body&& body) {
    Value f = encoding ? builtin_open().call({path, Value::text(mode)}, {{T("encoding"), Value::text(encoding)}})
                       : builtin_open().call({path, Value::text(mode)});
    try {
        body(f);
    } catch (const PyError&) {
        keeping_error([&] { f.method(T("close")); });
        throw;
    }
    f.method(T("close"));
}

Value os_fn(const Value& name) { return rt().os.attr(name); }

// The encoding a file read by read_text_keeping_encoding was in, by absolute path (the
// working directory may change between a read and a save); absent: the platform's.
const char* const kUtf8 = "utf-8";
const char* const kUtf8Mark = "utf-8-sig";  // written with the byte-order mark in front
std::map<std::string, const char*>& remembered() {
    static std::map<std::string, const char*> encodings;
    return encodings;
}

std::string abspath(const Value& path) { return utf8(rt().os.attr(T("path")).attr(T("abspath")).call({path})); }

// os.path.abspath(path), which every save asks twice. For a path of the form "./name" (the
// module's own) it is the working directory joined with the name, so it is remembered by
// the two texts; a save asks the working directory only.
std::string file_key(const Value& path) {
    if (!PyUnicode_CheckExact(path.get()) || require(static_cast<int>(PyUnicode_Tailmatch(
                                                  path.get(), T("./").get(), 0, 2, -1))) != 1) {
        return abspath(path);
    }
    static auto* keys = new std::map<std::pair<std::string, std::string>, std::string>();
    std::pair<std::string, std::string> at(utf8(rt().os.attr(T("getcwd")).call()), utf8(path));
    auto known = keys->find(at);
    if (known != keys->end()) return known->second;
    std::string key = abspath(path);
    if (keys->size() >= 64) keys->clear();  // a few paths in a few folders; bounded all the same
    keys->emplace(std::move(at), key);
    return key;
}

// os.replace(part, path), tried again while it fails with PermissionError: on Windows
// another program (an editor, a spreadsheet, a virus scan) that holds the target open
// without delete sharing makes it fail until it lets go. About a second in all; then a
// PermissionError that names the file.
void replace_retrying(const Value& part, const Value& path) {
    static const double kWaits[] = {0.05, 0.1, 0.15, 0.2, 0.25, 0.25};
    const size_t retries = sizeof kWaits / sizeof *kWaits;
    Value permission_error = rt().builtins.attr(T("PermissionError"));
    for (size_t attempt = 0;; ++attempt) {
        try {
            os_fn(T("replace")).call({part, path});
            return;
        } catch (const PyError&) {
            if (!PyErr_ExceptionMatches(permission_error.get())) throw;
            if (attempt == retries) {
                PyObject *type, *value, *tb;
                PyErr_Fetch(&type, &value, &tb);
                PyErr_NormalizeException(&type, &value, &tb);
                Value cause = Value::steal(value);
                Py_XDECREF(type);
                Py_XDECREF(tb);
                Value message = cat({T("无法保存"), path, T("：文件被其他程序打开占用（编辑器、表格软件或杀毒软件），"
                                                            "已重试约1秒；原文件未改动，关闭该程序后下次保存即可写入（"),
                                     py_str(cause), T("）")});
                Value error = permission_error.call({message});
                PyException_SetCause(error.get(), cause.release());
                PyErr_SetObject(permission_error.get(), error.get());
                throw PyError();
            }
            PyErr_Clear();
        }
        rt().time.attr(T("sleep")).call({Value(kWaits[attempt])});
    }
}

}  // namespace

Value read_text(const Value& path) {
    Value text;
    with_file(path, "r", nullptr, [&](const Value& f) { text = f.method(T("read")); });
    return text;
}

Value read_text_keeping_encoding(const Value& path) {
    std::string key = file_key(path);
    remembered().erase(key);
    Value text;
    const char* encoding = kUtf8;
    try {
        with_file(path, "r", kUtf8, [&](const Value& f) { text = f.method(T("read")); });
    } catch (const PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw;
        PyErr_Clear();
        return read_text(path);
    }
    if (slice(text, 0, 1) == T("\xef\xbb\xbf")) {  // U+FEFF, the byte-order mark
        text = slice(text, 1, text.size());
        encoding = kUtf8Mark;
    }
    remembered()[key] = encoding;
    return text;
}

void append_text(const Value& path, const Value& text) {
    with_file(path, "a", nullptr, [&](const Value& f) { f.method(T("write"), {text}); });
}

void replace_text(const Value& path, const Value& text, bool sync) {
    Value part = cat({path, T(".part")});
    auto known = remembered().find(file_key(path));
    const char* encoding = known == remembered().end() ? nullptr : known->second;
    try {
        with_file(part, "w", encoding, [&](const Value& f) {
            f.method(T("write"), {text});
            if (sync) {
                f.method(T("flush"));
                os_fn(T("fsync")).call({f.method(T("fileno"))});
            }
        });
        replace_retrying(part, path);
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
