// Character traits of the two character types of the foundation library's
// strings and streams: char (compared as unsigned bytes) and wchar_t.
#pragma once

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace ubxc {

// Gives string and stream code one static interface for comparing, searching, filling and moving
// runs of characters, built on the C library's memory and string functions. The primary template
// is only declared, so a character type without a specialization fails to compile. No function
// keeps state. Runs are given by an explicit count and may contain zero characters; length alone
// relies on a terminator.
template <class C>
struct char_traits;

// Narrow characters. Ordering and int_type conversion treat a char as its
// unsigned byte value (0 to 255); the end-of-file value is -1.
template <>
struct char_traits<char> {
    using char_type = char;
    using int_type = int;

    static void assign(char& r, const char& c) noexcept { r = c; }
    static bool eq(char a, char b) noexcept { return a == b; }
    static bool lt(char a, char b) noexcept {
        // Plain char may be signed; the casts keep this order in step with compare. '\xE9' counts
        // as 233 and sorts after 'z' (122), where a signed char would give -23 and sort before it.
        return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    }
    // memcmp's sign: unsigned byte order.
    static int compare(const char* a, const char* b, size_t n) noexcept {
        // The C functions require valid pointers even for a count of 0, so the test lets an empty
        // run come with a null pointer.
        return n == 0 ? 0 : std::memcmp(a, b, n);
    }
    static size_t length(const char* s) noexcept { return std::strlen(s); }
    static const char* find(const char* s, size_t n, char c) noexcept {
        // Null means either an empty run or no match.
        return n == 0 ? nullptr : static_cast<const char*>(std::memchr(s, static_cast<unsigned char>(c), n));
    }
    static char* move(char* d, const char* s, size_t n) noexcept {
        // The ranges may overlap here; copy requires them to be disjoint.
        if (n != 0) std::memmove(d, s, n);
        return d;
    }
    static char* copy(char* d, const char* s, size_t n) noexcept {
        if (n != 0) std::memcpy(d, s, n);
        return d;
    }
    static char* assign(char* d, size_t n, char c) noexcept {
        if (n != 0) std::memset(d, static_cast<unsigned char>(c), n);
        return d;
    }
    static int_type eof() noexcept { return -1; }
    // '\xFF' becomes 255, not -1, so no character is mistaken for eof().
    static int_type to_int_type(char c) noexcept { return static_cast<unsigned char>(c); }
    // Test for eof() first: -1 and 255 both narrow to '\xFF'.
    static char to_char_type(int_type i) noexcept { return static_cast<char>(i); }
    static bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    // Yields a value that is never eof(): -1 becomes 0, others pass unchanged.
    static int_type not_eof(int_type i) noexcept { return i == eof() ? 0 : i; }
};

// Wide characters: signed 32-bit values, compared as wmemcmp compares them;
// the end-of-file value is 0xFFFFFFFF.
template <>
struct char_traits<wchar_t> {
    using char_type = wchar_t;
    using int_type = unsigned int;

    static void assign(wchar_t& r, const wchar_t& c) noexcept { r = c; }
    static bool eq(wchar_t a, wchar_t b) noexcept { return a == b; }
    static bool lt(wchar_t a, wchar_t b) noexcept { return a < b; }
    static int compare(const wchar_t* a, const wchar_t* b, size_t n) noexcept {
        return n == 0 ? 0 : std::wmemcmp(a, b, n);
    }
    static size_t length(const wchar_t* s) noexcept { return std::wcslen(s); }
    static const wchar_t* find(const wchar_t* s, size_t n, wchar_t c) noexcept {
        return n == 0 ? nullptr : std::wmemchr(s, c, n);
    }
    static wchar_t* move(wchar_t* d, const wchar_t* s, size_t n) noexcept {
        // n counts wide characters, not bytes.
        if (n != 0) std::wmemmove(d, s, n);
        return d;
    }
    static wchar_t* copy(wchar_t* d, const wchar_t* s, size_t n) noexcept {
        if (n != 0) std::wmemcpy(d, s, n);
        return d;
    }
    static wchar_t* assign(wchar_t* d, size_t n, wchar_t c) noexcept {
        if (n != 0) std::wmemset(d, c, n);
        return d;
    }
    static int_type eof() noexcept { return 0xFFFFFFFFu; }
    static int_type to_int_type(wchar_t c) noexcept { return static_cast<int_type>(c); }
    static wchar_t to_char_type(int_type i) noexcept { return static_cast<wchar_t>(i); }
    static bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    static int_type not_eof(int_type i) noexcept { return i == eof() ? 0 : i; }
};

}  // namespace ubxc
