/* Clock module: lazily chosen clock slots, the fine clock over a POSIX
   clock with its one-time calibration against the time of day, the
   nanosecond clock and wrap-around differences. */
#define _GNU_SOURCE
#include "crt/krn/perf/pfclock.h"

#include "crt/krn/perf/pfclock_internal.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

uint32_t max_pfclock_val = 4294967295u;
uint64_t max_pfnanoclock_val = UINT64_MAX;

/* Slots; empty until first read or set. Accessed atomically. */
static PF_CLOCK_FUNC pf_act_clock;
static PF_CLOCK_FUNC pf_act_stat_clock;
static PF_CLOCK_FUNC pf_act_runtime_clock;
static pthread_mutex_t pfSlotMutex = PTHREAD_MUTEX_INITIALIZER;

static int posix_clock_source = -1;
static pthread_once_t pfSelectOnce = PTHREAD_ONCE_INIT;

/* The calibration. It is found and stored under pfFineMutex, one thread at
   a time, and read without a lock: each value is one atomic word, and
   max_pfclock_val too, which callers of the differences read meanwhile. */
static uint32_t pfclks_per_mu = 1;
static uint32_t pfclks_per_mu10 = 10;
static uint32_t pfclk_null_time;
static uint32_t pfclk_null_time10;
static int pfCalibrationSet;
static uint32_t max_interval_sec;

/* The fine clock's one-time set-up, and every calibration. The calibration
   reads the fine clock itself, so a read from inside it (same thread, which
   holds the mutex) skips the set-up. */
static int pfFineReady;
static pthread_mutex_t pfFineMutex = PTHREAD_MUTEX_INITIALIZER;
static __thread int pfInFineSetup;

