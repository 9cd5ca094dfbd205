// The string translator's parameter inputs: host text of six encodings,
// whole or in pieces, raw bytes and ODBC date and time structures, all
// written through the character parameter encoder except the raw bytes.
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR::Conversion {

using Communication::Protocol::TypeCode_STRING;
using support::UC::char_iterator;
using CharacterSupport::unitOf;
using CharacterSupport::withoutTrailingBlanks;

namespace {

// Sent in place of an empty text when m_spaceoption is set.
const unsigned char ONE_BLANK[] = {' '};

} // namespace

// The common path of the text inputs, whole or first piece. Every check runs before
// addCharacterData is called, so a refused value writes nothing to the part. The caller decides
// about `chop`, since whole texts and pieces follow different rules.
template <int N>
KELDOR_Retcode StringTranslator::textInput(ParametersPart& datapart, ConnectionItem& citem,
                                           const unsigned char* data, KELDOR_Length* lengthindicator,
                                           KELDOR_Length datalength, bool terminate, bool force7bit, bool chop,
                                           bool reusedIndex, bool isDataAtExecute) {
    KELDOR_Length length = 0;
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unitOf<N>(), length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return KELDOR_NOT_OK;
    }
    // Null data counts as an empty text whatever the indicator says, and so can still become the
    // single blank below.
    if (data == nullptr) length = 0;
    // A partial last unit goes first because the scan steps by whole units. "a" and a blank in
    // UCS-2 plus one stray byte are 5 bytes, cut to 4 and then, without the blank, to 2.
    if (chop) length = withoutTrailingBlanks<N>(data, length - length % unitOf<N>());
    // Runs after the cut, so just the bytes that will be sent are tested. Only the ASCII inputs
    // pass this flag on; the other encodings fix it to false, as their bytes may well be 0x80 or
    // above.
    if (force7bit) {
        for (KELDOR_Length i = 0; i < length; ++i) {
            if (data[i] >= 0x80) {
                errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOT_ASCII_CHARACTERS_I, int(index()));
                return KELDOR_NOT_OK;
            }
        }
    }
    // A text of nothing but blanks also gets here once `chop` has emptied it. Without
    // m_spaceoption it is sent as an empty string.
    if (length == 0 && m_spaceoption) {
        // One blank; the UTF-8 inputs hand it over as UTF-8, the others as
        // ASCII: the same byte on the wire.
        constexpr int M = N == 4 ? 4 : 1;
        return addCharacterData<M>(datapart, citem, TypeCode_STRING, char_iterator<M>(ONE_BLANK, 1),
                                   char_iterator<M>(ONE_BLANK + 1, ONE_BLANK + 1), true, reusedIndex,
                                   isDataAtExecute);
    }
    const unsigned char* end = data + length;
    return addCharacterData<N>(datapart, citem, TypeCode_STRING, char_iterator<N>(data, end),
                               char_iterator<N>(end, end), true, reusedIndex, isDataAtExecute);
}

