// Error entries: code, position, text length, level, SQLSTATE and text.
#include "api/Communication/Protocol/ErrorPart.hpp"

namespace Communication::Protocol {

namespace {
constexpr unsigned FixedEntryBytes = 18;  // code, position, text length, level, SQLSTATE
}

PI_Retcode ErrorPart::addError(int code, unsigned position, unsigned textLength, ErrorLevelEnum level,
                               const void* sqlState, const void* text) {
    const unsigned long size = getErrorSize(textLength);
    if (isEmpty() || size > freeBytes()) return PI_BUFFER_FULL;
    unsigned char* entry = data() + getBufferLength();
    store<int>(entry, code);
    store<unsigned>(entry + 4, position);
    store<unsigned>(entry + 8, textLength);
    entry[12] = level;
    std::memcpy(entry + 13, sqlState, 5);
    if (textLength) std::memcpy(entry + FixedEntryBytes, text, textLength);
    AddArgumentCount();
    setBufferLength(getBufferLength() + static_cast<unsigned>(size));
    return PI_OK;
}

bool ErrorPart::readEntry(unsigned long offset, ErrorEntry& entry, unsigned long& next) const {
    if (!holds(offset, FixedEntryBytes)) return false;
    const unsigned char* at = data() + offset;
    const unsigned textLength = load<unsigned>(at + 8);
    // The text is outside input: it must lie wholly within the part.
    if (!holds(offset + FixedEntryBytes, textLength)) return false;
    entry.code = load<int>(at);
    entry.position = load<unsigned>(at + 4);
    entry.textLength = textLength;
    entry.level = at[12];
    entry.sqlState = at + 13;
    entry.text = at + FixedEntryBytes;
    next = offset + getErrorSize(textLength);
    return true;
}

}  // namespace Communication::Protocol
