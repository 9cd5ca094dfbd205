// UTF-16 strings and memory: against glibc's byte routines over ASCII text,
// bounds-checked copies over small tables, and word-at-a-time scans against
// guard pages.
#include "crt/i18n/qevu16/u16_str.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "crt/i18n/qevu16/u16_testing.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/GuardPageBuffer.hpp"

using namespace u16test;
using keldor::test::GuardPageBuffer;

namespace {

// Every length at every alignment, with the terminator against a guard page:
// the word loop must find it and must not read the page after it.
TEST(U16Str, LengthsAtEveryAlignmentStopAtTheTerminator) {
    for (size_t len = 0; len < 40; ++len) {
        for (size_t pad = 0; pad < 8; ++pad) {
            GuardPageBuffer buf((len + 1) * 2 + pad * 2);
            auto* s = reinterpret_cast<CHAR_T*>(buf.data() + pad * 2);
            // The first unit is 0x0100, so a scan that looked for a zero byte instead of a zero
            // unit would stop too early.
            for (size_t i = 0; i < len; ++i)
                s[i] = static_cast<CHAR_T>(0x0100 + i);  // low byte 0 on purpose
            // This is the last unit of the buffer, so a read of a further word would touch the
            // guard page.
            s[len] = 0;
            EXPECT_EQ(strlenU16(s), len);
            // The bound len + 1 still takes in the terminator, len ends just before it, and len -
            // 1 ends inside the text; the last two must return the bound itself.
            EXPECT_EQ(strnlenU16(s, len + 1), len);
            EXPECT_EQ(strnlenU16(s, len), len);
            if (len > 0) {
                EXPECT_EQ(strnlenU16(s, len - 1), len - 1);
            }
            // Bounded by maxsize, with no terminator in reach at all.
            GuardPageBuffer raw(len * 2 + 2);
            // r starts one unit into the buffer and its len units run to the end, so stopping
            // depends on maxsize alone.
            auto* r = reinterpret_cast<CHAR_T*>(raw.data() + 2);
            std::fill(r, r + len, CHAR_T{0xFFFF});
            EXPECT_EQ(strnlenU16(r, len), len);

            // The capacity is exactly the text with its terminator, the tightest one that
            // strcpy_sU16 accepts.
            std::vector<CHAR_T> dst(len + 1, 0xAAAA);
            EXPECT_EQ(strcpy_sU16(dst.data(), len + 1, s), 0);
            EXPECT_EQ(str(dst.data()), str(s));
        }
    }
    // With a bound of 0 the result is 0 although the text is not empty.
    EXPECT_EQ(strnlenU16(U16(u"abc"), 0), 0u);
}

TEST(U16Str, ByteLengthsAgreeWithGlibc) {
    for (size_t len = 0; len < 40; ++len) {
        for (size_t pad = 0; pad < 8; ++pad) {
            GuardPageBuffer buf(len + 1 + pad);
            char* s = reinterpret_cast<char*>(buf.data() + pad);
            // 0x01 is the smallest byte that is not zero, and 0x80 makes the word test report a
            // false hit when it lands in the top byte of a word; the scan must go on after it.
            for (size_t i = 0; i < len; ++i)
                s[i] = static_cast<char>(i % 2 ? 0x80 : 0x01);
            s[len] = 0;
            // The bounds cover no scan, a stop inside the text, a stop just before the terminator
            // and one that includes it.
            for (size_t max : {size_t{0}, len / 2, len, len + 1})
                EXPECT_EQ(strnlenRFB(s, max), strnlen(s, max)) << len << " " << max;
            std::vector<char> dst(len + 1, 'x');
            EXPECT_EQ(strcpy_sRFB(dst.data(), len + 1, s), 0);
            EXPECT_STREQ(dst.data(), s);
        }
    }
}

// The UTF-16 routines over ASCII must answer as glibc's byte routines do.
TEST(U16Str, SearchAndCompareAgreeWithGlibcOnAscii) {
    // Staying within 7-bit text makes byte order and unit order agree whether char is signed or
    // not. The empty string serves both as text and as set or needle.
    const char* texts[] = {"", "a", "hello world", "aaab", "abcabc", "  x y  ", "ab\x7f", "zz"};
    for (const char* a : texts) {
        for (const char* b : texts) {
            U16 ua{std::string(a)}, ub{std::string(b)};
            // The C standard fixes only the sign of strcmp's result, so signs are compared, not
            // values.
            EXPECT_EQ(sign(strcmpU16(ua, ub)), sign(strcmp(a, b))) << a << "|" << b;
            for (size_t n : {0, 1, 2, 5, 20})
                EXPECT_EQ(sign(strncmpU16(ua, ub, n)), sign(strncmp(a, b, n))) << a << "|" << b << n;
            EXPECT_EQ(strspnU16(ua, ub), strspn(a, b)) << a << "|" << b;
            EXPECT_EQ(strcspnU16(ua, ub), strcspn(a, b)) << a << "|" << b;
            const char* pb = strpbrk(a, b);
            CHAR_T* upb = strpbrkU16(ua, ub);
            // The two results point into different buffers, so they are compared as offsets, with
            // -1 for null.
            EXPECT_EQ(upb ? upb - ua.p() : -1, pb ? pb - a : -1) << a << "|" << b;
            const char* ss = strstr(a, b);
            CHAR_T* uss = strstrU16(ua, ub);
            EXPECT_EQ(uss ? uss - ua.p() : -1, ss ? ss - a : -1) << a << "|" << b;
        }
        // The 0 checks that both searches can find the terminator, and 'q' occurs in none of the
        // texts.
        for (int c : {0, int{'a'}, int{'b'}, int{' '}, int{'q'}}) {
            U16 ua{std::string(a)};
            const char* ch = strchr(a, c);
            const char* rch = strrchr(a, c);
            CHAR_T* uch = strchrU16(ua, c);
            CHAR_T* urch = strrchrU16(ua, c);
            EXPECT_EQ(uch ? uch - ua.p() : -1, ch ? ch - a : -1);
            EXPECT_EQ(urch ? urch - ua.p() : -1, rch ? rch - a : -1);
        }
    }
}

TEST(U16Str, UnitsCompareUnsignedAndOnlyTheLow16BitsOfACharacterCount) {
    // As a signed 16-bit value 0xFFFF would be -1 and sort before 'a'; the three comparisons below
    // must put it after.
    U16 high(u"\xFFFF"), a(u"a");
    EXPECT_GT(strcmpU16(high, a), 0);
    EXPECT_GT(strncmpU16(high, a, 1), 0);
    EXPECT_GT(memcmpU16(high, a, 1), 0);
    EXPECT_EQ(memcmpU16(high, a, 0), 0);
    U16 s(u"x\x263Ay");
    // 0x1263A is cut to 0x263A, which is the unit at index 1.
    EXPECT_EQ(strchrU16(s, 0x1263A), s.p() + 1);
    EXPECT_EQ(memchrU16(s, 0x263A, 3), s.p() + 1);
    // The unit sits at index 1, outside a search of one unit.
    EXPECT_EQ(memchrU16(s, 0x263A, 1), nullptr);
    // strspn is 0 when either string is empty.
    EXPECT_EQ(strspnU16(U16(u""), U16(u"a")), 0u);
    EXPECT_EQ(strspnU16(U16(u"a"), U16(u"")), 0u);
}

TEST(U16Str, MemoryCompareFindsTheFirstDifferenceAtEveryPosition) {
    for (size_t n = 0; n < 13; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            // The extra element keeps the vectors from being empty when n is 0.
            std::vector<CHAR_T> a(n + 1, 0x0101), b(n + 1, 0x0101);
            // When at equals n no difference is planted, which tests equal ranges.
            if (at < n) {
                a[at] = 0xFF00;
                b[at] = 0x00FF;  // greater as a unit, smaller in its first byte
            }
            // The exact difference is expected, not just its sign: 0xFF00 - 0x00FF is 65281, and
            // swapped arguments give its negative.
            int expected = at < n ? 0xFF00 - 0x00FF : 0;
            EXPECT_EQ(memcmpU16(a.data(), b.data(), n), expected) << n << " " << at;
            EXPECT_EQ(memcmpU16(b.data(), a.data(), n), -expected) << n << " " << at;
        }
    }
}

