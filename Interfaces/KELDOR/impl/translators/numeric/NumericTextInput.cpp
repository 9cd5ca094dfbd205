// Numeric text parameters sent as STRING values.
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/CLocaleSpace.hpp"
#include "Encoding/WellFormedUtf8.hpp"

namespace KELDOR::Conversion::NumericTextInput {
namespace {

using support::UC::char_iterator;

// Sends a numeric parameter given as text to the server as a STRING value. Its core, send,
// measures the text in whole code units, refuses malformed UTF-8, passes over leading white space
// and looks for the first separator character. When there is none, the host bytes go straight to
// the translator's addCharacterData; otherwise a ScratchCopy carries the text with a point in the
// separator's place. Nothing here parses the number, so text such as "abc" goes out as it stands.
constexpr KELDOR_Length MAX_TERMINATOR_SEARCH = 0x7FFFFFFF;

// N selects the byte order: the bytes 2C 00 give 0x2C for N 3 but 0x2C00 for N 2. For UTF-8 the
// result is one byte, not a character. A whole code unit must be readable at p.
template <int N>
std::uint32_t unitAt(const unsigned char* p) {
    if constexpr (N == 2) return std::uint32_t(p[0]) << 8 | p[1];
    if constexpr (N == 3) return std::uint32_t(p[1]) << 8 | p[0];
    if constexpr (N == 8) return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    if constexpr (N == 9) return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    return p[0];
}

template <int N>
bool isLeadingSpace(LeadingSpace space, std::uint32_t unit) {
    // UTF-8 has one-byte units, so CLocaleInOneByteText gives it the C locale rule just as it does
    // ASCII.
    const bool cLocale = space == LeadingSpace::CLocale ||
                         (space == LeadingSpace::CLocaleInOneByteText && unitOf<N>() == 1);
    return cLocale ? isCLocaleSpace(unit) : isBlankTabOrLineEnd(unit);
}

// Writes '.' as one code unit of encoding N.
template <int N>
void putPoint(unsigned char* p) {
    std::memset(p, 0, unitOf<N>());
    // The offset is that of the low-order byte: last in the big-endian forms (00 2E for N 2),
    // first in the others.
    p[N == 2 ? 1 : N == 8 ? 3 : 0] = '.';
}

// A copy of the text: on the stack when it is short, else from the
// connection's allocator (which throws ubxc::bad_alloc when it has nothing).
struct ScratchCopy {
    // A text of 512 bytes stays in m_local; one of 513 takes a block from the allocator.
    ScratchCopy(ubxc::allocator& allocator, std::size_t size)
        : m_allocator(allocator),
          bytes(size <= sizeof m_local ? m_local : static_cast<unsigned char*>(allocator.allocate(size))) {}
    ~ScratchCopy() {
        // The address alone tells whether a block was allocated, so bytes must not be changed
        // after construction.
        if (bytes != m_local) m_allocator.deallocate(bytes);
    }
    // A member-wise copy would point into the other object's m_local or give the same block back
    // twice.
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;

