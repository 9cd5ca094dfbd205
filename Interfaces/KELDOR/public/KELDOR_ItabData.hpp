// The bulk table transfer data model that an application allocates and
// fills: the memory and table descriptors with their field list, the chunk
// header, a table bound as a statement parameter with its chunk callbacks,
// and the parameter data of the versioned table execution. The layouts are
// fixed (little-endian, natural alignment) because a server process reads
// and writes the same bytes in shared memory; the asserts below hold them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "KELDOR_Retcode.hpp"

// The memory that holds one chunk (40 bytes): a shared-memory segment the
// application has attached, or ordinary memory. The chunk starts at
// shmPtr + shmOffset.
struct KELDOR_ShmDescriptor {
    int32_t shmId;          // the segment's identifier as the server knows it
    void* shmPtr;           // the application's mapping address
    uint64_t shmOffset;     // offset of the chunk inside the segment
    uint64_t shmSize;       // usable size of the chunk area in bytes
    int32_t shmInstanceId;  // instance identifier of the segment's owner
};
static_assert(sizeof(KELDOR_ShmDescriptor) == 40, "KELDOR_ShmDescriptor is 40 bytes");
static_assert(offsetof(KELDOR_ShmDescriptor, shmPtr) == 8, "shmPtr at 8");
static_assert(offsetof(KELDOR_ShmDescriptor, shmOffset) == 16, "shmOffset at 16");
static_assert(offsetof(KELDOR_ShmDescriptor, shmSize) == 24, "shmSize at 24");
static_assert(offsetof(KELDOR_ShmDescriptor, shmInstanceId) == 32, "shmInstanceId at 32");

// One field of the row image (16 bytes). quib_type is the application type
// code (0 character, 4 raw bytes, 8 four-byte integer, 27 eight-byte
// integer, ...), compared as 0..255.
struct KELDOR_FieldDescriptor {
    bool is_box;         // the field lives in the box area
    int8_t quib_type;    // application type code
    uint16_t dec;        // number of decimals
    uint32_t fsize;      // field size in bytes
    uint32_t offset;     // offset of the field in the row
    int32_t col_pos;     // 0-based result column (read) or parameter (write);
                         // negative: no column, filled with the type's initial value
};
static_assert(sizeof(KELDOR_FieldDescriptor) == 16, "KELDOR_FieldDescriptor is 16 bytes");
static_assert(offsetof(KELDOR_FieldDescriptor, quib_type) == 1, "quib_type at 1");
static_assert(offsetof(KELDOR_FieldDescriptor, dec) == 2, "dec at 2");
static_assert(offsetof(KELDOR_FieldDescriptor, fsize) == 4, "fsize at 4");
static_assert(offsetof(KELDOR_FieldDescriptor, offset) == 8, "offset at 8");
static_assert(offsetof(KELDOR_FieldDescriptor, col_pos) == 12, "col_pos at 12");

// The row image of a table (48 bytes).
struct KELDOR_ItabDescriptor {
    uint32_t lsize;                        // length of one row in the row segment
    uint32_t bsize;                        // box size of the table
    uint64_t initial_bref;                 // initial box reference value
    uint64_t initial_sref;                 // initial string reference value
    uint64_t initial_xsref;                // initial byte-string reference value
    const KELDOR_FieldDescriptor* flist;   // fcnt field descriptors
    uint16_t fcnt;
};
static_assert(sizeof(KELDOR_ItabDescriptor) == 48, "KELDOR_ItabDescriptor is 48 bytes");
static_assert(offsetof(KELDOR_ItabDescriptor, bsize) == 4, "bsize at 4");
static_assert(offsetof(KELDOR_ItabDescriptor, initial_bref) == 8, "initial_bref at 8");
static_assert(offsetof(KELDOR_ItabDescriptor, initial_sref) == 16, "initial_sref at 16");
static_assert(offsetof(KELDOR_ItabDescriptor, initial_xsref) == 24, "initial_xsref at 24");
static_assert(offsetof(KELDOR_ItabDescriptor, flist) == 32, "flist at 32");
static_assert(offsetof(KELDOR_ItabDescriptor, fcnt) == 40, "fcnt at 40");

// The header at the start of every chunk (64 bytes). Segment offsets count
// from the header's first byte, so a non-empty segment starts at 64 or later.
struct KELDOR_ItabChunkMetadata {
    uint32_t row_cnt;            // rows in this chunk
    bool box_complete;           // the table's box data is complete with this chunk
    bool string_complete;        // the table's string data is complete with this chunk
    uint16_t reserved;
    uint64_t table_seg_offset;   // the row segment
    uint64_t table_seg_size;
    uint64_t string_seg_offset;  // the string segment (UTF-16 text)
    uint64_t string_seg_size;
    uint64_t string_total_size;  // the table's string data over all chunks
    uint64_t box_seg_offset;     // the box segment
    uint64_t box_seg_size;
};
static_assert(sizeof(KELDOR_ItabChunkMetadata) == 64, "KELDOR_ItabChunkMetadata is 64 bytes");
static_assert(offsetof(KELDOR_ItabChunkMetadata, box_complete) == 4, "box_complete at 4");
static_assert(offsetof(KELDOR_ItabChunkMetadata, string_complete) == 5, "string_complete at 5");
static_assert(offsetof(KELDOR_ItabChunkMetadata, reserved) == 6, "reserved at 6");
static_assert(offsetof(KELDOR_ItabChunkMetadata, table_seg_offset) == 8, "table_seg_offset at 8");
static_assert(offsetof(KELDOR_ItabChunkMetadata, table_seg_size) == 16, "table_seg_size at 16");
static_assert(offsetof(KELDOR_ItabChunkMetadata, string_seg_offset) == 24, "string_seg_offset at 24");
static_assert(offsetof(KELDOR_ItabChunkMetadata, string_seg_size) == 32, "string_seg_size at 32");
static_assert(offsetof(KELDOR_ItabChunkMetadata, string_total_size) == 40, "string_total_size at 40");
static_assert(offsetof(KELDOR_ItabChunkMetadata, box_seg_offset) == 48, "box_seg_offset at 48");
static_assert(offsetof(KELDOR_ItabChunkMetadata, box_seg_size) == 56, "box_seg_size at 56");

