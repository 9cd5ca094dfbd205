/* Entry points of the UTF-16 printf family. */
#include "crt/i18n/qevu16/u16_prnt.h"

#include <errno.h>
#include <stdint.h>

#include "crt/i18n/qevu16/u16_FrmOut.h"

/* Funnels the whole printf family into one core call, which checks target and format, then
   constructs a FormattedOutput, parses with it and destroys it. Variadic functions wrap their
   va_list counterparts, which choose a stream or a buffer as target. When both are given, the
   stream wins. */
int vvfprintfU16(FILE* destFile, CHAR_T* destStr, const size_t* outCountPtr,
                 const CHAR_T* format, va_list ap)
{
    size_t capacity = outCountPtr != NULL ? *outCountPtr : SIZE_MAX;
    if (destFile == NULL) {
        /* Nothing may be written, not even a terminator. */
        if (capacity == 0)
            return 0;
        if (destStr == NULL) {
            errno = EBADF;
            return -1;
        }
    }
    /* Tested after the zero capacity, so a buffer call with n 0 returns 0 even for a null format. */
    if (format == NULL) {
        errno = EINVAL;
        return -1;
    }
    FormattedOutput call;
    FormattedOutputCtor(&call, destFile, destStr, destFile != NULL ? 0 : capacity, format, ap);
    int result = FormattedOutput_parse(&call);
    /* Also runs after a failed parse; result keeps the -1 for the caller. */
    FormattedOutputXtor(&call);
    return result;
}

int vvfprintf_sU16(FILE* destFile, CHAR_T* destStr, const size_t* outCountPtr,
                   const CHAR_T* format, const void* unused, va_list ap)
{
    (void)unused;
    return vvfprintfU16(destFile, destStr, outCountPtr, format, ap);
}

int vsnprintfU16(CHAR_T* s, size_t n, const CHAR_T* format, va_list ap)
{
    /* The count is never null here, so n 0 returns 0 at once and cannot measure the length a text
       needs. */
    return vvfprintfU16(NULL, s, &n, format, ap);
}

int snprintfU16(CHAR_T* s, size_t n, const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsnprintfU16(s, n, format, ap);
    va_end(ap);
    return result;
}

int vsprintfU16(CHAR_T* s, const CHAR_T* format, va_list ap)
{
    /* A null count becomes SIZE_MAX: s must hold the whole text and its terminator. */
    return vvfprintfU16(NULL, s, NULL, format, ap);
}

int sprintfU16(CHAR_T* s, const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsprintfU16(s, format, ap);
    va_end(ap);
    return result;
}

int vfprintfU16(FILE* stream, const CHAR_T* format, va_list ap)
{
    if (stream == NULL) {
        errno = EBADF;
        return -1;
    }
    return vvfprintfU16(stream, NULL, NULL, format, ap);
}

int fprintfU16(FILE* stream, const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vfprintfU16(stream, format, ap);
    va_end(ap);
    return result;
}

int vprintfU16(const CHAR_T* format, va_list ap)
{
    /* stdout is read on each call, so a reassigned stream takes effect. */
    return vfprintfU16(stdout, format, ap);
}

int printfU16(const CHAR_T* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vprintfU16(format, ap);
    va_end(ap);
    return result;
}