    ubxc::allocator& m_allocator;
    unsigned char m_local[512];
    unsigned char* bytes;
};

// The byte length in whole code units; false with the error raised.
template <int N>
bool measure(Translator& t, ConnectionItem& citem, const unsigned char* data, const KELDOR_Length* lengthindicator,
             KELDOR_Length datalength, bool terminate, KELDOR_Length& length) {
    if (!hostTextLength(data, lengthindicator, datalength, terminate, unitOf<N>(), length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
        return false;
    }
    // A UCS-2 length of 5 becomes 4, so that stepping by whole units ends exactly at the end of
    // the text.
    length -= length % unitOf<N>();
    return true;
}

} // namespace

bool hostTextLength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                    bool terminate, unsigned unit, KELDOR_Length& length) {
    // An indicator decides alone when it is given; terminate counts only without one.
    const bool terminated = lengthindicator != nullptr ? *lengthindicator == KELDOR_IND_NTS : terminate;
    if (unit == 1 && terminated && datalength == 0 && data != nullptr) {
        // Never a search without bound: within the largest field only.
        length = KELDOR_Length(strnlen(reinterpret_cast<const char*>(data), MAX_TERMINATOR_SEARCH));
        // strnlen returns its limit when it meets no zero byte, so a length equal to the limit
        // means a missing terminator.
        return length < MAX_TERMINATOR_SEARCH;
    }
    return textInputLength(data, lengthindicator, datalength, terminate, unit, length) == TextLength::Ok;
}

char connectionSeparator(ConnectionItem& citem) { return citem.getConnection()->getDecimalSeparator(); }

template <int N>
KELDOR_Retcode send(Translator& t, Translator::ParametersPart& datapart, ConnectionItem& citem,
                    const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                    bool terminate, char separator, LeadingSpace space) {
    constexpr unsigned unit = unitOf<N>();
    KELDOR_Length length = 0;
    if (!measure<N>(t, citem, data, lengthindicator, datalength, terminate, length)) return KELDOR_NOT_OK;
    const unsigned char* begin = data;
    const unsigned char* end = data + length;
    // The whole text is checked before char_iterator decodes it and before anything is added to
    // the part.
    if (N == 4 && !isWellFormedUtf8(begin, end)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(t.index()),
                                       hosttype_tostr(KELDOR_HOSTTYPE_UTF8), sqltype_tostr(t.datatype));
        return KELDOR_NOT_OK;
    }
    while (begin < end && isLeadingSpace<N>(space, unitAt<N>(begin))) begin += unit;
    // The separator byte stands for the code point of its value, in UTF-8
    // as in the other encodings: a whole character matches it, never a byte
    // inside a multi-byte one.
    char_iterator<N> point(begin, end);
    const char_iterator<N> last = point.end();
    // With '.' there is nothing to replace, so the text isn't searched and is sent without a copy.
    if (separator != '.')
        while (point != last && *point != static_cast<unsigned char>(separator)) ++point;
    else
        point = last;
    // This also covers text that was empty or all white space: begin equals end and an empty
    // STRING is sent.
    if (point == last) {
        return t.addCharacterData<N>(datapart, citem, Communication::Protocol::TypeCode_STRING,
                                     char_iterator<N>(begin, end), char_iterator<N>(end, end), true, false, false);
    }
    // The host buffer stays as it is: the text with its point goes out of a
    // copy, where one code unit of '.' takes the separator's place.
    const std::size_t before = std::size_t(point.position() - begin);
    // The step is one character, which may be wider than a code unit. With separator 0xC2, the
    // UTF-8 text 31 C3 82 35 gives before 1 and rest 1, so size is 3 and 31 2E 35 is sent. Later
    // separators stay: "1,2,3" becomes "1.2,3".
    const unsigned char* after = (++char_iterator<N>(point)).position();
    const std::size_t rest = std::size_t(end - after);
    const std::size_t size = before + unit + rest;
    ScratchCopy copy(*citem.getAllocator(), size);
    std::memcpy(copy.bytes, begin, before);
    putPoint<N>(copy.bytes + before);
    std::memcpy(copy.bytes + before + unit, after, rest);
    return t.addCharacterData<N>(datapart, citem, Communication::Protocol::TypeCode_STRING,
                                 char_iterator<N>(copy.bytes, copy.bytes + size),
                                 char_iterator<N>(copy.bytes + size, copy.bytes + size), true, false, false);
}

// The header only declares send, so each encoding that its macros use must be instantiated here,
// or the translators don't link.
template KELDOR_Retcode send<1>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);
template KELDOR_Retcode send<2>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);
template KELDOR_Retcode send<3>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);
template KELDOR_Retcode send<4>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);
template KELDOR_Retcode send<8>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);
template KELDOR_Retcode send<9>(Translator&, Translator::ParametersPart&, ConnectionItem&, const unsigned char*,
                                const KELDOR_Length*, KELDOR_Length, bool, char, LeadingSpace);

} // namespace KELDOR::Conversion::NumericTextInput
