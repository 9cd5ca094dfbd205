// The binary translator: NULL test, byte and hexadecimal output (whole or
// from a read position), binary parameters (whole or in pieces) and text
// parameters sent as STRING values.
#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"

#include <algorithm>
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;

namespace {

// Binary field values go out as raw bytes or hexadecimal digits, and host data comes in as bytes
// or text. The whole-value outputs are the append outputs started at the first byte, so copying,
// truncation and length reporting are written once, while the read position stays in the caller's
// variables. Input state lives in the parameters part: a nonzero m_fieldsize belongs to a field
// still being filled, which appendBinaryInput extends and translateBinaryInput refuses. Text
// inputs share one trimming helper, chosen by an encoding number.
constexpr const char* BINARY_TRANSLATOR_SOURCE = "Interfaces/KELDOR/impl/BinaryTranslator";
// The lines the offset refusals name, kept stable for the messages.
constexpr int BINARY_OFFSET_LINE = 270;
constexpr int ASCII_OFFSET_LINE = 365;
constexpr KELDOR_Length MAX_FIELD_LENGTH = 0x7FFFFFFF;

// Relies on the used length not exceeding the buffer size; the subtraction is unsigned and would
// otherwise wrap to a huge value.
std::uint64_t freeBytes(const Translator::ParametersPart& datapart) {
    return std::uint64_t(datapart.getBufferSize()) - datapart.getBufferLength();
}

} // namespace

BinaryTranslator::BinaryTranslator(unsigned index, const ResultSetMetaData& metadata, ConnectionItem& citem)
    : Translator(index, metadata, citem) {
    TranslatorCall call(citem, "BinaryTranslator::BinaryTranslator(ResultSetMetaData)");
}

BinaryTranslator::BinaryTranslator(unsigned index, unsigned outputindex, const ParameterMetaData& metadata,
                                   ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "BinaryTranslator::BinaryTranslator(ParameterMetaData)");
}

BinaryTranslator::~BinaryTranslator() = default;

bool BinaryTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "BinaryTranslator::isNull");
    // The pointer test must come first because the marker byte is read through it. A null pointer
    // answers false.
    return call.result(data != nullptr && data[0] == 0xFF);
}

KELDOR_Retcode BinaryTranslator::appendBinaryOutput(const unsigned char* readdata, char* data,
                                                    KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                    ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                    KELDOR_Length& offset, ReadLOB*) {
    TranslatorCall call(citem, "BinaryTranslator::appendBinaryOutput");
    // The refusal is handed over as data, so the shared copy routine can report this operation and
    // source in its message.
    static constexpr CharacterSupport::HostOffsetRefusal refusal{"output of binary data at offset in output buffer",
                                                                 BINARY_TRANSLATOR_SOURCE, BINARY_OFFSET_LINE};
    return call.result(CharacterSupport::appendBytesOutput(citem, getData(readdata), getDataLength(readdata), data,
                                                           datalength, lengthindicator, dataoffset, offset, refusal));
}

KELDOR_Retcode BinaryTranslator::translateBinaryOutput(const unsigned char* readdata, char* data,
                                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                       ConnectionItem& citem) {
    TranslatorCall call(citem, "BinaryTranslator::translateBinaryOutput");
    // Read positions count from 1, so these values mean the whole value, written to the start of
    // the buffer. The updated positions are dropped on return, and every call starts again at the
    // first byte.
    KELDOR_Length dataoffset = 0;
    KELDOR_Length offset = 1;
    return call.result(appendBinaryOutput(readdata, data, datalength, lengthindicator, citem, dataoffset, offset,
                                          nullptr));
}

