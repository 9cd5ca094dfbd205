// Rows of the exported UTF-16 and UTF-8 conversions and of the case mapping
// and case-blind comparison of UTF-16 and byte strings. The models follow
// the documented rules: every unit is encoded on its own, the decoders
// refuse overlong forms, values above U+10FFFF and stray bytes, and the byte
// routines work in the C locale the sweep runs in.
#include <cerrno>
#include <cstring>
#include <optional>

#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_cty.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
using U = CHAR_T;
// The largest size_t does several jobs here. As a length it means "no limit, stop at the
// terminator", and as a result it is the failure value of toUtf16Terminated and of the U2nToUtf8
// model.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);
constexpr const char* kCallersNames =
    "the source file, function and array names of a report come from the caller's code and are always given";

// Encodes one unit without looking at its neighbours, so a surrogate half becomes three bytes of
// its own: 0xD83D gives ED A0 BD. A zero unit gives a string of size one holding a zero byte,
// which the counted models rely on when they carry a terminator through.
std::string utf8Of(U u) {
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        // For 0xE9 the upper bits are 3 and the lower six are 0x29, which gives C3 A9.
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // For 0x20AC the three groups are 2, 2 and 0x2C, which gives E2 82 AC.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// One UTF-8 character from at most `avail` bytes: its length and value, or
// nothing for an invalid or cut-off sequence.
std::optional<std::pair<std::size_t, uint32_t>> decodeOne(const unsigned char* p, std::size_t avail) {
    // The first byte is read before avail is looked at, so the caller must have at least one byte
    // left.
    const unsigned char b = p[0];
    std::size_t n;
    uint32_t v, least;
    if (b < 0x80) return std::pair<std::size_t, uint32_t>{1, b};
    // The variable least is the smallest value that needs this many bytes; the check after the
    // loop uses it to refuse overlong forms.
    if ((b & 0xE0) == 0xC0) n = 2, v = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 3, v = b & 0x0F, least = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 4, v = b & 0x07, least = 0x10000;
    else return std::nullopt;
    // This comes before any continuation byte is read. With avail at kAll it never triggers, and
    // the loop below is what keeps the read inside the text: a terminator is not of the form
    // 10xxxxxx, so a sequence cut off by it is refused there.
    if (avail < n) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return std::nullopt;
        v = (v << 6) | (p[i] & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused; F4 90 80 80
    // decodes to 0x110000 and is too large. Surrogate values such as ED A0 80 pass, so the decoder
    // takes back what utf8Of makes of a lone half.
    if (v < least || v > 0x10FFFF) return std::nullopt;
    return std::pair<std::size_t, uint32_t>{n, v};
}

// 0xD7C0 is 0xD800 less 0x40, which takes the 0x10000 offset out in the same addition. For 0x1F600
// the shift gives 0x7D, so the pair is 0xD83D and 0xDE00.
std::vector<U> unitsOfValue(uint32_t v) {
    if (v > 0xFFFF) return {static_cast<U>(0xD7C0 + (v >> 10)), static_cast<U>(0xDC00 + (v & 0x3FF))};
    return {static_cast<U>(v)};
}

std::size_t toUtf8Terminated(char* dest, const U* src, std::size_t len) {
    std::size_t out = 0;
    // A null destination asks for the size only: len is ignored and the terminator is not counted.
    if (dest == nullptr) {
        for (; *src != 0; ++src) out += utf8Of(*src).size();
        return out;
    }
    if (len == 0) return 0;
    for (; *src != 0; ++src) {
        const std::string bytes = utf8Of(*src);
        // A character is written whole or not at all. The valid row shows it: with len 10 the
        // first four units fill 9 bytes, the last needs 3 more, so a zero goes to index 9 and 9 is
        // returned. That index is always inside len, because a full buffer has already returned
        // below.
        if (out + bytes.size() > len) {
            dest[out] = 0;
            return out;
        }
        for (char b : bytes) dest[out++] = b;
        // An exact fill returns len with no terminator written. The nlsui_U2sToUtf8s_checked model
        // recognises a full buffer by this value.
        if (out == len) return len;
    }
    dest[out] = 0;
    return out;
}

std::size_t toUtf16Terminated(U* dest, const char* src, std::size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(src);
    std::size_t count = 0;
    // A real destination of length zero returns before anything is decoded, so even invalid input
    // leaves errno alone in that case.
    if (dest != nullptr && len == 0) return 0;
    for (;;) {
        const auto one = decodeOne(p, kAll);
        if (!one) {
            // Units stored before the bad sequence stay in dest, and no terminator follows them.
            errno = EILSEQ;
            return kAll;
        }
        if (one->second == 0) {
            // There is room for this zero, since a count that reached len has already returned.
            if (dest != nullptr) dest[count] = 0;
            return count;
        }
        for (U u : unitsOfValue(one->second)) {
            if (dest != nullptr) dest[count] = u;
            ++count;
            // The test sits inside the loop over units, so a surrogate pair can be split when only
            // one place is left. The valid row has exactly 5 units for a len of 5 and so returns 5
            // without a terminator.
            if (dest != nullptr && count == len) return count;
        }
        p += one->first;
    }
}

// The byte case rule of the C locale: only the ASCII letters change.
char lowerByte(char c) {
    // Bytes from 0x80 up fall outside the range whether char is signed or not, so they come back
    // unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char upperByte(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Changes at most n elements and stops early at the terminator, which is left as it is. Passing
// kAll as n gives the unbounded routines the same model as the counted ones.
template <class E, class Map>
E* mapInPlace(E* s, std::size_t n, Map map) {
    for (std::size_t i = 0; i < n && s[i] != 0; ++i) s[i] = static_cast<E>(map(s[i]));
    return s;
}

// The destination needs room for the text and its terminator, which is why the rows give 7
// elements for texts of 6.
template <class E, class Map>
E* mapCopy(E* dst, const E* src, Map map) {
    std::size_t i = 0;
    for (; src[i] != 0; ++i) dst[i] = static_cast<E>(map(src[i]));
    dst[i] = 0;
    return dst;
}

template <class E, class Lower>
int caseBlind(const E* a, const E* b, std::size_t n, Lower lower) {
    if (a == b) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int x = lower(a[i]), y = lower(b[i]);
        // If the values are equal and a has ended, the difference returned is 0; if only one text
        // has ended, the values normally differ already.
        if (x != y || a[i] == 0) return x - y;
    }
    return 0;
}

// The library's own unit mappings, swept in rows of their own, serve the
// models of the string routines built on them.
int lowerUnit(U u) {
    return exported<decltype(tolowerU16)>("tolowerU16")(u);
}
int upperUnit(U u) {
    return exported<decltype(toupperU16)>("toupperU16")(u);
}
// Goes through unsigned char so that differences are taken between values of 0 to 255: the byte
// 0xC4 counts as 196 on every platform.
int lowerByteValue(char c) {
    return static_cast<unsigned char>(lowerByte(c));
}

}  // namespace

// Each row pairs a set of valid arguments with a model of the expected result. The argument
// numbers in the rules count from zero, and a null destination, argument 0, is not excluded in any
// of these rows because the models define a result for it.
Rows conversionRoutineRows() {
    return {
        Routine<decltype(U2sToUtf8s)>("U2sToUtf8s")
            // Room for the whole text and its terminator: every length is valid.
            .valid([](Scene& s) { return std::tuple{s.filled<char>(13), static_cast<const U*>(s.units(u"a\u00e9\u20ac\xd83d\xde00")), std::size_t{10}}; })
            .model(toUtf8Terminated)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(U2nToUtf8)>("U2nToUtf8")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(9), static_cast<const U*>(s.units(u"a\u00e9\u20ac\u0001")), std::size_t{3}}; })
            .model([](char* dest, const U* src, std::size_t n) {
                // Unlike the terminated conversion, this one does not count for a null destination
                // but returns kAll.
                if (dest == nullptr) return kAll;
                std::size_t out = 0;
                // Exactly n units are read, a zero unit is encoded like any other, and no
                // terminator is added. The valid arguments give 1 + 2 + 3 = 6 bytes.
                for (std::size_t k = 0; k < n; ++k)
                    for (char b : utf8Of(src[k])) dest[out++] = b;
                return out;
            })
            .nullUndefined(1, kLikeTheCLibrary)
            .bounds(2, kPastTheBuffer),
        Routine<decltype(U2snToUtf8n)>("U2snToUtf8n")
            .valid([](Scene& s) { return std::tuple{s.filled<char>(8), std::size_t{7}, static_cast<const U*>(s.units(u"a\u00e9\u20ac")), std::size_t{3}}; })
            .model([](char* dest, std::size_t destLength, const U* src, std::size_t srcLength) {
                if (srcLength == 0) return std::size_t{0};
                // Either a null destination or a zero length selects counting, in which nothing is
                // written and ERANGE cannot occur.
                const bool counting = dest == nullptr || destLength == 0;
                std::size_t out = 0;
                for (std::size_t k = 0; srcLength == kAll || k < srcLength; ++k) {
                    const std::string bytes = utf8Of(src[k]);
                    if (!counting) {
                        // Characters already copied stay in dest, but the result is 0 and not the
                        // length reached so far.
                        if (out + bytes.size() > destLength) {
                            errno = ERANGE;
                            return std::size_t{0};
                        }
                        std::memcpy(dest + out, bytes.data(), bytes.size());
                    }
                    out += bytes.size();
                    if (srcLength == kAll && src[k] == 0) break;
                }
                return out;
            })
            .withErrno()
            .nullUndefined(2, kLikeTheCLibrary)
            .skip(3, "top bit", kPastTheBuffer),
        Routine<decltype(Utf8sToU2s)>("Utf8sToU2s")
            .valid([](Scene& s) { return std::tuple{s.filled<U>(6), static_cast<const char*>(s.text("a\xc3\xa9\xf0\x9f\x98\x80z")), std::size_t{5}}; })
            .model(toUtf16Terminated)
            .withErrno()
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(Utf8snToU2n)>("Utf8snToU2n")
            .valid([](Scene& s) {
                return std::tuple{s.filled<U>(7), std::size_t{6}, static_cast<const char*>(s.text("a\x80\xc3\xa9\xf0\x9f\x98\x80z")),
                                  std::size_t{9}, s.filled<std::size_t>(1), U{0xFFFD}};
            })
            .model([](U* dest, std::size_t destLength, const char* src, std::size_t srcLength, std::size_t* replaced, U replacement) {
                const auto* p = reinterpret_cast<const unsigned char*>(src);
                const bool terminated = srcLength == kAll;
                const bool counting = dest == nullptr || destLength == 0;
                // Counting lifts the capacity to kAll, so the checks against it below do not cut
                // the count short.
                const std::size_t capacity = counting ? kAll : destLength;
                std::size_t count = 0, at = 0;
                if (replaced != nullptr) *replaced = 0;
                while (terminated || at < srcLength) {
                    // Checked only while input remains, so an exact fill at the end of counted
                    // input succeeds. In terminated mode the zero still has to be stored, and a
                    // text that leaves no place for it ends here.
                    if (count >= capacity) {
                        errno = ERANGE;
                        return std::size_t{0};
                    }
                    const auto one = decodeOne(p + at, terminated ? kAll : srcLength - at);
                    if (!one) {
                        // The replaced pointer selects the mode: without it the first bad sequence
                        // ends the conversion, with a zero stored after the units so far. The
                        // capacity check above guarantees the place for that zero.
                        if (replaced == nullptr) {
                            if (!counting) dest[count] = 0;
                            errno = EILSEQ;
                            return std::size_t{0};
                        }
                        ++*replaced;
                        if (!counting) dest[count] = replacement;
                        ++count;
                        // Only one byte is skipped, whatever length the lead byte announced, so C0
                        // 80 counts as two replacements.
                        ++at;
                        continue;
                    }
                    for (U u : unitsOfValue(one->second)) {
                        if (count >= capacity) break;
                        if (!counting) dest[count] = u;
                        ++count;
                    }
                    at += one->first;
                    // The zero has been stored and counted by now. With a given length a zero is
                    // an ordinary unit and the loop goes on.
                    if (terminated && one->second == 0) break;
                }
                return count;
            })
            .withErrno()
            .nullUndefined(2, kLikeTheCLibrary)
            .skip(3, "top bit", kPastTheBuffer),
        Routine<decltype(nlsui_U2sToUtf8s_checked)>("nlsui_U2sToUtf8s_checked")
            .valid([](Scene& s) {
                return std::tuple{s.filled<char>(5), static_cast<const U*>(s.units(u"a\u00e9z")), std::size_t{3},
                                  static_cast<const char*>(s.text("file.c")), 7, static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("array")), static_cast<const char*>(s.text("LEN"))};
            })
            .model([](char* dest, const U* src, std::size_t len, const char*, int, const char*, const char*, const char*) {
                const std::size_t n = toUtf8Terminated(dest, src, len);
                if (dest != nullptr && n == len) errno = ENAMETOOLONG;
                return n;
            })
            .withErrno()
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(3, kCallersNames)
            .nullUndefined(5, kCallersNames)
            .nullUndefined(6, kCallersNames)
            .nullUndefined(7, kCallersNames),
        Routine<decltype(nlsui_Utf8sToU2s_checked)>("nlsui_Utf8sToU2s_checked")
            .valid([](Scene& s) {
                return std::tuple{s.filled<U>(4), static_cast<const char*>(s.text("a\xc3\xa9z")), std::size_t{2},
                                  static_cast<const char*>(s.text("file.c")), 7, static_cast<const char*>(s.text("fn")),
                                  static_cast<const char*>(s.text("array")), static_cast<const char*>(s.text("LEN"))};
            })
            .model([](U* dest, const char* src, std::size_t len, const char*, int, const char*, const char*, const char*) {
                const std::size_t n = toUtf16Terminated(dest, src, len);
                // Here two units fill the len of 2 and set ENAMETOOLONG. For invalid input n is
                // kAll, so with an ordinary len the EILSEQ set by toUtf16Terminated stays.
                if (dest != nullptr && n == len) errno = ENAMETOOLONG;
                return n;
            })
            .withErrno()
            .nullUndefined(1, kLikeTheCLibrary)
            .nullUndefined(3, kCallersNames)
            .nullUndefined(5, kCallersNames)
            .nullUndefined(6, kCallersNames)
            .nullUndefined(7, kCallersNames),
    };
}

