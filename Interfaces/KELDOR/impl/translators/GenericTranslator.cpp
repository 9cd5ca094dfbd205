// The generic translator: host values written in the wire type of their own
// kind (BIGINT, DECIMAL, REAL, DOUBLE, STRING), the OMS forms, and the
// packed-decimal output of the derived translators.
#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"

#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/CLocaleSpace.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/PackedDecimal.hpp"
#include "Encoding/SQLNumeric.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;
using support::UC::char_iterator;

namespace {

// These are decimal descriptors of the form 0x4000PPSS. 0x0F and 0x03 give precision 15 and scale
// 3, and 15 digits with a sign take (15 + 2) / 2 = 8 bytes, so the 8 in the name is the byte
// length and not the digit count.
constexpr KELDOR_Length OmsPacked_8_3 = 0x40000F03;
// 0x1D is precision 29, which packs into (29 + 2) / 2 = 15 bytes, with 3 digits after the point.
constexpr KELDOR_Length OmsPacked_15_3 = 0x40001D03;
// Precision 15 with scale 0: a whole number of up to 15 digits in 8 bytes.
constexpr KELDOR_Length OmsTimestamp = 0x40000F00;
// The upper bound for the BIGINT route of unsigned values. It stops one short of INT64_MAX because
// that value goes as DECIMAL in the signed overload too, so both overloads must keep the same
// limit.
constexpr std::uint64_t LargestBigint = 9223372036854775806ULL;  // 2^63 - 2

} // namespace

// Both the input and the output side use this to tell a descriptor from a plain length. On false
// the out-arguments keep what they held, so callers must not use them then. For 0x40000F03 it
// gives precision 15 and scale 3.
bool isDecimalDescriptor(KELDOR_Length word, int& precision, int& scale) {
    const auto format = PackedDecimal::decodeDescriptor(word);
    if (!format) return false;
    precision = int(format->precision);
    scale = int(format->scale);
    return true;
}

// The base class takes the metadata before the body runs, so the call object here covers an
// otherwise empty body.
GenericTranslator::GenericTranslator(unsigned index, const ResultSetMetaData& metadata, ConnectionItem& citem)
    : Translator(index, metadata, citem) {
    TranslatorCall call(citem, "GenericTranslator::GenericTranslator(ResultSetMetaData)");
}

// The parameter form hands a second position, outputindex, to the base class; the result set form
// has none.
GenericTranslator::GenericTranslator(unsigned index, unsigned outputindex, const ParameterMetaData& metadata,
                                     ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "GenericTranslator::GenericTranslator(ParameterMetaData)");
}

GenericTranslator::~GenericTranslator() = default;

// ---- OMS outputs: the derived translator's decimal output with a fixed
// descriptor of its own; the caller's indicator is neither read nor written.

KELDOR_Retcode GenericTranslator::translateOmsTimestampOutput(const unsigned char* readdata, char* data,
                                                              KELDOR_Length datalength, KELDOR_Length*,
                                                              ConnectionItem& citem) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsTimestampOutput");
    // The descriptor must be a modifiable local: translateDecimalOutputData replaces the word
    // behind its indicator with a byte count on success, and neither the constant nor the caller's
    // indicator may take that write.
    KELDOR_Length descriptor = OmsTimestamp;
    return call.result(translateDecimalOutput(readdata, data, datalength, &descriptor, citem));
}

KELDOR_Retcode GenericTranslator::translateOmsPacked_8_3_Output(const unsigned char* readdata, char* data,
                                                                KELDOR_Length datalength, KELDOR_Length*,
                                                                ConnectionItem& citem) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsPacket_8_3_Output");
    // Precision 15 and scale 3 leave 12 digits before the decimal point.
    KELDOR_Length descriptor = OmsPacked_8_3;
    return call.result(translateDecimalOutput(readdata, data, datalength, &descriptor, citem));
}

