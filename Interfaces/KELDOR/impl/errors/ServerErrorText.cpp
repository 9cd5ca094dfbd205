// The UTF-8 form of a server error text that came in CESU-8.
#include "Interfaces/KELDOR/impl/errors/ServerErrorText.hpp"

#include <cstdint>
#include <cstring>

#include "Encoding/stringconversion.hpp"
#include "ubx/base/new.hpp"
#include "ubx/impl/memory.hpp"

namespace KELDOR {

namespace {

constexpr char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t ReplacementBytes = sizeof Replacement - 1;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The converter passes a surrogate that no partner joined through as its
// three-byte form (ED A0..BF xx), which is no UTF-8: it becomes U+FFFD, of
// the same length.
void replaceEncodedSurrogates(char* text, std::size_t length) {
    for (std::size_t i = 0; i + 2 < length; ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if (lead == 0xED && second >= 0xA0 && second <= 0xBF && isContinuation(third)) {
            std::memcpy(text + i, Replacement, ReplacementBytes);
            i += 2;
        }
    }
}

} // namespace

std::size_t cesu8ErrorTextToUtf8(const char* text, std::size_t length, char* out) {
    const std::size_t capacity = utf8ErrorTextCapacity(length);
    std::size_t in = 0, written = 0;
    while (in < length) {
        std::uint64_t converted = 0, parsed = 0;
        const auto rc = support::UC::convertString(support::UC::CHAR_ENCODING_UTF8, out + written, capacity - written,
                                                   &converted, false, support::UC::CHAR_ENCODING_CESU8, text + in,
                                                   length - in, &parsed);
        written += static_cast<std::size_t>(converted);
        in += static_cast<std::size_t>(parsed);
        if (rc == ubxc::UC::ConversionResult::Success || capacity - written < ReplacementBytes) break;
        // The character at `in` is malformed: it and the continuation bytes
        // behind its first byte become one U+FFFD.
        std::memcpy(out + written, Replacement, ReplacementBytes);
        written += ReplacementBytes;
        ++in;
        while (in < length && isContinuation(static_cast<unsigned char>(text[in]))) ++in;
    }
    replaceEncodedSurrogates(out, written);
    return written;
}

Utf8ErrorText::Utf8ErrorText(const char* cesu8, std::size_t length, ubxc::allocator& allocator)
    : m_allocator(allocator), m_text(nullptr), m_length(0) {
    if (length > SIZE_MAX / 3) throw ubxc::bad_alloc();
    m_text = static_cast<char*>(m_allocator.allocate(utf8ErrorTextCapacity(length)));
    m_length = cesu8ErrorTextToUtf8(cesu8, length, m_text);
}

Utf8ErrorText::~Utf8ErrorText() { m_allocator.deallocate(m_text); }

} // namespace KELDOR
