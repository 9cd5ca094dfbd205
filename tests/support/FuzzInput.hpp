// The bytes of a fuzzer's input read as the choices of a generator: bytes,
// 64-bit words and printable texts, zero once the input is used up, so
// that every input, the empty one included, makes one whole case. And the
// differential fuzzers' verdict on a comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace keldor::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }

    // n characters from ' ' to '~'.
    std::string printable(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(' ' + byte() % 95);
        return s;
    }

    // The unread rest of the input, as it is.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_data) + m_pos, m_size - m_pos);
        m_pos = m_size;
        return s;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Aborts, showing the case and both texts, unless condition holds.
inline void check(bool condition, const char* what, const std::string& input, const std::string& got,
                  const std::string& wanted) {
    if (condition) return;
    std::fprintf(stderr, "%s\ninput:  [%s]\ngot:    [%s]\nwanted: [%s]\n", what, input.c_str(), got.c_str(),
                 wanted.c_str());
    std::abort();
}

}  // namespace keldor::fuzz
