// Text encodings of the encoding support library and light iterators over
// encoded text: code-point iterators, the UTF-8 output iterator and the
// CESU-8 producer.
//
// The iterators are values of two pointers (plus a few staging bytes for the
// output iterators) over memory the caller owns and keeps alive; they never
// allocate, never throw and are used by one thread at a time. Malformed text
// reads as the value 0: in UTF-8 and CESU-8 a malformed or truncated
// character ends the walk (the next advance moves to the end). UTF-8 is
// decoded strictly (no overlong forms, no five- or six-byte forms, no
// encoded surrogates, nothing above U+10FFFF, continuation bytes 10xxxxxx);
// CESU-8 the same way, except that a character above U+FFFF comes as a
// surrogate pair of three-byte sequences, and a lone surrogate is malformed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Encoding/StringEncodingType.hpp"
#include "Encoding/legacy_hsp83.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/string.hpp"

// Error 200901 "Invalid character encoding": an operation was asked to
// serve an encoding it cannot handle.
UBXC_DECLARE_ERROR(support, SUPPORT_INVALID_CHARACTER_ENCODING);

namespace support::UC {

enum char_encoding {
    CHAR_ENCODING_ASCII = 1,
    CHAR_ENCODING_UCS2_BE = 2,
    CHAR_ENCODING_UCS2_LE = 3,
    CHAR_ENCODING_UCS2_NATIVE = 3,
    CHAR_ENCODING_UTF8 = 4,
    CHAR_ENCODING_CESU8 = 5,
    CHAR_ENCODING_UTF16_BE = 6,
    CHAR_ENCODING_UTF16_LE = 7,
    CHAR_ENCODING_UTF16_NATIVE = 7,
    CHAR_ENCODING_UCS4_BE = 8,
    CHAR_ENCODING_UCS4_LE = 9,
    CHAR_ENCODING_UCS4_NATIVE = 9,
};

// Bytes of the zero terminator: 2 for UCS-2 and UTF-16, 4 for UCS-4, 1 for
// every other value.
inline unsigned terminator_width(int encoding) {
    switch (encoding) {
    case 2: case 3: case 6: case 7: return 2;
    case 8: case 9: return 4;
    default: return 1;
    }
}

// Raised (through ubxc::tThrow) by operations that cannot serve an encoding.
class invalid_character_encoding : public ubxc::runtime_error {
public:
    invalid_character_encoding(const char* file, int line);
    invalid_character_encoding(const invalid_character_encoding&) = default;
    ~invalid_character_encoding() override;
    void do_throw() const override;
};

// Declared for callers that catch them; nothing in this library raises them.
class invalid_character : public ubxc::runtime_error {
public:
    invalid_character(const char* file, int line);
    invalid_character(const invalid_character&) = default;
    ~invalid_character() override;
    void do_throw() const override;
};

class incomplete_character : public ubxc::runtime_error {
public:
    incomplete_character(const char* file, int line);
    incomplete_character(const incomplete_character&) = default;
    ~incomplete_character() override;
    void do_throw() const override;
};

class character_output_overflow : public ubxc::runtime_error {
public:
    character_output_overflow(const char* file, int line);
    character_output_overflow(const character_output_overflow&) = default;
    ~character_output_overflow() override;
    void do_throw() const override;
};

// Throws invalid_character_encoding from the given place.
[[noreturn]] void throw_invalid_character_encoding(const char* file, int line);

// Code points of a byte range in encoding N (1 ASCII, 2/3 UCS-2 big/little
// endian, 4 UTF-8, 5 CESU-8, 8/9 UCS-4 big/little endian). The UCS-2
// iterators yield 16-bit units, surrogates included. A trailing partial unit
// of the fixed-width encodings reads as 0.
template <int N>
class char_iterator {
public:
    char_iterator(const unsigned char* begin, std::size_t length) : m_pos(begin), m_end(begin + length) {}
    char_iterator(const char* begin, std::size_t length)
        : char_iterator(reinterpret_cast<const unsigned char*>(begin), length) {}
    char_iterator(const unsigned char* begin, const unsigned char* end) : m_pos(begin), m_end(end) {}
    char_iterator(const char* begin, const char* end)
        : char_iterator(reinterpret_cast<const unsigned char*>(begin), reinterpret_cast<const unsigned char*>(end)) {}
    char_iterator(const char_iterator&) = default;
    char_iterator& operator=(const char_iterator&) = default;

