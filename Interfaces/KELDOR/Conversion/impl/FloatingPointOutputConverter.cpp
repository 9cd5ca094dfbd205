// REAL and DOUBLE values into host variables.
#include "Interfaces/KELDOR/Conversion/FloatingPointOutputConverter.hpp"

#include <cmath>
#include <cstring>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/PackedDecimal.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;

// Converts REAL and DOUBLE database values into host variables. Both entry points hand the raw
// bytes to convert, which widens the value to double and switches on the host type; they differ in
// that convertDatabaseToHostValue first filters out the NULL pattern. Integer targets are range
// checked and truncated, decimal targets go through Decimal or through a digit string, and text
// targets are formatted and passed to deliverAsciiText. A value that does not fit leaves through
// KELDOR_CONVERSION_FAIL, not through a return code.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

[[noreturn]] void overflowWithText(double d) {
    char text[64];
    Grundix::snprintf(text, sizeof text, "%G", d);
    KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
}

// Stores the value truncated toward zero when lo <= d <= hi; NaN fails.
template <class Target>
KELDOR_Retcode storeTruncated(double d, double lo, double hi, HostValue& host) {
    // The bounds apply before truncation: for INT1, 126.9 stores 126, but 127.5 overflows although
    // its integer part would fit. Writing the test as a negated "in range" is what catches NaN,
    // since comparisons with NaN are false.
    if (!(d >= lo && d <= hi)) overflowWithText(d);
    storeValue(host.data, static_cast<Target>(d));
    *host.indicator = sizeof(Target);
    return KELDOR_OK;
}

// A non-finite value cannot become a decimal: infinity overflows, NaN is
// no number.
void refuseNonFinite(double d) {
    if (std::isnan(d)) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (std::isinf(d)) overflowWithText(d);
}

Decimal decimalOf(double d) {
    bool invalid = false;
    Decimal value(d, invalid);
    if (invalid) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    return value;
}

// The packed form takes the digits of the value's exponent form as the
// column translators do: 17 for a DOUBLE ("%16.16e"), 7 for a REAL ("%e"
// of the widened value), cut at the scale without rounding.
template <class Source>
KELDOR_Retcode toPacked(Source v, HostValue& host, int fixedPrecision) {
    refuseNonFinite(v);
    constexpr int significantDigits = sizeof(Source) == 4 ? 7 : 17;
    // Seven digits drop the noise of widening a REAL: 0.1f becomes 0.100000001490116 as a double,
    // and its "%e" digits are 1000000.
    const PackedDecimal::FloatingDigits d = PackedDecimal::floatingDigits(static_cast<double>(v), significantDigits);
    // The false means that digits cut at the scale still return KELDOR_OK.
    return writePackedDecimal(d.digits, d.count, d.pointPosition, d.negative, host, false, fixedPrecision);
}

} // namespace

std::size_t formatFloatingText(double d, char (&text)[128]) {
    const double magnitude = std::fabs(d);
    // Zero, NaN and infinity fail this test and take the general format below, as do very small
    // and very large magnitudes.
    if (magnitude > 1E-15 && magnitude < 1E15) {
        std::size_t n = Grundix::snprintf(text, sizeof text, "%.15f", d);
        while (n > 0 && text[n - 1] == '0') --n;
        // The zero trimming stops at the point, so integer zeros survive: 100 goes from
        // "100.000000000000000" to "100." and then "100", while 0.5 ends as "0.5".
        if (n > 0 && text[n - 1] == '.') --n;
        text[n] = '\0';
        return n;
    }
    return Grundix::snprintf(text, sizeof text, "%.15G", d);
}

int64_t convertDoubleToInt8(double value) {
    // The upper bound is exclusive because 2^63 is one above the largest int64_t, and that largest
    // value has no exact double. -2^63 is exact and allowed. NaN fails the negated test, so the
    // cast never sees a value it cannot represent.
    if (!(value >= -kTwo63 && value < kTwo63)) overflowWithText(value);
    return static_cast<int64_t>(value);
}

// Fractions are truncated, but anything below zero overflows first: -0.5 fails instead of becoming
// 0.
uint64_t convertDoubleToUInt8(double value) {
    // Negative zero is zero, as for every other target.
    if ((std::signbit(value) && value != 0) || !(value < kTwo64)) overflowWithText(value);
    return static_cast<uint64_t>(value);
}

template <class Source>
bool FloatingPointOutputConverter<Source>::supports(KELDOR_HostType h) {
    // REAL takes neither the ODBC numeric nor the decimal floating-point forms.
    if (sizeof(Source) == 4 && (h == KELDOR_HOSTTYPE_ODBCNUMERIC || h == KELDOR_HOSTTYPE_DECFLOAT_IBM ||
                                h == KELDOR_HOSTTYPE_DECFLOAT_INTEL))
        return false;
    // The OMS packed form is named separately because isNumericHostType does not include it.
    return textWidth(h) != 0 || isNumericHostType(h) || h == KELDOR_HOSTTYPE_OMS_PACKED_8_3;
}

