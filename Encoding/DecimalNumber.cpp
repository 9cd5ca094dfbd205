// Decimal digits into binary integers and floating-point numbers.
#include "Encoding/DecimalNumber.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace KELDOR {

// Builds the magnitude digit by digit in 128 bits and compares it with the limit after each step,
// so it stays far from wrapping and a huge exponent ends the loop early. 1E6111 into an int8_t
// goes 1, 10, 100, 1000 and stops there, above 127.
template <class Target>
DecimalToNumber decimalToInteger(const DecimalDigits& d, Target& result) {
    if (d.count == 0) {
        result = 0;
        return DecimalToNumber::Exact;
    }
    // Must come before the limit is used: for an unsigned Target that limit is 0, and -0.5 has no
    // integer digits to exceed it, so it would pass as 0 with FractionCut.
    if (d.negative && !std::numeric_limits<Target>::is_signed) return DecimalToNumber::Overflow;
    // The magnitude that the target can take on this side of zero.
    const unsigned __int128 limit =
        d.negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(std::numeric_limits<Target>::min())))
                   : static_cast<unsigned __int128>(std::numeric_limits<Target>::max());
    unsigned __int128 magnitude = 0;
    // Positions past the stored digits are the zeros of a positive exponent: 12E2 has count 2 and
    // integerDigits 4 and gives 1200. With integerDigits at or below 0, as for 0.05, no step runs
    // and the magnitude stays 0.
    for (int i = 0; i < d.integerDigits; ++i) {
        magnitude = magnitude * 10 + (i < d.count ? d.digit[i] : 0);
        if (magnitude > limit) return DecimalToNumber::Overflow;
    }
    // Negated in 128 bits, because the magnitude of the lowest value, 128 for int8_t, has no
    // positive counterpart in Target.
    result = d.negative ? static_cast<Target>(-static_cast<__int128>(magnitude)) : static_cast<Target>(magnitude);
    return d.exponent < 0 ? DecimalToNumber::FractionCut : DecimalToNumber::Exact;
}

// The template's body is visible only in this source file, so callers elsewhere link against these
// eight instantiations; a further Target needs its own line here.
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::int8_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::uint8_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::int16_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::uint16_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::int32_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::uint32_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::int64_t&);
template DecimalToNumber decimalToInteger(const DecimalDigits&, std::uint64_t&);

DecimalToNumber decimalToDouble(const DecimalDigits& d, double& result) {
    if (d.count == 0) {
        result = 0.0;
        return DecimalToNumber::Exact;
    }
    // "-digits e exponent", read by the C library, which rounds correctly.
    char text[64];
    int n = 0;
    if (d.negative) text[n++] = '-';
    for (int i = 0; i < d.count; ++i) text[n++] = static_cast<char>('0' + d.digit[i]);
    // Completes and terminates the text: -12.5 becomes "-125e-1". As it holds no point, the
    // locale's decimal separator cannot affect strtod.
    std::snprintf(text + n, sizeof text - n, "e%d", d.exponent);
    const double value = std::strtod(text, nullptr);
    // The coefficient is not zero here, so a result of 0.0 means the value was too small for a
    // double.
    if (value == 0.0 || std::isinf(value)) return DecimalToNumber::Overflow;
    result = value;
    return DecimalToNumber::Exact;
}

DecimalToNumber decimalToFloat(const DecimalDigits& d, float& result) {
    if (d.count == 0) {
        result = 0.0f;
        return DecimalToNumber::Exact;
    }
    double value = 0.0;
    if (decimalToDouble(d, value) == DecimalToNumber::Overflow) return DecimalToNumber::Overflow;
    const double magnitude = std::fabs(value);
    // Checked on the double before narrowing, since converting an out-of-range double to float is
    // undefined. min() is the smallest positive normal float, not the most negative one.
    if (magnitude >= std::numeric_limits<float>::max() || magnitude <= std::numeric_limits<float>::min())
        return DecimalToNumber::Overflow;
    result = static_cast<float>(value);
    return DecimalToNumber::Exact;
}

} // namespace KELDOR
