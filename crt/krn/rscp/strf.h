/* Fixed-length fields (blank-padded, no terminator, as records and file
   headers store them), a few byte search and translation routines, and the
   copying of text into 7-bit ASCII. Characters are single bytes here. The
   routines work on the caller's memory; destinations must be large enough
   (for terminated results the significant length plus one byte). */
#ifndef CRT_KRN_RSCP_STRF_H
#define CRT_KRN_RSCP_STRF_H

#include <stdint.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* ---- fixed-length fields; a length of 0 or less is an empty field ---- */

int strflen(const char* field, int length);
int strfempty(const char* field, int length);
const char* strfchr(const char* field, int c, int length);
int strfall(const char* field, char filler, int length);
int strfallR(const unsigned char* field, unsigned char filler, int length);
char* strzcpy(char* dst, const char* field, int length);
char* strz3cpy(char* dst, int size, const char* field, int length, int* fits);
int strz2cpy(char* dst, const char* src, int max);
int strz2cpyR(unsigned char* dst, const unsigned char* src, int max);
char* strfcpy(char* field, const char* src, int length);
char* strffcpy(char* dst, int dstLength, const char* src, int srcLength);
int strfeql(const char* field, const char* string, int length);
int strffeql(const char* first, int firstLength, const char* second, int secondLength);
int strfcmp(const char* field, const char* string, int length);
int strffcmp(const char* first, int firstLength, const char* second, int secondLength);

/* ---- byte routines ---- */

void memctr(unsigned char* dst, const unsigned char* src, int length, const unsigned char table[256]);
void memtr(unsigned char* buffer, int length, const unsigned char table[256]);
char* strca_(char* string);
char* strct_(char* string);
const char* UcaFindUca(const char* sequence, uint64_t length, const char* pattern, uint64_t patternLength);
const void* MemFindMem(const void* sequence, uint64_t length, const void* pattern, uint64_t patternLength);
const void* MemFindRevMem(const void* sequence, uint64_t length, const void* pattern, uint64_t patternLength);
const char* UcsFindRevUcs(const char* string, const char* pattern);

/* ---- 7-bit conversion; "#" stands for what cannot be kept ---- */

char UcToA7(char c);
char B8ToA7(unsigned char c);
int UcsToA7s_ErrCnt(void);
void UcsToA7s_ErrReset(void);
char* A7sToUcs(char* dst, const char* src);
char* A7nToUcn(char* dst, const char* src, int count);
int UcsToA7sCheck(char* dst, const char* src);
int UcnToA7nCheck(char* dst, const char* src, int count);
char* UcsToA7sSubst(char* dst, const char* src, char substitute);
char* UcnToA7nSubst(char* dst, const char* src, int count, char substitute);
char* UcnToA7n(char* dst, const char* src, int count);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif
