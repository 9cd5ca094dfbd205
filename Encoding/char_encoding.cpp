// Encoding exceptions, their error code and the CESU-8 walks that are not
// inline.
#include "Encoding/char_encoding.hpp"

// Gives the four encoding exceptions one shared error, 200901, and counts or trims CESU-8 text
// through char_iterator<5>. Both walks end at malformed text because the iterator jumps to its end
// there: the count relies on the advance doing so, the trim on the dereference.
UBXC_DEFINE_ERROR(support, SUPPORT_INVALID_CHARACTER_ENCODING, 200901, "Invalid character encoding")

namespace support::UC {

// do_throw throws a copy under the class's own type, so a handler for that class still matches
// when the call comes through the base.
#define SUPPORT_UC_EXCEPTION(C)                                                                              \
    C::C(const char* file, int line)                                                                         \
        : ubxc::runtime_error(file, line, support__ERR_SUPPORT_INVALID_CHARACTER_ENCODING()) {}              \
    C::~C() = default;                                                                                       \
    void C::do_throw() const { throw C(*this); }

SUPPORT_UC_EXCEPTION(invalid_character_encoding)
SUPPORT_UC_EXCEPTION(invalid_character)
SUPPORT_UC_EXCEPTION(incomplete_character)
SUPPORT_UC_EXCEPTION(character_output_overflow)

#undef SUPPORT_UC_EXCEPTION

void throw_invalid_character_encoding(const char* file, int line) {
    ubxc::tThrow(invalid_character_encoding(file, line));
}

template <>
std::uint64_t char_iterator_length<5>(const char_iterator<5>& it) {
    std::uint64_t count = 0;
    const char_iterator<5> end = it.end();
    for (char_iterator<5> walk = it; walk != end; ++walk) ++count;
    return count;
}

template <>
char_iterator<5> trim<5>(const char_iterator<5>& range, std::uint32_t c) {
    const unsigned char* runStart = nullptr;
    const char_iterator<5> end = range.end();
    for (char_iterator<5> walk = range; walk != end;) {
        // Taken before the dereference, which can move walk to the end.
        const unsigned char* at = walk.position();
        const std::uint32_t value = *walk;
        if (walk == end) break;  // malformed text ended the walk; it takes no part
        if (value == c) {
            if (runStart == nullptr) runStart = at;
        } else {
            runStart = nullptr;
        }
        ++walk;
    }
    // Bytes 41 20 80 41 trimmed of 20 keep one byte: the run from byte 1 is still open when 80
    // ends the walk.
    if (runStart == nullptr) return range;
    return char_iterator<5>(range.position(), runStart);
}

} // namespace support::UC
