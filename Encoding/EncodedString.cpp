// The encoded string: storage, growth, measuring, conversion, comparison.
#include "Encoding/EncodedString.hpp"

#include <cassert>
#include <cstring>
#include <utility>

#include "Encoding/char_encoding.hpp"
#include "Encoding/stringconversion.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using namespace support::UC;

// set refuses a longer text. The bound is one byte below 1 GiB, and measure also gives up its
// search for a terminator once it has passed it.
constexpr long long kMaxLength = 0x3FFFFFFF;
constexpr long long kTerminated = -3;
// Comes back in place of a length, so a caller of byteLengthInEncoding must test for it before
// adding room for a terminator.
constexpr long long kUnknownLength = -4;

// Four zero bytes are as wide as the widest terminator. The array therefore serves both as the
// text of a string without a buffer and as the pattern against which one code unit of any width is
// compared.
const char kEmptyText[4] = {0, 0, 0, 0};

// measure asks this before it calls stringInfo; an encoding without a descriptor gets a byte
// length and no character count.
bool hasDescriptor(int e) { return support::legacy::get_legacy_encoding(e) != nullptr; }

// Calls f with the code-point iterator of the text's encoding (1 to 5).
template <class F>
auto withIterator(const char* text, long long length, int encoding, F f) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = static_cast<std::size_t>(length);
    // f is instantiated for all five iterator types. It must compile for each of them and return
    // the same type, because the auto result is deduced from every return statement here.
    switch (encoding) {
    case 1: return f(char_iterator<1>(p, n));
    case 2: return f(char_iterator<2>(p, n));
    case 3: return f(char_iterator<3>(p, n));
    case 4: return f(char_iterator<4>(p, n));
    case 5: return f(char_iterator<5>(p, n));
    // UCS-4, UTF-16 and unknown encodings end here, before f has run.
    default: throw_invalid_character_encoding(__FILE__, __LINE__);
    }
}

// Adds up the bytes the text would take in UTF-8 or CESU-8 from its code points, without
// converting anything. The two targets differ only above U+FFFF.
template <int N>
long long sizeIn(char_iterator<N> it, bool cesu8Target) {
    long long n = 0;
    for (const char_iterator<N> end = it.end(); it != end; ++it) {
        const std::uint32_t v = *it;
        // CESU-8 writes a character above U+FFFF as two surrogates of three bytes each. The
        // characters U+0061, U+00E9 and U+1F600 give 1 + 2 + 6 = 9 bytes in CESU-8 and 1 + 2 + 4 =
        // 7 in UTF-8.
        n += v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : cesu8Target ? 6 : 4;
    }
    return n;
}

// UCS-2 bytes of the text: a character above U+FFFF takes a pair.
template <int N>
long long ucs2Size(char_iterator<N> it) {
    long long n = 0;
    for (const char_iterator<N> end = it.end(); it != end; ++it) n += *it > 0xFFFF ? 4 : 2;
    return n;
}

// Writes the text of encoding N (1, 2, 3, 5) to the stream as UTF-8.
template <int N>
void writeUtf8(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os, const char* text, std::size_t length) {
    const char_iterator<N> begin(text, length);
    // Bytes are gathered here so that the stream gets blocks of up to 256 bytes and not one call
    // per byte. A sequence may be split between two blocks, which does no harm since the blocks
    // follow each other in the stream.
    char chunk[256];
    std::size_t used = 0;
    for (utf8_iterator<N> u(begin, begin.end()), end = u.end(); u != end; ++u) {
        // The flush comes before the store, so used is below 256 when it serves as an index.
        if (used == sizeof chunk) {
            os.write(chunk, static_cast<long>(used));
            used = 0;
        }
        chunk[used++] = static_cast<char>(*u);
    }
    if (used != 0) os.write(chunk, static_cast<long>(used));
}

// UCS-4 text as UTF-8; a value that has no UTF-8 form is written as U+FFFD.
void writeUcs4AsUtf8(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os, const unsigned char* p, std::size_t n,
                     bool little) {
    unsigned char bytes[4];
    // One to three bytes left over at the end do not make a unit and are not written.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::uint32_t v = 0;
        // The bytes are taken from the most significant down; for little-endian text that means
        // backwards. The bytes 00 F6 01 00 are read as 00, 01, F6, 00 and give 0x1F600.
        for (int k = 0; k < 4; ++k) v = v << 8 | p[i + static_cast<std::size_t>(little ? 3 - k : k)];
        // The replacement must come before the length is computed, since the encoder is then given
        // a value inside the Unicode range that is not a surrogate.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        const int length = support::legacy::sp83UTF8CharacterLength(v);
        support::legacy::sp83UTF8EncodeCharacter(v, length, bytes);
        os.write(reinterpret_cast<const char*>(bytes), length);
    }
}

} // namespace

