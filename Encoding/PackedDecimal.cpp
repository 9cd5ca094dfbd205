// Packed decimal host values: descriptor decoding and the digit writer.
#include "Encoding/PackedDecimal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KELDOR::PackedDecimal {

// Unpacks precision and scale from a descriptor, lays decimal digits out as nibbles with a closing
// sign, and turns a double into such digits. What floatingDigits returns (digits, count, point
// position, sign) is in the form that write takes. Neither of the two keeps state between calls.
std::optional<Format> decodeDescriptor(std::int64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    if ((low >> 16) != 0x4000) return std::nullopt;
    return Format{(low >> 8) & 0xFF, low & 0xFF};
}

WriteResult write(const unsigned char* digits, std::size_t digitCount, int pointPosition, bool negative, Format format,
                  unsigned char* out, std::size_t clearLength) {
    // Signed arithmetic, because a scale above the precision makes integerRoom negative:
    // DECIMAL(3, 5) gives -2.
    const long long precision = format.precision;
    const long long integerRoom = precision - static_cast<long long>(format.scale);
    // Has to stay ahead of the memset, so that an overflow leaves the output untouched.
    if (digitCount > 0 && pointPosition > integerRoom) return WriteResult::Overflow;
    const std::size_t length = byteLength(format.precision);
    std::memset(out, 0, clearLength > length ? clearLength : length);
    // The pad makes the count of nibbles before the sign odd, which puts the sign in the low half
    // of the last byte.
    const long long pad = precision % 2 == 0 ? 1 : 0;
    const long long first = integerRoom - pointPosition;  // nibble of digit 0, >= 0 here
    bool truncated = false;
    for (std::size_t i = 0; i < digitCount; ++i) {
        const long long position = first + static_cast<long long>(i);
        if (position >= precision) {
            // A dropped zero counts as truncation as well.
            truncated = true;
            break;
        }
        const long long nibble = pad + position;
        unsigned char& byte = out[nibble / 2];
        byte = static_cast<unsigned char>(byte | (nibble % 2 == 0 ? digits[i] << 4 : digits[i]));
    }
    out[length - 1] = static_cast<unsigned char>(out[length - 1] | (negative ? 0x0D : 0x0C));
    return truncated ? WriteResult::Truncated : WriteResult::Ok;
}

FloatingDigits floatingDigits(double value, int significantDigits) {
    FloatingDigits result{};
    result.negative = value < 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", significantDigits - 1, value);
    const char* p = text;
    while (*p == '-' || *p == '0') ++p;
    int beforePoint = -1;
    for (; *p != '\0' && *p != 'e'; ++p) {
        // The one non-digit before the exponent is the locale's point.
        if (*p < '0' || *p > '9') {
            beforePoint = static_cast<int>(result.count);
        } else if (result.count < sizeof result.digits) {
            result.digits[result.count++] = static_cast<unsigned char>(*p - '0');
        }
    }
    if (beforePoint < 0) beforePoint = static_cast<int>(result.count);
    // 123.456 prints as 1.2345600000000000e+02: one digit before the point plus exponent 2 gives
    // position 3.
    result.pointPosition = beforePoint + (*p == 'e' ? std::atoi(p + 1) : 0);
    return result;
}

} // namespace KELDOR::PackedDecimal
