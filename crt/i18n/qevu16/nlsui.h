/* UTF-16 wrappers of C library calls: conversions between UTF-16 and UTF-8,
   case mapping and case-blind comparison of UTF-16 strings and of byte
   strings of the current C locale, UTF-16 forms of file, directory,
   environment, process, dynamic-loading and time-formatting calls, a decimal
   conversion of doubles, and bounds-checked printf variants.

   Problems are reported through the UTF-16 library's trace (u16_aux.h) and
   errno carries the error. A UTF-16 argument whose UTF-8 form does not fit
   the wrapper's limit fails with ENAMETOOLONG and the C library is not
   called: a cut path must never name another file. */
#ifndef QEVU16_NLSUI_H
#define QEVU16_NLSUI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/i18n/qevu16/u16_str.h"

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* Limits of the wrappers' UTF-8 forms, in bytes unless stated. */
enum {
    MAX_PATH_LN = 4097,
    MAX_COMMAND_LN = 2048,
    MAX_ENV_LN = 256,
    MAX_SYM_LN = 256,
    MAX_MODE_LN = 64,
    MAX_FORMATSTR_LN = 256,
    MAX_TIMESTR_LN = 256,  /* bytes, then units */
    MAX_ERROR_LN = 512,    /* units */
    MAX_FILENAME_LN = 512
};

/* ---- conversions (none allocates) --------------------------------------
   UTF-16 to UTF-8 encodes every unit on its own, surrogates included.
   UTF-8 to UTF-16 accepts encoded surrogates (so that text from the other
   direction comes back) but rejects overlong forms, values above U+10FFFF
   and stray bytes. */

/* Bytes written without terminator; a terminator follows exactly when the
   result is below len. A null dest gives the bytes the string needs. */
size_t U2sToUtf8s(char* dest, const CHAR_T* src, size_t len);
/* Exactly n units, no terminator; a null dest gives (size_t)-1. */
size_t U2nToUtf8(char* dest, const CHAR_T* src, size_t n);
/* src_len (size_t)-1: up to and including the terminator, which is counted.
   0 with ERANGE when dest is too small; a null dest or dest_len 0 counts. */
size_t U2snToUtf8n(char* dest, size_t dest_len, const CHAR_T* src, size_t src_len);
/* Units written without the terminator; (size_t)-1 with EILSEQ on invalid
   input. A null dest counts. */
size_t Utf8sToU2s(CHAR_T* dest, const char* src, size_t len);
/* As U2snToUtf8n the other way; with replCount, invalid bytes become
   replUnit and are counted instead of failing with EILSEQ. */
size_t Utf8snToU2n(CHAR_T* dest, size_t dest_len, const char* src, size_t src_len,
                   size_t* replCount, CHAR_T replUnit);
/* As the plain forms; they report invalid input, and a result equal to the
   destination length (set errno to ENAMETOOLONG). */
size_t nlsui_U2sToUtf8s_checked(char* dest, const CHAR_T* src, size_t destLen, const char* file,
                                int line, const char* function, const char* array, const char* lenName);
size_t nlsui_Utf8sToU2s_checked(CHAR_T* dest, const char* src, size_t destLen, const char* file,
                                int line, const char* function, const char* array, const char* lenName);

/* ---- case ------------------------------------------------------------- */
CHAR_T* strcpytolowerU16(CHAR_T* dst, const CHAR_T* src);
CHAR_T* strcpytoupperU16(CHAR_T* dst, const CHAR_T* src);
CHAR_T* strtolowerU16(CHAR_T* s);
CHAR_T* strtoupperU16(CHAR_T* s);
CHAR_T* strntolowerU16(CHAR_T* s, size_t n);
CHAR_T* strntoupperU16(CHAR_T* s, size_t n);
int strcasecmpU16(const CHAR_T* s1, const CHAR_T* s2);
int strncasecmpU16(const CHAR_T* s1, const CHAR_T* s2, size_t n);

/* Byte strings of the current C locale; the two bytes of a two-byte
   character stay as they are. */
