#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace qv {

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of a positive finite a without leading or trailing zeros, and where the decimal
// point goes: a = 0.DIGITS x 10^point.
struct Digits {
    char d[24];
    int n = 0;
    int point = 0;
};

// a as a decimal of at most 15 digits, m x 10^-k, when m / 10^k reads back as a: m and 10^k
// are exact doubles, so the division is the correctly rounded value of that decimal. No other
// decimal of 15 digits or fewer reads back as the same double, so these are repr's digits.
bool short_digits(double a, Digits& out) {
    for (int k = 0; k <= 17; ++k) {
        double y = a * kPow10[k];
        if (!(y < 1e15)) return false;
        double m = std::floor(y + 0.5);
        if (m == 0 || m / kPow10[k] != a) continue;
        auto whole = static_cast<unsigned long long>(m);
        char* end = std::to_chars(out.d, out.d + sizeof out.d, whole).ptr;
        int len = static_cast<int>(end - out.d);
        out.point = len - k;
        while (len > 1 && out.d[len - 1] == '0') --len;
        out.n = len;
        return true;
    }
    return false;
}

// The shortest digits that read back as a, by to_chars.
void shortest_digits(double a, Digits& out) {
    char buf[kNumberTextSize];
    const char* end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific).ptr;
    const char* p = buf;
    out.n = 0;
    out.d[out.n++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p) out.d[out.n++] = *p;
    }
    ++p;  // 'e'
    bool negative = *p++ == '-';
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    out.point = (negative ? -e : e) + 1;
}

}  // namespace

std::size_t float_repr(char* out, double x) {
    char* o = out;
    if (std::isnan(x)) {
        std::memcpy(o, "nan", 3);
        return 3;
    }
    if (std::signbit(x)) *o++ = '-';
    double a = std::fabs(x);
    if (std::isinf(a)) {
        std::memcpy(o, "inf", 3);
        return static_cast<std::size_t>(o - out) + 3;
    }
    if (a == 0) {
        std::memcpy(o, "0.0", 3);
        return static_cast<std::size_t>(o - out) + 3;
    }
    Digits dg;
    if (!short_digits(a, dg)) shortest_digits(a, dg);
    const char* digits = dg.d;
    const int n = dg.n;
    const int point = dg.point;
    if (point <= -4 || point > 16) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
            o += n - 1;
        }
        int shown = point - 1;
        *o++ = 'e';
        *o++ = shown < 0 ? '-' : '+';
        if (shown < 0) shown = -shown;
        if (shown < 10) *o++ = '0';
        o = std::to_chars(o, o + 4, shown).ptr;
    } else if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -point; ++i) *o++ = '0';
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
    } else if (point >= n) {
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        for (int i = n; i < point; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<std::size_t>(point));
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, static_cast<std::size_t>(n - point));
        o += n - point;
    }
    return static_cast<std::size_t>(o - out);
}

void append_float_repr(std::string& out, double x) {
    char buf[kNumberTextSize];
    out.append(buf, float_repr(buf, x));
}

std::size_t int_text(char* out, long long n) {
    return static_cast<std::size_t>(std::to_chars(out, out + kNumberTextSize, n).ptr - out);
}

double round_digits(double x, int ndigits) {
    if (ndigits < static_cast<int>(sizeof kPow10 / sizeof *kPow10)) {
        // x x 10^n in doubles is within 2^-53 of its exact value: unless that lands near a
        // half, the exact value rounds the same way, to a whole number r below 2^52, and
        // r / 10^n is the correctly rounded double of the decimal, as reading it back gives.
        double y = std::fabs(x) * kPow10[ndigits];
        if (y < 4503599627370496.0) {  // 2^52
            double whole = std::floor(y);
            double fraction = y - whole;  // exact
            if (std::fabs(fraction - 0.5) > y * 0x1p-50) {
                double r = fraction < 0.5 ? whole : whole + 1;
                return std::copysign(r, x) / kPow10[ndigits];
            }
        }
    }
    // Sign, up to 309 integer digits, the point and the decimals.
    char buf[320 + kRoundDigitsMax];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    double rounded = x;
    if (r.ec == std::errc()) std::from_chars(buf, r.ptr, rounded);
    return rounded;
}

double round_half_even(double x) {
    double rounded = std::round(x);
    if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
    return rounded;
}

}  // namespace qv
