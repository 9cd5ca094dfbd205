// The DECIMAL translator: the outputs of a decimal128 wire value into every
// host type, and the text inputs.
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Encoding/DecimalNumber.hpp"
#include "Encoding/DecimalText.hpp"

namespace KELDOR::Conversion {

DecimalTranslator::DecimalTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                                     ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem), m_decimalseparator('.') {
    TranslatorCall call(citem, "DecimalTranslator::DecimalTranslator(ResultSetMetaData)");
}

// The separator is read once here and kept as a character, so a later change of the connection's
// setting does not reach a translator that already exists.
DecimalTranslator::DecimalTranslator(unsigned index, unsigned outputindex,
                                     const Communication::Protocol::ParameterMetaData& metadata,
                                     ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem),
      m_decimalseparator(NumericTextInput::connectionSeparator(citem)) {
    TranslatorCall call(citem, "DecimalTranslator::DecimalTranslator(ParameterMetaData)");
}

DecimalTranslator::~DecimalTranslator() = default;

// Looks only at the bit pattern of the 16 bytes. The infinity pattern, with 0x60 in the last byte,
// is not NULL and is left for the outputs to refuse.
bool DecimalTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::isNull");
    return call.result(Decimal(data).isNull());
}

// Raises the overflow error with the value's text in it, which reads inf for the infinity pattern.
// The text lives in a local buffer, so it is valid only during the call to
// NumericSupport::overflow.
KELDOR_Retcode DecimalTranslator::valueOverflow(ConnectionItem& citem, int hosttype, const Decimal& value) {
    char text[Decimal::SIMPLE_STRING_SIZE];
    value.toSimpleString(text);
    return NumericSupport::overflow(*this, citem, hosttype, text);
}

