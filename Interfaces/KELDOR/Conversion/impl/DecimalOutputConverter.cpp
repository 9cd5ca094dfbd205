// DECIMAL values into numeric host variables; the digit array of the
// row-slot layout, read with every digit it carries.
#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"

#include <cstdio>

#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/DecimalNumber.hpp"
#include "Encoding/NumericStruct.hpp"
#include "Encoding/SQLNumeric.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;
using Options = DataConversion::ConversionOptions;

// Smallest n with 256^n >= 10^p, for p = 0 to 40.
constexpr unsigned char kMagnitudeBytes[41] = {0,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,
                                               6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11, 11, 12,
                                               12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17};

// The value text of a numeric overflow: "-0.<digits>E<integer digits>",
// as Decimal::toSimpleString names a finite decimal.
[[noreturn]] void overflowWith(const DecimalDigits& d) {
    // A 128-bit magnitude has at most 39 digits, so sign, "0." and digits take up to 42
    // characters, which leaves 22 for the exponent and the terminator.
    char text[64];
    std::size_t k = 0;
    if (d.negative) text[k++] = '-';
    if (d.count == 0) {
        text[k++] = '0';
        text[k] = '\0';
    } else {
        // The decimal point stands before the first digit, so the exponent equals the number of
        // integer digits: 12.5 has the digits 1, 2, 5 and two integer digits, and becomes
        // "0.125E2".
        text[k++] = '0';
        text[k++] = '.';
        for (int i = 0; i < d.count; ++i) text[k++] = static_cast<char>('0' + d.digit[i]);
        std::snprintf(text + k, sizeof text - k, "E%d", d.integerDigits);
    }
    KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
}

// The special patterns of a 16-byte value, which have no digits.
void refuseSpecial(const Decimal& value) {
    // Infinity and NULL fail with different codes. The result-part entry has already answered NULL
    // through the indicator, so the second test matters for columnar values and for floating
    // decimals in row slots.
    if (value.isInfinity()) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, "inf");
    if (value.isNull()) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
}

