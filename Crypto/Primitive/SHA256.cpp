// SHA-256 (FIPS 180-4).
#include <cstring>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto::Primitive {

namespace {

// Computes SHA-256 in streaming form over a running state, a byte count and a 64-byte block
// buffer. initialize sets the starting state, update takes any number of pieces and hands each
// full block to process, and final pads the message, writes the digest and wipes the state. The
// byte count also tells how much of the buffer is filled, so no separate fill level is kept. The
// constructor leaves the state at zero, so initialize must run before the first update.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

} // namespace

// The remaining 63 bytes are zero by aggregate initialization. All 64 are used when the message
// ends 56 bytes into a block.
const uint8_t SHA256::SHA256Padding[64] = {0x80};

SHA256::SHA256(ubxc::allocator& allocator) : MAC(TypeSHA256, allocator) {
    clear();
    std::memset(m_In, 0, sizeof m_In);
}

SHA256::~SHA256() {
    clear();
    ::explicit_bzero(m_In, sizeof m_In);
}

// Leaves m_In alone; the destructor wipes that separately.
void SHA256::clear() {
    ::explicit_bzero(m_Count, sizeof m_Count);
    ::explicit_bzero(m_State, sizeof m_State);
}

void SHA256::initialize() {
    // A zero count also marks m_In as empty, so its old bytes need no clearing here.
    m_Count[0] = 0;
    m_Count[1] = 0;
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(m_State, kInitial, sizeof m_State);
}

void SHA256::process(const unsigned char* block) {
    uint32_t W[64];
    for (int t = 0; t < 16; ++t) {
        // The message words are big-endian, and assembling them by shifts gives the same value on
        // any host byte order.
        W[t] = uint32_t(block[t * 4]) << 24 | uint32_t(block[t * 4 + 1]) << 16 | uint32_t(block[t * 4 + 2]) << 8 |
               uint32_t(block[t * 4 + 3]);
    }
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr(W[t - 15], 7) ^ rotr(W[t - 15], 18) ^ (W[t - 15] >> 3);
        const uint32_t s1 = rotr(W[t - 2], 17) ^ rotr(W[t - 2], 19) ^ (W[t - 2] >> 10);
        W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }
    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3], e = m_State[4], f = m_State[5],
             g = m_State[6], h = m_State[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + kRound[t] + W[t];
        const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
    m_State[4] += e;
    m_State[5] += f;
    m_State[6] += g;
    m_State[7] += h;
    ::explicit_bzero(W, sizeof W);
}

void SHA256::update(const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        traceNullUpdate(data, length);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t count = (uint64_t(m_Count[1]) << 32) | m_Count[0];
    // The low six bits are the count modulo 64: after 70 bytes, 6 are waiting in m_In.
    const size_t held = count & 0x3f;
    const uint64_t total = count + length;
    m_Count[0] = static_cast<uint32_t>(total);
    m_Count[1] = static_cast<uint32_t>(total >> 32);
    if (held != 0) {
        if (length < 64 - held) {
            std::memcpy(m_In + held, bytes, length);
            return;
        }
        std::memcpy(m_In + held, bytes, 64 - held);
        process(m_In);
        bytes += 64 - held;
        length -= 64 - held;
    }
    while (length >= 64) {
        process(bytes);
        bytes += 64;
        length -= 64;
    }
    // The tail starts at offset 0 because any earlier partial block has been processed by now.
    if (length != 0) std::memcpy(m_In, bytes, length);
}

void SHA256::final(void* output, unsigned long length) {
    const uint64_t count = (uint64_t(m_Count[1]) << 32) | m_Count[0];
    // The bit length is taken before padding, since the update calls below advance m_Count as
    // well.
    const uint64_t bits = count << 3;
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    const size_t held = count & 0x3f;
    // Pads to offset 56 so that the 8 length bytes end a block. With 55 bytes held, 1 padding byte
    // suffices; with 60 held, 60 are needed and the length closes a second block (60 + 60 + 8 =
    // 128).
    const size_t pad = held < 56 ? 56 - held : 120 - held;
    update(SHA256Padding, pad);
    update(lengthBytes, 8);
    if (length < 32) return;
    auto* out = static_cast<uint8_t*>(output);
    // Writes each word high byte first: i = 5 takes word 1 shifted right by 16.
    for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(m_State[i >> 2] >> (8 * (3 - (i & 3))));
    clear();
}

} // namespace Crypto::Primitive
