// Shared part of the reply fuzzers: the input as a received reply in a buffer
// of exactly its size, validated, and a walk over its segments and parts.
#pragma once

#include "api/Communication/Protocol/Packet.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Communication::Protocol::fuzz {

// Reads every data byte a part announces, so that a part reaching past the
// received bytes is reported by the address sanitizer.
inline void touch(const unsigned char* bytes, std::uint64_t length) {
    volatile unsigned char sink = 0;
    for (std::uint64_t i = 0; i < length; ++i) sink = static_cast<unsigned char>(sink ^ bytes[i]);
    (void)sink;
}

class FuzzReply {
public:
    FuzzReply(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        m_bytes = static_cast<unsigned char*>(std::malloc(size));
        std::memcpy(m_bytes, data, size);
        m_packet = ReplyPacket(reinterpret_cast<RawPacket*>(m_bytes));
        m_valid = size <= 0x7FFFFFFF && m_packet.validate(static_cast<unsigned>(size));
    }
    ~FuzzReply() { std::free(m_bytes); }
    FuzzReply(const FuzzReply&) = delete;
    FuzzReply& operator=(const FuzzReply&) = delete;

    bool valid() const { return m_valid; }
    const ReplyPacket& packet() const { return m_packet; }

    // Calls segmentFn(segment) for every segment and partFn(segment, part)
    // for every part of it, in the order a client reads them.
    template <typename SegmentFn, typename PartFn>
    void walk(SegmentFn segmentFn, PartFn partFn) const {
        if (!m_valid) return;
        ReplySegment segment = m_packet.GetFirstSegment();
        for (unsigned s = 0; s < m_packet.getNumberOfSegments() && !segment.isEmpty(); ++s) {
            segmentFn(segment);
            for (Segment::PartIterator it = segment.begin(); !it.atEnd(); ++it) partFn(segment, *it);
            segment = m_packet.GetNextSegment(segment);
        }
    }
    template <typename PartFn>
    void forEachPart(PartFn partFn) const {
        walk([](const ReplySegment&) {}, [&](const ReplySegment&, const Part& part) { partFn(part); });
    }

private:
    unsigned char* m_bytes = nullptr;
    ReplyPacket m_packet;
    bool m_valid = false;
};

}  // namespace Communication::Protocol::fuzz