// m_fieldsize tells whether a field is pending in the part. At zero the piece is handled like a
// whole text; otherwise the length is checked first and the room second, so a bad indicator is
// reported ahead of a conversion failure.
template <int N>
KELDOR_Retcode StringTranslator::pieceInput(ParametersPart& datapart, ConnectionItem& citem,
                                            const unsigned char* data, KELDOR_Length* lengthindicator,
                                            KELDOR_Length datalength, bool terminate, bool force7bit,
                                            KELDOR_Length offset, bool isDataAtExecute, int hosttype) {
    // Blanks are cut from pieces only in the encodings with one-byte units. UCS-2 pieces keep
    // theirs even when m_chopblanks_input is set, unlike UCS-2 texts sent whole.
    const bool chop = m_chopblanks_input && (N == 1 || N == 4);
    if (datapart.m_fieldsize == 0) {
        // An offset of -1 is handed to the encoder as `reusedIndex`; no other offset value matters
        // here.
        return textInput<N>(datapart, citem, data, lengthindicator, datalength, terminate, force7bit, chop,
                            offset == -1, isDataAtExecute);
    }
    KELDOR_Length length = 0;
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unitOf<N>(), length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return KELDOR_NOT_OK;
    }
    // The sums are made in 64 bits so that a large piece cannot wrap around and seem to fit. With
    // a buffer size of 100 and 60 used, the room is 40: a field size of 20, row offset 0, data
    // offset 2 and a piece of 18 bytes just pass, and 19 bytes are refused. The piece counts in
    // host bytes, before blanks are cut.
    const std::uint64_t room = std::uint64_t(datapart.getBufferSize()) - datapart.getBufferLength();
    if (room < std::uint64_t(datapart.m_fieldsize) + datapart.m_rowOffset + datapart.m_fielddataoffset +
                   std::uint64_t(length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()),
                                       hosttype_tostr(hosttype), sqltype_tostr(datatype));
        return KELDOR_NOT_OK;
    }
    // The encoder refuses a new field while one is pending, in the same words.
    return textInput<N>(datapart, citem, data, lengthindicator, datalength, terminate, force7bit, chop, false, false);
}

// Results are returned through `call.result`, here and in the other inputs, so that the call
// object sees the code that the caller gets.
KELDOR_Retcode StringTranslator::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                     const unsigned char* data, KELDOR_Length* lengthindicator,
                                                     KELDOR_Length datalength, bool terminate, bool force7bit) {
    TranslatorCall call(citem, "StringTranslator::translateAsciiInput");
    return call.result(textInput<1>(datapart, citem, data, lengthindicator, datalength, terminate, force7bit,
                                    m_chopblanks_input, false, false));
}

// `offset` is passed on by value, so the caller's variable is not changed, and the WriteLOB
// argument is ignored.
KELDOR_Retcode StringTranslator::appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                  const unsigned char* data, KELDOR_Length* lengthindicator,
                                                  KELDOR_Length datalength, bool terminate, bool force7bit,
                                                  KELDOR_Length& offset, WriteLOB*, bool isDataAtExecute) {
    TranslatorCall call(citem, "StringTranslator::appendAsciiInput");
    return call.result(pieceInput<1>(datapart, citem, data, lengthindicator, datalength, terminate, force7bit,
                                     offset, isDataAtExecute, KELDOR_HOSTTYPE_ASCII));
}

