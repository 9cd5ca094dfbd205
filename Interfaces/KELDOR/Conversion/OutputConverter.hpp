// The frame every output converter shares: raising a conversion failure,
// reading little-endian wire values, and delivering an ASCII text (numbers
// written as text) in a host character width.
#pragma once

#include <cstdint>
#include <cstring>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"

namespace KELDOR::Conversion {

// Throws OutputConversionException with the error, the value text (may be
// null) and KELDOR_NOT_OK (an overflow reports KELDOR_OVERFLOW itself).
[[noreturn]] void raiseConversionError(const char* file, int line, const ubxc::error_code& error,
                                       const char* value = nullptr);
// Throws the precision and scale kind of the numeric overflow.
[[noreturn]] void raisePackedOverflow(const char* file, int line, const char* value, int precision, int scale);

#define KELDOR_CONVERSION_FAIL(name, ...) \
    ::KELDOR::Conversion::raiseConversionError(__FILE__, __LINE__, Conversion__ERR_##name() __VA_OPT__(, ) __VA_ARGS__)

template <class T>
inline T readValue(const unsigned char* data) {
    T v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

template <class T>
inline void storeValue(void* target, T v) {
    std::memcpy(target, &v, sizeof v);
}

// The character width of a text host type: 1 (ASCII, UTF-8, CESU-8),
// 2 (UCS-2), 4 (UCS-4); 0 for every other host type.
int textWidth(KELDOR_HostType hostType);
bool isBigEndianText(KELDOR_HostType hostType);
// The integer, floating-point, ODBC numeric, packed DECIMAL and decimal
// floating-point host types that every numeric converter takes.
bool isNumericHostType(KELDOR_HostType hostType);

// Writes an ASCII text into a text host variable of the given host type:
// capacity length / width characters, room for the terminator, nothing at
// all into a buffer shorter than one character; the indicator receives the
// whole length in host bytes. KELDOR_DATA_TRUNC when characters were left
// out.
KELDOR_Retcode deliverAsciiText(const char* text, std::size_t n, KELDOR_HostType hostType,
                                DataConversion::HostValue& host, const DataConversion::ConversionOptions& options);

} // namespace KELDOR::Conversion
