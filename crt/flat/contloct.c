/* Continuous local time around the switches at which the local clock goes
   back: the end of daylight-saving time and any other decrease of the UTC
   offset. The double interval [start, start + 2 x offset) is found from the
   C library's local time: the switch second, the first with the smaller
   offset, lies at its middle. The sides of a switch are told apart by the
   UTC offset, not by the daylight flag: the zone data of some places mark
   winter time as daylight time, so that their clock goes back as the flag
   turns on, and a change of standard time leaves the flag as it is. */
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

int IsDst(time_t t)
{
  struct tm tm;
  if (localtime_r(&t, &tm) == NULL) {
    return -1;
  }
  return tm.tm_isdst;
}

/* UTC offset of t's local time in `offset`; -1 when the conversion fails. */
static int utcOffsetOf(time_t t, long* offset)
{
  struct tm tm;
  if (localtime_r(&t, &tm) == NULL) {
    return -1;
  }
  *offset = tm.tm_gmtoff;
  return 0;
}

static int sameClock(const struct tm* a, const struct tm* b, int withSeconds)
{
  return a->tm_hour == b->tm_hour && a->tm_min == b->tm_min &&
         (!withSeconds || a->tm_sec == b->tm_sec);
}

/* The two readings two hours apart that lie either side of a switch back
   within two hours of t: `ahead` (the earlier, at `aheadTime`, with the
   larger UTC offset) and `behind`. 1 when found, 0 when the offset does not
   decrease within two hours either side of t, -1 when a conversion fails.
   `local` is the local time of t. */
static int switchReadings(time_t t, const struct tm* local, struct tm* ahead, time_t* aheadTime,
                          struct tm* behind)
{
  const time_t later = t + 7200;
  if (localtime_r(&later, behind) == NULL) {
    return -1;
  }
  if (behind->tm_gmtoff < local->tm_gmtoff) {
    *ahead = *local;
    *aheadTime = t;
    return 1;
  }
  const time_t earlier = t - 7200;
  if (localtime_r(&earlier, ahead) == NULL) {
    return -1;
  }
  if (ahead->tm_gmtoff > local->tm_gmtoff) {
    *behind = *local;
    *aheadTime = earlier;
    return 1;
  }
  return 0;
}

/* 1 when x's UTC offset is above `behindOffset` (x is ahead of the switch
   whose later side has that offset), 0 when not, -1 when the conversion
   fails. */
static int isAhead(time_t x, long behindOffset)
{
  long offset;
  if (utcOffsetOf(x, &offset) != 0) {
    return -1;
  }
  return offset > behindOffset;
}

/* The last second ahead of the switch at or after `from` (which is ahead),
   found in steps of a minute and then of a second. */
static int lastAheadSecond(time_t from, long behindOffset, time_t* last)
{
  time_t x = from;
  int ahead;
  while ((ahead = isAhead(x, behindOffset)) == 1) {
    x += 60;
  }
  if (ahead < 0) {
    return -1;
  }
  x -= 60;
  while ((ahead = isAhead(x, behindOffset)) == 1) {
    x += 1;
  }
  if (ahead < 0) {
    return -1;
  }
  *last = x - 1;
  return 0;
}

/* The shift when the two readings differ in their minutes: the time after
   the last second D ahead of the switch at which the local clock shows D's
   time again, less D. */
