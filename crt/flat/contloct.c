/* Continuous local time around the end of daylight-saving time. The double
   interval [start, start + 2 x offset) is found from the C library's local
   time: the switch second, where daylight time ends, lies at its middle. */
#include "crt/flat/contloct.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

enum { MODE_UNDETERMINED = 0, MODE_ON = 1, MODE_OFF = 2 };

static int contLoctSetting;
static int contLoctInUse;
static ContLoctParamCallback contLoctCallback;

/* Cache and result of localtime_cont and the cache of mktime_cont. */
static time_t localStart;
static time_t localEnd;
static struct tm localResult;
static time_t mkStart;
static time_t mkEnd;
static char ctimeBuffer[27];

void ContLoct_Init(ContLoctParamCallback callback)
{
  __atomic_store_n(&contLoctCallback, callback, __ATOMIC_RELEASE);
  __atomic_store_n(&contLoctSetting, MODE_UNDETERMINED, __ATOMIC_RELEASE);
  __atomic_store_n(&contLoctInUse, MODE_UNDETERMINED, __ATOMIC_RELEASE);
}

int abSet_contloctime(const char* name, const char* value)
{
  (void)name;
  if (value == NULL || strcmp(value, "on") == 0) {
    __atomic_store_n(&contLoctSetting, MODE_ON, __ATOMIC_RELEASE);
    return 0;
  }
  if (strcmp(value, "off") == 0) {
    __atomic_store_n(&contLoctSetting, MODE_OFF, __ATOMIC_RELEASE);
    return 0;
  }
  return 1;
}

int abTest_contloctime(const char* name, const char* value)
{
  (void)name;
  (void)value;
  return 0;
}

int getPPContTime(void)
{
  int setting = __atomic_load_n(&contLoctSetting, __ATOMIC_ACQUIRE);
  if (setting != MODE_UNDETERMINED) {
    return setting;
  }
  ContLoctParamCallback callback = __atomic_load_n(&contLoctCallback, __ATOMIC_ACQUIRE);
  const char* value = callback != NULL ? callback(CONTLOCT_PARAMETER) : NULL;
  setting = value != NULL && strcmp(value, "off") == 0 ? MODE_OFF : MODE_ON;
  __atomic_store_n(&contLoctSetting, setting, __ATOMIC_RELEASE);
  return setting;
}

static void refreshModeInUse(void)
{
  __atomic_store_n(&contLoctInUse, getPPContTime(), __ATOMIC_RELEASE);
}

static int modeInUse(void)
{
  int mode = __atomic_load_n(&contLoctInUse, __ATOMIC_ACQUIRE);
  if (mode == MODE_UNDETERMINED) {
    mode = getPPContTime();
    __atomic_store_n(&contLoctInUse, mode, __ATOMIC_RELEASE);
  }
  return mode;
}

/* Daylight flag of t: 1, 0, or -1 when the conversion fails. */
static int dstOf(time_t t)
{
  struct tm tm;
  if (localtime_r(&t, &tm) == NULL) {
    return -1;
  }
  return tm.tm_isdst > 0 ? 1 : 0;
}

int IsDst(time_t t)
{
  struct tm tm;
  if (localtime_r(&t, &tm) == NULL) {
    return -1;
  }
  return tm.tm_isdst;
}

static int sameClock(const struct tm* a, const struct tm* b, int withSeconds)
{
  return a->tm_hour == b->tm_hour && a->tm_min == b->tm_min &&
         (!withSeconds || a->tm_sec == b->tm_sec);
}

/* The last daylight second at or after `from` (which is in daylight time),
   found in steps of a minute and then of a second. */
static int lastDaylightSecond(time_t from, time_t* last)
{
  time_t x = from;
  int dst;
  while ((dst = dstOf(x)) == 1) {
    x += 60;
  }
  if (dst < 0) {
    return -1;
  }
  x -= 60;
  while ((dst = dstOf(x)) == 1) {
    x += 1;
  }
  if (dst < 0) {
    return -1;
  }
  *last = x - 1;
  return 0;
}

/* The daylight-saving shift when the two readings differ in their minutes:
   the time after the last daylight second D at which the local clock shows
   D's time again, less D. */
static int searchOffset(time_t daylight, time_t* offset)
{
  time_t d;
  struct tm dTm;
  struct tm xTm;
  if (lastDaylightSecond(daylight, &d) != 0 || localtime_r(&d, &dTm) == NULL) {
    return -1;
  }
  time_t x = d + 1;
  /* The clock shows D's minute again within a day; the bound guards the loop. */
  for (int steps = 0;; steps++, x += 60) {
    if (steps > 24 * 60 || localtime_r(&x, &xTm) == NULL) {
      return -1;
    }
    if (sameClock(&xTm, &dTm, 0)) {
      break;
    }
  }
  x -= 60;
  for (int steps = 0;; steps++, x += 1) {
    if (steps > 180 || localtime_r(&x, &xTm) == NULL) {
      return -1;
    }
    if (sameClock(&xTm, &dTm, 1)) {
      break;
    }
  }
  *offset = x - d;
  return 0;
}