EncodedString::EncodedString(ubxc::allocator& allocator) : EncodedString(KELDOR_StringEncodingType::Ascii, allocator) {}

// The other constructors delegate to this one. Once it has returned, the object counts as
// constructed, so if a later set throws, the destructor runs and finds a null buffer or one it may
// release.
EncodedString::EncodedString(Encoding encoding, ubxc::allocator& allocator)
    : m_allocator(allocator),
      m_buffer(nullptr),
      m_length_in_bytes(0),
      m_bufsize(0),
      m_encoding_type(encoding),
      m_strlen(0),
      m_isEmpty(true) {}

EncodedString::EncodedString(const char* text, Encoding encoding, ubxc::allocator& allocator)
    : EncodedString(encoding, allocator) {
    set(text, kTerminated, encoding);
}

EncodedString::EncodedString(const char* text, long long length, Encoding encoding, ubxc::allocator& allocator)
    : EncodedString(encoding, allocator) {
    set(text, length, encoding);
}

// A source without value hands over its encoding alone: no buffer is allocated and the copy is
// without value too. Otherwise set measures the text again, so the cached count of the source is
// not carried over.
EncodedString::EncodedString(const EncodedString& other, ubxc::allocator& allocator)
    : EncodedString(other.m_encoding_type, allocator) {
    if (!other.m_isEmpty) set(other.buffer(), other.m_length_in_bytes, other.m_encoding_type);
}

// The size is passed on, so zero bytes inside the text are kept.
EncodedString::EncodedString(const ubxc::basic_string<char>& text, ubxc::allocator& allocator)
    : EncodedString(KELDOR_StringEncodingType::Ascii, allocator) {
    set(text.data(), static_cast<long long>(text.size()), KELDOR_StringEncodingType::Ascii);
}

// The factor 4 relies on a wchar_t of four bytes in little-endian order, as on Linux on x86-64.
// Two wide characters become a text of 8 bytes.
EncodedString::EncodedString(const ubxc::basic_string<wchar_t>& text, ubxc::allocator& allocator)
    : EncodedString(KELDOR_StringEncodingType::UCS4LE, allocator) {
    set(reinterpret_cast<const char*>(text.data()), static_cast<long long>(text.size()) * 4,
        KELDOR_StringEncodingType::UCS4LE);
}

EncodedString::~EncodedString() {
    if (m_buffer != nullptr) m_allocator.deallocate(m_buffer);
}

unsigned EncodedString::terminatorWidth() const { return terminator_width(m_encoding_type); }

// The result is never null and is followed by enough zero bytes for a terminator, even before the
// first allocation. Code that writes must use m_buffer after a set or expand, because the shared
// empty text is constant.
const char* EncodedString::buffer() const { return m_buffer != nullptr ? m_buffer : kEmptyText; }

// Byte length and (where the descriptor counts them reliably) characters
// of the text; 0 characters means "count later".
void EncodedString::measure(const char* text, long long length, Encoding encoding, long long& bytes,
                            long long& characters) const {
    bytes = characters = 0;
    if (text == nullptr) return;
    // This is thrown before set has changed a member, which keeps the old text intact.
    if (length < 0 && length != kTerminated) tThrow(ubxc::invalid_argument(__FILE__, __LINE__));
    if (length == kTerminated) {
        // The terminator alone ends the text, also one behind a damaged
        // sequence (see below). The search stops past the longest text a
        // string takes.
        const long long unit = terminator_width(encoding);
        // The search moves in whole code units, so a zero byte that is half of a UCS-2 character
        // does not end the text. With a text that is too long, n ends above kMaxLength and set
        // refuses it.
        long long n = 0;
        while (n <= kMaxLength && std::memcmp(text + n, kEmptyText, static_cast<std::size_t>(unit)) != 0) n += unit;
        length = n;
    }
    if (!hasDescriptor(encoding)) {
        // No descriptor (unknown or UTF-16): units of the terminator's width.
        bytes = length;
        return;
    }
    if (encoding == KELDOR_StringEncodingType::Ascii) {
        // A byte per character.
        bytes = characters = length;
        return;
    }
    std::uint64_t chars = 0, measured = 0;
    bool terminated = false, corrupted = false, incomplete = false;
    const std::uint64_t bound = static_cast<std::uint64_t>(length);
    stringInfo(static_cast<char_encoding>(encoding), text, bound, true, chars, measured, terminated, corrupted,
               incomplete);
    // The descriptor counts each half of a CESU-8 surrogate pair.
    characters = encoding == KELDOR_StringEncodingType::CESU8 ? 0 : static_cast<long long>(chars);
    // A given length is the text's length: the measure stops at a zero
    // byte or a damaged sequence, but a text cut there would be another
    // text (a statement without its WHERE clause). The whole text is kept;
    // its characters are counted later when the measure did not reach its end.
    bytes = length;
    // For "DELETE FROM t", a zero byte and more text, the measure ends at the zero byte. Its count
    // would cover the first part only and must not be cached for the whole.
    if (measured != bound) characters = 0;
}