Rows caseRoutineRows() {
    const auto mixed = [](Scene& s) { return s.units(u"aB\u00c4\u00e4\u0130z"); };
    const auto bytes = [](Scene& s) { return s.text("aB\xc4\xe4-z"); };
    return {
        Routine<decltype(strcpytolowerU16)>("strcpytolowerU16")
            .valid([=](Scene& s) { return std::tuple{s.filled<U>(7), static_cast<const U*>(mixed(s))}; })
            .model([](U* d, const U* src) { return mapCopy(d, src, lowerUnit); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcpytoupperU16)>("strcpytoupperU16")
            .valid([=](Scene& s) { return std::tuple{s.filled<U>(7), static_cast<const U*>(mixed(s))}; })
            .model([](U* d, const U* src) { return mapCopy(d, src, upperUnit); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strtolowerU16)>("strtolowerU16")
            .valid([=](Scene& s) { return std::tuple{mixed(s)}; })
            .model([](U* t) { return mapInPlace(t, kAll, lowerUnit); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strtoupperU16)>("strtoupperU16")
            .valid([=](Scene& s) { return std::tuple{mixed(s)}; })
            .model([](U* t) { return mapInPlace(t, kAll, upperUnit); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strntolowerU16)>("strntolowerU16")
            .valid([=](Scene& s) { return std::tuple{mixed(s), std::size_t{3}}; })
            .model([](U* t, std::size_t n) { return mapInPlace(t, n, lowerUnit); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strntoupperU16)>("strntoupperU16")
            .valid([=](Scene& s) { return std::tuple{mixed(s), std::size_t{3}}; })
            .model([](U* t, std::size_t n) { return mapInPlace(t, n, upperUnit); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strcasecmpU16)>("strcasecmpU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"AB\u00c4c")), static_cast<const U*>(s.units(u"ab\u00e4d"))}; })
            .model([](const U* a, const U* b) { return caseBlind(a, b, kAll, lowerUnit); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strncasecmpU16)>("strncasecmpU16")
            .valid([](Scene& s) { return std::tuple{static_cast<const U*>(s.units(u"AB\u00c4c")), static_cast<const U*>(s.units(u"ab\u00e4d")), std::size_t{3}}; })
            .model([](const U* a, const U* b, std::size_t n) { return caseBlind(a, b, n, lowerUnit); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcpytolowerR)>("strcpytolowerR")
            .valid([=](Scene& s) { return std::tuple{s.filled<char>(7), static_cast<const char*>(bytes(s))}; })
            .model([](char* d, const char* src) { return mapCopy(d, src, lowerByte); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strcpytoupperR)>("strcpytoupperR")
            .valid([=](Scene& s) { return std::tuple{s.filled<char>(7), static_cast<const char*>(bytes(s))}; })
            .model([](char* d, const char* src) { return mapCopy(d, src, upperByte); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strtolowerR)>("strtolowerR")
            .valid([=](Scene& s) { return std::tuple{bytes(s)}; })
            .model([](char* t) { return mapInPlace(t, kAll, lowerByte); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strtoupperR)>("strtoupperR")
            .valid([=](Scene& s) { return std::tuple{bytes(s)}; })
            .model([](char* t) { return mapInPlace(t, kAll, upperByte); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strntolowerR)>("strntolowerR")
            .valid([=](Scene& s) { return std::tuple{bytes(s), std::size_t{3}}; })
            .model([](char* t, std::size_t n) { return mapInPlace(t, n, lowerByte); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strntoupperR)>("strntoupperR")
            .valid([=](Scene& s) { return std::tuple{bytes(s), std::size_t{3}}; })
            .model([](char* t, std::size_t n) { return mapInPlace(t, n, upperByte); })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(strcasecmpR)>("strcasecmpR")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("AB\xc4" "c")), static_cast<const char*>(s.text("ab\xc4" "d"))}; })
            .model([](const char* a, const char* b) { return caseBlind(a, b, kAll, lowerByteValue); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(strncasecmpR)>("strncasecmpR")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("AB\xc4" "c")), static_cast<const char*>(s.text("ab\xc4" "d")), std::size_t{3}}; })
            .model([](const char* a, const char* b, std::size_t n) { return caseBlind(a, b, n, lowerByteValue); })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
    };
}

}  // namespace keldor::exports
