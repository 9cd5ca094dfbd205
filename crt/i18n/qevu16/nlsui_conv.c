/* Conversions between UTF-16 and UTF-8 for the C library wrappers. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_utf8.h"

#include <errno.h>
#include <stdint.h>

/* Each unit is measured on its own, so both halves of a surrogate pair count 3 and the pair takes
   6 bytes, not the 4 of standard UTF-8. The sizes must agree with what u16_encodeUnitUtf8 writes,
   or a measured buffer would not fit. */
static size_t nlsui_encoded_length(CHAR_T u)
{
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

/* Only whole encoded units are written. With len 4 and two three-byte units, the first is stored,
   the terminator goes to dest[3] and the result is 3. When dest is null, len is ignored. */
size_t U2sToUtf8s(char* dest, const CHAR_T* src, size_t len)
{
    size_t out = 0;
    if (dest == NULL) {
        for (; *src != 0; ++src)
            out += nlsui_encoded_length(*src);
        return out;
    }
    if (len == 0)
        return 0;
    for (; *src != 0; ++src) {
        unsigned char bytes[3];
        size_t n = u16_encodeUnitUtf8(*src, bytes);
        if (out + n > len) {
            dest[out] = 0;
            return out;
        }
        for (size_t i = 0; i < n; ++i)
            dest[out++] = (char)bytes[i];
        /* Leaving here when the buffer is exactly full keeps out below len everywhere else, so
           both writes of the terminator stay in bounds. */
        if (out == len)
            return len;
    }
    dest[out] = 0;
    return out;
}

/* A zero unit is encoded like the others and does not end the loop. Nothing checks the space in
   dest: the caller must provide up to 3 * n bytes. */
size_t U2nToUtf8(char* dest, const CHAR_T* src, size_t n)
{
    if (dest == NULL)
        return (size_t)-1;
    size_t out = 0;
    for (size_t k = 0; k < n; ++k) {
        unsigned char bytes[3];
        size_t m = u16_encodeUnitUtf8(src[k], bytes);
        for (size_t i = 0; i < m; ++i)
            dest[out++] = (char)bytes[i];
    }
    return out;
}

size_t U2snToUtf8n(char* dest, size_t dest_len, const CHAR_T* src, size_t src_len)
{
    int terminated = src_len == (size_t)-1;
    int counting = dest == NULL || dest_len == 0;
    if (src_len == 0)
        return 0;
    size_t out = 0;
    for (size_t k = 0; terminated || k < src_len; ++k) {
        CHAR_T u = src[k];
        unsigned char bytes[3];
        size_t n = u16_encodeUnitUtf8(u, bytes);
        if (!counting) {
            /* Whole characters written before this point stay in dest without a terminator. The 0
               returned here differs from that of an empty source only by errno. */
            if (out + n > dest_len) {
                errno = ERANGE;
                return 0;
            }
            for (size_t i = 0; i < n; ++i)
                dest[out + i] = (char)bytes[i];
        }
        out += n;
        /* Tested after the addition so that the terminator is counted: "A" with src_len (size_t)-1
           gives 2. */
        if (terminated && u == 0)
            break;
    }
    return out;
}

/* Decodes one UTF-8 character from at most avail bytes. Returns the bytes it
   takes, or 0 for an invalid or cut-off sequence. A zero byte never
   continues a sequence, so a terminated source needs no avail limit. */
static size_t nlsui_decode(const unsigned char* p, size_t avail, uint32_t* value)
{
    unsigned char b = p[0];
    size_t n;
    uint32_t v, min;
    if (b < 0x80) {
        *value = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        /* min is the smallest value that needs this length. The bytes C0 AF decode to 0x2F, below
           0x80, and are refused as overlong. */
        n = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (avail < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    /* Overlong forms could smuggle "/" or a 0 byte past a check made on the
       UTF-16 text; encoded surrogates stay accepted. */
    if (v < min || v > 0x10FFFF)
        return 0;
    *value = v;
    return n;
}

/* The UTF-16 units of a value: 1 or 2. */
static size_t nlsui_units(uint32_t v, CHAR_T out[2])
{
    if (v > 0xFFFF) {
        /* 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves subtracting 0x10000 first. U+1F600
           gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. */
        out[0] = (CHAR_T)(0xD7C0 + (v >> 10));
        out[1] = (CHAR_T)(0xDC00 + (v & 0x3FF));
        return 2;
    }
    out[0] = (CHAR_T)v;
    return 1;
}

size_t Utf8sToU2s(CHAR_T* dest, const char* src, size_t len)
{
    const unsigned char* p = (const unsigned char*)src;
    size_t count = 0;
    if (dest != NULL && len == 0)
        return 0;
    for (;;) {
        uint32_t v;
        size_t n = nlsui_decode(p, SIZE_MAX, &v);
        if (n == 0) {
            errno = EILSEQ;
            return (size_t)-1;
        }
        if (v == 0) {
            if (dest != NULL)
                dest[count] = 0;
            return count;
        }
        CHAR_T units[2];
        size_t m = nlsui_units(v, units);
        for (size_t i = 0; i < m; ++i) {
            if (dest != NULL)
                dest[count] = units[i];
            ++count;
            /* A full buffer ends the conversion without a terminator, even between the two halves
               of a surrogate pair. Bytes after that point are not validated. */
            if (dest != NULL && count == len)
                return count;
        }
        p += n;
    }
}

size_t Utf8snToU2n(CHAR_T* dest, size_t dest_len, const char* src, size_t src_len,
                   size_t* replCount, CHAR_T replUnit)
{
    const unsigned char* p = (const unsigned char*)src;
    int terminated = src_len == (size_t)-1;
    int counting = dest == NULL || dest_len == 0;
    size_t capacity = counting ? SIZE_MAX : dest_len;
    size_t count = 0, pos = 0;
    if (replCount != NULL)
        *replCount = 0;
    while (terminated || pos < src_len) {
        /* Tested while input remains, so the terminator of a terminated source needs room too:
           "abc" with src_len (size_t)-1 and dest_len 3 fails with ERANGE. */
        if (count >= capacity) {
            errno = ERANGE;
            return 0;
        }
        uint32_t v;
        size_t n = nlsui_decode(p + pos, terminated ? SIZE_MAX : src_len - pos, &v);
        if (n == 0) {
            if (replCount == NULL) {
                if (!counting)
                    dest[count] = 0;
                errno = EILSEQ;
                return 0;
            }
            ++*replCount;
            if (!counting)
                dest[count] = replUnit;
            ++count;
            /* Only one byte is skipped, so decoding resumes at the next one. E2 82 followed by "A"
               gives two replacements and then the letter. */
            ++pos;
            continue;
        }
        CHAR_T units[2];
        size_t m = nlsui_units(v, units);
        for (size_t i = 0; i < m && count < capacity; ++i) {
            if (!counting)
                dest[count] = units[i];
            ++count;
        }
        pos += n;
        if (terminated && v == 0)
            break;
    }
    return count;
}

size_t nlsui_U2sToUtf8s_checked(char* dest, const CHAR_T* src, size_t destLen, const char* file,
                                int line, const char* function, const char* array, const char* lenName)
{
    size_t result = U2sToUtf8s(dest, src, destLen);
    /* A result equal to destLen means that dest has no terminator. The count is still returned, so
       callers must compare it with destLen. errno is set last because the reporter may change it. */
    if (dest != NULL && result == destLen) {
        u16_array_short(lenName, function, array, file, line);
        errno = ENAMETOOLONG;
    }
    return result;
}

size_t nlsui_Utf8sToU2s_checked(CHAR_T* dest, const char* src, size_t destLen, const char* file,
                                int line, const char* function, const char* array, const char* lenName)
{
    size_t result = Utf8sToU2s(dest, src, destLen);
    if (result == (size_t)-1) {
        /* Reporting may overwrite errno, and the caller must still see the EILSEQ of the
           conversion. */
        int saved = errno;
        u16_utf8conv_error(dest, (const unsigned char*)src, destLen, file, line, function);
        errno = saved;
    } else if (dest != NULL && result == destLen) {
        u16_array_short(lenName, function, array, file, line);
        errno = ENAMETOOLONG;
    }
    return result;
}