bool EncodedString::containsNul() const {
    const std::size_t unit = terminatorWidth();
    const char* text = buffer();
    // Only positions that are multiples of the unit are compared. The UCS-2 bytes 00 61 01 00 00
    // 62 have two zero bytes side by side, but they belong to the units 0100 and 0062, so the text
    // holds no NUL. The condition also keeps the comparison from running into the terminator.
    for (std::size_t at = 0; at + unit <= static_cast<std::size_t>(m_length_in_bytes); at += unit) {
        if (std::memcmp(text + at, kEmptyText, unit) == 0) return true;
    }
    return false;
}

// Whatever can throw, the measuring, the limit and the allocation, comes before the first change
// to a member. A failure therefore leaves text, encoding and capacity as they were.
void EncodedString::set(const char* text, long long length, Encoding encoding) {
    long long bytes, characters;
    measure(text, length, encoding, bytes, characters);
    if (bytes > kMaxLength) tThrow(ubxc::invalid_argument(__FILE__, __LINE__));
    const long long needed = bytes + terminator_width(encoding);
    // The text may lie in this string's own buffer: the old buffer is
    // released only after the copy.
    char* old = nullptr;
    // A buffer that is large enough is kept, so the capacity does not go down. A new one gets the
    // exact size, without the rounding of expand: "abc" in ASCII takes 4 bytes.
    if (m_bufsize < needed) {
        char* block = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(needed)));
        old = m_buffer;
        m_buffer = block;
        m_bufsize = needed;
    }
    m_encoding_type = encoding;
    m_length_in_bytes = bytes;
    m_strlen = characters;
    if (text != nullptr) {
        // memmove and not memcpy, because text may point into the buffer that is being kept. The
        // terminator is written after the move, as it could otherwise overwrite part of the
        // source.
        std::memmove(m_buffer, text, static_cast<std::size_t>(bytes));
        std::memset(m_buffer + bytes, 0, terminator_width(encoding));
        m_isEmpty = false;
    } else {
        // A null text still leaves a terminated buffer behind; it differs from a text of length 0
        // only in the flag.
        std::memset(m_buffer, 0, terminator_width(encoding));
        m_isEmpty = true;
    }
    if (old != nullptr) m_allocator.deallocate(old);
}

void EncodedString::clear(Encoding encoding) {
    set(kEmptyText, 0, encoding);
    // set has just marked the string as having a value, since it was given a non-null pointer; the
    // flag has to be put back afterwards.
    m_isEmpty = true;
}

void EncodedString::swap(EncodedString& other) noexcept {
    // The allocator is a reference and stays with its object. After the exchange each string
    // releases the buffer of the other, which is right only when both come from the same
    // allocator.
    assert(&m_allocator == &other.m_allocator);
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_length_in_bytes, other.m_length_in_bytes);
    std::swap(m_bufsize, other.m_bufsize);
    std::swap(m_encoding_type, other.m_encoding_type);
    std::swap(m_strlen, other.m_strlen);
    std::swap(m_isEmpty, other.m_isEmpty);
}

