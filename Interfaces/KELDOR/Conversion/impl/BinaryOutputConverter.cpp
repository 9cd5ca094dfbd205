// Binary and structure values into binary and hexadecimal text hosts.
#include "Interfaces/KELDOR/Conversion/BinaryOutputConverter.hpp"

#include <cstring>

#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/StringOutputConverter.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;
using Options = DataConversion::ConversionOptions;

// Positions at the read offset (bytes); false when the offset lies behind
// the value. Trailing blanks stay: chopping blanks is for character
// results, and a 0x20 byte of a binary value is part of its value.
bool position(const unsigned char*& data, int64_t& length, const Options& options) {
    // Offsets count from 1, and 0 also means the start. For a value of 4 bytes, offset 5 skips all
    // 4 and succeeds with an empty remainder, while offset 6 would skip 5 and returns false, which
    // the callers turn into KELDOR_NO_DATA_FOUND. Both arguments are moved, so lengths reported
    // later are those of the remainder.
    if (options.readOffset > 1) {
        const int64_t skip = options.readOffset - 1;
        if (skip > length) return false;
        data += skip;
        length -= skip;
    }
    return true;
}

// Hexadecimal digits in units of `width` bytes, the digit in byte `low`.
KELDOR_Retcode toHex(const unsigned char* data, int64_t length, HostValue& host, const Options& options, int width,
                     bool bigEndian) {
    // Each value byte becomes two text units, high half first. With width 2 the byte 0x3F is
    // written as 00 33 00 46 in big-endian order and as 33 00 46 00 in little-endian order.
    static const char digits[] = "0123456789ABCDEF";
    if (!position(data, length, options)) return KELDOR_NO_DATA_FOUND;
    const int perByte = 2 * width;
    const int low = bigEndian ? width - 1 : 0;
    // This changes the caller's HostValue, not a copy. deliveredBytes later divides the same
    // reduced length, so keeping the subtraction local would make it count a byte too many
    // whenever the terminator had displaced one.
    if (options.terminateString) host.length -= width;
    // Only whole bytes are delivered, never a single digit of a pair. With a 5-byte ASCII buffer
    // and a terminator, 4 bytes remain, so room is 2: a 3-byte value gives four digits, a
    // terminator at offset 4, indicator 6 and KELDOR_DATA_TRUNC. A length that is zero or negative
    // after the subtraction gives room 0.
    const int64_t room = host.length > 0 ? host.length / perByte : 0;
    const int64_t c = room < length ? room : length;
    auto* out = static_cast<unsigned char*>(host.data);
    for (int64_t i = 0; i < c; ++i) {
        unsigned char* unit = out + i * perByte;
        // Clears the padding bytes of both units, so that only the two digit bytes need to be set
        // afterwards.
        std::memset(unit, 0, perByte);
        unit[low] = static_cast<unsigned char>(digits[data[i] >> 4]);
        unit[width + low] = static_cast<unsigned char>(digits[data[i] & 0x0F]);
    }
    // A length still at or above 0 shows that the buffer had space for the terminator. It follows
    // the last digit written, not the end of the buffer, and is as wide as one text unit.
    if (options.terminateString && host.length >= 0) std::memset(out + c * perByte, 0, width);
    *host.indicator = perByte * length;
    return c < length ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

} // namespace

// The layout matters only here: convert accepts the wider text hosts whatever layout the value
// came from, so this check is what limits them to the result-part layout.
bool BinaryOutputConverter<12>::supports(KELDOR_HostType h, DataConversion::Layout layout) {
    if (h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII) return true;
    if (layout != DataConversion::Layout::ResultPart) return false;
    return h == KELDOR_HOSTTYPE_UTF8 || h == KELDOR_HOSTTYPE_UCS2_BE || h == KELDOR_HOSTTYPE_UCS2_LE ||
           h == KELDOR_HOSTTYPE_UCS4_BE || h == KELDOR_HOSTTYPE_UCS4_LE;
}

KELDOR_Retcode BinaryOutputConverter<12>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                     const DataConversion::DatabaseValue& value,
                                                                     HostValue& host, const Options& options) {
    const unsigned char* data = nullptr;
    int64_t length = 0;
    // NULL ends here as a success, with the indicator already set to -1 and the host buffer
    // untouched.
    if (!locateLengthPrefixed(value, host, Conversion__ERR_WRONG_LENGTH_INDICATOR(), data, length)) return KELDOR_OK;
    return convert(h, data, length, host, options);
}

// Takes the size as given and looks for no length prefix, so a NULL cannot be recognised here from
// the value's bytes.
KELDOR_Retcode BinaryOutputConverter<12>::convertBareValue(KELDOR_HostType h, const DataConversion::DatabaseValue& value,
                                                           HostValue& host, const Options& options) {
    return convert(h, value.data, value.size, host, options);
}

