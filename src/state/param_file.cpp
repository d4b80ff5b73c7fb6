#include "state/param_file.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/globals.h"
#include "common/guard.h"
#include "records/records.h"
#include "state/file_text.h"
#include "state/persistence.h"
#include "state/schema.h"

namespace qv {

namespace {

void append_member(std::string& out, const char* key, bool first) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void write_member(std::string& out, const Member& member, const Value& v) {
    switch (member.written) {
        case Written::AsIs: append_value(out, v); break;
        case Written::Absolute: append_value(out, py_abs(v)); break;
        case Written::AsText: append_quoted(out, py_str(v)); break;
    }
}

// One file's members as the save writes them, with their names as interned texts.
struct Members {
    const std::vector<const Member*>& rows;
    size_t count;
    const Value* names;
};

const Members& members_of(File file) {
    auto make = [](File f) {
        const std::vector<const Member*>& rows = saved_members(f);
        auto* names = new Value[rows.size()];
        for (size_t i = 0; i < rows.size(); ++i) names[i] = intern(rows[i]->key);
        return new Members{rows, rows.size(), names};
    };
    static const Members* config = make(File::Config);
    static const Members* system = make(File::System);
    return file == File::Config ? *config : *system;
}

// Kinds whose objects never change and whose text needs no Python code: the same object
// always makes the same text.
bool immutable_kind(PyObject* p) {
    return PyUnicode_CheckExact(p) || PyFloat_CheckExact(p) || PyLong_CheckExact(p) || PyBool_Check(p) ||
           p == Py_None;
}

// The line of the last save at one position, with the objects it was made from. They are
// held, so none of them can be freed and its address reused: a line that reads the very same
// objects again has the same text.
struct SavedLine {
    Value code;
    std::vector<Value> members;
    Value text;
};

// The lines of one file's last save, by position, and the whole text when every line of it
// was kept. Kept for the process's life (nothing is released after finalisation).
struct SavedFile {
    std::vector<SavedLine> lines;
    unsigned long long changes = 0;  // counts every line stored or dropped
    Value whole;
    unsigned long long whole_at = 0;  // changes when whole was made
};

SavedFile& saved_config() {
    static SavedFile* f = new SavedFile();
    return *f;
}

SavedFile& saved_system() {
    static SavedFile* f = new SavedFile();
    return *f;
}

void begin_line(std::string& out, const Value& code) {
    append_quoted(out, py_str(code));
    out += ":{";
}

void append_members(std::string& out, const Members& m, const std::vector<Value>& values, size_t from) {
    for (size_t i = from; i < values.size(); ++i) {
        append_member(out, m.rows[i]->key, i == 0);
        write_member(out, *m.rows[i], values[i]);
    }
}

// The members of a plain dict in one pass over its items, without a lookup per member: each
// key is the very interned text of a member name or not a member. A dict's reads run no
// Python code, so this reads what the lookups would. False (and members empty) when a member
// is not found so, or one is of a kind that is not kept: the caller then reads member by
// member, each text made right after its read.
bool scan_members(PyObject* record, const Members& m, std::vector<Value>& members) {
    if (!PyDict_CheckExact(record)) return false;
    members.assign(m.count, Value());
    size_t found = 0;
    size_t guess = 0;  // records usually hold the members in their written order
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (found < m.count && PyDict_Next(record, &pos, &key, &value)) {
        size_t i = guess < m.count && m.names[guess].get() == key ? guess : m.count;
        for (size_t j = 0; i == m.count && j < m.count; ++j) {
            if (m.names[j].get() == key) i = j;
        }
        if (i == m.count) continue;
        if (!immutable_kind(value)) break;
        members[i] = Value::borrow(value);
        ++found;
        guess = i + 1;
    }
    if (found == m.count) return true;
    members.clear();
    return false;
}

bool same_line(const SavedLine& saved, const Value& code, const std::vector<Value>& members) {
    if (!saved.code.is(code) || saved.members.size() != members.size()) return false;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!saved.members[i].is(members[i])) return false;
    }
    return true;
}