struct KELDOR_QUIB_ITAB;

// The application's chunk functions: the 1-based parameter number, the
// table, then (for reads) the chunk header, and a buffer for a
// zero-terminated error text. A result other than KELDOR_OK is a failure.
typedef KELDOR_Retcode (*KELDOR_WriteItabChunkFunction)(int32_t parameter, KELDOR_QUIB_ITAB* table,
                                                       char* errorText, uint64_t errorTextSize);
typedef KELDOR_Retcode (*KELDOR_ReadItabChunkFunction)(int32_t parameter, KELDOR_QUIB_ITAB* table,
                                                      KELDOR_ItabChunkMetadata* chunk, char* errorText,
                                                      uint64_t errorTextSize);

// A table bound as a statement parameter (host type
// KELDOR_HOSTTYPE_QUIB_ITAB, 48 bytes); the version must be 0.0. The
// callback refills the memory that memoryDescriptor names, and sets
// tableComplete with the last chunk.
struct KELDOR_QUIB_ITAB {
    int16_t major;
    int16_t minor;
    KELDOR_ItabDescriptor* itabDescriptor;   // the row image
    KELDOR_ShmDescriptor* memoryDescriptor;  // the current chunk, header at shmPtr + shmOffset
    void* userData;                          // the application's own, untouched
    bool tableComplete;                      // the current chunk is the table's last
    union {
        KELDOR_WriteItabChunkFunction writeChunk;
        KELDOR_ReadItabChunkFunction readChunk;
    } callback;
};
static_assert(sizeof(KELDOR_QUIB_ITAB) == 48, "KELDOR_QUIB_ITAB is 48 bytes");
static_assert(offsetof(KELDOR_QUIB_ITAB, minor) == 2, "minor at 2");
static_assert(offsetof(KELDOR_QUIB_ITAB, itabDescriptor) == 8, "itabDescriptor at 8");
static_assert(offsetof(KELDOR_QUIB_ITAB, memoryDescriptor) == 16, "memoryDescriptor at 16");
static_assert(offsetof(KELDOR_QUIB_ITAB, userData) == 24, "userData at 24");
static_assert(offsetof(KELDOR_QUIB_ITAB, tableComplete) == 32, "tableComplete at 32");
static_assert(offsetof(KELDOR_QUIB_ITAB, callback) == 40, "callback at 40");

namespace Communication {
namespace Protocol {

// The version of versioned data (4 bytes); this client takes and sends 0.0.
struct VersionId {
    int16_t major = 0;
    int16_t minor = 0;
};
using ProtocolVersionId = VersionId;
static_assert(sizeof(VersionId) == 4, "VersionId is 4 bytes");

}  // namespace Protocol
}  // namespace Communication

// The parameter data of KELDOR_PreparedStatement::executeItab(void*, bool),
// for a read (query) and for a write (insert, update); one 24-byte layout.
// The version must be 0.0.
struct ExecuteReadParamData_v0_0 {
    Communication::Protocol::ProtocolVersionId version;
    KELDOR_ItabDescriptor* itab_descr;  // may be null
    KELDOR_ShmDescriptor* shm_descr;    // the chunk memory
};
static_assert(sizeof(ExecuteReadParamData_v0_0) == 24, "ExecuteReadParamData_v0_0 is 24 bytes");
static_assert(offsetof(ExecuteReadParamData_v0_0, itab_descr) == 8, "itab_descr at 8");
static_assert(offsetof(ExecuteReadParamData_v0_0, shm_descr) == 16, "shm_descr at 16");

struct ExecuteModifyParamData_v0_0 {
    Communication::Protocol::ProtocolVersionId version;
    KELDOR_ItabDescriptor* itab_descr;  // may be null
    KELDOR_ShmDescriptor* shm_descr;    // the chunk memory
};
static_assert(sizeof(ExecuteModifyParamData_v0_0) == 24, "ExecuteModifyParamData_v0_0 is 24 bytes");
static_assert(offsetof(ExecuteModifyParamData_v0_0, itab_descr) == 8, "itab_descr at 8");
static_assert(offsetof(ExecuteModifyParamData_v0_0, shm_descr) == 16, "shm_descr at 16");