KELDOR_Retcode BinaryTranslator::appendAsciiOutput(const unsigned char* readdata, char* data,
                                                   KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                   bool terminate, bool, ConnectionItem& citem,
                                                   KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB*,
                                                   unsigned int*) {
    TranslatorCall call(citem, "BinaryTranslator::appendAsciiOutput");
    // Digits are written from the start of data, so a nonzero offset would overwrite earlier
    // output. This method raises dataoffset itself; a caller that reads in pieces has to set it
    // back to 0 before the next call.
    if (dataoffset != 0) {
        return call.result(CharacterSupport::refuseHostOffset(
            citem, "output of character data at offset in output buffer", BINARY_TRANSLATOR_SOURCE, ASCII_OFFSET_LINE));
    }
    static const char digits[] = "0123456789ABCDEF";
    const KELDOR_Length length = getDataLength(readdata);
    const unsigned char* bytes = getData(readdata);
    // Every read position below 1 reads from the first byte.
    if (offset > 1 && offset - 1 >= length) return call.result(KELDOR_NO_DATA_FOUND);
    const KELDOR_Length start = offset > 1 ? offset - 1 : 0;
    const KELDOR_Length remaining = std::max<KELDOR_Length>(length - start, 0);
    const KELDOR_Length t = terminate ? 1 : 0;
    // A buffer length below the terminator's room (the lowest one included)
    // leaves no room for digits.
    const KELDOR_Length room = datalength > t ? datalength - t : 0;
    // Two digits per byte, and never half a byte. For 9 bytes, a 10-byte buffer and a terminator,
    // room is 9 and n is 4: 8 digits, the terminator at index 8, an indicator of 18, offset 5 and
    // KELDOR_DATA_TRUNC.
    const KELDOR_Length n = std::min<KELDOR_Length>(room / 2, remaining);
    for (KELDOR_Length i = 0; i < n; ++i) {
        data[2 * i] = digits[bytes[start + i] >> 4];
        data[2 * i + 1] = digits[bytes[start + i] & 0x0F];
    }
    // The comparison fails when the buffer has no room even for the terminator, so a length of 0
    // writes nothing.
    if (terminate && 2 * n < datalength) data[2 * n] = '\0';
    // Counts the digits from the read position to the end of the value, without the terminator and
    // regardless of how many fitted.
    if (lengthindicator != nullptr) *lengthindicator = 2 * remaining;
    // Leaves the position of the first byte not yet delivered, still counted from 1, so the next
    // call carries on without a gap.
    offset = start + 1 + n;
    dataoffset += 2 * n + t;
    return call.result(n < remaining ? KELDOR_DATA_TRUNC : KELDOR_OK);
}

KELDOR_Retcode BinaryTranslator::translateAsciiOutput(const unsigned char* readdata, char* data,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      bool terminate, bool force7bit, ConnectionItem& citem,
                                                      unsigned int* mappedchars) {
    TranslatorCall call(citem, "BinaryTranslator::translateAsciiOutput");
    KELDOR_Length dataoffset = 0;
    KELDOR_Length offset = 1;
    // The append method ignores force7bit and mappedchars, since hexadecimal digits are 7-bit
    // characters already.
    return call.result(appendAsciiOutput(readdata, data, datalength, lengthindicator, terminate, force7bit, citem,
                                         dataoffset, offset, nullptr, mappedchars));
}

bool BinaryTranslator::binaryLength(ConnectionItem& citem, const KELDOR_Length* lengthindicator,
                                    KELDOR_Length datalength, KELDOR_Length& length) {
    // A given indicator wins over datalength: with an indicator of 9 and a datalength of 64, 9
    // bytes are sent. Negative values are refused without exception, so indicators with a special
    // negative meaning have to be handled before this point.
    length = lengthindicator != nullptr ? *lengthindicator : datalength;
    if (length < 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return false;
    }
    return true;
}

KELDOR_Retcode BinaryTranslator::translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength) {
    TranslatorCall call(citem, "BinaryTranslator::translateBinaryInput");
    KELDOR_Length length = 0;
    if (!binaryLength(citem, lengthindicator, datalength, length)) return call.result(KELDOR_NOT_OK);
    // A nonzero size means a piecewise field is still open, and starting a whole value now would
    // mix the two.
    if (datapart.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_IS, int(index()),
                                       hosttype_tostr(KELDOR_HOSTTYPE_BINARY));
        return call.result(KELDOR_NOT_OK);
    }
    // The value is complete, so its length will not grow; the piecewise path passes true here to
    // get a length it can raise later.
    const KELDOR_Retcode opened = CharacterSupport::openBytesField(datapart, datatype, data, length, false);
    // The field is closed only after a successful opening. Any other code goes back to the caller
    // unchanged.
    if (opened == KELDOR_OK) datapart.finishField();
    return call.result(opened);
}

