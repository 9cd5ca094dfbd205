// Trimmed host text sent as a STRING value, bytes read from a position,
// the host offset refusal and the data trace of a row field.
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"

#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

#include <cstring>

namespace KELDOR::Conversion::CharacterSupport {

using support::UC::char_iterator;

// The length is settled in a fixed order: resolve the indicator, drop a partial last unit, treat
// null data as empty, and only then look for trailing blanks. The error is set before anything is
// added to the part, so a refused value leaves no field behind.
template <int N>
KELDOR_Retcode sendTrimmed(Translator& t, Translator::ParametersPart& datapart, ConnectionItem& citem,
                           const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate) {
    constexpr unsigned unit = unitOf<N>();
    KELDOR_Length length = 0;
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unit, length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    // The blank scan compares whole code units, so the length must be a multiple of the unit: 7
    // bytes of UCS-2 become 6, and 7 bytes of UCS-4 become 4.
    length -= length % unit;
    // This has to precede the blank scan, which would otherwise read through the null pointer.
    if (data == nullptr) length = 0;
    length = withoutTrailingBlanks<N>(data, length);
    const unsigned char* end = data + length;
    return t.addCharacterData<N>(datapart, citem, Communication::Protocol::TypeCode_STRING,
                                 char_iterator<N>(data, end), char_iterator<N>(end, end), true, false, false);
}

// The template body is visible only in this source, so an encoding that another source sends needs
// its instantiation here or the program fails to link.
template KELDOR_Retcode sendTrimmed<1>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);
template KELDOR_Retcode sendTrimmed<2>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);
template KELDOR_Retcode sendTrimmed<3>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);
template KELDOR_Retcode sendTrimmed<4>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);
template KELDOR_Retcode sendTrimmed<8>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);
template KELDOR_Retcode sendTrimmed<9>(Translator&, Translator::ParametersPart&, ConnectionItem&,
                                       const unsigned char*, const KELDOR_Length*, KELDOR_Length, bool);

// Made to be called repeatedly with the same `offset`. With 10 bytes, offset 4 and a buffer of 5,
// the first call copies 5, sets the indicator to 7, moves the offset to 9 and returns
// KELDOR_DATA_TRUNC; the second copies the last 2, moves it to 11 and returns KELDOR_OK; the third
// finds no data.
KELDOR_Retcode copyBytesFrom(const unsigned char* bytes, KELDOR_Length length, char* data, KELDOR_Length datalength,
                             KELDOR_Length* lengthindicator, KELDOR_Length& offset) {
    // Testing `offset > 1` first keeps the subtraction from overflowing at the lowest offset. It
    // also lets an empty value read at offset 1 succeed with zero bytes instead of reporting no
    // data.
    if (offset > 1 && offset - 1 >= length) return KELDOR_NO_DATA_FOUND;
    const KELDOR_Length start = offset > 1 ? offset - 1 : 0;
    const KELDOR_Length remaining = length - start;
    const KELDOR_Length n = datalength < 0 ? 0 : datalength < remaining ? datalength : remaining;
    // Skipping the copy at zero bytes lets `data` be null when `datalength` is 0, a way to ask for
    // the length alone.
    if (n > 0) std::memcpy(data, bytes + start, std::size_t(n));
    offset = start + 1 + n;
    if (lengthindicator != nullptr) *lengthindicator = remaining;
    return n < remaining ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

KELDOR_Retcode refuseHostOffset(ConnectionItem& citem, const char* feature, const char* module, int line) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOT_IMPLEMENTED_SSI, feature, module, line);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode appendBytesOutput(ConnectionItem& citem, const unsigned char* bytes, KELDOR_Length length, char* data,
                                 KELDOR_Length datalength, KELDOR_Length* lengthindicator, KELDOR_Length dataoffset,
                                 KELDOR_Length& offset, const HostOffsetRefusal& refusal) {
    // The refusal comes first, so the host buffer, the indicator and the read position stay as
    // they were.
    if (dataoffset != 0) return refuseHostOffset(citem, refusal.feature, refusal.module, refusal.line);
    return copyBytesFrom(bytes, length, data, datalength, lengthindicator, offset);
}

// `length` must not be negative, as only the upper limit is tested here; translateBinaryInput
// rejects negative lengths before it calls.
KELDOR_Retcode openBytesField(Translator::ParametersPart& datapart, Communication::Protocol::DataTypeCodeType datatype,
                              const unsigned char* bytes, KELDOR_Length length, bool longLength) {
    constexpr KELDOR_Length MAX_FIELD_LENGTH = 0x7FFFFFFF;
    // The limit is tested before the cast to unsigned, which would turn a length of 0x100000005
    // into 5 and open a field far too short.
    if (length > MAX_FIELD_LENGTH ||
        datapart.addParameter(datatype, unsigned(length), longLength, false) != Communication::Protocol::PI_OK) {
        // A non-zero m_fieldsize is what the string translator takes for a pending field, so it
        // must not survive a failed opening.
        datapart.m_fieldsize = 0;
        datapart.m_fielddataoffset = 0;
        return KELDOR_BUFFER_FULL;
    }
    if (length > 0) std::memcpy(datapart.getFieldData(), bytes, std::size_t(length));
    return KELDOR_OK;
}

std::size_t rowFieldSize(const unsigned char* readdata) {
    const Communication::Protocol::ValueLengthHeader header = Communication::Protocol::readValueLengthHeader(readdata);
    // A value of 300 bytes behind a three-byte header gives 303.
    return header.size + std::size_t(header.length);
}

void traceRowField(ConnectionItem& citem, const unsigned char* readdata) {
    // Leaves before the header is decoded, so that rows cost next to nothing while no trace is on.
    if (!anyTraceEnabled()) return;
    const std::size_t size = rowFieldSize(readdata);
    if (ubxc::basic_ostream<char>* s = get_tracestream_force(&citem, TRACE_SQL)) {
        if (size == 0) *s << "SOURCE DATA: ***EMPTY***" << ubxc::endl;
        else *s << "SOURCE DATA: " << tracehex{readdata, size} << ubxc::endl;
    }
}

} // namespace KELDOR::Conversion::CharacterSupport
