// Unaligned reads and writes of integers and doubles inside a message buffer.
#pragma once

#include <cstdint>
#include <cstring>

namespace Communication::Protocol {

// Fields of a message may sit at any address; they are copied bytewise.
template <typename T>
inline T load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
inline void store(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

inline std::uint16_t byteswap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
inline std::uint32_t byteswap32(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t byteswap64(std::uint64_t v) { return __builtin_bswap64(v); }

// Reverses the 8 bytes at any address.
inline void byteswap_unaligned_long(unsigned char* at) {
    store<std::uint64_t>(at, byteswap64(load<std::uint64_t>(at)));
}

// x rounded up to a multiple of 8.
inline constexpr std::uint64_t alignUp8(std::uint64_t x) { return (x + 7) & ~std::uint64_t(7); }
// x rounded down to a multiple of 8.
inline constexpr std::uint64_t alignDown8(std::uint64_t x) { return x & ~std::uint64_t(7); }

}  // namespace Communication::Protocol
