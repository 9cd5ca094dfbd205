// Rows of the fixed-length field, byte search and 7-bit routines of the C
// runtime. Each model is the documented rule written out plainly: a field is
// blank-padded and unterminated, a length of 0 or less is an empty field,
// and the 7-bit copies put "#" (or the substitute) for a byte with the high
// bit set.
#include <cstring>

#include "crt/krn/rscp/strf.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;

// A field's bytes in a block one byte longer (an 'x'), so that a length one
// past the field is the block's exact end.
char* field(Scene& s, std::string_view bytes) {
    // The literal's bytes are copied without a terminator, so a routine that looks for one gets no
    // help. For "ab  " the block is the five bytes "ab  x". The extra byte is not a blank, so a
    // length of 5 gives another answer than 4 and an off-by-one shows.
    std::vector<char> all(bytes.begin(), bytes.end());
    all.push_back('x');
    return s.array(all);
}

// The length without trailing blanks; blanks inside the field count. For "ab  " and 4, n falls to
// 3, then 2, and stops at the 'b', giving 2. Testing n > 0 before f[n - 1] stops an all-blank
// field at 0 instead of reading in front of it.
int significant(const char* f, int n) {
    // A null field and a negative length both become 0, so callers can use the result as a copy
    // count or index without testing it again.
    if (f == nullptr || n <= 0) return 0;
    while (n > 0 && f[n - 1] == ' ') --n;
    return n;
}

// The cast makes the test independent of whether char is signed: 0xe4 is high, 'a' (0x61) is not.
bool isHigh(char c) {
    return (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Steps 3 and 4 of the field comparisons.
int compareSignificant(const char* a, int aLength, const char* b, int bLength) {
    // Both lengths must already be free of padding the caller wants ignored, since nothing is
    // trimmed here.
    const int m = aLength < bLength ? aLength : bLength;
    for (int i = 0; i < m; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Bytes compare as unsigned, so 0xe4 sorts after 'z'. A difference inside the common part
        // gives exactly -1 or 1: "abd" against "abc" gives 1.
        if (x != y) return x < y ? -1 : 1;
    }
    // When one side is a prefix of the other, the result is the first extra byte's value, not 1.
    // "abc" against "ab" gives 99, the code of 'c'.
    if (aLength > bLength) return static_cast<unsigned char>(a[m]);
    // The mirror case is negated: "ab" against "abc" gives -99.
    if (aLength < bLength) return -static_cast<int>(static_cast<unsigned char>(b[m]));
    return 0;
}

// A length of 0 or less answers true without touching p, which is what strffeql's model needs when
// both fields are equally long.
bool blanksOnly(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ') return false;
    return true;
}

const void* findFirst(const void* sequence, uint64_t length, const void* pattern, uint64_t patternLength) {
    const auto* s = static_cast<const unsigned char*>(sequence);
    // An empty pattern matches at the start. This comes before the null test, so a null sequence
    // then simply gives null.
    if (patternLength == 0) return s;
    // Rejecting null here keeps memcmp from getting a null pointer, and a pattern longer than the
    // sequence cannot match.
    if (s == nullptr || pattern == nullptr || length < patternLength) return nullptr;
    // For "abcabc" and a pattern of 2 bytes, the starts tried are 0 to 4; "ca" is found at 2.
    for (uint64_t at = 0; at + patternLength <= length; ++at)
        if (std::memcmp(s + at, pattern, patternLength) == 0) return s + at;
    return nullptr;
}

const void* findLast(const void* sequence, uint64_t length, const void* pattern, uint64_t patternLength) {
    const auto* s = static_cast<const unsigned char*>(sequence);
    // Searching backwards, an empty pattern matches at the end, one past the last byte. A null
    // sequence is answered apart, so no offset is added to null.
    if (patternLength == 0) return s == nullptr ? nullptr : s + length;
    if (s == nullptr || pattern == nullptr || length < patternLength) return nullptr;
    // The index is unsigned, so it is tested before it is lowered; a condition of at >= 0 would
    // hold forever. For lengths 6 and 2 it starts at 5 and the body sees 4 down to 0. The
    // subtraction cannot wrap, as shorter sequences have already returned.
    for (uint64_t at = length - patternLength + 1; at-- > 0;)
        if (std::memcmp(s + at, pattern, patternLength) == 0) return s + at;
    return nullptr;
}

// Maps each byte to the next one, with 255 wrapping to 0 through the cast. No byte maps to itself,
// so a byte left untranslated shows up in the result.
const std::vector<unsigned char> kRot1 = [] {
    std::vector<unsigned char> table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i + 1);
    return table;
}();

}  // namespace

