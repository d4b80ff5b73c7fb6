#include "state/schema.h"

#include <algorithm>
#include <cstddef>

namespace qv {

namespace {

constexpr File C = File::Config;
constexpr File S = File::System;
constexpr File N = File::Neither;

// Each file's members in the order the save writes them.
const Member kMembers[] = {
    // key                  file checked required kind               written
    {"name",                 C,  1, true,  Kind::Text,        Written::AsIs},
    {"planTotalShares",      C, 12, true,  Kind::NotNegative, Written::AsIs},
    {"isAutoParam",          C, 11, true,  Kind::Text,        Written::AsIs},
    {"basePrice",            C,  7, true,  Kind::Number,      Written::AsIs},
    {"upPrice",              C,  2, true,  Kind::Number,      Written::AsIs},
    {"downPrice",            C,  3, true,  Kind::Number,      Written::AsIs},
    {"upGridRate",           C,  4, true,  Kind::NotNegative, Written::AsIs},
    // The strategy uses its absolute value.
    {"downGridRate",         C,  5, true,  Kind::Number,      Written::Absolute},
    {"oneGridAmount",        C,  6, true,  Kind::NotNegative, Written::AsIs},
    {"firstBuyFlag",         C,  9, true,  Kind::Text,        Written::AsIs},
    {"firstBuyGrids",        C,  8, true,  Kind::NotNegative, Written::AsIs},
    // The account's holding becomes the plan in live sales: a short account writes a negative
    // one, which must read back.
    {"planPositionAmount",   C, 10, true,  Kind::Number,      Written::AsIs},
    // Optional: the reader sets "否" where it is missing.
    {"sellOnlyOneAtLoss",    C, 13, false, Kind::Text,        Written::AsIs},

    {"code",                 S,  2, true,  Kind::Any,         Written::AsIs},
    {"fallbackRate",         S,  3, true,  Kind::Any,         Written::AsIs},
    {"reboundRate",          S,  4, true,  Kind::Any,         Written::AsIs},
    {"max_price",            S,  5, true,  Kind::Any,         Written::AsIs},
    {"min_price",            S,  6, true,  Kind::Any,         Written::AsIs},
    {"lastTradeType",        S,  7, true,  Kind::Any,         Written::AsIs},
    {"inflectPointRestart",  S,  1, true,  Kind::Any,         Written::AsIs},
    // The reader gives both their defaults when either is missing.
    {"lastCloseDate",        S,  0, false, Kind::Any,         Written::AsText},
    {"lastClosePrice",       S,  0, false, Kind::Any,         Written::AsIs},

    {"firstBuyAmount",       N,  0, false, Kind::Any,         Written::AsIs},
    {"firstBuyShares",       N,  0, false, Kind::Any,         Written::AsIs},
    {"ma5",                  N,  0, false, Kind::Any,         Written::AsIs},
    {"ma10",                 N,  0, false, Kind::Any,         Written::AsIs},
    {"curPer",               N,  0, false, Kind::Any,         Written::AsIs},
};

// The lists of a file: Config or System.
std::size_t index(File file) { return file == File::Config ? 0 : 1; }

struct Lists {
    std::vector<const Member*> saved[2];
    std::vector<const Member*> checked[2];
    std::vector<const Member*> all;
};

// Made on first use and kept for the process's life.
const Lists& lists() {
    static const Lists* made = [] {
        auto* l = new Lists();
        for (const Member& m : kMembers) {
            l->all.push_back(&m);
            if (m.file == File::Neither) continue;
            std::size_t f = index(m.file);
            l->saved[f].push_back(&m);
            if (m.checked > 0) l->checked[f].push_back(&m);
        }
        for (auto& checked : l->checked) {
            std::sort(checked.begin(), checked.end(),
                      [](const Member* a, const Member* b) { return a->checked < b->checked; });
        }
        return l;
    }();
    return *made;
}

}  // namespace

const std::vector<const Member*>& saved_members(File file) { return lists().saved[index(file)]; }
const std::vector<const Member*>& checked_members(File file) { return lists().checked[index(file)]; }
const std::vector<const Member*>& all_members() { return lists().all; }

}  // namespace qv
