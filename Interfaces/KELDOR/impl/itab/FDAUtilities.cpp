// Space reservation for compressed chunks and the application type names.
#include "Interfaces/KELDOR/impl/itab/FDAUtilities.hpp"

#include <cstring>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"

namespace KELDOR {

// Works out how much room a chunk may need in a request and writes its compressed segments, and
// also maps type codes to trace names. serializeChunkSegments takes no output capacity, so the
// room has to be reserved first from the same header. It writes the segments only: the leading
// chunk length and the header copy, which the reservation also counts, are left to the caller.
std::uint64_t serialized_chunk_size(const FdaChunkHeader_v0_0& header) {
    const std::uint64_t strings = header.string_seg_size;
    const std::uint64_t stringReserve = strings < 3 ? strings + 8 : strings + strings / 508 + 9;
    return header.table_seg_size + header.table_seg_offset + header.box_seg_size + header.table_seg_size / 1016 +
           header.box_seg_size / 1016 + stringReserve + 28;
}

std::uint64_t serializeChunkSegments(const unsigned char* chunk, const FdaChunkHeader_v0_0& header,
                                     unsigned char* out) {
    std::uint64_t written = 0;
    // The length is known only after compression, so the codec writes 8 bytes ahead and the gap is
    // filled afterwards. A segment compressed to 13 bytes puts the next length at offset 21, which
    // is unaligned, hence memcpy.
    auto append = [&](std::uint64_t offset, std::uint64_t size, bool utf16) {
        if (size == 0) return;
        const std::uint64_t n = utf16 ? UCS2Compress::compress(chunk + offset, size, out + written + 8)
                                      : FillCompress::compress(chunk + offset, size, out + written + 8);
        std::memcpy(out + written, &n, 8);
        written += 8 + n;
    };
    append(header.table_seg_offset, header.table_seg_size, false);
    append(header.box_seg_offset, header.box_seg_size, false);
    append(header.string_seg_offset, header.string_seg_size, true);
    return written;
}

const char* quibTypeName(unsigned char quibType) {
    // The position in the table is the type code, so an entry inserted in the middle renames all
    // codes after it.
    static const char* const fdaTypeNames[] = {
        "TYPC",       "TYPDATE",   "TYPP",      "TYPTIME",    "TYPX",       "TYPTABH",   "TYPNUM",
        "TYPFLOAT",   "TYPINT",    "TYPINT2",   "TYPINT1",    "TYPW",       "TYP1",      "TYP2",
        "TYPSTRUC1",  "TYPSTRUC2", "TYPREF",    "TYPOBJ1",    "TYPOBJ2",    "TYPCSTRING", "TYPXSTRING",
        "TYPFREF",    "TYPIREF",   "TYPDECF16", "TYPDECF34",  "TYPBREF",    "TYPBREFGEN", "TYPINT8",
        "TYPDAY",     "TYPSEC",    "TYPUTCL",   "TYPUTCS",    "TYPUTCM",    "TYPMIN",    "TYPMONTH",
        "TYPWEEK",    "TYPCDAY",   "TYPnull",   "TYPE_COUNT"};
    constexpr unsigned count = sizeof fdaTypeNames / sizeof fdaTypeNames[0];
    // Catches a lost or added name, but not two swapped ones.
    static_assert(count == 39);
    return quibType < count ? fdaTypeNames[quibType] : "UNKNOWN QUIB TYPE";
}

}  // namespace KELDOR
