// A decimal value's digits as a binary integer or floating-point number: the
// one rule of every DECIMAL output into a numeric host type, whatever
// layout the value came in.
#pragma once

#include "Encoding/DecimalText.hpp"

namespace KELDOR {

// How a conversion went. On Overflow the result is not written.
enum class DecimalToNumber { Exact, FractionCut, Overflow };

// The integer part (cut toward zero) as Target, one of the signed and
// unsigned integers of 8 to 64 bits. Overflow when it lies outside
// Target's range, and for any negative value into an unsigned Target (also
// one between -1 and 0); FractionCut whenever the exponent is negative,
// even when the dropped digits are zeros. A zero coefficient is 0, Exact,
// whatever its sign and exponent.
template <class Target>
DecimalToNumber decimalToInteger(const DecimalDigits& digits, Target& result);

// The nearest double (ties to even). A value that does not fit a double,
// a non-zero one that would become 0 or infinite, is Overflow. A zero
// coefficient is +0.0.
DecimalToNumber decimalToDouble(const DecimalDigits& digits, double& result);

// The nearest float to that double. Overflow from the largest float's
// magnitude up and for non-zero magnitudes up to the smallest normal
// float, both bounds included.
DecimalToNumber decimalToFloat(const DecimalDigits& digits, float& result);

// One of the three, chosen by the result's type.
inline DecimalToNumber decimalToNumber(const DecimalDigits& digits, double& result) {
    return decimalToDouble(digits, result);
}
inline DecimalToNumber decimalToNumber(const DecimalDigits& digits, float& result) {
    return decimalToFloat(digits, result);
}
template <class Target>
DecimalToNumber decimalToNumber(const DecimalDigits& digits, Target& result) {
    return decimalToInteger(digits, result);
}

} // namespace KELDOR
