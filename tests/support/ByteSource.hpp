// A byte source over a byte string, for tests that feed serialised
// exceptions and type records to the foundation library's readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "ubx/base/exception.hpp"

namespace keldor::test {

// Delivers the bytes in order, at most `chunk` bytes per read, so a reader's
// handling of short reads can be shown.
class BytesSource : public ubxc::impl::byte_source {
public:
    explicit BytesSource(std::string bytes, size_t chunk = size_t(1) << 20)
        : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    size_t read(char* buffer, size_t n) override {
        const size_t count = std::min({n, m_chunk, m_bytes.size() - m_pos});
        std::memcpy(buffer, m_bytes.data() + m_pos, count);
        m_pos += count;
        return count;
    }
    // How many bytes the reader has taken so far.
    size_t consumed() const { return m_pos; }

private:
    std::string m_bytes;
    size_t m_chunk;
    size_t m_pos = 0;
};

}  // namespace keldor::test
