// The output side that the four integer translators share: one value of
// 1, 2, 4 or 8 bytes (behind its indicator byte) into every numeric, text,
// packed and decimal floating-point host type. Each translator class
// declares its operations with KELDOR_INTEGER_TRANSLATOR_OUTPUTS and
// defines them with KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS over a traits
// class: `Wire` (the value type on the wire), `precision` (of the ODBC
// numeric output) and `descriptorFromIndicatorOnly`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Encoding/SQLNumeric.hpp"

namespace KELDOR::Conversion::IntegerOutput {

// Converts one signed integer from the wire into the host type asked for. Each conversion starts
// by widening the value to 64 bits, so one set of helpers serves all wire widths; a helper then
// writes the data and, if given, the length indicator. The value is copied with memcpy because it
// starts one byte into the field and may be unaligned. No conversion looks at the indicator byte,
// so callers must ask isNull first. The macros at the end wrap the helpers in the member functions
// of a translator class.
template <class Traits>
std::int64_t read(const unsigned char* readdata) {
    typename Traits::Wire value;
    std::memcpy(&value, readdata + 1, sizeof value);
    return value;
}

// The decimal text of the value; returns its length (at most 20).
inline std::size_t format(std::int64_t value, char (&text)[32]) {
    // The longest text, "-9223372036854775808", has 20 characters and with its zero byte fits the
    // 32, so the length snprintf returns is also the number of characters stored. The cast matches
    // %lld on platforms where std::int64_t is long.
    return static_cast<std::size_t>(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value)));
}

// Stores the value only when Target can hold it exactly. On overflow neither the data nor the
// length indicator is touched, and the error names the value in decimal.
template <class Target>
KELDOR_Retcode toInteger(const Translator& t, ConnectionItem& citem, std::int64_t value, Target& data,
                         KELDOR_Length* lengthindicator, int hosttype) {
    bool fits;
    // The branch is chosen at compile time, so each Target gets a comparison in its own signedness
    // and no mixed one is compiled.
    if constexpr (std::is_signed_v<Target>) {
        // Both limits widen to 64 bits without loss. For a std::int64_t target the test is always
        // true.
        fits = value >= std::numeric_limits<Target>::min() && value <= std::numeric_limits<Target>::max();
    } else {
        // The sign must be tested before the cast: -1 becomes 18446744073709551615 as an unsigned
        // number and would pass as a std::uint64_t. For unsigned char, 255 fits and 256 does not.
        fits = value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<Target>::max();
    }
    if (!fits) {
        // The text is needed only for the error, so a value that fits costs no formatting.
        char text[32];
        format(value, text);
        return NumericSupport::overflow(t, citem, hosttype, text);
    }
    data = static_cast<Target>(value);
    // The indicator is optional, and a caller that passes null still gets its data.
    if (lengthindicator != nullptr) *lengthindicator = sizeof(Target);
    return KELDOR_OK;
}

// float and double: one rounding, to nearest with ties to even.
template <class Target>
KELDOR_Retcode toFloating(std::int64_t value, Target& data, KELDOR_Length* lengthindicator) {
    // Large values can lose low digits, and this is not reported: 16777217 becomes 16777216 as a
    // float, and a double is exact for every integer only up to 2^53 in magnitude.
    data = static_cast<Target>(value);
    if (lengthindicator != nullptr) *lengthindicator = sizeof(Target);
    return KELDOR_OK;
}

// The precision is the fixed one of the translator's Traits, 10 for INTEGER, while the scale is
// taken from the translator object.
inline KELDOR_Retcode toNumeric(const Translator& t, std::int64_t value, int precision, SQL_NUMERIC_STRUCT& data,
                                KELDOR_Length* lengthindicator) {
    // A fraction of 0x7FFF is replaced by 0; otherwise 32767 would be passed on as the scale.
    const int scale = t.fraction == 0x7FFF ? 0 : int(t.fraction);
    SQLNumeric::decimalToNumeric(data, Decimal(value), precision, scale);  // an integer always fits
    if (lengthindicator != nullptr) *lengthindicator = sizeof(SQL_NUMERIC_STRUCT);
    return KELDOR_OK;
}

// ASCII (unit 1), UCS-2 or UCS-4 text of the value.
inline KELDOR_Retcode toText(std::int64_t value, unsigned unit, bool littleendian, char* data,
                             KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate) {
    char text[32];
    // The text consists of digits and perhaps a minus sign, all ASCII, so one character becomes
    // exactly one unit in each encoding. The text "-12" takes 3 bytes as ASCII, 6 as UCS-2 and 12
    // as UCS-4, terminator not counted.
    const std::size_t n = format(value, text);
    // The byte order has no meaning for single bytes and is ignored on this path.
    if (unit == 1) return NumericSupport::copyAsciiText(text, n, data, datalength, lengthindicator, terminate);
    return NumericSupport::writeUnitText(text, n, unit, littleendian, data, datalength, lengthindicator, terminate);
}

