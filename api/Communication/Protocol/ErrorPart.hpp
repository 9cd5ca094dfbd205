// Error entries of an error part: writing them and reading them back safely.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

namespace Communication::Protocol {

// One error entry as read from a part. `sqlState` points at 5 bytes and
// `text` at `textLength` bytes, both inside the part's data.
struct ErrorEntry {
    int code = 0;
    unsigned position = 0;
    unsigned textLength = 0;
    unsigned char level = 0;
    const unsigned char* sqlState = nullptr;
    const unsigned char* text = nullptr;
};

class ErrorPart : public Part {
public:
    ErrorPart() = default;
    explicit ErrorPart(const Part& part) : Part(part) {}

    // Bytes an entry with this text length occupies (padded to 8).
    static unsigned long getErrorSize(unsigned long textLength) { return (textLength + 26) & ~7ul; }

    PI_Retcode addError(int code, unsigned position, unsigned textLength, ErrorLevelEnum level,
                        const void* sqlState, const void* text);

    // Reads the entry at `offset`: true when its fixed fields and its whole
    // text lie within the part's data; `next` is where the following entry
    // begins (it may lie beyond the data when this entry is the last).
    bool readEntry(unsigned long offset, ErrorEntry& entry, unsigned long& next) const;
};

}  // namespace Communication::Protocol
