// Helpers of bulk table transfer: the space one compressed chunk may take
// in a request, and the trace names of the application type codes.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/FdaChunkHeader.hpp"

namespace KELDOR {

// Bytes a chunk needs as a request part: its 8-byte length, the header copy
// up to the row segment, and the row, box and string segments, each
// compressed behind its 8-byte length. Covers the codecs' worst case.
std::uint64_t serialized_chunk_size(const FdaChunkHeader_v0_0& header);

// The trace name of an application type code ("TYPC" ... "TYPE_COUNT");
// "UNKNOWN QUIB TYPE" for any other code.
const char* quibTypeName(unsigned char quibType);

}  // namespace KELDOR
