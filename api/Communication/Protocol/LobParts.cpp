// LOB request and reply entries, each read only when it lies wholly within its part.
#include "api/Communication/Protocol/LobParts.hpp"

#include <cstdint>

namespace Communication::Protocol {

namespace {
// Writes and reads LOB entries packed one behind another in a part's data. Writers check the free
// space first, then fill the bytes at the current buffer length and raise that length. Readers
// keep a public cursor: entries of one size are found by multiplying an index, while entries that
// carry data need a running byte offset, which nextLOB moves together with the index. The getters
// leave the cursor where it is and check the entry against the argument count and the part's
// length before touching it. In a read reply the chunk data is written by the caller after its
// head, and is counted only by the next descriptor or by close().
constexpr unsigned ReadRequestEntry = 24;
// 8 bytes of locator, 1 of options, 4 of length and 3 zero bytes. The length therefore sits at the
// odd offset 9 and goes through load and store, not a cast pointer.
constexpr unsigned ReadReplyHead = 16;
// 8 bytes of locator, 1 of options, 8 of offset and 4 of length; the data follows at once, without
// padding.
constexpr unsigned WriteRequestHead = 21;
}  // namespace

// ---------------------------------------------------------------- read request

PI_Retcode ReadLOBRequestPart::addLOBRequest(const LocatorIDType& locator, long readOffset, unsigned readLength) {
    if (isEmpty()) return PI_NOT_OK;
    if (freeBytes() < ReadRequestEntry) return PI_BUFFER_FULL;
    unsigned char* entry = data() + getBufferLength();
    std::memcpy(entry, locator, 8);
    store<long>(entry + 8, readOffset);
    store<unsigned>(entry + 16, readLength);
    store<unsigned>(entry + 20, 0);
    setBufferLength(getBufferLength() + ReadRequestEntry);
    AddArgumentCount();
    return PI_OK;
}

// Entry 2 starts at 2 * 24 = 48 and needs a part of at least 72 bytes. The offset is set even when
// the entry is refused, so callers may use it only on PI_OK.
PI_Retcode ReadLOBRequestPart::entry(unsigned long& offset) const {
    if (isEmpty()) return PI_NOT_OK;
    // Multiplied in 64 bits so that a large index cannot wrap to a small offset; a negative index
    // is refused on the next line.
    offset = std::uint64_t(ReadRequestEntry) * unsigned(m_index);
    if (m_index < 0 || m_index >= getArgumentCount() || !holds(offset, ReadRequestEntry)) return PI_NO_DATA_FOUND;
    return PI_OK;
}

PI_Retcode ReadLOBRequestPart::getLocatorID(LocatorIDType& locator) const {
    unsigned long offset = 0;
    const PI_Retcode rc = entry(offset);
    if (rc == PI_OK) std::memcpy(locator, data() + offset, 8);
    return rc;
}

PI_Retcode ReadLOBRequestPart::getReadOffset(long& readOffset) const {
    unsigned long offset = 0;
    const PI_Retcode rc = entry(offset);
    if (rc == PI_OK) readOffset = load<long>(data() + offset + 8);
    return rc;
}

PI_Retcode ReadLOBRequestPart::getChunkReadLength(unsigned& length) const {
    unsigned long offset = 0;
    const PI_Retcode rc = entry(offset);
    if (rc == PI_OK) length = load<unsigned>(data() + offset + 16);
    return rc;
}

// ---------------------------------------------------------------- read reply

void ReadLOBReplyPart::close() {
    if (isEmpty()) return;
    // Counts the data behind the last head. Clearing the pending length afterwards keeps a second
    // close() from counting it again.
    setBufferLength(getBufferLength() + m_currLOBDataLen);
    m_currLOBDataLen = 0;
}

PI_Retcode ReadLOBReplyPart::addLOBDescriptor(const LocatorIDType& locator, unsigned char options,
                                              unsigned readLength) {
    if (isEmpty()) return PI_NOT_OK;
    // The previous entry's data, this head and the data the caller writes
    // behind it must all fit: closing the part counts the data, and a
    // length beyond the buffer would let the next writer run past its end.
    // When they do not, nothing changes (the previous data stays pending).
    if (std::uint64_t(freeBytes()) < std::uint64_t(m_currLOBDataLen) + ReadReplyHead + readLength)
        return PI_BUFFER_FULL;
    // Must come before the entry address is taken, which depends on the buffer length. After a
    // first descriptor with readLength 10 the length is 16 with 10 bytes pending; the second one
    // raises it to 26 and puts its head there.
    ExtendLength(m_currLOBDataLen, 0);
    m_currLOBDataLen = 0;
    AddArgumentCount();
    unsigned char* entry = data() + getBufferLength();
    std::memcpy(entry, locator, 8);
    entry[8] = options;
    store<unsigned>(entry + 9, readLength);
    entry[13] = entry[14] = entry[15] = 0;
    setBufferLength(getBufferLength() + ReadReplyHead);
    m_currLOBDataLen = readLength;
    return PI_OK;
}

// While building, this is where the data of the descriptor just added belongs: right behind its
// head, at the end of the counted bytes. Readers use getChunkData instead.
unsigned char* ReadLOBReplyPart::GetLOBDataPointer() const { return isEmpty() ? nullptr : data() + getBufferLength(); }

bool ReadLOBReplyPart::currentEntryIsWhole() const {
    // The head must be known to lie in the part before its length field is read for the second
    // check.
    if (m_index < 0 || m_index >= getArgumentCount() || !holds(m_offset, ReadReplyHead)) return false;
    return holds(m_offset + ReadReplyHead, load<unsigned>(data() + m_offset + 9));
}

PI_Retcode ReadLOBReplyPart::getLocatorID(LocatorIDType& locator) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    std::memcpy(locator, data() + m_offset, 8);
    return PI_OK;
}

