// Bounded string routines of the operating-system layer.
#include "Grundix/StringFunctions.hpp"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ubx/base/impl/import.hpp"
#include "ubx/impl/c_locale.hpp"

namespace Grundix {

namespace {

// Compares, copies, joins and formats C strings within bounds the caller gives, and tests a value
// against a comma-separated list. The destSize and bufSize arguments count the whole destination,
// terminator included. strncpy and vsnprintf return the number of characters stored, not the
// length the full text would have needed. Several names equal those of the C library, so calls
// meant for the library carry a leading ::.
const char* const kStringFunctionsSourceFile = "Grundix/impl/StringFunctions.cpp";

// Maps both cases of a letter to 32..57 and leaves other bytes at their distance from 'A' modulo
// 256. So '_' gives 30 and sorts before letters, while '0' gives 239 and the terminator 191, which
// puts "ab" before "a".
unsigned foldByte(unsigned char c) {
    unsigned folded = static_cast<unsigned char>(c - 'A');
    if (folded <= 25) folded += 32;
    return folded;
}

bool equalBounded(const char* a, const char* b, size_t n, bool noCase) {
    return noCase ? Grundix::strncasecmp(a, b, n) == 0 : ::strncmp(a, b, n) == 0;
}

} // namespace

int strcasecmp(const char* s1, const char* s2) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0) return 0;
            continue;
        }
        const unsigned lowered = *a | 0x20u;
        // Differing in bit 0x20 alone is not enough: '[' and '{' do so too, and the range check
        // keeps them unequal.
        if ((*a ^ *b) == 0x20u && lowered >= 'a' && lowered <= 'z') continue;
        return static_cast<int>(foldByte(*a)) - static_cast<int>(foldByte(*b));
    }
}

// In the C locale: the names and keys compared are ASCII, and Turkish case
// rules would keep "I" and "i" apart.
int strncasecmp(const char* s1, const char* s2, size_t n) {
    return ::strncasecmp_l(s1, s2, n, ubxc::impl::cLocale());
}
int strcmp(const char* s1, const char* s2) { return ::strcmp(s1, s2); }
int strncmp(const char* s1, const char* s2, size_t n) { return ::strncmp(s1, s2, n); }

// Entries are tried from left to right. An exact match decides at once, while a matching prefix
// pattern selects only provisionally, so that a later negated entry can still refuse: "x*,!xy"
// refuses "xy", but "xy,!x*" accepts it. The value must not be null unless the list is.
bool listscan(const char* list, const char* value, int flags) {
    if (list == nullptr) return false;
    const bool noCase = (flags & LISTSCAN_NOCASE) != 0;
    const bool patterns = (flags & LISTSCAN_PATTERN) != 0;
    const size_t valueLen = ::strlen(value);
    bool found = false;
    const char* entry = list;
    for (;;) {
        const char* comma = ::strchr(entry, ',');
        const char* entryEnd = comma ? comma : entry + ::strlen(entry);
        const char* begin = entry;
        bool negated = false;
        bool handled = false;
        if (patterns) {
            if (begin < entryEnd && *begin == '!') {
                negated = true;
                ++begin;
            }
            // The emptiness check comes first because entryEnd[-1] of an empty first entry would
            // lie before the list. A lone "*" has prefix length 0 and matches every value.
            if (begin < entryEnd && entryEnd[-1] == '*') {
                const size_t prefixLen = static_cast<size_t>(entryEnd - 1 - begin);
                if (valueLen >= prefixLen && equalBounded(begin, value, prefixLen, noCase)) {
                    if (negated) return false;
                    found = true;
                }
                handled = true;
            }
        }
        if (!handled) {
            const size_t len = static_cast<size_t>(entryEnd - begin);
            // Equal lengths are required because the bounded comparison alone would let the entry
            // "a" match "ab".
            if (len == valueLen && equalBounded(begin, value, len, noCase)) return !negated;
        }
        if (comma == nullptr) break;
        entry = comma + 1;
    }
    return found;
}

char* strncat(char* dest, const char* src, size_t destSize) {
    // Bounded: a destination without a terminator inside destSize is misuse,
    // and is not read past its size.
    const size_t len = ::strnlen(dest, destSize);
    // Also catches destSize 0, where the length 0 is not below the size; the subtraction that
    // follows would otherwise wrap.
    if (len >= destSize)
        ubxc_extern::import::abort(kStringFunctionsSourceFile, __LINE__, "Basis::strncat: invalid destSize");
    ::strncat(dest, src, destSize - len - 1);
    dest[destSize - 1] = '\0';
    return dest;
}

size_t strncpy(char* dest, const char* src, size_t destSize) {
    if (destSize == 0) return 0;
    if (src == nullptr) {
        dest[0] = '\0';
        return 0;
    }
    // Bounding the scan means a source longer than the room is read no further than destSize - 1
    // bytes.
    const size_t n = ::strnlen(src, destSize - 1);
    ::memcpy(dest, src, n);
    dest[n] = '\0';
    return n;
}

size_t vsnprintf(char* buffer, size_t bufSize, const char* format, va_list args) {
    if (buffer == nullptr)
        ubxc_extern::import::abort(kStringFunctionsSourceFile, __LINE__, "Basis::vsnprintf: invalid buffer");
    if (bufSize == 0)
        ubxc_extern::import::abort(kStringFunctionsSourceFile, __LINE__, "Basis::vsnprintf: invalid buffer size");
    if (format == nullptr)
        ubxc_extern::import::abort(kStringFunctionsSourceFile, __LINE__, "Basis::vsnprintf: invalid format");
    // The client's own texts (wire, trace, values) keep the C locale's
    // decimal point whatever locale the application has set.
    const ubxc::impl::CLocaleScope cLocale;
    const int n = ::vsnprintf(buffer, bufSize, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // A result equal to bufSize is already a cut, since the terminator needs a byte: 20 characters
    // into 8 bytes return 7.
    if (static_cast<size_t>(n) < bufSize) return static_cast<size_t>(n);
    buffer[bufSize - 1] = '\0';
    return bufSize - 1;
}

size_t snprintf(char* buffer, size_t bufSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t n = Grundix::vsnprintf(buffer, bufSize, format, args);
    va_end(args);
    return n;
}

} // namespace Grundix
