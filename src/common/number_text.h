// Number text as CPython writes it, computed in C++ for doubles and 64-bit integers:
// repr(float) (= str(float)), str(int), round(float, n) and round(float). The digits are
// correctly rounded both ways (shortest digits that read back as the same double; the
// decimal value of the exact binary number rounded half to even), as the interpreter's own.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

// Room for any text the functions below write.
constexpr std::size_t kNumberTextSize = 32;

// repr(x) of a double: the shortest digits, fixed notation with ".0" for a whole number,
// exponent notation ("1e-05", "1.5e+16") when the decimal point falls 4 or more places before
// the first digit or more than 16 after it; "nan", "inf", "-inf". Returns the length written.
std::size_t float_repr(char* out, double x);
void append_float_repr(std::string& out, double x);  // x finite

// str(n) of an integer.
std::size_t int_text(char* out, long long n);

// The largest ndigits that round_digits() takes.
constexpr int kRoundDigitsMax = 40;

// round(x, ndigits) of a finite double for 0 <= ndigits <= kRoundDigitsMax: x's exact value
// rounded to ndigits decimals, half to even, read back as the nearest double.
double round_digits(double x, int ndigits);

// round(x) of a finite double as a double holding a whole number: nearest, ties to even.
double round_half_even(double x);

}  // namespace qv