TEST(U16Str, CopiesAndConcatenations) {
    // Sixteen units and a terminator, more than the longest text built below, so the unchecked
    // routines stay within the buffer.
    U16 buf(u"0123456789ABCDEF");
    EXPECT_EQ(strcpyU16(buf, U16(u"ab")), buf.p());
    EXPECT_EQ(str(buf), u"ab");
    strcatU16(buf, U16(u"\xE9z"));
    EXPECT_EQ(str(buf), u"ab\xE9z");
    strncatU16(buf, U16(u"12345"), 2);
    EXPECT_EQ(str(buf), u"ab\xE9z12");

    // The sixth unit lies beyond n and must keep 0x7777.
    std::vector<CHAR_T> d(6, 0x7777);
    strncpyU16(d.data(), U16(u"ab"), 5);  // pads with zeros up to n
    EXPECT_EQ(str(d.data(), 6), (std::u16string{u'a', u'b', 0, 0, 0, 0x7777}));
    strncpyU16(d.data(), U16(u"abcdefg"), 3);  // no terminator
    // The 0 at index 3 is left from the padding of the call before; this call writes just three
    // units.
    EXPECT_EQ(str(d.data(), 4), (std::u16string{u'a', u'b', u'c', 0}));

    CHAR_T* dup = strdupU16(U16(u"x\xFFFFy"));
    ASSERT_NE(dup, nullptr) << keldor::test::cLocaleStrerror(errno);  // malloc's ENOMEM
    EXPECT_EQ(str(dup), u"x\xFFFFy");
    free(dup);

    std::vector<CHAR_T> m(11, 1);
    // Seven units at four offsets shift the start of the fill within an 8-byte word. The largest
    // offset ends at index 9, so index 10 still guards the end.
    for (size_t off = 0; off < 4; ++off) {
        std::fill(m.begin(), m.end(), CHAR_T{1});
        // The two bytes of 0x1234 differ, so a fill with a single repeated byte would show.
        memsetU16(m.data() + off, 0x1234, 7);
        for (size_t i = 0; i < m.size(); ++i)
            EXPECT_EQ(m[i], (i >= off && i < off + 7) ? 0x1234 : 1) << off << " " << i;
    }
}

