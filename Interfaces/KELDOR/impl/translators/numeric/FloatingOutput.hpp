// The output side that the REAL and DOUBLE translators share: one IEEE
// value (4 or 8 bytes, no indicator byte) into every numeric, text, packed
// and decimal floating-point host type. Each class declares its operations
// with KELDOR_FLOATING_TRANSLATOR_OUTPUTS and defines them with
// KELDOR_DEFINE_FLOATING_TRANSLATOR_OUTPUTS over a traits class: `Wire`
// (float or double), `textFormat` (outside the fixed-point range) and
// `packedDigits` (the significant digits of the packed output).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"

namespace KELDOR::Conversion::FloatingOutput {

// Turns one IEEE value from the wire into the host type of the chosen output, with the differences
// between the wire types held in a traits class. A generated override opens a TranslatorCall,
// fetches the value with read and passes it to a helper, whose code goes back through call.result.
// Integer, text and packed outputs widen the value to double, which is exact for a float; decimal
// floating-point outputs keep the wire type. The outputs do not test for NULL themselves: isNull
// is a separate call, and the NULL pattern read as a number is a NaN.
template <class Traits>
typename Traits::Wire read(const unsigned char* readdata) {
    typename Traits::Wire value;
    // The copy works for a buffer of any alignment, which a cast of the pointer to Wire would not.
    // The bytes are taken in the order they have in memory, without swapping.
    std::memcpy(&value, readdata, sizeof value);
    return value;
}

// Compares bytes rather than values, because the NULL pattern is itself a NaN and a NaN compares
// unequal even to itself. A NaN with any other bit pattern is therefore not NULL. The buffer must
// hold the full width of Wire, four or eight bytes, unless an earlier byte already differs from
// 0xFF.
template <class Traits>
bool isNull(const unsigned char* data) {
    for (std::size_t i = 0; i < sizeof(typename Traits::Wire); ++i)
        if (data[i] != 0xFF) return false;
    return true;
}

// The value text: "%.15f" without trailing zeros (and point) for
// 1e-15 < |v| < 1e15, else `textFormat`. Returns its length.
std::size_t formatText(double value, const char* textFormat, char (&text)[128]);

// The value into an integer host type: NaN is no number (-10802); values
// outside the target's range, compared as real numbers, overflow; others
// are truncated toward zero.
template <class Target>
KELDOR_Retcode toInteger(const Translator& t, ConnectionItem& citem, double value, Target& data,
                         KELDOR_Length* lengthindicator, int hosttype) {
    // NaN needs its own test because it would fail the range comparison below and be reported as
    // an overflow instead of an invalid value.
    if (std::isnan(value)) return NumericSupport::invalidValue(t, citem, hosttype);
    // Up to 2^53 the largest value is exact; above, every double is an
    // integer, so staying below max + 1 (a power of two) is the same test.
    constexpr double minimum = static_cast<double>(std::numeric_limits<Target>::min());
    // Halving before adding one keeps the integer arithmetic inside Target's range, and the
    // doubling is then done in double, where a power of two is exact. For signed char this is 127
    // / 2 + 1 = 64, times 2 = 128. For std::uint64_t it is 2^63 times 2 = 2^64, a value the
    // integer type itself could not hold.
    constexpr double maximumPlusOne = static_cast<double>(std::numeric_limits<Target>::max() / 2 + 1) * 2.0;
    // The range is tested before truncation, so a fraction beyond a limit is refused: for signed
    // char 127.5 is below 128 but above 127 and does not fit, and neither does -128.5. For
    // unsigned targets -0.5 is refused, while -0.0 equals the minimum and passes. For the 64-bit
    // types the last comparison is skipped, since converting their maximum to double rounds it up
    // to the power of two. Infinities fail one of the first two comparisons.
    const bool fits = value >= minimum && value < maximumPlusOne &&
                      (maximumPlusOne > 9007199254740992.0 || value <= double(std::numeric_limits<Target>::max()));
    if (!fits) {
        // The text is only for the overflow report. "%G" keeps six significant digits, so 1234567
        // appears there as "1.23457E+06".
        char text[128];
        Grundix::snprintf(text, sizeof text, "%G", value);
        return NumericSupport::overflow(t, citem, hosttype, text);
    }
    // This cast is defined only when the truncated value fits Target, so it must stay behind the
    // range test. Both 2.9 and -2.9 lose their fraction, giving 2 and -2, and the result is still
    // KELDOR_OK without a truncation code.
    data = static_cast<Target>(value);
    // The length is written only on success; after an invalid value or an overflow this function
    // has touched neither data nor the indicator.
    if (lengthindicator != nullptr) *lengthindicator = sizeof(Target);
    return KELDOR_OK;
}

// A DOUBLE value into a float: refused from the largest float on, tiny
// values flushed to zero with KELDOR_DATA_TRUNC.
KELDOR_Retcode doubleToFloat(const Translator& t, ConnectionItem& citem, double value, float& data,
                             KELDOR_Length* lengthindicator);

// The packed-decimal output of `value` with `packedDigits` significant
// digits of its exponent form, cut at the scale; an infinity overflows
// (-10811) and NaN is no number (-10802), before anything else.
KELDOR_Retcode toPacked(GenericTranslator& t, ConnectionItem& citem, TranslatorCall& call, double value,
                        int packedDigits, char* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator);

// The decimal floating-point outputs through Decimal(float) or
// Decimal(double); a value that has no decimal form is refused (-10802).
template <class Wire>
KELDOR_Retcode toDecFloat(const Translator& t, ConnectionItem& citem, Wire value, bool ibm, KELDOR_DecFloat* data,
                          KELDOR_Length datalength, KELDOR_Length* lengthindicator) {
    // For a length other than 8 or 16 the value is not converted at all: a default Decimal goes to
    // writeDecFloat together with the length. A NaN combined with such a length is thus never
    // reported as an invalid value from here.
    if (datalength != 8 && datalength != 16)
        return NumericSupport::writeDecFloat(t, citem, Decimal(), ibm, data, datalength, lengthindicator);
    bool invalid = false;
    // Wire selects the constructor, so a float is converted as a float and not through its widened
    // double. The constructor reports through the flag, which has to be tested before the decimal
    // is used.
    const Decimal decimal(value, invalid);
    // The ibm flag picks the host type named in the error here, and is passed on to writeDecFloat
    // for the output itself.
    if (invalid)
        return NumericSupport::invalidValue(t, citem, ibm ? KELDOR_HOSTTYPE_DECFLOAT_IBM : KELDOR_HOSTTYPE_DECFLOAT_INTEL);
    return NumericSupport::writeDecFloat(t, citem, decimal, ibm, data, datalength, lengthindicator);
}

} // namespace KELDOR::Conversion::FloatingOutput

