// ODBC numeric conversions of the decimal value type and of ASCII text.
#include "Encoding/SQLNumeric.hpp"

#include <cstring>

#include "Encoding/NumberText.hpp"

namespace KELDOR {
namespace {

using uint128 = unsigned __int128;

// Converts between the decimal type and the ODBC numeric structure in both directions, and parses
// ASCII text into the structure. The conversions meet in a 128-bit magnitude, which storeMagnitude
// and readMagnitude move to and from val, byte 0 lowest on any platform. decimalToNumeric only
// takes its source apart and leaves the range checks to magnitudeToNumeric. The limit of 38 digits
// fits the magnitude, since 10^38 is below 2^128.
constexpr int MAX_NUMERIC_DIGITS = 38;
// Built from factors because no plain integer literal holds 10^34; the cast on the first one makes
// the whole product 128 bits wide.
constexpr uint128 TEN_TO_34 = static_cast<uint128>(10000000000000000ULL) * 10000000000000000ULL * 100U;

void storeMagnitude(SQL_NUMERIC_STRUCT& number, uint128 magnitude) {
    for (int i = 0; i < 16; ++i) number.val[i] = static_cast<unsigned char>(magnitude >> (8 * i));
}

uint128 readMagnitude(const SQL_NUMERIC_STRUCT& number) {
    uint128 magnitude = 0;
    for (int i = 15; i >= 0; --i) magnitude = (magnitude << 8) | number.val[i];
    return magnitude;
}

} // namespace

KELDOR_Retcode SQLNumeric::decimalToNumeric(SQL_NUMERIC_STRUCT& dest, const Decimal& source, int precision, int scale) {
    const uint128 coefficient = (static_cast<uint128>(source.highWord() & Decimal::MANTISSA_MASK) << 64) | source.lowWord();
    return magnitudeToNumeric(dest, coefficient, source.getExponent(), source.isNegative(), precision, scale);
}

KELDOR_Retcode SQLNumeric::magnitudeToNumeric(SQL_NUMERIC_STRUCT& dest, unsigned __int128 magnitude, int exponent,
                                              bool negative, int precision, int scale) {
    if (precision > MAX_NUMERIC_DIGITS) return KELDOR_OVERFLOW;
    dest.precision = static_cast<char>(precision);
    if (exponent > MAX_NUMERIC_DIGITS) return KELDOR_OVERFLOW;
    if (exponent < -MAX_NUMERIC_DIGITS) {
        // A value too small for 38 decimal places becomes a positive zero with a truncation code
        // under FLOATING_SCALE, and is an overflow under other scales.
        if (scale != FLOATING_SCALE) return KELDOR_OVERFLOW;
        storeMagnitude(dest, 0);
        dest.scale = 0;
        dest.sign = 1;
        return KELDOR_DATA_TRUNC;
    }
    for (int i = 0; i < exponent; ++i) {
        // Tested before multiplying, since the product would wrap silently. By now dest.precision
        // is already set, while val, scale and sign are still as the caller left them.
        if (magnitude > ~static_cast<uint128>(0) / 10) return KELDOR_OVERFLOW;  // beyond the 16 bytes of val
        magnitude *= 10;
    }
    storeMagnitude(dest, magnitude);
    // A positive exponent has been multiplied in, so 5 x 10^3 is stored as 5000 with scale 0;
    // 12345 x 10^-2 keeps its magnitude and gets scale 2.
    dest.scale = static_cast<char>(exponent <= 0 ? -exponent : 0);
    dest.sign = negative ? 0 : 1;
    return KELDOR_OK;
}

KELDOR_Retcode SQLNumeric::numericToDecimal(Decimal& dest, const SQL_NUMERIC_STRUCT& source, unsigned int scale) {
    const uint128 magnitude = readMagnitude(source);
    if ((magnitude >> 113) != 0) return KELDOR_OVERFLOW;
    int exponent;
    if (scale == STRUCTURE_SCALE) {
        // The structure's scale is a signed byte: -2 means hundreds.
        exponent = -static_cast<int>(static_cast<signed char>(source.scale));
    } else {
        if (scale > static_cast<unsigned int>(Decimal::MAX_PRECISION)) return KELDOR_OVERFLOW;
        exponent = -static_cast<int>(scale);
    }
    // Both 0 and 2 are read as negative, other values as positive.
    const bool negative = source.sign == 0 || source.sign == 2;
    dest = Decimal::fromWords(
        (static_cast<std::uint64_t>(magnitude >> 64) & Decimal::MANTISSA_MASK) |
            (static_cast<std::uint64_t>(exponent + Decimal::EXP_BIAS) << Decimal::EXP_SHL) | (negative ? Decimal::SIGN_BIT : 0),
        static_cast<std::uint64_t>(magnitude));
    dest.normalizeMantissa();
    // The decimal type holds at most 34 digits.
    const uint128 coefficient = (static_cast<uint128>(dest.highWord() & Decimal::MANTISSA_MASK) << 64) | dest.lowWord();
    // 2^113 is about 1.04 x 10^34, so a magnitude can pass the first check and still have 35
    // digits. dest has been written by this point, even when overflow is returned.
    if (coefficient >= TEN_TO_34) return KELDOR_OVERFLOW;
    return KELDOR_OK;
}

KELDOR_Retcode SQLNumeric::asciiStringToNumeric(SQL_NUMERIC_STRUCT& number, const char* buffer) {
    // Setting up a positive zero first lets the return for a text of only zeros leave a complete
    // result.
    std::memset(&number, 0, sizeof number);
    number.sign = 1;
    number.precision = MAX_NUMERIC_DIGITS;
    const char* p = NumberText::skipSpace(buffer);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p == '\0') return KELDOR_NOT_OK;
    const char* afterSign = p;
    while (*p == '0') ++p;
    if (*p == '\0') return KELDOR_OK;
    NumberText::Digits digits;
    const KELDOR_Retcode scanned = NumberText::scan(p, MAX_NUMERIC_DIGITS, digits);
    if (scanned != KELDOR_OK) return scanned;
    // In "0 " the skipped zero is the only digit, so the moved pointer has to count; a lone "." is
    // refused.
    if (!NumberText::holdsDigit(digits, p != afterSign)) return KELDOR_NOT_OK;
    // No exponent notation here: only white space may follow.
    if (*NumberText::skipSpace(digits.rest) != '\0') return KELDOR_NOT_OK;
    const uint128 magnitude = NumberText::coefficient(digits);
    storeMagnitude(number, magnitude);
    // "-0012.3400" ends as magnitude 1234, scale 2 and sign 0.
    number.scale = static_cast<char>(digits.fractionKept);
    // A text of zeros is 0 with sign 1, whatever its sign.
    if (negative && magnitude != 0) number.sign = 0;
    return KELDOR_OK;
}

} // namespace KELDOR