KELDOR_Retcode BinaryOutputConverter<12>::convert(KELDOR_HostType h, const unsigned char* data, int64_t length,
                                                  HostValue& host, const Options& options) {
    switch (h) {
    case KELDOR_HOSTTYPE_BINARY: return convertToBinary(data, length, host, options);
    case KELDOR_HOSTTYPE_ASCII:
    // UTF-8 shares the ASCII body because hexadecimal digits are the same single bytes in both.
    case KELDOR_HOSTTYPE_UTF8: return convertToAscii(data, length, host, options);
    case KELDOR_HOSTTYPE_UCS2_BE: return convertToUCS2(data, length, host, options, true);
    case KELDOR_HOSTTYPE_UCS2_LE: return convertToUCS2(data, length, host, options, false);
    case KELDOR_HOSTTYPE_UCS4_BE: return convertToUCS4(data, length, host, options, true);
    case KELDOR_HOSTTYPE_UCS4_LE: return convertToUCS4(data, length, host, options, false);
    default: KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
    }
}

// Copies the bytes as they are and ignores terminateString, so the full buffer length is available
// for data. The indicator receives the length of the whole remainder even when less fits: 10 bytes
// into a buffer of 4 copies 4, sets 10 and returns KELDOR_DATA_TRUNC.
KELDOR_Retcode BinaryOutputConverter<12>::convertToBinary(const unsigned char* data, int64_t length, HostValue& host,
                                                          const Options& options) {
    if (!position(data, length, options)) return KELDOR_NO_DATA_FOUND;
    const int64_t n = host.length < length ? (host.length > 0 ? host.length : 0) : length;
    // An empty copy is skipped because memcpy must not be given a null pointer, even for zero
    // bytes.
    if (n > 0) std::memcpy(host.data, data, static_cast<std::size_t>(n));
    if (host.indicator) *host.indicator = length;
    return n < length ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

KELDOR_Retcode BinaryOutputConverter<12>::convertToAscii(const unsigned char* data, int64_t length, HostValue& host,
                                                         const Options& options) {
    return toHex(data, length, host, options, 1, false);
}

KELDOR_Retcode BinaryOutputConverter<12>::convertToUCS2(const unsigned char* data, int64_t length, HostValue& host,
                                                        const Options& options, bool bigEndian) {
    return toHex(data, length, host, options, 2, bigEndian);
}

KELDOR_Retcode BinaryOutputConverter<12>::convertToUCS4(const unsigned char* data, int64_t length, HostValue& host,
                                                        const Options& options, bool bigEndian) {
    return toHex(data, length, host, options, 4, bigEndian);
}

// Tells how many value bytes a conversion consumed, so that reading can go on behind them. It must
// be given the HostValue as the conversion left it, and the remainder counted from the read offset
// of that conversion.
int64_t BinaryOutputConverter<12>::deliveredBytes(KELDOR_HostType h, const HostValue& host, int64_t remaining,
                                                  bool truncated) {
    if (!truncated) return remaining;
    if (h == KELDOR_HOSTTYPE_BINARY) return host.length < remaining ? host.length : remaining;
    // The hexadecimal bodies left the buffer length reduced by the terminator.
    const int64_t perByte = 2 * textWidth(h == KELDOR_HOSTTYPE_UTF8 ? KELDOR_HOSTTYPE_ASCII : h);
    // The same division as in toHex, and the two must stay in step: a different result here would
    // repeat or skip bytes in the next piece.
    const int64_t c = host.length > 0 ? host.length / perByte : 0;
    return c < remaining ? c : remaining;
}

bool BinaryOutputConverter<49>::supports(KELDOR_HostType h) {
    return h == KELDOR_HOSTTYPE_UCS2_BE || h == KELDOR_HOSTTYPE_UCS2_LE;
}

// The host type is ignored: although the supported hosts are UCS-2, the structure's bytes are
// copied raw, without hexadecimal digits, byte swapping or a terminator. Read offset and
// truncation therefore work in bytes, as for a binary host.
KELDOR_Retcode BinaryOutputConverter<49>::convertDatabaseToHostValue(KELDOR_HostType,
                                                                     const DataConversion::DatabaseValue& value,
                                                                     HostValue& host, const Options& options) {
    const unsigned char* data = nullptr;
    int64_t length = 0;
    if (!locateLengthPrefixed(value, host, Conversion__ERR_WRONG_LENGTH_INDICATOR(), data, length)) return KELDOR_OK;
    return BinaryOutputConverter<12>::convertToBinary(data, length, host, options);
}

KELDOR_Retcode BinaryOutputConverter<49>::convertBareValue(KELDOR_HostType, const DataConversion::DatabaseValue& value,
                                                           HostValue& host, const Options& options) {
    return BinaryOutputConverter<12>::convertToBinary(value.data, value.size, host, options);
}

} // namespace KELDOR::Conversion
