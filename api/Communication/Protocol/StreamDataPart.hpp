// View of a stream data part: the rows of one table stream between the
// application's stream procedures and the server.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

namespace Communication::Protocol {

// A stream data part (kind 58). Rows are written into or read from its data
// area as one block; the argument count holds the number of rows.
class StreamDataPart : public Part {
public:
    StreamDataPart() = default;
    explicit StreamDataPart(const Part& part) : Part(part) {}

    // Where the next rows go: behind the bytes in use; null for an empty view.
    unsigned char* freeArea() const { return isEmpty() ? nullptr : data() + getBufferLength(); }
    // Bytes still free; 0 for an empty view.
    unsigned freeSpace() const { return isEmpty() ? 0 : freeBytes(); }
    // The rows received: the data area and its length.
    unsigned char* rowData() const { return getReadData(); }
    unsigned rowLength() const { return getBufferLength(); }
    // Counts `n` bytes written at freeArea() as part of the data.
    void addLength(unsigned n) {
        if (!isEmpty()) setBufferLength(getBufferLength() + n);
    }
};

}  // namespace Communication::Protocol
