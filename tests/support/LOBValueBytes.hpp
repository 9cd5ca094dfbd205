// The LOB value of a result row made by hand: the 32-byte descriptor (kind,
// options, character and byte lengths, locator id, included length), then
// the included data. Header-only, plain bytes; no layer needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keldor::test {

inline std::vector<unsigned char> lobValueBytes(unsigned char kind, unsigned char options, uint64_t chars,
                                                uint64_t bytes, const std::string& included = "",
                                                unsigned char locator = 7) {
    std::vector<unsigned char> v(32, 0);
    v[0] = kind;
    v[1] = options;
    for (int i = 0; i < 8; ++i) {
        v[4 + i] = static_cast<unsigned char>(chars >> (8 * i));
        v[12 + i] = static_cast<unsigned char>(bytes >> (8 * i));
    }
    v[20] = locator;
    const uint32_t n = static_cast<uint32_t>(included.size());
    for (int i = 0; i < 4; ++i) v[28 + i] = static_cast<unsigned char>(n >> (8 * i));
    v.insert(v.end(), included.begin(), included.end());
    return v;
}

}  // namespace keldor::test
