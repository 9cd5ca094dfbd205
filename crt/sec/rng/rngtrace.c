/* Stand-in for the kernel trace's level and locked record writers. */
#include "crt/sec/rng/rngtrace.h"

#include <pthread.h>
#include <stdarg.h>

static int rngTraceLevel;
static pthread_mutex_t rngTraceMutex = PTHREAD_MUTEX_INITIALIZER;

int iRng_TraceLevel(void)
{
  return __atomic_load_n(&rngTraceLevel, __ATOMIC_RELAXED);
}

void iRng_SetTraceLevel(int level)
{
  __atomic_store_n(&rngTraceLevel, level, __ATOMIC_RELAXED);
}

void iRng_TraceWrite(FILE* file, int kind, const char* sourceFile, int line, const char* format,
                     ...)
{
  if (file == NULL) {
    return;
  }
  pthread_mutex_lock(&rngTraceMutex);
  if (kind != RNG_TRACE_INFO) {
    fprintf(file, "*** %s %s %d\n", kind == RNG_TRACE_ERROR ? "ERROR" : "WARNING", sourceFile,
            line);
  }
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fflush(file);
  pthread_mutex_unlock(&rngTraceMutex);
}