// Splits the value into decimal digits, most significant first, and leaves the packing to the
// translator's common routine. The sign is handed over separately, so the digits describe the
// magnitude alone.
inline KELDOR_Retcode toPacked(GenericTranslator& t, ConnectionItem& citem, TranslatorCall& call, std::int64_t value,
                               bool indicatorOnly, char* data, KELDOR_Length datalength,
                               KELDOR_Length* lengthindicator) {
    // The target is checked before any digit is produced. A result other than KELDOR_OK is
    // returned as it is, and the packing routine is not reached.
    const KELDOR_Retcode checked =
        NumericSupport::checkPackedTarget(t, citem, call, datalength, lengthindicator, indicatorOnly);
    if (checked != KELDOR_OK) return checked;
    // The subtraction is done unsigned because the smallest 64-bit value has no positive
    // counterpart, and negating it as a signed number would be undefined. Here it yields
    // 9223372036854775808.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The largest magnitude, 2^63, has 19 digits, so the array cannot overrun.
    unsigned char digits[20];
    int count = 0;
    // Division delivers the lowest digit first: 1203 is stored as 3, 0, 2, 1. For zero the loop
    // does not run and count stays 0, so zero is passed on as an empty digit string.
    for (; magnitude != 0; magnitude /= 10) digits[count++] = static_cast<unsigned char>(magnitude % 10);
    // Reverses the digits in place, turning 3, 0, 2, 1 into 1, 2, 0, 3. With no digits or just
    // one, i is not below j and nothing is swapped.
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        const unsigned char d = digits[i];
        digits[i] = digits[j];
        digits[j] = d;
    }
    // For -1203 the call gets the digits 1, 2, 0, 3, a count of 4 and true for the negative sign.
    return t.translateDecimalOutputData(digits, count, count, value < 0, data, datalength, lengthindicator, citem);
}

} // namespace KELDOR::Conversion::IntegerOutput

// The overrides of an integer translator, inside its class body.
#define KELDOR_INTEGER_TRANSLATOR_OUTPUTS                                                                              \
    KELDOR_NUMERIC_OUTPUT_DECLARATIONS                                                                                 \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,                            \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;

