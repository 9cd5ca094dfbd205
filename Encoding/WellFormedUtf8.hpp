// Whether a byte range is well-formed UTF-8: every character in its
// shortest form, no surrogate code point, nothing above U+10FFFF, and no
// character cut by the end of the range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KELDOR {

inline bool isWellFormedUtf8(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        const unsigned char lead = *p;
        unsigned length;
        std::uint32_t minimum;
        std::uint32_t cp;
        if (lead < 0x80) { ++p; continue; }
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; minimum = 0x80; cp = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; minimum = 0x800; cp = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; minimum = 0x10000; cp = lead & 0x07; }
        else return false;
        if (std::size_t(end - p) < length) return false;
        for (unsigned i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

} // namespace KELDOR