static int searchOffset(time_t ahead, long behindOffset, time_t* offset)
{
  time_t d;
  struct tm dTm;
  struct tm xTm;
  if (lastAheadSecond(ahead, behindOffset, &d) != 0 || localtime_r(&d, &dTm) == NULL) {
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

/* 1 when the clock goes back at `second` (its offset is below that of the
   second before), 0 when not, -1 when a conversion fails. */
static int isSwitchBack(time_t second)
{
  long at;
  return utcOffsetOf(second, &at) == 0 ? isAhead(second - 1, at) : -1;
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
  int atB = isSwitchBack(b);
  int atNext = isSwitchBack(b + offset);
  if (atB < 0 || atNext < 0) {
    return -1;
  }
  if (atB) {
    first = b - offset;
  } else if (atNext) {
    first = b;
  } else {
    /* Search back from a time behind the switch for the last second ahead. */
    long offsetOfT;
    if (utcOffsetOf(t, &offsetOfT) != 0) {
      return -1;
    }
    time_t x = after.tm_gmtoff < offsetOfT ? t + offset : t;
    long behindOffset;
    if (utcOffsetOf(x, &behindOffset) != 0) {
      return -1;
    }
    int ahead;
    while ((ahead = isAhead(x, behindOffset)) == 0) {
      x -= 60;
    }
    if (ahead < 0) {
      return -1;
    }
    x += 60;
    while ((ahead = isAhead(x, behindOffset)) == 0) {
      x -= 1;
    }
    if (ahead < 0) {
      return -1;
    }
    first = x + 1 - offset;
  }
  *start = first;
  *end = first + 2 * offset;
  return 1;
}

/* The double interval of t, whose local time is `local`, as
   IsDoubleInterval_GetInterval. */
static int intervalOf(time_t t, const struct tm* local, time_t* start, time_t* end)
{
  if (t <= 7200) {
    return 0;
  }
  struct tm ahead;
  struct tm behind;
  time_t aheadTime;
  int found = switchReadings(t, local, &ahead, &aheadTime, &behind);
  if (found <= 0) {
    return found;
  }
  time_t offset;
  if (ahead.tm_min == behind.tm_min) {
    int hours = ahead.tm_hour - behind.tm_hour;
    if (ahead.tm_hour > behind.tm_hour) {
      hours -= 24;
    }
    offset = (time_t)hours * 3600 + 7200;
  } else if (searchOffset(aheadTime, behind.tm_gmtoff, &offset) != 0) {
    return -1;
  }
  time_t s;
  time_t e;
  int rc = GetDoubleInterval(t, local, offset, &s, &e);
  if (rc == 1) {
    *start = s;
    *end = e;
  }
  return rc;
}

int IsDoubleInterval_GetInterval(time_t t, time_t* start, time_t* end)
{
  if (t <= 7200) {
    return 0;
  }
  struct tm local;
  if (localtime_r(&t, &local) == NULL) {
    return -1;
  }
  return intervalOf(t, &local, start, end);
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

/* The C library's local time of t in `result` and t's double interval:
   1 inside, with start and end; 0 outside, where `result` is the answer;
   -1 with errno ERANGE when a conversion fails. The interval's search
   starts from `result`, so a time outside costs no further conversion. */
static int localAndInterval(time_t t, struct tm* result, time_t* start, time_t* end)
{
  int rc = localtime_r(&t, result) != NULL ? intervalOf(t, result, start, end) : -1;
  if (rc < 0) {
    errno = ERANGE;
  } else if (rc == 0) {
    refreshModeInUse();
  }
  return rc;
}

struct tm* localtime_cont(time_t t)
{
  if (!(localStart <= t && t < localEnd)) {
    /* A cached interval lives until a time outside it is converted, so
       that no interval outlives a change of time zone. */
    localStart = localEnd = 0;
    time_t start;
    time_t end;
    int rc = localAndInterval(t, &localResult, &start, &end);
    if (rc <= 0) {
      return rc == 0 ? &localResult : NULL;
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
  int rc = localAndInterval(t, result, &start, &end);
  if (rc <= 0) {
    return rc == 0 ? result : NULL;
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

static time_t mktimeFailed(void)
{
  fprintf(stderr, "mktime_cont: got NULL from localtime(&t)\n");
  return 0;
}

time_t mktime_cont(struct tm* local)
{
  time_t t = mktime(local);
  if (!(mkStart <= t && t < mkEnd)) {
    mkStart = mkEnd = 0;
    time_t start;
    time_t end;
    /* mktime leaves the local time of t in the structure. */
    int rc = intervalOf(t, local, &start, &end);
    if (rc == 0) {
      refreshModeInUse();
      return t;
    }
    if (rc < 0) {
      return mktimeFailed();
    }
    mkStart = start;
    mkEnd = end;
  }
  /* An ambiguous local time means its first showing, ahead of the switch;
     its second showing comes the shift (half the interval) later. */
  const time_t shift = (mkEnd - mkStart) / 2;
  if (t >= mkStart + shift) {
    t -= shift;
    if (localtime_r(&t, local) == NULL) {
      return mktimeFailed();
    }
  }
  return modeInUse() == MODE_ON ? 2 * t - mkStart : t;
}