PI_Retcode ReadLOBReplyPart::getOptions(unsigned char& options) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    options = data()[m_offset + 8];
    return PI_OK;
}

PI_Retcode ReadLOBReplyPart::getChunkReadLength(unsigned& length) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    length = load<unsigned>(data() + m_offset + 9);
    return PI_OK;
}

const unsigned char* ReadLOBReplyPart::getChunkData(unsigned& length) const {
    length = 0;
    if (isEmpty() || !currentEntryIsWhole()) return nullptr;
    length = load<unsigned>(data() + m_offset + 9);
    return data() + m_offset + ReadReplyHead;
}

// Stepping off the last entry still returns PI_OK; the index then equals the argument count, so
// the getters and the next call report PI_NO_DATA_FOUND. WriteLOBRequestPart::nextLOB reports the
// end one call earlier.
PI_Retcode ReadLOBReplyPart::nextLOB() {
    if (isEmpty() || !currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    m_offset += ReadReplyHead + load<unsigned>(data() + m_offset + 9);
    ++m_index;
    return PI_OK;
}

unsigned char* ReadLOBReplyPart::GetLOBData(unsigned& length) const {
    // This is the length of the whole part, heads included, not of the current chunk.
    length = getBufferLength();
    return getReadData();
}

// ---------------------------------------------------------------- write request

PI_Retcode WriteLOBRequestPart::addLOBRequest(const LocatorIDType& locator, unsigned char options, long writeOffset,
                                              const void* bytes, unsigned length) {
    if (isEmpty()) return PI_NOT_OK;
    // Added in 64 bits: in 32 bits, 21 + 4294967290 would wrap to 15 and seem to fit.
    if (std::uint64_t(freeBytes()) < std::uint64_t(WriteRequestHead) + length) return PI_BUFFER_FULL;
    unsigned char* entry = data() + getBufferLength();
    std::memcpy(entry, locator, 8);
    entry[8] = options;
    store<long>(entry + 9, writeOffset);
    store<unsigned>(entry + 17, length);
    // With length 0 the source may be null, which memcpy does not allow even for zero bytes.
    if (length) std::memcpy(entry + WriteRequestHead, bytes, length);
    setBufferLength(getBufferLength() + WriteRequestHead + length);
    AddArgumentCount();
    return PI_OK;
}

bool WriteLOBRequestPart::currentEntryIsWhole() const {
    return m_index >= 0 && m_index < getArgumentCount() && holds(m_offset, WriteRequestHead) &&
           holds(m_offset + WriteRequestHead, load<unsigned>(data() + m_offset + 17));
}

PI_Retcode WriteLOBRequestPart::getLocatorID(LocatorIDType& locator) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    std::memcpy(locator, data() + m_offset, 8);
    return PI_OK;
}

PI_Retcode WriteLOBRequestPart::getOptions(unsigned char& options) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    options = data()[m_offset + 8];
    return PI_OK;
}

PI_Retcode WriteLOBRequestPart::getWriteOffset(long& offset) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    offset = load<long>(data() + m_offset + 9);
    return PI_OK;
}