void EncodedString::expand(long long newsize) {
    if (m_bufsize >= newsize) return;
    long long capacity = 32;
    // Twelve doublings lead from 32 to 131072. A request for 34 bytes gets 64, while one for
    // 300001 lies beyond the last step and gets its exact size.
    for (int i = 0; i < 12 && capacity < newsize; ++i) capacity *= 2;
    if (capacity < newsize) capacity = newsize;
    char* block = nullptr;
    // The rounded size is a wish, not a need: if it cannot be had, the exact size is tried below.
    // A failure there is passed to the caller while the string still has its old buffer.
    if (capacity != newsize) {
        try {
            block = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(capacity)));
        } catch (const ubxc::bad_alloc&) {
            block = nullptr;
        }
    }
    if (block == nullptr) {
        capacity = newsize;
        block = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(capacity)));
    }
    // The terminator is copied along. Without a buffer the source is the shared empty text, so the
    // new block is terminated from the start.
    std::memcpy(block, buffer(), static_cast<std::size_t>(m_length_in_bytes + terminatorWidth()));
    if (m_buffer != nullptr) m_allocator.deallocate(m_buffer);
    m_buffer = block;
    m_bufsize = capacity;
    m_isEmpty = false;
}

// The length counts bytes, not characters, and may fall inside a character. A length that is
// negative or not below the present one is ignored, which also means that m_buffer is not null
// past the first line.
void EncodedString::shrink(long long length) {
    if (length < 0 || length >= m_length_in_bytes) return;
    std::memset(m_buffer + length, 0, terminatorWidth());
    m_length_in_bytes = length;
    // The number of characters that were cut off is not known, so strlen has to count again.
    m_strlen = 0;
}

bool EncodedString::append(const EncodedString& other) {
    // Nothing to add, so this succeeds whatever the two encodings are.
    if (other.m_buffer == nullptr) return true;
    if (&other == this) {
        // Source and target must be separate blocks: the memcpy below takes the terminator along,
        // and within one buffer its source and target ranges would overlap by the width of that
        // terminator.
        const EncodedString copy(other, m_allocator);
        return append(copy);
    }
    const unsigned t = terminatorWidth();
    if (other.m_encoding_type == m_encoding_type) {
        expand(m_length_in_bytes + other.m_length_in_bytes + t);
        std::memcpy(m_buffer + m_length_in_bytes, other.m_buffer, static_cast<std::size_t>(other.m_length_in_bytes + t));
        m_length_in_bytes += other.m_length_in_bytes;
        // The sum holds only when both counts are known. A 0 on either side means "not counted",
        // so the result is then left to strlen.
        m_strlen = m_strlen != 0 && other.m_strlen != 0 ? m_strlen + other.m_strlen : 0;
        m_isEmpty = false;
        return true;
    }
    // One source byte becomes at most four, as when a UTF-8 letter turns into a UCS-4 unit. With
    // this room the conversion is not stopped by a lack of space.
    const long long room = 4 * other.m_length_in_bytes + t;
    expand(m_length_in_bytes + room);
    std::uint64_t written = 0, parsed = 0;
    const ConversionResult r = convertString(
        static_cast<char_encoding>(m_encoding_type), m_buffer + m_length_in_bytes, static_cast<std::uint64_t>(room),
        &written, true, static_cast<char_encoding>(other.m_encoding_type), other.m_buffer,
        static_cast<std::uint64_t>(other.m_length_in_bytes), &parsed);
    if (r != ubxc::UC::Success) {
        // The conversion may have written over the old terminator before it failed. The length has
        // not moved, so restoring the terminator restores the text.
        std::memset(m_buffer + m_length_in_bytes, 0, t);
        return false;
    }
    // The terminator is part of written but not of the text length.
    m_length_in_bytes += static_cast<long long>(written) - t;
    m_strlen = 0;
    m_isEmpty = false;
    return true;
}

bool EncodedString::append(const char* text, Encoding encoding, long long length) {
    // The temporary takes its memory from the same allocator and is built first, so a failure at
    // this point leaves the string untouched. It also allows text to point into this string's own
    // buffer.
    const EncodedString other(text, length, encoding, m_allocator);
    return append(other);
}

bool EncodedString::append(const char* text, long long length) {
    return append(text, KELDOR_StringEncodingType::Ascii, length);
}

