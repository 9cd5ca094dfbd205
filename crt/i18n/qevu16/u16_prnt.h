/* The printf family over UTF-16: a format of UTF-16 units produces UTF-16
   text in a caller's buffer (bounded or not) or UTF-8 text on a C stream.

   Differences from the C library's printf, on purpose: "h" and "hh" do not
   narrow their argument; "%p" prints bare lower-case hex digits ("(nil)" for
   null); a negative "*" width means no padding; "0" padding turns into blanks
   when a precision below the width is given, for every conversion; a bounded
   buffer that fills up returns its capacity, not the length the whole text
   would have had; "%S", "%C", argument positions ("%1$d") and "I64" are
   rejected with -1. */
#ifndef QEVU16_U16_PRNT_H
#define QEVU16_U16_PRNT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "crt/i18n/qevu16/u16_str.h"

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* The core: writes to destFile when it is not null, else into destStr with
   the capacity *outCountPtr in units, terminator included (a null
   outCountPtr means unbounded). Returns the units written, or -1 with errno
   EBADF (no target), EINVAL (no format) or ENOMEM, or after an invalid
   conversion specification. */
int vvfprintfU16(FILE* destFile, CHAR_T* destStr, const size_t* outCountPtr,
                 const CHAR_T* format, va_list ap);
/* As vvfprintfU16; the fifth argument is not used. */
int vvfprintf_sU16(FILE* destFile, CHAR_T* destStr, const size_t* outCountPtr,
                   const CHAR_T* format, const void* unused, va_list ap);

int vsnprintfU16(CHAR_T* s, size_t n, const CHAR_T* format, va_list ap);
int snprintfU16(CHAR_T* s, size_t n, const CHAR_T* format, ...);
int vsprintfU16(CHAR_T* s, const CHAR_T* format, va_list ap);
int sprintfU16(CHAR_T* s, const CHAR_T* format, ...);
int vfprintfU16(FILE* stream, const CHAR_T* format, va_list ap);
int fprintfU16(FILE* stream, const CHAR_T* format, ...);
int vprintfU16(const CHAR_T* format, va_list ap);
int printfU16(const CHAR_T* format, ...);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_PRNT_H */
