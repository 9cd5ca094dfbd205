// Locale-free readers of decimal floating-point text.
#include "ubx/impl/strtod.hpp"

#include "ubx/impl/c_locale.hpp"
#include "ubx/impl/digit.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <system_error>
#include <type_traits>

namespace ubxc {

namespace {

// Significant digits kept for the exact conversion. A point halfway between
// two neighbouring values of the type has at most about 770 significant
// digits for a double and 11520 for an 80-bit long double; keeping more than
// that, and remembering any further non-zero digit (appended as one extra
// "1"), rounds every text exactly as its full digits would.
template <typename T>
constexpr int kKeptDigits = std::is_same_v<T, long double> ? 11600 : 800;
// Beyond this decimal exponent every result is zero or infinity: the
// exponent written for the conversion is clamped to it.
constexpr long kExponentClamp = 100000;
// The exponent digits stop counting here, so that a + e cannot overflow
// (a grows by at most one per character of the text).
constexpr long kExponentDigitsLimit = 1000000000000000;

using impl::isDigit;

// A number read from text in the form "0.<digits>e<a>", the digits without
// leading zeros, ready for the exact conversion.
template <int Kept>
struct Normalised {
    bool negative = false;
    long a = 0;  // the decimal exponent: the value is 0.d1d2... x 10^a
    char text[Kept + 32];  // room for the digits, the exponent and a terminator
    char* end = nullptr;
};

// Reads the number at p into out; returns false when the text has no
// non-zero digit.
template <int Kept>
bool normalise(const char* p, Normalised<Kept>& out) {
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
        if (kept < Kept) {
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
    Normalised<kKeptDigits<T>> n;
    if (!normalise(text, n)) return T(0);
    T value = 0;
    if constexpr (std::is_same_v<T, long double>) {
        // The standard reader refuses subnormal long doubles; the C library's,
        // bound to the C locale, rounds them exactly as well.
        if (const locale_t c = impl::cLocale(); c != locale_t{}) {
            *n.end = '\0';
            value = strtold_l(n.text, nullptr, c);
            return n.negative ? -value : value;
        }
    }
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
