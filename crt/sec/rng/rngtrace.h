/* Diagnostics of the random generator. This is a stand-in for the kernel
   trace: the level defaults to 0 (nothing is written), and records go to the
   file set with Rng_SetTracefile. When the runtime's kernel trace exists, its
   level and its locked writers take the place of these two functions. */
#ifndef CRT_SEC_RNG_RNGTRACE_H
#define CRT_SEC_RNG_RNGTRACE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RNG_TRACE_INFO = 0, RNG_TRACE_WARNING = 1, RNG_TRACE_ERROR = 2 };

int iRng_TraceLevel(void);
void iRng_SetTraceLevel(int level);
void iRng_TraceWrite(FILE* file, int kind, const char* sourceFile, int line, const char* format,
                     ...) __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif

#endif