static uint32_t pfLoad(const uint32_t* value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
static void pfStore(uint32_t* value, uint32_t x) { __atomic_store_n(value, x, __ATOMIC_RELAXED); }

/* Runs body holding pfFineMutex, unless this thread holds it already. */
static int pfCalibrating(int (*body)(void* arg), void* arg)
{
  if (pfInFineSetup) {
    return body(arg);
  }
  pthread_mutex_lock(&pfFineMutex);
  pfInFineSetup = 1;
  int rc = body(arg);
  pfInFineSetup = 0;
  pthread_mutex_unlock(&pfFineMutex);
  return rc;
}

static uint32_t pfLastTime;

/* ---- POSIX clock selection ---- */

static int pfAsciiCaseEqual(const char* a, const char* b)
{
  for (;; a++, b++) {
    int ca = (unsigned char)*a;
    int cb = (unsigned char)*b;
    if (ca >= 'A' && ca <= 'Z') {
      ca += 'a' - 'A';
    }
    if (cb >= 'A' && cb <= 'Z') {
      cb += 'a' - 'A';
    }
    if (ca != cb) {
      return 0;
    }
    if (ca == 0) {
      return 1;
    }
  }
}

int iPf_ChoosePosixClock(PfClockReader reader, PfCpuClockIdReader cpuClockId)
{
  static const clockid_t order[3] = {CLOCK_PROCESS_CPUTIME_ID, CLOCK_MONOTONIC, CLOCK_REALTIME};
  int excludeCpuClock = 1;
  clockid_t cpu;
  if (cpuClockId(0, &cpu) != 0) {
    fprintf(stderr,
            "POSIX_CLOCK: System tells us not to use the fastest CPU clock (%d) - it will "
            "probably be unreliable!\n",
            (int)CLOCK_PROCESS_CPUTIME_ID);
  } else {
    const char* env = getenv("PFCLOCK");
    if (env != NULL && pfAsciiCaseEqual(env, "qev_clock")) {
      fprintf(stderr,
              "POSIX_CLOCK: I will try to use the fast internal CPU clock (%d) due to "
              "environment variable PFCLOCK=qev_clock\n",
              (int)CLOCK_PROCESS_CPUTIME_ID);
      excludeCpuClock = 0;
    }
  }
  for (int i = 0; i < 3; i++) {
    struct timespec ts;
    if (order[i] == CLOCK_PROCESS_CPUTIME_ID && excludeCpuClock) {
      continue;
    }
    if (reader(order[i], &ts) == 0) {
      return (int)order[i];
    }
  }
  /* The caller learns of it through the results; the process goes on. */
  fprintf(stderr, "POSIX_CLOCK: NO POSIX CLOCK FOUND.\n");
  return -1;
}

static void pfSelectPosixClock(void)
{
  __atomic_store_n(&posix_clock_source, iPf_ChoosePosixClock(clock_gettime, clock_getcpuclockid),
                   __ATOMIC_RELEASE);
}

static int pfPosixClock(void)
{
  pthread_once(&pfSelectOnce, pfSelectPosixClock);
  return __atomic_load_n(&posix_clock_source, __ATOMIC_ACQUIRE);
}

/* ---- nanosecond clock ---- */

uint64_t get_posix_nanoseconds(void)
{
  int source = pfPosixClock();
  if (source < 0) {
    return 0;
  }
  for (int attempt = 0; attempt < 50; attempt++) {
    struct timespec ts;
    int ret = clock_gettime((clockid_t)source, &ts);
    if (ret == 0) {
      return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    }
    fprintf(stderr, "POSIX_CLOCK: ERROR in get_posix_nanoseconds() !!!!! (ret = %d)\n", ret);
  }
  return 0;
}

uint64_t pfnanoclock(void)
{
  return get_posix_nanoseconds();
}

uint64_t PfNanoClockResolution(void)
{
  int source = pfPosixClock();
  if (source < 0) {
    return 0;
  }
  for (int attempt = 0; attempt < 50; attempt++) {
    struct timespec ts;
    int ret = clock_getres((clockid_t)source, &ts);
    if (ret == 0) {
      return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    }
    fprintf(stderr,
            "POSIX_CLOCK: ERROR in get_posix_nanosecond_resolution() !!!!! (ret = %d)\n", ret);
  }
  return 0;
}

uint64_t PfNanoClockInterval(void)
{
  return max_pfnanoclock_val / 1000000000u;
}

/* ---- the two clocks ---- */

uint32_t pfclock2(void)
{
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (uint32_t)((uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec);
}

void pfclock3(uint32_t* seconds, uint32_t* microseconds)
{
  struct timeval tv;
  gettimeofday(&tv, NULL);
  if (seconds != NULL) {
    *seconds = (uint32_t)tv.tv_sec;
  }
  if (microseconds != NULL) {
    *microseconds = (uint32_t)tv.tv_usec;
  }
}

static int pfFineSetupLocked(void* unused)
{
  (void)unused;
  if (__atomic_load_n(&pfFineReady, __ATOMIC_ACQUIRE)) {
    return 0;
  }
  if (!__atomic_load_n(&pfCalibrationSet, __ATOMIC_ACQUIRE)) {
    init_globals();
  }
  uint32_t perMu = pfget1_clks_per_mu();
  pfStore(&pfclk_null_time, pfget3_clk_null_time());
  if (pfPosixClock() < 0) {
    pfStore(&max_interval_sec, 0);
  } else if (perMu == 0) {
    perMu = 1;
    pfStore(&max_interval_sec, 4294);
  } else {
    uint64_t seconds = 18446744073709ull / perMu;
    pfStore(&max_interval_sec, seconds > 4294 ? 4294 : (uint32_t)seconds);
  }
  pfStore(&pfclks_per_mu, perMu);
  __atomic_store_n(&pfFineReady, 1, __ATOMIC_RELEASE);
  return 0;
}

static void pfFineSetup(void)
{
  if (__atomic_load_n(&pfFineReady, __ATOMIC_ACQUIRE) || pfInFineSetup) {
    return;
  }
  pfCalibrating(pfFineSetupLocked, NULL);
}

/* The calibration, found once: a thread that comes while another
   calibrates waits for its result. */
static int pfCalibrateLocked(void* unused)
{
  (void)unused;
  if (!__atomic_load_n(&pfCalibrationSet, __ATOMIC_ACQUIRE)) {
    init_globals();
  }
  return 0;
}

static void pfCalibrateOnce(void)
{
  pfCalibrating(pfCalibrateLocked, NULL);
}

uint32_t pfclock1(void)
{
  pfFineSetup();
  return (uint32_t)(get_posix_nanoseconds() / 1000u);
}

uint32_t PfClock2Interval(void)
{
  return 4294;
}

uint32_t PfClock1Interval(void)
{
  pfFineSetup();
  return pfLoad(&max_interval_sec);
}

uint32_t PfIntervalSize(int clockType)
{
  switch (clockType) {
  case PF_GETTIMEOFDAY: return 4294;
  case PF_QEV_CLOCK: return PfClock1Interval();
  default: return 0;
  }
}

/* ---- slots ---- */

PF_CLOCK_FUNC PfGetDefClockOrEnv(const char* variable, int usage)
{
  (void)usage; /* passed along by callers; does not change the choice */
  const char* value = variable != NULL ? getenv(variable) : NULL;
  if (value == NULL || strcmp(value, "qev_clock") == 0) {
    return pfclock1;
  }
  if (strcmp(value, "gettimeofday") == 0) {
    return pfclock2;
  }
  fprintf(stderr, "*** ERROR => bad %s variable >%s<\n", variable, value);
  return pfclock1;
}

static PF_CLOCK_FUNC pfSlot(PF_CLOCK_FUNC* slot, const char* variable, int usage)
{
  PF_CLOCK_FUNC f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    pthread_mutex_lock(&pfSlotMutex);
    f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (f == NULL) {
      f = PfGetDefClockOrEnv(variable, usage);
      __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&pfSlotMutex);
  }
  return f;
}

static void pfSetSlot(PF_CLOCK_FUNC* slot, PF_CLOCK_FUNC f)
{
  pthread_mutex_lock(&pfSlotMutex);
  __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&pfSlotMutex);
}

