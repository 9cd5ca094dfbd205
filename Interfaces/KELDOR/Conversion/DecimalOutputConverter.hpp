// DECIMAL values (the 16-byte decimal128, or in the row-slot layout of a
// fixed-scale column a sign byte and a little-endian magnitude) into
// integer, floating-point, numeric, decimal floating-point, packed and
// text host types.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Encoding/DecimalText.hpp"

namespace KELDOR::Conversion {

template <int Code>
class DecimalOutputConverter;

template <>
class DecimalOutputConverter<5> {
public:
    using HostValue = DataConversion::HostValue;
    using Options = DataConversion::ConversionOptions;

    static bool supports(KELDOR_HostType hostType);
    // Result-part layout: the NULL pattern gives indicator -1.
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     HostValue& host, const Options& options);
    // Row-slot layout: a digit array unless the column is a floating decimal.
    static KELDOR_Retcode convertRowSlotDatabaseToHostValue(KELDOR_HostType hostType,
                                                            const DataConversion::DatabaseValue& value, HostValue& host,
                                                            const Options& options);
    static KELDOR_Retcode convertColumnarDatabaseToHostValue(KELDOR_HostType hostType,
                                                             const DataConversion::DatabaseValue& value,
                                                             HostValue& host, const Options& options);
    static KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, HostValue& host,
                                  const Options& options);
};

// Bytes of the magnitude of a digit array for a column of this precision
// (0 to 40).
int digitArrayMagnitudeLength(int precision);

// A row-slot digit array: the magnitude of its little-endian bytes, every
// digit of it (up to 39, more than a decimal128 holds), the exponent
// -scale and the sign (a zero magnitude is positive).
struct DecimalDigitArray {
    unsigned __int128 magnitude;
    int exponent;
    bool negative;

    DecimalDigits digits() const { return DecimalDigits(magnitude, exponent, negative); }
};

// Reads the digit array of a column with this precision and scale; a
// precision above 38 raises ERR_INVALID_NUMERIC_VALUE.
DecimalDigitArray readDecimalDigitArray(const unsigned char* data, int precision, int scale);

// The text bodies: the decimal (or, with decimalDigitArray, the digit
// array) as text in code units of sizeof(T) bytes, the character in byte
// leastSignificantByteIndex of each unit.
template <class T>
KELDOR_Retcode translateToString(const unsigned char* data, DataConversion::HostValue& host,
                                 const DataConversion::ConversionOptions& options, long long leastSignificantByteIndex);

// The text of a value's digits in such code units: the fixed form with
// `scale` fraction digits, or the free form for ValueMetaData's floating
// fraction.
template <class T>
KELDOR_Retcode writeDecimalText(const DecimalDigits& digits, int scale, DataConversion::HostValue& host,
                                const DataConversion::ConversionOptions& options, long long leastSignificantByteIndex);

} // namespace KELDOR::Conversion
