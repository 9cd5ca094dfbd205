/* Case mapping and case-blind comparison of UTF-16 strings and of byte
   strings of the current C locale. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/nlsui.h"

#include <ctype.h>
#include <stdlib.h>

#include "crt/i18n/qevu16/u16_cty.h"

CHAR_T* strcpytolowerU16(CHAR_T* dst, const CHAR_T* src)
{
    size_t i = 0;
    for (; src[i] != 0; ++i)
        dst[i] = (CHAR_T)tolowerU16(src[i]);
    dst[i] = 0;
    return dst;
}

CHAR_T* strcpytoupperU16(CHAR_T* dst, const CHAR_T* src)
{
    size_t i = 0;
    for (; src[i] != 0; ++i)
        dst[i] = (CHAR_T)toupperU16(src[i]);
    dst[i] = 0;
    return dst;
}

CHAR_T* strntolowerU16(CHAR_T* s, size_t n)
{
    for (size_t i = 0; i < n && s[i] != 0; ++i)
        s[i] = (CHAR_T)tolowerU16(s[i]);
    return s;
}

CHAR_T* strntoupperU16(CHAR_T* s, size_t n)
{
    for (size_t i = 0; i < n && s[i] != 0; ++i)
        s[i] = (CHAR_T)toupperU16(s[i]);
    return s;
}

CHAR_T* strtolowerU16(CHAR_T* s)
{
    return strntolowerU16(s, (size_t)-1);
}

CHAR_T* strtoupperU16(CHAR_T* s)
{
    return strntoupperU16(s, (size_t)-1);
}

int strncasecmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n)
{
    if (s1 == s2)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        int a = tolowerU16(s1[i]);
        int b = tolowerU16(s2[i]);
        if (a != b || s1[i] == 0)
            return a - b;
    }
    return 0;
}

int strcasecmpU16(const CHAR_T* s1, const CHAR_T* s2)
{
    return strncasecmpU16(s1, s2, (size_t)-1);
}

/* ---- byte strings of the current locale ---------------------------------- */

typedef int (*nlsui_byte_map)(int);

static int nlsui_ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
static int nlsui_ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* Length of the character at s[i] within the first n bytes: 2 for a
   two-byte character of the locale, else 1. */
static size_t nlsui_char_length(const unsigned char* s, size_t i, size_t n)
{
    if (MB_CUR_MAX == 1 || s[i] < 0x80 || i + 1 >= n || s[i + 1] == 0)
        return 1;
    return mblen((const char*)s + i, 2) == 2 ? 2 : 1;
}

/* Maps a single-byte character: ASCII letters directly, bytes from 0x80
   through the locale's tables. */
static int nlsui_map_byte(unsigned char b, int upper)
{
    if (b < 0x80)
        return upper ? nlsui_ascii_upper(b) : nlsui_ascii_lower(b);
    return (unsigned char)(upper ? toupper(b) : tolower(b));
}

/* Maps at most n bytes of src into dst (which may be src), stopping at the
   terminator; the terminator is copied when copyTerminator is set. */
static char* nlsui_map_bytes(char* dst, const char* src, size_t n, int upper, int copyTerminator)
{
    const unsigned char* s = (const unsigned char*)src;
    size_t i = 0;
    while (i < n && s[i] != 0) {
        if (nlsui_char_length(s, i, n) == 2) {
            dst[i] = (char)s[i];
            dst[i + 1] = (char)s[i + 1];
            i += 2;
        } else {
            dst[i] = (char)nlsui_map_byte(s[i], upper);
            ++i;
        }
    }
    if (copyTerminator)
        dst[i] = 0;
    return dst;
}

char* strcpytolowerR(char* dst, const char* src) { return nlsui_map_bytes(dst, src, (size_t)-1, 0, 1); }
char* strcpytoupperR(char* dst, const char* src) { return nlsui_map_bytes(dst, src, (size_t)-1, 1, 1); }
char* strtolowerR(char* s) { return nlsui_map_bytes(s, s, (size_t)-1, 0, 0); }
char* strtoupperR(char* s) { return nlsui_map_bytes(s, s, (size_t)-1, 1, 0); }
char* strntolowerR(char* s, size_t n) { return nlsui_map_bytes(s, s, n, 0, 0); }
char* strntoupperR(char* s, size_t n) { return nlsui_map_bytes(s, s, n, 1, 0); }

int strncasecmpR(const char* s1, const char* s2, size_t n)
{
    if (s1 == s2 || n == 0)
        return 0;
    const unsigned char* a = (const unsigned char*)s1;
    const unsigned char* b = (const unsigned char*)s2;
    /* Bytes still to pass unmapped as the second byte of a two-byte
       character, per string. */
    int restA = 0, restB = 0;
    for (size_t i = 0; i < n; ++i) {
        int ca, cb;
        if (restA) {
            ca = a[i];
            restA = 0;
        } else if (nlsui_char_length(a, i, n) == 2) {
            ca = a[i];
            restA = 1;
        } else {
            ca = nlsui_map_byte(a[i], 0);
        }
        if (restB) {
            cb = b[i];
            restB = 0;
        } else if (nlsui_char_length(b, i, n) == 2) {
            cb = b[i];
            restB = 1;
        } else {
            cb = nlsui_map_byte(b[i], 0);
        }
        if (ca != cb || a[i] == 0)
            return ca - cb;
    }
    return 0;
}

int strcasecmpR(const char* s1, const char* s2)
{
    return strncasecmpR(s1, s2, (size_t)-1);
}