// The value as a number of type Target in the host variable; KELDOR_DATA_TRUNC
// when fraction digits were dropped.
template <class Target>
KELDOR_Retcode toNumber(const DecimalDigits& d, HostValue& host) {
    Target value{};
    const DecimalToNumber made = decimalToNumber(d, value);
    // Overflow leaves by exception before the store, so neither the host data nor the indicator
    // changes. A cut fraction is no failure: the number is stored with its indicator, and only the
    // return code tells of the loss.
    if (made == DecimalToNumber::Overflow) overflowWith(d);
    storeValue(host.data, value);
    *host.indicator = sizeof(Target);
    return made == DecimalToNumber::FractionCut ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The outputs made from the value's digits alone: integers, floating
// point and packed decimals.
KELDOR_Retcode convertDigits(KELDOR_HostType h, const DecimalDigits& d, HostValue& host) {
    // Text, ODBC numeric and decimal floating-point targets must be handled by the caller, since
    // they end in the default branch here.
    switch (h) {
    case KELDOR_HOSTTYPE_INT1: return toNumber<int8_t>(d, host);
    case KELDOR_HOSTTYPE_UINT1: return toNumber<uint8_t>(d, host);
    case KELDOR_HOSTTYPE_INT2: return toNumber<int16_t>(d, host);
    case KELDOR_HOSTTYPE_UINT2: return toNumber<uint16_t>(d, host);
    case KELDOR_HOSTTYPE_INT4: return toNumber<int32_t>(d, host);
    case KELDOR_HOSTTYPE_UINT4: return toNumber<uint32_t>(d, host);
    case KELDOR_HOSTTYPE_INT8: return toNumber<int64_t>(d, host);
    case KELDOR_HOSTTYPE_UINT8: return toNumber<uint64_t>(d, host);
    case KELDOR_HOSTTYPE_DOUBLE: return toNumber<double>(d, host);
    case KELDOR_HOSTTYPE_FLOAT: return toNumber<float>(d, host);
    case KELDOR_HOSTTYPE_DECIMAL:
    case KELDOR_HOSTTYPE_OMS_PACKED_8_3:
    case KELDOR_HOSTTYPE_OMS_PACKED_15_3: {
        // Packed decimals hold two digits per byte, less one half byte for the sign: 2 * 8 - 1 =
        // 15 and 2 * 15 - 1 = 29. KELDOR_HOSTTYPE_DECIMAL passes 0, as it has no fixed precision.
        const int fixedPrecision = h == KELDOR_HOSTTYPE_OMS_PACKED_8_3 ? 15 : h == KELDOR_HOSTTYPE_OMS_PACKED_15_3 ? 29 : 0;
        return writePackedDecimal(d.digit, static_cast<unsigned long>(d.count), d.integerDigits, d.negative, host,
                                  true, fixedPrecision);
    }
    default: KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
    }
}

// Must name the same types as the packed case of convertDigits, because convert uses it to decide
// which targets may receive the special patterns.
bool isPacked(KELDOR_HostType h) {
    return h == KELDOR_HOSTTYPE_DECIMAL || h == KELDOR_HOSTTYPE_OMS_PACKED_8_3 || h == KELDOR_HOSTTYPE_OMS_PACKED_15_3;
}

// Selects the row-slot targets that go through translateToString, which writes a digit array in
// the free form. Four-byte text is left out because convertDigitArray writes it with the column's
// scale, for example 1250 at scale 2 as "12.50".
bool isOneOrTwoByteText(KELDOR_HostType h) {
    return h == KELDOR_HOSTTYPE_ASCII || h == KELDOR_HOSTTYPE_UTF8 || h == KELDOR_HOSTTYPE_CESU8 ||
           h == KELDOR_HOSTTYPE_UCS2_BE || h == KELDOR_HOSTTYPE_UCS2_LE;
}

// A digit array into the host types other than one- and two-byte text:
// every digit it carries, also beyond the 34 of a decimal128.
KELDOR_Retcode convertDigitArray(KELDOR_HostType h, const DecimalDigitArray& array, HostValue& host,
                                 const Options& options) {
    // Dereferenced without a test: the row-slot entry sends values without metadata to convert and
    // never gets here with a null pointer.
    const ValueMetaData& meta = *options.valueMetaData;
    switch (h) {
    // The last argument is the index of the byte that holds the character within its code unit: 3
    // in a big-endian four-byte unit, 0 in a little-endian one.
    case KELDOR_HOSTTYPE_UCS4_BE: return writeDecimalText<uint32_t>(array.digits(), meta.fraction, host, options, 3);
    case KELDOR_HOSTTYPE_UCS4_LE: return writeDecimalText<uint32_t>(array.digits(), meta.fraction, host, options, 0);
    case KELDOR_HOSTTYPE_ODBCNUMERIC: {
        auto& numeric = *static_cast<SQL_NUMERIC_STRUCT*>(host.data);
        // Built from the magnitude itself and not through a Decimal, so that a value of up to 38
        // digits is not first rounded to 34.
        const KELDOR_Retcode rc = SQLNumeric::magnitudeToNumeric(numeric, array.magnitude, array.exponent,
                                                                 array.negative, meta.length, meta.fraction);
        *host.indicator = sizeof(SQL_NUMERIC_STRUCT);
        if (rc == KELDOR_OVERFLOW) overflowWith(array.digits());
        return rc == KELDOR_DATA_TRUNC ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: {
        // Rounded half even to the digits of the form the length selects,
        // once. decimal64's 16 digits are its precision, as for every other
        // value; the 34 of decimal128, the widest form, lose digits the row
        // carries, which is reported as truncated.
        checkDecimalFloatLength(host);
        const bool decimal64 = host.length == 8;
        Decimal value;
        const KELDOR_Retcode rounded =
            value.fromMagnitude(array.magnitude, array.exponent, array.negative, decimal64 ? 16 : 34);
        if (rounded == KELDOR_OVERFLOW) overflowWith(array.digits());
        const KELDOR_Retcode rc = writeDecimalFloat(value, h == KELDOR_HOSTTYPE_DECFLOAT_IBM, host);
        // For the 16-byte form, digits lost in fromMagnitude are reported even if
        // writeDecimalFloat succeeds. For the 8-byte form the result of writeDecimalFloat alone
        // counts.
        return !decimal64 && rounded == KELDOR_DATA_TRUNC ? KELDOR_DATA_TRUNC : rc;
    }
    default: return convertDigits(h, array.digits(), host);
    }
}

} // namespace

// Gives the magnitude bytes that follow the sign byte, or -1 for a precision outside the table.
// Precision 10 needs 5 bytes, because 256^4 = 4294967296 is less than 10^10.
int digitArrayMagnitudeLength(int precision) {
    return precision >= 0 && precision <= 40 ? kMagnitudeBytes[precision] : -1;
}

DecimalDigitArray readDecimalDigitArray(const unsigned char* data, int precision, int scale) {
    // Precision 38 still fits in 16 bytes, but 39 and 40 need 17 in the table, more than the
    // 128-bit magnitude can hold.
    if (precision < 0 || precision > 38) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    unsigned __int128 magnitude = 0;
    // The magnitude is little-endian behind the sign byte, so it is read from its last byte down
    // to data[1]. With precision 4 and scale 2, the bytes 80 D2 04 give 0x04D2 = 1234 with
    // exponent -2 and the sign set, which is -12.34.
    for (int i = kMagnitudeBytes[precision]; i > 0; --i) magnitude = (magnitude << 8) | data[i];
    // Only the top bit of the first byte counts as the sign, and a zero magnitude drops it, so no
    // negative zero arises.
    return {magnitude, -scale, (data[0] & 0x80) != 0 && magnitude != 0};
}

// The dispatcher asks this once for all layouts. A host type added here also needs a case in
// convert or convertDigits, and in convertDigitArray if digit arrays need their own handling;
// otherwise it ends in the default branch of convertDigits.
bool DecimalOutputConverter<5>::supports(KELDOR_HostType h) {
    return textWidth(h) != 0 || isNumericHostType(h) || h == KELDOR_HOSTTYPE_OMS_PACKED_8_3 ||
           h == KELDOR_HOSTTYPE_OMS_PACKED_15_3;
}

KELDOR_Retcode DecimalOutputConverter<5>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                     const DataConversion::DatabaseValue& value,
                                                                     HostValue& host, const Options& options) {
    // For NULL only the indicator is set and the host data stays as it was.
    if (Decimal(value.data).isNull()) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    return convert(h, value.data, host, options);
}