KELDOR_Retcode GenericTranslator::translateOmsPacked_15_3_Output(const unsigned char* readdata, char* data,
                                                                 KELDOR_Length datalength, KELDOR_Length*,
                                                                 ConnectionItem& citem) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsPacked_15_3_Output");
    // Precision 29 and scale 3 leave 26 digits before the decimal point.
    KELDOR_Length descriptor = OmsPacked_15_3;
    return call.result(translateDecimalOutput(readdata, data, datalength, &descriptor, citem));
}

// ---- text inputs ---------------------------------------------------------------------------

namespace {

// Skips leading white space of text in encoding N.
template <int N>
char_iterator<N> skipSpace(char_iterator<N> it) {
    // The iterator carries its own end, so the text is bounded by its length and not by a
    // terminator.
    const char_iterator<N> end = it.end();
    while (it != end) {
        // The encoding is chosen at compile time. N of 1 and 4, the encodings with one-byte units,
        // use the C locale test; the two-byte and four-byte encodings use the narrower test for
        // blank, tab and line end.
        if constexpr (N == 1) {
            if (!isCLocaleSpace(*it)) break;
        } else if constexpr (N == 4) {
            // A character that does not decode (truncated or invalid) ends
            // the skipping; it reads as 0, which is no space.
            if (!isCLocaleSpace(*it)) break;
        } else {
            if (!isBlankTabOrLineEnd(*it)) break;
        }
        ++it;
    }
    // Text made up wholly of white space returns an iterator equal to its end, which the caller
    // passes on as an empty range rather than as an error.
    return it;
}

// The shared body of the six text inputs: it finds the length, skips leading white space and adds
// the rest as a STRING. The callers fix the meaning of N: 1 is ASCII, 2 and 3 are UCS2 big and
// little endian, 4 is UTF-8, 8 and 9 are UCS4 big and little endian. A new encoding needs a branch
// in the unit choice below and in skipSpace.
template <int N>
KELDOR_Retcode textInput(GenericTranslator& t, ParametersPart& datapart, ConnectionItem& citem,
                         const unsigned char* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                         bool terminate) {
    // Size in bytes of one code unit, which the length calculation needs. N = 4 gives 1 because
    // UTF-8 is counted in bytes, N = 3 gives 2, and N = 9 falls through to 4.
    constexpr unsigned unit = (N == 1 || N == 4) ? 1 : (N == 2 || N == 3) ? 2 : 4;
    KELDOR_Length n = 0;
    // The indicator, the buffer length and the terminate flag are resolved to one length in n. A
    // result other than Ok is reported as an invalid indicator, and the part is not touched.
    if (textInputLength(data, lengthindicator, datalength, terminate, unit, n) != TextLength::Ok) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    // The cast to an unsigned size relies on the check above having accepted n. The iterator is
    // built on the full length first, so skipping can't run past the data.
    const char_iterator<N> begin = skipSpace(char_iterator<N>(data, static_cast<std::size_t>(n)));
    // The end comes from the advanced iterator, which still has the end of the original text.
    // Trailing white space is therefore kept; just the leading part is dropped.
    return t.addCharacterData<N>(datapart, citem, TypeCode_STRING, begin, begin.end(), true, false, false);
}

} // namespace