char* strcpytolowerR(char* dst, const char* src);
char* strcpytoupperR(char* dst, const char* src);
char* strtolowerR(char* s);
char* strtoupperR(char* s);
char* strntolowerR(char* s, size_t n);
char* strntoupperR(char* s, size_t n);
int strcasecmpR(const char* s1, const char* s2);
int strncasecmpR(const char* s1, const char* s2, size_t n);

/* ---- C library calls -------------------------------------------------- */
int mkdirU16(const CHAR_T* path, mode_t mode);
int chmodU16(const CHAR_T* path, mode_t mode);
int chdirU16(const CHAR_T* path);
int accessU16(const CHAR_T* path, int mode);
int removeU16(const CHAR_T* path);
int renameU16(const CHAR_T* from, const CHAR_T* to);
void* dlopenU16(const CHAR_T* path, int mode);
void* dlsymU16(void* handle, const CHAR_T* name);
int systemU16(const CHAR_T* command);
FILE* fopenU16(const CHAR_T* path, const CHAR_T* mode);
int openU16(const CHAR_T* path, int flags, ...);
int vopenU16(const CHAR_T* path, int flags, va_list args);
/* With a buffer, size units; without, an array of size units that the
   caller frees. */
CHAR_T* getcwdU16(CHAR_T* buffer, size_t size);
/* The result belongs to the library and stays valid for 128 further calls;
   the caller must not free it. */
CHAR_T* getenvU16(const CHAR_T* name);
int putenvU16(const CHAR_T* string);
/* A static buffer, overwritten by the next call. */
CHAR_T* dlerrorU16(void);
size_t strftimeU16(CHAR_T* buffer, size_t length, const CHAR_T* format, const struct tm* time);
/* The C library's ecvt contract over a static buffer. */
char* nlsui_ecvt(double value, int digits, int* decpt, int* sign);
/* An even address comes back unchanged. An odd one is reported; it comes
   back when QEVCASTRAW2UCCHK is "0", else the result is null with errno
   EFAULT. */
CHAR_T* nlsui_cast_raw2uc(void* address, const CHAR_T* file, int line);

/* Null-terminated arrays of UTF-16 strings, for the caller to free with
   nlsui_freeenvironU. Null with errno set when they cannot be made. */
CHAR_T** nlsui_alloc_wcsarBase(int count, char** strings, int usage);
CHAR_T** nlsui_alloc_wcsar(int count, char** strings);
CHAR_T** nlsui_alloc_env(char** environment);
CHAR_T** nlsui_getenvironU(void);
int nlsui_freeenvironU(CHAR_T** array);

/* ---- reporters -------------------------------------------------------- */
void nlsui_malloc_error(const char* function, const char* file, int line);
int nlsui_utf8conv_error(CHAR_T* dest, const char* src, size_t length, const char* file, int line,
                         const char* function);
void nlsui_array_short(const char* constant, const char* function, const char* array,
                       const char* file, int line);
void nlsui_internalErrorMsg(const char* file, int line);
void nlsui_set_trace(u16_trace_func_t function, unsigned int level);
void nlsui_traceFopen(const CHAR_T* path, int descriptor, const char* function, const char* file,
                      int line);

/* ---- bounds-checked printf -------------------------------------------- */
int vsnprintf_sRFB(char* s, size_t n, const char* format, va_list ap);
int snprintf_sRFB(char* s, size_t n, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_sRFB(char* s, size_t s1max, const char* format, va_list ap);
int sprintf_sRFB(char* s, size_t s1max, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf_sU16(CHAR_T* s, size_t n, const CHAR_T* format, va_list ap);
int snprintf_sU16(CHAR_T* s, size_t n, const CHAR_T* format, ...);
int vsprintf_sU16(CHAR_T* s, size_t s1max, const CHAR_T* format, va_list ap);
int sprintf_sU16(CHAR_T* s, size_t s1max, const CHAR_T* format, ...);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_NLSUI_H */