uint32_t pfclock(void)
{
  return pfSlot(&pf_act_clock, "PFCLOCK", PF_DEF_NORMAL_USAGE)();
}

uint32_t PfStatisticClock(void)
{
  return pfSlot(&pf_act_stat_clock, "PFSTATCLOCK", PF_DEF_STATISTIC_USAGE)();
}

uint32_t PfRuntimeClock(int clockType)
{
  PF_CLOCK_FUNC f = pfSlot(&pf_act_runtime_clock, "PFCLOCK", PF_DEF_RUNTIME_USAGE);
  switch (clockType) {
  case PF_DEFAULT_CLOCK: return f();
  case PF_GETTIMEOFDAY: return pfclock2();
  case PF_QEV_CLOCK: return pfclock1();
  default: return 0;
  }
}

int PfSetClock(int clockType)
{
  if (clockType == PF_GETTIMEOFDAY) {
    pfSetSlot(&pf_act_clock, pfclock2);
  } else if (clockType == PF_QEV_CLOCK) {
    pfSetSlot(&pf_act_clock, pfclock1);
  }
  return 0;
}

int PfSetStatisticClock(int clockType)
{
  if (clockType == PF_GETTIMEOFDAY) {
    pfSetSlot(&pf_act_stat_clock, pfclock2);
  } else if (clockType == PF_QEV_CLOCK) {
    pfSetSlot(&pf_act_stat_clock, pfclock1);
  }
  return 0;
}

int PfSetRuntimeClock(int clockType)
{
  if (clockType == PF_DEFAULT_CLOCK || clockType == PF_QEV_CLOCK) {
    pfSetSlot(&pf_act_runtime_clock, pfclock1);
  } else if (clockType == PF_GETTIMEOFDAY) {
    pfSetSlot(&pf_act_runtime_clock, pfclock2);
  }
  return 0;
}

int PfGetStatisticClock(void)
{
  return __atomic_load_n(&pf_act_stat_clock, __ATOMIC_ACQUIRE) == pfclock1 ? PF_QEV_CLOCK
                                                                          : PF_GETTIMEOFDAY;
}

int PfGetRuntimeClock(void)
{
  return __atomic_load_n(&pf_act_runtime_clock, __ATOMIC_ACQUIRE) == pfclock1 ? PF_QEV_CLOCK
                                                                             : PF_GETTIMEOFDAY;
}

/* ---- differences ---- */