// The last argument, the 7-bit flag, is unnamed because it isn't used: bytes of 0x80 and above are
// not refused at this point.
KELDOR_Retcode GenericTranslator::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength, bool terminate, bool) {
    TranslatorCall call(citem, "GenericTranslator::translateAsciiInput");
    return call.result(textInput<1>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

KELDOR_Retcode GenericTranslator::translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "GenericTranslator::translateUCS2BEInput");
    return call.result(textInput<2>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

KELDOR_Retcode GenericTranslator::translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "GenericTranslator::translateUCS2LEInput");
    return call.result(textInput<3>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

KELDOR_Retcode GenericTranslator::translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "GenericTranslator::translateUCS4LEInput");
    return call.result(textInput<9>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

KELDOR_Retcode GenericTranslator::translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "GenericTranslator::translateUCS4BEInput");
    return call.result(textInput<8>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

// UTF-8 has one-byte units like ASCII, but a character may span several of them, so it needs its
// own N for the iterator to decode it.
KELDOR_Retcode GenericTranslator::translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem,
                                                     const unsigned char* data, KELDOR_Length* lengthindicator,
                                                     KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "GenericTranslator::translateUTF8Input");
    return call.result(textInput<4>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}

// ---- native inputs -------------------------------------------------------------------------------

#define KELDOR_BIGINT_INPUT(CTYPE, NAME)                                                                \
    KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,    \
                                                     const CTYPE& value, WriteLOB*) {                    \
        TranslatorCall call(citem, "GenericTranslator::translateInput(" NAME ")");                      \
        return call.result(addBigIntegerParameter(datapart, citem, static_cast<long>(value)));          \
    }
// Each use defines one overload that widens the value and sends it as BIGINT. The values of these
// six types stay far below 2^63 - 1 (the largest 32-bit unsigned value is 4294967295), so they
// need no DECIMAL branch like the one in the 64-bit overloads below. The unused WriteLOB argument
// is there to match the base signature.
KELDOR_BIGINT_INPUT(signed char, "char")
KELDOR_BIGINT_INPUT(short, "short")
KELDOR_BIGINT_INPUT(int, "int")
KELDOR_BIGINT_INPUT(unsigned char, "unsigned char")
KELDOR_BIGINT_INPUT(unsigned short, "unsigned short")
KELDOR_BIGINT_INPUT(unsigned int, "unsigned int")
#undef KELDOR_BIGINT_INPUT

KELDOR_Retcode GenericTranslator::addLargeInteger(ParametersPart& datapart, ConnectionItem& citem,
                                                  std::uint64_t value, int hosttype) {
    // The value fills the second word whole, so an integer with its top bit set, such as 2^63,
    // stays positive here where a signed 64-bit type could not hold it.
    const Decimal decimal = Decimal::fromWords(0x3040000000000000ULL, value);
    unsigned char bytes[16];
    decimal.toBytes(bytes);
    // The host type is passed in because this helper serves both the signed and the unsigned
    // overload; it doesn't affect the bytes built above.
    return addFixedField(datapart, citem, TypeCode_DECIMAL, bytes, 16, hosttype);
}

KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const std::int64_t& value, WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateInput(int64_t)");
    // INT64_MAX is the one signed value kept out of the BIGINT route. Negative values, down to the
    // smallest, go as BIGINT.
    if (value != INT64_MAX) return call.result(addBigIntegerParameter(datapart, citem, value));
    // The stream pointer may be null, so the value is formatted just when there is a stream to
    // take it.
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    return call.result(addLargeInteger(datapart, citem, std::uint64_t(value), KELDOR_HOSTTYPE_INT8));
}

KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const std::uint64_t& value, WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateInput(uint64_t)");
    // The comparison is made on the unsigned value before the cast, since a larger one might not
    // fit a signed type. 9223372036854775806 goes as BIGINT, while 9223372036854775807 and above
    // go as DECIMAL.
    if (value <= LargestBigint) return call.result(addBigIntegerParameter(datapart, citem, long(value)));
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    return call.result(addLargeInteger(datapart, citem, value, KELDOR_HOSTTYPE_UINT8));
}

KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem, const double& value,
                                                 WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateInput(double)");
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    // The eight bytes are handed over as they lie in memory, with no rounding or range check at
    // this point.
    return call.result(addFixedField(datapart, citem, TypeCode_DOUBLE, &value, 8, KELDOR_HOSTTYPE_DOUBLE));
}

KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem, const float& value,
                                                 WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateInput(float)");
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    // The value stays a four-byte REAL and is not widened to double, so its bits are handed over
    // unchanged.
    return call.result(addFixedField(datapart, citem, TypeCode_REAL, &value, 4, KELDOR_HOSTTYPE_FLOAT));
}

