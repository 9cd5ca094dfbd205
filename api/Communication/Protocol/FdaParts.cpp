// Fast data access parts: preambles, descriptors and chunk buffers.
#include "api/Communication/Protocol/FdaParts.hpp"

#include <cstring>

namespace Communication::Protocol {

namespace {

// The metadata bytes [offset, offset + length) behind a preamble, or null
// when they do not all lie within the part.
const unsigned char* metadataAt(const Part& part, unsigned preamble, unsigned long offset, unsigned long length) {
    // The offset is bounded before the addition. An offset near the top of the 64-bit range would
    // otherwise wrap: with a 16-byte preamble, the largest value plus 16 is 15, which could pass
    // the range check.
    if (offset > 0xFFFFFFFFul || !part.holds(preamble + offset, length)) return nullptr;
    return part.getReadData() + preamble + offset;
}

PI_Retcode copyMetadata(const Part& part, unsigned preamble, void* destination, unsigned long length,
                        unsigned long offset) {
    const unsigned char* from = metadataAt(part, preamble, offset, length);
    if (!from) return PI_NOT_OK;
    // With length 0 nothing is copied, so the destination may then be null. The offset must still
    // lie within the part.
    if (length) std::memcpy(destination, from, length);
    return PI_OK;
}

}  // namespace

// The preamble is the transport type in 4 bytes, major and minor version in 2 each and the
// metadata length in 8, so the fields start at 0, 4, 6 and 8. The getters below rely on these
// offsets. The length is only announced here; the metadata itself is appended separately.
PI_Retcode FdaRequestMetadata::setPreamble(TransportTypeEnum transport, const FdaVersion& version,
                                           unsigned long metadataLength) {
    // Room for the whole preamble is checked once, so the writes below cannot stop halfway and
    // their results need no check.
    if (isEmpty() || freeBytes() < PreambleSize) return PI_BUFFER_FULL;
    AddInt4(transport);
    AddData(&version.major, 2);
    AddData(&version.minor, 2);
    return AddInt8(static_cast<long>(metadataLength));
}

PI_Retcode FdaRequestMetadata::appendSerializedMetadata(const void* bytes, unsigned long length) {
    // AddData takes a 32-bit length. Without this check, 4 GB plus 8 bytes would be cut to 8 and
    // reported as a success.
    if (length > 0xFFFFFFFFul) return PI_BUFFER_FULL;
    return AddData(bytes, static_cast<unsigned>(length));
}

// Writes preamble, shared memory description, table description and then the fields, in that
// order. `fields` must hold table.fieldCount elements.
PI_Retcode FdaRequestMetadata::writeItabDescription(const FdaTableDescription& table, const FdaShmDescription& shm,
                                                    const FdaFieldDescription* fields) {
    const unsigned long count = table.fieldCount;
    const unsigned long metadata = sizeof(FdaFieldDescription) * count + sizeof shm + sizeof table;
    // Covers everything written below, so either the complete description goes in or nothing does.
    if (isEmpty() || freeBytes() < PreambleSize + metadata) return PI_BUFFER_FULL;
    setPreamble(TRANSPORT_SOCK, FdaVersion{}, metadata);
    AddData(&shm, sizeof shm);
    AddData(&table, sizeof table);
    // Skipped for a table without fields, so `fields` may be null in that case.
    if (count) AddData(fields, static_cast<unsigned>(sizeof(FdaFieldDescription) * count));
    return PI_OK;
}

PI_Retcode FdaRequestMetadata::getTransportType(TransportTypeEnum& transport) const {
    int value = 0;
    const PI_Retcode rc = getData(&value, 0, 4);
    // The caller's variable is changed only when all four bytes could be read.
    if (rc == PI_OK) transport = static_cast<TransportTypeEnum>(value);
    return rc;
}

PI_Retcode FdaRequestMetadata::getProtocolVersionId(FdaVersion& version) const {
    PI_Retcode rc = getData(&version.major, 4, 2);
    return rc == PI_OK ? getData(&version.minor, 6, 2) : rc;
}

// This is the length the preamble announces, not the number of bytes present;
// readSerializedMetadata checks its range against the part itself.
PI_Retcode FdaRequestMetadata::getSerializedMetadataLength(unsigned long& length) const {
    return getData(&length, 8, 8);
}

// Offsets count from the end of the preamble, so 0 is the first metadata byte. On PI_NOT_OK the
// destination is untouched.
PI_Retcode FdaRequestMetadata::readSerializedMetadata(void* destination, unsigned long length,
                                                      unsigned long offset) const {
    return copyMetadata(*this, PreambleSize, destination, length, offset);
}

// Returns a pointer into the part without copying, so it is of use only while the part's buffer
// exists.
const unsigned char* FdaRequestMetadata::getSerializedMetadataPtr(unsigned long offset, unsigned long length) const {
    // The whole range asked for must lie within the part.
    return metadataAt(*this, PreambleSize, offset, length);
}

// A reply carries no transport type, so its fields start at 0, 2 and 4 and take 12 bytes. Request
// offsets must not be used on a reply.
PI_Retcode FdaReplyMetadata::setPreamble(const FdaVersion& version, unsigned long length) {
    if (isEmpty() || freeBytes() < PreambleSize) return PI_BUFFER_FULL;
    AddData(&version.major, 2);
    AddData(&version.minor, 2);
    return AddInt8(static_cast<long>(length));
}

PI_Retcode FdaReplyMetadata::appendSerializedMetadata(const void* bytes, unsigned long length) {
    if (length > 0xFFFFFFFFul) return PI_BUFFER_FULL;
    return AddData(bytes, static_cast<unsigned>(length));
}

PI_Retcode FdaReplyMetadata::getProtocolVersionId(FdaVersion& version) const {
    PI_Retcode rc = getData(&version.major, 0, 2);
    return rc == PI_OK ? getData(&version.minor, 2, 2) : rc;
}

PI_Retcode FdaReplyMetadata::getSerializedMetadataLength(unsigned long& length) const {
    return getData(&length, 4, 8);
}

PI_Retcode FdaReplyMetadata::readSerializedMetadata(void* destination, unsigned long length,
                                                    unsigned long offset) const {
    return copyMetadata(*this, PreambleSize, destination, length, offset);
}

unsigned char* ChunkMetadataPartItab::reserveSpaceForResultData() {
    if (isEmpty()) return nullptr;
    unsigned char* at = data() + getBufferLength();
    if (freeBytes() > sizeof(ChunkMetadata) - 1) setBufferLength(getBufferLength() + sizeof(ChunkMetadata));
    return at;
}

PI_Retcode ChunkPartItab::setChunkDataLength(unsigned long length) {
    // The length field and the data it announces fit, or nothing is written.
    if (isEmpty() || freeBytes() < 8 || length > freeBytes() - 8) return PI_BUFFER_FULL;
    // The check above compares the length with freeBytes() - 8, which cannot wrap because fewer
    // than 8 free bytes were ruled out first. It also keeps the narrowing cast below lossless.
    AddInt8(static_cast<long>(length));
    return ExtendLength(static_cast<unsigned>(length), 0);
}

PI_Retcode ChunkPartItab::initializeChunkDataBuffer(unsigned long reserve, unsigned long*& lengthField,
                                                    unsigned char*& chunk) {
    // The length field and the reserve fit, or nothing is counted.
    if (isEmpty() || freeBytes() < 8 || reserve > freeBytes() - 8) return PI_BUFFER_FULL;
    // Only the address of the length field is handed out; nothing is stored in it here. The caller
    // must write the length once the chunk's size is known.
    lengthField = reinterpret_cast<unsigned long*>(data() + getBufferLength());
    chunk = data() + getBufferLength() + 8;
    // The full reserve counts as used at once: a reserve of 100 moves the part's length by 108,
    // even if the caller fills less.
    setBufferLength(getBufferLength() + 8 + static_cast<unsigned>(reserve));
    return PI_OK;
}

unsigned long ChunkPartItab::getChunkLength() const {
    // A part too short for the length field gives 0, the same as a chunk announced as empty.
    return holds(0, 8) ? static_cast<unsigned long>(getInt8(0)) : 0;
}

}  // namespace Communication::Protocol
