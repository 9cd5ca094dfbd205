/* Clock module: 32-bit microsecond counters in three slots (normal,
   statistic, runtime), each served by the time-of-day clock or by a fine
   clock read from a POSIX clock, a 64-bit nanosecond clock, the fine clock's
   calibration and wrap-around differences. The environment variables
   "PFCLOCK" and "PFSTATCLOCK" choose the clocks. First uses are guarded, so
   clocks may be read from any thread. */
#ifndef CRT_KRN_PERF_PFCLOCK_H
#define CRT_KRN_PERF_PFCLOCK_H

#include <stdint.h>
#include <sys/time.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

typedef enum PF_CLOCK_TYPE {
  PF_DEFAULT_CLOCK = 0,
  PF_GETTIMEOFDAY = 1,
  PF_QEV_CLOCK = 2
} PF_CLOCK_TYPE;

typedef enum PF_CLOCK_USAGE {
  PF_NORMAL_USAGE = 1,
  PF_STATISTIC_USAGE = 2,
  PF_RUNTIME_USAGE = 4,
  PF_RUNTIME_SPECIAL_USAGE = 8,
  PF_DEF_NORMAL_USAGE = 32769,
  PF_DEF_STATISTIC_USAGE = 32770,
  PF_DEF_RUNTIME_USAGE = 32772
} PF_CLOCK_USAGE;

/* A clock: microseconds, truncated to 32 bits. */
typedef uint32_t (*PF_CLOCK_FUNC)(void);

extern uint32_t max_pfclock_val;
extern uint64_t max_pfnanoclock_val;

uint32_t pfclock(void);
uint32_t PfStatisticClock(void);
uint32_t PfRuntimeClock(int clockType);
int PfSetClock(int clockType);
int PfSetStatisticClock(int clockType);
int PfSetRuntimeClock(int clockType);
int PfGetStatisticClock(void);
int PfGetRuntimeClock(void);
PF_CLOCK_FUNC PfGetDefClockOrEnv(const char* variable, int usage);

uint32_t pfclock1(void);  /* fine clock */
uint32_t pfclock2(void);  /* time-of-day clock */
void pfclock3(uint32_t* seconds, uint32_t* microseconds);
uint64_t pfnanoclock(void);
uint64_t PfNanoClockResolution(void);
uint64_t PfNanoClockInterval(void);
uint32_t PfClock2Interval(void);
uint32_t PfClock1Interval(void);
uint32_t PfIntervalSize(int clockType);

uint32_t pfclock_diff(uint32_t earlier, uint32_t later);
uint32_t timeval_diff(const struct timeval* earlier, const struct timeval* later);
int PfTime2(int clockType, uint32_t* counter, uint32_t* elapsed);
int PfTime(int clockType, uint32_t* elapsed);

int pfset_adjust(uint32_t clksPerMu10, uint32_t nullTime10);
uint32_t pfget1_clks_per_mu(void);
uint32_t pfget2_clks_per_mu10(void);
uint32_t pfget3_clk_null_time(void);
uint32_t pfget4_clk_null_time10(void);
int pfget5_adjust(uint32_t* clksPerMu, uint32_t* nullTime);
int pfget6_adjust10(uint32_t* clksPerMu10, uint32_t* nullTime10);
/* Selects the POSIX clock and calibrates: 0, or -1 when the system offers no
   readable POSIX clock (then nothing is calibrated and the fine clock reads 0). */
int pfinit_clock(uint32_t* clksPerMu10, uint32_t* nullTime10);
int init_globals(void);
uint32_t adjust_clock(void);
uint32_t clock_null_time(void);
void delay_usec(uint32_t microseconds);
uint64_t get_posix_nanoseconds(void);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif
