// A byte source over a byte string, for tests that feed serialised
// exceptions and type records to the foundation library's readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "ubx/base/exception.hpp"

namespace keldor::test {

class BytesSource : public ubxc::impl::byte_source {
public:
    explicit BytesSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    size_t read(char* buffer, size_t n) override {
        const size_t count = std::min(n, m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.data() + m_pos, count);
        m_pos += count;
        return count;
    }

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

}  // namespace keldor::test
