// SHA-1 (FIPS 180, RFC 3174), fed byte by byte as the RFC's reference.
#include <bit>
#include <cstring>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto::Primitive {

// Collects input bytes in a 64-byte block and folds each full block into five chaining words;
// final pads the last block, appends the bit length and writes the words out big-endian. The calls
// go initialize, update as often as needed, then final. Since construction and final both leave
// the state zeroed, without the starting words, initialize must come before every message.
SHA1::SHA1(ubxc::allocator& allocator) : MAC(TypeSHA1, allocator) { reset(); }

SHA1::~SHA1() { reset(); }

void SHA1::reset() {
    ::explicit_bzero(IntermediateHash, sizeof IntermediateHash);
    ::explicit_bzero(MessageBlock, sizeof MessageBlock);
    LengthLow = 0;
    LengthHigh = 0;
    MessageBlockIndex = 0;
    Corrupted = false;
}

void SHA1::initialize() {
    reset();
    IntermediateHash[0] = 0x67452301;
    IntermediateHash[1] = 0xEFCDAB89;
    IntermediateHash[2] = 0x98BADCFE;
    IntermediateHash[3] = 0x10325476;
    IntermediateHash[4] = 0xC3D2E1F0;
}

void SHA1::update(const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        traceNullUpdate(data, length);
        return;
    }
    if (Corrupted) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (unsigned long i = 0; i < length && !Corrupted; ++i) {
        MessageBlock[MessageBlockIndex++] = bytes[i];
        LengthLow += 8;
        // The length is counted in bits, in steps of 8, so the low word wraps exactly to 0 and
        // then carries. If the high word wraps too, the length no longer fits its 64-bit field and
        // Corrupted stops further input until the next reset.
        if (LengthLow == 0) {
            ++LengthHigh;
            if (LengthHigh == 0) Corrupted = true;
        }
        if (MessageBlockIndex == 64) process();
    }
}

void SHA1::process() {
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        W[t] = uint32_t(MessageBlock[t * 4]) << 24 | uint32_t(MessageBlock[t * 4 + 1]) << 16 |
               uint32_t(MessageBlock[t * 4 + 2]) << 8 | uint32_t(MessageBlock[t * 4 + 3]);
    }
    // Expands the 16 message words to 80; each new word needs only earlier ones, the furthest 16
    // back.
    for (int t = 16; t < 80; ++t) W[t] = std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t A = IntermediateHash[0], B = IntermediateHash[1], C = IntermediateHash[2], D = IntermediateHash[3],
             E = IntermediateHash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) {
            f = (B & C) | (~B & D);
        } else if (t < 40 || t >= 60) {
            f = B ^ C ^ D;
        } else {
            f = (B & C) | (B & D) | (C & D);
        }
        // Each constant serves 20 rounds: round 45 uses K[2]. The sum must be formed before the
        // shifts below overwrite E and A.
        const uint32_t temp = std::rotl(A, 5) + f + E + W[t] + K[t / 20];
        E = D;
        D = C;
        C = std::rotl(B, 30);
        B = A;
        A = temp;
    }
    IntermediateHash[0] += A;
    IntermediateHash[1] += B;
    IntermediateHash[2] += C;
    IntermediateHash[3] += D;
    IntermediateHash[4] += E;
    MessageBlockIndex = 0;
    ::explicit_bzero(W, sizeof W);
}

void SHA1::final(void* output, unsigned long length) {
    if (Corrupted) return;
    MessageBlock[MessageBlockIndex] = 0x80;
    // The length field needs the last 8 bytes. With 56 bytes pending, the 0x80 marker lands at
    // index 56, so this block is zero-filled and processed, and the length goes into a further
    // block. With 55 pending, everything still fits in one.
    if (MessageBlockIndex >= 56) {
        std::memset(MessageBlock + MessageBlockIndex + 1, 0, 63 - MessageBlockIndex);
        process();
        std::memset(MessageBlock, 0, 56);
    } else {
        std::memset(MessageBlock + MessageBlockIndex + 1, 0, 55 - MessageBlockIndex);
    }
    for (int i = 0; i < 4; ++i) {
        MessageBlock[56 + i] = static_cast<uint8_t>(LengthHigh >> (24 - 8 * i));
        MessageBlock[60 + i] = static_cast<uint8_t>(LengthLow >> (24 - 8 * i));
    }
    process();
    uint8_t digest[20];
    // Takes the high byte of each word first: byte 5 comes from word 1, shifted right by 16.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(IntermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
    // A shorter length gives a truncated digest; a longer one still writes only 20 bytes.
    if (output != nullptr) std::memcpy(output, digest, length < 20 ? length : 20);
    ::explicit_bzero(digest, sizeof digest);
    reset();
}

} // namespace Crypto::Primitive
