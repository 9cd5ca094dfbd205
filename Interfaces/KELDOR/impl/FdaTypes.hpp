// The bulk transfer data model that applications fill: the versioned names
// of the memory and table descriptors, the parameter data of the versioned
// entry, and a table bound as a statement parameter. Layouts are fixed
// (natural alignment); the public and the versioned names name one layout.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/FdaParts.hpp"
#include "Interfaces/KELDOR/impl/support/ClientRetcode.hpp"

using FdaItabDescriptor_v0_0 = KELDOR_ItabDescriptor;
using FdaShmDescriptor_v0_0 = KELDOR_ShmDescriptor;

// The chunk header at the start of every chunk; only pointed to here.
struct KELDOR_ItabChunkMetadata;

// Parameter data of the versioned entry, for reads and for inserts and
// updates; the same 24-byte layout. The version must be 0.0.
struct ExecuteReadParamData_v0_0 {
    Communication::Protocol::ProtocolVersionId version;
    FdaItabDescriptor_v0_0* itab_descr;  // may be null
    FdaShmDescriptor_v0_0* shm_descr;
};
static_assert(sizeof(ExecuteReadParamData_v0_0) == 24);

struct ExecuteModifyParamData_v0_0 {
    Communication::Protocol::ProtocolVersionId version;
    FdaItabDescriptor_v0_0* itab_descr;  // may be null
    FdaShmDescriptor_v0_0* shm_descr;
};
static_assert(sizeof(ExecuteModifyParamData_v0_0) == 24);

struct KELDOR_QUIB_ITAB;

// The application's chunk functions: parameter number, the table, then (for
// reads) the chunk header, and a buffer for a zero-terminated error text.
// A result other than KELDOR_OK is a failure.
using KELDOR_WriteItabChunkFunction = KELDOR_Retcode (*)(int32_t parameter, KELDOR_QUIB_ITAB* table,
                                                          char* errorText, uint64_t errorTextSize);
using KELDOR_ReadItabChunkFunction = KELDOR_Retcode (*)(int32_t parameter, KELDOR_QUIB_ITAB* table,
                                                         KELDOR_ItabChunkMetadata* chunk, char* errorText,
                                                         uint64_t errorTextSize);

// A table bound as a statement parameter (48 bytes); the version must be 0.0.
struct KELDOR_QUIB_ITAB {
    int16_t major;
    int16_t minor;
    KELDOR_ItabDescriptor* itabDescriptor;  // the row image
    KELDOR_ShmDescriptor* memoryDescriptor;  // the current chunk, header at shmPtr + shmOffset
    void* userData;                          // the caller's own, untouched
    bool tableComplete;                      // the current chunk is the table's last
    union {
        KELDOR_WriteItabChunkFunction writeChunk;
        KELDOR_ReadItabChunkFunction readChunk;
    } callback;
};
static_assert(sizeof(KELDOR_QUIB_ITAB) == 48);
