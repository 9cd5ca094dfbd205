// String length, copy and append, narrow and wide, against the C library:
// both the inline primitives and the out-of-line routines.
#include "ubx/impl/memlib/strlen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "tests/support/GuardPageBuffer.hpp"
#include "ubx/impl/memlib/memlib_testing.hpp"

namespace ubxc::impl {
namespace {

using keldor::test::GuardPageBuffer;

// Reading each C library function through a volatile pointer makes the compiler load the pointer
// at every call, so it cannot fold the reference result or replace the call with its own built-in
// expansion.
std::size_t (*volatile const libcStrlen)(const char*) = &std::strlen;
std::size_t (*volatile const libcStrnlen)(const char*, std::size_t) = &::strnlen;
std::size_t (*volatile const libcWcslen)(const wchar_t*) = &std::wcslen;
std::size_t (*volatile const libcWcsnlen)(const wchar_t*, std::size_t) = &::wcsnlen;

// One set of routines under test, so that a single test body runs on either form. The instances
// are filled by position, and strcpy and strcat share a type, as do wcscpy and wcscat, so swapping
// such a pair would still compile.
struct Routines {
    const char* name;
    std::size_t (*strlen)(const char*);
    std::size_t (*strnlen)(const char*, std::size_t);
    std::size_t (*wcslen)(const wchar_t*);
    std::size_t (*wcsnlen)(const wchar_t*, std::size_t);
    char* (*strcpy)(char*, const char*);
    char* (*strcat)(char*, const char*);
    wchar_t* (*wcscpy)(wchar_t*, const wchar_t*);
    wchar_t* (*wcscat)(wchar_t*, const wchar_t*);
};

const Routines kOutOfLine = {"impl", &strlen_impl, &strnlen_impl, &wcslen_impl, &wcsnlen_impl,
                             &strcpy_impl, &strcat_impl, &wcscpy_impl, &wcscat_impl};
// Captureless lambdas convert to plain function pointers, and each one wraps a call to the inline
// primitive.
const Routines kInline = {
    "inline",
    [](const char* s) { return ubxc::strlen(s); },
    [](const char* s, std::size_t m) { return ubxc::strnlen(s, m); },
    [](const wchar_t* s) { return ubxc::wcslen(s); },
    [](const wchar_t* s, std::size_t m) { return ubxc::wcsnlen(s, m); },
    [](char* d, const char* s) { return ubxc::strcpy(d, s); },
    [](char* d, const char* s) { return ubxc::strcat(d, s); },
    [](wchar_t* d, const wchar_t* s) { return ubxc::wcscpy(d, s); },
    [](wchar_t* d, const wchar_t* s) { return ubxc::wcscat(d, s); },
};

// The parameter is a pointer to a namespace-scope table, which outlives every test instance.
class StringTest : public ::testing::TestWithParam<const Routines*> {
protected:
    const Routines& r() const { return *GetParam(); }
};

// Non-zero narrow text; a zero byte just before the string checks that the
// bytes before the start are masked.
void makeText(char* base, std::size_t offset, std::size_t length, unsigned seed) {
    // The fill runs first because it would overwrite the two zeros set below. It covers the
    // terminator's place and 39 bytes after it, so base needs offset + length + 40 bytes: at most
    // 63 + 300 + 40 = 403 of the 428 in LengthAtEveryOffset.
    test::fillPattern(reinterpret_cast<unsigned char*>(base), offset + length + 40, seed);
    if (offset > 0) base[offset - 1] = '\0';
    base[offset + length] = '\0';
}

// Wide characters with zero bytes inside them, negative ones, and one that
// is zero only in its low half: none of them ends the string.
void makeWide(wchar_t* base, std::size_t offset, std::size_t length) {
    // 0x100 is stored as bytes 00 01 00 00, so a scan that compared single bytes would stop inside
    // it; only a comparison of whole 4-byte lanes gets past these values.
    const wchar_t kinds[] = {0x100, static_cast<wchar_t>(-1), 0x10000, 'a', static_cast<wchar_t>(0x80000000u), 0x1F600, 0x1000000};
    // The modulus must match the number of entries in kinds. Twenty elements from the terminator's
    // place onwards are written too, so base needs offset + length + 20 elements.
    for (std::size_t i = 0; i < offset + length + 20; ++i) base[i] = kinds[i % 7];
    if (offset > 0) base[offset - 1] = 0;
    base[offset + length] = 0;
}

// Sixty-four offsets take the start through each position in a 16-byte block four times, which
// exercises every shift of the first-block mask.
TEST_P(StringTest, LengthAtEveryOffset) {
    alignas(64) char text[64 + 300 + 64];
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            makeText(text, offset, length, static_cast<unsigned>(length));
            const char* s = text + offset;
            ASSERT_EQ(r().strlen(s), libcStrlen(s)) << "offset=" << offset;
            // A bound equal to length ends just before the terminator, and length + 1 is the
            // smallest that includes it. SIZE_MAX and SIZE_MAX - 3 would make s + bound wrap
            // around, the case that boundedOffset clamps to UINTPTR_MAX.
            for (const std::size_t bound : {std::size_t{0}, std::size_t{1}, length / 2, length, length + 1,
                                            length + 17, SIZE_MAX, SIZE_MAX - 3, SIZE_MAX / 2}) {
                ASSERT_EQ(r().strnlen(s, bound), libcStrnlen(s, bound))
                    << "offset=" << offset << " length=" << length << " bound=" << bound;
            }
        }
    }
}