KELDOR_Retcode GenericTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const SQL_NUMERIC_STRUCT& value, unsigned int scale, WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateInput(SQL_NUMERIC_STRUCT)");
    // This test comes before the conversion. It reports the same error as a failed conversion, so
    // the error code alone doesn't tell the two cases apart.
    if (datapart.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()), "NUMERIC",
                                       sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    // The value is converted before its field is opened, so a failed
    // conversion leaves the part as it was and later values can follow.
    Decimal decimal;
    // The scale comes from the separate argument and is handed over next to the structure. The
    // decimal is used just when the result is KELDOR_OK.
    if (SQLNumeric::numericToDecimal(decimal, value, scale) != KELDOR_OK) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()), "NUMERIC",
                                       sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    // The field is written from the raw storage of the local decimal, which addDecimalField treats
    // as 16 bytes.
    return call.result(addDecimalField(datapart, citem, reinterpret_cast<const unsigned char*>(decimal.m_data),
                                       KELDOR_HOSTTYPE_ODBCNUMERIC));
}

KELDOR_Retcode GenericTranslator::addDecimalField(ParametersPart& datapart, ConnectionItem& citem,
                                                  const unsigned char* decimal16, int hosttype) {
    // The length is fixed at 16, so decimal16 must point to at least that many readable bytes.
    // NUMERIC, packed decimal and decimal-float inputs meet here, and they differ in the host type
    // they pass.
    return addFixedField(datapart, citem, TypeCode_DECIMAL, decimal16, 16, hosttype);
}

// ---- decimal inputs -------------------------------------------------------------------------------

KELDOR_Retcode GenericTranslator::translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem,
                                                        const unsigned char* data, KELDOR_Length* lengthindicator,
                                                        KELDOR_Length datalength, WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateDecimalInput");
    int precision = 0;
    int scale = 0;
    // The indicator is required here because it holds precision and scale, without which the
    // packed bytes can't be interpreted. The null test must stay ahead of the dereference below.
    if (lengthindicator == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_DECIMAL_INDICATOR_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // The indicator is read as a descriptor and not as a byte count, so a plain length such as 8
    // is refused.
    if (!isDecimalDescriptor(*lengthindicator, precision, scale)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_INDICATOR_CORRUPT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // All fraction digits must fit in the precision: 0x40000305 means precision 3 with scale 5 and
    // is refused, while equal values pass and describe a pure fraction.
    if (precision < scale) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_DECIMAL_SPECIFICATION_III, int(index()), precision,
                                       scale);
        return call.result(KELDOR_NOT_OK);
    }
    // Two digits fit in a byte and the sign takes half a byte, rounded up to whole bytes.
    // Precision 15 gives 17 / 2 = 8, and precision 8 gives 10 / 2 = 5 with one half byte spare.
    const KELDOR_Length bytes = (precision + 2) / 2;
    // A longer buffer is accepted, but just the first bytes counted above are converted. A length
    // of 0 fails here, unlike in decFloatInput, because at least one byte is needed.
    if (datalength < bytes) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_BUFFER_TOO_SHORT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    Decimal decimal;
    // Data that can't be converted ends here, before a field is added, so the part stays as it
    // was.
    if (!decimal.fromPackedDecimal(data, std::size_t(bytes), precision, scale)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(index()), "DECIMAL",
                                       sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(addDecimalField(datapart, citem, reinterpret_cast<const unsigned char*>(decimal.m_data),
                                       KELDOR_HOSTTYPE_DECIMAL));
}

namespace {

// Selects the decoding in decFloatInput and the host type named in its error: DenselyPacked for
// the IBM input, BinaryInteger for the Intel input.
enum class DecFloatEncoding { DenselyPacked, BinaryInteger };

} // namespace