uint32_t pfclock_diff(uint32_t earlier, uint32_t later)
{
  uint32_t max = pfLoad(&max_pfclock_val);
  uint32_t diff = later >= earlier ? later - earlier : later + max - earlier + 1;
  return diff >= 4293967296u ? 0 : diff;
}

uint32_t timeval_diff(const struct timeval* earlier, const struct timeval* later)
{
  uint64_t a = (uint64_t)earlier->tv_sec * 1000000u + (uint64_t)earlier->tv_usec;
  uint64_t b = (uint64_t)later->tv_sec * 1000000u + (uint64_t)later->tv_usec;
  return (uint32_t)(b - a);
}

int PfTime2(int clockType, uint32_t* counter, uint32_t* elapsed)
{
  uint32_t now = PfRuntimeClock(clockType);
  uint32_t* previous = counter != NULL ? counter : &pfLastTime;
  uint32_t before = __atomic_exchange_n(previous, now, __ATOMIC_ACQ_REL);
  if (elapsed != NULL) {
    if (before == 0) {
      *elapsed = 0;
    } else {
      *elapsed = now >= before ? now - before : now + pfLoad(&max_pfclock_val) - before + 1;
    }
  }
  return 0;
}

int PfTime(int clockType, uint32_t* elapsed)
{
  return PfTime2(clockType, NULL, elapsed);
}

/* ---- calibration ---- */

/* A value in tenths rounded to whole ones; whole numbers, so that the largest
   values do not wrap to 0. */
static uint32_t pfRounded(uint32_t tenths)
{
  return (uint32_t)(((uint64_t)tenths + 5) / 10);
}

typedef struct {
  uint32_t clksPerMu10;
  uint32_t nullTime10;
} PfAdjust;

static int pfStoreAdjust(void* arg)
{
  const PfAdjust* adjust = (const PfAdjust*)arg;
  pfStore(&pfclks_per_mu10, adjust->clksPerMu10);
  pfStore(&pfclk_null_time10, adjust->nullTime10);
  __atomic_store_n(&pfCalibrationSet, 1, __ATOMIC_RELEASE);
  uint32_t perMu = pfRounded(adjust->clksPerMu10);
  pfStore(&pfclks_per_mu, perMu < 1 ? 1 : perMu);
  pfStore(&pfclk_null_time, pfRounded(adjust->nullTime10));
  return 0;
}

int pfset_adjust(uint32_t clksPerMu10, uint32_t nullTime10)
{
  PfAdjust adjust = {clksPerMu10, nullTime10};
  return pfCalibrating(pfStoreAdjust, &adjust);
}

uint32_t pfget1_clks_per_mu(void)
{
  return pfRounded(pfLoad(&pfclks_per_mu10));
}

uint32_t pfget2_clks_per_mu10(void)
{
  pfCalibrateOnce();
  return pfLoad(&pfclks_per_mu10);
}

uint32_t pfget3_clk_null_time(void)
{
  return pfRounded(pfLoad(&pfclk_null_time10));
}

uint32_t pfget4_clk_null_time10(void)
{
  pfCalibrateOnce();
  return pfLoad(&pfclk_null_time10);
}

int pfget5_adjust(uint32_t* clksPerMu, uint32_t* nullTime)
{
  *clksPerMu = pfget1_clks_per_mu();
  *nullTime = pfget3_clk_null_time();
  return 0;
}

int pfget6_adjust10(uint32_t* clksPerMu10, uint32_t* nullTime10)
{
  *clksPerMu10 = pfLoad(&pfclks_per_mu10);
  *nullTime10 = pfLoad(&pfclk_null_time10);
  return 0;
}

void delay_usec(uint32_t microseconds)
{
  struct timeval start;
  struct timeval now;
  gettimeofday(&start, NULL);
  do {
    gettimeofday(&now, NULL);
  } while (timeval_diff(&start, &now) <= microseconds);
}

/* Elapsed microseconds of the time of day around a wait, with the ticks of
   pfclock over the same wait. */
/* The calibration's differences wrap at 2^31. The process-wide
   max_pfclock_val stays as it is: other threads take differences
   meanwhile. */
