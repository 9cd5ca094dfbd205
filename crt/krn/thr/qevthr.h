/* Thread library of the portable C runtime: threads, thread-specific data,
   mutexes, critical sections, events, read-write locks, semaphores, guarded
   counters and reentrant wrappers of C library calls, over POSIX threads.

   Every operation reports through a THR_ERR_TYPE result. Until ThrProcInit
   has declared the process threaded, plain mutexes, critical sections and
   events do nothing and report success; recursive mutexes and keys always
   work. */
#ifndef CRT_KRN_THR_QEVTHR_H
#define CRT_KRN_THR_QEVTHR_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char QEV_BOOL;
typedef char QEV_UC;

typedef enum {
    THR_ERR_OK = 0,
    THR_ERR_ALIVE = 1,
    THR_ERR_BAD_PARM = 2,
    THR_ERR_EXISTS = 3,
    THR_ERR_INTERNAL = 4,
    THR_ERR_INVALID_ID = 5,
    THR_ERR_INVALID_KEY = 6,
    THR_ERR_NO_MEMORY = 7,
    THR_ERR_NOT_INITED = 8,
    THR_ERR_NOT_LOCKED = 9,
    THR_ERR_NOT_OWNER = 10,
    THR_ERR_NOT_SUPPORTED = 11,
    THR_ERR_OS = 12,
    THR_ERR_WOULD_DEADLK = 13,
    THR_ERR_NO_RESOURCE = 14,
    THR_ERR_TIMEOUT = 15
} THR_ERR_TYPE;

typedef pthread_t THR_ID_TYPE;
typedef pthread_t THR_OS_ID;
/* The invalid thread id: the 32-bit all-ones value widened. It also stands
   for "all threads" in ThrWait and ThrIIDFree. */
#define THR_INVALID_ID ((THR_ID_TYPE)0xFFFFFFFFu)
/* A POSIX key, or -1 while no key has been created. */
typedef int THR_KEY_TYPE;
#define THR_INVALID_KEY (-1)

typedef pthread_mutex_t THR_MTX_TYPE;
typedef pthread_mutex_t THR_CS_LOCK_TYPE;
typedef void (*THR_KEY_DESTRUCTOR_FUNC)(void* value);
typedef void* (*THR_CREATE_FUNC)(void* arg);

typedef struct {
    int scope;         /* 0 default, 1 system-wide, 2 process contention scope */
    int detachedstate; /* 0 or 1 joinable, 2 detached */
    size_t stacksize;  /* bytes; 0 for the default */
} THR_ATTRIB;

/* cs_init_done holds this marker ("DONE") once the section is initialised. */
#define THR_CS_DONE 0x444F4E45

typedef struct {
    int cs_init_done;
    int depth;
    THR_ID_TYPE owner;
    THR_CS_LOCK_TYPE thr_cs;
    QEV_UC* userid;
} THR_CS_TYPE;

typedef struct {
    int depth;
    THR_ID_TYPE owner;
    pthread_mutex_t mutex;
    QEV_UC* userid;
} THR_RECMTX_TYPE;

typedef struct {
    pthread_cond_t cv;
    pthread_mutex_t mutex;
    int state; /* 1 set, 0 reset */
} THR_EVT_TYPE;

typedef struct {
    THR_MTX_TYPE mutex;
    THR_EVT_TYPE signal;
    int count;
} THR_SEM_TYPE;

typedef struct {
    THR_MTX_TYPE mutex;
    THR_EVT_TYPE signal_readers;
    THR_EVT_TYPE signal_writers;
    int lock; /* 0 free, n readers, -1 one writer */
    int writers_waiting;
} THR_RWL_TYPE;

/* Process and state */
THR_ERR_TYPE ThrProcInit(void);
THR_ERR_TYPE ThrIProcInit(void);
void ThrProcExit(void);
void ThrSharedLibraryAware(void);
int ThrIsThreaded(void);
int ThrIInit(void);
int ThrIExit(void);
int ThrPModInit(void);
int ThrPModExit(void);
void ThrCleanupKeyMem(void);
const char* ThrErrToStr(int code);
QEV_UC* ThrStrError(int errnum, QEV_UC* buffer, int maxlen);

/* Threads */
THR_ERR_TYPE ThrCreate(THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id);
THR_ERR_TYPE ThrCreate2(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id);
THR_ERR_TYPE ThrICreate(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id);
THR_ID_TYPE ThrGetCurrentId(void);
int ThrIdEqual(THR_ID_TYPE a, THR_ID_TYPE b);
QEV_UC* ThrId2Str(QEV_UC* buffer, THR_ID_TYPE id);
void ThrExit(void* code);
THR_ERR_TYPE ThrKill(THR_ID_TYPE id, int signal);
THR_ERR_TYPE ThrCancel(THR_ID_TYPE id);
THR_ERR_TYPE ThrDetach(THR_ID_TYPE id);
THR_ERR_TYPE ThrExitCode(THR_ID_TYPE id, void** code);
THR_ERR_TYPE ThrWait(THR_ID_TYPE id, void** code);
THR_ERR_TYPE ThrWaitAll(THR_ID_TYPE* id, void** code);
THR_ERR_TYPE ThrCleanup(void);
THR_ERR_TYPE ThrIIDSave(THR_ID_TYPE id, THR_OS_ID os_id, QEV_BOOL detached);
THR_ERR_TYPE ThrIIDFree(THR_ID_TYPE id);

