// Texts of the two parameter files: what the readers parse and what the save writes.
#pragma once

#include <string>

#include "common/value.h"

namespace qv {

// Full-width quotes, comma and colon to ASCII; the text up to its last "}";
// wrapped in braces and parsed by the interpreter's json module (member
// order kept, integers apart from floats, a repeated member keeps its last
// value at its first place). NaN, Infinity and numbers beyond a double fail
// the parse.
Value parse_member_list(const Value& text);

// A value as the save writes it, valid JSON in every case: a text quoted and
// escaped where a raw character would make the file unreadable; an integer
// in decimal; a float as its shortest text (NaN and the infinities spelt as
// Python's json does, which the readers refuse); true, false, null.
void append_value(std::string& out, const Value& v);
// A text quoted and escaped.
void append_quoted(std::string& out, const Value& text);

}  // namespace qv
