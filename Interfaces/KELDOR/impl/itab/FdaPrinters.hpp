// Trace forms of the bulk transfer structures: descriptors, parameter data,
// a table parameter and an outgoing chunk.
#pragma once

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"

namespace KELDOR {

// ITAB(lsize=.., bsize=.., initial_bref=0x.., ..., fcnt=..); leaves the
// stream in decimal output.
Ostream& operator<<(Ostream& s, const FdaItabDescriptor_v0_0& v);
// Two lines: the version and the shared-memory descriptor.
Ostream& operator<<(Ostream& s, const ExecuteReadParamData_v0_0& v);
Ostream& operator<<(Ostream& s, const ExecuteModifyParamData_v0_0& v);
// Eight lines; switches the stream to textual booleans for good.
Ostream& operator<<(Ostream& s, const KELDOR_QUIB_ITAB& v);

// The SQL trace of an outgoing chunk: "ITAB INPUT CHUNK:" and its header
// fields, then (after a "DATA:" line when dataLine is set) a dump of the
// chunk from its start to the end of its last segment. The caller has
// checked that the segments lie within the chunk's memory.
void traceItabInputChunk(Ostream& os, const FdaChunkHeader_v0_0& h, const unsigned char* chunk, bool dataLine);

} // namespace KELDOR