// Type alone decides the accepted range. HostType is used only to report an overflow, so a
// mismatched pair would compile and convert correctly but name the wrong host type. Label must be
// a string literal, because it is joined with the class name: "short" gives
// "IntTranslator::translateOutput(short)". Traits is found in Class, since the body is that of a
// member function.
#define KELDOR_INTEGER_OUTPUT_TO(Class, Type, Label, HostType)                                                         \
    KELDOR_Retcode Class::translateOutput(const unsigned char* readdata, Type& data, KELDOR_Length* lengthindicator,   \
                                          ConnectionItem& citem) {                                                     \
        TranslatorCall call(citem, #Class "::translateOutput(" Label ")");                                             \
        return call.result(IntegerOutput::toInteger(*this, citem, IntegerOutput::read<Traits>(readdata), data,         \
                                                    lengthindicator, HostType));                                       \
    }

// Takes no host type, because each 64-bit integer lies within the range of float and double and
// there is no overflow to report.
#define KELDOR_INTEGER_OUTPUT_FLOATING(Class, Type, Label)                                                             \
    KELDOR_Retcode Class::translateOutput(const unsigned char* readdata, Type& data, KELDOR_Length* lengthindicator,   \
                                          ConnectionItem& citem) {                                                     \
        TranslatorCall call(citem, #Class "::translateOutput(" Label ")");                                             \
        return call.result(IntegerOutput::toFloating(IntegerOutput::read<Traits>(readdata), data, lengthindicator));   \
    }

// Serves the operations whose byte order is fixed by their name, here the two UCS-4 forms. The
// UCS-2 operation receives its byte order as an argument at run time and is therefore written out
// separately below.
#define KELDOR_INTEGER_OUTPUT_TEXT(Class, Operation, Unit, LittleEndian)                                          \
    KELDOR_Retcode Class::Operation(const unsigned char* readdata, char* data, KELDOR_Length datalength,               \
                                    KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) {           \
        TranslatorCall call(citem, #Class "::" #Operation);                                                            \
        return call.result(IntegerOutput::toText(IntegerOutput::read<Traits>(readdata), Unit, LittleEndian, data,      \
                                                 datalength, lengthindicator, terminate));                             \
    }

// Ibm selects between the two decimal floating-point encodings; everything else is common to both.
// The Decimal is built directly from the 64-bit integer, so no binary floating-point rounding
// comes in between.
#define KELDOR_INTEGER_OUTPUT_DECFLOAT(Class, Operation, Ibm)                                                          \
    KELDOR_Retcode Class::Operation(const unsigned char* readdata, KELDOR_DecFloat* data, KELDOR_Length datalength,    \
                                    KELDOR_Length* lengthindicator, ConnectionItem& clink) {                           \
        TranslatorCall call(clink, #Class "::" #Operation);                                                            \
        return call.result(NumericSupport::writeDecFloat(*this, clink, Decimal(IntegerOutput::read<Traits>(readdata)), \
                                                         Ibm, data, datalength, lengthindicator));                     \
    }

// The definitions of the overrides declared by
// KELDOR_INTEGER_TRANSLATOR_OUTPUTS, for Class with its `Traits`.
#define KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS(Class)                                                                \
    bool Class::isNull(const unsigned char* data, ConnectionItem& citem) {                                             \
        TranslatorCall call(citem, #Class "::isNull");                                                                 \
        return call.result(data[0] == 0);                                                                              \
    }                                                                                                                  \
    KELDOR_INTEGER_OUTPUT_TO(Class, signed char, "char", KELDOR_HOSTTYPE_INT1)                                         \
    KELDOR_INTEGER_OUTPUT_TO(Class, short, "short", KELDOR_HOSTTYPE_INT2)                                              \
    KELDOR_INTEGER_OUTPUT_TO(Class, int, "int", KELDOR_HOSTTYPE_INT4)                                                  \
    KELDOR_INTEGER_OUTPUT_TO(Class, std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8)                                     \
    KELDOR_INTEGER_OUTPUT_TO(Class, unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1)                             \
    KELDOR_INTEGER_OUTPUT_TO(Class, unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2)                           \
    KELDOR_INTEGER_OUTPUT_TO(Class, unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4)                               \
    KELDOR_INTEGER_OUTPUT_TO(Class, std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8)                                  \
    KELDOR_INTEGER_OUTPUT_FLOATING(Class, float, "float")                                                              \
    KELDOR_INTEGER_OUTPUT_FLOATING(Class, double, "double")                                                            \
    KELDOR_Retcode Class::translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,                     \
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) {                     \
        TranslatorCall call(citem, #Class "::translateOutput(KELDOR)");                                                \
        return call.result(IntegerOutput::toNumeric(*this, IntegerOutput::read<Traits>(readdata), Traits::precision,   \
                                                    data, lengthindicator));                                           \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,    \
                                               KELDOR_Length* lengthindicator, bool terminate, bool,                   \
                                               ConnectionItem& citem, unsigned int* mappedchars) {                     \
        TranslatorCall call(citem, #Class "::translateAsciiOutput");                                                   \
        if (mappedchars != nullptr) *mappedchars = 0;                                                                  \
        return call.result(IntegerOutput::toText(IntegerOutput::read<Traits>(readdata), 1, false, data, datalength,    \
                                                 lengthindicator, terminate));                                         \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,     \
                                              KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) { \
        return translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem, nullptr);    \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,            \
                                              KELDOR_Length datalength, KELDOR_Length* lengthindicator,                \
                                              bool terminate, ConnectionItem& citem) {                                 \
        TranslatorCall call(citem, #Class "::translateUCS2Output");                                                    \
        return call.result(IntegerOutput::toText(IntegerOutput::read<Traits>(readdata), 2, littleendian, data,         \
                                                 datalength, lengthindicator, terminate));                             \
    }                                                                                                                  \
    KELDOR_INTEGER_OUTPUT_TEXT(Class, translateUCS4LEOutput, 4, true)                                                  \
    KELDOR_INTEGER_OUTPUT_TEXT(Class, translateUCS4BEOutput, 4, false)                                                 \
    KELDOR_INTEGER_OUTPUT_DECFLOAT(Class, translateIBMDecFloatOutput, true)                                            \
    KELDOR_INTEGER_OUTPUT_DECFLOAT(Class, translateIntelDecFloatOutput, false)                                         \
    KELDOR_Retcode Class::translateDecimalOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,  \
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {              \
        TranslatorCall call(citem, #Class "::translateDecimalOutput");                                                 \
        return call.result(IntegerOutput::toPacked(*this, citem, call, IntegerOutput::read<Traits>(readdata),          \
                                                   Traits::descriptorFromIndicatorOnly, data, datalength,              \
                                                   lengthindicator));                                                  \
    }                                                                                                                  \
    void Class::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {                                  \
        TranslatorCall call(citem, #Class "::traceReadData");                                                          \
        NumericSupport::traceSourceData(citem, readdata, readdata[0] == 0 ? 1 : 1 + sizeof(Traits::Wire));             \
    }
