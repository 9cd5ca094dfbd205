/* The random generator's diagnostics, written through the kernel trace:
   the level is the kernel trace's ct_level, and every record is written
   under the trace lock, errors and warnings with their source location. */
#ifndef CRT_SEC_RNG_RNGTRACE_H
#define CRT_SEC_RNG_RNGTRACE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RNG_TRACE_INFO = 0, RNG_TRACE_WARNING = 1, RNG_TRACE_ERROR = 2 };

int iRng_TraceLevel(void);
/* Writes one record to the trace handle; with entryLevel > 0 the kernel
   trace's entry level is that value for the record and 2 afterwards. */
void iRng_TraceWrite(FILE* file, int kind, int entryLevel, const char* sourceFile, int line,
                     const char* format, ...) __attribute__((format(printf, 6, 7)));

#ifdef __cplusplus
}
#endif

#endif
