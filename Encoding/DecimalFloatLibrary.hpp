// The nine calls of the decimal floating-point library that the decimal value
// type makes, behind plain 64-bit words: conversions between binary floating
// point, decimal64 and decimal128 and their binary-integer and densely packed
// encodings, and quantize. Every call rounds to nearest, ties to even.
#pragma once

#include <cstdint>

namespace KELDOR::DecimalFloatLibrary {

// A decimal128 value as two host-order words.
struct Words128 {
    std::uint64_t lo;
    std::uint64_t hi;
};

// Status flags that the library raises.
constexpr unsigned int FLAG_INVALID = 1;
constexpr unsigned int FLAG_OVERFLOW = 8;
constexpr unsigned int FLAG_UNDERFLOW = 16;
constexpr unsigned int FLAG_INEXACT = 32;

// Each call that reports status ORs its flags into `flags`; the caller clears
// it beforehand.
Words128 bid64ToBid128(std::uint64_t value);
std::uint64_t bid128ToBid64(Words128 value, unsigned int& flags);
std::uint64_t bidToDpd64(std::uint64_t value);
std::uint64_t dpdToBid64(std::uint64_t value);
Words128 bidToDpd128(Words128 value);
Words128 dpdToBid128(Words128 value);
Words128 binary32ToBid128(float value, unsigned int& flags);
Words128 binary64ToBid128(double value, unsigned int& flags);
Words128 quantize128(Words128 value, Words128 quantum, unsigned int& flags);

} // namespace KELDOR::DecimalFloatLibrary
