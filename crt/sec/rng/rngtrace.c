/* The random generator's records through the kernel trace. */
#include "crt/sec/rng/rngtrace.h"

#include "crt/krn/dptrc/dptrc.h"

#include <stdarg.h>

/* Passes the generator's diagnostics to the kernel trace, holding the trace lock from the entry
   level change to its reset so that other lock holders never see the temporary level. */
int iRng_TraceLevel(void)
{
  return CTrcGetTraceLevelFct();
}

void iRng_TraceWrite(FILE* file, int kind, int entryLevel, const char* sourceFile, int line,
                     const char* format, ...)
{
  va_list args;
  va_start(args, format);
  DpLock();
  /* Zero or a negative value leaves the current entry level untouched, here and at the reset
     below. */
  if (entryLevel > 0) {
    EntLev = entryLevel;
  }
  if (kind != RNG_TRACE_INFO) {
    CTrcSaveLocation(sourceFile, line);
  }
  if (kind == RNG_TRACE_ERROR) {
    DpTrcErrVar(file, format, args);
  } else if (kind == RNG_TRACE_WARNING) {
    DpTrcWarnVar(file, format, args);
  } else {
    /* An unknown kind also lands here, though its location was saved above. */
    DpTrcVar(file, format, args);
  }
  if (entryLevel > 0) {
    EntLev = 2;
  }
  DpUnlock();
  va_end(args);
}