    // The current code point; 0 at the end and for a malformed character.
    // A broken CESU-8 surrogate pair also moves the iterator to its end.
    std::uint32_t operator*() const;
    char_iterator& operator++();
    char_iterator operator++(int) {
        char_iterator old(*this);
        ++*this;
        return old;
    }
    char_iterator end() const { return char_iterator(m_end, m_end); }
    bool operator==(const char_iterator& o) const { return m_pos == o.m_pos; }
    bool operator!=(const char_iterator& o) const { return m_pos != o.m_pos; }
    const unsigned char* position() const { return m_pos; }
    const unsigned char* end_position() const { return m_end; }

private:
    // Bytes of the character at m_pos: > 0 a whole character, 0 malformed,
    // -1 truncated by the end of the range.
    int decode(std::uint32_t* value) const;

    mutable const unsigned char* m_pos;
    const unsigned char* m_end;
};

template <int N>
int char_iterator<N>::decode(std::uint32_t* value) const {
    const std::size_t left = static_cast<std::size_t>(m_end - m_pos);
    if constexpr (N == 1) {
        *value = *m_pos;
        return 1;
    } else if constexpr (N == 2 || N == 3) {
        if (left < 2) return -1;
        *value = N == 2 ? (std::uint32_t(m_pos[0]) << 8 | m_pos[1]) : (std::uint32_t(m_pos[1]) << 8 | m_pos[0]);
        return 2;
    } else if constexpr (N == 8 || N == 9) {
        if (left < 4) return -1;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | m_pos[N == 8 ? i : 3 - i];
        *value = v;
        return 4;
    } else {
        static_assert(N == 4 || N == 5, "no iterator for this encoding");
        return legacy::sp83DecodeCharacter(m_pos, m_end, N == 5, value);
    }
}

template <int N>
std::uint32_t char_iterator<N>::operator*() const {
    if (m_pos >= m_end) return 0;
    std::uint32_t value;
    const int r = decode(&value);
    if (r > 0) return value;
    if constexpr (N == 5) {
        if (r == 0) m_pos = m_end;  // a broken surrogate pair or other malformed text ends the walk
    }
    return 0;
}

template <int N>
char_iterator<N>& char_iterator<N>::operator++() {
    if (m_pos >= m_end) return *this;
    if constexpr (N == 4 || N == 5) {
        std::uint32_t value;
        const int r = decode(&value);
        m_pos = r > 0 ? m_pos + r : m_end;
    } else {
        constexpr std::size_t unit = N == 1 ? 1 : (N == 2 || N == 3) ? 2 : 4;
        const std::size_t left = static_cast<std::size_t>(m_end - m_pos);
        m_pos += left < unit ? left : unit;
    }
    return *this;
}

// Characters from the iterator's position to its end; a malformed or
// truncated character counts once and ends the count. Built for CESU-8.
template <int N>
std::uint64_t char_iterator_length(const char_iterator<N>& it);
template <>
std::uint64_t char_iterator_length<5>(const char_iterator<5>& it);

// Order of the code points of a against those of b: -1, 0 or 1. With
// case_insensitive the letters A to Z count as a to z.
template <int N, int M>
int char_iterator_compare(char_iterator<N> a, char_iterator<M> b, bool case_insensitive) {
    const char_iterator<N> aEnd = a.end();
    const char_iterator<M> bEnd = b.end();
    while (a != aEnd) {
        if (b == bEnd) return 1;
        std::uint32_t x = *a, y = *b;
        if (case_insensitive) {
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
        }
        if (x < y) return -1;
        if (x > y) return 1;
        ++a;
        ++b;
    }
    return b == bEnd ? 0 : -1;
}

// The range without its trailing run of characters equal to c. Built for
// CESU-8.
template <int N>
char_iterator<N> trim(const char_iterator<N>& range, std::uint32_t c);
template <>
char_iterator<5> trim<5>(const char_iterator<5>& range, std::uint32_t c);

// UTF-8 bytes of a range in encoding N (1, 2, 3, 5); UCS-2 surrogate units
// are written one by one as three-byte sequences.
template <int N>
class utf8_iterator {
public:
    utf8_iterator(const char_iterator<N>& begin, const char_iterator<N>& end)
        : m_base_pos(begin), m_base_end(end), m_values{}, m_values_size(-1), m_values_pos(0) {
        if (m_base_pos != m_base_end) convert_current();
    }
    utf8_iterator(const utf8_iterator&) = default;
    utf8_iterator& operator=(const utf8_iterator&) = default;

