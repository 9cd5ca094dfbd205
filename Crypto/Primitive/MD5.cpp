// MD5 (RFC 1321).
#include <bit>
#include <cstring>

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto::Primitive {

namespace {

// Turns a byte stream into a 16-byte MD5 digest. update gathers bytes in the 64-byte m_In and runs
// MD5Transform on m_State whenever it fills; final pads what is left, adds the message length,
// writes the state out and clears everything. m_Count holds the length in bytes as two 32-bit
// halves, low half first, and its low six bits tell how much of m_In is in use. initialize must
// precede each message, since the constructor and final leave an all-zero state. Words are used in
// host byte order, which matches MD5 on little-endian machines.
#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
// F1 takes the bit of y where x has a 1 and the bit of z where x has a 0. With the arguments moved
// round, F2 chooses between x and y by the bits of z.
#define MD5_F2(x, y, z) MD5_F1(z, x, y)
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))
// Adds the round function, message word and constant to w, rotates w left by s, then adds x. The
// unsigned sums wrap modulo 2^32, as the algorithm requires.
#define MD5_STEP(f, w, x, y, z, in, s) (w += f(x, y, z) + (in), w = std::rotl(w, s) + x)

} // namespace

// Mixes one block of sixteen words into state in four rounds of sixteen steps. The letters shift
// by one place at each step, so four steps change each variable once. Every step uses results of
// the ones before it, so their order is fixed.
void MD5Transform(uint32_t* state, const uint32_t* in) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    MD5_STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[2] + 0x242070db, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62a, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7be, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438e, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821, 22);

    // Each later round visits the words in its own order, with indices modulo 16: this one steps
    // by 5 from word 1 (1, 6, 11, 0), the third by 3 from word 5, the fourth by 7 from word 0.
    MD5_STEP(MD5_F2, a, b, c, d, in[1] + 0xf61e2562, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[6] + 0xc040b340, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[11] + 0x265e5a51, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[0] + 0xe9b6c7aa, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[5] + 0xd62f105d, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[10] + 0x02441453, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[15] + 0xd8a1e681, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[4] + 0xe7d3fbc8, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[9] + 0x21e1cde6, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[14] + 0xc33707d6, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[3] + 0xf4d50d87, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[8] + 0x455a14ed, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[13] + 0xa9e3e905, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[2] + 0xfcefa3f8, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[7] + 0x676f02d9, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[12] + 0x8d2a4c8a, 20);

    MD5_STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380c, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665, 23);

    MD5_STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47d, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391, 21);

    // The working values are added to the state the block started from, which chains each block to
    // those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

MD5::MD5(ubxc::allocator& allocator) : MAC(TypeMD5, allocator) { reset(); }

MD5::~MD5() { reset(); }

void MD5::reset() {
    ::explicit_bzero(m_State, sizeof m_State);
    ::explicit_bzero(m_Count, sizeof m_Count);
    ::explicit_bzero(m_In, sizeof m_In);
}

void MD5::initialize() {
    // Drops the count and bytes of an unfinished message, so initialize may also be called midway
    // to start over.
    reset();
    m_State[0] = 0x67452301;
    m_State[1] = 0xefcdab89;
    m_State[2] = 0x98badcfe;
    m_State[3] = 0x10325476;
}

void MD5::update(const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        traceNullUpdate(data, length);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto* block = reinterpret_cast<uint8_t*>(m_In);
    const uint64_t count = (uint64_t(m_Count[1]) << 32) | m_Count[0];
    // After 70 bytes the count gives 70 & 63 = 6: one block is done and six bytes wait in m_In.
    const size_t held = count & 0x3f;
    const uint64_t total = count + length;
    m_Count[0] = static_cast<uint32_t>(total);
    m_Count[1] = static_cast<uint32_t>(total >> 32);

    // Strictly less, so input that just fills the block is transformed now. Between calls at most
    // 63 bytes are held, and final can count on room for its 0x80 byte.
    if (length < 64 - held) {
        std::memcpy(block + held, bytes, length);
        return;
    }
    std::memcpy(block + held, bytes, 64 - held);
    MD5Transform(m_State, m_In);
    bytes += 64 - held;
    length -= 64 - held;
    while (length >= 64) {
        std::memcpy(block, bytes, 64);
        MD5Transform(m_State, m_In);
        bytes += 64;
        length -= 64;
    }
    // Fewer than 64 bytes remain, perhaps none; they wait at the start of the block for the next
    // update or final.
    std::memcpy(block, bytes, length);
}

void MD5::final(void* output, unsigned long length) {
    auto* block = reinterpret_cast<uint8_t*>(m_In);
    const uint64_t count = (uint64_t(m_Count[1]) << 32) | m_Count[0];
    size_t held = count & 0x3f;
    block[held++] = 0x80;
    // The last eight bytes belong to the length. With 55 bytes held, the marker makes 56 and the
    // length still fits; with 56 it makes 57, so this block is zero-filled and transformed and the
    // length goes into another.
    if (64 - held < 8) {
        std::memset(block + held, 0, 64 - held);
        MD5Transform(m_State, m_In);
        held = 0;
    }
    std::memset(block + held, 0, 56 - held);
    // MD5 records the length in bits, low word first: the three bytes of "abc" give 24 in m_In[14]
    // and 0 in m_In[15].
    const uint64_t bits = count << 3;
    m_In[14] = static_cast<uint32_t>(bits);
    m_In[15] = static_cast<uint32_t>(bits >> 32);
    MD5Transform(m_State, m_In);
    if (output != nullptr) std::memcpy(output, m_State, length < 16 ? length : 16);
    reset();
}

} // namespace Crypto::Primitive
