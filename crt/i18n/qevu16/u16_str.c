/* UTF-16 string routines, their byte twins and the bounds-checked copies. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/u16_str.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Word-at-a-time scanning reads whole aligned 8-byte words, and may read the
   bytes after a terminator that share its aligned word (never a further
   word). Such a read cannot fault, but the address sanitizer would flag it,
   so the scanning helpers are not instrumented. */
#if defined(__SANITIZE_ADDRESS__)
#define U16_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) /* clang's way of telling */
/* The feature test sits in its own nested condition because a preprocessor without __has_feature
   could not parse it, even behind a defined() in the same expression. */
#define U16_UNDER_ASAN 1
#endif
#endif
#if defined(U16_UNDER_ASAN)
#define U16_WORD_SCAN __attribute__((no_sanitize_address))
#else
#define U16_WORD_SCAN
#endif

/* may_alias permits loading CHAR_T or char storage as a 64-bit word; without it the optimiser
   could assume that such a load does not see stores made through the other types. */
typedef uint64_t __attribute__((may_alias)) u16_word;

/* A word may hold a zero unit (zero byte) when this is not zero; words that
   pass are then tested element by element. */
#define U16_MAY_HOLD_ZERO(w) \
    (((~(w)) ^ ((w) + 0x7FFEFFFEFFFEFFFFull)) & 0x8001000100010000ull)
/* Both tests watch carries. From the lowest lane up, each lane effectively has all ones added,
   which carries out unless the lane is 0: byte 0x01 + 0xFF carries, 0x00 + 0xFF does not. The mask
   picks the bits where a carry should arrive, and the xor leaves 1 where it is missing. The top
   lane can only be watched at bit 63, so a top byte 0x80 (or top unit 0x8000) also reports a hit
   without being zero. */
#define RFB_MAY_HOLD_ZERO(w) \
    (((~(w)) ^ ((w) + 0x7EFEFEFEFEFEFEFFull)) & 0x8101010101010100ull)

/* The terminator is not a member of the set, so c 0 and an empty set both give 0. */
static int u16_in_set(CHAR_T c, const CHAR_T* set)
{
    for (; *set != 0; ++set)
        if (*set == c)
            return 1;
    return 0;
}

/* Works in three stages: single units up to an 8-byte boundary, aligned words of four units, then
   single units for the rest. From an address that ends in 2, the first stage tests three units. */
U16_WORD_SCAN size_t strnlenU16(const CHAR_T* s, size_t maxsize)
{
    size_t i = 0;
    /* Steps of two bytes from an odd address cannot reach an 8-byte boundary, so the last loop
       does the whole scan there. */
    if (((uintptr_t)s & 1) == 0) {
        for (; i < maxsize && ((uintptr_t)(s + i) & 7) != 0; ++i)
            if (s[i] == 0)
                return i;
        /* Written as a subtraction because i + 4 could overflow when strlenU16 passes SIZE_MAX; i
           does not exceed maxsize here. */
        for (; maxsize - i >= 4; i += 4) {
            u16_word w = *(const u16_word*)(s + i);
            /* A hit may be false, in which case the inner loop finds nothing and the scan moves
               on. Testing from the lowest index returns the first zero, whatever follows the
               terminator in the word. */
            if (U16_MAY_HOLD_ZERO(w))
                for (size_t k = i; k < i + 4; ++k)
                    if (s[k] == 0)
                        return k;
        }
    }
    for (; i < maxsize; ++i)
        if (s[i] == 0)
            return i;
    return maxsize;
}

size_t strlenU16(const CHAR_T* s)
{
    /* The bound does not stop the scan in practice, so s must have a terminator. */
    return strnlenU16(s, SIZE_MAX);
}

/* The same three stages with words of eight bytes. Byte steps reach a boundary from every address,
   in at most seven steps, so no test for odd addresses is needed. */
U16_WORD_SCAN size_t strnlenRFB(const char* s, size_t maxsize)
{
    size_t i = 0;
    for (; i < maxsize && ((uintptr_t)(s + i) & 7) != 0; ++i)
        if (s[i] == 0)
            return i;
    for (; maxsize - i >= 8; i += 8) {
        u16_word w = *(const u16_word*)(s + i);
        if (RFB_MAY_HOLD_ZERO(w))
            for (size_t k = i; k < i + 8; ++k)
                if (s[k] == 0)
                    return k;
    }
    for (; i < maxsize; ++i)
        if (s[i] == 0)
            return i;
    return maxsize;
}

