// Chunks of table rows for the table transfer tests: each row a 4-byte key
// at 0 and the text "w<key>" as 10 blank-padded UTF-16 units at 4, behind
// the chunk header. Header-only, for the tests of this layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"

namespace keldor::test {

// The bytes of one row of such a chunk.
constexpr std::uint32_t kItabChunkLineSize = 24;

// The chunk of the rows with keys first .. first + count - 1, header first;
// `last` marks the table's last chunk.
inline std::vector<unsigned char> itabChunk(int first, std::uint32_t count, bool last) {
    std::vector<unsigned char> chunk(sizeof(FdaChunkHeader_v0_0) + count * kItabChunkLineSize, 0);
    FdaChunkHeader_v0_0 h{};
    h.row_cnt = count;
    h.box_complete = h.string_complete = last;
    h.table_seg_offset = sizeof h;
    h.table_seg_size = count * kItabChunkLineSize;
    std::memcpy(chunk.data(), &h, sizeof h);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char* row = chunk.data() + sizeof h + i * kItabChunkLineSize;
        const std::int32_t key = first + static_cast<std::int32_t>(i);
        std::memcpy(row, &key, 4);
        const std::string text = "w" + std::to_string(key);
        for (std::size_t k = 0; k < 10; ++k) row[4 + 2 * k] = k < text.size() ? text[k] : ' ';
    }
    return chunk;
}

}  // namespace keldor::test