// The result is cached in a mutable member. Because 0 means "not counted", an encoding without
// character support goes through the switch on every call.
long long EncodedString::strlen() const {
    if (m_strlen != 0) return m_strlen;
    if (m_length_in_bytes == 0) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer());
    long long n = 0;
    switch (m_encoding_type) {
    case KELDOR_StringEncodingType::Ascii: n = m_length_in_bytes; break;
    case KELDOR_StringEncodingType::UCS2:
    // Rounding up counts an incomplete unit at the end as one character: 5 bytes give 3.
    case KELDOR_StringEncodingType::UCS2Swapped: n = (m_length_in_bytes + 1) / 2; break;
    case KELDOR_StringEncodingType::UCS4BE:
    case KELDOR_StringEncodingType::UCS4LE: n = (m_length_in_bytes + 3) / 4; break;
    case KELDOR_StringEncodingType::UTF8: {
        // Sequences by their lead bytes; a malformed or truncated one counts
        // once and ends the count.
        for (char_iterator<4> it(p, static_cast<std::size_t>(m_length_in_bytes)), end = it.end(); it != end; ++it) ++n;
        break;
    }
    case KELDOR_StringEncodingType::CESU8:
        n = static_cast<long long>(char_iterator_length(char_iterator<5>(p, static_cast<std::size_t>(m_length_in_bytes))));
        break;
    default: n = 0; break;
    }
    m_strlen = n;
    return n;
}

long long EncodedString::byteLengthInEncoding(Encoding target) const {
    // The own encoding is answered first, so it works for UCS-4 and UTF-16 too and the cases below
    // need not deal with source and target being equal.
    if (target == m_encoding_type) return m_length_in_bytes;
    const int source = m_encoding_type;
    const bool toUCS2 = target == KELDOR_StringEncodingType::UCS2 || target == KELDOR_StringEncodingType::UCS2Swapped;
    const bool toUTF8 = target == KELDOR_StringEncodingType::UTF8;
    const bool toCESU8 = target == KELDOR_StringEncodingType::CESU8;
    const bool toAscii = target == KELDOR_StringEncodingType::Ascii;
    if (!toUCS2 && !toUTF8 && !toCESU8 && !toAscii) return kUnknownLength;
    const char* text = buffer();
    const std::uint64_t length = static_cast<std::uint64_t>(m_length_in_bytes);
    switch (source) {
    case KELDOR_StringEncodingType::Ascii:
        if (toUCS2) return 2 * m_length_in_bytes;
        // The characters are code points 0 to 255, which take one or two bytes in UTF-8 and the
        // same in CESU-8. Hence one computation does for both: the bytes 61 E9 give 3.
        return static_cast<long long>(utf8ByteLength(CHAR_ENCODING_ASCII, text, length));
    case KELDOR_StringEncodingType::UCS2:
    case KELDOR_StringEncodingType::UCS2Swapped:
        if (toAscii) return strlen();
        if (toUCS2) return m_length_in_bytes;
        return static_cast<long long>(toUTF8 ? utf8ByteLength(static_cast<char_encoding>(source), text, length)
                                             : cesu8ByteLength(static_cast<char_encoding>(source), text, length));
    case KELDOR_StringEncodingType::UTF8:
        if (toAscii) return strlen();
        if (toUCS2) return ucs2Size(char_iterator<4>(text, length));
        // UTF-8 as target has returned above, which leaves CESU-8.
        return sizeIn(char_iterator<4>(text, length), true);
    case KELDOR_StringEncodingType::CESU8:
        if (toAscii) return strlen();
        if (toUCS2) return ucs2Size(char_iterator<5>(text, length));
        return static_cast<long long>(utf8ByteLength(CHAR_ENCODING_CESU8, text, length));
    default: return kUnknownLength;
    }
}

KELDOR_Retcode EncodedString::copy(char* targetbuffer, Encoding& encoding, long long buffersize,
                                   long long* bufferlength) const {
    // Without a buffer there is no room: the length is reported, nothing written.
    if (targetbuffer == nullptr) buffersize = 0;
    const long long t = terminatorWidth();
    if (targetbuffer == nullptr && m_length_in_bytes == 0 && t == 0) {
        if (bufferlength) *bufferlength = 0;
        return KELDOR_OK;
    }
    if (buffersize < t) {
        if (bufferlength) *bufferlength = m_length_in_bytes;
        return KELDOR_DATA_TRUNC;
    }
    // The cut is made in bytes. With 6 bytes of UCS-2 text, a buffer of 6 and a terminator of 2, n
    // is 4 and two characters are copied; in UTF-8 the cut can fall inside a sequence.
    const long long n = m_length_in_bytes < buffersize - t ? m_length_in_bytes : buffersize - t;
    std::memcpy(targetbuffer, buffer(), static_cast<std::size_t>(n));
    encoding = m_encoding_type;
    std::memset(targetbuffer + n, 0, static_cast<std::size_t>(t));
    if (n == m_length_in_bytes) {
        if (bufferlength) *bufferlength = n;
        return KELDOR_OK;
    }
    // The full length is reported, not the copied one, so that the caller can provide that many
    // bytes plus a terminator and try again.
    if (bufferlength) *bufferlength = m_length_in_bytes;
    return KELDOR_DATA_TRUNC;
}

