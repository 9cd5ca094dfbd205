// Run-length codec of the row and box segments of table chunks: literal
// 4-byte words and runs of the four blank/zero fill words.
#pragma once

#include <cstdint>

// Stream layout (all bytes in memory order, little-endian peers only):
//   trailer count t (0..3) | groups | the last t input bytes
// A group is a literal count L (0..254; 255 means 254 words and another
// count byte follow), L literal words, then unless the group data ended a
// run: length R (1..255) and fill kind K (0..3). Kind K stands for the word
// whose bytes 0 and 2 are 0x20 when bit 0 (byte 0) or bit 1 (byte 2) of K is
// set and zero otherwise. Stateless; every operation is thread-safe.
class FillCompress {
public:
    // Failure codes of safelyDecompress (0 is success).
    enum Failure : int {
        NullSource = 591,
        EmptySource = 595,
        NullDestination = 599,
        BadTrailerCount = 605,
        LongGroupPastInput = 616,
        LongGroupPastCapacity = 620,
        LiteralsPastInput = 630,
        LiteralsPastCapacity = 634,
        RunPastInput = 643,
        EmptyRun = 648,
        BadFillKind = 665,
        RunPastCapacity = 669,
        TrailerPastInput = 684,
        TrailerPastCapacity = 688,
    };

    // Compresses n bytes into destination, which must hold at least
    // n + n / 1016 + 2 bytes. Returns the bytes written.
    static unsigned long compress(const void* source, unsigned long n, void* destination);
    static unsigned long compressLittleEndian(const void* source, unsigned long n, void* destination);

    // Decodes m bytes; the destination must hold the whole decoded data.
    // Never reads past the m input bytes: malformed input ends the decoding
    // where it turns malformed. Returns the bytes written.
    static unsigned long decompress(const void* source, unsigned long m, void* destination);

    // Decodes m bytes into at most capacity bytes, stopping at the first
    // violation with its failure code in code (0 on success). Returns the
    // bytes written (0 for the tests of the arguments and the trailer count).
    static unsigned long safelyDecompress(const void* source, unsigned long m, void* destination,
                                          unsigned long capacity, int& code);
};