// Checks the length, decodes the value into decimal and refuses what is not a finite number. It
// adds no field itself; the two callers do that after KELDOR_OK, so a failure leaves the part
// unchanged.
static KELDOR_Retcode decFloatInput(GenericTranslator& t, DecFloatEncoding encoding, const KELDOR_DecFloat* data,
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, Decimal& decimal,
                                    ConnectionItem& citem) {
    // The indicator wins over the buffer length when there is one. With a 16-byte buffer and an
    // indicator of 8, the data is read as the 8-byte form.
    const KELDOR_Length n = lengthindicator != nullptr ? *lengthindicator : datalength;
    // The value is read whole from the bound buffer: an indicator beyond it
    // would read past its end. A buffer length of 0 (a piece supplied at
    // execution) leaves the indicator in charge.
    if (lengthindicator != nullptr && datalength > 0 && n > datalength) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    // The length alone tells the two formats apart, so no other value can be decoded. Negative
    // indicators pass the check above and are refused here.
    if (n != 8 && n != 16) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECFLOAT_UNSUPPORTED_LENGTH_II, int(n), int(t.index()));
        return KELDOR_NOT_OK;
    }
    // The results of the conversion calls are dropped on purpose of the casts; the outcome is
    // judged from the decimal itself by the test for null and infinity further down.
    if (encoding == DecFloatEncoding::DenselyPacked) {
        (void)(n == 8 ? decimal.fromDPD64(data) : decimal.fromDPD128(data));
    } else if (n == 8) {
        (void)decimal.fromSmallDecimal(data);
    } else {
        // Here n is 16 and the encoding is BinaryInteger, so the decimal is built straight from
        // the data without a conversion from another format.
        decimal = Decimal(data);
    }
    // A NaN or an infinity is no number a DECIMAL holds; its bits are the
    // DECIMAL NULL pattern (or the infinity) and would not go as the value.
    if (decimal.isNull() || decimal.isInfinity()) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(t.index()),
                                       hosttype_tostr(encoding == DecFloatEncoding::DenselyPacked
                                                          ? KELDOR_HOSTTYPE_DECFLOAT_IBM
                                                          : KELDOR_HOSTTYPE_DECFLOAT_INTEL),
                                       sqltype_tostr(t.datatype));
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

KELDOR_Retcode GenericTranslator::translateIBMDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                                            const KELDOR_DecFloat* data,
                                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                                            WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateIBMDecFloatInput");
    Decimal decimal;
    // The helper has already set the error, so just the return code is passed on.
    if (decFloatInput(*this, DecFloatEncoding::DenselyPacked, data, lengthindicator, datalength, decimal, citem) !=
        KELDOR_OK)
        return call.result(KELDOR_NOT_OK);
    // The field carries the plain DECIMAL host type; the decimal-float host types appear just in
    // the error text of the helper.
    return call.result(addDecimalField(datapart, citem, reinterpret_cast<const unsigned char*>(decimal.m_data),
                                       KELDOR_HOSTTYPE_DECIMAL));
}

KELDOR_Retcode GenericTranslator::translateIntelDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                                              const KELDOR_DecFloat* data,
                                                              KELDOR_Length* lengthindicator,
                                                              KELDOR_Length datalength, WriteLOB*) {
    TranslatorCall call(citem, "GenericTranslator::translateIntelDecFloatInput");
    Decimal decimal;
    // This differs from the IBM input just in the encoding argument; the length rules and the
    // refusal of NaN and infinity are the same.
    if (decFloatInput(*this, DecFloatEncoding::BinaryInteger, data, lengthindicator, datalength, decimal, citem) !=
        KELDOR_OK)
        return call.result(KELDOR_NOT_OK);
    return call.result(addDecimalField(datapart, citem, reinterpret_cast<const unsigned char*>(decimal.m_data),
                                       KELDOR_HOSTTYPE_DECIMAL));
}

KELDOR_Retcode GenericTranslator::translateOmsPacked_8_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                               const unsigned char* data, KELDOR_Length*,
                                                               KELDOR_Length, WriteLOB* writelob) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsPacket_8_3_Input");
    KELDOR_Length descriptor = OmsPacked_8_3;
    // The 8 equals the packed size of precision 15, so the length check in translateDecimalInput
    // passes whatever length the caller gave. The caller's buffer must therefore really hold 8
    // bytes.
    return call.result(translateDecimalInput(datapart, citem, data, &descriptor, 8, writelob));
}

