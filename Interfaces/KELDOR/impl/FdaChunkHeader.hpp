// The row image's field descriptor and the chunk header of bulk table
// transfer: layouts shared with the application and the server (natural
// alignment, little-endian); the public and versioned names name one layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "Interfaces/KELDOR/impl/FdaTypes.hpp"

// One field of the row image (16 bytes).
struct KELDOR_FieldDescriptor {
    bool is_box;                // the field lives in the box area
    std::int8_t quib_type;      // application type code, compared as 0..255
    std::uint16_t dec;          // number of decimals
    std::uint32_t fsize;        // field size in bytes
    std::uint32_t offset;       // offset of the field in the row
    std::int32_t col_pos;       // 0-based column or parameter; negative: none
};
static_assert(sizeof(KELDOR_FieldDescriptor) == 16);
static_assert(offsetof(KELDOR_FieldDescriptor, col_pos) == 12);

// The header at the start of every chunk (64 bytes). Segment offsets count
// from the header's first byte, so a non-empty segment starts at 64 or later.
struct KELDOR_ItabChunkMetadata {
    std::uint32_t row_cnt;
    bool box_complete;
    bool string_complete;
    std::uint16_t reserved;
    std::uint64_t table_seg_offset;
    std::uint64_t table_seg_size;
    std::uint64_t string_seg_offset;
    std::uint64_t string_seg_size;  // UTF-16 text
    std::uint64_t string_total_size;
    std::uint64_t box_seg_offset;
    std::uint64_t box_seg_size;
};
static_assert(sizeof(KELDOR_ItabChunkMetadata) == 64);
static_assert(offsetof(KELDOR_ItabChunkMetadata, box_seg_size) == 56);

using FdaChunkHeader_v0_0 = KELDOR_ItabChunkMetadata;
using FdaFieldDescriptor_v0_0 = KELDOR_FieldDescriptor;
using TransportType = Communication::Protocol::TransportTypeEnum;
