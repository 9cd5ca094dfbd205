// Code-point iterators, the UTF-8 output iterator and the CESU-8 producer,
// checked against Python's codecs and against malformed input.
#include "Encoding/char_encoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"
#include "ubx/impl/memory.hpp"

namespace {

using namespace support::UC;
using Bytes = std::vector<unsigned char>;

// Runs byte buffers through the code-point iterators and the UTF-8 and CESU-8 output iterators and
// compares the collected results. Python prints each sample in several encodings, and those bytes
// serve both as input and as expected output; malformed and cut text uses hand-written bytes. The
// templated helpers drain an iterator into a vector, so one comparison shows both the values and
// the place where the walk stopped. The last tests cover comparing, trimming, string building and
// the exception's error data.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A malformed character adds one 0: in CESU-8 the dereference already moves the iterator to its
// end, where the advance that follows does nothing.
template <int N>
std::vector<std::uint32_t> codePoints(const Bytes& b) {
    std::vector<std::uint32_t> out;
    char_iterator<N> it(b.data(), b.size());
    for (const char_iterator<N> end = it.end(); it != end; ++it) out.push_back(*it);
    return out;
}

template <int N>
Bytes cesu8Of(const Bytes& b) {
    const char_iterator<N> begin(b.data(), b.size());
    const cesu8_iterator<N> first(begin, begin.end());
    // copy writes without a bound, so the buffer is sized first and cut to the written length
    // afterwards. Six bytes for each input byte is more than enough: a Latin-1 byte gives at most
    // 2, a four-byte character at most 6.
    Bytes out(6 * b.size() + 1);
    out.resize(static_cast<std::size_t>(ubxc::copy(first, first.end(), out.data()) - out.data()));
    return out;
}

template <int N>
Bytes utf8Of(const Bytes& b) {
    const char_iterator<N> begin(b.data(), b.size());
    Bytes out;
    for (utf8_iterator<N> it(begin, begin.end()), end = it.end(); it != end; ++it) out.push_back(*it);
    return out;
}

// units holds the UTF-16 units, which differ from points only for characters above U+FFFF: U+1F600
// is one point but the two units D83D and DE00. A sample without a Latin-1 form gets no latin1
// entry in bytes.
struct Forms {
    std::vector<std::uint32_t> points;
    std::vector<std::uint32_t> units;
    std::map<std::string, Bytes> bytes;
};

TEST(Iterators, AgainstPythonCodecs) {
    // The raw literal leaves the backslash escapes to Python. cesu8 encodes each UTF-16 unit by
    // itself, so U+1F600 becomes ED A0 BD ED B8 80. The samples include both sides of the length
    // change at U+0800, both sides of the surrogate range, and the first and last characters that
    // need a pair.
    const char* program = R"PY(
def cesu8(s):
    u = s.encode('utf-16-be', 'surrogatepass')
    return b''.join(u[i:i+2].decode('utf-16-be', 'surrogatepass').encode('utf-8', 'surrogatepass') for i in range(0, len(u), 2))
samples = ['Abc', 'caf\xe9 \xff\x80', '\u07ff\u0800\u20ac\ud7ff\ue000\uffff', '\U00010000x\U0001F600\U0010FFFF',
           'a\u0141\U0001D11E\u00e9']
for s in samples:
    u16 = s.encode('utf-16-be')
    print(' '.join(['%x' % ord(c) for c in s]), '|', ' '.join('%x' % int.from_bytes(u16[i:i+2], 'big') for i in range(0, len(u16), 2)), '|',
          s.encode('latin-1').hex() if all(ord(c) < 256 for c in s) else '-', u16.hex(), s.encode('utf-16-le').hex(),
          s.encode('utf-8').hex(), cesu8(s).hex(), s.encode('utf-32-be').hex(), s.encode('utf-32-le').hex())
)PY";
    std::istringstream lines(keldor::test::runPython(program));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        Forms f;
        std::string w;
        while (fields >> w && w != "|") f.points.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
        while (fields >> w && w != "|") f.units.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
        // The names must stand in the order in which the program prints its fields.
        for (const char* name : {"latin1", "u16be", "u16le", "utf8", "cesu8", "u32be", "u32le"}) {
            fields >> w;
            if (w != "-") f.bytes[name] = fromHex(w);
        }
        // std::map keeps this reference valid even if a later lookup with [] inserts an entry.
        const Bytes& cesu = f.bytes["cesu8"];
        EXPECT_EQ(codePoints<2>(f.bytes["u16be"]), f.units);
        EXPECT_EQ(codePoints<3>(f.bytes["u16le"]), f.units);
        EXPECT_EQ(codePoints<4>(f.bytes["utf8"]), f.points);
        EXPECT_EQ(codePoints<5>(cesu), f.points);
        EXPECT_EQ(codePoints<8>(f.bytes["u32be"]), f.points);
        EXPECT_EQ(codePoints<9>(f.bytes["u32le"]), f.points);
        EXPECT_EQ(char_iterator_length(char_iterator<5>(cesu.data(), cesu.size())), f.points.size());
        EXPECT_EQ(cesu8Of<2>(f.bytes["u16be"]), cesu);
        EXPECT_EQ(cesu8Of<3>(f.bytes["u16le"]), cesu);
        EXPECT_EQ(cesu8Of<4>(f.bytes["utf8"]), cesu);
        EXPECT_EQ(cesu8Of<8>(f.bytes["u32be"]), cesu);
        EXPECT_EQ(cesu8Of<9>(f.bytes["u32le"]), cesu);
        // UCS-2 units go out one by one, so the UTF-8 output of UCS-2 text
        // with pairs is its CESU-8 form.
        EXPECT_EQ(utf8Of<2>(f.bytes["u16be"]), cesu);
        EXPECT_EQ(utf8Of<3>(f.bytes["u16le"]), cesu);
        EXPECT_EQ(utf8Of<5>(cesu), f.bytes["utf8"]);
        if (f.bytes.count("latin1")) {
            EXPECT_EQ(codePoints<1>(f.bytes["latin1"]), f.points);
            EXPECT_EQ(cesu8Of<1>(f.bytes["latin1"]), cesu);
            EXPECT_EQ(utf8Of<1>(f.bytes["latin1"]), f.bytes["utf8"]);
        }
    }
    // Empty or short output from Python would otherwise pass unnoticed.
    EXPECT_EQ(count, 5);
}

