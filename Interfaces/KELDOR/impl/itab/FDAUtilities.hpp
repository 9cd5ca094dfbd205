// Helpers of bulk table transfer: the space one compressed chunk may take
// in a request, and the trace names of the application type codes.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"

namespace KELDOR {

// Bytes a chunk needs as a request part: its 8-byte length, the header copy
// up to the row segment, and the row, box and string segments, each
// compressed behind its 8-byte length. Covers the codecs' worst case.
std::uint64_t serialized_chunk_size(const FdaChunkHeader_v0_0& header);

// Writes at out the row, box and string segments of the chunk that header
// describes (offsets relative to chunk), each non-empty one as its uint64
// compressed length and the bytes compressed with its codec; returns the
// bytes written, at most what serialized_chunk_size reserves for them.
std::uint64_t serializeChunkSegments(const unsigned char* chunk, const FdaChunkHeader_v0_0& header,
                                     unsigned char* out);

// The trace name of an application type code ("TYPC" ... "TYPE_COUNT");
// "UNKNOWN QUIB TYPE" for any other code.
const char* quibTypeName(unsigned char quibType);

}  // namespace KELDOR