KELDOR_Retcode GenericTranslator::translateOmsPacked_15_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                                const unsigned char* data, KELDOR_Length*,
                                                                KELDOR_Length, WriteLOB* writelob) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsPacked_15_3_Input");
    KELDOR_Length descriptor = OmsPacked_15_3;
    // The fixed length of 15 matches precision 29, as (29 + 2) / 2 = 15.
    return call.result(translateDecimalInput(datapart, citem, data, &descriptor, 15, writelob));
}

KELDOR_Retcode GenericTranslator::translateOmsTimestampInput(ParametersPart& datapart, ConnectionItem& citem,
                                                             const unsigned char* data, KELDOR_Length*,
                                                             KELDOR_Length, WriteLOB* writelob) {
    TranslatorCall call(citem, "GenericTranslator::translateOmsTimestamp");
    KELDOR_Length descriptor = OmsTimestamp;
    // With scale 0 the packed digits are taken as a whole number, and the result is added as a
    // DECIMAL like the other OMS inputs.
    return call.result(translateDecimalInput(datapart, citem, data, &descriptor, 8, writelob));
}

// ---- packed-decimal output -------------------------------------------------------------------------

KELDOR_Retcode GenericTranslator::translateDecimalOutputData(const unsigned char* digits, int digitcount,
                                                             int exponent, bool negative, char* data,
                                                             KELDOR_Length datalength,
                                                             KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "GenericTranslator::translateDecimalOutputData");
    int precision = 0;
    int scale = 0;
    std::size_t clear;
    // A descriptor in datalength takes priority over one in the indicator. It then stands in place
    // of the buffer size, so no size check is possible and the caller must provide the packed
    // length: 0x40000F03 needs 8 bytes.
    if (isDecimalDescriptor(datalength, precision, scale)) {
        clear = std::size_t(precision + 2) / 2;
    } else if (lengthindicator != nullptr && isDecimalDescriptor(*lengthindicator, precision, scale)) {
        // Here datalength is a real buffer size and can be checked: precision 15 needs 8 bytes, so
        // 7 is refused before anything is written.
        if (datalength < (precision + 2) / 2) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_BUFFER_TOO_SHORT_I, int(index()));
            return call.result(KELDOR_NOT_OK);
        }
        // The writer gets the size of the whole buffer, not just the packed length: for precision
        // 15 and a 20-byte buffer it is given 20.
        clear = std::size_t(datalength);
    } else {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_INDICATOR_CORRUPT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    const PackedDecimal::Format format{unsigned(precision), unsigned(scale)};
    // A negative digit count is treated as 0, since the cast would otherwise turn it into a huge
    // size.
    const auto written = PackedDecimal::write(digits, std::size_t(digitcount < 0 ? 0 : digitcount), exponent, negative,
                                              format, reinterpret_cast<unsigned char*>(data), clear);
    // The return on overflow comes before the indicator is updated, so a descriptor in it is still
    // there afterwards.
    if (written == PackedDecimal::WriteResult::Overflow) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, int(index()), sqltype_tostr(datatype),
                                       "DECIMAL", "n/a");
        return call.result(KELDOR_OVERFLOW);
    }
    // The indicator changes its meaning here, from descriptor to byte count: 0x40000F03 becomes 8.
    // A caller that supplies the descriptor through the indicator must set it again before the
    // next call.
    if (lengthindicator != nullptr) *lengthindicator = (precision + 2) / 2;
    // Dropped fraction digits are a warning and not a failure: the number has been written and the
    // indicator set.
    return call.result(written == PackedDecimal::WriteResult::Truncated ? KELDOR_DATA_TRUNC : KELDOR_OK);
}

} // namespace KELDOR::Conversion