CHAR_T* strcpyU16(CHAR_T* dest, const CHAR_T* src)
{
    /* The + 1 takes the terminator along. memcpy requires that the two strings do not overlap. */
    memcpy(dest, src, (strlenU16(src) + 1) * sizeof(CHAR_T));
    return dest;
}

CHAR_T* strcatU16(CHAR_T* dest, const CHAR_T* src)
{
    strcpyU16(dest + strlenU16(dest), src);
    return dest;
}

CHAR_T* strncpyU16(CHAR_T* dest, const CHAR_T* src, size_t n)
{
    /* If src has n or more units, len is n, the filling loop does not run and dest gets no
       terminator. */
    size_t len = strnlenU16(src, n);
    memcpy(dest, src, len * sizeof(CHAR_T));
    for (size_t i = len; i < n; ++i)
        dest[i] = 0;
    return dest;
}

CHAR_T* strncatU16(CHAR_T* dest, const CHAR_T* src, size_t n)
{
    CHAR_T* end = dest + strlenU16(dest);
    size_t len = strnlenU16(src, n);
    memcpy(end, src, len * sizeof(CHAR_T));
    /* The terminator comes on top of the n units, so dest needs room for its own length + n + 1. */
    end[len] = 0;
    return dest;
}

int strcmpU16(const CHAR_T* s1, const CHAR_T* s2)
{
    while (*s1 != 0 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    /* Both units are widened to int first, so the difference lies within -65535 to 65535 and
       cannot overflow. */
    return (int)*s1 - (int)*s2;
}

int strncmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n)
{
    for (; n > 0; --n, ++s1, ++s2) {
        if (*s1 != *s2)
            return (int)*s1 - (int)*s2;
        /* Equal units that are 0 end both strings, so nothing behind the terminators is compared. */
        if (*s1 == 0)
            break;
    }
    return 0;
}

CHAR_T* strchrU16(const CHAR_T* s, int c)
{
    CHAR_T u = (CHAR_T)c;
    for (;; ++s) {
        /* The match is tested before the end, so c 0 finds the terminator instead of returning
           null. */
        if (*s == u)
            return (CHAR_T*)s;
        if (*s == 0)
            return NULL;
    }
}

CHAR_T* strrchrU16(const CHAR_T* s, int c)
{
    CHAR_T u = (CHAR_T)c;
    const CHAR_T* last = NULL;
    for (;; ++s) {
        /* Here too the order matters: for c 0, last is set to the terminator just before the
           return. */
        if (*s == u)
            last = s;
        if (*s == 0)
            return (CHAR_T*)last;
    }
}

size_t strspnU16(const CHAR_T* s, const CHAR_T* accept)
{
    size_t n = 0;
    while (s[n] != 0 && u16_in_set(s[n], accept))
        ++n;
    return n;
}

size_t strcspnU16(const CHAR_T* s, const CHAR_T* reject)
{
    size_t n = 0;
    while (s[n] != 0 && !u16_in_set(s[n], reject))
        ++n;
    return n;
}

CHAR_T* strpbrkU16(const CHAR_T* s, const CHAR_T* accept)
{
    for (; *s != 0; ++s)
        if (u16_in_set(*s, accept))
            return (CHAR_T*)s;
    return NULL;
}

CHAR_T* strstrU16(const CHAR_T* haystack, const CHAR_T* needle)
{
    if (*needle == 0)
        return (CHAR_T*)haystack;
    for (; *haystack != 0; ++haystack) {
        if (*haystack != *needle)
            continue;
        /* The first units already match, so the comparison starts at 1. It cannot run past the
           haystack, whose terminator differs from a needle unit that is not 0. */
        size_t i = 1;
        while (needle[i] != 0 && haystack[i] == needle[i])
            ++i;
        if (needle[i] == 0)
            return (CHAR_T*)haystack;
    }
    return NULL;
}

/* A null *savePtr marks the end of the text. For "a,b" the first call returns "a" and saves the
   position of "b", the second returns "b" and saves null, and a third with s null returns null
   with EINVAL. */
CHAR_T* strtok_rU16(CHAR_T* s, const CHAR_T* delim, CHAR_T** savePtr)
{
    if (s == NULL) {
        s = *savePtr;
        if (s == NULL) {
            errno = EINVAL;
            return NULL;
        }
    }
    s += strspnU16(s, delim);
    if (*s == 0) {
        *savePtr = NULL;
        return NULL;
    }
    /* s now stands on a unit that is no delimiter, so a token is never empty. */
    CHAR_T* end = strpbrkU16(s, delim);
    if (end != NULL) {
        *end = 0;
        *savePtr = end + 1;
    } else {
        *savePtr = NULL;
    }
    return s;
}