KELDOR_Retcode BinaryTranslator::appendBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                   const unsigned char* data, KELDOR_Length* lengthindicator,
                                                   KELDOR_Length datalength, KELDOR_Length&, WriteLOB*, bool) {
    TranslatorCall call(citem, "BinaryTranslator::appendBinaryInput");
    KELDOR_Length length = 0;
    if (!binaryLength(citem, lengthindicator, datalength, length)) return call.result(KELDOR_NOT_OK);
    if (datapart.m_fieldsize == 0) {
        // The first piece opens the field with the 4-byte length, which the
        // further pieces raise; the caller closes the field.
        return call.result(CharacterSupport::openBytesField(datapart, datatype, data, length, true));
    }
    // The check runs before anything is written, so a refused piece leaves the field and its size
    // as they were. The sum is formed in 64 bits, so it cannot wrap past the limit, which is the
    // smaller of the free space and MAX_FIELD_LENGTH.
    if (std::uint64_t(datapart.m_fieldsize) + datapart.m_rowOffset + datapart.m_fielddataoffset + std::uint64_t(length) >
            std::min<std::uint64_t>(freeBytes(datapart), MAX_FIELD_LENGTH) ||
        datapart.isEmpty()) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_IS, int(index()),
                                       hosttype_tostr(KELDOR_HOSTTYPE_BINARY));
        return call.result(KELDOR_NOT_OK);
    }
    unsigned char* field = datapart.getFieldData();
    // The piece goes behind the bytes already collected. An empty piece skips the copy, so its
    // data pointer is not used.
    if (length > 0) std::memcpy(field + datapart.m_fieldsize, data, std::size_t(length));
    datapart.m_fieldsize += unsigned(length);
    // Stepping back by m_fielddataoffset reaches the start of the field, and the length sits 2
    // bytes in. It must be rewritten for every further piece, because the opening stored the first
    // piece's length: 5 bytes followed by 3 make it 8.
    store<std::uint32_t>(field - datapart.m_fielddataoffset + 2, datapart.m_fieldsize);
    return call.result(KELDOR_OK);
}

// Generates the text inputs that share this signature. N goes to sendTrimmed as its template
// argument and must match the host encoding in the operation's name; a wrong pairing would compile
// and read the data in the wrong encoding.
#define KELDOR_BINARY_TEXT_INPUT(Operation, N)                                                                         \
    KELDOR_Retcode BinaryTranslator::Operation(ParametersPart& datapart, ConnectionItem& citem,                        \
                                               const unsigned char* data, KELDOR_Length* lengthindicator,              \
                                               KELDOR_Length datalength, bool terminate) {                             \
        TranslatorCall call(citem, "BinaryTranslator::" #Operation);                                                   \
        return call.result(                                                                                            \
            CharacterSupport::sendTrimmed<N>(*this, datapart, citem, data, lengthindicator, datalength, terminate)); \
    }

// Written out because this signature has one more bool, which the macro does not cover and the
// body does not use.
KELDOR_Retcode BinaryTranslator::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                     const unsigned char* data, KELDOR_Length* lengthindicator,
                                                     KELDOR_Length datalength, bool terminate, bool) {
    TranslatorCall call(citem, "BinaryTranslator::translateAsciiInput");
    return call.result(
        CharacterSupport::sendTrimmed<1>(*this, datapart, citem, data, lengthindicator, datalength, terminate));
}
// QUIBStructTranslator overrides this and the little-endian UCS-2 input to send raw bytes, so a
// change to the macro does not reach structures for those two.
KELDOR_BINARY_TEXT_INPUT(translateUCS2BEInput, 2)
KELDOR_BINARY_TEXT_INPUT(translateUCS2LEInput, 3)
KELDOR_BINARY_TEXT_INPUT(translateUTF8Input, 4)
KELDOR_BINARY_TEXT_INPUT(translateUCS4BEInput, 8)
KELDOR_BINARY_TEXT_INPUT(translateUCS4LEInput, 9)
#undef KELDOR_BINARY_TEXT_INPUT

void BinaryTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "BinaryTranslator::traceReadData");
    CharacterSupport::traceRowField(citem, readdata);
}

} // namespace KELDOR::Conversion