int GetDoubleInterval(time_t t, const struct tm* local, time_t offset, time_t* start,
                      time_t* end)
{
  if (offset <= 0) {
    return 0;
  }
  struct tm before;
  struct tm after;
  time_t earlier = t - offset;
  time_t later = t + offset;
  if (localtime_r(&earlier, &before) == NULL || localtime_r(&later, &after) == NULL) {
    return -1;
  }
  if (!sameClock(local, &before, 0) && !sameClock(local, &after, 0)) {
    return 0;
  }
  time_t b = t - (t % offset);
  time_t first;
  int dB = dstOf(b);
  int dBefore = dstOf(b - 1);
  int dNext = dstOf(b + offset);
  int dNextBefore = dstOf(b + offset - 1);
  if (dB < 0 || dBefore < 0 || dNext < 0 || dNextBefore < 0) {
    return -1;
  }
  if (dB == 0 && dBefore == 1) {
    first = b - offset;
  } else if (dNext == 0 && dNextBefore == 1) {
    first = b;
  } else {
    int dT = dstOf(t);
    if (dT < 0) {
      return -1;
    }
    time_t x = dT == 1 ? t + offset : t;
    int dst;
    while ((dst = dstOf(x)) == 0) {
      x -= 60;
    }
    if (dst < 0) {
      return -1;
    }
    x += 60;
    while ((dst = dstOf(x)) == 0) {
      x -= 1;
    }
    if (dst < 0) {
      return -1;
    }
    first = x + 1 - offset;
  }
  *start = first;
  *end = first + 2 * offset;
  return 1;
}

int IsDoubleInterval_GetInterval(time_t t, time_t* start, time_t* end)
{
  if (t <= 7200) {
    return 0;
  }
  struct tm local;
  struct tm other;
  if (localtime_r(&t, &local) == NULL) {
    return -1;
  }
  int daylight = local.tm_isdst > 0;
  time_t otherTime = daylight ? t + 7200 : t - 7200;
  if (localtime_r(&otherTime, &other) == NULL) {
    return -1;
  }
  if ((other.tm_isdst > 0) == daylight) {
    return 0;
  }
  const struct tm* dl = daylight ? &local : &other;
  const struct tm* st = daylight ? &other : &local;
  time_t offset;
  if (dl->tm_min == st->tm_min) {
    int hours = dl->tm_hour - st->tm_hour;
    if (dl->tm_hour > st->tm_hour) {
      hours -= 24;
    }
    offset = (time_t)hours * 3600 + 7200;
  } else if (searchOffset(daylight ? t : otherTime, &offset) != 0) {
    return -1;
  }
  time_t s;
  time_t e;
  int rc = GetDoubleInterval(t, &local, offset, &s, &e);
  if (rc == 1) {
    *start = s;
    *end = e;
  }
  return rc;
}

int IsDoubleInterval(time_t t)
{
  time_t start;
  time_t end;
  return IsDoubleInterval_GetInterval(t, &start, &end);
}

/* Local time inside the double interval [start, end) with the mode in use. */
static struct tm* localInInterval(time_t t, time_t start, struct tm* result)
{
  time_t shown = modeInUse() == MODE_ON ? start + (t - start) / 2 : t;
  return localtime_r(&shown, result);
}

struct tm* localtime_cont(time_t t)
{
  if (!(localStart <= t && t < localEnd)) {
    /* A cached interval lives until a time outside it is converted, so
       that no interval outlives a change of time zone. */
    localStart = localEnd = 0;
    time_t start;
    time_t end;
    int rc = IsDoubleInterval_GetInterval(t, &start, &end);
    if (rc < 0) {
      errno = ERANGE;
      return NULL;
    }
    if (rc == 0) {
      refreshModeInUse();
      return localtime_r(&t, &localResult);
    }
    localStart = start;
    localEnd = end;
  }
  return localInInterval(t, localStart, &localResult);
}

struct tm* localtime_cont_r(time_t t, struct tm* result)
{
  time_t start;
  time_t end;
  int rc = IsDoubleInterval_GetInterval(t, &start, &end);
  if (rc < 0) {
    errno = ERANGE;
    return NULL;
  }
  if (rc == 0) {
    refreshModeInUse();
    return localtime_r(&t, result);
  }
  return localInInterval(t, start, result);
}

char* ctime_cont(time_t t)
{
  struct tm* tm = localtime_cont(t);
  return tm != NULL ? asctime_r(tm, ctimeBuffer) : NULL;
}

char* ctime_cont_r(time_t t, char* buffer)
{
  struct tm tm;
  return localtime_cont_r(t, &tm) != NULL ? asctime_r(&tm, buffer) : NULL;
}

time_t mktime_cont(struct tm* local)
{
  time_t t = mktime(local);
  if (!(mkStart <= t && t < mkEnd)) {
    mkStart = mkEnd = 0;
    time_t start;
    time_t end;
    int rc = IsDoubleInterval_GetInterval(t, &start, &end);
    if (rc == 0) {
      refreshModeInUse();
      return t;
    }
    if (rc < 0) {
      fprintf(stderr, "mktime_cont: got NULL from localtime(&t)\n");
      return 0;
    }
    mkStart = start;
    mkEnd = end;
  }
  /* An ambiguous local time means its first, daylight showing. */
  if (local->tm_isdst != 1) {
    local->tm_isdst = 1;
    t = mktime(local);
  }
  return modeInUse() == MODE_ON ? 2 * t - mkStart : t;
}
