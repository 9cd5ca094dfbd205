// Received result parts made by hand for the tests of the result data
// holders and their readers: the 16-byte part header over given data, and
// row-slot image records (header, group and LOB tables, fixed slot).
// Header-only, plain bytes; no layer needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace keldor::test {

using PartData = std::vector<unsigned char>;

// A received part: kind, argument count (or -1 and the big count), buffer
// length, then the data and 8 spare bytes.
inline PartData partBytes(unsigned char kind, int rows, const PartData& data, bool bigCount = false) {
    PartData p(16 + data.size() + 8, 0);
    p[0] = kind;
    const short shortCount = bigCount ? short(-1) : short(rows);
    std::memcpy(&p[2], &shortCount, 2);
    if (bigCount) std::memcpy(&p[4], &rows, 4);
    const unsigned length = unsigned(data.size()), size = unsigned(data.size() + 8);
    std::memcpy(&p[8], &length, 4);
    std::memcpy(&p[12], &size, 4);
    if (!data.empty()) std::memcpy(p.data() + 16, data.data(), data.size());
    return p;
}

struct RecordBuilder {
    // Fixed slot of `slot` bytes, groups (key, start) and LOBs (key,
    // position); the record size is the slot's size unless given.
    PartData build(const PartData& slot, const std::vector<std::pair<uint16_t, uint16_t>>& groups,
                   const std::vector<std::pair<uint16_t, uint16_t>>& lobs, uint32_t recordSize = 0) {
        PartData r(4, 0);
        const uint32_t size = recordSize != 0 ? recordSize : uint32_t(slot.size());
        std::memcpy(r.data(), &size, 4);
        auto u16 = [&](uint16_t v) {
            r.push_back(uint8_t(v));
            r.push_back(uint8_t(v >> 8));
        };
        u16(uint16_t(groups.size()));
        u16(0);
        for (auto [key, start] : groups) {
            u16(key);
            u16(start);
        }
        u16(uint16_t(lobs.size()));
        u16(0);
        for (auto [key, pos] : lobs) {
            u16(key);
            u16(pos);
        }
        r.insert(r.end(), slot.begin(), slot.end());
        return r;
    }
};

template <class T>
void putBytes(PartData& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

} // namespace keldor::test
