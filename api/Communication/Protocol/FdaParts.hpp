// Fast data access parts: request and reply metadata, shared memory, chunk metadata and chunks.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

#include <cstddef>
#include <cstdint>

namespace Communication::Protocol {

// The version of versioned data in a metadata preamble: major, then minor.
struct FdaVersion {
    std::int16_t major = 0;
    std::int16_t minor = 0;
};

// The table description behind the request preamble: the chunk memory,
// the row image and its field descriptions, in the layouts the server reads
// (little-endian, natural alignment). Addresses travel as 8-byte values.
struct FdaShmDescription {
    std::int32_t shmId;
    std::int32_t reserved1;
    std::uint64_t shmAddress;
    std::uint64_t shmOffset;
    std::uint64_t shmSize;
    std::int32_t shmInstanceId;
    std::int32_t reserved2;
};
static_assert(sizeof(FdaShmDescription) == 40);

struct FdaTableDescription {
    std::uint32_t rowSize;
    std::uint32_t boxSize;
    std::uint64_t initialBoxReference;
    std::uint64_t initialStringReference;
    std::uint64_t initialByteStringReference;
    std::uint64_t fieldListAddress;
    std::uint16_t fieldCount;
    std::uint8_t reserved[6];
};
static_assert(sizeof(FdaTableDescription) == 48);
static_assert(offsetof(FdaTableDescription, fieldCount) == 40);

struct FdaFieldDescription {
    std::uint8_t isBox;
    std::int8_t typeCode;
    std::uint16_t decimals;
    std::uint32_t size;
    std::uint32_t offset;
    std::int32_t column;
};
static_assert(sizeof(FdaFieldDescription) == 16);

class FdaRequestMetadata : public Part {
public:
    FdaRequestMetadata() = default;
    explicit FdaRequestMetadata(const Part& part) : Part(part) {}
    static constexpr unsigned PreambleSize = 16;
    PI_Retcode setPreamble(TransportTypeEnum transport, const FdaVersion& version, unsigned long metadataLength);
    PI_Retcode appendSerializedMetadata(const void* bytes, unsigned long length);
    // The preamble (socket transport, version 0.0), then shm, table and
    // table.fieldCount descriptions from fields; PI_BUFFER_FULL, writing
    // nothing, when they do not all fit.
    PI_Retcode writeItabDescription(const FdaTableDescription& table, const FdaShmDescription& shm,
                                    const FdaFieldDescription* fields);
    PI_Retcode getTransportType(TransportTypeEnum& transport) const;
    PI_Retcode getProtocolVersionId(FdaVersion& version) const;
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
    PI_Retcode setPreamble(const FdaVersion& version, unsigned long length);
    PI_Retcode appendSerializedMetadata(const void* bytes, unsigned long length);
    PI_Retcode getProtocolVersionId(FdaVersion& version) const;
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