// Offsets count wide characters, so 16 of them span 64 bytes and meet each of the four lanes of a
// 16-byte block.
TEST_P(StringTest, WideLengthAtEveryOffset) {
    alignas(64) wchar_t text[16 + 200 + 32];
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 200; ++length) {
            makeWide(text, offset, length);
            const wchar_t* s = text + offset;
            ASSERT_EQ(r().wcslen(s), libcWcslen(s)) << "offset=" << offset;
            ASSERT_EQ(r().wcslen(s), length);
            // The last two bounds sit on either side of the multiplication limit in wcsnlen:
            // SIZE_MAX / 4 times 4 still fits, while one more would wrap to 0 and is replaced by
            // SIZE_MAX.
            for (const std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{2}, length / 2, length,
                                            length + 1, length + 5, SIZE_MAX, SIZE_MAX / 4, SIZE_MAX / 4 + 1}) {
                ASSERT_EQ(r().wcsnlen(s, bound), libcWcsnlen(s, bound))
                    << "offset=" << offset << " length=" << length << " bound=" << bound;
            }
        }
    }
}

// Strings and bounds that end at an unreadable page: the scans must not
// touch it.
TEST_P(StringTest, ScansStopAtTheLastReadablePage) {
    GuardPageBuffer page(8192, GuardPageBuffer::Guard::After);
    char* end = reinterpret_cast<char*>(page.end());
    test::fillPattern(page.data(), page.size(), 9);
    for (std::size_t length = 0; length <= 300; ++length) {
        // Terminator in the last readable byte.
        char* s = end - 1 - length;
        // s + length is end - 1 in every round, so only this last byte switches between terminator
        // and text while the start moves back.
        s[length] = '\0';
        ASSERT_EQ(r().strlen(s), length);
        ASSERT_EQ(r().strnlen(s, length + 1), length);
        ASSERT_EQ(r().strnlen(s, SIZE_MAX), length);
        s[length] = 'x';
        // No terminator at all before the page, the bound ends right at it.
        s = end - length;
        // With no zero in range, the scan advances to the block address equal to end, which is
        // also the limit, and must return the bound before loading it. For length 0, s is end
        // itself and strnlen returns early.
        ASSERT_EQ(r().strnlen(s, length), length);
        if (length > 0) {
            ASSERT_EQ(r().strnlen(s, length - 1), length - 1);
        }
    }
    wchar_t* wend = reinterpret_cast<wchar_t*>(page.end());
    for (std::size_t length = 0; length <= 100; ++length) {
        wchar_t* s = wend - 1 - length;
        // The characters are rewritten here because the byte pattern from above makes no promise
        // about whole wide characters.
        for (std::size_t i = 0; i < length; ++i) s[i] = 0x100;
        s[length] = 0;
        ASSERT_EQ(r().wcslen(s), length);
        ASSERT_EQ(r().wcsnlen(s, length + 1), length);
        ASSERT_EQ(r().wcsnlen(s, SIZE_MAX), length);
        // Removes the terminator from the last wide character, so that only the bound can stop the
        // next scan.
        s[length] = 0x100;
        s = wend - length;
        ASSERT_EQ(r().wcsnlen(s, length), length);
    }
    // A zero bound reads nothing at all.
    GuardPageBuffer none(0);
    EXPECT_EQ(r().strnlen(reinterpret_cast<const char*>(none.data()), 0), 0u);
    EXPECT_EQ(r().wcsnlen(reinterpret_cast<const wchar_t*>(none.data()), 0), 0u);
}

