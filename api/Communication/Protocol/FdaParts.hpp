// Fast data access parts: request and reply metadata, shared memory, chunk metadata and chunks.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

#include <cstdint>

// The descriptors an application passes for a table transfer and the
// version of versioned data, copied byte for byte into the request metadata.
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"

namespace Communication::Protocol {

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
