/* Fixed-length fields, byte search and translation, and 7-bit copies. */
#include "crt/krn/rscp/strf.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#define BLANK ' '
#define SUBSTITUTE '#'

/* Counts characters replaced by the single-character routines. */
static uint64_t a7ErrorCount;

static int isHigh(unsigned char c) { return (c & 0x80) != 0; }

int strflen(const char* field, int length)
{
  if (field == NULL || length <= 0) {
    return 0;
  }
  while (length > 0 && field[length - 1] == BLANK) {
    length--;
  }
  return length;
}

int strfempty(const char* field, int length)
{
  return strflen(field, length) == 0;
}

const char* strfchr(const char* field, int c, int length)
{
  if (field == NULL || length <= 0) {
    return NULL;
  }
  return memchr(field, (unsigned char)c, (size_t)length);
}

int strfallR(const unsigned char* field, unsigned char filler, int length)
{
  /* An empty field holds nothing but fillers; testing the length first also
     keeps length - 1 from overflowing. */
  if (field == NULL || length <= 0) {
    return 1;
  }
  for (int i = length - 1; i >= 0; i--) {
    if (field[i] != filler) {
      return 0;
    }
  }
  return 1;
}

int strfall(const char* field, char filler, int length)
{
  return strfallR((const unsigned char*)field, (unsigned char)filler, length);
}

char* strzcpy(char* dst, const char* field, int length)
{
  int n = strflen(field, length);
  if (n > 0) {
    memcpy(dst, field, (size_t)n);
  }
  dst[n] = '\0';
  return dst;
}

char* strz3cpy(char* dst, int size, const char* field, int length, int* fits)
{
  int n = strflen(field, length);
  int fit = n < size;
  if (size > 0) {
    if (!fit) {
      n = size - 1;
    }
    if (n > 0) {
      memcpy(dst, field, (size_t)n);
    }
    dst[n] = '\0';
  }
  if (fits != NULL) {
    *fits = fit;
  }
  return dst;
}

int strz2cpyR(unsigned char* dst, const unsigned char* src, int max)
{
  int n = 0;
  if (src != NULL) {
    while (n < max && src[n] != '\0' && src[n] != BLANK) {
      dst[n] = src[n];
      n++;
    }
  }
  dst[n] = '\0';
  return n;
}

int strz2cpy(char* dst, const char* src, int max)
{
  return strz2cpyR((unsigned char*)dst, (const unsigned char*)src, max);
}

char* strfcpy(char* field, const char* src, int length)
{
  if (field == NULL || length <= 0) {
    return field;
  }
  size_t n = 0;
  if (src != NULL) {
    n = strnlen(src, (size_t)length);
    memcpy(field, src, n);
  }
  memset(field + n, BLANK, (size_t)length - n);
  return field;
}

char* strffcpy(char* dst, int dstLength, const char* src, int srcLength)
{
  if (dst == NULL || dstLength <= 0) {
    return dst;
  }
  if (src == NULL) {
    if (srcLength != 0) {
      memset(dst, BLANK, (size_t)dstLength);
    }
    return dst;
  }
  int n = srcLength < 0 ? 0 : (srcLength < dstLength ? srcLength : dstLength);
  memmove(dst, src, (size_t)n);
  memset(dst + n, BLANK, (size_t)(dstLength - n));
  return dst;
}

int strfeql(const char* field, const char* string, int length)
{
  if (field == NULL || string == NULL) {
    return field == NULL && string == NULL;
  }
  size_t n = (size_t)strflen(field, length);
  return strlen(string) == n && memcmp(field, string, n) == 0;
}

static int allBlanks(const char* p, int n)
{
  for (int i = 0; i < n; i++) {
    if (p[i] != BLANK) {
      return 0;
    }
  }
  return 1;
}

int strffeql(const char* first, int firstLength, const char* second, int secondLength)
{
  if (first == NULL || second == NULL) {
    return first == NULL && second == NULL;
  }
  int a = firstLength < 0 ? 0 : firstLength;
  int b = secondLength < 0 ? 0 : secondLength;
  int common = a < b ? a : b;
  if (common > 0 && memcmp(first, second, (size_t)common) != 0) {
    return 0;
  }
  return a > b ? allBlanks(first + common, a - common) : allBlanks(second + common, b - common);
}

/* Steps 3 and 4 of a comparison: the common part byte by byte, then the
   first differing length decides by the byte found there. */
static int compareSignificant(const unsigned char* a, int aLength, const unsigned char* b,
                              int bLength)
{
  int m = aLength < bLength ? aLength : bLength;
  int rc = m > 0 ? memcmp(a, b, (size_t)m) : 0;
  if (rc != 0) {
    return rc < 0 ? -1 : 1;
  }
  if (aLength > bLength) {
    return a[m];
  }
  if (aLength < bLength) {
    return -(int)b[m];
  }
  return 0;
}

int strfcmp(const char* field, const char* string, int length)
{
  const unsigned char* f = (const unsigned char*)field;
  const unsigned char* s = (const unsigned char*)string;
  if (s == NULL) {
    return f != NULL && length > 0 ? f[0] : 0;
  }
  if (f == NULL || length <= 0) {
    return -(int)s[0];
  }
  size_t stringLength = strlen(string);
  int a = stringLength > INT_MAX ? INT_MAX : (int)stringLength;
  return compareSignificant(f, strflen(field, length), s, a);
}

