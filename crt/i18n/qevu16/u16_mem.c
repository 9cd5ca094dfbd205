/* UTF-16 memory routines and the bounds-checked memory copies. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/u16_str.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Compares 8-byte words while both areas allow it; the first unequal word
   is searched unit by unit from its lowest address. */
int memcmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n)
{
    size_t i = 0;
    for (; n - i >= 4; i += 4) {
        uint64_t a, b;
        /* Copied rather than read through a cast pointer, since the areas need not be aligned for
           8-byte access. */
        memcpy(&a, s1 + i, sizeof a);
        memcpy(&b, s2 + i, sizeof b);
        /* Only equality is taken from the words. Their numeric order would depend on the byte
           order, so i stays at the start of the unequal word and the unit loop decides. */
        if (a != b)
            break;
    }
    for (; i < n; ++i)
        if (s1[i] != s2[i])
            return (int)s1[i] - (int)s2[i];
    return 0;
}

CHAR_T* memchrU16(const CHAR_T* s, int c, size_t n)
{
    CHAR_T u = (CHAR_T)c;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == u)
            return (CHAR_T*)(s + i);
    return NULL;
}

CHAR_T* memsetU16(CHAR_T* s, int c, size_t n)
{
    CHAR_T u = (CHAR_T)c;
    size_t i = 0;
    /* Single units up to an 8-byte boundary. An odd address never reaches one, so this loop then
       fills the whole area and the word loop is skipped. */
    for (; i < n && ((uintptr_t)(s + i) & 7) != 0; ++i)
        s[i] = u;
    if (((uintptr_t)(s + i) & 7) == 0) {
        /* The product repeats the unit four times: 0x0041 gives 0x0041004100410041. */
        uint64_t pattern = 0x0001000100010001ull * u;
        for (; n - i >= 4; i += 4)
            memcpy(s + i, &pattern, sizeof pattern);
    }
    for (; i < n; ++i)
        s[i] = u;
    return s;
}

int memcpy_sU16(CHAR_T* s1, size_t s1max, const CHAR_T* s2, size_t n)
{
    /* A count equal to s1max still fits. A larger one copies nothing and clears the whole
       destination, so no old content or partial copy is left. */
    if (n > s1max) {
        memset(s1, 0, s1max * sizeof(CHAR_T));
        return ERANGE;
    }
    memcpy(s1, s2, n * sizeof(CHAR_T));
    return 0;
}

int memmove_sU16(CHAR_T* s1, size_t s1max, const CHAR_T* s2, size_t n)
{
    if (n > s1max) {
        memset(s1, 0, s1max * sizeof(CHAR_T));
        return ERANGE;
    }
    /* Overlapping areas are allowed here, unlike in the memcpy variant. */
    memmove(s1, s2, n * sizeof(CHAR_T));
    return 0;
}

int memcpy_sRFB(void* s1, size_t s1max, const void* s2, size_t n)
{
    /* Both sizes are bytes here, not units as in the U16 pair above. */
    if (n > s1max) {
        memset(s1, 0, s1max);
        return ERANGE;
    }
    memcpy(s1, s2, n);
    return 0;
}

int memmove_sRFB(void* s1, size_t s1max, const void* s2, size_t n)
{
    if (n > s1max) {
        memset(s1, 0, s1max);
        return ERANGE;
    }
    memmove(s1, s2, n);
    return 0;
}

int memcmpU(const void* s1, const void* s2, size_t n) { (void)s1; (void)s2; (void)n; return 0; }
void* memchrU(const void* s, int c, size_t n) { (void)s; (void)c; (void)n; return NULL; }
void* memsetU(void* s, int c, size_t n) { (void)s; (void)c; (void)n; return NULL; }
void* memcpyU(void* dest, const void* src, size_t n) { return memcpy(dest, src, n); }
void* memmoveU(void* dest, const void* src, size_t n) { return memmove(dest, src, n); }
void* mallocU(size_t size) { return malloc(size); }
void* callocU(size_t count, size_t size) { return calloc(count, size); }
void* reallocU(void* p, size_t size) { return realloc(p, size); }