TEST(Iterators, MalformedText) {
    // A truncated UTF-8 character reads as 0 and one advance ends the walk.
    const Bytes truncated = {0x41, 0xE2, 0x82};
    char_iterator<4> u(truncated.data(), truncated.size());
    ++u;
    EXPECT_EQ(*u, 0u);
    ++u;
    EXPECT_TRUE(u == u.end());
    // Malformed UTF-8 ends the walk: overlong, surrogate, beyond U+10FFFF,
    // five bytes, a continuation byte that is not 10xxxxxx.
    for (const Bytes& bad : {Bytes{0x41, 0xC0, 0x80, 0x42}, Bytes{0x41, 0xED, 0xA0, 0x80, 0x42},
                             Bytes{0x41, 0xF4, 0x90, 0x80, 0x80, 0x42}, Bytes{0x41, 0xF8, 0x88, 0x80, 0x80, 0x80},
                             Bytes{0x41, 0xC3, 0x41, 0x42}}) {
        EXPECT_EQ(codePoints<4>(bad), (std::vector<std::uint32_t>{0x41, 0}));
        EXPECT_EQ(cesu8Of<4>(bad), (Bytes{0x41, 0x00}));
    }
    // CESU-8: a lone low surrogate ends the walk at once.
    const Bytes loneLow = {0xED, 0xB0, 0x80, 0x41};
    char_iterator<5> c(loneLow.data(), loneLow.size());
    EXPECT_EQ(*c, 0u);
    // No advance was needed: the dereference itself moved c, unlike in the UTF-8 walk above.
    EXPECT_TRUE(c == c.end());
    const Bytes invalidLead = {0x41, 0x42, 0x80, 0x41};
    // Counts 41, 42 and the malformed 80 once each; the 41 behind it is not reached.
    EXPECT_EQ(char_iterator_length<5>(char_iterator<5>(invalidLead.data(), invalidLead.size())), 3u);
    const Bytes pair = {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80};
    char_iterator<5> p(pair.data(), pair.size());
    // The two three-byte sequences D800 and DC00 join into one code point, 0x10000 + (0 << 10) +
    // 0, and a single advance passes all six bytes.
    EXPECT_EQ(*p, 0x10000u);
    ++p;
    EXPECT_TRUE(p == p.end());
    EXPECT_EQ(utf8Of<5>(pair), (Bytes{0xF0, 0x90, 0x80, 0x80}));
    // A high surrogate at the end of the range counts as truncated and gives one zero byte;
    // followed by 0x42 it is malformed, and the output stops without one.
    EXPECT_EQ(utf8Of<5>(Bytes{0x41, 0xED, 0xA0, 0x80}), (Bytes{0x41, 0x00}));
    EXPECT_EQ(utf8Of<5>(Bytes{0x41, 0xED, 0xA0, 0x80, 0x42}), (Bytes{0x41}));
    // UCS-4 values beyond U+10FFFF cannot be produced: one zero byte ends the output.
    EXPECT_EQ(cesu8Of<8>(Bytes{0, 0, 0, 0x41, 0, 0x11, 0, 0, 0, 0, 0, 0x42}), (Bytes{0x41, 0x00}));
    // UCS-4 byte orders and a trailing partial unit.
    const Bytes four = {0x00, 0x00, 0x00, 0x41, 0x00};
    EXPECT_EQ(codePoints<8>(four), (std::vector<std::uint32_t>{0x41, 0}));
    // The same four leading bytes as above, read from the other end; the iterator itself does not
    // limit the value to U+10FFFF.
    EXPECT_EQ(codePoints<9>(Bytes{0x00, 0x00, 0x00, 0x41}), (std::vector<std::uint32_t>{0x41000000}));
    EXPECT_EQ(cesu8Of<2>(Bytes{0xD8, 0x3D}), (Bytes{0xED, 0xA0, 0xBD}));
    EXPECT_EQ(utf8Of<2>(Bytes{0x20, 0xAC}), (Bytes{0xE2, 0x82, 0xAC}));
    EXPECT_EQ(cesu8Of<1>(Bytes{}), Bytes{});
}

