// Call-trace lines of the bulk transfer arguments: a memory descriptor, a
// chunk header and a table descriptor, one "name=value" line per member.
#pragma once

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Writes bulk transfer arguments to a call trace as name=value lines, with one independent
// function for each kind of argument. None of them sets a number base, so values follow whatever
// the stream was left in: 64 appears as 40 on a stream in hex.
inline void traceItabShmDescriptor(ubxc::basic_ostream<char>& s, const FdaShmDescriptor_v0_0& shmDesc) {
    s << "shmDesc.shmId=" << shmDesc.shmId << ubxc::endl
      << "shmDesc.shmPtr=" << shmDesc.shmPtr << ubxc::endl
      << "shmDesc.shmOffset=" << shmDesc.shmOffset << ubxc::endl
      << "shmDesc.shmSize=" << shmDesc.shmSize << ubxc::endl;
}

// Offsets count from the start of the chunk, so offset plus size gives a segment's end: rows at 64
// with 2032 bytes end at 2096.
inline void traceItabChunkHeader(ubxc::basic_ostream<char>& s, const FdaChunkHeader_v0_0& h) {
    s << "chunkMetadata.row_cnt=" << h.row_cnt << ubxc::endl
      << "chunkMetadata.table_seg_offset=" << h.table_seg_offset << ubxc::endl
      << "chunkMetadata.table_seg_size=" << h.table_seg_size << ubxc::endl
      << "chunkMetadata.string_seg_offset=" << h.string_seg_offset << ubxc::endl
      << "chunkMetadata.string_seg_size=" << h.string_seg_size << ubxc::endl
      << "chunkMetadata.string_total_size=" << h.string_total_size << ubxc::endl
      << "chunkMetadata.string_complete=" << h.string_complete << ubxc::endl
      << "chunkMetadata.box_seg_offset=" << h.box_seg_offset << ubxc::endl
      << "chunkMetadata.box_seg_size=" << h.box_seg_size << ubxc::endl
      << "chunkMetadata.box_complete=" << h.box_complete << ubxc::endl;
}

// prefix names the descriptor ("metadata", "itabMetadata").
inline void traceItabTableDescriptor(ubxc::basic_ostream<char>& s, const char* prefix,
                                     const FdaItabDescriptor_v0_0& itab) {
    // The prefix is repeated on each line, giving "metadata.bsize=24", so every line can be
    // understood alone. On a decimal stream an initial_bref of 255 reads 255 here, whereas the
    // descriptor's stream operator writes 0xff.
    s << prefix << ".bsize=" << itab.bsize << ubxc::endl
      << prefix << ".lsize=" << itab.lsize << ubxc::endl
      << prefix << ".initial_bref=" << itab.initial_bref << ubxc::endl
      << prefix << ".initial_sref=" << itab.initial_sref << ubxc::endl
      << prefix << ".initial_xsref=" << itab.initial_xsref << ubxc::endl
      << prefix << ".fcnt=" << itab.fcnt << ubxc::endl;
}

}  // namespace KELDOR