    unsigned char operator*() const {
        return m_values_size < 0 ? static_cast<unsigned char>(*m_base_pos) : m_values[m_values_pos];
    }
    utf8_iterator& operator++() {
        if (m_values_size < 0 || m_values_pos + 1 >= m_values_size) {
            ++m_base_pos;
            if (m_base_pos == m_base_end) {
                m_values_size = -1;
                m_values_pos = 0;
            } else {
                convert_current();
            }
        } else {
            ++m_values_pos;
        }
        return *this;
    }
    utf8_iterator operator++(int) {
        utf8_iterator old(*this);
        ++*this;
        return old;
    }
    utf8_iterator end() const { return utf8_iterator(m_base_end, m_base_end); }
    bool operator==(const utf8_iterator& o) const {
        return m_base_pos == o.m_base_pos && m_values_pos == o.m_values_pos;
    }
    bool operator!=(const utf8_iterator& o) const { return !(*this == o); }

    void convert_current();

private:
    void encode(std::uint32_t v) {
        m_values_pos = 0;
        if (v < 0x80) {
            m_values_size = -1;
            return;
        }
        m_values_size = legacy::sp83UTF8CharacterLength(v);
        legacy::sp83UTF8EncodeCharacter(v, m_values_size, m_values);
    }

    char_iterator<N> m_base_pos;
    char_iterator<N> m_base_end;
    unsigned char m_values[6];
    std::int32_t m_values_size;
    std::int32_t m_values_pos;
};

template <int N>
void utf8_iterator<N>::convert_current() {
    static_assert(N == 1 || N == 2 || N == 3 || N == 5, "UTF-8 output is not built for this encoding");
    m_values_pos = 0;
    if (m_base_pos == m_base_end) {
        m_values_size = -1;
        return;
    }
    if constexpr (N == 5) {
        std::uint32_t v;
        const int r = legacy::sp83DecodeCharacter(m_base_pos.position(), m_base_end.position(), true, &v);
        if (r > 0) {
            encode(v);
        } else if (r < 0) {
            m_values[0] = 0;  // a truncated last character: one zero byte, then the end
            m_values_size = 1;
        } else {
            m_base_pos = m_base_end;  // malformed text: the output ends here
            m_values_size = -1;
        }
    } else {
        encode(*m_base_pos);
    }
}

// CESU-8 bytes of a range in encoding N (1, 2, 3, 4, 8, 9), produced one
// character at a time. Malformed UTF-8 and UCS-4 values above U+10FFFF
// produce one zero byte and end the output.
template <int N>
class cesu8_iterator {
public:
    cesu8_iterator(const char_iterator<N>& begin, const char_iterator<N>& end)
        : m_base_pos(begin), m_base_end(end), m_values{}, m_values_size(0), m_values_pos(0) {
        if (m_base_pos != m_base_end) convert_current();
    }
    cesu8_iterator(const cesu8_iterator&) = default;
    cesu8_iterator& operator=(const cesu8_iterator&) = default;