/* Saved position of strtokU16, shared by all threads. */
static CHAR_T* olds;

/* Unlike strtok_rU16 this leaves errno alone, and a null olds, as before the first call, just
   gives null. */
CHAR_T* strtokU16(CHAR_T* s, const CHAR_T* delim)
{
    if (s == NULL)
        s = olds;
    if (s == NULL)
        return NULL;
    s += strspnU16(s, delim);
    if (*s == 0)
        return NULL;
    CHAR_T* token = s;
    s = strpbrkU16(token, delim);
    if (s == NULL) {
        /* olds rests on the terminator, not on null; the next call with s null finds an empty
           string there and returns null. */
        olds = token + strlenU16(token);
    } else {
        *s = 0;
        olds = s + 1;
    }
    return token;
}

CHAR_T* strdupU16(const CHAR_T* s)
{
    /* Size in bytes, terminator included; a failed malloc is passed on as null. */
    size_t bytes = (strlenU16(s) + 1) * sizeof(CHAR_T);
    CHAR_T* copy = (CHAR_T*)malloc(bytes);
    if (copy != NULL)
        memcpy(copy, s, bytes);
    return copy;
}

/* The byte twin of strtok_rU16, with the same use of *savePtr, built on the C library's strspn and
   strpbrk. */
char* strtok_rRFB(char* s, const char* delim, char** savePtr)
{
    if (s == NULL) {
        s = *savePtr;
        if (s == NULL) {
            errno = EINVAL;
            return NULL;
        }
    }
    s += strspn(s, delim);
    if (*s == 0) {
        *savePtr = NULL;
        return NULL;
    }
    char* end = strpbrk(s, delim);
    if (end != NULL) {
        *end = 0;
        *savePtr = end + 1;
    } else {
        *savePtr = NULL;
    }
    return s;
}

/* ---- bounds-checked routines ------------------------------------------ */

int strcpy_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src)
{
    if (s1max == 0)
        return 0;
    size_t len = strnlenU16(src, s1max);
    /* No terminator within s1max units means that src does not fit. "abc" with s1max 3 ends here:
       three units are copied, then the first is cleared, so dst reads as empty but keeps 'b' and
       'c' behind it. */
    if (len == s1max) {
        memmove(dst, src, s1max * sizeof(CHAR_T));
        dst[0] = 0;
        return ERANGE;
    }
    /* len is below s1max, so the terminator fits as well; memmove allows src and dst to overlap. */
    memmove(dst, src, (len + 1) * sizeof(CHAR_T));
    return 0;
}

int strcpy_sRFB(char* dst, size_t s1max, const char* src)
{
    if (s1max == 0)
        return 0;
    size_t len = strnlenRFB(src, s1max);
    if (len == s1max) {
        memmove(dst, src, s1max);
        dst[0] = 0;
        return ERANGE;
    }
    memmove(dst, src, len + 1);
    return 0;
}

int strcat_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src)
{
    size_t len = strnlenU16(dst, s1max);
    /* dst has no terminator within its capacity, which includes s1max 0; it is left as it was. */
    if (len == s1max)
        return ERANGE;
    /* room counts the terminator and is at least 1. For "ab" with s1max 4 it is 2, so "cd" fails
       and dst is emptied; with s1max 5 it is 3 and "cd" fits. */
    size_t room = s1max - len;
    size_t add = strnlenU16(src, room);
    if (add == room) {
        dst[0] = 0;
        return ERANGE;
    }
    memmove(dst + len, src, (add + 1) * sizeof(CHAR_T));
    return 0;
}

int strcat_sRFB(char* dst, size_t s1max, const char* src)
{
    size_t len = strnlenRFB(dst, s1max);
    if (len == s1max)
        return ERANGE;
    size_t room = s1max - len;
    size_t add = strnlenRFB(src, room);
    if (add == room) {
        dst[0] = 0;
        return ERANGE;
    }
    memmove(dst + len, src, add + 1);
    return 0;
}

/* The number of elements strncpy_s copies: min(s1max, n + 1). */
static size_t u16_ncopy_limit(size_t s1max, size_t n)
{
    /* Comparing first avoids the overflow of n + 1 at SIZE_MAX. The limit includes the terminator:
       s1max 10 with n 2 gives 3. */
    return n >= s1max ? s1max : n + 1;
}

