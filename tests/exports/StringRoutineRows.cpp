// Rows of the exported string and memory routines: the memory library's C
// names (whose peer is the C library itself), the UTF-16 routines (the C
// library's contracts over 16-bit units), the byte routines, the
// bounds-checked _sU16 and _sRFB twins (one model for both: the documented
// rule over elements of either width) and the native-character placeholders.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "crt/i18n/qevu16/u16_str.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
using U = CHAR_T;

// Counts elements, not bytes, and leaves out the terminator: 3 for "abc" at either width. The text
// must be terminated, because nothing else ends the loop.
template <class E>
std::size_t lengthOf(const E* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The set's terminator is not a member, so contains(set, 0) is false. Callers that skip or scan
// with a negated test must therefore check for the end of the text themselves.
template <class E>
bool contains(const E* set, E c) {
    for (; *set != 0; ++set)
        if (*set == c) return true;
    return false;
}

// ---- the bounds-checked rules, for units and bytes alike

constexpr int kRange = 34;

// Copies until the terminator has been copied or s1max elements are used up. With s1max 4, "abc"
// fits with its terminator and gives 0. With s1max 3, all three letters are written before the
// missing room shows, and the result is 34.
template <class E>
int copyChecked(E* dst, std::size_t s1max, const E* src) {
    // A size of 0 succeeds and touches nothing. appendChecked answers the same size with kRange,
    // so the two rules cannot share this line.
    if (s1max == 0) return 0;
    for (std::size_t i = 0; i < s1max; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return 0;
    }
    // Clears the first element alone. The rest keeps what was copied: "abc" into three elements
    // leaves 0, b, c.
    dst[0] = 0;
    return kRange;
}

// With "ab" in five elements and "cd" to append, length is 2 and add is 2. Three elements are
// left, so both letters and the terminator fit and fill the buffer exactly.
template <class E>
int appendChecked(E* dst, std::size_t s1max, const E* src) {
    std::size_t length = 0;
    while (length < s1max && dst[length] != 0) ++length;
    // No terminator within s1max: the destination is left as it was, unlike the overflow case
    // below, which clears its first element. An s1max of 0 ends here as well.
    if (length == s1max) return kRange;
    const std::size_t add = lengthOf(src);
    // Equality is refused because the terminator needs an element too: appending "cde" to "ab" in
    // five gives 3 >= 3. The subtraction cannot wrap, since length is below s1max here.
    if (add >= s1max - length) {
        dst[0] = 0;
        return kRange;
    }
    // Runs up to and including add, which copies the terminator.
    for (std::size_t i = 0; i <= add; ++i) dst[length + i] = src[i];
    return 0;
}

// A cut text is a success here, not a range error. With s1max 4, n 2 and "abcdef", limit is 3: a,
// b, c are written, then the c is overwritten by the terminator, which leaves "ab". With n 9,
// limit is 4 and the result is "abc".
template <class E>
int copyBoundedChecked(E* dst, std::size_t s1max, const E* src, std::size_t n) {
    // min(s1max, n + 1) in whole numbers: n + 1 does not wrap.
    const std::size_t limit = n >= s1max ? s1max : n + 1;
    std::size_t i = 0;
    for (; i < limit; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return 0;
    }
    // Reached when no terminator was met within limit. A limit of 0 arises just from s1max 0,
    // where there is no element to write and limit - 1 would wrap.
    if (limit > 0) dst[limit - 1] = 0;
    return 0;
}

// With "ab" in six elements, "cdefgh" and n 2, room is 4. Since n is below room, c and d are
// appended and a terminator follows at index 4, which gives "abcd".
template <class E>
int appendBoundedChecked(E* dst, std::size_t s1max, const E* src, std::size_t n) {
    std::size_t length = 0;
    while (length < s1max && dst[length] != 0) ++length;
    if (length == s1max) return kRange;
    // At least 1 after the check above. It counts the element that holds the destination's
    // terminator, which the first appended element will overwrite.
    const std::size_t room = s1max - length;
    // The scan stops at room, so a long source is not read further than the decision needs.
    std::size_t srcLength = 0;
    while (srcLength < room && src[srcLength] != 0) ++srcLength;
    // Fits if either limit, n or the source's own end, leaves an element for the terminator. With
    // room 4, n 4 and a source of six letters neither does, so the destination becomes empty and
    // the result is 34.
    if (!(n < room || srcLength < room)) {
        dst[0] = 0;
        return kRange;
    }
    std::size_t i = 0;
    for (; i < n && src[i] != 0; ++i) dst[length + i] = src[i];
    // Whichever bound ended the loop, i is below room, so this index is at most s1max - 1.
    dst[length + i] = 0;
    return 0;
}

// Models both the memcpy and the memmove twins. The sizes count elements, and n equal to s1max
// still fits.
template <class E>
int copyMemoryChecked(E* s1, std::size_t s1max, const E* s2, std::size_t n) {
    if (n > s1max) {
        // On a range error all s1max elements are cleared, not just the first as in the text rules
        // above.
        for (std::size_t i = 0; i < s1max; ++i) s1[i] = 0;
        return kRange;
    }
    // memmove also covers overlapping ranges, and it takes bytes: four UTF-16 units are eight.
    std::memmove(s1, s2, n * sizeof(E));
    return 0;
}

// ---- the UTF-16 tokenizer's rule (and its byte twin's)

template <class E>
E* token(E* s, const E* delim, E** savePtr) {
    // A null s resumes where the last call stopped. With ",,ab,cd" and ",", the first call skips
    // two commas, ends the token at index 4, returns "ab" and saves the address of "cd". The
    // second call, with null, returns "cd" and saves null.
    if (s == nullptr) s = *savePtr;
    if (s == nullptr) {
        // Both s and the saved pointer are null: the text is used up. This is the one path that
        // sets errno.
        errno = EINVAL;
        return nullptr;
    }
    while (*s != 0 && contains(delim, *s)) ++s;
    // Nothing but delimiters was left. The saved pointer becomes null, so a further call with null
    // takes the EINVAL path.
    if (*s == 0) {
        *savePtr = nullptr;
        return nullptr;
    }
    // s stands on an element that is no delimiter, so a token has at least one element and empty
    // tokens are not returned.
    E* end = s;
    while (*end != 0 && !contains(delim, *end)) ++end;
    // The token reaches the end of the text. Saving end + 1 here would point past the terminator,
    // so null is saved.
    if (*end == 0) {
        *savePtr = nullptr;
    } else {
        *end = 0;
        *savePtr = end + 1;
    }
    // The token lies in the caller's own text, which the call has cut with a terminator.
    return s;
}

// The units are unsigned and widened to int before the subtraction, so the result runs from -65535
// to 65535 without wrapping.
int unitDifference(U a, U b) {
    return static_cast<int>(a) - static_cast<int>(b);
}

// A result the caller frees: equal to the expected text, then freed. Null
// is the answer to a failed allocation, which the C heap gives with ENOMEM.
template <class E>
std::string ownedCopy(const E* copy, const E* original) {
    // Tested first, since the steps below read through the pointer. The message names errno, so a
    // failed allocation can be told from a wrong copy.
    if (copy == nullptr) return "null copy, errno " + errnoName(errno);
    const std::size_t n = lengthOf(original);
    // The lengths are compared first. memcmp runs just when they agree, so it stays within a
    // shorter copy.
    const bool same = lengthOf(copy) == n && std::memcmp(copy, original, n * sizeof(E)) == 0;
    // Freed after the comparison, whatever its outcome. The cast is needed because free takes a
    // pointer to non-const.
    std::free(const_cast<E*>(copy));
    return same ? "" : "the copy differs from the string";
}

// The native-character placeholders: no action, result 0 or null.
template <class F>
Row placeholder(const char* name, std::function<typename Routine<F>::Args(Scene&)> setup) {
    // One check serves all result types: R{} is 0 for a number and null for a pointer. The setup
    // is moved in, as this function has no further use for it.
    return Routine<F>(name).valid(std::move(setup)).check([](Scene&, auto&, const auto& result) {
        using R = std::decay_t<decltype(result)>;
        return result == R{} ? std::string() : "a placeholder returned a value";
    });
}

}  // namespace

