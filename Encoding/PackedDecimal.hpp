// The one writer of packed decimal host values (DECIMAL(p, s) in BCD, two
// digits a byte, the sign nibble last) and the reader of the descriptor that
// names p and s. Translators and the output conversion share it and map its
// results to their own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace KELDOR::PackedDecimal {

// Precision and scale of a packed target.
struct Format {
    unsigned int precision;
    unsigned int scale;
};

// The descriptor in the low 32 bits of a length or indicator value: 0x4000
// in bits 16 to 31, p in bits 8 to 15, s in bits 0 to 7 (the upper 32 bits
// are not looked at). Nothing when the marker is missing.
std::optional<Format> decodeDescriptor(std::int64_t value);
// The descriptor value that names `format`.
constexpr std::int64_t descriptor(Format format) {
    return 0x40000000LL | (static_cast<std::int64_t>(format.precision & 0xFF) << 8) | (format.scale & 0xFF);
}
// Bytes of a packed value of `precision` digits: floor(p / 2) + 1.
constexpr std::size_t byteLength(unsigned int precision) { return precision / 2 + 1; }

enum class WriteResult {
    Ok,
    Truncated,  // digits beyond the scale were dropped (not rounded)
    Overflow,   // more integer digits than p - s; nothing written
};

// Writes the value 0.d1...dn x 10^pointPosition with `negative` sign as a
// packed DECIMAL(p, s) into `out`: zeroes `clearLength` bytes (at least
// byteLength(p)), places digit i at nibble (p - s - pointPosition) + i after
// the pad nibble of an even p, drops digits past the last nibble and sets
// the sign nibble 0xC or 0xD. `digits` are values 0 to 9 without leading
// zeros; a zero value has no digits and never overflows.
WriteResult write(const unsigned char* digits, std::size_t digitCount, int pointPosition, bool negative, Format format,
                  unsigned char* out, std::size_t clearLength);

// The digits that a binary floating-point value gives a packed target: the
// C library's exponent form with `significantDigits` digits (17 for a
// DOUBLE, the "%16.16e" text; 7 for a REAL, the "%e" text), read as it
// stands, so that the packed writer cuts it at the scale without rounding
// again. Leading zeros are skipped: zero gives significantDigits - 1 zero
// digits and point position 0. Negative zero counts as positive. The value
// must be finite (an infinity or NaN has no exponent form).
struct FloatingDigits {
    unsigned char digits[20];
    std::size_t count;
    int pointPosition;  // integer digits: |value| = 0.d1d2... x 10^pointPosition
    bool negative;
};
FloatingDigits floatingDigits(double value, int significantDigits);

} // namespace KELDOR::PackedDecimal