// The value as a number of type Target; one that does not fit overflows,
// and a fraction cut off from an integer is reported whatever its digits.
template <class Target>
KELDOR_Retcode DecimalTranslator::toNumber(const unsigned char* readdata, Target& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem, int hosttype) {
    const Decimal value(readdata);
    // Infinity has to be caught before the digits are taken, since its coefficient is empty and
    // would convert as a plain zero.
    if (value.isInfinity()) return valueOverflow(citem, hosttype, value);
    // A NULL has no number to deliver, so one that gets this far is an invalid value and not an
    // overflow. Callers are expected to ask isNull first.
    if (value.isNull()) return NumericSupport::invalidValue(*this, citem, hosttype);
    const DecimalToNumber made = decimalToNumber(DecimalDigits(value), data);
    if (made == DecimalToNumber::Overflow) return valueOverflow(citem, hosttype, value);
    // Reached only when a number was delivered, also one with its fraction cut. On an overflow or
    // an invalid value the caller's indicator keeps its old content.
    if (lengthindicator != nullptr) *lengthindicator = sizeof(Target);
    return made == DecimalToNumber::FractionCut ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// Defines one integer output per use. Type selects the instance of toNumber and with it the range
// check, while HostType serves only to name the target in an error, so the two arguments must be
// kept in step by hand.
#define KELDOR_DECIMAL_OUTPUT_TO(Type, Label, HostType)                                                                \
    KELDOR_Retcode DecimalTranslator::translateOutput(const unsigned char* readdata, Type& data,                       \
                                                      KELDOR_Length* lengthindicator, ConnectionItem& citem) {         \
        TranslatorCall call(citem, "DecimalTranslator::translateOutput(" Label ")");                                   \
        return call.result(toNumber(readdata, data, lengthindicator, citem, HostType));                               \
    }

KELDOR_DECIMAL_OUTPUT_TO(signed char, "signed char", KELDOR_HOSTTYPE_INT1)
KELDOR_DECIMAL_OUTPUT_TO(short, "short", KELDOR_HOSTTYPE_INT2)
KELDOR_DECIMAL_OUTPUT_TO(int, "int", KELDOR_HOSTTYPE_INT4)
KELDOR_DECIMAL_OUTPUT_TO(std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8)
KELDOR_DECIMAL_OUTPUT_TO(unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1)
KELDOR_DECIMAL_OUTPUT_TO(unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2)
KELDOR_DECIMAL_OUTPUT_TO(unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4)
KELDOR_DECIMAL_OUTPUT_TO(std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8)

KELDOR_Retcode DecimalTranslator::translateOutput(const unsigned char* readdata, double& data,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    // Shares toNumber with the integers: a value beyond the range of double is an overflow error
    // and is not delivered as an infinity.
    TranslatorCall call(citem, "DecimalTranslator::translateOutput(double)");
    return call.result(toNumber(readdata, data, lengthindicator, citem, KELDOR_HOSTTYPE_DOUBLE));
}

KELDOR_Retcode DecimalTranslator::translateOutput(const unsigned char* readdata, float& data,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    // The range is that of float, so a value that fits the double output can still overflow here.
    TranslatorCall call(citem, "DecimalTranslator::translateOutput(float)");
    return call.result(toNumber(readdata, data, lengthindicator, citem, KELDOR_HOSTTYPE_FLOAT));
}

KELDOR_Retcode DecimalTranslator::translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateOutput(KELDOR)");
    const Decimal value(readdata);
    // The column's own precision and scale go into the structure, so 123.45 of a DECIMAL(5,2) is
    // stored as the integer 12345 with scale 2.
    const KELDOR_Retcode rc = SQLNumeric::decimalToNumeric(data, value, length, fraction);
    // A truncated result still counts as delivered: the structure is filled, the indicator is set
    // and the code is passed on. Every other code leaves the indicator alone.
    if (rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) {
        if (lengthindicator != nullptr) *lengthindicator = sizeof(SQL_NUMERIC_STRUCT);
        return call.result(rc);
    }
    if (rc == KELDOR_OVERFLOW) {
        char text[Decimal::SIMPLE_STRING_SIZE];
        value.toSimpleString(text);
        // The target is given by name here, so the message says NUMERIC, where the other outputs
        // pass a host type.
        return call.result(NumericSupport::overflowNamed(*this, citem, "NUMERIC", text));
    }
    // Whatever is neither a delivery nor an overflow ends here as an invalid value.
    return call.result(NumericSupport::invalidValue(*this, citem, KELDOR_HOSTTYPE_ODBCNUMERIC));
}

// The base of all text outputs: the UTF-8 form forwards to it and the wide forms expand its
// result. It returns an error for infinity and otherwise writes as much text as fits and sets the
// indicator to the full length. The unnamed parameters have no effect on the result.
KELDOR_Retcode DecimalTranslator::translateAsciiOutput(const unsigned char* readdata, char* data,
                                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                       bool terminate, bool, ConnectionItem& citem, unsigned int*) {
    TranslatorCall call(citem, "DecimalTranslator::translateAsciiOutput");
    const Decimal value(readdata);
    // The infinity pattern's empty coefficient field would print as zero.
    if (value.isInfinity()) return call.result(valueOverflow(citem, KELDOR_HOSTTYPE_ASCII, value));
    const DecimalDigits d(value);
    // This fraction marks a column without a fixed scale. Its text may carry an exponent, as in
    // 1.E70, and is built in a local buffer before as much as fits is copied out.
    if (fraction == 0x7FFF) {
        char text[DECIMAL_FREE_TEXT_SIZE];
        const std::size_t n = decimalFreeText(d, text);
        return call.result(NumericSupport::copyAsciiText(text, n, data, datalength, lengthindicator, terminate));
    }
    // Every value has a fixed form, also one the server rounded past the
    // column's precision (35 nines of a DECIMAL(35, 0) arrive as 10^35).
    const KELDOR_Length usable = datalength - (terminate ? 1 : 0) > 0 ? datalength - (terminate ? 1 : 0) : 0;
    // The text goes straight into the host buffer, at most usable characters, while form.length is
    // the length it would have in full. Zero in a DECIMAL(10,2) with 3 bytes and a terminator has
    // usable 2, so 0. is written and the length is 4.
    const DecimalFixedText form = decimalFixedText(d, fraction, data, usable);
    const KELDOR_Length written = form.length < usable ? form.length : usable;
    // written is at most datalength - 1 when a terminator is wanted, so the NUL stays inside the
    // buffer. With datalength 0 nothing at all is written.
    if (terminate && datalength >= 1) data[written] = '\0';
    if (lengthindicator != nullptr) *lengthindicator = form.length;
    // Two separate losses give the same code: characters that did not fit, and fraction digits
    // beyond the scale, as for 1.005 in a DECIMAL(5,2), whose 1.00 is complete in the buffer.
    return call.result(written < form.length || form.fractionCut ? KELDOR_DATA_TRUNC : KELDOR_OK);
}

