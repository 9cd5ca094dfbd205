/* Continuous local time: conversions between calendar time and local time
   that never run backwards when the local clock goes back (at the end of
   daylight-saving time, or at any decrease of the UTC offset). Inside the
   double interval around the switch back (the real time in which the local
   clock shows the repeated hour twice) local time runs at half speed; elsewhere,
   and with the mode switched off, the results equal the C library's.
   localtime_cont, ctime_cont and mktime_cont keep static results and caches
   and are meant for one thread at a time; the _r forms keep nothing. */
#ifndef CRT_FLAT_CONTLOCT_H
#define CRT_FLAT_CONTLOCT_H

#include <time.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the value of a profile parameter, or null. */
typedef const char* (*ContLoctParamCallback)(const char* name);

#define CONTLOCT_PARAMETER "zdate/DSTswitch_contloctime"

/* Resets the mode to "not yet determined" and installs the callback. */
void ContLoct_Init(ContLoctParamCallback callback);
/* Null or "on": 0 and on; "off": 0 and off; anything else: 1, unchanged. */
int abSet_contloctime(const char* name, const char* value);
int abTest_contloctime(const char* name, const char* value);
/* 1 on, 2 off; determined from the callback on first need (on by default). */
int getPPContTime(void);

CRT_EXPORT struct tm* localtime_cont(time_t t);
struct tm* localtime_cont_r(time_t t, struct tm* result);
char* ctime_cont(time_t t);
char* ctime_cont_r(time_t t, char* buffer);  /* at least 26 characters */
time_t mktime_cont(struct tm* local);

/* 1 inside a double interval, 0 outside, -1 when a conversion failed. */
int IsDoubleInterval(time_t t);
int IsDoubleInterval_GetInterval(time_t t, time_t* start, time_t* end);
int GetDoubleInterval(time_t t, const struct tm* local, time_t offset, time_t* start,
                      time_t* end);
int IsDst(time_t t);

#ifdef __cplusplus
}
#endif

#endif
