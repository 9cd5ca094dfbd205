// Field headers of parameter rows and the commit of a finished row.
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

#include <cstdint>

namespace Communication::Protocol {

// Builds one parameter row in the free space behind the part's counted data. addParameter writes a
// field's header and leaves the field open, the caller copies the value to getFieldData, and
// finishField moves m_rowOffset past both. commitCurrentRow then adds the whole row to the part's
// length, so readers see none of it before that. A field must be finished before the next one
// starts.
bool ParametersPart::isVariableSize(unsigned char typeCode) { return hasLengthHeader(typeCode); }

unsigned ParametersPart::fixedValueSize(unsigned char typeCode) { return parameterValueWidth(typeCode); }

PI_Retcode ParametersPart::addParameter(const DataTypeCodeType& typeCode, unsigned valueLength, bool longLength,
                                        bool) {
    if (m_fieldsize != 0) return PI_NOT_OK;
    unsigned headerSize;
    unsigned fieldSize;
    if (isVariableSize(typeCode)) {
        // The header size includes the type code: a 246-byte value takes 4 bytes, a 65536-byte
        // value 6. longLength forces the 6-byte form even for a 3-byte value.
        if (!longLength && valueLength <= DataLengthIndicator_Max1ByteLength) headerSize = 2;
        else if (!longLength && valueLength <= 65535) headerSize = 4;
        else headerSize = 6;
        fieldSize = valueLength;
    } else {
        headerSize = 1;
        fieldSize = fixedValueSize(typeCode);
    }
    // The sum is done in 64 bits because a length near 4 GiB would wrap in 32. On failure
    // m_rowOffset stays, so the fields already finished are kept.
    if (isEmpty() || std::uint64_t(m_rowOffset) + headerSize + fieldSize > freeBytes()) {
        m_fielddataoffset = 0;
        m_fieldsize = 0;
        return PI_BUFFER_FULL;
    }
    unsigned char* at = data() + getBufferLength() + m_rowOffset;
    at[0] = typeCode;
    if (headerSize == 2) {
        at[1] = static_cast<unsigned char>(valueLength);
    } else if (headerSize == 4) {
        at[1] = DataLengthIndicator_2ByteLength;
        store<std::uint16_t>(at + 2, static_cast<std::uint16_t>(valueLength));
    } else if (headerSize == 6) {
        at[1] = DataLengthIndicator_4ByteLength;
        store<std::uint32_t>(at + 2, valueLength);
    }
    m_fielddataoffset = headerSize;
    m_fieldsize = fieldSize;
    return PI_OK;
}

unsigned char* ParametersPart::getFieldData() const {
    return isEmpty() ? nullptr : data() + getBufferLength() + m_rowOffset + m_fielddataoffset;
}

void ParametersPart::finishField() {
    m_rowOffset += m_fielddataoffset + m_fieldsize;
    m_fielddataoffset = 0;
    m_fieldsize = 0;
}

// The bytes are complete fields with their own type codes, so m_rowOffset moves at once and no
// finishField follows.
PI_Retcode ParametersPart::addRawData(const unsigned char* bytes, unsigned length) {
    PI_Retcode rc = PI_BUFFER_FULL;
    if (!isEmpty() && std::uint64_t(m_rowOffset) + m_fielddataoffset + m_fieldsize + length <= freeBytes()) {
        if (length) std::memcpy(data() + getBufferLength() + m_rowOffset, bytes, length);
        m_rowOffset += length;
        rc = PI_OK;
    }
    m_fielddataoffset = 0;
    m_fieldsize = 0;
    return rc;
}

PI_Retcode ParametersPart::commitCurrentRow() {
    const PI_Retcode rc = ExtendLength(m_rowOffset, 0);
    // The row is closed even when ExtendLength fails; its bytes then stay uncounted and the next
    // row overwrites them.
    m_rowOffset = 0;
    return rc;
}

}  // namespace Communication::Protocol