TEST(U16Str, TokenizersCutAtDelimitersAndForgetTheEnd) {
    U16 text(u",,ab,,c d,");
    U16 delim(u", ");
    CHAR_T* save = nullptr;
    std::vector<std::u16string> tokens;
    // Delimiters at the start, doubled and at the end must give no empty tokens. After "d" the
    // saved position is the terminator, and one more call finds nothing there and sets save to
    // null.
    for (CHAR_T* t = strtok_rU16(text, delim, &save); t; t = strtok_rU16(nullptr, delim, &save))
        tokens.push_back(str(t));
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"ab", u"c", u"d"}));
    EXPECT_EQ(save, nullptr);
    // Cleared first, so that EINVAL can only come from the call below.
    errno = 0;
    EXPECT_EQ(strtok_rU16(nullptr, delim, &save), nullptr);
    EXPECT_EQ(errno, EINVAL);

    U16 only(u",,,");
    // Set to a position that is not null, so the null seen afterwards must have been stored by the
    // call.
    save = only.p();
    EXPECT_EQ(strtok_rU16(only, U16(u","), &save), nullptr);
    EXPECT_EQ(save, nullptr);

    char bytes[] = "a b  c";
    char* bsave = nullptr;
    std::vector<std::string> btokens;
    // "c" runs to the end of the text, so save becomes null with the last token. The loop then
    // ends through the EINVAL path, and errno is cleared again below.
    for (char* t = strtok_rRFB(bytes, " ", &bsave); t; t = strtok_rRFB(nullptr, " ", &bsave))
        btokens.push_back(t);
    EXPECT_EQ(btokens, (std::vector<std::string>{"a", "b", "c"}));
    errno = 0;
    EXPECT_EQ(strtok_rRFB(nullptr, " ", &bsave), nullptr);
    EXPECT_EQ(errno, EINVAL);

    U16 shared(u"x-y");
    EXPECT_EQ(str(strtokU16(shared, U16(u"-"))), u"x");
    EXPECT_EQ(str(strtokU16(nullptr, U16(u"-"))), u"y");
    // Asked twice, because the end must stay the end: the saved position rests on the terminator
    // of shared.
    EXPECT_EQ(strtokU16(nullptr, U16(u"-")), nullptr);
    EXPECT_EQ(strtokU16(nullptr, U16(u"-")), nullptr);
}

// The bounds-checked routines, UTF-16 and byte forms side by side over the
// same ASCII cases: result code and what the destination holds afterwards.
struct BoundedCase {
    const char* name;
    std::string dst;  // initial destination content (without terminator)
    bool dstTerminated;
    // The capacity told to the routine, which may be smaller than the vector behind it.
    size_t s1max;
    std::string src;
    // Used by the strncpy and strncat cases; the other tables put 0 here.
    size_t n;
    int result;
    std::string after;  // destination text afterwards (up to its terminator)
};

