// The packed decimal, ODBC numeric and decimal floating-point host forms.
#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"

#include <cstdio>

#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/PackedDecimal.hpp"
#include "Encoding/SQLNumeric.hpp"

namespace KELDOR::Conversion {

// Writes decimal values in the packed, ODBC numeric and decimal floating-point host forms for the
// numeric converters. For packed output, writePackedDecimal first settles precision, scale and
// byte count, either fixed or through checkIndicatorAndLength, and translateDecimalOutputData then
// writes the digits. That order matters, because the host length and indicator can carry the
// format on the way in and are overwritten with byte counts on the way out. The other two forms
// start from a Decimal and raise an error when it overflows the target.
void GenericOutputConverter::checkIndicatorAndLength(long long hostValueLength, long long* hostValueIndicator,
                                                     long long& precision, long long& scale, long long& outputlength) {
    // The host length may hold an encoded format instead of a byte count. If it decodes, it wins
    // and the indicator is not read; if neither source yields a format, the conversion fails
    // below.
    auto fromLength = PackedDecimal::decodeDescriptor(hostValueLength);
    std::optional<PackedDecimal::Format> format;
    bool sizedByDescriptor = true;
    if (fromLength) {
        format = fromLength;
    } else if (hostValueIndicator) {
        format = PackedDecimal::decodeDescriptor(*hostValueIndicator);
        sizedByDescriptor = false;
    }
    // A scale above the precision would place digits before the field.
    if (!format || format->scale > format->precision) KELDOR_CONVERSION_FAIL(DECIMAL_INDICATOR_CORRUPTED);
    precision = format->precision;
    scale = format->scale;
    const long long needed = static_cast<long long>(PackedDecimal::byteLength(format->precision));
    if (sizedByDescriptor) {
        // The length was spent on the descriptor, so there is no buffer size to compare with: the
        // caller's buffer must hold this many bytes.
        outputlength = needed;
    } else {
        // Here the length is a real byte count, and the whole buffer, not just the needed part,
        // becomes the output length.
        if (hostValueLength < needed) KELDOR_CONVERSION_FAIL(INVALID_OUTPUT_BUFFER_LENGTH);
        outputlength = hostValueLength;
    }
}

// The digits are values 0 to 9, not characters, and the exponent counts the digits before the
// point: 1, 2, 3 with exponent 2 is 12.3. Precision and scale must already be settled.
KELDOR_Retcode GenericOutputConverter::translateDecimalOutputData(const unsigned char* digits, unsigned long digitcount,
                                                                  int exponent, bool negative,
                                                                  DataConversion::HostValue& host, long long& precision,
                                                                  long long& scale, long long& outputlength,
                                                                  bool ignoreScaleForCalculatingTruncation) {
    const PackedDecimal::Format format{static_cast<unsigned>(precision), static_cast<unsigned>(scale)};
    // More integer digits than precision - scale overflow; for a zero
    // coefficient the exponent alone places the point.
    const bool overflow = exponent > precision - scale;
    // With precision 5 and scale 2 there is room for three integer digits, so 1234 with exponent 4
    // overflows and the host buffer is not touched. The write itself can also report overflow, and
    // both cases meet below.
    const auto result = overflow ? PackedDecimal::WriteResult::Overflow
                                 : PackedDecimal::write(digits, digitcount, exponent, negative, format,
                                             static_cast<unsigned char*>(host.data),
                                             static_cast<std::size_t>(outputlength));
    if (result == PackedDecimal::WriteResult::Overflow) {
        // "-", ".", the digits, "E" and the number of integer digits.
        char text[64];
        std::size_t n = 0;
        if (negative) text[n++] = '-';
        text[n++] = '.';
        // Stopping at 48 characters leaves 16 for "E", an int of up to 11 characters and the
        // terminator. -12345 reads "-.12345E5".
        for (unsigned long i = 0; i < digitcount && n < 48; ++i) text[n++] = static_cast<char>('0' + digits[i]);
        std::snprintf(text + n, sizeof text - n, "E%d", exponent);
        raisePackedOverflow(__FILE__, __LINE__, text, static_cast<int>(precision), static_cast<int>(scale));
    }
    // This replaces a format that came in through the indicator, so a caller must set it again
    // before reusing the host value.
    if (host.indicator) *host.indicator = static_cast<int64_t>(PackedDecimal::byteLength(format.precision));
    host.length = outputlength;
    const bool truncated = result == PackedDecimal::WriteResult::Truncated;
    return truncated && !ignoreScaleForCalculatingTruncation ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

KELDOR_Retcode writePackedDecimal(const unsigned char* digits, unsigned long digitcount, int pointPosition,
                                  bool negative, DataConversion::HostValue& host, bool reportTruncation,
                                  int fixedPrecision) {
    long long precision = 0, scale = 0, outputlength = 0;
    if (fixedPrecision != 0) {
        precision = fixedPrecision;
        // The fixed layout has scale 3 and reads neither the host length nor the indicator.
        scale = 3;
        outputlength = static_cast<long long>(PackedDecimal::byteLength(fixedPrecision));
    } else {
        GenericOutputConverter::checkIndicatorAndLength(host.length, host.indicator,
                                                        precision, scale, outputlength);
    }
    return GenericOutputConverter::translateDecimalOutputData(digits, digitcount, pointPosition, negative, host,
                                                              precision, scale, outputlength, !reportTruncation);
}

KELDOR_Retcode writeSqlNumeric(const Decimal& value, int precision, int scale, DataConversion::HostValue& host,
                               const char* overflowText) {
    auto& numeric = *static_cast<SQL_NUMERIC_STRUCT*>(host.data);
    const KELDOR_Retcode rc = SQLNumeric::decimalToNumeric(numeric, value, precision, scale);
    *host.indicator = sizeof(SQL_NUMERIC_STRUCT);
    if (rc == KELDOR_OVERFLOW) {
        // The buffer is filled only when the caller gave no text, and the choice below uses it
        // only in that case.
        char text[Decimal::SIMPLE_STRING_SIZE];
        if (!overflowText) value.toSimpleString(text);
        KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, overflowText ? overflowText : text);
    }
    // Codes other than overflow, such as truncation, reach the caller unchanged.
    return rc;
}

void checkDecimalFloatLength(const DataConversion::HostValue& host) {
    // Exactly 8 bytes, or 16 and more, are accepted; 12 is refused.
    if (host.length != 8 && host.length < 16) KELDOR_CONVERSION_FAIL(UNSUPPORTED_DECFLOAT_LENGTH);
}

KELDOR_Retcode writeDecimalFloat(const Decimal& value, bool densely, DataConversion::HostValue& host,
                                 const char* overflowText) {
    // Repeated here because the integer converter calls this without checking the length itself.
    checkDecimalFloatLength(host);
    auto* out = static_cast<unsigned char*>(host.data);
    if (host.length == 8) {
        const KELDOR_Retcode rc = densely ? value.toDPD64(out) : value.toSmallDecimal(out);
        if (rc == KELDOR_OVERFLOW) {
            char text[Decimal::SIMPLE_STRING_SIZE];
            if (!overflowText) value.toSimpleString(text);
            KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, overflowText ? overflowText : text);
        }
        *host.indicator = 8;
        return rc == KELDOR_DATA_TRUNC ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    // Any longer buffer gets the 16-byte form, and the indicator says 16 whatever its real length.
    if (densely)
        value.toDPD128(out);
    else
        value.toBytes(out);
    *host.indicator = 16;
    return KELDOR_OK;
}

Decimal decimalOfInteger(int64_t value) { return Decimal(static_cast<std::int64_t>(value)); }

} // namespace KELDOR::Conversion
