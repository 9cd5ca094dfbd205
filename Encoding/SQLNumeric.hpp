// Conversions between the decimal value type, ODBC numeric structures and
// ASCII number text. They report through their result code only; callers
// raise the client errors.
#pragma once

#include "Encoding/ClientRetcode.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/NumericStruct.hpp"

namespace KELDOR {

class SQLNumeric {
public:
    // The scale argument of numericToDecimal that takes the structure's own.
    static constexpr unsigned int STRUCTURE_SCALE = 64;
    // The column scale of a floating decimal.
    static constexpr int FLOATING_SCALE = 0x7FFF;

    // Stores `source` with exponent 0 or its own negative exponent as scale.
    // KELDOR_OVERFLOW for a precision above 38, an exponent above 38, a
    // magnitude beyond 128 bits, or an exponent below -38 with a fixed
    // `scale`; KELDOR_DATA_TRUNC (value zero) for an exponent below -38 with
    // FLOATING_SCALE.
    static KELDOR_Retcode decimalToNumeric(SQL_NUMERIC_STRUCT& dest, const Decimal& source, int precision, int scale);
    // The same for magnitude x 10^exponent with its sign, a magnitude of up
    // to 16 bytes (more digits than a decimal holds).
    static KELDOR_Retcode magnitudeToNumeric(SQL_NUMERIC_STRUCT& dest, unsigned __int128 magnitude, int exponent,
                                             bool negative, int precision, int scale);
    // Reads `source` with `scale` (STRUCTURE_SCALE: the structure's own,
    // a signed byte) and strips trailing zeros. KELDOR_OVERFLOW for a
    // magnitude of more than 34 digits or a requested scale above 34.
    static KELDOR_Retcode numericToDecimal(Decimal& dest, const SQL_NUMERIC_STRUCT& source, unsigned int scale);
    // Parses blanks, a sign, digits with at most one point, blanks: up to 38
    // digits are kept, fraction digits beyond them cut off (not rounded).
    // KELDOR_NOT_OK for text that is no number, KELDOR_OVERFLOW for more
    // than 38 integer digits.
    static KELDOR_Retcode asciiStringToNumeric(SQL_NUMERIC_STRUCT& number, const char* buffer);
};

} // namespace KELDOR
