/* Clock selection with an exchangeable clock reader, for the runtime itself. */
#ifndef CRT_KRN_PERF_PFCLOCK_INTERNAL_H
#define CRT_KRN_PERF_PFCLOCK_INTERNAL_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*PfClockReader)(clockid_t, struct timespec*);
typedef int (*PfCpuClockIdReader)(pid_t, clockid_t*);

/* Picks the first readable, not excluded POSIX clock in the order process
   CPU time, monotonic, real time; -1 when there is none (a message goes to
   standard error). */
int iPf_ChoosePosixClock(PfClockReader reader, PfCpuClockIdReader cpuClockId);

#ifdef __cplusplus
}
#endif

#endif
