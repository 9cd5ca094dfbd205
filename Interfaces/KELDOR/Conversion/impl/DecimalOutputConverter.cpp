// DECIMAL values into numeric host variables; the digit array of the
// row-slot layout.
#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"

#include <cstdio>
#include <limits>

#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;
using Options = DataConversion::ConversionOptions;

// Smallest n with 256^n >= 10^p, for p = 0 to 40.
constexpr unsigned char kMagnitudeBytes[41] = {0,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,
                                               6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11, 11, 12,
                                               12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17};

[[noreturn]] void overflowWithValue(const Decimal& value) {
    char text[Decimal::SIMPLE_STRING_SIZE];
    value.toSimpleString(text);
    KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
}

// A magnitude of more than 34 significant digits, named as toSimpleString
// names a decimal: "-0.<digits>E<integer digits>".
[[noreturn]] void overflowWithMagnitude(unsigned __int128 magnitude, int exponent, bool negative) {
    char digits[40];
    int n = 0;
    for (; magnitude != 0; magnitude /= 10) digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    char text[Decimal::SIMPLE_STRING_SIZE + 8];
    int k = 0;
    if (negative) text[k++] = '-';
    text[k++] = '0';
    text[k++] = '.';
    for (int i = n - 1; i >= 0; --i) text[k++] = digits[i];
    std::snprintf(text + k, sizeof text - static_cast<std::size_t>(k), "E%d", n + exponent);
    KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
}

void refuseSpecial(const Decimal& value) {
    if (value.isInfinity()) overflowWithValue(value);
    if (value.isNull()) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
}

// The integer part of the value in the range of Target; KELDOR_DATA_TRUNC
// when the exponent is negative (fraction digits dropped, zeros included).
template <class Target>
KELDOR_Retcode toInteger(const Decimal& value, HostValue& host) {
    refuseSpecial(value);
    if (value.isZero()) {
        storeValue(host.data, Target(0));
        *host.indicator = sizeof(Target);
        return KELDOR_OK;
    }
    const bool negative = value.isNegative();
    if (negative && !std::numeric_limits<Target>::is_signed) overflowWithValue(value);
    unsigned char digits[40];
    const int n = value.getDigits(digits);
    const int e = value.getExponent();
    const int kept = e >= 0 ? n : n + e;
    // The limit of the magnitude: max, or -min for a negative value.
    const unsigned __int128 limit =
        negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(std::numeric_limits<Target>::min())))
                 : static_cast<unsigned __int128>(std::numeric_limits<Target>::max());
    unsigned __int128 magnitude = 0;
    const int total = e >= 0 ? n + e : kept;
    for (int i = 0; i < total; ++i) {
        magnitude = magnitude * 10 + (i < n ? digits[i] : 0);
        if (magnitude > limit) overflowWithValue(value);
    }
    const __int128 signedValue = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    storeValue(host.data, static_cast<Target>(signedValue));
    *host.indicator = sizeof(Target);
    return e < 0 ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The value scanned as "-digits e exponent" by the C library.
double toDouble(const Decimal& value) {
    refuseSpecial(value);
    if (value.isZero()) return 0.0;
    unsigned char digits[40];
    const int n = value.getDigits(digits);
    char text[64];
    std::size_t k = 0;
    if (value.isNegative()) text[k++] = '-';
    for (int i = 0; i < n; ++i) text[k++] = static_cast<char>('0' + digits[i]);
    std::snprintf(text + k, sizeof text - k, "e%d", value.getExponent());
    double d = 0;
    if (std::sscanf(text, "%le", &d) != 1) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    return d;
}

KELDOR_Retcode toPacked(const Decimal& value, HostValue& host, int fixedPrecision) {
    unsigned char digits[40];
    const int n = value.isZero() ? 0 : value.getDigits(digits);
    const int point = n + value.getExponent();
    return writePackedDecimal(digits, static_cast<unsigned long>(n), point, value.isNegative(), host, true,
                              fixedPrecision);
}

bool isOneOrTwoByteText(KELDOR_HostType h) {
    return h == KELDOR_HOSTTYPE_ASCII || h == KELDOR_HOSTTYPE_UTF8 || h == KELDOR_HOSTTYPE_CESU8 ||
           h == KELDOR_HOSTTYPE_UCS2_BE || h == KELDOR_HOSTTYPE_UCS2_LE;
}

} // namespace

int digitArrayMagnitudeLength(int precision) {
    return precision >= 0 && precision <= 40 ? kMagnitudeBytes[precision] : -1;
}

Decimal decimalDigitArrayToDecimalFloat(const unsigned char* data, int precision, int scale) {
    if (precision < 0 || precision > 38) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    const int n = kMagnitudeBytes[precision];
    unsigned __int128 magnitude = 0;
    for (int i = n; i > 0; --i) magnitude = (magnitude << 8) | data[i];
    // Columns of 35 to 38 digits hold magnitudes beyond a coefficient's 34
    // digits; trailing zeros go into the exponent, as few as needed so that
    // the column's scale shows where it fits (0.63 in DECIMAL(38,38),
    // 63 x 10^36 x 10^-38, becomes 63 x 10^32 x 10^-34). A value with more
    // than 34 significant digits has no decimal128 form.
    constexpr unsigned __int128 kCoefficientLimit =
        static_cast<unsigned __int128>(10000000000000000ULL) * 1000000000000000000ULL;  // 10^34
    int exponent = -scale;
    while (magnitude >= kCoefficientLimit && magnitude % 10 == 0) {
        magnitude /= 10;
        ++exponent;
    }
    if (magnitude >= kCoefficientLimit) overflowWithMagnitude(magnitude, exponent, data[0] & 0x80);
    uint64_t high = static_cast<uint64_t>(magnitude >> 64);
    high += static_cast<uint64_t>(6176 + exponent) << 49;
    if ((data[0] & 0x80) && magnitude != 0) high |= Decimal::SIGN_BIT;
    return Decimal::fromWords(high, static_cast<uint64_t>(magnitude));
}

