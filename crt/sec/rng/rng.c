/* The kernel's random generator. The state is refreshed by hashing: each
   step outputs MD5 of the 32-byte state, then mixes a timer reading in and
   replaces the state by SHA-256 of it; every 128 collected values the entropy
   pool is folded into the state. Seeding draws on the system's random source,
   and one mutex serialises the steps, the pool and the initialisation. */
#define _GNU_SOURCE
#include "crt/sec/rng/rng.h"

#include "crt/krn/ha/haxx.h"
#include "crt/krn/perf/pfclock.h"
#include "crt/sec/rng/rngtrace.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

/* Sizes the pool in 32-bit values, and doubles as the upper limit of the strength: one pool value
   stands for one requested bit, so a 128-bit request fills 128 entries. */
#define RNG_POOL_VALUES 256
#define RNG_SEPARATOR "-----------------------------------------------------------\n"

static uint32_t EntropyPool[RNG_POOL_VALUES];
/* Entries below this index are live, and later ones are ignored by the fold. Guarded by rng_cs,
   like the pool and the state. */
static uint32_t nValuesInEntropyPool;
/* Bytes 0..31 are the state. The last four make room for a timer reading, which is put in front
   and pushes the state up by four bytes before it is hashed. */
static unsigned char RandomPoolPlusUINT[36];
/* Atomic because Rng_PseudoRandom and the strength getters read it without taking rng_cs. */
static unsigned char bPrngInitialized;
static uint32_t PrngStrength = 128;
static int alternatingFlag;
static uint32_t stepCounter;

/* The timer choice is accessed atomically because Rng_RealRandom runs the timer setup without
   rng_cs, possibly while a generator step on another thread is reading the timer. */
static unsigned char bUsePfnanoclockTimer;
static unsigned char bUseDefaultHrTimer = 1;
static uint32_t prngTimerResolution;
static int prngTimerReady;
static uint32_t realTimerResolution;
static pthread_once_t realTimerOnce = PTHREAD_ONCE_INIT;

static pthread_mutex_t rng_cs = PTHREAD_MUTEX_INITIALIZER;
static FILE* fRngTraceFile;

/* The volatile pointer keeps the compiler from dropping these writes as dead stores, which it
   could do to a plain memset on a local buffer about to go out of scope. */
static void rngWipe(void* p, size_t n)
{
  volatile unsigned char* v = (volatile unsigned char*)p;
  while (n-- > 0) {
    *v++ = 0;
  }
}

static FILE* rngTraceFile(void)
{
  return __atomic_load_n(&fRngTraceFile, __ATOMIC_ACQUIRE);
}

/* The level is tested before anything else, so the message arguments are not evaluated when
   tracing is off. They must not have side effects the code relies on. */
