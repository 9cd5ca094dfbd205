/* UTF-16 string and memory routines with the contracts of the C library's
   byte-string functions, their bounds-checked forms for UTF-16 (_sU16) and
   byte strings (_sRFB), and the placeholders of the native character type. */
#ifndef QEVU16_U16_STR_H
#define QEVU16_U16_STR_H

#include <stddef.h>
#include <stdint.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* One UTF-16 code unit. Strings end with the unit 0; surrogate pairs are not
   combined, and every comparison is by unsigned unit value. */
typedef uint16_t CHAR_T;

/* Native character type of the U entry points: the byte. */
typedef char NATIVE_CHAR_T;

size_t strlenU16(const CHAR_T* s);
size_t strnlenU16(const CHAR_T* s, size_t maxsize);
CHAR_T* strcpyU16(CHAR_T* dest, const CHAR_T* src);
CHAR_T* strcatU16(CHAR_T* dest, const CHAR_T* src);
CHAR_T* strncpyU16(CHAR_T* dest, const CHAR_T* src, size_t n);
CHAR_T* strncatU16(CHAR_T* dest, const CHAR_T* src, size_t n);
int strcmpU16(const CHAR_T* s1, const CHAR_T* s2);
int strncmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n);
CHAR_T* strchrU16(const CHAR_T* s, int c);
CHAR_T* strrchrU16(const CHAR_T* s, int c);
size_t strspnU16(const CHAR_T* s, const CHAR_T* accept);
size_t strcspnU16(const CHAR_T* s, const CHAR_T* reject);
CHAR_T* strpbrkU16(const CHAR_T* s, const CHAR_T* accept);
CHAR_T* strstrU16(const CHAR_T* haystack, const CHAR_T* needle);
/* Keeps its position in one process-wide pointer: not for several threads. */
CHAR_T* strtokU16(CHAR_T* s, const CHAR_T* delim);
CHAR_T* strtok_rU16(CHAR_T* s, const CHAR_T* delim, CHAR_T** savePtr);
/* The copy comes from malloc; the caller frees it with free. */
CHAR_T* strdupU16(const CHAR_T* s);

int memcmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n);
CHAR_T* memchrU16(const CHAR_T* s, int c, size_t n);
CHAR_T* memsetU16(CHAR_T* s, int c, size_t n);

size_t strnlenRFB(const char* s, size_t maxsize);
char* strtok_rRFB(char* s, const char* delim, char** savePtr);
/* Widens bytes to units until a 0 byte was copied or len bytes were. */
size_t ascii7bitToU16(CHAR_T* dest, const char* src, size_t len);

/* Bounds-checked routines: s1max is the capacity of the destination with its
   terminator; the result is 0 or 34 (ERANGE); errno is never set. */
int strcpy_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src);
int strcat_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src);
int strncpy_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src, size_t n);
int strncat_sU16(CHAR_T* dst, size_t s1max, const CHAR_T* src, size_t n);
int memcpy_sU16(CHAR_T* s1, size_t s1max, const CHAR_T* s2, size_t n);
int memmove_sU16(CHAR_T* s1, size_t s1max, const CHAR_T* s2, size_t n);
int strcpy_sRFB(char* dst, size_t s1max, const char* src);
int strcat_sRFB(char* dst, size_t s1max, const char* src);
int strncpy_sRFB(char* dst, size_t s1max, const char* src, size_t n);
int strncat_sRFB(char* dst, size_t s1max, const char* src, size_t n);
int memcpy_sRFB(void* s1, size_t s1max, const void* s2, size_t n);
int memmove_sRFB(void* s1, size_t s1max, const void* s2, size_t n);

/* Native-character entry points: the native type is the byte here, and these
   take no action and return 0 (or null). */
size_t strlenU(const NATIVE_CHAR_T* s);
NATIVE_CHAR_T* strcatU(NATIVE_CHAR_T* dest, const NATIVE_CHAR_T* src);
NATIVE_CHAR_T* strchrU(const NATIVE_CHAR_T* s, int c);
int strcmpU(const NATIVE_CHAR_T* s1, const NATIVE_CHAR_T* s2);
NATIVE_CHAR_T* strcpyU(NATIVE_CHAR_T* dest, const NATIVE_CHAR_T* src);
size_t strcspnU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* reject);
NATIVE_CHAR_T* strdupU(const NATIVE_CHAR_T* s);
NATIVE_CHAR_T* strncatU(NATIVE_CHAR_T* dest, const NATIVE_CHAR_T* src, size_t n);
int strncmpU(const NATIVE_CHAR_T* s1, const NATIVE_CHAR_T* s2, size_t n);
NATIVE_CHAR_T* strncpyU(NATIVE_CHAR_T* dest, const NATIVE_CHAR_T* src, size_t n);
NATIVE_CHAR_T* strpbrkU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* accept);
NATIVE_CHAR_T* strrchrU(const NATIVE_CHAR_T* s, int c);
size_t strspnU(const NATIVE_CHAR_T* s, const NATIVE_CHAR_T* accept);
NATIVE_CHAR_T* strstrU(const NATIVE_CHAR_T* haystack, const NATIVE_CHAR_T* needle);
NATIVE_CHAR_T* strtokU(NATIVE_CHAR_T* s, const NATIVE_CHAR_T* delim);
NATIVE_CHAR_T* strtok_rU(NATIVE_CHAR_T* s, const NATIVE_CHAR_T* delim, NATIVE_CHAR_T** savePtr);
int memcmpU(const void* s1, const void* s2, size_t n);
void* memchrU(const void* s, int c, size_t n);
void* memsetU(void* s, int c, size_t n);
/* These are the C library's functions. */
void* memcpyU(void* dest, const void* src, size_t n);
void* memmoveU(void* dest, const void* src, size_t n);
void* mallocU(size_t size);
void* callocU(size_t count, size_t size);
void* reallocU(void* p, size_t size);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_STR_H */
