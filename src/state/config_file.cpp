// The user configuration file: the first half of read_param_file and the sample.
#include "common/files.h"
#include "common/globals.h"
#include "common/guard.h"
#include "records/records.h"
#include "state/file_text.h"
#include "state/param_file.h"
#include "state/persistence.h"
#include "state/schema.h"

namespace qv {

namespace {

bool is_number(const Value& v) {
    PyObject* p = v.get();
    if (p == Py_True || p == Py_False) return false;
    return PyLong_Check(p) || PyFloat_Check(p);
}

// The message for the first value of a wrong kind; empty when every value is right. Checked
// once every required key is there: a value of another kind would fail or mislead every bar.
Value wrong_kind(const Value& record) {
    for (const Member* member : checked_members(File::Config)) {
        if (member->kind == Kind::Any) continue;
        Value key = Value::text(member->key);
        if (missing(record, key)) continue;  // only an optional key can be
        Value v = record[key];
        const char* says = nullptr;
        if (member->kind == Kind::Text) {
            if (!is_text(v)) says = "必须是文本";
        } else if (!is_number(v)) {
            says = "必须是数字";
        } else if (member->kind == Kind::NotNegative && v < Value(0)) {
            says = "不能是负数";
        }
        if (says) return cat({T("参数错误："), key, Value::text(says), T("，请检查quorvane_config.txt文件")});
    }
    return Value();
}

const char kSample[] =
    "\"512880.SH\":{\"name\":\"证券ETF\",\"planTotalShares\":0,\"isAutoParam\":\"否\",\"basePrice\":0.892,"
    "\"upPrice\":1,\"downPrice\":0.84,\"upGridRate\":0.01,\"downGridRate\":0.008,\"oneGridAmount\":1000,"
    "\"firstBuyFlag\":\"手工填写\",\"firstBuyGrids\":2,\"planPositionAmount\":2000},\n"
    "\"512660.SH\":{\"name\":\"军工ETF\",\"planTotalShares\":0,\"isAutoParam\":\"否\",\"basePrice\":1.067,"
    "\"upPrice\":1.3,\"downPrice\":1.041,\"upGridRate\":0.01,\"downGridRate\":0.008,\"oneGridAmount\":1000,"
    "\"firstBuyFlag\":\"手工填写\",\"firstBuyGrids\":3,\"planPositionAmount\":3000},\n";

// A fresh state without a configuration yet: the containers the rest of the start needs.
void ensure_containers() {
    const Value& state = g();
    if (!state.contains(T("paramObj"))) state[T("paramObj")] = dict();
    if (!state.contains(T("security"))) state[T("security")] = list();
    if (!state.contains(T("otherParamObj"))) state[T("otherParamObj")] = dict();
}

}  // namespace

bool missing(const Value& record, const Value& key) {
    return !record.contains(key) || Value(record[key]).is_none();
}

void writeDefaultConfigFile(const Value& ContextInfo) {
    Value path = mode_file(ContextInfo, "quorvane_config.txt");
    append_text(path, Value::text(kSample));
    print(cat({T("样例配置文件已生成，请修改"), path, T("后，重启策略！")}));
}

void read_param_file(const Value& ContextInfo) {
    ensure_containers();
    const Value& state = g();
    state[T("param_is_ok")] = Value::boolean(true);
    Value path = mode_file(ContextInfo, "quorvane_config.txt");
    Value text;
    try {
        text = read_text_keeping_encoding(path);
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        writeDefaultConfigFile(ContextInfo);
        state[T("param_is_ok")] = Value::boolean(false);
        return;
    }
    if (text.size() < 10) {
        print(tuple({T("计划全部完成或者参数错误，"), path, T("，请检查bin.x64目录！")}));
        state[T("param_is_ok")] = Value::boolean(false);
        return;
    }
    Value codes = list();
    try {
        Value parsed = parse_member_list(text);
        Value members = Value::steal(PyDict_Items(parsed.get()));
        for (Py_ssize_t i = 0, n = members.size(); i < n; ++i) {
            Value member = members[Value(static_cast<long long>(i))];
            Value code = member[0];
            Value record = member[1];
            require(PyList_Append(codes.get(), code.get()));
            if (!is_dict(record)) {
                PyErr_SetString(PyExc_TypeError, "a member of the configuration is not an object");
                throw PyError();
            }
            for (const Member* member : checked_members(File::Config)) {
                if (!member->required) continue;
                Value k = Value::text(member->key);
                if (missing(record, k)) {
                    write_log_file(ContextInfo, code,
                                   cat({T("参数错误："), k, T("不存在，请检查quorvane_config.txt文件")}));
                    state[T("param_is_ok")] = Value::boolean(false);
                    return;
                }
            }
            Value wrong = wrong_kind(record);
            if (wrong) {
                write_log_file(ContextInfo, code, wrong);
                PyErr_SetString(PyExc_TypeError, "a value of the configuration is of the wrong kind");
                throw PyError();
            }
            if (Value(record[T("upPrice")]) <= Value(record[T("downPrice")])) {
                write_log_file(ContextInfo, code, T("参数错误：上限价格不能小于下限价格，请检查quorvane_config.txt文件"));
                state[T("param_is_ok")] = Value::boolean(false);
            }
            if (missing(record, T("sellOnlyOneAtLoss"))) record[T("sellOnlyOneAtLoss")] = T("否");
        }
        state[T("paramObj")] = parsed;
        state[T("security")] = codes;
        print(T("用户参数读取成功"));
    } catch (const PyError&) {
        if (!clear_exception()) throw;
        write_log_file(ContextInfo, T(""), T("错误：用户参数错误，请检查quorvane_config.txt文件！"));
        state[T("param_is_ok")] = Value::boolean(false);
        return;
    }
    read_system_params(ContextInfo, codes);
}

}  // namespace qv
