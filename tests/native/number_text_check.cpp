// The number text of src/common/number_text.cpp without Python, for another platform's build of
// it (the MinGW cross build run under wine): reads doubles (8 bytes, little-endian) from the
// file argv[1] and prints one line each: repr(x), then for a finite x repr(round(x, n)) for n
// from 0 to 6 and repr(float(round(x))). tests/reliability/test_number_text.py --program runs it.
#include <cmath>
#include <cstdio>

#include "common/number_text.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    double x;
    char buf[64];
    while (std::fread(&x, 8, 1, f) == 1) {
        std::fwrite(buf, 1, qv::float_repr(buf, x), stdout);
        if (std::isfinite(x)) {
            for (int n = 0; n <= 6; ++n) {
                std::fputc(' ', stdout);
                std::fwrite(buf, 1, qv::float_repr(buf, qv::round_digits(x, n)), stdout);
            }
            std::fputc(' ', stdout);
            double whole = qv::round_half_even(x);
            if (whole == 0) whole = 0;  // an int has no negative zero
            std::fwrite(buf, 1, qv::float_repr(buf, whole), stdout);
        }
        std::fputc('\n', stdout);
    }
    std::fclose(f);
    return 0;
}