int strncpy_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src, size_t n)
{
    size_t limit = u16_ncopy_limit(s1max, n);
    if (limit == 0)
        return 0;
    size_t len = strnlenU16(src, limit);
    if (len == limit) {
        /* Cutting the source is not an error here, unlike in strcpy_sU16. "abcdef" with s1max 4
           and n 10 has limit 4, so "abc" and a terminator are stored and the result is 0. */
        memmove(dst, src, (limit - 1) * sizeof(CHAR_T));
        dst[limit - 1] = 0;
    } else {
        memmove(dst, src, (len + 1) * sizeof(CHAR_T));
    }
    return 0;
}

int strncpy_sRFB(char* dst, size_t s1max, const char* src, size_t n)
{
    size_t limit = u16_ncopy_limit(s1max, n);
    if (limit == 0)
        return 0;
    size_t len = strnlenRFB(src, limit);
    if (len == limit) {
        memmove(dst, src, limit - 1);
        dst[limit - 1] = 0;
    } else {
        memmove(dst, src, len + 1);
    }
    return 0;
}

int strncat_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src, size_t n)
{
    size_t len = strnlenU16(dst, s1max);
    if (len == s1max)
        return ERANGE;
    size_t room = s1max - len;
    size_t add = strnlenU16(src, room);
    /* Fails only when neither n nor the source length is below room. "ab" with s1max 5, source
       "cdef" and n 2 has room 3, so n decides and the result is "abcd". */
    if (!(n < room || add < room)) {
        dst[0] = 0;
        return ERANGE;
    }
    if (add > n)
        add = n;
    memmove(dst + len, src, add * sizeof(CHAR_T));
    /* Stored separately, because a source cut at n brings no terminator along. */
    dst[len + add] = 0;
    return 0;
}

int strncat_sRFB(char* dst, size_t s1max, const char* src, size_t n)
{
    size_t len = strnlenRFB(dst, s1max);
    if (len == s1max)
        return ERANGE;
    size_t room = s1max - len;
    size_t add = strnlenRFB(src, room);
    if (!(n < room || add < room)) {
        dst[0] = 0;
        return ERANGE;
    }
    if (add > n)
        add = n;
    memmove(dst + len, src, add);
    dst[len + add] = 0;
    return 0;
}

/* ---- native-character placeholders -------------------------------------- */

size_t strlenU(const NATIVE_CHAR_T* s) { (void)s; return 0; }
/* The result is null rather than d, so it cannot be passed on as strcat's result could. */
NATIVE_CHAR_T* strcatU(NATIVE_CHAR_T* d, const NATIVE_CHAR_T* s) { (void)d; (void)s; return NULL; }
NATIVE_CHAR_T* strchrU(const NATIVE_CHAR_T* s, int c) { (void)s; (void)c; return NULL; }
/* The result 0 reads as "equal" for whatever strings are given. */
int strcmpU(const NATIVE_CHAR_T* a, const NATIVE_CHAR_T* b) { (void)a; (void)b; return 0; }
NATIVE_CHAR_T* strcpyU(NATIVE_CHAR_T* d, const NATIVE_CHAR_T* s) { (void)d; (void)s; return NULL; }
size_t strcspnU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* r) { (void)s; (void)r; return 0; }
NATIVE_CHAR_T* strdupU(const NATIVE_CHAR_T* s) { (void)s; return NULL; }
NATIVE_CHAR_T* strncatU(NATIVE_CHAR_T* d, const NATIVE_CHAR_T* s, size_t n) { (void)d; (void)s; (void)n; return NULL; }
int strncmpU(const NATIVE_CHAR_T* a, const NATIVE_CHAR_T* b, size_t n) { (void)a; (void)b; (void)n; return 0; }
NATIVE_CHAR_T* strncpyU(NATIVE_CHAR_T* d, const NATIVE_CHAR_T* s, size_t n) { (void)d; (void)s; (void)n; return NULL; }
NATIVE_CHAR_T* strpbrkU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* a) { (void)s; (void)a; return NULL; }
NATIVE_CHAR_T* strrchrU(const NATIVE_CHAR_T* s, int c) { (void)s; (void)c; return NULL; }
size_t strspnU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* a) { (void)s; (void)a; return 0; }
NATIVE_CHAR_T* strstrU(const NATIVE_CHAR_T* h, const NATIVE_CHAR_T* n) { (void)h; (void)n; return NULL; }
NATIVE_CHAR_T* strtokU(NATIVE_CHAR_T* s, const NATIVE_CHAR_T* d) { (void)s; (void)d; return NULL; }
NATIVE_CHAR_T* strtok_rU(NATIVE_CHAR_T* s, const NATIVE_CHAR_T* d, NATIVE_CHAR_T** p) { (void)s; (void)d; (void)p; return NULL; }
