// The string translator's model: construction, the NULL test, the read
// position within a value, raw byte output, the conversion errors and the
// data trace.
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

#include <algorithm>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR::Conversion {

using support::UC::char_iterator;

namespace {
// Error messages carry this name, both through sourceName() and through the refusal in
// appendBinaryOutput.
constexpr const char* STRING_TRANSLATOR_SOURCE = "Interfaces/KELDOR/impl/StringTranslator";
// The line the refusal of binary output at a host buffer position names,
// kept stable for the message.
constexpr int STRING_BINARY_OFFSET_LINE = 96;
} // namespace

// clang-format off
const unsigned char StringTranslator::element_sizes[256] = {
#define ROW16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1),  // 0x00-0x7F
    ROW16(0), ROW16(0), ROW16(0), ROW16(0),                                          // 0x80-0xBF
    ROW16(2), ROW16(2),                                                              // 0xC0-0xDF
    ROW16(3),                                                                        // 0xE0-0xEF
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,                                  // 0xF0-0xFF
#undef ROW16
};
// clang-format on

StringTranslator::StringTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                                   bool chopblanks, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem), m_chopblanks(chopblanks), m_chopblanks_input(false),
      m_spaceoption(false) {
    // For a result column the two input options stay false; only the constructor for parameters
    // takes them from its caller. Blank trimming on output is set by both.
    TranslatorCall call(citem, "StringTranslator::StringTranslator(ResultSetMetaData)");
}

StringTranslator::StringTranslator(unsigned index, unsigned outputindex,
                                   const Communication::Protocol::ParameterMetaData& metadata, bool chopblanks,
                                   bool chopblanks_input, bool spaceoption, ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem), m_chopblanks(chopblanks),
      m_chopblanks_input(chopblanks_input), m_spaceoption(spaceoption) {
    TranslatorCall call(citem, "StringTranslator::StringTranslator(ParameterMetaData)");
}

StringTranslator::~StringTranslator() = default;

bool StringTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, readingLabel(Reading::isNull));
    // A first byte of 0xFF marks NULL. A null pointer is answered with false, so a caller cannot
    // use this test to detect missing data.
    return call.result(data != nullptr && data[0] == 0xFF);
}

// Copies nothing: the text is a pair of pointers starting at what getData returns. This
// implementation cannot fail and uses neither the connection item nor the host type, yet its
// callers check the result and pass it on as an error.
bool StringTranslator::valueText(const unsigned char* readdata, ValueText& text, ConnectionItem&, int) {
    text.begin = getData(readdata);
    text.end = text.begin + getDataLength(readdata);
    // The bound is the column's declared length, not the length of this value; textFrom measures
    // read positions against it.
    text.bound = KELDOR_Length(length);
    return true;
}

// Positions are checked against the declared length, not the value's own. In a column of length
// 100 position 101 is no data, whereas position 10 of the value "abc" gives an empty text and
// KELDOR_OK.
KELDOR_Retcode StringTranslator::textFrom(const unsigned char* readdata, KELDOR_Length offset, ValueText& text,
                                          ConnectionItem& citem, int hosttype) {
    if (!valueText(readdata, text, citem, hosttype)) return KELDOR_NOT_OK;
    // Every read position below 1 reads from the first character.
    if (offset > 1 && offset - 1 >= text.bound) return KELDOR_NO_DATA_FOUND;
    // Positions count CESU-8 sequences (UTF-16 code units): a character
    // above U+FFFF, a surrogate pair, takes two.
    const unsigned char* position = text.begin;
    for (KELDOR_Length skip = offset > 1 ? offset - 1 : 0; skip > 0 && position < text.end; --skip) {
        const unsigned char lead = *position;
        // A stray continuation byte counts as one byte, so the loop moves forward on corrupted
        // data too. Nothing is reported here; finding bad sequences is left to the conversion that
        // follows.
        const std::ptrdiff_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Limiting the step to the bytes left stops a sequence that is cut off exactly at the end,
        // so begin never passes end.
        position += std::min<std::ptrdiff_t>(size, text.end - position);
    }
    text.begin = position;
    // Trimming comes after the skip and works only on the text from the read position, so a
    // position among the trailing blanks gives an empty text, not an error.
    if (m_chopblanks) text.end = support::UC::trim<5>(char_iterator<5>(text.begin, text.end), ' ').end_position();
    return KELDOR_OK;
}

