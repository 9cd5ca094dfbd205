// The numeric host forms that several converters share: the packed decimal
// (descriptor check and writer), the ODBC numeric structure and the decimal
// floating-point forms, each written from a decimal value.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR {
class Decimal;
}

namespace KELDOR::Conversion {

class GenericOutputConverter {
public:
    // Precision, scale and the bytes to clear of a packed DECIMAL host
    // variable, from the descriptor in the length or the indicator; raises
    // ERR_DECIMAL_INDICATOR_CORRUPTED or ERR_INVALID_OUTPUT_BUFFER_LENGTH.
    static void checkIndicatorAndLength(long long hostValueLength, long long* hostValueIndicator, long long& precision,
                                        long long& scale, long long& outputlength);
    // Writes the magnitude 0.d1...dn x 10^exponent with its sign as packed
    // DECIMAL(precision, scale): KELDOR_OK, or KELDOR_DATA_TRUNC when digits
    // beyond the scale were dropped and truncation is reported; more integer
    // digits than precision - scale raise the precision and scale overflow.
    static KELDOR_Retcode translateDecimalOutputData(const unsigned char* digits, unsigned long digitcount,
                                                     int exponent, bool negative, DataConversion::HostValue& host,
                                                     long long& precision, long long& scale, long long& outputlength,
                                                     bool ignoreScaleForCalculatingTruncation);
};

// The numeric host forms written from a decimal (value text: the decimal's
// simple string unless overflowText is given).
KELDOR_Retcode writeSqlNumeric(const Decimal& value, int precision, int scale, DataConversion::HostValue& host,
                               const char* overflowText = nullptr);
// DECFLOAT_IBM (densely packed) or DECFLOAT_INTEL (binary integer): length
// 8 gives decimal64 (rounded to its 16 digits without report, see
// Decimal::toDPD64), 16 or more decimal128; other lengths raise
// ERR_UNSUPPORTED_DECFLOAT_LENGTH.
KELDOR_Retcode writeDecimalFloat(const Decimal& value, bool densely, DataConversion::HostValue& host,
                                 const char* overflowText = nullptr);
// Raises ERR_UNSUPPORTED_DECFLOAT_LENGTH unless the length selects a form.
void checkDecimalFloatLength(const DataConversion::HostValue& host);
// Packed DECIMAL with the descriptor of the host variable, or a fixed form
// (precision 15 or 29, scale 3) when fixedPrecision is not 0.
KELDOR_Retcode writePackedDecimal(const unsigned char* digits, unsigned long digitcount, int pointPosition,
                                  bool negative, DataConversion::HostValue& host, bool reportTruncation,
                                  int fixedPrecision = 0);
// The value of a signed integer as a decimal.
Decimal decimalOfInteger(int64_t value);

} // namespace KELDOR::Conversion
