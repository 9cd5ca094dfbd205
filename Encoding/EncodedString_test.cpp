// The encoded string: storage and growth, measuring, copies and
// conversions (against Python's codecs), comparison and the inserters.
#include "Encoding/EncodedString.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <sstream>
#include <string>
#include <vector>

#include "Encoding/char_encoding.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/Hex.hpp"

namespace {

using KELDOR::EncodedString;
using E = KELDOR_StringEncodingType;

using keldor::test::alloc;

// The extra bytes lie behind the text and let a test see the terminator. The count must not exceed
// the terminator's width, or the read may leave the buffer.
std::string bytes(const EncodedString& s, long long extra = 0) {
    return std::string(s.buffer(), static_cast<std::size_t>(s.length() + extra));
}

using keldor::test::textFromHex;

TEST(EncodedString, SetGrowthAndEmptiness) {
    EncodedString s("abc", E::Ascii, alloc());
    // set allocates exactly: three characters and a terminator.
    EXPECT_EQ(s.capacity(), 4);
    EXPECT_EQ(s.length(), 3);
    EXPECT_FALSE(s.isEmpty());
    EXPECT_TRUE(s.append(std::string(30, 'x').c_str(), 30));
    // 33 characters and the terminator need 34 bytes, which is more than 32, so the capacity
    // doubles once.
    EXPECT_EQ(s.capacity(), 64);
    EXPECT_EQ(s.length(), 33);
    EXPECT_EQ(s.buffer()[33], '\0');

    EncodedString big(E::Ascii, alloc());
    const std::string many(300000, 'y');
    EXPECT_TRUE(big.append(many.c_str(), static_cast<long long>(many.size())));
    // Twelve doublings of 32 end at 131072, short of the 300001 bytes needed, so the exact size is
    // taken.
    EXPECT_EQ(big.capacity(), 300001);

    EncodedString u(E::UTF8, alloc());
    EXPECT_TRUE(u.isEmpty());
    EXPECT_STREQ(u.buffer(), "");
    u.set("", 0, E::UTF8);
    // A text of length 0 is a value; only a null text or clear makes the string empty in this
    // sense.
    EXPECT_FALSE(u.isEmpty());
    u.clear(E::UTF8);
    EXPECT_TRUE(u.isEmpty());
    // A set never shrinks the buffer.
    EncodedString w("a long enough text", E::Ascii, alloc());
    // The four bytes form one UCS-4 unit and need 8 bytes with the terminator. The 19 bytes from
    // the first text are enough, so the buffer stays.
    w.set("abcd", 4, E::UCS4LE);
    EXPECT_EQ(w.capacity(), 19);
    EXPECT_EQ(bytes(w, 4), std::string("abcd\0\0\0\0", 8));
    // The length is in bytes, so this cuts through the UCS-4 unit. The wide terminator is written
    // directly behind the two remaining bytes.
    w.shrink(2);
    EXPECT_EQ(bytes(w, 4), std::string("ab\0\0\0\0", 6));
    // shrink does not lengthen: 3 is above the present length of 2 and is ignored.
    w.shrink(3);
    EXPECT_EQ(w.length(), 2);

    // Its own text in a wider encoding: a new buffer, filled before the old one goes.
    EncodedString own("abcd", E::Ascii, alloc());
    // The buffer has 5 bytes and 8 are needed, so the source lies in the block that is being
    // replaced.
    own.set(own.buffer(), 4, E::UCS4LE);
    EXPECT_EQ(bytes(own, 4), std::string("abcd\0\0\0\0", 8));

    const EncodedString copy(s, alloc());
    EXPECT_EQ(bytes(copy), bytes(s));
    const EncodedString none(u, alloc());
    // The copy of a string without value is without value as well.
    EXPECT_TRUE(none.isEmpty());

    const std::wstring wide = L"A\U0001F600";
    const EncodedString fromWide(ubxc::basic_string<wchar_t>(wide.c_str(), alloc()), alloc());
    EXPECT_EQ(fromWide.encoding(), E::UCS4LE);
    // Each wide character is one unit of four bytes, including the one above U+FFFF.
    EXPECT_EQ(fromWide.length(), 8);
}

// 1 GiB of the letter a in address space, backed by one mapped megabyte.
class RepeatedText {
public:
    // Maps the same megabyte 1024 times in a row, so a text of 1 GiB can be read while little
    // memory is used.
    RepeatedText() {
        const std::size_t chunk = 1 << 20;
        const int fd = memfd_create("encoded-string-test", 0);
        // On failure base_ stays null, and the test stops at its assertion on data().
        if (fd < 0 || ftruncate(fd, chunk) != 0) return;
        void* page = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::memset(page, 'a', chunk);
        // The contents belong to the file behind fd and outlast this mapping.
        munmap(page, chunk);
        // Reserves one continuous range first. The fixed mappings below then replace parts of a
        // range that is known to belong to this object.
        base_ = static_cast<char*>(mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (std::size_t off = 0; off < kSize; off += chunk) {
            mmap(base_ + off, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
        }
        // The mappings keep the memory alive after the descriptor is gone.
        close(fd);
    }
    ~RepeatedText() {
        // One call removes the whole range with all the pieces mapped into it.
        if (base_ != nullptr) munmap(base_, kSize);
    }
    const char* data() const { return base_; }
    // 2^30 is 0x40000000, one byte more than the longest text a string takes.
    static constexpr std::size_t kSize = std::size_t(1) << 30;

private:
    char* base_ = nullptr;
};

TEST(EncodedString, LengthLimit) {
    const RepeatedText text;
    ASSERT_NE(text.data(), nullptr);
    EncodedString s("keep", E::Ascii, alloc());
    // An ASCII text with a given length is measured without reading it, and the limit is checked
    // before any allocation. The old text must therefore survive.
    EXPECT_THROW(s.set(text.data(), 0x40000000, E::Ascii), ubxc::invalid_argument);
    EXPECT_EQ(bytes(s), "keep");
    // Among the negative lengths only -3 has a meaning.
    EXPECT_THROW(s.set("x", -2, E::Ascii), ubxc::invalid_argument);
    EXPECT_EQ(bytes(s), "keep");
}

TEST(EncodedString, AllocationFailures) {
    keldor::test::FaultAllocator fa;
    {
        EncodedString s("abc", E::Ascii, fa);
        // A rounded-up growth that fails is retried once with the exact size
        // (the first request holds the appended text).
        fa.failAt(2);
        EXPECT_TRUE(s.append("defgh", 5));
        EXPECT_TRUE(fa.failureHit());
        EXPECT_EQ(s.capacity(), 9);
        EXPECT_EQ(bytes(s), "abcdefgh");
        // When the exact request fails too, the string is unchanged.
        fa.failFrom(1);
        // Here the very first request fails, the one for the temporary, so s has not been touched
        // when the exception leaves append.
        EXPECT_THROW(s.append("ijklmnop", 8), ubxc::bad_alloc);
        EXPECT_THROW(s.set("a text longer than the buffer", -3, E::Ascii), ubxc::bad_alloc);
        fa.failAt(0);
        EXPECT_EQ(bytes(s), "abcdefgh");
        EXPECT_EQ(s.capacity(), 9);
    }
    // s has been destroyed at the end of the inner block, so a block still counted here would be a
    // leak, one left by a failed growth included.
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

TEST(EncodedString, CharacterCountsAndByteLengths) {
    // The bytes are the letter A and U+10000 as a surrogate pair of three bytes each. That is 2
    // characters, 1 + 4 bytes in UTF-8 and 2 + 4 in UCS-2.
    const EncodedString cesu(textFromHex("41eda080edb080").c_str(), E::CESU8, alloc());
    EXPECT_EQ(cesu.strlen(), 2);
    EXPECT_EQ(cesu.byteLengthInEncoding(E::UTF8), 5);
    EXPECT_EQ(cesu.byteLengthInEncoding(E::UCS2), 6);
    EXPECT_EQ(cesu.byteLengthInEncoding(E::UCS4LE), -4);
    const EncodedString ucs2(std::string("\0a\0b\0c", 6).c_str(), 6, E::UCS2, alloc());
    EXPECT_EQ(ucs2.strlen(), 3);
    EXPECT_EQ(ucs2.byteLengthInEncoding(E::UCS2Swapped), 6);
    EXPECT_EQ(ucs2.byteLengthInEncoding(E::Ascii), 3);
    // Characters of one, two and four bytes. CESU-8 needs 1 + 2 + 6 = 9 and UCS-2 needs 2 + 2 + 4
    // = 8.
    const EncodedString utf8("a\xC3\xA9\xF0\x9F\x98\x80", E::UTF8, alloc());
    EXPECT_EQ(utf8.strlen(), 3);
    EXPECT_EQ(utf8.byteLengthInEncoding(E::CESU8), 9);
    EXPECT_EQ(utf8.byteLengthInEncoding(E::UCS2), 8);
    // The byte E9 is the character U+00E9 and takes two bytes in UTF-8.
    const EncodedString ascii("a\xE9", E::Ascii, alloc());
    EXPECT_EQ(ascii.byteLengthInEncoding(E::UTF8), 3);
    EXPECT_EQ(ascii.byteLengthInEncoding(E::UCS2Swapped), 4);
    // UTF-16 has no descriptor. The length comes from the search for a two-byte terminator, the
    // characters stay uncounted and no other length can be given.
    const EncodedString utf16(std::string("a\0b\0\0\0", 6).c_str(), E::UTF16LE, alloc());
    EXPECT_EQ(utf16.length(), 4);
    EXPECT_EQ(utf16.strlen(), 0);
    EXPECT_EQ(utf16.byteLengthInEncoding(E::UTF8), -4);
    // Every measured length is what the conversion writes.
    for (E::Encoding target : {E::Ascii, E::UCS2, E::UCS2Swapped, E::UTF8, E::CESU8}) {
        for (const EncodedString* s : {&cesu, &ucs2, &utf8, &ascii}) {
            // The CESU-8 and UTF-8 texts hold a character above 255, which has no ASCII form, so
            // their conversion would not succeed.
            if (target == E::Ascii && s != &ucs2 && s != &ascii) continue;
            std::vector<char> out(64);
            // The starting value is no valid length, so a conversion that forgot to report one
            // would be noticed.
            long long written = -1;
            ASSERT_EQ(s->convert(out.data(), target, 64, &written, nullptr, false), KELDOR_OK);
            EXPECT_EQ(written, s->byteLengthInEncoding(target)) << s->encoding() << " to " << target;
        }
    }
}

TEST(EncodedString, CopyAndConvertIntoBuffers) {
    const EncodedString ucs2(std::string("\0a\0b\0c", 6).c_str(), 6, E::UCS2, alloc());
    char out[8];
    long long length = 0;
    E::Encoding e = E::Unknown;
    // The filler makes visible which bytes copy has written.
    std::memset(out, 'x', sizeof out);
    // Two of the 6 bytes go to the terminator, which leaves room for two of the three characters.
    // The reported length is still that of the whole text.
    EXPECT_EQ(ucs2.copy(out, e, 6, &length), KELDOR_DATA_TRUNC);
    EXPECT_EQ(std::string(out, 6), std::string("\0a\0b\0\0", 6));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(e, E::UCS2);
    EXPECT_EQ(ucs2.copy(out, e, 8, &length), KELDOR_OK);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(ucs2.copy(out, e, 1, &length), KELDOR_DATA_TRUNC);
    EXPECT_EQ(ucs2.copy(out, e, 8, nullptr), KELDOR_OK);

    const EncodedString ascii("abc", E::Ascii, alloc());
    // One byte cannot hold the terminator, so nothing is converted and only the needed length is
    // reported.
    EXPECT_EQ(ascii.convert(out, E::UCS2, 1, &length, nullptr, true), KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(ascii.convert(out, E::UCS2Swapped, 6, &length, nullptr, true), KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(out, 6), std::string("a\0b\0\0\0", 6));
    EXPECT_EQ(ascii.convert(out, E::UCS2Swapped, 8, &length, nullptr, true), KELDOR_OK);
    EXPECT_EQ(length, 6);
    const EncodedString bad("\xC0\x80", 2, E::CESU8, alloc());
    // A low surrogate without its high half has no UTF-8 form.
    const EncodedString lone(std::string("\xDC\x00", 2).c_str(), 2, E::UCS2, alloc());
    // The odd value shows that a failed conversion leaves the caller's length alone.
    length = 77;
    EXPECT_EQ(lone.convert(out, E::UTF8, 8, &length, nullptr, true), KELDOR_NOT_OK);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(ascii.convert(out, E::UTF16BE, 8, &length, nullptr, true), KELDOR_NOT_OK);
    // A negative size counts as no room at all, and the needed length is still reported.
    EXPECT_EQ(ascii.convert(out, E::UCS2, -1, &length, nullptr, false), KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 6);
    // Without a buffer there is no room, whatever size is given: the
    // length is reported and nothing is written.
    for (E::Encoding target : {E::UCS2, E::Ascii}) {
        length = 0;
        EXPECT_EQ(ascii.convert(nullptr, target, 16, &length, nullptr, true), KELDOR_DATA_TRUNC);
        EXPECT_EQ(length, target == E::UCS2 ? 6 : 3);
        EXPECT_EQ(ascii.convert(nullptr, target, 16, &length, nullptr, false), KELDOR_DATA_TRUNC);
    }
    EXPECT_EQ(ucs2.copy(nullptr, e, 8, &length), KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 6);
}

TEST(EncodedString, AppendAndConvertAcrossEncodingsLikePython) {
    // Python supplies the expected bytes. It has no CESU-8 codec, so the helper encodes each
    // UTF-16 unit on its own as UTF-8, which turns a surrogate pair into two sequences of three
    // bytes.
    const char* program = R"PY(
def cesu8(s):
    u = s.encode('utf-16-be', 'surrogatepass')
    return b''.join(u[i:i+2].decode('utf-16-be', 'surrogatepass').encode('utf-8', 'surrogatepass') for i in range(0, len(u), 2))
s = 'Gr\xfc\xdfe \u20ac \U0001F600!'
print(s.encode('utf-16-be').hex(), s.encode('utf-16-le').hex(), s.encode('utf-8').hex(), cesu8(s).hex(),
      s.encode('utf-32-be').hex(), s.encode('utf-32-le').hex())
)PY";
    std::istringstream in(keldor::test::runPython(program));
    // The order must match the order in which the program prints its forms, since both are reached
    // by the same index.
    const E::Encoding encodings[] = {E::UCS2, E::UCS2Swapped, E::UTF8, E::CESU8, E::UCS4BE, E::UCS4LE};
    std::vector<std::string> forms;
    for (std::string hex; in >> hex;) forms.push_back(textFromHex(hex));
    ASSERT_EQ(forms.size(), 6u);
    for (int from = 0; from < 6; ++from) {
        const EncodedString source(forms[from].data(), static_cast<long long>(forms[from].size()), encodings[from], alloc());
        for (int to = 0; to < 6; ++to) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            const bool ucs4From = from >= 4, ucs4To = to >= 4;
            // UTF-8 and CESU-8 convert to and from everything here. UCS-4 pairs with UCS-2 only in
            // the same byte order, and the two UCS-4 orders do not convert into each other. From 5
            // (UCS4LE), target 1 (UCS2Swapped) passes because 5 - 4 = 1, while target 0 does not.
            const bool supported = !(ucs4From && ucs4To && from != to) && !(ucs4From && to < 2 && to != from - 4) &&
                                   !(ucs4To && from < 2 && from != to - 4);
            EncodedString target("<", E::Ascii, alloc());
            // Drops the first text and sets the encoding, so the append starts from length 0 with
            // a buffer in place.
            target.set(nullptr, 0, encodings[to]);
            EXPECT_EQ(target.append(source), supported);
            if (supported) {
                EXPECT_EQ(bytes(target), forms[to]);
            }
            ubxc::basic_string<char> out(alloc());
            source.convert(out, encodings[to]);
            // This convert reports no failure; an unsupported pair shows as an empty result.
            EXPECT_EQ(std::string(out.data(), out.size()), supported ? forms[to] : std::string());
        }
    }
    // Appending to itself and the cached count across appends.
    EncodedString self("ab", E::UTF8, alloc());
    // This call fills the cache, so that the next append has a count to add to.
    EXPECT_EQ(self.strlen(), 2);
    EXPECT_TRUE(self.append(self));
    EXPECT_EQ(bytes(self), "abab");
    EXPECT_EQ(self.strlen(), 4);
    // Without an encoding the bytes are taken as ASCII, so E9 arrives as the two bytes C3 A9.
    // After a conversion the count starts afresh and gives 5 characters for 6 bytes.
    EXPECT_TRUE(self.append("\xE9", 1));
    EXPECT_EQ(bytes(self), "abab\xC3\xA9");
    EXPECT_EQ(self.strlen(), 5);
    EncodedString keep("ok", E::Ascii, alloc());
    // U+0141 lies above 255 and cannot be stored in an ASCII string.
    const EncodedString above(std::string("\x01\x41", 2).c_str(), 2, E::UCS2, alloc());
    EXPECT_FALSE(keep.append(above));
    // The extra byte checks that the terminator is back in place after the failed append.
    EXPECT_EQ(bytes(keep, 1), std::string("ok\0", 3));
}

TEST(EncodedString, AsciiTextOfAGivenLengthKeepsItsZeroBytes) {
    // A statement text passed with its length may hold zero bytes; only the
    // terminated form (-3) ends at the first one.
    const std::string text("SELECT 1\0-- \xE9", 14);
    const EncodedString whole(text.data(), static_cast<long long>(text.size()), E::Ascii, alloc());
    EXPECT_EQ(bytes(whole), text);
    EXPECT_EQ(whole.strlen(), 14);
    EXPECT_EQ(bytes(EncodedString(text.data(), -3, E::Ascii, alloc())), "SELECT 1");
    for (const E::Encoding target : {E::UTF8, E::CESU8}) {
        EncodedString sql(target, alloc());
        EXPECT_TRUE(sql.append(text.data(), E::Ascii, static_cast<long long>(text.size())));
        // One byte more than the source, because E9 takes two bytes here.
        EXPECT_EQ(bytes(sql), std::string("SELECT 1\0-- \xC3\xA9", 15));
    }
}

// A text with a length is stored whole in every encoding, with zero
// characters and damaged sequences inside; only the terminated form ends at
// the first zero character. containsNul finds a zero character, never a zero
// byte that is half of another one.
TEST(EncodedString, TextOfAGivenLengthIsKeptWhole) {
    struct Case {
        E::Encoding encoding;
        std::string text;
        std::size_t terminatedAt;  // bytes of the terminated form
        bool nul;
    };
    // In the UCS-2 row without a NUL the units are 0061, 0100 and 0062: the adjacent zero bytes
    // belong to different characters. The terminated form must run past them to the full 6 bytes.
    // The big-endian UCS-4 row tests the same with wider units.
    const Case cases[] = {
        {E::UTF8, std::string("DELETE FROM t\0 WHERE k = 5", 26), 13, true},
        {E::UTF8, std::string("\xC3\xA9\0\xF0\x9F\x98\x80", 7), 2, true},
        {E::UTF8, "a\xFF" "b", 3, false},
        {E::UTF8, "a\xC3", 2, false},
        {E::CESU8, std::string("x\0\xED\xA0\x80\xED\xB0\x80", 8), 1, true},
        {E::UCS2, std::string("\0a\0\0\0b", 6), 2, true},
        {E::UCS2, std::string("\0a\x01\0\0b", 6), 6, false},
        {E::UCS2Swapped, std::string("a\0\0\0b\0", 6), 2, true},
        {E::UCS4LE, std::string("a\0\0\0\0\0\0\0b\0\0\0", 12), 4, true},
        {E::UCS4BE, std::string("\0\0\x01\0\0\0\0b", 8), 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(keldor::test::toHex(c.text) + " in " + std::to_string(c.encoding));
        const EncodedString whole(c.text.data(), static_cast<long long>(c.text.size()), c.encoding, alloc());
        EXPECT_EQ(bytes(whole), c.text);
        EXPECT_EQ(whole.containsNul(), c.nul);
        EncodedString set(E::Ascii, alloc());
        set.set(c.text.data(), static_cast<long long>(c.text.size()), c.encoding);
        EXPECT_EQ(bytes(set), c.text);
        // The terminated form needs its terminator after the text.
        const std::string terminated = c.text + std::string(4, '\0');
        const EncodedString cut(terminated.data(), -3, c.encoding, alloc());
        EXPECT_EQ(bytes(cut), c.text.substr(0, c.terminatedAt));
    }
    // Appended into the travel encoding, a zero character stays and the text
    // after it follows.
    const std::string sql("DELETE FROM t\0 WHERE k = \xC3\xA9", 27);
    EncodedString travel(E::CESU8, alloc());
    ASSERT_TRUE(travel.append(sql.data(), E::UTF8, static_cast<long long>(sql.size())));
    EXPECT_EQ(bytes(travel), sql);
    EXPECT_TRUE(travel.containsNul());
    // 27 bytes, of which the last two form one character; the zero byte counts as a character.
    EXPECT_EQ(travel.strlen(), 26);
    // A damaged sequence inside a text of a given length fails the
    // conversion instead of yielding the text before it.
    EncodedString damaged(E::CESU8, alloc());
    EXPECT_FALSE(damaged.append("ab\xFF" "cd", E::UTF8, 5));
    EXPECT_EQ(damaged.length(), 0);
    // The terminator is not part of the text and must not be reported, neither from a buffer nor
    // from the shared empty text.
    EXPECT_FALSE(EncodedString("", 0, E::UTF8, alloc()).containsNul());
    EXPECT_FALSE(EncodedString(E::UCS2, alloc()).containsNul());
}

// A terminated text ends at its terminator only: a damaged sequence before
// it stays in the text, and the conversion into the other travel encoding
// fails instead of sending the text before it (a statement without its WHERE
// clause).
TEST(EncodedString, TerminatedTextKeepsItsDamagedSequences) {
    // The UTF-8 rows hold a lead byte without its followers, a byte that UTF-8 does not use and a
    // cut sequence of two. The CESU-8 rows hold a lone low surrogate and a four-byte sequence, a
    // form that CESU-8 does not have.
    const struct {
        E::Encoding encoding;
        const char* text;
    } cases[] = {
        {E::UTF8, "DELETE FROM t\n-- caf\xE9\nWHERE id = 5"},
        {E::UTF8, "DELETE FROM t \xFF WHERE id = 5"},
        {E::UTF8, "DELETE FROM t\n-- \xC3\nWHERE id = 5"},
        {E::CESU8, "DELETE FROM t\n-- \xED\xB0\x80\nWHERE id = 5"},
        {E::CESU8, "DELETE FROM t\n-- \xF0\x9F\x98\x80\nWHERE id = 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(keldor::test::toHex(c.text));
        const EncodedString text(c.text, c.encoding, alloc());
        EXPECT_EQ(bytes(text), std::string(c.text));
        EncodedString set(E::Ascii, alloc());
        set.set(c.text, -3, c.encoding);
        EXPECT_EQ(bytes(set), std::string(c.text));
        // In its own encoding the text is copied whole.
        for (E::Encoding travel : {E::CESU8, E::UTF8}) {
            EncodedString sent(travel, alloc());
            // Equal encodings append by copying bytes, so damage goes unnoticed there; the other
            // direction has to decode the text and must fail.
            const bool same = travel == c.encoding;
            EXPECT_EQ(sent.append(c.text, c.encoding, -3), same) << travel;
            EXPECT_EQ(bytes(sent), same ? std::string(c.text) : std::string()) << travel;
        }
    }
}

TEST(EncodedString, ComparisonAndAffixes) {
    const EncodedString ascii("Abc", E::Ascii, alloc());
    const EncodedString utf8("Abc", E::UTF8, alloc());
    const EncodedString ucs2(std::string("\0A\0b\0c\0d", 8).c_str(), 8, E::UCS2, alloc());
    const EncodedString cesu("Abc", E::CESU8, alloc());
    const EncodedString ucs4(std::string("A\0\0\0", 4).c_str(), 4, E::UCS4LE, alloc());
    EXPECT_EQ(EncodedString::compare(ascii, utf8), 0);
    // The shorter text is a prefix of the longer one and sorts before it.
    EXPECT_LT(EncodedString::compare(utf8, ucs2), 0);
    EXPECT_GT(EncodedString::compare(ucs2, ascii), 0);
    EXPECT_TRUE(ascii < ucs2);
    EXPECT_TRUE(ascii == utf8);
    // CESU-8 is refused on the left and UCS-4 on the right, so both operands are seen to be
    // checked.
    EXPECT_THROW(EncodedString::compare(cesu, ascii), support::UC::invalid_character_encoding);
    EXPECT_THROW(EncodedString::compare(ascii, ucs4), support::UC::invalid_character_encoding);

    // Unlike compare, the affix tests serve CESU-8.
    EXPECT_TRUE(cesu.startsWith(""));
    EXPECT_TRUE(ucs2.startsWith("Abc"));
    EXPECT_FALSE(ucs2.startsWith("Abcde"));
    EXPECT_FALSE(utf8.startsWith("b"));
    // The encoding is looked at before the prefix, so even an empty prefix does not hide an
    // encoding that is not served.
    EXPECT_THROW(ucs4.startsWith(""), support::UC::invalid_character_encoding);
    EXPECT_TRUE(ucs2.endsWith("cd"));
    EXPECT_FALSE(ucs2.endsWith("Cd"));
    EXPECT_FALSE(ascii.endsWith("xAbc"));
    EXPECT_THROW(ucs4.endsWith("A"), support::UC::invalid_character_encoding);
    const EncodedString key("SSLKEYPASSWORD", E::Ascii, alloc());
    EXPECT_TRUE(key.endsWithAsciiCaseInsensitive("password"));
    // The same bytes marked as UTF-8 are not searched at all.
    EXPECT_FALSE(EncodedString("SSLKEYPASSWORD", E::UTF8, alloc()).endsWithAsciiCaseInsensitive("password"));
    EXPECT_FALSE(key.endsWithAsciiCaseInsensitive("a longer suffix than the key"));
}

TEST(EncodedString, Inserters) {
    ubxc::basic_ostringstream<char> os(alloc());
    // Each text reaches the stream as UTF-8 whatever its own encoding. The CESU-8 pair D83D DE00
    // and the UCS-4 value 0x1F600 must come out as the same four bytes.
    os << EncodedString("caf\xE9", E::Ascii, alloc()) << '|'
       << EncodedString(std::string("\x20\xAC\0x", 4).c_str(), 4, E::UCS2, alloc()) << '|'
       << EncodedString(textFromHex("41eda0bdedb880").c_str(), E::CESU8, alloc()) << '|'
       << EncodedString(std::string("\0\x01\xF6\x00", 4).c_str(), 4, E::UCS4BE, alloc()) << '|';
    // UTF-16 and Unknown have no name in the inserter and appear with their numbers.
    os << E::UTF8 << ',' << E::UCS2Swapped << ',' << E::UCS4BE << ',' << E::UTF16LE << ',' << E::Unknown;
    EXPECT_EQ(std::string(os.c_str()), "caf\xC3\xA9|\xE2\x82\xACx|A\xF0\x9F\x98\x80|\xF0\x9F\x98\x80|"
                                       "UTF8,UCS2 (LE) (native),UCS4 (BE),(unknown 7),(unknown 0)");
}

} // namespace
