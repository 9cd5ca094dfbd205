// The UTF-8 form of a server error text that came in CESU-8.
#pragma once

#include <cstddef>

namespace ubxc {
class allocator;
}

namespace KELDOR {

// Bytes a CESU-8 text of `length` bytes may need as UTF-8 from
// cesu8ErrorTextToUtf8: each malformed byte may become a three-byte U+FFFD.
constexpr std::size_t utf8ErrorTextCapacity(std::size_t length) { return length == 0 ? 1 : 3 * length; }

// Converts the CESU-8 text into `out` (utf8ErrorTextCapacity(length) bytes,
// not terminated) and returns the bytes written. A server's error is worth
// more than the exact form of its text: every malformed sequence (a
// continuation byte where a character should start, a four-byte form, a
// surrogate without its partner, a sequence cut by the end) becomes one
// U+FFFD instead of failing the conversion.
std::size_t cesu8ErrorTextToUtf8(const char* text, std::size_t length, char* out);

// The UTF-8 form of a CESU-8 error text, held in a buffer of `allocator`
// for as long as the object lives. Throws ubxc::bad_alloc when the
// allocator has no room (also for a length whose capacity overflows).
class Utf8ErrorText {
public:
    Utf8ErrorText(const char* cesu8, std::size_t length, ubxc::allocator& allocator);
    ~Utf8ErrorText();
    Utf8ErrorText(const Utf8ErrorText&) = delete;
    Utf8ErrorText& operator=(const Utf8ErrorText&) = delete;

    const char* data() const { return m_text; }
    std::size_t size() const { return m_length; }

private:
    ubxc::allocator& m_allocator;
    char* m_text;
    std::size_t m_length;
};

} // namespace KELDOR