static uint32_t pfCalibrationDiff(uint32_t earlier, uint32_t later)
{
  uint32_t diff = later >= earlier ? later - earlier : later + 0x80000000u - earlier + 1;
  return diff >= 4293967296u ? 0 : diff;
}

static void pfTrial(uint32_t* ticks, uint32_t* elapsed)
{
  struct timeval before;
  struct timeval after;
  gettimeofday(&before, NULL);
  uint32_t t1 = pfclock();
  delay_usec(150000);
  uint32_t t2 = pfclock();
  gettimeofday(&after, NULL);
  *ticks = pfCalibrationDiff(t1, t2);
  *elapsed = timeval_diff(&before, &after);
}

/* The candidates live in locals, so that readers of the calibration never
   see one; the result is stored at the end. */
uint32_t adjust_clock(void)
{
  struct timeval before;
  struct timeval after;
  gettimeofday(&before, NULL);
  for (int i = 0; i < 1000; i++) {
    struct timeval dummy;
    gettimeofday(&dummy, NULL);
  }
  gettimeofday(&after, NULL);
  uint32_t callCost = timeval_diff(&before, &after) / 1000;

  uint32_t best = 1;
  uint32_t bestDifference = UINT32_MAX;
  uint32_t result = 0;
  for (int round = 0; round < 20 && result == 0; round++) {
    uint32_t candidate = UINT32_MAX;
    for (int trial = 0; trial < 3; trial++) {
      uint32_t ticks;
      uint32_t elapsed;
      pfTrial(&ticks, &elapsed);
      uint32_t value = (uint32_t)((((uint64_t)ticks * 100) / (elapsed + callCost) + 5) / 10);
      if (value < candidate) {
        candidate = value;
      }
    }
    uint32_t ticks;
    uint32_t elapsed;
    pfTrial(&ticks, &elapsed);
    uint32_t difference = ticks > elapsed ? ticks - elapsed : elapsed - ticks;
    if (difference < 500) {
      result = candidate;
    } else if (difference < bestDifference) {
      bestDifference = difference;
      best = candidate;
    }
  }
  if (result == 0) {
    result = best;
  }
  pfStore(&pfclks_per_mu10, result);
  pfStore(&pfclks_per_mu, pfRounded(result) < 1 ? 1 : pfRounded(result));
  return result;
}

uint32_t clock_null_time(void)
{
  uint32_t smallest = UINT32_MAX;
  for (int round = 0; round < 200; round++) {
    uint32_t first = pfclock();
    uint32_t last = first;
    for (int i = 0; i < 20; i++) {
      last = pfclock();
    }
    uint32_t ticks = pfclock_diff(first, last);
    if (ticks < 160 && ticks < smallest) {
      smallest = ticks;
    }
  }
  return smallest == UINT32_MAX ? 0 : smallest / 2;
}

int pfinit_clock(uint32_t* clksPerMu10, uint32_t* nullTime10)
{
  if (pfPosixClock() < 0) {
    return -1;
  }
  __atomic_store_n(&pfCalibrationSet, 1, __ATOMIC_RELEASE);
  uint32_t perMu10 = adjust_clock();
  uint32_t null10 = clock_null_time();
  if (clksPerMu10 != NULL) {
    *clksPerMu10 = perMu10;
  }
  if (nullTime10 != NULL) {
    *nullTime10 = null10;
  }
  uint32_t perMu = pfLoad(&pfclks_per_mu);
  pfStore(&max_pfclock_val, (uint32_t)(UINT64_MAX / (perMu < 1 ? 1 : perMu)));
  return 0;
}

static int pfInitGlobalsLocked(void* unused)
{
  (void)unused;
  uint32_t perMu10 = pfLoad(&pfclks_per_mu10);
  uint32_t null10 = pfLoad(&pfclk_null_time10);
  int rc = pfinit_clock(&perMu10, &null10);
  if (rc == 0) {
    PfAdjust adjust = {perMu10, null10};
    pfStoreAdjust(&adjust);
  }
  return rc;
}

int init_globals(void)
{
  return pfCalibrating(pfInitGlobalsLocked, NULL);
}
