// Integer to text in fixed caller buffers (decimal, octal, hexadecimal and
// any radix from 2 to 36, optionally zero-padded to a width) and text to
// unsigned integers with overflow detection. Nothing here allocates; the
// digits go through small scratch areas on the stack.
#pragma once

#include "ubx/base/stdexcept.hpp"
#include "ubx/ext/vector.hpp"

#include <cstring>
#include <limits>
#include <type_traits>

namespace ubxc {

enum {
    convert_buf_size = 66,
    max_bin_digits = 64,
    max_oct_digits = 22,
    max_dec_digits = 20,
    max_hex_digits = 16,
};

namespace impl {

// Only the basefield bits and the upper-case bit are read: basefield equal to
// FmtFlags_oct selects octal, equal to FmtFlags_hex hexadecimal, anything
// else decimal. Upper case affects only hexadecimal letters.
enum FmtFlags {
    FmtFlags_uppercase = 4,
    FmtFlags_dec = 512,
    FmtFlags_oct = 1024,
    FmtFlags_hex = 2048,
    FmtFlags_basefield = 3584,
};

// The hexadecimal digits followed by the letter of the "0x" prefix:
// "0123456789ABCDEFX" and "0123456789abcdefx".
extern const char tHEX_CHAR_TABLE_HI[18];
extern const char tHEX_CHAR_TABLE_LO[18];
// The digits of every radix up to 36, upper case.
extern const char tRADIX_DIGITS[37];

const char* hexCharTable(bool upperCase);

// char counts as an unsigned 8-bit number, whatever the platform's sign.
template <class T>
inline constexpr bool formats_signed_v = std::is_signed_v<T> && !std::is_same_v<T, char>;

template <class T>
using unsigned_of_t = std::make_unsigned_t<T>;

// Writes the digits of value so that they end just before end and returns
// the first character written; no terminator, no prefix. Octal and
// hexadecimal show the value's unsigned bit pattern in the type's width.
template <class T>
char* write_integer_backward(T value, char* end, FmtFlags flags) {
    using U = unsigned_of_t<T>;
    char* p = end;
    const int base = flags & FmtFlags_basefield;
    if (value == 0) {
        *--p = '0';
    } else if (base == FmtFlags_hex) {
        const char* digits = hexCharTable((flags & FmtFlags_uppercase) != 0);
        for (U u = static_cast<U>(value); u != 0; u >>= 4) *--p = digits[u & 0xF];
    } else if (base == FmtFlags_oct) {
        for (U u = static_cast<U>(value); u != 0; u >>= 3) *--p = static_cast<char>('0' + (u & 7));
    } else {
        bool negative = false;
        U u = static_cast<U>(value);
        if constexpr (formats_signed_v<T>) {
            if (value < 0) {
                negative = true;
                u = static_cast<U>(U(0) - u);  // magnitude, also of the most negative value
            }
        }
        for (; u != 0; u /= 10) *--p = static_cast<char>('0' + u % 10);
        if (negative) *--p = '-';
    }
    return p;
}

// Formats value into buf:
//   width 0:            the text and a terminator; returns its length + 1
//   width >= length:    "0" fill in front up to width characters (in front of
//                       a minus sign too), no terminator; returns width
//   0 < width < length: only the last width characters, no terminator;
//                       returns the full length, telling the text was cut
//   width < 0:          nothing is written; returns the length
template <class T>
unsigned write_integer(T value, char* buf, FmtFlags flags, int width) {
    char scratch[24];
    char* end = scratch + sizeof scratch;
    const char* first = write_integer_backward(value, end, flags);
    const int n = static_cast<int>(end - first);
    if (width == 0) {
        std::memcpy(buf, first, static_cast<std::size_t>(n));
        buf[n] = '\0';
        return static_cast<unsigned>(n + 1);
    }
    if (width < 0) return static_cast<unsigned>(n);
    if (width >= n) {
        std::memset(buf, '0', static_cast<std::size_t>(width - n));
        std::memcpy(buf + (width - n), first, static_cast<std::size_t>(n));
        return static_cast<unsigned>(width);
    }
    std::memcpy(buf, end - width, static_cast<std::size_t>(width));
    return static_cast<unsigned>(n);
}

// Formats value with the flags F (at most N digits) into buf of size bytes
// and returns the bytes written (the terminator included when width is 0).
// Throws out_of_range when the text does not fit, or does not fit width.
template <class T, unsigned N, int F>
unsigned iToA(T value, char* buf, unsigned long size, unsigned width) {
    const unsigned long room = width != 0 ? width : N + 1;
    if (room <= size) {
        const unsigned count = write_integer(value, buf, static_cast<FmtFlags>(F), static_cast<int>(width));
        if (width != 0 && count != width) throwOutOfRange(__FILE__, __LINE__, count, width, width);
        return count;
    }
    // The text of a width larger than the buffer can never fit.
    const unsigned digits = write_integer(value, buf, static_cast<FmtFlags>(F), -1);
    if (width != 0) {
        throwOutOfRange(__FILE__, __LINE__, static_cast<long>(digits > width ? digits : width), 0,
                        static_cast<long>(size));
    }
    if (digits + 1 > size) throwOutOfRange(__FILE__, __LINE__, digits + 1, 0, static_cast<long>(size));
    return write_integer(value, buf, static_cast<FmtFlags>(F), 0);
}

// The digits of value in radix (2 to 36) into digits[0..66), most
// significant last; returns their count. Negative values of signed types
// show their unsigned bit pattern.
template <class T>
int radix_digits_backward(T value, int radix, char* end) {
    using U = unsigned_of_t<T>;
    U u = static_cast<U>(value);
    char* p = end;
    do {
        *--p = tRADIX_DIGITS[u % static_cast<U>(radix)];
        u /= static_cast<U>(radix);
    } while (u != 0);
    return static_cast<int>(end - p);
}

inline FmtFlags radix_flags(int radix) {
    return radix == 16 ? FmtFlags_hex : radix == 8 ? FmtFlags_oct : FmtFlags_dec;
}

// Formats value in radix into buf of length bytes and returns buf, or null
// when the text did not fit (the buffer then holds as much as fitted, and a
// terminator when no width was asked). Never throws.
template <class T>
char* iToA(T value, char* buf, unsigned int length, int radix, unsigned int width) {
    if (radix < 2 || radix > 36 || length == 0) return nullptr;
    const char* first;
    int n;
    char scratch[72];
    char* end = scratch + sizeof scratch;
    if (radix == 10 || radix == 16 || radix == 8) {
        const FmtFlags flags = radix_flags(radix);
        const unsigned longest = radix == 10 ? 21 : radix == 16 ? 17 : 23;
        if (width != 0 ? length >= width : length >= longest) {
            const unsigned count = write_integer(value, buf, flags, static_cast<int>(width));
            return width != 0 && count != width ? nullptr : buf;
        }
        first = write_integer_backward(value, end, flags);
        n = static_cast<int>(end - first);
        if (width != 0) {
            // Too small for the width: as much of the padded or cut text as fits.
            const unsigned w = width;
            for (unsigned i = 0; i < length && i < w; ++i) {
                if (w >= static_cast<unsigned>(n))
                    buf[i] = i < w - n ? '0' : first[i - (w - n)];
                else
                    buf[i] = first[n - w + i];
            }
            return nullptr;
        }
    } else {
        n = radix_digits_backward(value, radix, end);
        first = end - n;
        if (width != 0) {
            // Zeros in front up to width; a longer text keeps its first digits.
            const unsigned w = width < length ? width : length;
            for (unsigned i = 0; i < w; ++i) {
                if (static_cast<unsigned>(n) > width)
                    buf[i] = first[i];
                else
                    buf[i] = i + n < width ? '0' : first[i + n - width];
            }
            return static_cast<unsigned>(n) > width || width > length ? nullptr : buf;
        }
    }
    if (static_cast<unsigned>(n) < length) {
        std::memcpy(buf, first, static_cast<std::size_t>(n));
        buf[n] = '\0';
        return buf;
    }
    std::memcpy(buf, first, length - 1);
    buf[length - 1] = '\0';
    return nullptr;
}

}  // namespace impl

template <int N>
struct type_traits_base;

template <>
struct type_traits_base<0> {
    // Writes prefix, "..." and suffix as a terminated text into size bytes;
    // when the whole does not fit, the beginning of the prefix and the end of
    // the suffix are kept, each shortened in proportion to its length. A null
    // prefix or suffix counts as empty.
    static void init_(char* p_tgt, unsigned long tgt_sz, const char* p_pref, const char* p_suff);
};

// Formats value in radix (2 to 36) into the range and moves the range's end
// to the end of the text (the terminator included when width is 0). Throws
// the bad-data error for another radix and out_of_range when the text does
// not fit the range or the width.
template <class T>
void itoa(T value, array<char>& range, int radix, unsigned int width) {
    if (radix < 2 || radix > 36) throwBadData(__FILE__, __LINE__, radix);
    char* const start = range.start_;
    char*& finish = range.finish_;
    const unsigned long room = static_cast<unsigned long>(finish - start);
    unsigned count;
    if (radix == 10) {
        count = impl::iToA<T, max_dec_digits, impl::FmtFlags_dec>(value, start, room, width);
    } else if (radix == 16) {
        count = impl::iToA<T, max_hex_digits, impl::FmtFlags_hex>(value, start, room, width);
    } else if (radix == 8) {
        count = impl::iToA<T, max_oct_digits, impl::FmtFlags_oct>(value, start, room, width);
    } else {
        char scratch[convert_buf_size];
        char* end = scratch + sizeof scratch;
        const unsigned n = static_cast<unsigned>(impl::radix_digits_backward(value, radix, end));
        const char* first = end - n;
        if (width != 0) {
            if (n > width) {
                if (room < width) throwOutOfRange(__FILE__, __LINE__, width, 0, static_cast<long>(room));
                throwBadData(__FILE__, __LINE__, static_cast<int>(width));
            }
            if (room < width) throwOutOfRange(__FILE__, __LINE__, width, 0, static_cast<long>(room));
            std::memset(start, '0', width - n);
            std::memcpy(start + (width - n), first, n);
            count = width;
        } else {
            if (room < n + 1) throwOutOfRange(__FILE__, __LINE__, n + 1, 0, static_cast<long>(room));
            std::memcpy(start, first, n);
            start[n] = '\0';
            count = n + 1;
        }
    }
    finish = start + count;
}

// Reads an unsigned number in base (0, or 2 to 36) from text: blanks, tabs,
// line feeds and carriage returns are skipped; a "-" ends the reading at once
// with 0; one "+" is skipped; base 0 takes "0x" for hexadecimal and a leading
// "0" for octal; base 16 skips a leading "0x". A value beyond T gives the
// largest T with *endptr on the digit that overflowed; otherwise *endptr
// points after the last digit used.
template <class T, class C>
T strtoint(const C* text, const C** endptr, int base) {
    static_assert(std::is_unsigned_v<T>, "strtoint reads unsigned numbers");
    const C* p = text;
    auto finish = [&](const C* at, T value) {
        if (endptr != nullptr) *endptr = at;
        return value;
    };
    if (base != 0 && (base < 2 || base > 36)) return finish(text, 0);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p == '-') return finish(p, 0);
    if (*p == '+') ++p;
    if (base == 0) {
        if (p[0] == '0' && p[1] == 'x') {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
            ++p;
        } else {
            base = 10;
        }
    } else if (base == 16 && p[0] == '0') {
        ++p;
        if (*p == 'x') ++p;
    }
    const T max = std::numeric_limits<T>::max();
    T value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'A' && *p <= 'Z') {
            digit = *p - 'A' + 10;
        } else if (*p >= 'a' && *p <= 'z') {
            digit = *p - 'a' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        const T d = static_cast<T>(digit);
        if (value > (max - d) / static_cast<T>(base)) return finish(p, max);
        value = static_cast<T>(value * static_cast<T>(base) + d);
    }
    return finish(p, value);
}

}  // namespace ubxc
