// The bytes a TLS engine holds for the peer, taken from its library in one
// piece: a handshake flight may exceed one record's buffer (a long
// certificate chain), and a part left behind would stall the handshake.
#pragma once

#include <cstddef>
#include <cstring>

#include "ubx/impl/memory.hpp"

namespace Crypto::SSL {

// Owned by one engine and used by its thread; not copyable.
class OutgoingBytes {
public:
    explicit OutgoingBytes(ubxc::allocator& allocator) : m_Allocator(allocator) {}
    ~OutgoingBytes() {
        if (m_Data != nullptr) m_Allocator.deallocate(m_Data);
    }
    OutgoingBytes(const OutgoingBytes&) = delete;
    OutgoingBytes& operator=(const OutgoingBytes&) = delete;

    // The first buffer, room for one record.
    void reserve(size_t size) {
        m_Data = static_cast<unsigned char*>(m_Allocator.allocate(size));
        m_Size = size;
    }
    unsigned char* data() const { return m_Data; }

    // Calls read(buffer, room), which returns the count it wrote (0 or less
    // when the library holds nothing), until the library is drained; the
    // buffer doubles whenever a read fills it. Returns the bytes held.
    template <class Read>
    size_t drain(Read read) {
        size_t held = 0;
        for (;;) {
            if (held == m_Size) grow(held);
            const int count = read(m_Data + held, m_Size - held);
            if (count <= 0) break;
            held += static_cast<size_t>(count);
            if (held < m_Size) break; // a read that leaves room took everything
        }
        return held;
    }

private:
    void grow(size_t held) {
        const size_t size = m_Size > 0 ? m_Size * 2 : 16384;
        auto* data = static_cast<unsigned char*>(m_Allocator.allocate(size));
        if (held > 0) std::memcpy(data, m_Data, held);
        m_Allocator.deallocate(m_Data);
        m_Data = data;
        m_Size = size;
    }

    ubxc::allocator& m_Allocator;
    unsigned char* m_Data = nullptr;
    size_t m_Size = 0;
};

} // namespace Crypto::SSL
