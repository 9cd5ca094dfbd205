// Locale-free readers of decimal floating-point text.
#include "ubx/impl/strtod.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace ubxc {

namespace {

// Significant digits kept for the exact conversion. Deciding the rounding of
// a double or an 80-bit long double never needs more than about 770 of them
// as long as any further non-zero digit is remembered (it is appended as one
// extra "1": it only breaks a tie that the kept digits would form).
constexpr int kKeptDigits = 800;
// Beyond this decimal exponent every result is zero or infinity: the
// exponent written for the conversion is clamped to it.
constexpr long kExponentClamp = 100000;
// The exponent digits stop counting here, so that a + e cannot overflow
// (a grows by at most one per character of the text).
constexpr long kExponentDigitsLimit = 1000000000000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number read from text in the form "0.<digits>e<a>", the digits without
// leading zeros, ready for the exact conversion.
struct Normalised {
    bool negative = false;
    long a = 0;  // the decimal exponent: the value is 0.d1d2... x 10^a
    char text[kKeptDigits + 32];
    const char* end = nullptr;
};

// Reads the number at p into out; returns false when the text has no
// non-zero digit.
bool normalise(const char* p, Normalised& out) {
    if (*p == '+' || *p == '-') out.negative = (*p++ == '-');

    char* digits = out.text + 2;  // after "0."
    int kept = 0;
    bool dropped = false;         // a non-zero digit beyond the kept ones
    long a = 0;                   // 0.d1d2... x 10^a
    bool seenPoint = false;
    bool significant = false;
    for (;; ++p) {
        if (*p == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (!isDigit(*p)) break;
        if (!significant) {
            if (*p == '0') {
                // zeros between the point and the first digit
                if (seenPoint) --a;
                continue;
            }
            significant = true;
        }
        if (!seenPoint) ++a;
        if (kept < kKeptDigits) {
            digits[kept++] = *p;
        } else if (*p != '0') {
            dropped = true;
        }
    }
    if (!significant) return false;

    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == ' ' || *q == '+' || *q == '-') negativeExponent = (*q++ == '-');
        if (isDigit(*q)) {
            long e = 0;
            for (; isDigit(*q); ++q) {
                if (e < kExponentDigitsLimit) e = e * 10 + (*q - '0');
            }
            a += negativeExponent ? -e : e;
        }
    }
    if (a > kExponentClamp) a = kExponentClamp;
    if (a < -kExponentClamp) a = -kExponentClamp;

    if (dropped) digits[kept++] = '1';
    out.text[0] = '0';
    out.text[1] = '.';
    char* end = digits + kept;
    *end++ = 'e';
    end = std::to_chars(end, out.text + sizeof out.text, a).ptr;
    out.end = end;
    out.a = a;
    return true;
}

template <typename T>
T readDecimal(const char* text) {
    Normalised n;
    if (!normalise(text, n)) return T(0);
    T value = 0;
    const auto res = std::from_chars(n.text, n.end, value, std::chars_format::scientific);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: a value of 1 or more overflowed, a value
        // below 1 underflowed.
        value = n.a > 0 ? std::numeric_limits<T>::infinity() : T(0);
    }
    return n.negative ? -value : value;
}

}  // namespace

double strtod(const char* text) { return readDecimal<double>(text); }

float strtof(const char* text) { return readDecimal<float>(text); }

long double strtold(const char* text) { return readDecimal<long double>(text); }

}  // namespace ubxc