// The memory library exports the C library's names with their standard
// signatures (spelled out: the C library's declarations carry attributes
// a template argument drops).
Rows memoryRoutineRows() {
    // The buffers are sized by count. memcpy gets nine bytes for eight copied, so the ninth shows
    // a write too many. strcpy gets exactly 18, for 17 letters and the terminator. strcat starts
    // with 3 + 1 + 17 = 21 bytes and uses 3 + 16 + 1 = 20. Positions in nullUndefined and bounds
    // count from 0.
    return {
        Routine<void*(void*, const void*, std::size_t)>("memcpy")
            .valid([](Scene& s) { return std::tuple{s.bytes(9), static_cast<const void*>(s.text("abcdefgh")), std::size_t{8}}; })
            .model([](void* d, const void* src, std::size_t n) noexcept { return std::memcpy(d, src, n); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<void*(void*, const void*, std::size_t)>("memmove")
            .valid([](Scene& s) { return std::tuple{s.bytes(9), static_cast<const void*>(s.text("abcdefgh")), std::size_t{8}}; })
            .model([](void* d, const void* src, std::size_t n) noexcept { return std::memmove(d, src, n); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<void*(void*, int, std::size_t)>("memset")
            .valid([](Scene& s) { return std::tuple{s.bytes(9), int{'z'}, std::size_t{8}}; })
            .model([](void* d, int c, std::size_t n) noexcept { return std::memset(d, c, n); })
            .nullUndefined(0, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<std::size_t(const char*)>("strlen")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("abcdefghijklmnopq"))}; })
            .model([](const char* t) noexcept { return std::strlen(t); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<std::size_t(const char*, std::size_t)>("strnlen")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("abcdefghijklmnopq")), std::size_t{5}}; })
            .model([](const char* t, std::size_t n) noexcept { return ::strnlen(t, n); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<char*(char*, const char*)>("strcpy")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(18), static_cast<const char*>(s.text("abcdefghijklmnopq"))}; })
            .model([](char* d, const char* src) noexcept { return std::strcpy(d, src); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<char*(char*, const char*)>("strcat")
            .valid([](Scene& s) { return std::tuple{s.text("abc", 17), static_cast<const char*>(s.text("defghijklmnopqrs"))}; })
            .model([](char* d, const char* src) noexcept { return std::strcat(d, src); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<std::size_t(const wchar_t*)>("wcslen")
            .valid([](Scene& s) { return std::tuple{static_cast<const wchar_t*>(s.array<wchar_t>({L'a', L'b', L'c', 0}))}; })
            .model([](const wchar_t* t) noexcept { return std::wcslen(t); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<std::size_t(const wchar_t*, std::size_t)>("wcsnlen")
            .valid([](Scene& s) { return std::tuple{static_cast<const wchar_t*>(s.array<wchar_t>({L'a', L'b', L'c', L'd', 0})), std::size_t{2}}; })
            .model([](const wchar_t* t, std::size_t n) noexcept { return ::wcsnlen(t, n); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<wchar_t*(wchar_t*, const wchar_t*)>("wcscpy")
            .valid([](Scene& s) { return std::tuple{s.filled<wchar_t>(4), static_cast<const wchar_t*>(s.array<wchar_t>({L'a', L'b', L'c', 0}))}; })
            .model([](wchar_t* d, const wchar_t* src) noexcept { return std::wcscpy(d, src); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<wchar_t*(wchar_t*, const wchar_t*)>("wcscat")
            .valid([](Scene& s) {
                // Five elements, of which the joined text takes four: a, b, c and the terminator.
                // The spare zeros give wcscat room beyond the terminator it starts from.
                return std::tuple{s.array<wchar_t>({L'a', 0, 0, 0, 0}), static_cast<const wchar_t*>(s.array<wchar_t>({L'b', L'c', 0}))};
            })
            .model([](wchar_t* d, const wchar_t* src) noexcept { return std::wcscat(d, src); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
    };
}

// The signatures come from the header by decltype, so a changed declaration is checked against the
// tuples and models when this compiles. Most models are loops over units that state the C rule
// directly. strtokU16 and strdupU16 use check instead, as their answers are judged by content.
Rows utf16StringRows() {
    return {
        Routine<decltype(strlenU16)>("strlenU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcdefghijk"))}; })
            .model(lengthOf<U>)
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strnlenU16)>("strnlenU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcdefghijk")), std::size_t{6}}; })
            .model([](const U* t, std::size_t n) {
                // The count is tested before the unit is read, so t[n] is not touched. Here n is 6
                // and the text has eleven units, so the answer is 6.
                std::size_t i = 0;
                while (i < n && t[i] != 0) ++i;
                return i;
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strcpyU16)>("strcpyU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(12), static_cast<const U*>(s.units(u"abcdefghijk"))}; })
            .model([](U* d, const U* src) {
                // The assignment is the test: the terminator is copied first and then ends the
                // loop. The eleven letters and the terminator fill the twelve units exactly.
                for (std::size_t i = 0;; ++i)
                    if ((d[i] = src[i]) == 0) return d;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcatU16)>("strcatU16")
            .valid([](Scene& s) { return std::tuple{s.units(u"ab", 9), static_cast<const U*>(s.units(u"cdefghij"))}; })
            .model([](U* d, const U* src) {
                // Points at the terminator, which the first appended unit replaces. The result
                // takes 2 + 8 + 1 = 11 of the 12 units, and the last one must keep its 'x'.
                U* end = d + lengthOf(d);
                for (std::size_t i = 0;; ++i)
                    if ((end[i] = src[i]) == 0) return d;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strncpyU16)>("strncpyU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(8), static_cast<const U*>(s.units(u"abc")), std::size_t{7}}; })
            .model([](U* d, const U* src, std::size_t n) {
                std::size_t i = 0;
                for (; i < n && src[i] != 0; ++i) d[i] = src[i];
                // Pads with zeros up to n: "abc" with n 7 gives three letters and four zeros, and
                // the eighth unit keeps its fill. A source of n units or more leaves no
                // terminator, as with strncpy.
                for (; i < n; ++i) d[i] = 0;
                return d;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strncatU16)>("strncatU16")
            .valid([](Scene& s) { return std::tuple{s.units(u"ab", 6), static_cast<const U*>(s.units(u"cdefg")), std::size_t{3}}; })
            .model([](U* d, const U* src, std::size_t n) {
                U* end = d + lengthOf(d);
                std::size_t i = 0;
                for (; i < n && src[i] != 0; ++i) end[i] = src[i];
                // The terminator comes on top of the n units, so up to n + 1 are written. With n
                // 3, c, d and e go to indexes 2 to 4 and the zero to index 5.
                end[i] = 0;
                return d;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcmpU16)>("strcmpU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcd")), static_cast<const U*>(s.units(u"ab\xffff"))}; })
            .model([](const U* a, const U* b) {
                // The texts differ at index 2, where 'c' is 99 and the other unit is 65535, so the
                // result is -65436. A routine that treated units as signed would see -1 there and
                // give the opposite sign. Equal texts end at the shared terminator with 0.
                for (std::size_t i = 0;; ++i)
                    if (a[i] != b[i] || a[i] == 0) return unitDifference(a[i], b[i]);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strncmpU16)>("strncmpU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcdef")), static_cast<const U*>(s.units(u"abcxyz")), std::size_t{3}}; })
            .model([](const U* a, const U* b, std::size_t n) {
                // The first difference is at index 3 and n is 3, so the expected result is 0. A
                // routine that looks one unit too far would return another value.
                for (std::size_t i = 0; i < n; ++i)
                    if (a[i] != b[i] || a[i] == 0) return unitDifference(a[i], b[i]);
                return 0;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strchrU16)>("strchrU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcb\xffff")), int{'b'}}; })
            .model([](const U* t, int c) -> U* {
                for (;; ++t) {
                    // Tested before the terminator, so a search for 0 finds the terminator itself.
                    // The cast keeps the low 16 bits of c. For 'b' in the row's text the answer is
                    // index 1.
                    if (*t == static_cast<U>(c)) return const_cast<U*>(t);
                    if (*t == 0) return nullptr;
                }
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strrchrU16)>("strrchrU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcb\xffff")), int{'b'}}; })
            .model([](const U* t, int c) -> U* {
                // Stays null if the unit does not occur. The loop runs to the end and keeps the
                // latest match, here index 3 and not 1.
                const U* found = nullptr;
                for (;; ++t) {
                    // This too comes before the end test, so a search for 0 gives the terminator.
                    if (*t == static_cast<U>(c)) found = t;
                    if (*t == 0) return const_cast<U*>(found);
                }
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strspnU16)>("strspnU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcabxa")), static_cast<const U*>(s.units(u"cba"))}; })
            .model([](const U* t, const U* accept) {
                // "abcabxa" against "cba" gives 5: the x ends the run, and the a after it no
                // longer counts. The order of the set does not matter.
                std::size_t n = 0;
                while (t[n] != 0 && contains(accept, t[n])) ++n;
                return n;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcspnU16)>("strcspnU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcxabc")), static_cast<const U*>(s.units(u"zyx"))}; })
            .model([](const U* t, const U* reject) {
                // "abcxabc" against "zyx" gives 3, the index of the x. Without a match the answer
                // is the whole length.
                std::size_t n = 0;
                while (t[n] != 0 && !contains(reject, t[n])) ++n;
                return n;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strpbrkU16)>("strpbrkU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcxabc")), static_cast<const U*>(s.units(u"zyx"))}; })
            .model([](const U* t, const U* accept) -> U* {
                // The same texts as for strcspnU16, but the answer is a pointer to the x at index
                // 3, and null when no unit matches.
                for (; *t != 0; ++t)
                    if (contains(accept, *t)) return const_cast<U*>(t);
                return nullptr;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strstrU16)>("strstrU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"ababcab")), static_cast<const U*>(s.units(u"abc"))}; })
            .model([](const U* hay, const U* needle) -> U* {
                // In "ababcab" the needle "abc" is found at index 2, after a partial match at
                // index 0 that must be given up. An empty needle has n 0 and matches at the start,
                // even in an empty text.
                const std::size_t n = lengthOf(needle);
                for (const U* at = hay;; ++at) {
                    if (std::memcmp(at, needle, n * sizeof(U)) == 0 && lengthOf(at) >= n) return const_cast<U*>(at);
                    if (*at == 0) return nullptr;
                }
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strtokU16)>("strtokU16")
            .valid([](Scene& s) { return std::tuple{s.units(u",,ab,cd"), static_cast<const U*>(s.units(u","))}; })
            .check([](Scene&, auto&, U* result) {
                // The null test must come first, because unitsOf reads through the pointer. The
                // two leading commas have to be skipped for the token to be "ab".
                return result != nullptr && unitsOf(result) == u"ab" ? std::string() : "the first token is not ab";
            })
            .skip(0, "null", "a null string continues in the string of an earlier call, which must still be alive")
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strtok_rU16)>("strtok_rU16")
            .valid([](Scene& s) { return std::tuple{s.units(u",,ab,cd"), static_cast<const U*>(s.units(u",")), s.pointers<U>(1)}; })
            .model(token<U>)
            .withErrno()
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<decltype(strdupU16)>("strdupU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abc\xd83d\xde00"))}; })
            .check([](Scene&, auto& args, U* copy) { return ownedCopy(copy, std::get<0>(args)); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(memcmpU16)>("memcmpU16")
            .valid([](Scene& s) {
                // Eight equal units, then 0xffff against 'a', so the model gives 65535 - 97 =
                // 65438. The 9 counts units: a routine that took it for bytes would stop before
                // the difference and report equality.
                return std::tuple{static_cast<const U*>(s.units(u"abcdefgh\xffff")), static_cast<const U*>(s.units(u"abcdefgha")), std::size_t{9}};
            })
            .model([](const U* a, const U* b, std::size_t n) {
                // A zero unit does not end the comparison, unlike in the strcmpU16 model. n alone
                // does.
                for (std::size_t i = 0; i < n; ++i)
                    if (a[i] != b[i]) return unitDifference(a[i], b[i]);
                return 0;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(memchrU16)>("memchrU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"abcdefgh")), int{'h'}, std::size_t{8}}; })
            .model([](const U* t, int c, std::size_t n) -> U* {
                // The 'h' is the last of the eight units searched, at index 7, so a search that
                // stops one unit early would miss it. The terminator lies outside n.
                for (std::size_t i = 0; i < n; ++i)
                    if (t[i] == static_cast<U>(c)) return const_cast<U*>(t + i);
                return nullptr;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(memsetU16)>("memsetU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(10), int{0x263a}, std::size_t{9}}; })
            .model([](U* t, int c, std::size_t n) {
                // The two bytes of 0x263a differ, so a fill with one repeated byte would not
                // match. Nine of the ten units are set and the tenth keeps its 0xA5 bytes.
                for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<U>(c);
                return t;
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(strnlenRFB)>("strnlenRFB")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("abcdefghijklmnopq")), std::size_t{11}}; })
            .model([](const char* t, std::size_t n) { return ::strnlen(t, n); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strtok_rRFB)>("strtok_rRFB")
            .valid([](Scene& s) { return std::tuple{s.text(",,ab,cd"), static_cast<const char*>(s.text(",")), s.pointers<char>(1)}; })
            .model(token<char>)
            .withErrno()
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(2, kLikeTheCLibrary),
        Routine<decltype(ascii7bitToU16)>("ascii7bitToU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(4), static_cast<const char*>(s.text("ab\xe4")), std::size_t{3}}; })
            .model([](U* d, const char* src, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    // The cast keeps 0xe4 as 0x00e4. Where char is signed, a direct conversion
                    // would give 0xffe4.
                    d[i] = static_cast<unsigned char>(src[i]);
                    // Follows the store, so the terminator is copied but not counted: "ab" with n
                    // 3 would write three units and return 2. When n runs out first, as in this
                    // row, no terminator is added and the fourth unit keeps its fill.
                    if (src[i] == 0) return i;
                }
                return n;
            })
            .nullUndefined(0, kCallersMemory)
            .nullUndefined(1, kCallersMemory),
        Routine<decltype(strcpy_sU16)>("strcpy_sU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(5), std::size_t{4}, static_cast<const U*>(s.units(u"abc"))}; })
            .model(copyChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers),
        Routine<decltype(strcpy_sRFB)>("strcpy_sRFB")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(5), std::size_t{4}, static_cast<const char*>(s.text("abc"))}; })
            .model(copyChecked<char>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers),
        Routine<decltype(strcat_sU16)>("strcat_sU16")
            .valid([](Scene& s) { return std::tuple{s.units(u"ab", 3), std::size_t{5}, static_cast<const U*>(s.units(u"cd"))}; })
            .model(appendChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers),
        Routine<decltype(strcat_sRFB)>("strcat_sRFB")
            .valid([](Scene& s) { return std::tuple{s.text("ab", 3), std::size_t{5}, static_cast<const char*>(s.text("cd"))}; })
            .model(appendChecked<char>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers),
        Routine<decltype(strncpy_sU16)>("strncpy_sU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(5), std::size_t{4}, static_cast<const U*>(s.units(u"abcdef")), std::size_t{2}}; })
            .model(copyBoundedChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strncpy_sRFB)>("strncpy_sRFB")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(5), std::size_t{4}, static_cast<const char*>(s.text("abcdef")), std::size_t{2}}; })
            .model(copyBoundedChecked<char>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strncat_sU16)>("strncat_sU16")
            .valid([](Scene& s) { return std::tuple{s.units(u"ab", 4), std::size_t{6}, static_cast<const U*>(s.units(u"cdefgh")), std::size_t{2}}; })
            .model(appendBoundedChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(strncat_sRFB)>("strncat_sRFB")
            .valid([](Scene& s) { return std::tuple{s.text("ab", 4), std::size_t{6}, static_cast<const char*>(s.text("cdefgh")), std::size_t{2}}; })
            .model(appendBoundedChecked<char>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(memcpy_sU16)>("memcpy_sU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(5), std::size_t{4}, static_cast<const U*>(s.units(u"abcd")), std::size_t{4}}; })
            .model(copyMemoryChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(memmove_sU16)>("memmove_sU16")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(5), std::size_t{4}, static_cast<const U*>(s.units(u"abcd")), std::size_t{4}}; })
            .model(copyMemoryChecked<U>)
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(memcpy_sRFB)>("memcpy_sRFB")
            .valid([](Scene& s) { return std::tuple{s.bytes(5), std::size_t{4}, static_cast<const void*>(s.text("abcd")), std::size_t{4}}; })
            .model([](void* d, std::size_t s1max, const void* src, std::size_t n) {
                // The void pointers become char pointers, so that elements are bytes and the one
                // template serves here too. Four bytes into a size of 4 fit, and five would clear
                // all four and give 34.
                return copyMemoryChecked(static_cast<char*>(d), s1max, static_cast<const char*>(src), n);
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
        Routine<decltype(memmove_sRFB)>("memmove_sRFB")
            .valid([](Scene& s) { return std::tuple{s.bytes(5), std::size_t{4}, static_cast<const void*>(s.text("abcd")), std::size_t{4}}; })
            .model([](void* d, std::size_t s1max, const void* src, std::size_t n) {
                // The same rule as for memcpy_sRFB. The template copies with memmove, so nothing
                // differs for this twin.
                return copyMemoryChecked(static_cast<char*>(d), s1max, static_cast<const char*>(src), n);
            })
            .nullUndefined(0, kBoundsCheckedPointers)
            .nullUndefined(2, kBoundsCheckedPointers)
            .bounds(1, kPastTheBuffer),
    };
}

// Holds three kinds of row: placeholders that must give 0 or null, memcpyU and memmoveU compared
// with the C library, and the allocation routines judged by their contract, since two correct
// calls return different addresses.
Rows nativePlaceholderRows() {
    // Each call makes a new block, so a destination and its source do not overlap. It has 3 + 1 +
    // 3 = 7 bytes, just enough for "abcabc" and its terminator. The setups capture this lambda by
    // copy, because they are kept in the rows after this function has returned.
    const auto text = [](Scene& s) { return s.text("abc", 3); };
    return {
        placeholder<decltype(strlenU)>("strlenU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s))}; }),
        placeholder<decltype(strcatU)>("strcatU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(text(s))}; }),
        placeholder<decltype(strchrU)>("strchrU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), int{'b'}}; }),
        placeholder<decltype(strcmpU)>("strcmpU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("x"))}; }),
        placeholder<decltype(strcpyU)>("strcpyU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(text(s))}; }),
        placeholder<decltype(strcspnU)>("strcspnU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("c"))}; }),
        placeholder<decltype(strdupU)>("strdupU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s))}; }),
        placeholder<decltype(strncatU)>("strncatU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(text(s)), std::size_t{2}}; }),
        placeholder<decltype(strncmpU)>("strncmpU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("x")), std::size_t{2}}; }),
        placeholder<decltype(strncpyU)>("strncpyU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(text(s)), std::size_t{2}}; }),
        placeholder<decltype(strpbrkU)>("strpbrkU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("c"))}; }),
        placeholder<decltype(strrchrU)>("strrchrU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), int{'b'}}; }),
        placeholder<decltype(strspnU)>("strspnU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("a"))}; }),
        placeholder<decltype(strstrU)>("strstrU", [=](Scene& s) { return std::tuple{static_cast<const char*>(text(s)), static_cast<const char*>(s.text("b"))}; }),
        placeholder<decltype(strtokU)>("strtokU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(s.text("b"))}; }),
        placeholder<decltype(strtok_rU)>("strtok_rU", [=](Scene& s) { return std::tuple{text(s), static_cast<const char*>(s.text("b")), s.pointers<char>(1)}; }),
        placeholder<decltype(memcmpU)>("memcmpU", [=](Scene& s) { return std::tuple{static_cast<const void*>(text(s)), static_cast<const void*>(text(s)), std::size_t{2}}; }),
        placeholder<decltype(memchrU)>("memchrU", [=](Scene& s) { return std::tuple{static_cast<const void*>(text(s)), int{'b'}, std::size_t{2}}; }),
        placeholder<decltype(memsetU)>("memsetU", [=](Scene& s) { return std::tuple{static_cast<void*>(text(s)), int{'b'}, std::size_t{2}}; }),
        Routine<decltype(memcpyU)>("memcpyU")
            .valid([](Scene& s) { return std::tuple{s.bytes(5), static_cast<const void*>(s.text("abcd")), std::size_t{4}}; })
            .model([](void* d, const void* src, std::size_t n) { return std::memcpy(d, src, n); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(memmoveU)>("memmoveU")
            .valid([](Scene& s) { return std::tuple{s.bytes(5), static_cast<const void*>(s.text("abcd")), std::size_t{4}}; })
            .model([](void* d, const void* src, std::size_t n) { return std::memmove(d, src, n); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        // The C library's allocation routines: a block or null with ENOMEM.
        Routine<decltype(mallocU)>("mallocU")
            .valid([](Scene&) { return std::tuple{std::size_t{16}}; })
            .check([](Scene&, auto& args, void* block) {
                // A block is right for any size. Null is accepted just for more than 2^40 bytes,
                // and then errno must be ENOMEM. Null for a size of 0 counts as a failure here.
                const bool ok = block != nullptr || (std::get<0>(args) > (std::size_t{1} << 40) && errno == ENOMEM);
                // The scene does not know this block, so it is freed here. A null is harmless to
                // free.
                std::free(block);
                return ok ? std::string() : "no block for a small size, or no ENOMEM";
            }),
        Routine<decltype(callocU)>("callocU")
            .valid([](Scene&) { return std::tuple{std::size_t{4}, std::size_t{4}}; })
            .check([](Scene&, auto& args, void* block) {
                const auto count = std::get<0>(args);
                const auto size = std::get<1>(args);
                // Divides rather than multiplies, since the product itself could wrap. The test
                // for 0 comes first and guards the division.
                const bool overflow = size != 0 && count > SIZE_MAX / size;
                // overflow is looked at first, so a wrapped, small-looking product does not hide a
                // huge request.
                const bool huge = overflow || count * size > (std::size_t{1} << 40);
                // A block for an overflowing request is wrong, however large it is. Null needs
                // both a huge request and ENOMEM.
                bool ok = block != nullptr ? !overflow : (huge && errno == ENOMEM);
                // Checks that the bytes are zero, 16 of them for 4 times 4, and stops at the first
                // that is not. After an overflow ok is already false, so the wrapped product is
                // not used as a bound.
                for (std::size_t i = 0; ok && block != nullptr && i < count * size; ++i)
                    ok = static_cast<unsigned char*>(block)[i] == 0;
                std::free(block);
                return ok ? std::string() : "calloc's contract not met";
            }),
        Routine<decltype(reallocU)>("reallocU")
            .valid([](Scene& s) { return std::tuple{s.heapBlock(8), std::size_t{16}}; })
            .check([](Scene& s, auto& args, void* block) {
                // Used below as an address to look up in the scene, not read through: after a
                // successful call the memory behind it may be gone.
                const auto old = std::get<0>(args);
                const auto size = std::get<1>(args);
                const bool huge = size > (std::size_t{1} << 40);
                // Null is also accepted for a size of 0, where realloc may free the block and
                // return nothing.
                const bool ok = block != nullptr || size == 0 || (huge && errno == ENOMEM);
                // The old block is realloc's once it succeeded or freed it.
                if (block != nullptr || size == 0) s.handOver(old);
                // Frees the new block, which may lie at the old address. Without the handOver
                // before it, the scene's destructor would free that address again. After a failed
                // call the old block stays listed, and the scene frees it.
                std::free(block);
                return ok ? std::string() : "realloc's contract not met";
            }),
    };
}

}  // namespace keldor::exports