// `Name` forms both the method name and the trace text, which keeps the two in step. `N` selects
// the encoding of the whole path from length to encoder.
#define KELDOR_STRING_TEXT_INPUT(Name, N)                                                                              \
    KELDOR_Retcode StringTranslator::translate##Name##Input(ParametersPart& datapart, ConnectionItem& citem,           \
                                                            const unsigned char* data,                                 \
                                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength,  \
                                                            bool terminate) {                                          \
        TranslatorCall call(citem, "StringTranslator::translate" #Name "Input");                                       \
        return call.result(textInput<N>(datapart, citem, data, lengthindicator, datalength, terminate, false,          \
                                        m_chopblanks_input, false, false));                                            \
    }
// `HostType` serves only to name the host type in the conversion error; the decoding depends on
// `N` alone.
#define KELDOR_STRING_PIECE_INPUT(Name, N, HostType)                                                                   \
    KELDOR_Retcode StringTranslator::append##Name##Input(                                                              \
        ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data, KELDOR_Length* lengthindicator,    \
        KELDOR_Length datalength, bool terminate, KELDOR_Length& offset, WriteLOB*, bool isDataAtExecute) {            \
        TranslatorCall call(citem, "StringTranslator::append" #Name "Input");                                          \
        return call.result(pieceInput<N>(datapart, citem, data, lengthindicator, datalength, terminate, false, offset, \
                                         isDataAtExecute, HostType));                                                  \
    }

// Number and name have to agree: with 2 and 3 exchanged, each UCS-2 unit would be read with its
// bytes reversed. UCS-4 has whole-text inputs but no piece inputs in this list.
KELDOR_STRING_TEXT_INPUT(UTF8, 4)
KELDOR_STRING_TEXT_INPUT(UCS2BE, 2)
KELDOR_STRING_TEXT_INPUT(UCS2LE, 3)
KELDOR_STRING_TEXT_INPUT(UCS4BE, 8)
KELDOR_STRING_TEXT_INPUT(UCS4LE, 9)
KELDOR_STRING_PIECE_INPUT(UTF8, 4, KELDOR_HOSTTYPE_UTF8)
KELDOR_STRING_PIECE_INPUT(UCS2BE, 2, KELDOR_HOSTTYPE_UCS2)
KELDOR_STRING_PIECE_INPUT(UCS2LE, 3, KELDOR_HOSTTYPE_UCS2_SWAPPED)
#undef KELDOR_STRING_TEXT_INPUT
#undef KELDOR_STRING_PIECE_INPUT

KELDOR_Retcode StringTranslator::translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength) {
    TranslatorCall call(citem, "StringTranslator::translateBinaryInput");
    // An indicator takes precedence over `datalength`. Raw bytes have no terminator to search for,
    // so every negative indicator is an error here, including the -3 that the text inputs accept.
    const KELDOR_Length length = lengthindicator != nullptr ? *lengthindicator : datalength;
    if (length < 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // A field still pending from an earlier piece must not be overwritten by opening a new one.
    if (datapart.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()),
                                       hosttype_tostr(KELDOR_HOSTTYPE_BINARY), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    // The field carries the translator's own `datatype`, not TypeCode_STRING as the text inputs
    // do, and the bytes go out without any conversion or cutting of blanks.
    const KELDOR_Retcode opened = CharacterSupport::openBytesField(datapart, datatype, data, length, false);
    // Only an opened field may be finished. After KELDOR_BUFFER_FULL the field is already reset,
    // and the code goes back to the caller without an error being set here.
    if (opened == KELDOR_OK) datapart.finishField();
    return call.result(opened);
}

// Goes to the encoder directly, so neither the cutting of blanks nor the blank for empty text
// applies to formatted dates and times. The text needs to live only until the call returns its
// result to the caller's frame.
KELDOR_Retcode StringTranslator::sendAsciiText(ParametersPart& datapart, ConnectionItem& citem, const char* text) {
    const char_iterator<1> begin(text, std::strlen(text));
    return addCharacterData<1>(datapart, citem, TypeCode_STRING, begin, begin.end(), true, false, false);
}

KELDOR_Retcode StringTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const tagDATE_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "StringTranslator::translateInput(SQL_DATE_STRUCT)");
    char text[64];
    // The precision pads with zeros and does not count a sign: the year 7 becomes "0007", and
    // 2024, 3, 5 become "2024-03-05".
    std::snprintf(text, sizeof text, "%.04hd-%.02hd-%.02hd", value.year, value.month, value.day);
    return call.result(sendAsciiText(datapart, citem, text));
}

KELDOR_Retcode StringTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const tagSQL_TIME_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "StringTranslator::translateInput(SQL_TIME_STRUCT)");
    char text[64];
    // Each part has at least two digits, so 9, 5, 0 become "09:05:00".
    std::snprintf(text, sizeof text, "%.02hd:%.02hd:%.02hd", value.hour, value.minute, value.second);
    return call.result(sendAsciiText(datapart, citem, text));
}

KELDOR_Retcode StringTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "StringTranslator::translateInput(SQL_TIMESTAMP_STRUCT)");
    char text[64];
    // The fraction counts billionths of a second and must be padded on the left: 1000 has to
    // become ".000001000", since ".1000" would mean a tenth. Even with extreme values the text
    // fits: six shorts of up to 6 characters, 6 separators and a fraction of up to 11 make 53,
    // plus the terminator.
    std::snprintf(text, sizeof text, "%.04hd-%.02hd-%.02hd %.02hd:%.02hd:%.02hd.%.09d", value.year, value.month,
                  value.day, value.hour, value.minute, value.second, int(value.fraction));
    return call.result(sendAsciiText(datapart, citem, text));
}

} // namespace KELDOR::Conversion