// Each row takes its signature from the header through decltype, and its model has the same
// parameters as the routine. The numbers given to bounds and nullUndefined are argument positions
// counted from 0. Where a pointer is not listed as undefined for null, the model itself has to
// answer for null, as strflen's does through significant.
Rows fieldRoutineRows() {
    return {
        Routine<decltype(strflen)>("strflen")
            .valid([](Scene& s) { return std::tuple{field(s, "ab  "), 4}; })
            .model(significant)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strfempty)>("strfempty")
            .valid([](Scene& s) { return std::tuple{field(s, "    "), 4}; })
            .model([](const char* f, int n) { return significant(f, n) == 0 ? 1 : 0; })
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strfchr)>("strfchr")
            .valid([](Scene& s) { return std::tuple{field(s, "abcb"), int{'b'}, 4}; })
            .model([](const char* f, int c, int n) -> const char* {
                // The length turns into an unsigned size in memchr, so a negative one must be
                // answered before the call or it would become a huge count.
                if (f == nullptr || n <= 0) return nullptr;
                // The first match counts: in "abcb" the 'b' at offset 1 is returned, not the one
                // at 3.
                return static_cast<const char*>(std::memchr(f, static_cast<unsigned char>(c), n));
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strfall)>("strfall")
            .valid([](Scene& s) { return std::tuple{field(s, "----"), '-', 4}; })
            .model([](const char* f, char filler, int n) {
                // A null field or a length of 0 or less skips the loop and answers 1: an empty
                // field counts as all filler.
                for (int i = 0; f != nullptr && i < n; ++i)
                    if (f[i] != filler) return 0;
                return 1;
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strfallR)>("strfallR")
            .valid([](Scene& s) {
                // The unsigned types matter: 0xff held in a signed char would be promoted to -1
                // and would not equal the filler's 255.
                return std::tuple{reinterpret_cast<const unsigned char*>(field(s, "\xff\xff\xff")),
                                  static_cast<unsigned char>(0xff), 3};
            })
            .model([](const unsigned char* f, unsigned char filler, int n) {
                // With a length of 4 the loop reaches the 'x' that field appended, and the answer
                // turns from 1 to 0.
                for (int i = 0; f != nullptr && i < n; ++i)
                    if (f[i] != filler) return 0;
                return 1;
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strzcpy)>("strzcpy")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(6), static_cast<const char*>(field(s, "ab  ")), 4}; })
            .model([](char* dst, const char* f, int n) {
                // Padding is not copied: "ab  " becomes "ab" and a terminator. A null or empty
                // field has length 0 and gives an empty string.
                const int m = significant(f, n);
                for (int i = 0; i < m; ++i) dst[i] = f[i];
                // Up to n + 1 bytes are written when the field has no padding. The destination of
                // 6 covers a length of 5, where the 'x' ends the field and nothing is trimmed.
                dst[m] = '\0';
                return dst;
            })
            .nullUndefined(0, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strz3cpy)>("strz3cpy")
            .valid([](Scene& s) {
                return std::tuple{s.filled<char>(4), 3, static_cast<const char*>(field(s, "abc  ")), 5,
                                  s.filled<int>(1)};
            })
            .model([](char* dst, int size, const char* f, int n, int* fits) {
                int m = significant(f, n);
                // The size includes the terminator, so the comparison is strict. In the valid call
                // "abc  " trims to 3, which does not fit a size of 3; m becomes 2, the result is
                // "ab" and fits is set to 0.
                const bool fit = m < size;
                // A size of 0 or less writes nothing, not even a terminator. The test also keeps
                // size - 1 from overflowing at the smallest int.
                if (size > 0) {
                    if (!fit) m = size - 1;
                    for (int i = 0; i < m; ++i) dst[i] = f[i];
                    dst[m] = '\0';
                }
                // The flag is reported even when nothing could be written, and a caller may pass
                // null to do without it.
                if (fits != nullptr) *fits = fit ? 1 : 0;
                return dst;
            })
            .nullUndefined(0, kCallersMemory)
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(strz2cpy)>("strz2cpy")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(6), static_cast<const char*>(s.text("abcd efg")), 3}; })
            .model([](char* dst, const char* src, int max) {
                // Copying ends at max bytes, a terminator or the first blank: "abcd efg" gives
                // "abc" for 3 and "abcd" for 5. The null and max tests stand before src[n], so the
                // source is not read beyond the limit.
                int n = 0;
                while (src != nullptr && n < max && src[n] != '\0' && src[n] != ' ') dst[n] = src[n], ++n;
                // The terminator comes on top of max, so the destination needs max + 1 bytes. A
                // null source or a max of 0 or less still gives an empty string and the count 0.
                dst[n] = '\0';
                return n;
            })
            .nullUndefined(0, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strz2cpyR)>("strz2cpyR")
            .valid([](Scene& s) {
                return std::tuple{s.filled<unsigned char>(6),
                                  reinterpret_cast<const unsigned char*>(s.text("abcd efg")), 3};
            })
            .model([](unsigned char* dst, const unsigned char* src, int max) {
                // The same rule as strz2cpy on unsigned bytes; only equality with zero and blank
                // is tested, so signedness changes nothing.
                int n = 0;
                while (src != nullptr && n < max && src[n] != '\0' && src[n] != ' ') dst[n] = src[n], ++n;
                dst[n] = '\0';
                return n;
            })
            .nullUndefined(0, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strfcpy)>("strfcpy")
            .valid([](Scene& s) { return std::tuple{field(s, "?????"), static_cast<const char*>(s.text("abc")), 5}; })
            .model([](char* f, const char* src, int n) {
                // Must come first: a negative n would reach memset below as a huge size.
                if (f == nullptr || n <= 0) return f;
                int copied = 0;
                while (src != nullptr && copied < n && src[copied] != '\0') f[copied] = src[copied], ++copied;
                // Pads what the source did not fill: "abc" in a field of 5 becomes "abc  ". A
                // source that fills the field leaves 0 bytes to pad and no terminator is added; a
                // null source leaves the whole field blank.
                std::memset(f + copied, ' ', n - copied);
                return f;
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strffcpy)>("strffcpy")
            .valid([](Scene& s) {
                return std::tuple{field(s, "?????"), 5, static_cast<const char*>(field(s, "abc")), 3};
            })
            .model([](char* dst, int dstLength, const char* src, int srcLength) {
                if (dst == nullptr || dstLength <= 0) return dst;
                if (src == nullptr) {
                    // With a null source the length decides: 0 leaves the destination as it was,
                    // any other value, even a negative one, blanks all of it.
                    if (srcLength != 0) std::memset(dst, ' ', dstLength);
                    return dst;
                }
                // Limits the count to between 0 and dstLength, so a longer source is cut off and
                // the padding size below cannot turn negative.
                const int n = srcLength <= 0 ? 0 : (srcLength < dstLength ? srcLength : dstLength);
                // memmove allows the two fields to overlap, where memcpy would be undefined.
                std::memmove(dst, src, n);
                std::memset(dst + n, ' ', dstLength - n);
                return dst;
            })
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(strfeql)>("strfeql")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(field(s, "ab  ")), static_cast<const char*>(s.text("ab")), 4}; })
            .model([](const char* f, const char* str, int n) {
                // Null equals only null, whatever the length says; an empty string does not match
                // a null field.
                if (f == nullptr || str == nullptr) return f == nullptr && str == nullptr ? 1 : 0;
                const int m = significant(f, n);
                // The lengths are compared first, so memcmp stays inside str. Only the field is
                // trimmed: "ab  " equals "ab" but not "ab " with its own trailing blank.
                return static_cast<int>(std::strlen(str)) == m && std::memcmp(f, str, m) == 0 ? 1 : 0;
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strffeql)>("strffeql")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const char*>(field(s, "ab")), 2, static_cast<const char*>(field(s, "ab  ")), 4};
            })
            .model([](const char* a, int aLength, const char* b, int bLength) {
                if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr ? 1 : 0;
                // Negative lengths become 0 here because the common length is handed to memcmp as
                // an unsigned size.
                aLength = aLength < 0 ? 0 : aLength;
                bLength = bLength < 0 ? 0 : bLength;
                const int common = aLength < bLength ? aLength : bLength;
                if (std::memcmp(a, b, common) != 0) return 0;
                // After an equal common part, the rest of the longer field has to be blank. "ab"
                // and "ab  " share 2 bytes and the remaining two are blanks, so the answer is 1.
                return (aLength > bLength ? blanksOnly(a + common, aLength - common)
                                          : blanksOnly(b + common, bLength - common))
                           ? 1
                           : 0;
            })
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(strfcmp)>("strfcmp")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(field(s, "ab  ")), static_cast<const char*>(s.text("abc")), 4}; })
            .model([](const char* f, const char* str, int n) {
                // Without a string the field's first byte is the answer, untrimmed, so a field of
                // blanks gives 32 and not 0.
                if (str == nullptr) return f != nullptr && n > 0 ? static_cast<int>(static_cast<unsigned char>(f[0])) : 0;
                // An empty field against an empty string gives 0, since the byte negated is then
                // the terminator.
                if (f == nullptr || n <= 0) return -static_cast<int>(static_cast<unsigned char>(str[0]));
                // Trimming applies to the field alone. In the valid call "ab  " counts as 2 bytes
                // against the 3 of "abc", so the result is -99.
                return compareSignificant(f, significant(f, n), str, static_cast<int>(std::strlen(str)));
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strffcmp)>("strffcmp")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const char*>(field(s, "abd ")), 4, static_cast<const char*>(field(s, "abc")), 3};
            })
            .model([](const char* a, int aLength, const char* b, int bLength) {
                if (a != nullptr && aLength > 0 && b != nullptr && bLength > 0)
                    return compareSignificant(a, significant(a, aLength), b, significant(b, bLength));
                // Reached with a filled when b is null or empty. The byte is taken untrimmed, so
                // blanks against an empty field give 32, while blanks against other blanks give 0
                // above.
                if (a != nullptr && aLength > 0) return static_cast<int>(static_cast<unsigned char>(a[0]));
                if (b != nullptr && bLength != 0) return -static_cast<int>(static_cast<unsigned char>(b[0]));
                return 0;
            })
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(memctr)>("memctr")
            .valid([](Scene& s) {
                return std::tuple{s.filled<unsigned char>(4), reinterpret_cast<const unsigned char*>(field(s, "abc")), 3,
                                  static_cast<const unsigned char*>(s.array(kRot1))};
            })
            .model([](unsigned char* dst, const unsigned char* src, int n, const unsigned char* table) {
                // The source bytes must be unsigned to index the table from 0 to 255, and the
                // table needs all 256 entries. "abc" becomes "bcd".
                for (int i = 0; i < n; ++i) dst[i] = table[src[i]];
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory)
            .nullUndefined(3, kCallersTable)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(memtr)>("memtr")
            .valid([](Scene& s) {
                return std::tuple{reinterpret_cast<unsigned char*>(field(s, "abc")), 3,
                                  static_cast<const unsigned char*>(s.array(kRot1))};
            })
            .model([](unsigned char* buffer, int n, const unsigned char* table) {
                // The sweep runs in the C locale, whose characters are single bytes.
                for (int i = 0; i < n; ++i) buffer[i] = table[buffer[i]];
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(2, kCallersTable)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strca_)>("strca_")
            .valid([](Scene& s) { return std::tuple{s.text("a_b__")}; })
            .model([](char* str) {
                // Replaces every underscore, inside the string too: "a_b__" becomes "a b  ".
                for (char* p = str; *p != '\0'; ++p)
                    if (*p == '_') *p = ' ';
                return str;
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strct_)>("strct_")
            .valid([](Scene& s) { return std::tuple{s.text("a_b__")}; })
            .model([](char* str) {
                // Works back from the end and stops at the first other character, so "a_b__"
                // becomes "a_b  " and the inner underscore stays. The n > 0 test ends the loop for
                // a string of underscores only.
                std::size_t n = std::strlen(str);
                while (n > 0 && str[n - 1] == '_') str[--n] = ' ';
                return str;
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(UcaFindUca)>("UcaFindUca")
            .valid([](Scene& s) {
                // The lengths are written as uint64_t so that the tuple's elements have the
                // routine's own parameter types.
                return std::tuple{static_cast<const char*>(field(s, "abcabc")), uint64_t{6}, static_cast<const char*>(field(s, "ca")), uint64_t{2}};
            })
            .model([](const char* s, uint64_t n, const char* p, uint64_t pn) {
                return static_cast<const char*>(findFirst(s, n, p, pn));
            })
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(MemFindMem)>("MemFindMem")
            .valid([](Scene& s) {
                return std::tuple{static_cast<const void*>(field(s, "abcabc")), uint64_t{6}, static_cast<const void*>(field(s, "bc")), uint64_t{2}};
            })
            .model(findFirst)
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(MemFindRevMem)>("MemFindRevMem")
            .valid([](Scene& s) {
                // Holds the same bytes as the MemFindMem row, but the answer is the later "bc" at
                // offset 4 instead of the one at 1.
                return std::tuple{static_cast<const void*>(field(s, "abcabc")), uint64_t{6}, static_cast<const void*>(field(s, "bc")), uint64_t{2}};
            })
            .model(findLast)
            .bounds(1, kPastTheBuffer)
            .bounds(3, kPastTheBuffer),
        Routine<decltype(UcsFindRevUcs)>("UcsFindRevUcs")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("abcabc")), static_cast<const char*>(s.text("bc"))}; })
            .model([](const char* str, const char* p) -> const char* {
                // Null must be answered before strlen sees it. An empty pattern passes on to
                // findLast and gives the string's terminator.
                if (str == nullptr || p == nullptr) return nullptr;
                return static_cast<const char*>(findLast(str, std::strlen(str), p, std::strlen(p)));
            }),
        Routine<decltype(UcToA7)>("UcToA7")
            .valid([](Scene&) { return std::tuple{'a'}; })
            .model([](char c) { return isHigh(c) ? '#' : c; }),
        Routine<decltype(B8ToA7)>("B8ToA7")
            .valid([](Scene&) { return std::tuple{static_cast<unsigned char>('a')}; })
            .model([](unsigned char c) { return isHigh(static_cast<char>(c)) ? '#' : static_cast<char>(c); }),
        Routine<decltype(UcsToA7s_ErrCnt)>("UcsToA7s_ErrCnt")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, int count) {
                // No exact count is asked for here, only that it is not negative; the reset row
                // below is the one that pins it to 0.
                return count >= 0 ? std::string() : "negative count " + std::to_string(count);
            }),
        Routine<decltype(UcsToA7s_ErrReset)>("UcsToA7s_ErrReset")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, const auto&) {
                // The reset's own result says nothing, so the count is read through the library's
                // exported getter directly afterwards.
                const int count = exported<decltype(UcsToA7s_ErrCnt)>("UcsToA7s_ErrCnt")();
                return count == 0 ? std::string() : "count " + std::to_string(count) + " after the reset";
            }),
        Routine<decltype(A7sToUcs)>("A7sToUcs")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(4), static_cast<const char*>(s.text("abc"))}; })
            .model([](char* dst, const char* src) { return std::strcpy(dst, src); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(A7nToUcn)>("A7nToUcn")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(4), static_cast<const char*>(field(s, "abc")), 3}; })
            .model([](char* dst, const char* src, int n) {
                // Copies exactly n bytes and adds no terminator; a length of 0 or less copies
                // nothing.
                for (int i = 0; i < n; ++i) dst[i] = src[i];
                return dst;
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(UcsToA7sCheck)>("UcsToA7sCheck")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(5), static_cast<const char*>(s.text("ab\xe4z"))}; })
            .model([](char* dst, const char* src) {
                for (std::size_t i = 0;; ++i) {
                    if (isHigh(src[i])) {
                        // The high byte is replaced by a terminator and the rest is dropped:
                        // "ab\xe4z" leaves "ab" and answers 1.
                        dst[i] = '\0';
                        return 1;
                    }
                    // Stored before the end test, so the terminator is copied too. The loop has no
                    // bound of its own and relies on the source being terminated.
                    dst[i] = src[i];
                    if (src[i] == '\0') return 0;
                }
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(UcnToA7nCheck)>("UcnToA7nCheck")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(4), static_cast<const char*>(field(s, "abc")), 3}; })
            .model([](char* dst, const char* src, int n) {
                for (int i = 0; i < n; ++i) {
                    // Tested before the store, so the destination keeps its old bytes from this
                    // position on. Unlike UcsToA7sCheck, no terminator is written.
                    if (isHigh(src[i])) return 1;
                    dst[i] = src[i];
                }
                return 0;
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(UcsToA7sSubst)>("UcsToA7sSubst")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(5), static_cast<const char*>(s.text("ab\xe4z")), '?'}; })
            .model([](char* dst, const char* src, char substitute) {
                // The substitute has to be 7-bit as well; a high one is itself replaced by '#', or
                // the result would still hold a high byte.
                const char with = isHigh(substitute) ? '#' : substitute;
                std::size_t i = 0;
                // The index outlives the loop because the terminator goes where it stopped.
                // "ab\xe4z" with '?' becomes "ab?z", which fills the 5 bytes with its terminator.
                for (; src[i] != '\0'; ++i) dst[i] = isHigh(src[i]) ? with : src[i];
                dst[i] = '\0';
                return dst;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(UcnToA7nSubst)>("UcnToA7nSubst")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(4), static_cast<const char*>(field(s, "a\xe4z")), 3, '?'}; })
            .model([](char* dst, const char* src, int n, char substitute) {
                const char with = isHigh(substitute) ? '#' : substitute;
                // The counted form gives "a?z" for 3 bytes, unterminated. A zero byte does not end
                // it, only n does.
                for (int i = 0; i < n; ++i) dst[i] = isHigh(src[i]) ? with : src[i];
                return dst;
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(UcnToA7n)>("UcnToA7n")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(4), static_cast<const char*>(field(s, "a\xe4z")), 3}; })
            .model([](char* dst, const char* src, int n) {
                // The substitute is fixed here: "a\xe4z" becomes "a#z". A length of 4 also copies
                // the 'x' and exactly fills the destination.
                for (int i = 0; i < n; ++i) dst[i] = isHigh(src[i]) ? '#' : src[i];
                return dst;
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory)
            .bounds(2, kPastTheBuffer),
    };
}

}  // namespace keldor::exports
