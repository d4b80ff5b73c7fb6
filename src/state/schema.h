// The members of the records of the two files, in one table (state/schema.cpp): which file
// holds each, where the reader checks it, what kind it must be, how the save writes it.
#pragma once

#include <vector>

namespace qv {

enum class File {
    Config,   // the user configuration file, g['paramObj']
    System,   // the system parameter file, g['otherParamObj']
    Neither,  // set in a user record by the strategy, saved in neither file
};

// What the reader of the configuration accepts.
enum class Kind { Any, Text, Number, NotNegative };

// How the save writes a value.
enum class Written {
    AsIs,      // as its own kind
    Absolute,  // its absolute value
    AsText,    // its text form, quoted
};

struct Member {
    const char* key;
    File file;
    int checked;    // its place in the reader's checks of its file (1 first; 0 not checked)
    bool required;  // a record without it is refused
    Kind kind;
    Written written;
};

// A file's members (Config or System) in the order the save writes them.
const std::vector<const Member*>& saved_members(File file);
// A file's members that the reader checks, in the order it checks them: the first one missing,
// or of the wrong kind, is the one reported.
const std::vector<const Member*>& checked_members(File file);
// Every member of the table, of either file or of neither.
const std::vector<const Member*>& all_members();

}  // namespace qv
