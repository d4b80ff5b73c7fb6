// Text files through the interpreter's open(), in the platform's default
// encoding, opened and closed inside each operation.
#pragma once

#include "common/value.h"

namespace qv {

Value read_text(const Value& path);                       // open(path).read()
void append_text(const Value& path, const Value& text);   // one write in mode 'a'
// Replaces path with text so that a crash leaves the old or the new file, never
// a cut one: the text goes to path + ".part" in the same folder, then
// os.replace puts it in place. With sync, the data and the rename reach the disk.
void replace_text(const Value& path, const Value& text, bool sync);

}  // namespace qv