KELDOR_Retcode DecimalOutputConverter<5>::convertColumnarDatabaseToHostValue(KELDOR_HostType h,
                                                                             const DataConversion::DatabaseValue& value,
                                                                             HostValue& host, const Options& options) {
    // The NULL pattern is not answered through the indicator here; with an integer or
    // floating-point target it reaches refuseSpecial and throws.
    return convert(h, value.data, host, options);
}

KELDOR_Retcode DecimalOutputConverter<5>::convertRowSlotDatabaseToHostValue(KELDOR_HostType h,
                                                                            const DataConversion::DatabaseValue& value,
                                                                            HostValue& host, const Options& options) {
    const ValueMetaData* meta = options.valueMetaData;
    // Without metadata, or with a floating scale, the slot holds an ordinary 16-byte decimal. Only
    // a column with a fixed scale stores a digit array.
    if (!meta || meta->fraction == ValueMetaData::FloatingFraction) return convert(h, value.data, host, options);
    // A digit array: sign byte and magnitude, which must lie in the value.
    const int magnitudeBytes = digitArrayMagnitudeLength(meta->length);
    // This test must precede the size check: a length of -1 would make the required size 1 - 1 =
    // 0, which every value meets. The second condition catches precisions 39 and 40, which the
    // table still covers.
    if (magnitudeBytes < 0 || meta->length > 38) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    // Precision 10, for example, needs 1 + 5 = 6 bytes.
    if (value.size < static_cast<uint32_t>(1 + magnitudeBytes)) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (isOneOrTwoByteText(h)) {
        // The caller's options are const, so the flag is set in a local copy. It tells
        // translateToString to read the data as a digit array.
        Options digitArray = options;
        digitArray.decimalDigitArray = true;
        return convert(h, value.data, host, digitArray);
    }
    return convertDigitArray(h, readDecimalDigitArray(value.data, meta->length, meta->fraction), host, options);
}

KELDOR_Retcode DecimalOutputConverter<5>::convert(KELDOR_HostType h, const unsigned char* data, HostValue& host,
                                                  const Options& options) {
    // Text targets must leave before the Decimal below is built, because data may be a digit array
    // here and translateToString is what checks the flag for it.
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
    case KELDOR_HOSTTYPE_ODBCNUMERIC: {
        const ValueMetaData* meta = options.valueMetaData;
        // Without metadata the value is written with precision 38 and scale 0.
        const int precision = meta ? meta->length : 38;
        const int scale = meta ? meta->getFraction(false) : 0;
        const KELDOR_Retcode rc = writeSqlNumeric(value, precision, scale, host);
        return rc == KELDOR_DATA_TRUNC ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
        // The length is checked before anything is written, since it selects the decimal64 or
        // decimal128 form.
        checkDecimalFloatLength(host);
        return writeDecimalFloat(value, h == KELDOR_HOSTTYPE_DECFLOAT_IBM, host);
    default: break;
    }
    // A packed target takes the coefficient field as it is: the special
    // patterns' exponents overflow it.
    if (!isPacked(h)) refuseSpecial(value);
    return convertDigits(h, DecimalDigits(value), host);
}

} // namespace KELDOR::Conversion