    unsigned char operator*() const {
        return m_values_size < 0 ? static_cast<unsigned char>(*m_base_pos) : m_values[m_values_pos];
    }
    cesu8_iterator& operator++() {
        if (m_values_size == kStop) {
            m_base_pos = m_base_end;
            m_values_size = -1;
            m_values_pos = 0;
        } else if (m_values_size < 0 || m_values_pos + 1 >= m_values_size) {
            ++m_base_pos;
            if (m_base_pos == m_base_end) {
                m_values_size = -1;
                m_values_pos = 0;
            } else {
                convert_current();
            }
        } else {
            ++m_values_pos;
        }
        return *this;
    }
    cesu8_iterator operator++(int) {
        cesu8_iterator old(*this);
        ++*this;
        return old;
    }
    cesu8_iterator end() const { return cesu8_iterator(m_base_end, m_base_end); }
    bool operator==(const cesu8_iterator& o) const {
        return m_base_pos == o.m_base_pos && m_base_end == o.m_base_end && m_values_pos == o.m_values_pos;
    }
    bool operator!=(const cesu8_iterator& o) const { return !(*this == o); }

    void convert_current();

private:
    // m_values_size of a character that cannot be produced: one zero byte
    // (m_values[0]) is yielded and the next advance ends the output.
    static constexpr std::int32_t kStop = 7;

    void encode(std::uint32_t v);

    char_iterator<N> m_base_pos;
    char_iterator<N> m_base_end;
    unsigned char m_values[8];
    std::int32_t m_values_size;
    std::int32_t m_values_pos;
};

template <int N>
void cesu8_iterator<N>::encode(std::uint32_t v) {
    m_values_pos = 0;
    if (v < 0x80) {
        m_values_size = -1;
    } else if (v < 0x10000) {
        m_values_size = legacy::sp83UTF8CharacterLength(v);
        legacy::sp83UTF8EncodeCharacter(v, m_values_size, m_values);
    } else {
        legacy::sp83UTF8EncodeCharacter(0xD800 | (((v - 0x10000) >> 10) & 0x3FF), 3, m_values);
        legacy::sp83UTF8EncodeCharacter(0xDC00 | (v & 0x3FF), 3, m_values + 3);
        m_values_size = 6;
    }
}

template <int N>
void cesu8_iterator<N>::convert_current() {
    static_assert(N == 1 || N == 2 || N == 3 || N == 4 || N == 8 || N == 9, "no CESU-8 producer for this encoding");
    bool valid = true;
    std::uint32_t v = 0;
    if constexpr (N == 4) {
        valid = legacy::sp83DecodeCharacter(m_base_pos.position(), m_base_end.position(), false, &v) > 0;
    } else if constexpr (N == 8 || N == 9) {
        valid = m_base_end.position() - m_base_pos.position() >= 4;
        v = *m_base_pos;
        valid = valid && v <= 0x10FFFF;
    } else {
        v = *m_base_pos;
    }
    if (valid) {
        encode(v);
    } else {
        m_values[0] = 0;
        m_values_size = kStop;
        m_values_pos = 0;
    }
}

// CESU-8 length of one code point: 1, 2, 3, or 6 above U+FFFF.
inline unsigned cesu8_character_length(std::uint32_t codepoint) {
    return codepoint < 0x80 ? 1 : codepoint < 0x800 ? 2 : codepoint < 0x10000 ? 3 : 6;
}

// A foundation string of the CESU-8 bytes of a range, and their append.
template <int N>
ubxc::basic_string<char> cesu8_string(cesu8_iterator<N> first, const cesu8_iterator<N>& last, ubxc::allocator& a) {
    std::size_t n = 0;
    for (cesu8_iterator<N> it = first; it != last; ++it) ++n;
    ubxc::basic_string<char> result(a);
    result.reserve(n);
    for (; first != last; ++first) result.append(1, static_cast<char>(*first));
    return result;
}

template <int N>
ubxc::basic_string<char>& cesu8_append(ubxc::basic_string<char>& target, const cesu8_iterator<N>& first,
                                       const cesu8_iterator<N>& last) {
    return target.append(cesu8_string(first, last, target.get_allocator()));
}

} // namespace support::UC

namespace ubxc {

// Writes the CESU-8 bytes from first up to last to out; the caller has made
// room for them. Returns the position after the last byte written.
template <int N>
unsigned char* copy(support::UC::cesu8_iterator<N> first, const support::UC::cesu8_iterator<N>& last,
                    unsigned char* out) {
    for (; first != last; ++first) *out++ = *first;
    return out;
}

} // namespace ubxc
