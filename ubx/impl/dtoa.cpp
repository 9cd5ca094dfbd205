// Significant decimal digits of doubles and the readable number text.
#include "ubx/impl/dtoa.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ubxc {

namespace {

// Enough digits to tell every double apart.
constexpr int kMaxDigits = 17;

struct Bits {
    bool negative;
    unsigned exponent;        // biased exponent field
    std::uint64_t fraction;   // 52 fraction bits
};

Bits bitsOf(double value) {
    std::uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    return {(word >> 63) != 0, static_cast<unsigned>((word >> 52) & 0x7FF),
            word & ((std::uint64_t{1} << 52) - 1)};
}

// The count correctly rounded significant digits of |value| (finite, not
// zero) into digits (no terminator); returns the decimal exponent k of
// 0.d1d2... x 10^k. count is 1 to kMaxDigits.
int roundedDigits(double value, int count, char* digits) {
    char text[48];
    const auto res = std::to_chars(text, text + sizeof text, std::fabs(value),
                                   std::chars_format::scientific, count - 1);
    // "d.ddde+XX" or, for one digit, "de+XX".
    const char* p = text;
    int n = 0;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exponent);
    return exponent + 1;
}

// Copies a NUL-terminated text to out and advances out.
void put(char*& out, const char* text) {
    while (*text != '\0') *out++ = *text++;
}

void putDigits(char*& out, const char* digits, int n) {
    std::memcpy(out, digits, static_cast<std::size_t>(n));
    out += n;
}

void putExponent(char*& out, char sign, int value) {
    *out++ = 'e';
    *out++ = sign;
    out = std::to_chars(out, out + 8, value).ptr;
}

// Lays out n digits with the decimal exponent k into text (large enough for
// any layout) and returns its length without terminator, or -1 when the
// fixed form would need more digits than n. bound is the smallest k that
// takes the exponent form. Values below 0.1 come with at most nDigit - 1
// digits.
int layout(const char* digits, int n, int k, bool negative, int nDigit, int bound, char* text) {
    char* out = text;
    if (negative) *out++ = '-';
    if (k <= 0) {
        put(out, "0.");
        if (k == 0) {
            putDigits(out, digits, n);
        } else {
            putDigits(out, digits, n);
            putExponent(out, '-', -k);
        }
    } else if (k < bound) {
        if (n <= k) return -1;
        putDigits(out, digits, k);
        *out++ = '.';
        putDigits(out, digits + k, n - k);
    } else {
        *out++ = digits[0];
        *out++ = '.';
        putDigits(out, digits + 1, (n < nDigit ? n : nDigit) - 1);
        putExponent(out, '+', k - 1);
    }
    return static_cast<int>(out - text);
}

}  // namespace

char* ecvt_r(double dNumber, int nDigit, int* decimalPtr, int* pSign, char* pBuffer,
             unsigned long bSize) {
    const Bits b = bitsOf(dNumber);
    *pSign = b.negative ? 1 : 0;
    *decimalPtr = 0;
    if (bSize <= 1) return nullptr;

    if (b.exponent == 0x7FF) {
        if (bSize <= 4) return nullptr;
        const char* text = (b.fraction >> 51) != 0 ? "QNaN"
                           : b.fraction != 0        ? "SNaN"
                           : bSize > 8              ? "Infinity"
                                                    : "Inf";
        std::memcpy(pBuffer, text, std::strlen(text) + 1);
        return pBuffer;
    }
    if (b.exponent == 0 && b.fraction == 0) {
        pBuffer[0] = '0';
        pBuffer[1] = '\0';
        return pBuffer;
    }

    int count = (nDigit < 0 || nDigit > kMaxDigits) ? kMaxDigits : nDigit;
    if (static_cast<unsigned long>(count) > bSize - 1) count = static_cast<int>(bSize - 1);
    char digits[kMaxDigits];
    // With no digit asked for, the exponent is still that of the value.
    *decimalPtr = roundedDigits(dNumber, count > 0 ? count : 1, digits);
    std::memcpy(pBuffer, digits, static_cast<std::size_t>(count));
    pBuffer[count] = '\0';
    return pBuffer;
}

char* dtoa(double dNumber, int nDigit, char* pBuffer, unsigned long bSize) {
    if (bSize <= 2 || nDigit <= 1) return nullptr;
    if (nDigit > kMaxDigits) nDigit = kMaxDigits;

    const Bits b = bitsOf(dNumber);
    char text[64];
    if (b.exponent == 0x7FF) {
        // Infinity keeps its sign; a NaN's sign bit means nothing.
        char* out = text;
        if (b.fraction == 0 && b.negative) *out++ = '-';
        int k, sign;
        const unsigned long room = bSize - static_cast<unsigned long>(out - text);
        if (room <= 1 || ecvt_r(dNumber, nDigit, &k, &sign, out, room) == nullptr) return nullptr;
        std::memcpy(pBuffer, text, std::strlen(text) + 1);
        return pBuffer;
    }

    const bool negative = b.negative;
    // The fixed form is used while the point falls inside the digits and the
    // buffer; beyond that the exponent form takes over.
    const unsigned long room = bSize + 1 + (negative ? 1 : 0);
    const int bound = static_cast<unsigned long>(nDigit) < room ? nDigit : static_cast<int>(room);

    char digits[kMaxDigits];
    int k = 0;
    int n;
    if (b.exponent == 0 && b.fraction == 0) {
        digits[0] = '0';
        n = 1;
    } else {
        n = static_cast<unsigned long>(nDigit) < bSize - 1 ? nDigit : static_cast<int>(bSize - 1);
        k = roundedDigits(dNumber, n, digits);
        // Values below 0.1 show one digit less; they are rounded to it, not cut.
        if (k < 0 && n > nDigit - 1) {
            n = nDigit - 1;
            k = roundedDigits(dNumber, n, digits);
        }
    }
    // Fewer digits, rounded afresh, until the text fits with its terminator.
    for (;;) {
        const int length = layout(digits, n, k, negative, nDigit, bound, text);
        if (length >= 0 && static_cast<unsigned long>(length) < bSize) {
            std::memcpy(pBuffer, text, static_cast<std::size_t>(length));
            pBuffer[length] = '\0';
            return pBuffer;
        }
        if (--n < 1) return nullptr;
        k = roundedDigits(dNumber, n, digits);
    }
}

}  // namespace ubxc
