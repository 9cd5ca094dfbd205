// The length header in front of a variable-length value: a first byte up to
// 245 is the length itself, 246 and 247 announce a two- or four-byte
// length in the following bytes, 255 stands for NULL; any other first byte
// starts no valid header. Inline: the fetch path reads one per value.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace Communication::Protocol {

struct ValueLengthHeader {
    enum class Form : unsigned char { Value, Null, Invalid, CutShort };

    Form form;
    std::uint8_t size;     // bytes of the header: 1, 3 or 5 (1 for NULL and invalid, 0 when cut short)
    std::uint32_t length;  // the value's length; 0 unless the form is Value
};

// The bytes a header with this first byte takes.
inline constexpr std::uint8_t valueLengthHeaderSize(unsigned char first) noexcept {
    return first == DataLengthIndicator_2ByteLength ? 3 : first == DataLengthIndicator_4ByteLength ? 5 : 1;
}

// Reads the header at `at` whose bytes the caller knows to be there.
inline ValueLengthHeader readValueLengthHeader(const unsigned char* at) noexcept {
    const unsigned char first = at[0];
    if (first <= DataLengthIndicator_Max1ByteLength) return {ValueLengthHeader::Form::Value, 1, first};
    if (first == DataLengthIndicator_2ByteLength)
        return {ValueLengthHeader::Form::Value, 3, load<std::uint16_t>(at + 1)};
    if (first == DataLengthIndicator_4ByteLength)
        return {ValueLengthHeader::Form::Value, 5, load<std::uint32_t>(at + 1)};
    if (first == DataLengthIndicator_NullValue) return {ValueLengthHeader::Form::Null, 1, 0};
    return {ValueLengthHeader::Form::Invalid, 1, 0};
}

// Reads the header at `at` when `available` bytes from there may be read;
// CutShort when they end inside the header.
inline ValueLengthHeader readValueLengthHeader(const unsigned char* at, std::uint64_t available) noexcept {
    if (available == 0 || available < valueLengthHeaderSize(at[0])) return {ValueLengthHeader::Form::CutShort, 0, 0};
    return readValueLengthHeader(at);
}

}  // namespace Communication::Protocol
