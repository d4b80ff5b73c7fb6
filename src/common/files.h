// Text files through the interpreter's open(), opened and closed inside each operation.
#pragma once

#include "common/value.h"

namespace qv {

Value read_text(const Value& path);                       // open(path).read(), the platform's encoding
// The configuration's reading: a file that is valid UTF-8 is read as UTF-8 (a leading
// byte-order mark taken off), any other in the platform's encoding, as read_text does.
// The encoding is remembered for that file: replace_text writes it back the same way.
Value read_text_keeping_encoding(const Value& path);
void append_text(const Value& path, const Value& text);   // one write in mode 'a'
// Replaces path with text so that a crash leaves the old or the new file, never
// a cut one: the text goes to path + ".part" in the same folder, then
// os.replace puts it in place, retried for about a second while another program
// holds the file open (Windows refuses to replace it then). With sync, the data
// and the rename reach the disk.
void replace_text(const Value& path, const Value& text, bool sync);

}  // namespace qv
