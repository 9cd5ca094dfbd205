// LOB parts: read, write and find requests and replies, and the LOB flags.
#pragma once

#include "api/Communication/Protocol/OptionsPart.hpp"

namespace Communication::Protocol {

using LocatorIDType = unsigned char[8];

class ReadLOBRequestPart : public Part {
public:
    ReadLOBRequestPart() = default;
    explicit ReadLOBRequestPart(const Part& part) : Part(part) {}
    PI_Retcode addLOBRequest(const LocatorIDType& locator, long readOffset, unsigned readLength);
    PI_Retcode getLocatorID(LocatorIDType& locator) const;
    PI_Retcode getReadOffset(long& offset) const;
    PI_Retcode getChunkReadLength(unsigned& length) const;
    int m_index = 0;

private:
    // The offset of entry m_index: PI_OK, PI_NOT_OK or PI_NO_DATA_FOUND.
    PI_Retcode entry(unsigned long& offset) const;
};

// Entries of a read-LOB reply: locator id, options, chunk length, 3 zero
// bytes and the chunk's data, unpadded. A reader may only look at an entry
// whose 16-byte head and data lie within the part; the getters and nextLOB
// check this, so a forged chunk length cannot move the reader past the part.
class ReadLOBReplyPart : public Part {
public:
    ReadLOBReplyPart() = default;
    explicit ReadLOBReplyPart(const Part& part) : Part(part) {}
    void close() override;

    PI_Retcode addLOBDescriptor(const LocatorIDType& locator, unsigned char options, unsigned readLength);
    unsigned char* GetLOBDataPointer() const;

    // The fields of the current entry: PI_OK, PI_NOT_OK for an empty part,
    // PI_NO_DATA_FOUND when the current entry is not a whole entry of the part.
    PI_Retcode getLocatorID(LocatorIDType& locator) const;
    PI_Retcode getOptions(unsigned char& options) const;
    PI_Retcode getChunkReadLength(unsigned& length) const;
    // The current entry's data (null when it is not a whole entry).
    const unsigned char* getChunkData(unsigned& length) const;
    // Moves to the next entry: PI_OK, or PI_NO_DATA_FOUND at the end of the
    // entries or when the current entry is not a whole entry of the part.
    PI_Retcode nextLOB();
    unsigned char* GetLOBData(unsigned& length) const;

    int m_index = 0;
    unsigned long m_offset = 0;
    unsigned m_currLOBDataLen = 0;

private:
    bool currentEntryIsWhole() const;
};

class WriteLOBRequestPart : public Part {
public:
    WriteLOBRequestPart() = default;
    explicit WriteLOBRequestPart(const Part& part) : Part(part) {}
    PI_Retcode addLOBRequest(const LocatorIDType& locator, unsigned char options, long writeOffset,
                             const void* data, unsigned length);
    PI_Retcode getLocatorID(LocatorIDType& locator) const;
    PI_Retcode getOptions(unsigned char& options) const;
    PI_Retcode getWriteOffset(long& offset) const;
    PI_Retcode getChunkLength(unsigned& length) const;
    unsigned char* GetLOBDataPointer() const;
    PI_Retcode nextLOB();
    int m_index = 0;
    unsigned long m_offset = 0;

private:
    bool currentEntryIsWhole() const;
};

class WriteLOBReplyPart : public Part {
public:
    WriteLOBReplyPart() = default;
    explicit WriteLOBReplyPart(const Part& part) : Part(part) {}
    PI_Retcode addLOBDescriptor(const LocatorIDType& locator);
    PI_Retcode getLocatorID(LocatorIDType& locator) const;
    PI_Retcode nextLOB();
    int m_index = 0;
    unsigned long m_offset = 0;
};

class FindLOBRequestPart : public Part {
public:
    FindLOBRequestPart() = default;
    explicit FindLOBRequestPart(const Part& part) : Part(part) {}
    static constexpr unsigned EntrySize = 280;
    static constexpr unsigned MaxPatternLength = 256;
    PI_Retcode addRequest(const LocatorIDType& locator, long offset, unsigned patternLength,
                          const unsigned char* pattern);
    PI_Retcode getLocatorID(LocatorIDType& locator) const;
    PI_Retcode getFindOffset(long& offset) const;
    PI_Retcode getPatternLength(unsigned& length) const;
    PI_Retcode getPattern(char (&pattern)[256]) const;
};

class FindLOBReplyPart : public Part {
public:
    FindLOBReplyPart() = default;
    explicit FindLOBReplyPart(const Part& part) : Part(part) {}
    PI_Retcode addOffset(long offset);
    // The next found offset: PI_OK, or PI_NO_DATA_FOUND after the last.
    PI_Retcode getNextOffset(long& offset);
    unsigned long m_offset = 0;
};

class LOBFlagPart : public OptionsPart<LOBFlagEnum> {
public:
    using OptionsPart::OptionsPart;
};

}  // namespace Communication::Protocol