// Reads up to the first 0 or the end of the vector, so the '#' filler shows up where a terminator
// is missing.
template <typename C>
std::string text(const std::vector<C>& v) {
    std::string out;
    for (C c : v) {
        if (c == 0)
            break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

template <typename C>
std::vector<C> build(const std::string& s, bool terminated, size_t size) {
    // The filler gives two elements beyond size. "abcd" without a terminator and size 4 becomes
    // "abcd##", which shows that a refused call left it alone.
    std::vector<C> v(size + 2, C('#'));
    // Going through unsigned char keeps a byte above 0x7F from being widened as a negative value.
    for (size_t i = 0; i < s.size(); ++i)
        v[i] = static_cast<unsigned char>(s[i]);
    if (terminated)
        v[s.size()] = 0;
    return v;
}

TEST(U16Str, StrcpyAndStrcatBounds) {
    // The source needs four elements with its terminator, so capacity 4 is the first that fits and
    // 3 must empty the destination.
    const BoundedCase cpy[] = {
        {"fits", "zz", true, 4, "abc", 0, 0, "abc"},
        {"s1max 0 writes nothing", "zz", true, 0, "abc", 0, 0, "zz"},
        {"exactly s1max units", "zz", true, 3, "abc", 0, ERANGE, ""},
    };
    for (const auto& c : cpy) {
        auto u = build<CHAR_T>(c.dst, c.dstTerminated, 8);
        auto b = build<char>(c.dst, c.dstTerminated, 8);
        U16 src{c.src};
        EXPECT_EQ(strcpy_sU16(u.data(), c.s1max, src), c.result) << c.name;
        EXPECT_EQ(strcpy_sRFB(b.data(), c.s1max, c.src.c_str()), c.result) << c.name;
        EXPECT_EQ(text(u), c.after) << c.name;
        EXPECT_EQ(text(b), c.after) << c.name;
    }
    // "ab" and "cd" need five elements together. The last two cases find no terminator within
    // s1max, so the destination must stay as it was instead of being emptied.
    const BoundedCase cat[] = {
        {"fits", "ab", true, 5, "cd", 0, 0, "abcd"},
        {"one too many", "ab", true, 4, "cd", 0, ERANGE, ""},
        {"s1max 0", "ab", true, 0, "cd", 0, ERANGE, "ab"},
        {"unterminated destination", "abcd", false, 4, "x", 0, ERANGE, "abcd##"},
    };
    for (const auto& c : cat) {
        auto u = build<CHAR_T>(c.dst, c.dstTerminated, 4);
        auto b = build<char>(c.dst, c.dstTerminated, 4);
        U16 src{c.src};
        EXPECT_EQ(strcat_sU16(u.data(), c.s1max, src), c.result) << c.name;
        EXPECT_EQ(strcat_sRFB(b.data(), c.s1max, c.src.c_str()), c.result) << c.name;
        EXPECT_EQ(text(u), c.after) << c.name;
        EXPECT_EQ(text(b), c.after) << c.name;
    }
}

TEST(U16Str, StrncpyAndStrncatBounds) {
    // The limit is the smaller of s1max and n + 1. The first case has min(4, 11) = 4, so three
    // characters and a terminator; n 0 has limit 1, which leaves room for the terminator alone.
    const BoundedCase ncpy[] = {
        {"cut by s1max", "", true, 4, "abcdef", 10, 0, "abc"},
        {"cut by n", "", true, 10, "abcdef", 2, 0, "ab"},
        {"whole source", "", true, 10, "abc", 5, 0, "abc"},
        {"limit 0", "zz", true, 0, "abc", 5, 0, "zz"},
        {"n 0 leaves the empty string", "zz", true, 5, "abc", 0, 0, ""},
    };
    for (const auto& c : ncpy) {
        auto u = build<CHAR_T>(c.dst, c.dstTerminated, 10);
        auto b = build<char>(c.dst, c.dstTerminated, 10);
        U16 src{c.src};
        EXPECT_EQ(strncpy_sU16(u.data(), c.s1max, src, c.n), c.result) << c.name;
        EXPECT_EQ(strncpy_sRFB(b.data(), c.s1max, c.src.c_str(), c.n), c.result) << c.name;
        EXPECT_EQ(text(u), c.after) << c.name;
        EXPECT_EQ(text(b), c.after) << c.name;
    }
    // The first case has room 3 and n 2, so n makes it fit. In "neither" room is 2 while n is 2
    // and the source is longer, so no room is left for a terminator.
    const BoundedCase ncat[] = {
        {"n below room", "ab", true, 5, "cdef", 2, 0, "abcd"},
        {"source shorter than room", "ab", true, 5, "c", 9, 0, "abc"},
        {"neither", "ab", true, 4, "cdef", 2, ERANGE, ""},
        {"unterminated destination", "abcd", false, 4, "x", 1, ERANGE, "abcd##"},
    };
    for (const auto& c : ncat) {
        auto u = build<CHAR_T>(c.dst, c.dstTerminated, 4);
        auto b = build<char>(c.dst, c.dstTerminated, 4);
        U16 src{c.src};
        EXPECT_EQ(strncat_sU16(u.data(), c.s1max, src, c.n), c.result) << c.name;
        EXPECT_EQ(strncat_sRFB(b.data(), c.s1max, c.src.c_str(), c.n), c.result) << c.name;
        EXPECT_EQ(text(u), c.after) << c.name;
        EXPECT_EQ(text(b), c.after) << c.name;
    }
}

TEST(U16Str, MemoryCopiesClearTheDestinationWhenTooSmall) {
    U16 src(u"wxyz");
    std::vector<CHAR_T> d{9, 9, 9, 9};
    // Four units do not fit into three, so the three of the stated capacity are cleared and the
    // fourth keeps its 9.
    EXPECT_EQ(memcpy_sU16(d.data(), 3, src, 4), ERANGE);
    EXPECT_EQ(d, (std::vector<CHAR_T>{0, 0, 0, 9}));
    EXPECT_EQ(memcpy_sU16(d.data(), 4, src, 4), 0);
    EXPECT_EQ(str(d.data(), 4), u"wxyz");
    // Moves "wxy" up by one unit within the same buffer; a plain forward copy would repeat the
    // 'w'.
    EXPECT_EQ(memmove_sU16(d.data() + 1, 3, d.data(), 3), 0);  // overlapping
    EXPECT_EQ(str(d.data(), 4), u"wwxy");
    // Clears the two units of the stated capacity, so 'x' and 'y' stay.
    EXPECT_EQ(memmove_sU16(d.data(), 2, src, 3), ERANGE);
    EXPECT_EQ(str(d.data(), 4), (std::u16string{0, 0, u'x', u'y'}));

    char b[5] = "abcd";
    EXPECT_EQ(memcpy_sRFB(b, 2, "xyz", 3), ERANGE);
    // The explicit length is needed because the expected text starts with zero bytes.
    EXPECT_EQ(std::string(b, 4), std::string("\0\0cd", 4));
    // Moves "cd" down by one byte, and the old 'd' remains behind it.
    EXPECT_EQ(memmove_sRFB(b + 1, 4, b + 2, 2), 0);
    EXPECT_EQ(std::string(b, 4), std::string("\0cdd", 4));
}

TEST(U16Str, WideningCopyOfSevenBitText) {
    std::vector<CHAR_T> d(6, 0x7777);
    // The copy ends with the 0 byte, which is stored but not counted, so the unit after it keeps
    // 0x7777.
    EXPECT_EQ(ascii7bitToU16(d.data(), "ab", 5), 2u);
    EXPECT_EQ(str(d.data(), 4), (std::u16string{u'a', u'b', 0, 0x7777}));
    std::fill(d.begin(), d.end(), CHAR_T{0x7777});
    // Here len ends the copy before the 0 byte, so no terminator is stored.
    EXPECT_EQ(ascii7bitToU16(d.data(), "abc", 2), 2u);
    EXPECT_EQ(str(d.data(), 3), (std::u16string{u'a', u'b', 0x7777}));
    EXPECT_EQ(ascii7bitToU16(d.data(), "\xC3", 1), 1u);  // high bit not checked
    // The byte is widened as unsigned; sign extension would give 0xFFC3.
    EXPECT_EQ(d[0], 0x00C3);
    EXPECT_EQ(ascii7bitToU16(d.data(), "q", 0), 0u);
    EXPECT_EQ(d[0], 0x00C3);
}

TEST(U16Str, NativeCharacterEntryPointsArePlaceholders) {
    char s[] = "abc";
    EXPECT_EQ(strlenU(s), 0u);
    EXPECT_EQ(strcpyU(s, "x"), nullptr);
    EXPECT_EQ(strcmpU("a", "b"), 0);
    EXPECT_EQ(strchrU(s, 'a'), nullptr);
    EXPECT_EQ(memsetU(s, 'z', 3), nullptr);
    // None of the calls above may have changed the buffer.
    EXPECT_STREQ(s, "abc");
    char d[4] = {};
    // The memory entry points do act: four bytes take the terminator along, and the destination is
    // returned.
    EXPECT_EQ(memcpyU(d, "xyz", 4), d);
    EXPECT_STREQ(d, "xyz");
    void* p = mallocU(8);
    ASSERT_NE(p, nullptr);
    // p is replaced, because reallocU may move the block and the old pointer is then no longer
    // valid.
    p = reallocU(p, 16);
    ASSERT_NE(p, nullptr);
    free(p);
}

}  // namespace
