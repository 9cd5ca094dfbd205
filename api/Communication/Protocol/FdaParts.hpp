// Fast data access parts: request and reply metadata, shared memory, chunk metadata and chunks.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

#include <cstdint>

// The table and shared-memory descriptors an application passes for a
// table transfer, copied byte for byte into the request metadata.
struct KELDOR_ItabDescriptor {
    std::uint32_t lsize;
    std::uint32_t bsize;
    std::uint64_t initial_bref;
    std::uint64_t initial_sref;
    std::uint64_t initial_xsref;
    const void* flist;  // fcnt field descriptors of 16 bytes each
    std::uint16_t fcnt;
};
static_assert(sizeof(KELDOR_ItabDescriptor) == 48);

struct KELDOR_ShmDescriptor {
    std::int32_t shmId;
    void* shmPtr;
    std::uint64_t shmOffset;
    std::uint64_t shmSize;
    std::int32_t shmInstanceId;
};
static_assert(sizeof(KELDOR_ShmDescriptor) == 40);

namespace Communication::Protocol {

struct VersionId {
    std::int16_t major = 0;
    std::int16_t minor = 0;
};
using ProtocolVersionId = VersionId;

class FdaRequestMetadata : public Part {
public:
    FdaRequestMetadata() = default;
    explicit FdaRequestMetadata(const Part& part) : Part(part) {}
    static constexpr unsigned PreambleSize = 16;
    PI_Retcode setPreamble(TransportTypeEnum transport, const VersionId& version, unsigned long metadataLength);
    PI_Retcode appendSerializedMetadata(const void* bytes, unsigned long length);
    PI_Retcode writeItabDescription(const KELDOR_ItabDescriptor* table, const KELDOR_ShmDescriptor* shm);
    PI_Retcode getTransportType(TransportTypeEnum& transport) const;
    PI_Retcode getProtocolVersionId(VersionId& version) const;
    PI_Retcode getSerializedMetadataLength(unsigned long& length) const;
    PI_Retcode readSerializedMetadata(void* destination, unsigned long length, unsigned long offset) const;
    const unsigned char* getSerializedMetadataPtr(unsigned long offset, unsigned long length) const;
    // Reverses the byte order of the preamble and of a table description
    // behind it in place (either direction); PI_NOT_OK when the part is
    // shorter than the preamble.
    PI_Retcode byteswap();
};

class FdaReplyMetadata : public Part {
public:
    FdaReplyMetadata() = default;
    explicit FdaReplyMetadata(const Part& part) : Part(part) {}
    static constexpr unsigned PreambleSize = 12;
    PI_Retcode setPreamble(const VersionId& version, unsigned long length);
    PI_Retcode appendSerializedMetadata(const void* bytes, unsigned long length);
    PI_Retcode getProtocolVersionId(VersionId& version) const;
    PI_Retcode getSerializedMetadataLength(unsigned long& length) const;
    PI_Retcode readSerializedMetadata(void* destination, unsigned long length, unsigned long offset) const;
    // Reverses the byte order of the preamble in place; PI_NOT_OK when the
    // part is shorter than the preamble.
    PI_Retcode byteswap();
};

struct ItabShmData {
    std::int32_t transportType;
    std::int32_t shmId;
    std::uint64_t shmLength;
    std::uint64_t shmOffset;
};
static_assert(sizeof(ItabShmData) == 24);

class ItabShmPart : public Part {
public:
    ItabShmPart() = default;
    explicit ItabShmPart(const Part& part) : Part(part) {}
    PI_Retcode setShmData(const ItabShmData& shm) { return AddData(&shm, sizeof shm); }
    PI_Retcode getShmData(ItabShmData* shm) const { return getData(shm, 0, sizeof *shm); }
};

struct ChunkMetadata {
    std::uint32_t rowCount;
    std::uint8_t boxesComplete;
    std::uint8_t stringsComplete;
    std::uint16_t reserved1;
    std::uint64_t rowDataOffset;
    std::uint64_t rowDataLength;
    std::uint64_t stringDataOffset;
    std::uint64_t stringDataLength;
    std::uint64_t completeStringDataLength;
    std::uint64_t boxDataOffset;
    std::uint64_t boxDataLength;
    std::uint8_t lastRow;
    std::uint8_t reserved2[7];
};
static_assert(sizeof(ChunkMetadata) == 72);

class ChunkMetadataPartItab : public Part {
public:
    ChunkMetadataPartItab() = default;
    explicit ChunkMetadataPartItab(const Part& part) : Part(part) {}
    PI_Retcode setResultData(const ChunkMetadata& metadata) { return AddData(&metadata, sizeof metadata); }
    PI_Retcode getResultData(ChunkMetadata* metadata) const { return getData(metadata, 0, sizeof *metadata); }
    unsigned char* reserveSpaceForResultData();
};

class ChunkPartItab : public Part {
public:
    ChunkPartItab() = default;
    explicit ChunkPartItab(const Part& part) : Part(part) {}
    PI_Retcode setChunkDataLength(unsigned long length);
    PI_Retcode initializeChunkDataBuffer(unsigned long reserve, unsigned long*& lengthField, unsigned char*& data);
    // The 8-byte chunk length at the start of the data; 0 when the part is shorter.
    unsigned long getChunkLength() const;
};

class ItabParameterPart : public Part {
public:
    ItabParameterPart() = default;
    explicit ItabParameterPart(const Part& part) : Part(part) {}
};

class ItabMetadataPart : public Part {
public:
    ItabMetadataPart() = default;
    explicit ItabMetadataPart(const Part& part) : Part(part) {}
};

}  // namespace Communication::Protocol