KELDOR_Retcode EncodedString::convert(char* target, Encoding targetEncoding, long long buffersize,
                                      long long* bufferlength, CodePage*, bool terminate) const {
    // A negative size would turn into a huge one in the cast to an unsigned type below.
    if (buffersize < 0) buffersize = 0;
    const long long t = terminator_width(targetEncoding);
    // Without a buffer there is no room: the length is reported, nothing
    // written (only an empty text without terminator fits).
    if (target == nullptr) {
        if (bufferlength) *bufferlength = byteLengthInEncoding(targetEncoding);
        return terminate || m_length_in_bytes > 0 ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    if (terminate && buffersize < t) {
        if (bufferlength) *bufferlength = byteLengthInEncoding(targetEncoding);
        return KELDOR_DATA_TRUNC;
    }
    if (targetEncoding == m_encoding_type) {
        // copy stores the encoding through a reference; the local variable receives it here
        // because the caller already knows it.
        Encoding e = m_encoding_type;
        return copy(target, e, buffersize, bufferlength);
    }
    std::uint64_t written = 0, parsed = 0;
    const ConversionResult r =
        convertString(static_cast<char_encoding>(targetEncoding), target, static_cast<std::uint64_t>(buffersize),
                      &written, terminate, static_cast<char_encoding>(m_encoding_type), buffer(),
                      static_cast<std::uint64_t>(m_length_in_bytes), &parsed);
    switch (r) {
    case ubxc::UC::Success:
        if (bufferlength) *bufferlength = static_cast<long long>(written) - (terminate ? t : 0);
        return KELDOR_OK;
    case ubxc::UC::TargetExhausted:
        if (bufferlength) *bufferlength = byteLengthInEncoding(targetEncoding);
        // The last bytes of the buffer become the terminator, so a cut text can still be read as a
        // terminated one. "abc" into 6 bytes of little-endian UCS-2 leaves a, b and two zero
        // bytes.
        if (buffersize >= t) std::memset(target + buffersize - t, 0, static_cast<std::size_t>(t));
        return KELDOR_DATA_TRUNC;
    // bufferlength is not touched on this path, so the caller's old value remains.
    default: return KELDOR_NOT_OK;
    }
}

void EncodedString::convert(ubxc::basic_string<char>& target, Encoding targetEncoding) const {
    if (targetEncoding == m_encoding_type) {
        target.assign(buffer(), static_cast<std::size_t>(m_length_in_bytes));
        return;
    }
    // The text is built in a string of the target encoding first. If the conversion fails, append
    // leaves that string at length 0 and target becomes the empty string; no error is reported.
    EncodedString temporary(targetEncoding, m_allocator);
    temporary.append(*this);
    target.assign(temporary.buffer(), static_cast<std::size_t>(temporary.m_length_in_bytes));
}

int EncodedString::compare(const EncodedString& a, const EncodedString& b) {
    // CESU-8 is refused here although withIterator could serve it. The check covers both sides
    // before either is read.
    const auto served = [](int e) { return e >= 1 && e <= 4; };
    if (!served(a.m_encoding_type) || !served(b.m_encoding_type)) throw_invalid_character_encoding(__FILE__, __LINE__);
    if (a.m_encoding_type == KELDOR_StringEncodingType::Ascii && b.m_encoding_type == KELDOR_StringEncodingType::Ascii) {
        const int r = std::strcmp(a.buffer(), b.buffer());
        // strcmp promises only a sign, which is brought to -1, 0 or 1.
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    // The outer call picks the iterator for a, the inner one for b, so each pair of encodings gets
    // its own comparison and neither text has to be converted.
    return withIterator(a.buffer(), a.m_length_in_bytes, a.m_encoding_type, [&](auto ia) {
        return withIterator(b.buffer(), b.m_length_in_bytes, b.m_encoding_type,
                            [&](auto ib) { return char_iterator_compare(ia, ib, false); });
    });
}

bool EncodedString::startsWith(const char* prefix) const {
    const std::size_t n = std::strlen(prefix);
    const char_iterator<1> p(prefix, n);
    return withIterator(buffer(), m_length_in_bytes, m_encoding_type, [&](auto it) {
        char_iterator<1> q = p;
        // The end of the prefix ends the loop, so an empty prefix matches any text of a served
        // encoding. The end of the text is tested before it is dereferenced, so a longer prefix
        // yields false.
        for (const auto end = it.end(); q != q.end(); ++q, ++it) {
            if (it == end || *it != *q) return false;
        }
        return true;
    });
}

bool EncodedString::endsWith(const char* suffix) const {
    const long long n = static_cast<long long>(std::strlen(suffix));
    const long long characters = strlen();
    if (characters < n) return false;
    const char_iterator<1> s(suffix, static_cast<std::size_t>(n));
    return withIterator(buffer(), m_length_in_bytes, m_encoding_type, [&](auto it) {
        // Characters can differ in width, so the start of the tail is reached by stepping from the
        // front. For "Abcd" and "cd" two characters are skipped and the rest is compared.
        for (long long skip = characters - n; skip > 0; --skip) ++it;
        return char_iterator_compare(it, s, false) == 0;
    });
}

bool EncodedString::endsWithAsciiCaseInsensitive(const char* suffix) const {
    if (m_encoding_type != KELDOR_StringEncodingType::Ascii) return false;
    const long long n = static_cast<long long>(std::strlen(suffix));
    // Without this check tail would point before the buffer.
    if (m_length_in_bytes < n) return false;
    const char* tail = buffer() + m_length_in_bytes - n;
    for (long long i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(tail[i]), b = static_cast<unsigned char>(suffix[i]);
        // Adding 32 turns A-Z into a-z. Doing it by hand keeps the result independent of the
        // locale and leaves bytes above 0x7F alone.
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

ubxc::basic_ostream<char, ubxc::char_traits<char>>& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os,
                                                               const EncodedString& s) {
    const std::size_t n = static_cast<std::size_t>(s.length());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.buffer());
    switch (s.encoding()) {
    case KELDOR_StringEncodingType::Ascii: writeUtf8<1>(os, s.buffer(), n); break;
    case KELDOR_StringEncodingType::UCS2: writeUtf8<2>(os, s.buffer(), n); break;
    case KELDOR_StringEncodingType::UCS2Swapped: writeUtf8<3>(os, s.buffer(), n); break;
    // UTF-8 goes out as it is stored, without a check, so damaged sequences reach the stream
    // unchanged.
    case KELDOR_StringEncodingType::UTF8: os.write(s.buffer(), static_cast<long>(n)); break;
    case KELDOR_StringEncodingType::CESU8: writeUtf8<5>(os, s.buffer(), n); break;
    case KELDOR_StringEncodingType::UCS4BE: writeUcs4AsUtf8(os, p, n, false); break;
    case KELDOR_StringEncodingType::UCS4LE: writeUcs4AsUtf8(os, p, n, true); break;
    default: break;
    }
    return os;
}

} // namespace KELDOR

ubxc::basic_ostream<char, ubxc::char_traits<char>>& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os,
                                                               KELDOR_StringEncodingType::Encoding encoding) {
    const char* name = nullptr;
    switch (encoding) {
    case KELDOR_StringEncodingType::Ascii: name = "ASCII"; break;
    case KELDOR_StringEncodingType::UCS2: name = "UCS2 (BE)"; break;
    case KELDOR_StringEncodingType::UCS2Swapped: name = "UCS2 (LE) (native)"; break;
    case KELDOR_StringEncodingType::UTF8: name = "UTF8"; break;
    case KELDOR_StringEncodingType::CESU8: name = "CESU8"; break;
    case KELDOR_StringEncodingType::UCS4BE: name = "UCS4 (BE)"; break;
    case KELDOR_StringEncodingType::UCS4LE: name = "UCS4 (LE) (native)"; break;
    default: break;
    }
    if (name != nullptr) return os.write(name, static_cast<long>(std::strlen(name)));
    os.write("(unknown ", 9);
    // The cast selects the integer inserter; without it this operator would call itself.
    os << static_cast<long long>(encoding);
    return os.write(")", 1);
}