bool DecimalOutputConverter<5>::supports(KELDOR_HostType h) {
    return textWidth(h) != 0 || isNumericHostType(h) || h == KELDOR_HOSTTYPE_OMS_PACKED_8_3 ||
           h == KELDOR_HOSTTYPE_OMS_PACKED_15_3;
}

KELDOR_Retcode DecimalOutputConverter<5>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                     const DataConversion::DatabaseValue& value,
                                                                     HostValue& host, const Options& options) {
    if (Decimal(value.data).isNull()) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    return convert(h, value.data, host, options);
}

KELDOR_Retcode DecimalOutputConverter<5>::convertColumnarDatabaseToHostValue(KELDOR_HostType h,
                                                                             const DataConversion::DatabaseValue& value,
                                                                             HostValue& host, const Options& options) {
    return convert(h, value.data, host, options);
}

KELDOR_Retcode DecimalOutputConverter<5>::convertRowSlotDatabaseToHostValue(KELDOR_HostType h,
                                                                            const DataConversion::DatabaseValue& value,
                                                                            HostValue& host, const Options& options) {
    const ValueMetaData* meta = options.valueMetaData;
    if (!meta || meta->fraction == ValueMetaData::FloatingFraction) return convert(h, value.data, host, options);
    // A digit array: sign byte and magnitude, which must lie in the value.
    const int magnitudeBytes = digitArrayMagnitudeLength(meta->length);
    if (magnitudeBytes < 0 || meta->length > 38) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (value.size < static_cast<uint32_t>(1 + magnitudeBytes)) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (isOneOrTwoByteText(h)) {
        Options digitArray = options;
        digitArray.decimalDigitArray = true;
        return convert(h, value.data, host, digitArray);
    }
    unsigned char rebuilt[16];
    decimalDigitArrayToDecimalFloat(value.data, meta->length, meta->fraction).toBytes(rebuilt);
    Options plain = options;
    plain.decimalDigitArray = false;
    return convert(h, rebuilt, host, plain);
}

KELDOR_Retcode DecimalOutputConverter<5>::convert(KELDOR_HostType h, const unsigned char* data, HostValue& host,
                                                  const Options& options) {
    switch (h) {
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_CESU8: return translateToString<uint8_t>(data, host, options, 0);
    case KELDOR_HOSTTYPE_UCS2_BE: return translateToString<uint16_t>(data, host, options, 1);
    case KELDOR_HOSTTYPE_UCS2_LE: return translateToString<uint16_t>(data, host, options, 0);
    case KELDOR_HOSTTYPE_UCS4_BE: return translateToString<uint32_t>(data, host, options, 3);
    case KELDOR_HOSTTYPE_UCS4_LE: return translateToString<uint32_t>(data, host, options, 0);
    default: break;
    }
    const Decimal value(data);
    switch (h) {
    case KELDOR_HOSTTYPE_INT1: return toInteger<int8_t>(value, host);
    case KELDOR_HOSTTYPE_UINT1: return toInteger<uint8_t>(value, host);
    case KELDOR_HOSTTYPE_INT2: return toInteger<int16_t>(value, host);
    case KELDOR_HOSTTYPE_UINT2: return toInteger<uint16_t>(value, host);
    case KELDOR_HOSTTYPE_INT4: return toInteger<int32_t>(value, host);
    case KELDOR_HOSTTYPE_UINT4: return toInteger<uint32_t>(value, host);
    case KELDOR_HOSTTYPE_INT8: return toInteger<int64_t>(value, host);
    case KELDOR_HOSTTYPE_UINT8: return toInteger<uint64_t>(value, host);
    case KELDOR_HOSTTYPE_DOUBLE:
        storeValue(host.data, toDouble(value));
        *host.indicator = 8;
        return KELDOR_OK;
    case KELDOR_HOSTTYPE_FLOAT: {
        const double d = toDouble(value);
        const double magnitude = d < 0 ? -d : d;
        if (magnitude >= 3.4028234663852886e38 || (magnitude != 0 && magnitude <= 1.1754943508222875e-38))
            overflowWithValue(value);
        storeValue(host.data, static_cast<float>(d));
        *host.indicator = 4;
        return KELDOR_OK;
    }
    case KELDOR_HOSTTYPE_ODBCNUMERIC: {
        const ValueMetaData* meta = options.valueMetaData;
        const int precision = meta ? meta->length : 38;
        const int scale = meta ? meta->getFraction(false) : 0;
        const KELDOR_Retcode rc = writeSqlNumeric(value, precision, scale, host);
        return rc == KELDOR_DATA_TRUNC ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
        checkDecimalFloatLength(host);
        return writeDecimalFloat(value, h == KELDOR_HOSTTYPE_DECFLOAT_IBM, host);
    case KELDOR_HOSTTYPE_DECIMAL: return toPacked(value, host, 0);
    case KELDOR_HOSTTYPE_OMS_PACKED_8_3: return toPacked(value, host, 15);
    case KELDOR_HOSTTYPE_OMS_PACKED_15_3: return toPacked(value, host, 29);
    default: KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
    }
}

} // namespace KELDOR::Conversion