int strffcmp(const char* first, int firstLength, const char* second, int secondLength)
{
  const unsigned char* a = (const unsigned char*)first;
  const unsigned char* b = (const unsigned char*)second;
  if (a != NULL && firstLength > 0 && b != NULL && secondLength > 0) {
    return compareSignificant(a, strflen(first, firstLength), b, strflen(second, secondLength));
  }
  if (a != NULL && firstLength > 0) {
    return a[0];
  }
  if (b != NULL && secondLength != 0) {
    return -(int)b[0];
  }
  return 0;
}

void memctr(unsigned char* dst, const unsigned char* src, int length, const unsigned char table[256])
{
  for (int i = 0; i < length; i++) {
    dst[i] = table[src[i]];
  }
}

void memtr(unsigned char* buffer, int length, const unsigned char table[256])
{
  int multiByte = MB_CUR_MAX > 1;
  for (int i = 0; i < length; i++) {
    if (multiByte && isHigh(buffer[i]) && i + 1 < length && mblen((const char*)buffer + i, 2) == 2) {
      i++;  /* a two-byte character stays as it is */
      continue;
    }
    buffer[i] = table[buffer[i]];
  }
}

char* strca_(char* string)
{
  for (char* p = string; *p != '\0'; p++) {
    if (*p == '_') {
      *p = BLANK;
    }
  }
  return string;
}

char* strct_(char* string)
{
  size_t n = strlen(string);
  while (n > 0 && string[n - 1] == '_') {
    string[--n] = BLANK;
  }
  return string;
}

const void* MemFindMem(const void* sequence, uint64_t length, const void* pattern,
                       uint64_t patternLength)
{
  const unsigned char* s = sequence;
  const unsigned char* p = pattern;
  if (patternLength == 0) {
    return s;
  }
  if (s == NULL || p == NULL || length < patternLength) {
    return NULL;
  }
  for (uint64_t at = 0; at + patternLength <= length; at++) {
    if (s[at] == p[0] && memcmp(s + at + 1, p + 1, patternLength - 1) == 0) {
      return s + at;
    }
  }
  return NULL;
}

const char* UcaFindUca(const char* sequence, uint64_t length, const char* pattern,
                       uint64_t patternLength)
{
  return MemFindMem(sequence, length, pattern, patternLength);
}

const void* MemFindRevMem(const void* sequence, uint64_t length, const void* pattern,
                          uint64_t patternLength)
{
  const unsigned char* s = sequence;
  const unsigned char* p = pattern;
  if (patternLength == 0) {
    return s != NULL ? s + length : NULL;
  }
  if (s == NULL || p == NULL || length < patternLength) {
    return NULL;
  }
  for (uint64_t at = length - patternLength + 1; at-- > 0;) {
    if (s[at] == p[0] && memcmp(s + at + 1, p + 1, patternLength - 1) == 0) {
      return s + at;
    }
  }
  return NULL;
}

const char* UcsFindRevUcs(const char* string, const char* pattern)
{
  if (string == NULL || pattern == NULL) {
    return NULL;
  }
  return MemFindRevMem(string, strlen(string), pattern, strlen(pattern));
}

/* ---- 7-bit ---- */

char B8ToA7(unsigned char c)
{
  if (isHigh(c)) {
    __atomic_fetch_add(&a7ErrorCount, 1, __ATOMIC_RELAXED);
    return SUBSTITUTE;
  }
  return (char)c;
}

char UcToA7(char c)
{
  return B8ToA7((unsigned char)c);
}

int UcsToA7s_ErrCnt(void)
{
  return (int)__atomic_load_n(&a7ErrorCount, __ATOMIC_RELAXED);
}

void UcsToA7s_ErrReset(void)
{
  __atomic_store_n(&a7ErrorCount, 0, __ATOMIC_RELAXED);
}

char* A7sToUcs(char* dst, const char* src)
{
  return strcpy(dst, src);
}

char* A7nToUcn(char* dst, const char* src, int count)
{
  if (count > 0) {
    memcpy(dst, src, (size_t)count);
  }
  return dst;
}

int UcsToA7sCheck(char* dst, const char* src)
{
  for (size_t i = 0;; i++) {
    unsigned char c = (unsigned char)src[i];
    if (isHigh(c)) {
      dst[i] = '\0';
      return 1;
    }
    dst[i] = (char)c;
    if (c == '\0') {
      return 0;
    }
  }
}

int UcnToA7nCheck(char* dst, const char* src, int count)
{
  for (int i = 0; i < count; i++) {
    if (isHigh((unsigned char)src[i])) {
      return 1;
    }
    dst[i] = src[i];
  }
  return 0;
}

static char a7Substitute(char substitute)
{
  return isHigh((unsigned char)substitute) ? SUBSTITUTE : substitute;
}

char* UcsToA7sSubst(char* dst, const char* src, char substitute)
{
  char replacement = a7Substitute(substitute);
  size_t i = 0;
  for (; src[i] != '\0'; i++) {
    dst[i] = isHigh((unsigned char)src[i]) ? replacement : src[i];
  }
  dst[i] = '\0';
  return dst;
}

char* UcnToA7nSubst(char* dst, const char* src, int count, char substitute)
{
  char replacement = a7Substitute(substitute);
  for (int i = 0; i < count; i++) {
    dst[i] = isHigh((unsigned char)src[i]) ? replacement : src[i];
  }
  return dst;
}

char* UcnToA7n(char* dst, const char* src, int count)
{
  return UcnToA7nSubst(dst, src, count, SUBSTITUTE);
}