const char* StringTranslator::sourceName() const { return STRING_TRANSLATOR_SOURCE; }

const char* StringTranslator::readingLabel(Reading operation) const {
    // The labels are picked by the enumerator's number, so they must stand in the order of
    // Reading. The assertion catches a missing or extra label, but not two that have changed
    // places.
    static constexpr const char* labels[] = KELDOR_READING_LABELS(StringTranslator);
    static_assert(sizeof labels / sizeof labels[0] == static_cast<std::size_t>(Reading::Count));
    return labels[static_cast<int>(operation)];
}

// Records the error with the column's index, its SQL type and the host type, and returns
// KELDOR_NOT_OK so that a caller can report and leave in one statement.
KELDOR_Retcode StringTranslator::conversionFailed(ConnectionItem& citem, int hosttype) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()), sqltype_tostr(datatype),
                                   hosttype_tostr(hosttype));
    return KELDOR_NOT_OK;
}

template <bool littleendian>
KELDOR_Retcode StringTranslator::setConversionError(const char* errorcause, ConnectionItem& citem) {
    // The little-endian form is the swapped host type, the same choice appendUCS2Output makes for
    // valueText, so both name the same type. Without a cause the shorter message is used.
    const int hosttype = littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2;
    if (errorcause == nullptr) return conversionFailed(citem, hosttype);
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISSS, int(index()), sqltype_tostr(datatype),
                                   hosttype_tostr(hosttype), errorcause);
    return KELDOR_NOT_OK;
}
// The template is defined in this source file but called from StringTextOutput.cpp. Without these
// two instantiations those calls would have no definition to link to.
template KELDOR_Retcode StringTranslator::setConversionError<true>(const char*, ConnectionItem&);
template KELDOR_Retcode StringTranslator::setConversionError<false>(const char*, ConnectionItem&);

// Hands out the stored bytes without decoding them or trimming blanks, so the chopblanks setting
// has no effect here. The refusal travels along for the case of a nonzero host buffer offset.
KELDOR_Retcode StringTranslator::appendBinaryOutput(const unsigned char* readdata, char* data,
                                                    KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                    ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                    KELDOR_Length& offset, ReadLOB*) {
    TranslatorCall call(citem, "StringTranslator::appendBinaryOutput");
    static constexpr CharacterSupport::HostOffsetRefusal refusal{"\"output of binary data at offset in output buffer\"",
                                                                 STRING_TRANSLATOR_SOURCE, STRING_BINARY_OFFSET_LINE};
    // The value's own bytes: an ALPHANUM value without its header byte.
    ValueText text;
    // Uses valueText and not textFrom, whose positions count character sequences and whose end may
    // be trimmed; binary data needs the full range of bytes.
    if (!valueText(readdata, text, citem, KELDOR_HOSTTYPE_BINARY)) return call.result(KELDOR_NOT_OK);
    return call.result(CharacterSupport::appendBytesOutput(citem, text.begin, KELDOR_Length(text.end - text.begin),
                                                           data, datalength, lengthindicator, dataoffset, offset,
                                                           refusal));
}

// Reads from the start with offsets of its own, so the position reached is lost when the call
// returns.
KELDOR_Retcode StringTranslator::translateBinaryOutput(const unsigned char* readdata, char* data,
                                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                       ConnectionItem& citem) {
    TranslatorCall call(citem, "StringTranslator::translateBinaryOutput");
    KELDOR_Length dataoffset = 0;
    KELDOR_Length offset = 1;
    return call.result(appendBinaryOutput(readdata, data, datalength, lengthindicator, citem, dataoffset, offset,
                                          nullptr));
}

void StringTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, readingLabel(Reading::traceReadData));
    CharacterSupport::traceRowField(citem, readdata);
}

} // namespace KELDOR::Conversion