// One line per security: "code":{members},\n. A line whose code and members are the very
// objects of the line at its place in the last save is that line's text again; the others are
// made anew. The members are read in order, one read each, as always: what the host sees does
// not depend on what was kept. Between the reads Python code can run (a host's mapping, a
// member's own text) and even save again, so the kept lines are looked at and changed only
// where no Python code runs.
Value build_lines(const Value& security, const Value& records, const Members& m, SavedFile& saved) {
    const unsigned long long changes_before = saved.changes;
    unsigned long long own_changes = 0;
    bool all_kept = true;    // every line of this save is kept now
    bool all_reused = true;  // every line is the one kept at its place
    Value lines = list();
    size_t index = 0;
    std::string out;
    std::vector<Value> members;
    members.reserve(m.count);
    Value it = Value::steal(PyObject_GetIter(security.get()));
    while (PyObject* next = PyIter_Next(it.get())) {
        Value code = Value::steal(next);
        Value record = records[code];
        out.clear();
        members.clear();
        // A code or a member of a kind that is not kept: the line is made as it is read, each
        // member's text right after its read, in the order of the Python calls of old.
        bool making = !PyUnicode_CheckExact(code.get());
        // A plain dict's members in one pass; otherwise (or if that fails) one by one below.
        if (!making) scan_members(record.get(), m, members);
        if (making) begin_line(out, code);
        for (size_t i = members.size(); i < m.count; ++i) {
            Value v = record[m.names[i]];
            if (!making && !immutable_kind(v.get())) {
                // The members before it are of kept kinds: their text calls no Python code.
                making = true;
                begin_line(out, code);
                append_members(out, m, members, 0);
            }
            if (making) {
                append_member(out, m.rows[i]->key, i == 0);
                write_member(out, *m.rows[i], v);
            }
            members.push_back(std::move(v));
        }
        Value text;
        if (making) {
            out += "},\n";
            text = Value::text(out);
            all_kept = all_reused = false;
            if (index < saved.lines.size() && saved.lines[index].text) {
                saved.lines[index] = SavedLine();
                ++saved.changes;
                ++own_changes;
            }
        } else if (index < saved.lines.size() && same_line(saved.lines[index], code, members)) {
            text = saved.lines[index].text;
        } else {
            // Texts of kept kinds only: no Python code runs until the line is stored.
            begin_line(out, code);
            append_members(out, m, members, 0);
            out += "},\n";
            text = Value::text(out);
            if (saved.lines.size() <= index) saved.lines.resize(index + 1);
            saved.lines[index] = SavedLine{code, members, text};
            ++saved.changes;
            ++own_changes;
            all_reused = false;
        }
        require(PyList_Append(lines.get(), text.get()));
        ++index;
    }
    if (PyErr_Occurred()) throw PyError();
    if (saved.lines.size() > index) {
        saved.lines.resize(index);
        ++saved.changes;
        ++own_changes;
    }
    // No other save changed the kept lines while this one read its members.
    bool undisturbed = saved.changes == changes_before + own_changes;
    // Every line is the one kept, and the kept lines are those the last whole text was made of.
    if (all_reused && undisturbed && own_changes == 0 && saved.whole && saved.whole_at == saved.changes) {
        return saved.whole;
    }
    Value whole = Value::steal(PyUnicode_Join(T("").get(), lines.get()));
    if (all_kept && undisturbed) {
        saved.whole = whole;
        saved.whole_at = saved.changes;
    } else {
        saved.whole = Value();
    }
    return whole;
}

}  // namespace

Value default_system_entry(const Value& code) {
    return dict({{T("code"), code},
                 {T("fallbackRate"), Value(0.002)},
                 {T("reboundRate"), Value(0.002)},
                 {T("max_price"), Value(0)},
                 {T("min_price"), Value(999999)},
                 {T("lastTradeType"), T("买入")},
                 {T("inflectPointRestart"), T("半坡重启")},
                 {T("lastCloseDate"), T("20000101")},
                 {T("lastClosePrice"), Value(0)}});
}

void read_system_params(const Value& ContextInfo, const Value& codes) {
    const Value& state = g();
    Value path = mode_file(ContextInfo, "quorvane_param.tmp");
    Value damaged;  // the code of an entry that lacks a key
    try {
        Value parsed = parse_member_list(read_text(path));
        for (Py_ssize_t i = 0, n = codes.size(); i < n && !damaged; ++i) {
            Value code = codes[Value(static_cast<long long>(i))];
            if (missing(parsed, code)) {
                parsed[code] = default_system_entry(code);
                continue;
            }
            Value entry = parsed[code];
            if (!is_dict(entry)) {
                PyErr_SetString(PyExc_TypeError, "an entry of the parameter file is not an object");
                throw PyError();
            }
            if (missing(entry, T("lastCloseDate")) || missing(entry, T("lastClosePrice"))) {
                entry[T("lastCloseDate")] = T("20000101");
                entry[T("lastClosePrice")] = Value(0);
            }
            for (const Member* member : checked_members(File::System)) {
                if (member->required && missing(entry, Value::text(member->key))) {
                    damaged = code;
                    break;
                }
            }
        }
        if (damaged) {
            // Logging is part of the read: if it fails, the defaults of a failed read apply.
            write_log_file(ContextInfo, damaged, T(" 系统参数错误：请联系客服，检查quorvane_param.tmp文件"));
        } else {
            state[T("otherParamObj")] = parsed;
            print(T("系统参数读取成功"));
        }
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        damaged = Value();
        Value fresh = dict();
        for (Py_ssize_t i = 0, n = codes.size(); i < n; ++i) {
            Value code = codes[Value(static_cast<long long>(i))];
            fresh[code] = default_system_entry(code);
        }
        state[T("otherParamObj")] = fresh;
        print(T("系统参数读取错误，采用初始值！"));
    }
    if (damaged) {
        state[T("param_is_ok")] = Value::boolean(false);
        return;
    }
    Value security = state[T("security")];
    print(tuple({T("当前股票、基金数量："), Value(static_cast<long long>(security.size())), security}));
}

void write_param_file(const Value& ContextInfo) {
    const Value& state = g();
    Value security = state[T("security")];
    // Both texts are built before anything is written: a save that cannot be
    // built leaves both files as they were.
    Value config_text = build_lines(security, state[T("paramObj")], members_of(File::Config), saved_config());
    Value system_text = build_lines(security, state[T("otherParamObj")], members_of(File::System), saved_system());
    bool sync = !back_test(ContextInfo);
    // The configuration text is printed once its file is written: a file that
    // cannot be opened prints nothing.
    replace_text(mode_file(ContextInfo, "quorvane_config.txt"), config_text, sync);
    print(config_text);
    replace_text(mode_file(ContextInfo, "quorvane_param.tmp"), system_text, sync);
    print(T("参数保存成功"));
}

}  // namespace qv