TEST(Iterators, CompareAndTrim) {
    const Bytes abc = {0x61, 0x62, 0x63}, ABC = {0x41, 0x42, 0x43}, ab = {0x61, 0x62};
    using U = char_iterator<4>;
    using A = char_iterator<1>;
    EXPECT_EQ(char_iterator_compare(U(abc.data(), abc.size()), A(ABC.data(), ABC.size()), false), 1);
    EXPECT_EQ(char_iterator_compare(U(abc.data(), abc.size()), A(ABC.data(), ABC.size()), true), 0);
    EXPECT_EQ(char_iterator_compare(U(ab.data(), ab.size()), A(abc.data(), abc.size()), false), -1);
    EXPECT_EQ(char_iterator_compare(U(abc.data(), abc.size()), A(ab.data(), ab.size()), false), 1);
    const Bytes ucs2 = {0x00, 0xE9};
    const Bytes latin = {0xE9};
    EXPECT_EQ(char_iterator_compare(char_iterator<2>(ucs2.data(), ucs2.size()), A(latin.data(), latin.size()), false), 0);

    struct Case {
        Bytes text;
        // Bytes left after trimming blanks. In the last case the malformed 80 ends the walk while
        // the run from byte 1 is open, so that run counts as trailing and one byte is kept.
        std::size_t kept;
    };
    const Case cases[] = {{{0x41, 0x42, 0x20, 0x20}, 2}, {{0x20, 0x20, 0x20}, 0}, {{0x41, 0x20, 0x42}, 3},
                          {{}, 0}, {{0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80, 0x20}, 6}, {{0x41, 0x20, 0x80, 0x41}, 1}};
    for (const Case& c : cases) {
        const char_iterator<5> range(c.text.data(), c.text.size());
        const char_iterator<5> t = trim<5>(range, 0x20);
        EXPECT_EQ(t.position(), c.text.data());
        EXPECT_EQ(static_cast<std::size_t>(t.end_position() - c.text.data()), c.kept);
    }
}

TEST(Iterators, Cesu8StringsAndLengths) {
    const Bytes text = {0x41, 0xE9};
    const char_iterator<1> begin(text.data(), text.size());
    const cesu8_iterator<1> first(begin, begin.end());
    ubxc::basic_string<char> s = cesu8_string(first, first.end(), ubxc::allocator::internal_global_allocator());
    EXPECT_EQ(std::string(s.data(), s.size()), "A\xC3\xA9");
    // first still stands at the start because cesu8_string took it by value, so the same three
    // bytes are added again.
    cesu8_append(s, first, first.end());
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(cesu8_character_length(0x7F), 1u);
    EXPECT_EQ(cesu8_character_length(0x7FF), 2u);
    EXPECT_EQ(cesu8_character_length(0xFFFF), 3u);
    EXPECT_EQ(cesu8_character_length(0x1F600), 6u);
    EXPECT_EQ(terminator_width(3), 2u);
    EXPECT_EQ(terminator_width(9), 4u);
    // 12 is not one of the listed encodings and gets the one-byte default.
    EXPECT_EQ(terminator_width(12), 1u);
}

TEST(Exceptions, InvalidEncodingCarriesItsCode) {
    try {
        throw_invalid_character_encoding("here", 7);
        FAIL() << "nothing thrown";
    } catch (const invalid_character_encoding& e) {
        EXPECT_EQ(e.error_no(), 200901);
        EXPECT_STREQ(e.what(), "Invalid character encoding");
        EXPECT_EQ(e.line(), 7);
    }
    EXPECT_STREQ(support__ERR_SUPPORT_INVALID_CHARACTER_ENCODING().name(), "ERR_SUPPORT_INVALID_CHARACTER_ENCODING");
}

} // namespace