KELDOR_Retcode DecimalTranslator::translateUTF8Output(const unsigned char* readdata, char* data,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateUTF8Output");
    // The text consists of ASCII characters only, which have the same single bytes in UTF-8, so
    // lengths and truncation carry over unchanged.
    return call.result(
        translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem, nullptr));
}

// The ASCII text is written into the host buffer, as many characters as
// its code units hold, and spread into the units in place; a text cut at
// the scale is still delivered and reported as KELDOR_DATA_TRUNC. When the
// ASCII stage fails, its error stands; UCS-2 returns its result, UCS-4
// KELDOR_NOT_OK.
KELDOR_Retcode DecimalTranslator::wideText(const unsigned char* readdata, int hosttype, char* data,
                                           KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                           ConnectionItem& citem) {
    // The host type decides two things: the width of a unit here and the byte order below. A host
    // type that is not one of the two UCS-2 types is handled as UCS-4.
    const bool ucs2 = hosttype == KELDOR_HOSTTYPE_UCS2 || hosttype == KELDOR_HOSTTYPE_UCS2_SWAPPED;
    const unsigned unit = ucs2 ? 2 : 4;
    // A buffer that cannot even hold the terminator gets nothing: the value
    // is truncated, as in every other text form, and the indicator tells
    // the caller the room it needs.
    const bool roomless = datalength < KELDOR_Length(unit);
    // Counts the characters that fit beside the terminator: 8 bytes of UCS-2 with a terminator
    // give 8 / 2 - 1 = 3. Since a roomless buffer is sorted out first, the result cannot become
    // negative.
    const KELDOR_Length units = roomless ? 0 : datalength / unit - (terminate ? 1 : 0);
    KELDOR_Length full = 0;
    // The ASCII stage gets the number of characters as its length and writes no NUL, so its text
    // takes at most a half or a quarter of the buffer. The length goes to a local variable, so a
    // failed stage leaves the caller's indicator untouched.
    const KELDOR_Retcode ascii = translateAsciiOutput(readdata, data, units, &full, false, false, citem, nullptr);
    if (ascii != KELDOR_OK && ascii != KELDOR_DATA_TRUNC) return ucs2 ? ascii : KELDOR_NOT_OK;
    const std::size_t n = std::size_t(full < units ? full : units);
    const bool littleendian = hosttype == KELDOR_HOSTTYPE_UCS2_SWAPPED || hosttype == KELDOR_HOSTTYPE_UCS4_LE;
    // Source and target are the same memory, so the text has to be widened without overwriting
    // characters that are still to be read. This call also adds the terminator, which units left
    // room for.
    if (!roomless) NumericSupport::writeUnitText(data, n, unit, littleendian, data, datalength, nullptr, terminate);
    // The indicator counts bytes of the full text without the terminator: 1.00 in UCS-2 gives 4 *
    // 2 = 8, however much of it was written.
    if (lengthindicator != nullptr) *lengthindicator = full * KELDOR_Length(unit);
    // When all characters fit, the result of the ASCII stage is returned as it is, which keeps the
    // report of a fraction cut at the scale.
    return KELDOR_Length(n) < full ? KELDOR_DATA_TRUNC : ascii;
}