// Lengths just below, at and just above each power of two go through the scan and the copy, up to
// 64 MiB. The highest text index used is 5 + kMax + 1, within the 64 spare bytes.
TEST_P(StringTest, PowerOfTwoLadderTo64MiB) {
    constexpr std::size_t kMax = std::size_t{64} << 20;
    std::vector<char> text(kMax + 64, 'l'), dest(kMax + 64);
    for (std::size_t n = 1; n <= kMax; n *= 2) {
        for (const std::size_t length : {n - 1, n, n + 1}) {
            for (const std::size_t offset : {0u, 5u}) {
                char* s = text.data() + offset;
                s[length] = '\0';
                ASSERT_EQ(r().strlen(s), length);
                // The bound falls inside the string for longer lengths; only for length 0 does it
                // exceed the length, giving min(0, 1) = 0.
                ASSERT_EQ(r().strnlen(s, length / 2 + 1), std::min(length, length / 2 + 1));
                ASSERT_EQ(r().strnlen(s, SIZE_MAX), length);
                // Marks the byte where the terminator must land, since dest starts out zeroed and
                // a missing terminator would otherwise go unnoticed by the comparison of length +
                // 1 bytes.
                dest[length + 3] = '#';
                ASSERT_EQ(r().strcpy(dest.data() + 3, s), dest.data() + 3);
                ASSERT_EQ(std::memcmp(dest.data() + 3, s, length + 1), 0) << "length=" << length;
                // Restores the text; a zero left here would cut short the longer strings that
                // follow.
                s[length] = 'l';
            }
        }
    }
    std::vector<wchar_t> wide(kMax / 4 + 16, L'w'), wdest(kMax / 4 + 16);
    for (std::size_t n = 1; n <= kMax / 4; n *= 2) {
        wide[n] = 0;
        ASSERT_EQ(r().wcslen(wide.data()), n);
        ASSERT_EQ(r().wcsnlen(wide.data(), n - 1), n - 1);
        ASSERT_EQ(r().wcscpy(wdest.data(), wide.data()), wdest.data());
        ASSERT_EQ(std::wmemcmp(wdest.data(), wide.data(), n + 1), 0) << "length=" << n;
        wide[n] = L'w';
    }
}

TEST_P(StringTest, BoundedLengthExamples) {
    // If the first block already holds the terminator, the scan finds offset 10 and the result is
    // cut to 5; otherwise the bound ends it with the same answer.
    EXPECT_EQ(r().strnlen("0123456789", 5), 5u);
    EXPECT_EQ(r().strnlen("012", 5), 3u);
    EXPECT_EQ(r().strnlen("0123456789", SIZE_MAX), 10u);
    // The bound becomes 8 bytes, and a byte result equal to it is returned as max_len, here 2.
    EXPECT_EQ(r().wcsnlen(L"abcd", 2), 2u);
    EXPECT_EQ(r().wcslen(L"abcd"), 4u);
}

