// The routing hash and its two companion byte hashes.
#include "VornUtils/Hash.hpp"

#include <cstring>

namespace VornUtils {

namespace {

// The nine subtract-and-xor steps that mix three words.
inline void OsMix(QEV_UINT& a, QEV_UINT& b, QEV_UINT& c)
{
    // The order is fixed: each step works on the words the steps before it have just changed, and
    // the unsigned subtractions wrap modulo 2^32. Any other order or shift gives different hashes.
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// Little-endian word of four bytes, read byte by byte.
inline QEV_UINT word(const unsigned char* k)
{
    // The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit.
    return QEV_UINT(k[0]) | (QEV_UINT(k[1]) << 8) | (QEV_UINT(k[2]) << 16) | (QEV_UINT(k[3]) << 24);
}

} // namespace

QEV_UINT OsHash(const void* ptr, std::size_t length)
{
    const unsigned char* k = static_cast<const unsigned char*>(ptr);
    QEV_UINT a = 0x9E3779B9u;
    QEV_UINT b = 0x9E3779B9u;
    QEV_UINT c = 0;
    std::size_t remaining = length;
    while (remaining >= 12) {
        a += word(k);
        b += word(k + 4);
        c += word(k + 8);
        OsMix(a, b, c);
        k += 12;
        remaining -= 12;
    }
    // The length goes into the low byte of c, which is why the tail bytes 8 to 10 below start at
    // bit 8 of c.
    c += static_cast<QEV_UINT>(length);
    // Each case adds its byte and falls through to the lower ones. For "abc" three bytes remain:
    // 'c' goes to bits 16-23 of a, 'b' to bits 8-15 and 'a' to bits 0-7.
    switch (remaining) {
    case 11: c += QEV_UINT(k[10]) << 24; [[fallthrough]];
    case 10: c += QEV_UINT(k[9]) << 16; [[fallthrough]];
    case 9: c += QEV_UINT(k[8]) << 8; [[fallthrough]];
    case 8: b += QEV_UINT(k[7]) << 24; [[fallthrough]];
    case 7: b += QEV_UINT(k[6]) << 16; [[fallthrough]];
    case 6: b += QEV_UINT(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += QEV_UINT(k[3]) << 24; [[fallthrough]];
    case 3: a += QEV_UINT(k[2]) << 16; [[fallthrough]];
    case 2: a += QEV_UINT(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
    }
    // This last mix runs even when no bytes remain, so empty input also gives a mixed, nonzero
    // hash.
    OsMix(a, b, c);
    return c;
}

QEV_UINT RwHash(const void* buf, std::size_t len)
{
    const unsigned char* p = static_cast<const unsigned char*>(buf);
    QEV_UINT h = static_cast<QEV_UINT>(len);
    auto rotate = [](QEV_UINT v) { return (v << RW_HASH_SHIFT) | (v >> (32 - RW_HASH_SHIFT)); };
    std::size_t words = len / 4;
    for (std::size_t i = 0; i < words; ++i, p += 4) {
        QEV_UINT w;
        // Copied rather than read through a cast pointer, because buf may have any alignment.
        std::memcpy(&w, p, sizeof w);  // processor byte order
        h = rotate(h) ^ w;
    }
    std::size_t tail = len % 4;
    if (tail != 0) {
        QEV_UINT t = 0;
        for (std::size_t i = 0; i < tail; ++i) t = (t << RWBITSPERBYTE) | p[i];
        // For "abc" the start value 3 rotated by 5 is 0x60, the tail is 0x616263, and the result
        // is 0x616203.
        h = rotate(h) ^ t;
    }
    return h;
}

QEV_UINT StlHash(const void* buf, std::size_t /*len*/)
{
    QEV_UINT h = 0;
    // The zero byte alone ends the loop, so buf must be a terminated string and not null. For
    // "abc": 97, then 5*97+98 = 583, then 5*583+99 = 3014.
    for (const unsigned char* p = static_cast<const unsigned char*>(buf); *p != 0; ++p) h = 5 * h + *p;
    return h;
}

} // namespace VornUtils