KELDOR_Retcode DecimalTranslator::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateUCS2Output");
    // The swapped host type is the little-endian one; wideText derives the byte order from it
    // alone.
    return call.result(wideText(readdata, littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2, data,
                                datalength, lengthindicator, terminate, citem));
}

KELDOR_Retcode DecimalTranslator::translateUCS4LEOutput(const unsigned char* readdata, char* data,
                                                        KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                        bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateUCS4LEOutput");
    return call.result(
        wideText(readdata, KELDOR_HOSTTYPE_UCS4_LE, data, datalength, lengthindicator, terminate, citem));
}

KELDOR_Retcode DecimalTranslator::translateUCS4BEOutput(const unsigned char* readdata, char* data,
                                                        KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                        bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateUCS4BEOutput");
    return call.result(
        wideText(readdata, KELDOR_HOSTTYPE_UCS4_BE, data, datalength, lengthindicator, terminate, citem));
}

// Differs from the Intel form only in the flag passed to writeDecFloat, which selects the
// encoding. datalength is the size of the target in bytes: 8 and 16 are accepted, while 12 is
// refused with an error.
KELDOR_Retcode DecimalTranslator::translateIBMDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,
                                                             KELDOR_Length datalength,
                                                             KELDOR_Length* lengthindicator, ConnectionItem& clink) {
    TranslatorCall call(clink, "DecimalTranslator::translateIBMDecFloatOutput");
    return call.result(
        NumericSupport::writeDecFloat(*this, clink, Decimal(readdata), true, data, datalength, lengthindicator));
}

KELDOR_Retcode DecimalTranslator::translateIntelDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,
                                                               KELDOR_Length datalength,
                                                               KELDOR_Length* lengthindicator,
                                                               ConnectionItem& clink) {
    TranslatorCall call(clink, "DecimalTranslator::translateIntelDecFloatOutput");
    // The flag is false for the Intel encoding. With a 16 byte target the result can equal the
    // wire bytes, as the wire value is in the binary-integer encoding too.
    return call.result(
        NumericSupport::writeDecFloat(*this, clink, Decimal(readdata), false, data, datalength, lengthindicator));
}

KELDOR_Retcode DecimalTranslator::translateDecimalOutput(const unsigned char* readdata, char* data,
                                                         KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                         ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::translateDecimalOutput");
    // The target is checked before the value is looked at, so a bad target is reported whatever
    // the value is. For this output datalength carries the descriptor of the packed precision and
    // scale and is not a plain byte count.
    const KELDOR_Retcode checked =
        NumericSupport::checkPackedTarget(*this, citem, call, datalength, lengthindicator, false);
    if (checked != KELDOR_OK) return call.result(checked);
    // A zero coefficient never overflows a packed target, and the infinity
    // pattern's coefficient field is empty.
    if (Decimal(readdata).isInfinity())
        return call.result(valueOverflow(citem, KELDOR_HOSTTYPE_DECIMAL, Decimal(readdata)));
    const DecimalDigits d{Decimal(readdata)};
    // integerDigits places the decimal point within the digits: 123.45 goes over as the digits
    // 12345, count 5 and integerDigits 3, and is then fitted to the precision and scale of the
    // target.
    return call.result(translateDecimalOutputData(d.digit, d.count, d.integerDigits, d.negative, data, datalength,
                                                  lengthindicator, citem));
}

void DecimalTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "DecimalTranslator::traceReadData");
    // Hands over the 16 raw bytes of the wire value, so NULL and infinity patterns need no special
    // case.
    NumericSupport::traceSourceData(citem, readdata, 16);
}

// Defines the text inputs that the class declares. The member named here is the character sent as
// a point, and the last argument lets blanks, tabs and line ends before the number be skipped.
KELDOR_DEFINE_NUMERIC_TEXT_INPUTS(DecimalTranslator, m_decimalseparator,
                                  NumericTextInput::LeadingSpace::BlankTabAndLineEnds)

} // namespace KELDOR::Conversion
