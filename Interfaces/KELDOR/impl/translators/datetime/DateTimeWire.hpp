// The byte-structured DATE, TIME and TIMESTAMP wire values: a TIMESTAMP is
// 8 bytes (year low byte; year high bits with the date flag 0x80; month - 1;
// day; hour with the time flag 0x80; minute; milliseconds of the minute,
// 16-bit little-endian), a DATE its first and a TIME its last four bytes.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"

namespace KELDOR::Conversion::DateTimeWire {

constexpr unsigned char DateFlag = 0x80;  // in byte 1 of every non-NULL date
constexpr unsigned char TimeFlag = 0x80;  // in byte 4 (byte 0 of a TIME)

// Four DATE bytes; the year keeps its low 15 bits.
inline void putDate(unsigned char* out, int year, int month, int day) {
    out[0] = static_cast<unsigned char>(year & 0xFF);
    out[1] = static_cast<unsigned char>(((year >> 8) & 0x7F) | DateFlag);
    out[2] = static_cast<unsigned char>(month - 1);
    out[3] = static_cast<unsigned char>(day);
}

// Four TIME bytes; the caller keeps `milliseconds` within 16 bits.
inline void putTime(unsigned char* out, int hour, int minute, unsigned milliseconds) {
    out[0] = static_cast<unsigned char>((hour & 0x7F) | TimeFlag);
    out[1] = static_cast<unsigned char>(minute);
    out[2] = static_cast<unsigned char>(milliseconds & 0xFF);
    out[3] = static_cast<unsigned char>((milliseconds >> 8) & 0xFF);
}

// The fields of an 8-byte value as they stand (no range test).
inline SQL_TIMESTAMP_STRUCT readTimestamp(const unsigned char* v) {
    const unsigned milliseconds = unsigned(v[6]) | unsigned(v[7]) << 8;
    SQL_TIMESTAMP_STRUCT ts;
    ts.year = static_cast<short>(v[0] | (v[1] & 0x7F) << 8);
    ts.month = static_cast<unsigned short>(v[2] + 1);
    ts.day = v[3];
    ts.hour = static_cast<unsigned short>(v[4] & 0x7F);
    ts.minute = v[5];
    ts.second = static_cast<unsigned short>(milliseconds / 1000);
    ts.fraction = (milliseconds % 1000) * 1000000u;
    return ts;
}

// NULL: neither the date flag nor the time flag is set.
inline bool isNullTimestamp(const unsigned char* v) { return (v[1] & DateFlag) == 0 && (v[4] & TimeFlag) == 0; }

} // namespace KELDOR::Conversion::DateTimeWire
