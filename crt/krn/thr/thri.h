/* State shared by the sources of the thread library; not part of its interface. */
#ifndef CRT_KRN_THR_THRI_H
#define CRT_KRN_THR_THRI_H

#include "crt/krn/thr/qevthr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library has been initialised / the process has declared itself
   threaded. Read without a lock, hence atomic. */
int ThrIInitDone(void);

extern pthread_mutex_t cs_thrlib;
extern pthread_mutex_t cs_thrtab;
extern pthread_mutex_t cs_thrinc;
extern pthread_mutex_t cs_thrloc;

/* Converts a millisecond time-out into an absolute deadline on the
   realtime clock, carrying nanoseconds into seconds. Exposed for tests. */
void ThrIDeadline(long now_sec, long now_usec, int timeout, struct timespec* deadline);

#ifdef __cplusplus
}
#endif

#endif