TEST_P(StringTest, CopyAtEveryOffset) {
    alignas(64) char src[16 + 200 + 64];
    // Sixteen marker bytes stand before the earliest destination. The longest copy ends at 16 + 15
    // + 200 + 1 = 232 of 264, leaving 32 behind it.
    alignas(64) char got[16 + 16 + 200 + 32], want[sizeof got];
    for (std::size_t length = 0; length <= 200; ++length) {
        for (std::size_t so = 0; so < 16; ++so) {
            makeText(src, so, length, static_cast<unsigned>(so));
            for (std::size_t dof = 0; dof < 16; ++dof) {
                std::memset(got, '#', sizeof got);
                std::memset(want, '#', sizeof want);
                char* d = got + 16 + dof;
                ASSERT_EQ(r().strcpy(d, src + so), d);
                std::strcpy(want + 16 + dof, src + so);
                // Comparing the whole arrays, not just the string, also catches stray writes
                // before the destination or after the terminator.
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "length=" << length;
            }
        }
    }
}

TEST_P(StringTest, AppendAtEveryOffset) {
    alignas(64) char src[16 + 80 + 64];
    alignas(64) char got[16 + 16 + 160 + 32], want[sizeof got];
    for (std::size_t head = 0; head <= 70; head += 7) {
        for (std::size_t length = 0; length <= 80; ++length) {
            for (std::size_t so = 0; so < 16; so += 3) {
                makeText(src, so, length, static_cast<unsigned>(length));
                for (std::size_t dof = 0; dof < 16; ++dof) {
                    std::memset(got, '#', sizeof got);
                    // The '#' fill becomes the existing string: this zero gives it exactly head
                    // characters.
                    got[16 + dof + head] = '\0';
                    // Taken after the terminator is placed, so both appends start from identical
                    // bytes.
                    std::memcpy(want, got, sizeof got);
                    char* d = got + 16 + dof;
                    ASSERT_EQ(r().strcat(d, src + so), d);
                    std::strcat(want + 16 + dof, src + so);
                    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "head=" << head << " length=" << length;
                }
            }
        }
    }
    // Appending to an empty string is a copy.
    char a[16] = "", b[16] = "";
    EXPECT_STREQ(r().strcat(a, "hello"), r().strcpy(b, "hello"));
}

TEST_P(StringTest, WideCopyAndAppend) {
    alignas(64) wchar_t src[16 + 100 + 32];
    alignas(64) wchar_t got[16 + 200 + 32], want[sizeof got / sizeof got[0]];
    for (std::size_t length = 0; length <= 100; ++length) {
        for (std::size_t so = 0; so < 4; ++so) {
            makeWide(src, so, length);
            for (std::size_t dof = 0; dof < 4; ++dof) {
                // The count is in elements and must equal the array size, 16 + 200 + 32 = 248.
                std::wmemset(got, L'#', 248);
                std::wmemset(want, L'#', 248);
                wchar_t* d = got + 4 + dof;
                ASSERT_EQ(r().wcscpy(d, src + so), d);
                std::wcscpy(want + 4 + dof, src + so);
                ASSERT_EQ(std::wmemcmp(got, want, 248), 0) << "copy length=" << length;
                // Cuts the copied string to a third, so the append overwrites part of the earlier
                // copy and runs past its end. At length 100 the result has 33 + 100 characters.
                // The same cut in want keeps the two arrays comparable.
                d[length / 3] = 0;
                want[4 + dof + length / 3] = 0;
                ASSERT_EQ(r().wcscat(d, src + so), d);
                std::wcscat(want + 4 + dof, src + so);
                ASSERT_EQ(std::wmemcmp(got, want, 248), 0) << "append length=" << length;
            }
        }
    }
}

// Each test runs once per table. The name becomes the test's suffix, so it must be unique and use
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, StringTest, ::testing::Values(&kOutOfLine, &kInline),
                         [](const ::testing::TestParamInfo<const Routines*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
}  // namespace ubxc::impl