template <class Source>
KELDOR_Retcode FloatingPointOutputConverter<Source>::convertDatabaseToHostValue(
    KELDOR_HostType h, const DataConversion::DatabaseValue& value, HostValue& host, const Options& options) {
    // NULL is stored as all bits set. As an IEEE value that pattern is a NaN, so no finite number
    // is lost to it.
    bool allOnes = true;
    for (std::size_t i = 0; i < sizeof(Source); ++i) allOnes = allOnes && value.data[i] == 0xFF;
    if (allOnes) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    return convert(h, value.data, host, options);
}

template <class Source>
KELDOR_Retcode FloatingPointOutputConverter<Source>::convertBareValue(KELDOR_HostType h,
                                                                      const DataConversion::DatabaseValue& value,
                                                                      HostValue& host, const Options& options) {
    // There is no NULL test here: an all-ones pattern is converted as NaN, which integer targets
    // refuse as overflow and decimal targets as an invalid number.
    return convert(h, value.data, host, options);
}

template <class Source>
KELDOR_Retcode FloatingPointOutputConverter<Source>::convert(KELDOR_HostType h, const unsigned char* data,
                                                             HostValue& host, const Options& options) {
    const Source v = readValue<Source>(data);
    const double d = v;
    switch (h) {
    case KELDOR_HOSTTYPE_INT1: return storeTruncated<int8_t>(d, -128, 127, host);
    case KELDOR_HOSTTYPE_UINT1: return storeTruncated<uint8_t>(d, 0, 255, host);
    case KELDOR_HOSTTYPE_INT2: return storeTruncated<int16_t>(d, -32768, 32767, host);
    case KELDOR_HOSTTYPE_UINT2: return storeTruncated<uint16_t>(d, 0, 65535, host);
    case KELDOR_HOSTTYPE_INT4: return storeTruncated<int32_t>(d, -2147483648.0, 2147483647.0, host);
    case KELDOR_HOSTTYPE_UINT4: return storeTruncated<uint32_t>(d, 0, 4294967295.0, host);
    case KELDOR_HOSTTYPE_INT8:
        storeValue(host.data, convertDoubleToInt8(d));
        *host.indicator = 8;
        return KELDOR_OK;
    case KELDOR_HOSTTYPE_UINT8:
        storeValue(host.data, convertDoubleToUInt8(d));
        *host.indicator = 8;
        return KELDOR_OK;
    case KELDOR_HOSTTYPE_DOUBLE:
        storeValue(host.data, d);
        *host.indicator = 8;
        return KELDOR_OK;
    case KELDOR_HOSTTYPE_FLOAT: {
        if constexpr (sizeof(Source) == 4) {
            storeValue(host.data, v);
        } else {
            const double magnitude = std::fabs(d);
            // The limit is the largest finite float, and reaching it already counts as overflow.
            // NaN passes both magnitude tests and is stored as NaN.
            if (magnitude >= 3.4028234663852886e38) overflowWithText(d);
            *host.indicator = 4;
            // Nonzero magnitudes up to the smallest normal float are stored as zero and reported
            // as truncation; an exact zero takes the plain cast.
            if (magnitude != 0 && magnitude <= 1.1754943508222875e-38) {
                storeValue(host.data, 0.0f);
                return KELDOR_DATA_TRUNC;
            }
            storeValue(host.data, static_cast<float>(d));
        }
        *host.indicator = 4;
        return KELDOR_OK;
    }
    case KELDOR_HOSTTYPE_ODBCNUMERIC: {
        refuseNonFinite(d);
        const Decimal value = decimalOf(d);
        char text[64];
        Grundix::snprintf(text, sizeof text, "%G", d);
        const ValueMetaData* meta = options.valueMetaData;
        // Without metadata the target is 38 digits with scale 0. The text makes an overflow
        // message show the source double instead of the Decimal.
        return writeSqlNumeric(value, meta ? meta->length : 38, meta ? meta->fraction : 0, host, text);
    }
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: {
        // Checking the length first reports a wrong buffer size before any complaint about the
        // value.
        checkDecimalFloatLength(host);
        refuseNonFinite(d);
        char text[64];
        Grundix::snprintf(text, sizeof text, "%G", d);
        return writeDecimalFloat(decimalOf(d), h == KELDOR_HOSTTYPE_DECFLOAT_IBM, host, text);
    }
    case KELDOR_HOSTTYPE_DECIMAL: return toPacked(v, host, 0);
    // A nonzero precision selects the fixed layout; the 0 above makes writePackedDecimal read the
    // format from the host length or indicator.
    case KELDOR_HOSTTYPE_OMS_PACKED_8_3: return toPacked(v, host, 15);
    default: {
        char text[128];
        const std::size_t n = formatFloatingText(d, text);
        if (textWidth(h) == 0) KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
        return deliverAsciiText(text, n, h, host, options);
    }
    }
}

template class FloatingPointOutputConverter<float>;
template class FloatingPointOutputConverter<double>;

} // namespace KELDOR::Conversion
