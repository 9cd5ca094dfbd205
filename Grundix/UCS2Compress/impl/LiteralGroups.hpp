// The literal part of a group, common to both chunk codecs: a count byte,
// where 255 stands for 254 items and another count byte, then the items.
#pragma once

#include <cstring>

namespace ChunkCodecs {

// The failure codes a codec reports for the four ways a literal group can
// overrun its input or the destination's capacity.
struct LiteralGroupFailures {
    int longGroupPastInput;
    int longGroupPastCapacity;
    int literalsPastInput;
    int literalsPastCapacity;
};

// Copies the literal group that starts at src[pos] (within [pos, end)) to
// dst + out (within capacity), advancing pos and out. On an overrun sets
// code and returns false, leaving out at the bytes written so far.
inline bool copyLiteralGroup(const unsigned char* src, unsigned long& pos, unsigned long end, unsigned char* dst,
                             unsigned long& out, unsigned long capacity, unsigned long itemBytes,
                             const LiteralGroupFailures& failures, int& code) {
    const unsigned long longGroupBytes = 254 * itemBytes;
    unsigned long items = src[pos++];
    while (items == 255) {
        if (end - pos < longGroupBytes + 1) return code = failures.longGroupPastInput, false;
        if (capacity - out < longGroupBytes) return code = failures.longGroupPastCapacity, false;
        std::memcpy(dst + out, src + pos, longGroupBytes);
        out += longGroupBytes;
        pos += longGroupBytes;
        items = src[pos++];
    }
    const unsigned long bytes = items * itemBytes;
    if (end - pos < bytes) return code = failures.literalsPastInput, false;
    if (capacity - out < bytes) return code = failures.literalsPastCapacity, false;
    std::memcpy(dst + out, src + pos, bytes);
    out += bytes;
    pos += bytes;
    return true;
}

}  // namespace ChunkCodecs
