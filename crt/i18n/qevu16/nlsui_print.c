/* Bounds-checked printf variants for byte strings and UTF-16 strings. */
#include "crt/i18n/qevu16/nlsui.h"

#include <stdint.h>

#include "crt/i18n/qevu16/u16_prnt.h"

/* Whether a buffer of n elements of the given size can exist. A larger
   capacity (all ones, which the UTF-16 engine takes as an unbounded
   buffer, or the top bit) has no last element: s + n - 1 lies outside the
   buffer (for all ones, just before s). A failed call then leaves the
   buffer as the formatter left it. */
static int has_last_element(size_t n, size_t size)
{
    return n <= PTRDIFF_MAX / size;
}

int vsnprintf_sRFB(char* s, size_t n, const char* format, va_list ap)
{
    if (n == 0)
        return 0;
    int result = vsnprintf(s, n, format, ap);
    if (result >= 0 && (size_t)result < n)
        return result;
    if (has_last_element(n, 1))
        s[n - 1] = 0;
    return (int)n;
}

int snprintf_sRFB(char* s, size_t n, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsnprintf_sRFB(s, n, format, ap);
    va_end(ap);
    return result;
}

int vsprintf_sRFB(char* s, size_t s1max, const char* format, va_list ap)
{
    if (s1max == 0)
        return -1;
    int result = vsnprintf(s, s1max, format, ap);
    if (result >= 0 && (size_t)result < s1max && s[result] == 0)
        return result;
    if (has_last_element(s1max, 1))
        s[s1max - 1] = 0;
    return -1;
}

int sprintf_sRFB(char* s, size_t s1max, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsprintf_sRFB(s, s1max, format, ap);
    va_end(ap);
    return result;
}

int vsnprintf_sU16(CHAR_T* s, size_t n, const CHAR_T* format, va_list ap)
{
    if (n == 0)
        return 0;
    int result = vvfprintfU16(NULL, s, &n, format, ap);
    /* Without a buffer the engine reported EBADF; there is nothing to end.
       The engine has ended the text it wrote in any case. */
    if (s != NULL && has_last_element(n, sizeof(CHAR_T)) && (result < 0 || (size_t)result >= n))
        s[n - 1] = 0;
    return result;
}

int snprintf_sU16(CHAR_T* s, size_t n, const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsnprintf_sU16(s, n, format, ap);
    va_end(ap);
    return result;
}

int vsprintf_sU16(CHAR_T* s, size_t s1max, const CHAR_T* format, va_list ap)
{
    if (s1max == 0)
        return -1;
    int result = vvfprintfU16(NULL, s, &s1max, format, ap);
    return result >= 0 && (size_t)result < s1max ? result : -1;
}

int sprintf_sU16(CHAR_T* s, size_t s1max, const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsprintf_sU16(s, s1max, format, ap);
    va_end(ap);
    return result;
}
