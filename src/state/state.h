// The strategy state dictionary g, adopted from the host, and the file names by mode.
#pragma once

#include "common/value.h"

namespace qv {

// The module's global g; NameError until handlebar or order_callback has set it.
const Value& g();
void adopt_state(const Value& g_in);
void set_module(const Value& module);  // the module object, for its attribute g

bool back_test(const Value& ContextInfo);  // ContextInfo.do_back_test

// "./" + ("test_" in a back-test) + base
Value mode_file(const Value& ContextInfo, const char* base);

// A pending-order record for code: present in g['order_status'] and not None.
bool has_pending_order(const Value& code);

}  // namespace qv
