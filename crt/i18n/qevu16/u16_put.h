/* Writing UTF-16 text to C streams: each unit goes out as its UTF-8 bytes
   (surrogates encoded one by one), so a stream only ever receives bytes. */
#ifndef QEVU16_U16_PUT_H
#define QEVU16_U16_PUT_H

#include <stddef.h>
#include <stdio.h>

#include "crt/i18n/qevu16/u16_str.h"

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* Writes size * nmemb units without the stream's lock. Returns the whole
   items written; *byteCount (may be null) receives the bytes written. With
   putMode set, the first failed byte ends the call with (size_t)-1 and
   *byteCount is left alone. */
size_t fwrite_unlockedU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream,
                          size_t* byteCount, int putMode);
/* The same under the stream's lock, without putMode. */
size_t u16_fwriteU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream, size_t* byteCount);
size_t u16_fwriteU(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream, size_t* byteCount);
size_t fwriteU16(const CHAR_T* p, size_t size, size_t nmemb, FILE* stream);

/* Return the unit argument, or EOF when a byte could not be written. */
int putc_unlockedU16(int c, FILE* stream);
int fputcU16(int c, FILE* stream);
/* Return the bytes written, or -1. */
int fputsU16(const CHAR_T* s, FILE* stream);
int putsU16(const CHAR_T* s);

/* Placeholders of the native character type: no action, result 0. */
int fputcU(int c, FILE* stream);
int fputsU(const char* s, FILE* stream);
int putsU(const char* s);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_PUT_H */