#define RNG_TRACE_AT(minLevel, kind, entryLevel, ...)                                       \
  do {                                                                                     \
    if (iRng_TraceLevel() > (minLevel)) {                                                  \
      iRng_TraceWrite(rngTraceFile(), (kind), (entryLevel), __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                                      \
  } while (0)
#define RNG_TRACE(minLevel, kind, ...) RNG_TRACE_AT(minLevel, kind, 0, __VA_ARGS__)

void Rng_SetTracefile(FILE* traceFile)
{
  __atomic_store_n(&fRngTraceFile, traceFile, __ATOMIC_RELEASE);
}

/* Needed around iRng_RandomStep, iRng_AddRandomness, iRng_FillEntropyPool and iRng_CompleteUpdate,
   which touch the shared state without locking. The mutex is not recursive, so a holder must not
   call routines that lock for themselves, such as Rng_PseudoRandom or iRng_EntropyPoolCount. */
void iRng_Lock(void)
{
  pthread_mutex_lock(&rng_cs);
}

void iRng_Unlock(void)
{
  pthread_mutex_unlock(&rng_cs);
}

unsigned char iRng_GetPrngInitialized(void)
{
  return __atomic_load_n(&bPrngInitialized, __ATOMIC_ACQUIRE);
}

void iRng_SetPrngInitialized(unsigned char value)
{
  __atomic_store_n(&bPrngInitialized, value, __ATOMIC_RELEASE);
}

/* Reads as 0 until the generator is initialised, whatever PrngStrength holds. That keeps
   Rng_PseudoRandomInit from taking its early return before there has been a seeding. */
uint32_t iRng_GetPrngStrength(void)
{
  return iRng_GetPrngInitialized() ? __atomic_load_n(&PrngStrength, __ATOMIC_ACQUIRE) : 0;
}

/* Returns 1 and changes nothing while the generator is not initialised, 0 once the value is
   stored. The value is not clamped. */
uint32_t iRng_SetPrngStrength(uint32_t value)
{
  if (!iRng_GetPrngInitialized()) {
    return 1;
  }
  __atomic_store_n(&PrngStrength, value, __ATOMIC_RELEASE);
  return 0;
}

uint32_t iRng_EntropyPoolCount(void)
{
  pthread_mutex_lock(&rng_cs);
  uint32_t count = nValuesInEntropyPool;
  pthread_mutex_unlock(&rng_cs);
  return count;
}

/* ---- timer ---- */

uint32_t iRng_HighResTimer(void)
{
  uint32_t value;
  if (__atomic_load_n(&bUsePfnanoclockTimer, __ATOMIC_ACQUIRE)) {
    uint64_t v = pfnanoclock();
    /* Folds the 64-bit reading into 32 bits so that the high part still counts: 4294967297 gives
       remainder 2 and quotient 1, hence 3. */
    value = (uint32_t)((v % 4294967295u) ^ (v / 4294967295u));
  } else if (__atomic_load_n(&bUseDefaultHrTimer, __ATOMIC_ACQUIRE)) {
    value = pfclock();
  } else {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    value = (uint32_t)((uint64_t)ts.tv_sec ^ (uint64_t)ts.tv_nsec);
  }
  /* A zero reading is replaced by one from pfclock. */
  return value != 0 ? value : pfclock();
}

uint32_t iRng_InitHighResTimer(void)
{
  static const char* const me = "iRng_InitHighResTimer";
  uint32_t resolution = 0;
  struct timespec res;
  /* Accepts the CPU-time clock only at 1 to 1000 ns, that is at least 1000000 ticks per second. At
     1 ns the resolution becomes 1000000000. */
  if (clock_getres(CLOCK_PROCESS_CPUTIME_ID, &res) == 0 && res.tv_sec == 0 &&
      res.tv_nsec >= 1 && res.tv_nsec <= 1000) {
    __atomic_store_n(&bUseDefaultHrTimer, 0, __ATOMIC_RELEASE);
    resolution = (uint32_t)(1000000000L / res.tv_nsec);
  }
  pfclock1();
  uint64_t nanoResolution = PfNanoClockResolution();
  uint32_t nanoTicks = nanoResolution != 0 ? (uint32_t)(1000000000u / nanoResolution) : 0;
  RNG_TRACE(1, RNG_TRACE_INFO, "%.64s() :          Resolution of pfnanoclock-timer: %u  (threshold: %u)\n",
            me, nanoTicks, (uint32_t)(0.99 * nanoTicks));
  /* The 1% margin means a tie does not switch timers: with both clocks at 1 ns, 990000000 is not
     above 1000000000 and the CPU-time clock stays in use. */
  if (0.99 * nanoTicks > resolution) {
    __atomic_store_n(&bUsePfnanoclockTimer, 1, __ATOMIC_RELEASE);
    resolution = nanoTicks;
    if (0.99 * nanoTicks > 1000000.0) {
      __atomic_store_n(&bUseDefaultHrTimer, 0, __ATOMIC_RELEASE);
    }
  }
  if (__atomic_load_n(&bUseDefaultHrTimer, __ATOMIC_ACQUIRE)) {
    PfSetClock(PF_QEV_CLOCK);
    (void)pfclock();
    uint32_t size = PfIntervalSize(PF_QEV_CLOCK);
    if (size != 0) {
      /* The interval is taken as a fraction of a second in units of about 2^-32, so a size of 4295
         gives 999992 ticks per second. A size of 4294 gives 1000225, which is capped at 1000000
         below. */
      resolution = 4294967295u / size;
      if (resolution > 1000000) {
        RNG_TRACE(0, RNG_TRACE_WARNING,
                  "%.64s() : A better high-resolution timer (res=%u) is available but not "
                  "implemented.\n",
                  me, resolution);
        resolution = 1000000;
      }
    } else {
      /* A zero interval would divide by zero, so the time-of-day clock is tried instead. If that
         also reports zero, the resolution found earlier is kept. */
      PfSetClock(PF_GETTIMEOFDAY);
      (void)pfclock();
      size = PfIntervalSize(PF_GETTIMEOFDAY);
      if (size != 0) {
        resolution = 4294967295u / size;
      }
    }
  }
  RNG_TRACE(1, RNG_TRACE_INFO,
            "%.64s() : Use pfnanoclock timer = %d;   Use default timer = %d;   Resolution of "
            "timer: %u\n",
            me, __atomic_load_n(&bUsePfnanoclockTimer, __ATOMIC_ACQUIRE),
            __atomic_load_n(&bUseDefaultHrTimer, __ATOMIC_ACQUIRE), resolution);
  RNG_TRACE(1, RNG_TRACE_INFO, RNG_SEPARATOR);
  return resolution;
}

/* ---- entropy ---- */

/* Fills the buffer from the kernel's random source, falling back to
   /dev/urandom on kernels without getrandom. */
static int rngSystemRandom(void* buffer, size_t size)
{
  unsigned char* p = buffer;
  size_t done = 0;
  while (done < size) {
    /* getrandom may deliver fewer bytes than asked for or be interrupted by a signal, hence the
       loop. Any other result leaves the remainder to /dev/urandom, which continues at the same
       offset. */
    ssize_t got = getrandom(p + done, size - done, 0);
    if (got > 0) {
      done += (size_t)got;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == size) {
    return 0;
  }
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  while (done < size) {
    ssize_t got = read(fd, p + done, size - done);
    if (got > 0) {
      done += (size_t)got;
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return done == size ? 0 : -1;
}

static RngSystemSource rngSource = rngSystemRandom;

void iRng_SetSystemSource(RngSystemSource source)
{
  __atomic_store_n(&rngSource, source != NULL ? source : rngSystemRandom, __ATOMIC_RELEASE);
}

/* Both outputs are written even when the source fails, so callers must check the result before
   using them. Takes no lock and leaves the pool alone. */
int iRng_GetRealRandom(uint32_t* counterValue, uint32_t* timerValue)
{
  uint32_t value = 0;
  int rc = __atomic_load_n(&rngSource, __ATOMIC_ACQUIRE)(&value, sizeof(value));
  *counterValue = value;
  *timerValue = iRng_HighResTimer();
  return rc;
}

/* With add equal to 0 this only reports the count. A value offered to a full pool is dropped. The
   caller holds rng_cs. */
uint32_t iRng_AddRandomness(uint32_t value, int add)
{
  if (add && nValuesInEntropyPool < RNG_POOL_VALUES) {
    EntropyPool[nValuesInEntropyPool++] = value;
  }
  return nValuesInEntropyPool;
}

/* Called with rng_cs held. A failing random source empties the pool and
   returns 0 values, which the initialisation treats as a failure. */
uint32_t iRng_FillEntropyPool(uint32_t bits, unsigned char forceRefill)
{
  uint32_t n = bits > RNG_POOL_VALUES ? RNG_POOL_VALUES : bits;
  uint32_t position;
  if (forceRefill == 1) {
    memset(EntropyPool, 0, sizeof(EntropyPool));
    /* A forced refill sets the strength to n even if that lowers it, while the branch below can
       only raise it. */
    if (iRng_GetPrngInitialized()) {
      __atomic_store_n(&PrngStrength, n, __ATOMIC_RELEASE);
    }
    position = 0;
  } else {
    /* Without force, existing values are kept and only the gap is filled: with 10 values present
       and 128 requested, entries 10 to 127 are collected. */
    if (n < nValuesInEntropyPool) {
      return nValuesInEntropyPool;
    }
    memset(&EntropyPool[nValuesInEntropyPool], 0,
           (n - nValuesInEntropyPool) * sizeof(EntropyPool[0]));
    if (iRng_GetPrngInitialized() && __atomic_load_n(&PrngStrength, __ATOMIC_ACQUIRE) < n) {
      __atomic_store_n(&PrngStrength, n, __ATOMIC_RELEASE);
    }
    position = nValuesInEntropyPool;
  }
  while (position < n) {
    uint32_t counter;
    uint32_t timer;
    if (iRng_GetRealRandom(&counter, &timer) != 0) {
      memset(EntropyPool, 0, sizeof(EntropyPool));
      nValuesInEntropyPool = 0;
      return 0;
    }
    EntropyPool[position] = counter;
    /* Values arrive in pairs, so an odd start such as 1 ends at position 255, where the timer half
       would land past the array. With an odd n the extra timer value is stored but lies beyond the
       count. */
    if (position + 1 < RNG_POOL_VALUES) {
      EntropyPool[position + 1] = timer;
    }
    position += 2;
  }
  nValuesInEntropyPool = n;
  return n;
}

/* Called with rng_cs held. */
void iRng_CompleteUpdate(void)
{
  unsigned char bytes[RNG_POOL_VALUES * 4] = {0};
  uint32_t count = nValuesInEntropyPool;
  for (uint32_t i = 0; i < count; i++) {
    /* Writes each value low byte first, so the digest does not depend on the host's byte order:
       0x01020304 becomes 04 03 02 01. */
    bytes[4 * i] = (unsigned char)EntropyPool[i];
    bytes[4 * i + 1] = (unsigned char)(EntropyPool[i] >> 8);
    bytes[4 * i + 2] = (unsigned char)(EntropyPool[i] >> 16);
    bytes[4 * i + 3] = (unsigned char)(EntropyPool[i] >> 24);
  }
  haxx_CTX ctx;
  uint32_t rc = haHashAll(&ctx, bytes, count * 4, HA_ALG_SHA256, 0, 0);
  rngWipe(bytes, count * 4);
  if (rc != 0) {
    RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() Hash-error in function: 'haHashAll'.\n",
              "iRng_CompleteUpdate");
    rngWipe(&ctx, sizeof(ctx));
    /* The pool and the state are unchanged here, so a pool that reached the threshold is tried
       again at the next step. */
    return;
  }
  for (int i = 0; i < 32; i++) {
    /* XOR adds the pool's digest to the old state instead of replacing it, so what the state
       already held still counts after a reseed. */
    RandomPoolPlusUINT[i] ^= ctx.digest.sha256[i];
  }
  rngWipe(&ctx, sizeof(ctx));
  if (iRng_GetPrngInitialized() && count > __atomic_load_n(&PrngStrength, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&PrngStrength, count, __ATOMIC_RELEASE);
  }
  memset(EntropyPool, 0, sizeof(EntropyPool));
  nValuesInEntropyPool = 0;
}

/* ---- generator ---- */

uint32_t iRng_RandomStep(OctetString* out)
{
  static const char* const me = "iRng_RandomStep";
  /* Rng_PseudoRandom checks this count rather than the return code, so it has to be zero before
     the MD5 step can fail. */
  out->noctets = 0;
  if (nValuesInEntropyPool >= RNG_POOL_VALUES / 2) {
    iRng_CompleteUpdate();
    RNG_TRACE_AT(2, RNG_TRACE_INFO, 3,
              "RANDOM: Did CompleteUpdate after %d calls, size: %d, values in entropy-pool = "
              "%d\n",
              (int)stepCounter, RNG_POOL_VALUES, (int)nValuesInEntropyPool);
  }
  stepCounter++;

  haxx_CTX ctx;
  /* Only the 32 state bytes go into the output. Callers receive a digest of the state, not the
     state itself. */
  uint32_t rc = haHashAll(&ctx, RandomPoolPlusUINT, 32, HA_ALG_MD5, 0, 0);
  if (rc != 0) {
    rngWipe(&ctx, sizeof(ctx));
    RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() : MD5 hash alg. returned with returncode: %d\n", me,
              (int)rc);
    return RNG_FAILED;
  }
  memcpy(out->octets, ctx.digest.md5, 16);
  out->noctets = 16;

  uint32_t t = iRng_HighResTimer();
  /* Readings go alternately into the state and into the pool, starting with the state. The pool
     thus gains one value every two steps, and from empty it takes 256 steps, or 4096 output bytes,
     to reach the threshold of 128. */
  if (alternatingFlag) {
    iRng_AddRandomness(t, 1);
  } else {
    /* The ranges overlap, so memcpy would not do. The old state moves to bytes 4..35 and the
       reading takes bytes 0..3. */
    memmove(RandomPoolPlusUINT + 4, RandomPoolPlusUINT, 32);
    RandomPoolPlusUINT[0] = (unsigned char)t;
    RandomPoolPlusUINT[1] = (unsigned char)(t >> 8);
    RandomPoolPlusUINT[2] = (unsigned char)(t >> 16);
    RandomPoolPlusUINT[3] = (unsigned char)(t >> 24);
  }
  alternatingFlag = !alternatingFlag;

  /* Hashes all 36 bytes in both cases. On a step that fed the pool, the last four are still those
     left there by the preceding shift. */
  rc = haHashAll(&ctx, RandomPoolPlusUINT, sizeof(RandomPoolPlusUINT), HA_ALG_SHA256, 0, 0);
  if (rc != 0) {
    rngWipe(&ctx, sizeof(ctx));
    /* Without a new state the generator is marked unusable: later Rng_PseudoRandom calls are
       refused, and the next initialisation seeds again because the strength now reads as 0. */
    iRng_SetPrngInitialized(0);
    RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() : SHA-256 hash alg. returned with returncode: %d\n",
              me, (int)rc);
    return RNG_FAILED;
  }
  memcpy(RandomPoolPlusUINT, ctx.digest.sha256, 32);
  rngWipe(&ctx, sizeof(ctx));
  return RNG_OK;
}

uint32_t Rng_PseudoRandomInit(uint32_t bits, unsigned char forceRefill)
{
  static const char* const me = "Rng_PseudoRandomInit";
  /* The lower limit of 40 also ensures that a 0 from iRng_FillEntropyPool can only mean failure,
     not an empty request. */
  uint32_t request = bits < 40 ? 40 : (bits > 256 ? 256 : bits);
  if (iRng_GetPrngStrength() >= request && forceRefill == 0) {
    return __atomic_load_n(&prngTimerResolution, __ATOMIC_ACQUIRE);
  }
  pthread_mutex_lock(&rng_cs);
  if (!prngTimerReady) {
    __atomic_store_n(&prngTimerResolution, iRng_InitHighResTimer(), __ATOMIC_RELEASE);
    prngTimerReady = 1;
  }
  /* Must come before the fill, because iRng_FillEntropyPool records the new strength only while
     this flag is set. */
  iRng_SetPrngInitialized(1);
  if (iRng_FillEntropyPool(request, 1) == 0) {
    /* Without entropy the generator must not hand out bytes. */
    iRng_SetPrngInitialized(0);
    pthread_mutex_unlock(&rng_cs);
    RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() : the system's random source failed.\n", me);
    return __atomic_load_n(&prngTimerResolution, __ATOMIC_ACQUIRE);
  }
  iRng_CompleteUpdate();
  pthread_mutex_unlock(&rng_cs);
  RNG_TRACE(1, RNG_TRACE_INFO, RNG_SEPARATOR);
  RNG_TRACE(1, RNG_TRACE_INFO, "%.64s() : Initialization of the Pseudo-RNG  (%u/%u/%u)\n", me,
            request, iRng_GetPrngStrength(), RNG_POOL_VALUES);
  RNG_TRACE(1, RNG_TRACE_INFO, RNG_SEPARATOR);
  return __atomic_load_n(&prngTimerResolution, __ATOMIC_ACQUIRE);
}

uint32_t Rng_PseudoRandom(unsigned char* buffer, uint32_t count)
{
  static const char* const me = "Rng_PseudoRandom";
  if (!iRng_GetPrngInitialized()) {
    RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() The Pseudo-RNG was not initialized.\n", me);
    return RNG_NOT_INITIALIZED;
  }
  uint32_t done = 0;
  while (done < count) {
    unsigned char local[16];
    OctetString step = {0, local};
    /* The lock is held for one 16-byte block at a time, so threads making large requests take
       turns. */
    pthread_mutex_lock(&rng_cs);
    iRng_RandomStep(&step);
    pthread_mutex_unlock(&rng_cs);
    if (step.noctets == 0) {
      RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() Error in function: 'iRng_RandomStep'.\n", me);
      return RNG_FAILED;
    }
    /* A request for 20 bytes takes 16 from the first step and 4 from the second; the other 12 are
       wiped, not kept for the next call. */
    uint32_t take = count - done < 16 ? count - done : 16;
    memcpy(buffer + done, local, take);
    rngWipe(local, sizeof(local));
    done += take;
  }
  return RNG_OK;
}

uint32_t Rng_PseudoRandomConvenience(unsigned char* buffer, uint32_t count)
{
  /* The result is a timer resolution, not a status. A failed seeding shows up as
     RNG_NOT_INITIALIZED from the call below. */
  Rng_PseudoRandomInit(128, 0);
  return Rng_PseudoRandom(buffer, count);
}

static void rngInitRealTimer(void)
{
  __atomic_store_n(&realTimerResolution, iRng_InitHighResTimer(), __ATOMIC_RELEASE);
}

/* Works without the generator's state, lock or initialisation. Each block of up to 16 bytes is the
   MD5 of 64 fresh random words interleaved with 64 timer readings, 512 bytes in all, so 20 bytes
   cost two full rounds. On failure, blocks already copied stay in the buffer. */
uint32_t Rng_RealRandom(unsigned char* buffer, uint32_t count)
{
  static const char* const me = "Rng_RealRandom";
  pthread_once(&realTimerOnce, rngInitRealTimer);
  uint32_t pool[128];
  uint32_t done = 0;
  uint32_t rc = RNG_OK;
  while (done < count && rc == RNG_OK) {
    for (int i = 0; i < 128; i += 2) {
      if (iRng_GetRealRandom(&pool[i], &pool[i + 1]) != 0) {
        RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() : the system's random source failed.\n", me);
        rc = RNG_FAILED;
        break;
      }
    }
    if (rc != RNG_OK) {
      break;
    }
    unsigned char bytes[512];
    for (int i = 0; i < 128; i++) {
      bytes[4 * i] = (unsigned char)pool[i];
      bytes[4 * i + 1] = (unsigned char)(pool[i] >> 8);
      bytes[4 * i + 2] = (unsigned char)(pool[i] >> 16);
      bytes[4 * i + 3] = (unsigned char)(pool[i] >> 24);
    }
    haxx_CTX ctx;
    if (haHashAll(&ctx, bytes, sizeof(bytes), HA_ALG_MD5, 0, 0) == 0) {
      uint32_t take = count - done < 16 ? count - done : 16;
      memcpy(buffer + done, ctx.digest.md5, take);
      done += take;
    } else {
      RNG_TRACE(0, RNG_TRACE_ERROR, "%.64s() Hash-error in function: 'haHashAll'.\n", me);
      rc = RNG_FAILED;
    }
    rngWipe(&ctx, sizeof(ctx));
    rngWipe(bytes, sizeof(bytes));
  }
  /* Reached from success and from both failures, so the raw measurements are cleared on each way
     out. */
  rngWipe(pool, sizeof(pool));
  return rc;
}
