// Test helpers: a message buffer with a request or reply being built, and raw
// byte edits of received messages.
#pragma once

#include "api/Communication/Protocol/Packet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Communication::Protocol::test {

// An 8-byte aligned buffer that holds one message.
class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t size) : m_words((size + 7) / 8 + 1, 0), m_size(size) {}
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(m_words.data()); }
    RawPacket* raw() { return reinterpret_cast<RawPacket*>(bytes()); }
    std::size_t size() const { return m_size; }
    std::vector<unsigned char> copy(std::size_t n) { return {bytes(), bytes() + n}; }

private:
    std::vector<std::uint64_t> m_words;
    std::size_t m_size;
};

template <typename T>
void put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T>
T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The bytes of a request in `buffer`: 32 + m_VarpartLength.
inline std::vector<unsigned char> requestBytes(MessageBuffer& buffer) {
    return buffer.copy(32 + get<unsigned>(buffer.bytes() + 12));
}

// A reply segment in a buffer of `size` bytes, for writing one part at a
// time and for parts with given bytes.
class ReplyPartsFixture : public ::testing::Test {
protected:
    explicit ReplyPartsFixture(unsigned size = 1 << 19) : buffer(size), packet(buffer.raw(), size) {
        segment = packet.AddSegment(false);
    }
    Part open(PartKindEnum kind) { return segment.addPart(kind); }
    // A closed part of `kind` whose data is `bytes` and argument count `count`.
    Part partWith(PartKindEnum kind, const std::string& bytes, int count) {
        Part part = open(kind);
        part.AddData(bytes.data(), static_cast<unsigned>(bytes.size()));
        part.setArgumentCount(count);
        segment.ClosePart(part);
        return part;
    }
    MessageBuffer buffer;
    ReplyPacket packet;
    ReplySegment segment;
};

}  // namespace Communication::Protocol::test