// The overrides of a floating-point translator, inside its class body.
#define KELDOR_FLOATING_OUTPUT_DECLARATIONS                                                                            \
    KELDOR_NUMERIC_OUTPUT_DECLARATIONS                                                                                 \
    KELDOR_TEXT_INPUT_DECLARATIONS

// Generates one integer override. Target is deduced from the type of data, so Type alone decides
// the range that is enforced; HostType only reaches the error reports and has to be kept in step
// with Type by hand. Label must be a string literal, because it is joined with the class name at
// compile time. Traits is looked up inside the class, which lets the same macro serve a float and
// a double wire type.
#define KELDOR_FLOATING_OUTPUT_TO(Class, Type, Label, HostType)                                                        \
    KELDOR_Retcode Class::translateOutput(const unsigned char* readdata, Type& data, KELDOR_Length* lengthindicator,   \
                                          ConnectionItem& citem) {                                                     \
        TranslatorCall call(citem, #Class "::translateOutput(" Label ")");                                             \
        return call.result(FloatingOutput::toInteger(*this, citem, double(FloatingOutput::read<Traits>(readdata)),     \
                                                     data, lengthindicator, HostType));                                \
    }

// Generates a wide-text override whose byte order is fixed by HostType; UCS-2 is written out
// separately because its order arrives as a parameter. The work is done by wideText, which first
// produces the unterminated ASCII text in a local buffer and then converts those n characters to
// the host type. Any code other than KELDOR_OK from the ASCII step ends as KELDOR_NOT_OK, before
// the host buffer is used. formatText works in 128 characters, so the 512 in wideText leave ample
// room.
#define KELDOR_FLOATING_OUTPUT_WIDE(Class, Operation, HostType)                                                        \
    KELDOR_Retcode Class::Operation(const unsigned char* readdata, char* data, KELDOR_Length datalength,               \
                                    KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) {           \
        TranslatorCall call(citem, #Class "::" #Operation);                                                            \
        return call.result(wideText(readdata, HostType, data, datalength, lengthindicator, terminate, citem));         \
    }

// Generates a decimal floating-point override, with Ibm choosing between the two encodings. Unlike
// the integer, text and packed outputs it passes the result of read without a cast to double,
// since the argument's type decides which Decimal constructor toDecFloat uses. Adding a cast here
// would change the digits of a float source: 0.1f widened to double is 0.10000000149011612.
#define KELDOR_FLOATING_OUTPUT_DECFLOAT(Class, Operation, Ibm)                                                         \
    KELDOR_Retcode Class::Operation(const unsigned char* readdata, KELDOR_DecFloat* data, KELDOR_Length datalength,    \
                                    KELDOR_Length* lengthindicator, ConnectionItem& clink) {                           \
        TranslatorCall call(clink, #Class "::" #Operation);                                                            \
        return call.result(FloatingOutput::toDecFloat(*this, clink, FloatingOutput::read<Traits>(readdata), Ibm, data, \
                                                      datalength, lengthindicator));                                   \
    }

// The definitions of the overrides declared by
// KELDOR_FLOATING_OUTPUT_DECLARATIONS, for Class with its `Traits` and a
// private `wideText` helper (the UCS-2/UCS-4 outputs) and the float and
// double outputs, which differ between the two classes.
#define KELDOR_DEFINE_FLOATING_TRANSLATOR_OUTPUTS(Class)                                                               \
    bool Class::isNull(const unsigned char* data, ConnectionItem& citem) {                                             \
        TranslatorCall call(citem, #Class "::isNull");                                                                 \
        return call.result(FloatingOutput::isNull<Traits>(data));                                                      \
    }                                                                                                                  \
    KELDOR_FLOATING_OUTPUT_TO(Class, signed char, "signed char", KELDOR_HOSTTYPE_INT1)                                 \
    KELDOR_FLOATING_OUTPUT_TO(Class, short, "short", KELDOR_HOSTTYPE_INT2)                                             \
    KELDOR_FLOATING_OUTPUT_TO(Class, int, "int", KELDOR_HOSTTYPE_INT4)                                                 \
    KELDOR_FLOATING_OUTPUT_TO(Class, std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8)                                    \
    KELDOR_FLOATING_OUTPUT_TO(Class, unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1)                            \
    KELDOR_FLOATING_OUTPUT_TO(Class, unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2)                          \
    KELDOR_FLOATING_OUTPUT_TO(Class, unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4)                              \
    KELDOR_FLOATING_OUTPUT_TO(Class, std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8)                                 \
    KELDOR_Retcode Class::translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,    \
                                               KELDOR_Length* lengthindicator, bool terminate, bool,                   \
                                               ConnectionItem& citem, unsigned int*) {                                 \
        TranslatorCall call(citem, #Class "::translateAsciiOutput");                                                   \
        char text[128];                                                                                                \
        const std::size_t n =                                                                                          \
            FloatingOutput::formatText(double(FloatingOutput::read<Traits>(readdata)), Traits::textFormat, text);      \
        return call.result(NumericSupport::copyAsciiText(text, n, data, datalength, lengthindicator, terminate));      \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,     \
                                              KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) { \
        TranslatorCall call(citem, #Class "::translateUTF8Output");                                                    \
        return call.result(                                                                                            \
            translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, true, citem, nullptr));       \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,            \
                                              KELDOR_Length datalength, KELDOR_Length* lengthindicator,                \
                                              bool terminate, ConnectionItem& citem) {                                 \
        TranslatorCall call(citem, #Class "::translateUCS2Output");                                                    \
        return call.result(wideText(readdata, littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2,      \
                                    data, datalength, lengthindicator, terminate, citem));                             \
    }                                                                                                                  \
    KELDOR_FLOATING_OUTPUT_WIDE(Class, translateUCS4LEOutput, KELDOR_HOSTTYPE_UCS4_LE)                                 \
    KELDOR_FLOATING_OUTPUT_WIDE(Class, translateUCS4BEOutput, KELDOR_HOSTTYPE_UCS4_BE)                                 \
    KELDOR_FLOATING_OUTPUT_DECFLOAT(Class, translateIBMDecFloatOutput, true)                                           \
    KELDOR_FLOATING_OUTPUT_DECFLOAT(Class, translateIntelDecFloatOutput, false)                                        \
    KELDOR_Retcode Class::translateDecimalOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,  \
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {              \
        TranslatorCall call(citem, #Class "::translateDecimalOutput");                                                 \
        return call.result(FloatingOutput::toPacked(*this, citem, call, double(FloatingOutput::read<Traits>(readdata)), \
                                                    Traits::packedDigits, data, datalength, lengthindicator));         \
    }                                                                                                                  \
    void Class::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {                                  \
        TranslatorCall call(citem, #Class "::traceReadData");                                                          \
        NumericSupport::traceSourceData(citem, readdata, sizeof(Traits::Wire));                                        \
    }                                                                                                                  \
    KELDOR_Retcode Class::wideText(const unsigned char* readdata, int hosttype, char* data, KELDOR_Length datalength,  \
                                   KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) {            \
        char text[512];                                                                                                \
        KELDOR_Length n = 0;                                                                                           \
        if (translateAsciiOutput(readdata, text, sizeof text, &n, false, false, citem, nullptr) != KELDOR_OK)          \
            return KELDOR_NOT_OK;                                                                                      \
        return NumericSupport::convertAsciiText(*this, citem, hosttype, text, std::size_t(n), std::size_t(n), data,    \
                                                datalength, lengthindicator, terminate);                               \
    }                                                                                                                  \
    KELDOR_DEFINE_NUMERIC_TEXT_INPUTS(Class, '.', NumericTextInput::LeadingSpace::CLocaleInOneByteText)