PI_Retcode WriteLOBRequestPart::getChunkLength(unsigned& length) const {
    if (isEmpty()) return PI_NOT_OK;
    if (!currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    length = load<unsigned>(data() + m_offset + 17);
    return PI_OK;
}

unsigned char* WriteLOBRequestPart::GetLOBDataPointer() const {
    return !isEmpty() && currentEntryIsWhole() ? data() + m_offset + WriteRequestHead : nullptr;
}

PI_Retcode WriteLOBRequestPart::nextLOB() {
    if (isEmpty() || !currentEntryIsWhole()) return PI_NO_DATA_FOUND;
    const unsigned length = load<unsigned>(data() + m_offset + 17);
    // The length was read above because the raised index would no longer pass the entry check. At
    // the end the index stays at the argument count, so the getters find nothing, while the offset
    // does not move. An entry with 5 data bytes moves the offset by 26.
    if (++m_index >= getArgumentCount()) return PI_NO_DATA_FOUND;
    m_offset += WriteRequestHead + length;
    return PI_OK;
}

// ---------------------------------------------------------------- write reply

PI_Retcode WriteLOBReplyPart::addLOBDescriptor(const LocatorIDType& locator) {
    if (isEmpty()) return PI_NOT_OK;
    const PI_Retcode rc = AddData(locator, 8);
    if (rc == PI_OK) AddArgumentCount();
    return rc;
}

PI_Retcode WriteLOBReplyPart::getLocatorID(LocatorIDType& locator) const {
    if (isEmpty()) return PI_NOT_OK;
    // Entries are bare 8-byte locators, so the index alone gives the position.
    const std::uint64_t offset = 8ull * unsigned(m_index);
    if (m_index < 0 || m_index >= getArgumentCount() || !holds(offset, 8)) return PI_NO_DATA_FOUND;
    std::memcpy(locator, data() + offset, 8);
    return PI_OK;
}

PI_Retcode WriteLOBReplyPart::nextLOB() {
    // Stops on the last entry without leaving it, so getLocatorID still returns the last locator
    // after PI_NO_DATA_FOUND.
    if (m_index < getArgumentCount() - 1) {
        ++m_index;
        return PI_OK;
    }
    return PI_NO_DATA_FOUND;
}

// ---------------------------------------------------------------- find

PI_Retcode FindLOBRequestPart::addRequest(const LocatorIDType& locator, long offset, unsigned patternLength,
                                          const unsigned char* pattern) {
    if (patternLength > MaxPatternLength) return PI_NOT_OK;
    if (isEmpty() || freeBytes() < EntrySize) return PI_BUFFER_FULL;
    unsigned char* entry = data() + getBufferLength();
    // Clears the rest of the 256-byte pattern field and the 4 bytes behind it (20 + 256 = 276 of
    // 280), so no earlier buffer contents are sent. A 3-byte pattern leaves bytes 23 to 279 zero.
    std::memset(entry, 0, EntrySize);
    std::memcpy(entry, locator, 8);
    store<long>(entry + 8, offset);
    store<unsigned>(entry + 16, patternLength);
    if (patternLength) std::memcpy(entry + 20, pattern, patternLength);
    setBufferLength(getBufferLength() + EntrySize);
    return PI_OK;
}

PI_Retcode FindLOBRequestPart::getLocatorID(LocatorIDType& locator) const { return getData(locator, 0, 8); }
PI_Retcode FindLOBRequestPart::getFindOffset(long& offset) const { return getData(&offset, 8, 8); }
PI_Retcode FindLOBRequestPart::getPatternLength(unsigned& length) const { return getData(&length, 16, 4); }
// Copies the whole field whatever the pattern's length. A 256-byte pattern has no terminating
// zero, so use getPatternLength to delimit it.
PI_Retcode FindLOBRequestPart::getPattern(char (&pattern)[256]) const { return getData(pattern, 20, 256); }

PI_Retcode FindLOBReplyPart::addOffset(long offset) {
    // Checked up front because the result of AddInt8 is not looked at and the count must rise only
    // with a written offset.
    if (isEmpty() || freeBytes() < 8) return PI_BUFFER_FULL;
    AddInt8(offset);
    AddArgumentCount();
    return PI_OK;
}

PI_Retcode FindLOBReplyPart::getNextOffset(long& offset) {
    const std::uint64_t index = m_offset / 8;
    // A negative argument count is taken as 0; cast directly to unsigned it would become a huge
    // limit. With two offsets, m_offset 16 gives index 2 and ends the reading.
    if (isEmpty() || index >= std::uint64_t(getArgumentCount() < 0 ? 0 : getArgumentCount()) || !holds(m_offset, 8))
        return PI_NO_DATA_FOUND;
    offset = load<long>(data() + m_offset);
    m_offset += 8;
    return PI_OK;
}

}  // namespace Communication::Protocol
