// The module's globals: the strategy state dictionary g adopted from the host, the module
// object that mirrors it, and what the run's mode decides (back-test or live, the file names).
// Every subsystem reads them; they sit here, under all of them.
#pragma once

#include <initializer_list>

#include "common/value.h"

namespace qv {

// The module's global g; NameError until handlebar or order_callback has set it.
const Value& g();
void adopt_state(const Value& g_in);
void set_module(const Value& module);  // the module object, for its attribute g

bool back_test(const Value& ContextInfo);  // ContextInfo.do_back_test

// "./" + ("test_" in a back-test) + base
Value mode_file(const Value& ContextInfo, const char* base);

// "barDatetime code" prefixed texts, as most of the strategy's lines begin.
Value bar_line(const Value& code, std::initializer_list<Value> rest);

}  // namespace qv