/* POSIX layer */
THR_ERR_TYPE ThrPCreate(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id, THR_OS_ID* os_id);
THR_ERR_TYPE ThrPWait(THR_OS_ID os_id, void** code);
THR_ERR_TYPE ThrPExitCode(THR_OS_ID os_id, void** code);
THR_ERR_TYPE ThrPKill(THR_OS_ID os_id, int signal);
void ThrPExit(void* code);
THR_ERR_TYPE ThrPCancel(THR_OS_ID os_id);
THR_ERR_TYPE ThrPDetach(THR_OS_ID os_id);
THR_ERR_TYPE ThrPKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor);
THR_ERR_TYPE ThrPKeyDel(THR_KEY_TYPE* key);
void* ThrPKeyVarGet(THR_KEY_TYPE key);
THR_ERR_TYPE ThrPKeyVarSet(THR_KEY_TYPE key, void* value);
QEV_UC* ThrPId2Str(QEV_UC* buffer, THR_ID_TYPE id);

/* Thread-specific data */
THR_ERR_TYPE ThrKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor);
THR_ERR_TYPE ThrKeyDel(THR_KEY_TYPE* key);
void* ThrKeyVarGet(THR_KEY_TYPE* key);
THR_ERR_TYPE ThrKeyVarSet(THR_KEY_TYPE* key, void* value);

/* Plain mutexes */
THR_ERR_TYPE ThrMtxInit(THR_MTX_TYPE* mutex);
THR_ERR_TYPE ThrMtxLock(THR_MTX_TYPE* mutex);
THR_ERR_TYPE ThrMtxUnlock(THR_MTX_TYPE* mutex);
THR_ERR_TYPE ThrMtxTryLock(THR_MTX_TYPE* mutex);
THR_ERR_TYPE ThrMtxDelete(THR_MTX_TYPE* mutex);

/* Recursive mutexes */
THR_ERR_TYPE ThrRecMtxInit(THR_RECMTX_TYPE* mutex, const QEV_UC* tag);
THR_ERR_TYPE ThrRecMtxLock(THR_RECMTX_TYPE* mutex);
THR_ERR_TYPE ThrRecMtxUnlock(THR_RECMTX_TYPE* mutex);
THR_ERR_TYPE ThrRecMtxDelete(THR_RECMTX_TYPE* mutex);

/* Critical sections */
THR_ERR_TYPE ThrCSInit2(THR_CS_TYPE* section, const QEV_UC* tag);
THR_ERR_TYPE ThrCSLock(THR_CS_TYPE* section);
THR_ERR_TYPE ThrCSUnlock(THR_CS_TYPE* section);
THR_ERR_TYPE ThrCSDelete(THR_CS_TYPE* section);

/* Events; time-outs in milliseconds, -1 without limit, 0 no wait */
THR_ERR_TYPE ThrEvtInit(THR_EVT_TYPE* event);
THR_ERR_TYPE ThrEvtSet(THR_EVT_TYPE* event);
THR_ERR_TYPE ThrEvtReset(THR_EVT_TYPE* event);
THR_ERR_TYPE ThrEvtWait(THR_EVT_TYPE* event, int timeout);
THR_ERR_TYPE ThrEvtWaitReset(THR_EVT_TYPE* event, int timeout);
THR_ERR_TYPE ThrEvtDelete(THR_EVT_TYPE* event);

/* Read-write locks; waiting writers keep new readers out */
THR_ERR_TYPE ThrRwlInit(THR_RWL_TYPE* lock);
THR_ERR_TYPE ThrRwlSharedLock(THR_RWL_TYPE* lock, int timeout);
THR_ERR_TYPE ThrRwlExclusiveLock(THR_RWL_TYPE* lock, int timeout);
THR_ERR_TYPE ThrRwlUnlock(THR_RWL_TYPE* lock);
THR_ERR_TYPE ThrRwlDelete(THR_RWL_TYPE* lock);

/* Semaphores; only a count of 1 is supported by ThrSemDown */
THR_ERR_TYPE ThrSemInit(THR_SEM_TYPE* semaphore, int count);
THR_ERR_TYPE ThrSemDown(THR_SEM_TYPE* semaphore, int count);
THR_ERR_TYPE ThrSemUp(THR_SEM_TYPE* semaphore, int count);
THR_ERR_TYPE ThrSemDelete(THR_SEM_TYPE* semaphore);

/* Guarded counters, memory and reentrant wrappers */
uint64_t ThrVarIncrement(uint64_t* variable);
uint64_t ThrVarDecrement(uint64_t* variable);
uint64_t ThrVarSet(uint64_t* variable, uint64_t value);
void* ThrMalloc(size_t size);
int ThrFree(void* block);
struct tm* ThrGmtime(const time_t* timer, struct tm* result);
CRT_EXPORT struct tm* ThrLocaltime(const time_t* timer, struct tm* result);
CRT_EXPORT char* ThrCtime(const time_t* timer, char* buffer);
char* ThrAsctime(const struct tm* time, char* buffer);
int ThrRand(unsigned int* seed);
char* ThrStrtok(char* text, const char* delimiters, char** save);

#ifdef __cplusplus
}
#endif

#endif
