// Byte strings written as hexadecimal text, for tests that compare binary
// results with published vectors or with a peer's printed output.
#pragma once

#include <cstddef>
#include <string>

namespace keldor::test {

// "0aff" -> the bytes 0x0A 0xFF; whitespace is skipped.
inline std::string fromHex(const std::string& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        const int d = digit(c);
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    return bytes;
}

// Lower-case hexadecimal text of size bytes.
inline std::string toHex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 15]);
    }
    return text;
}
inline std::string toHex(const std::string& bytes) { return toHex(bytes.data(), bytes.size()); }

}  // namespace keldor::test
