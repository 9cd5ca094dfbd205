// Run-length codec of the string segment of table chunks (UTF-16 text):
// literal 2-byte units and runs of ASCII units stored as single bytes.
#pragma once

// Stream layout (units in memory order, little-endian peers only): groups of
// a literal count L (0..254; 255 means 254 units and another count byte
// follow), L literal units, then a run: length R (2..253) and the R low bytes
// of ASCII units (0x0000..0x007F). The last group may end after its literals;
// when the groups end one unit short of the input, that last unit follows
// unchanged. An odd last input byte is not encoded. Stateless; every
// operation is thread-safe.
class UCS2Compress {
public:
    // Failure codes of safelyDecompress (0 is success).
    enum Failure : int {
        NullSource = 701,
        NullDestination = 702,
        LongGroupPastInput = 711,
        LongGroupPastCapacity = 712,
        LiteralsPastInput = 721,
        LiteralsPastCapacity = 722,
        RunPastInput = 731,
        ShortRun = 732,
        RunPastCapacity = 733,
        OddTail = 741,
        TailPastCapacity = 742,
    };

    // Compresses the n / 2 units of source into destination, which must hold
    // at least n + n / 508 + 1 bytes. Returns the bytes written.
    static unsigned long compress(const void* source, unsigned long n, void* destination);
    static unsigned long compressLittleEndian(const void* source, unsigned long n, void* destination);

    // Decodes m bytes; the destination must hold the whole decoded data.
    // Never reads past the m input bytes: malformed input ends the decoding
    // where it turns malformed. Returns the bytes written.
    static unsigned long decompress(const void* source, unsigned long m, void* destination);

    // Decodes m bytes into at most capacity bytes, stopping at the first
    // violation with its failure code in code (0 on success). Returns the
    // bytes written so far.
    static unsigned long safelyDecompress(const void* source, unsigned long m, void* destination,
                                          unsigned long capacity, int& code);
};
