// The digits of a decimal value and its free text form, shared by every
// text output of DECIMAL values.
#pragma once

#include <cstddef>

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

} // namespace KELDOR
