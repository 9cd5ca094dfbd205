// The digits of a decimal value and its two text forms, the fixed form of a
// column with a scale and the free form, shared by every text output of
// DECIMAL values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Encoding/Decimal.hpp"

namespace KELDOR {

// A finite value's digits d1...dn (none for zero), its sign, exponent and
// integerDigits = n + exponent, the number of digits before the point.
struct DecimalDigits {
    unsigned char digit[40];
    int count;
    int exponent;
    int integerDigits;
    bool negative;

    explicit DecimalDigits(const Decimal& value);
    // magnitude x 10^exponent: up to 39 digits, more than a decimal holds.
    DecimalDigits(unsigned __int128 magnitude, int magnitudeExponent, bool negativeSign);
};

// Room for the free text form: sign, "0.", 64 zeros and the digits, or the
// exponent form.
constexpr std::size_t DECIMAL_FREE_TEXT_SIZE = 104;

// The free text form of a finite value, terminated, and its length: "0"
// for zero, plain notation ("-0.00123", "1.50", "1200") while at most 64
// places lie on either side of the point, beyond that one digit before the
// point with an exponent ("1.2E70") or "0." with the digits and an exponent
// ("0.12E-70"). Infinity and NaN have no digits: callers refuse them first.
std::size_t decimalFreeText(const DecimalDigits& digits, char (&text)[DECIMAL_FREE_TEXT_SIZE]);

// The fixed text form's length in characters, and whether the value has
// fraction digits beyond the scale, which the form cuts off (not rounded).
struct DecimalFixedText {
    std::int64_t length;
    bool fractionCut;
};

// The fixed text form with `scale` fraction digits: "-" for a negative
// value, the integer digits ("0" below one, zeros beyond the value's own
// digits), then for a scale above 0 "." and exactly `scale` fraction
// digits; a zero is "0" or "0." and `scale` zeros, without sign whatever
// its exponent. Every value has this form, however many integer digits it
// has. Writes its first `room` characters into `text`, no terminator.
DecimalFixedText decimalFixedText(const DecimalDigits& digits, int scale, char* text, std::int64_t room);

} // namespace KELDOR
