/* State and helpers shared by the sources of the kernel trace; not part of
   its interface. */
#ifndef CRT_KRN_DPTRC_DPTRCI_H
#define CRT_KRN_DPTRC_DPTRCI_H

#include "crt/krn/dptrc/dptrc.h"
#include "crt/krn/thr/qevthr.h"

#ifdef __cplusplus
extern "C" {
#endif

extern FILE* ctrc_fp;
extern CTRCADM ctrcadm[CTRC_MAX_COMPS];
extern int next_free_comp;
extern bool thr_spec_trace;
extern THR_RECMTX_TYPE ctrcadm_mtx;

/* The process trace level. Applications may read the exported ct_level
   directly and CTrcSetTraceLevelFct sets it without the trace lock, while
   writers read it under the lock: inside the library it is one value read
   and written atomically. */
static inline int CTrcILevel(void) { return __atomic_load_n(&ct_level, __ATOMIC_RELAXED); }
static inline void CTrcISetLevel(int level) { __atomic_store_n(&ct_level, level, __ATOMIC_RELAXED); }

/* Internal writer flags. */
enum { CTRC_FL_TIME = 0x1, CTRC_FL_THR = 0x2, CTRC_FL_WARN = 0x4 };

/* What a handle is. */
enum { CTRC_HDL_STDERR, CTRC_HDL_COMP, CTRC_HDL_STALE, CTRC_HDL_STREAM };
int CTrcIClassify(FILE* hdl, CTRCADM** entry);

/* Resolves a handle under the trace lock: the stream it writes to (null
   when there is none), its view and, for a component handle, the calling
   thread's record. Returns -1 for a stale handle, which is reported and
   must not be written through. */
int CTrcTransHdl2(FILE* hdl, FILE** fp, CTRCHDLINFO* view, CTRCTHRADM** thr_adm);

/* The calling thread's record, created on first use; null when it cannot
   be had. */
CTRCTHRADM* CTrcIGetThrAdm(void);
/* Frees the calling thread's record and forgets every reference to it. */
void CTrcIFreeThrAdm(void);

void CTrcILock(void);
void CTrcIUnlock(void);

/* Output sink: the output function when installed, else the stream (text
   for a null stream is dropped). */
void CTrcIWrite(FILE* fp, const char* text, size_t length);
void CTrcIPrintf(FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void CTrcIFlush(FILE* fp);

/* Appends "[Thr <id>] " to a buffer; returns the characters written. */
size_t CTrcIThrNumber(char* buffer, size_t size);

void DpITrcTime(FILE* hdl, int flags);

/* Forgets the process-wide time of the last time line. */
void CTrcIResetTime(void);

/* The trace's own lines written at entry level 1 through a handle. */
void CTrcIOwnLine(FILE* hdl, const char* text);

/* Reports each registered pattern that a written line matches, with a note
   in the trace, and calls its hook. Under the trace lock. */
void CTrcIReportPatterns(FILE* hdl, FILE* fp, const char* line);

/* Whether the trace may close a stream: not standard error, and no output
   function installed. */
bool CTrcIClosable(FILE* fp);
/* Forgets every component; new ones may be registered again. */
void CTrcIResetComps(void);
/* A component's level as far as the process level lets it take effect. */
int CTrcIEffectiveLevel(const CTRCADM* entry);

/* Characters of a log message, terminator included. */
enum { CTRC_LOG_MESSAGE = 100 };

#ifdef __cplusplus
}
#endif

#endif
