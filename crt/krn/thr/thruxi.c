/* Thread library: the POSIX layer (ThrP...) and the reentrant wrappers of
   C library calls. */
#define _GNU_SOURCE
#include "crt/krn/thr/thri.h"

#include "crt/i18n/qevu16/u16_str.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Wraps POSIX thread calls so that their error numbers come back as THR_ERR codes, and passes some
   C library calls to their reentrant forms. ThrPCreate turns an attribute record into a pthread
   and yields the handle that the wait, exit-code, kill, cancel and detach calls take. A joinable
   thread must be collected once, by ThrPWait or ThrPExitCode, or be detached; its handle must not
   be used after that. The key functions manage per-thread values, and the rest keep their state in
   storage supplied by the caller. */
enum { THR_MIN_STACK = 16384, THR_DEFAULT_MIN_STACK = 524288 };

THR_ERR_TYPE ThrPCreate(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id, THR_OS_ID* os_id)
{
    *id = THR_INVALID_ID;
    *os_id = THR_INVALID_ID;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return THR_ERR_OS;
    if (attributes->scope == 1)
        pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    else if (attributes->scope == 2)
        pthread_attr_setscope(&attr, PTHREAD_SCOPE_PROCESS);
    /* Only the value 2 detaches; any other, zero included, gives a thread that somebody has to
       join or detach. */
    pthread_attr_setdetachstate(&attr, attributes->detachedstate == 2 ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    /* An explicit size is raised to THR_MIN_STACK, so 4096 becomes 16384. Zero asks for the system
       default, which is raised to 524288 if smaller and otherwise kept. */
    size_t stack = attributes->stacksize;
    if (stack != 0) {
        if (stack < THR_MIN_STACK)
            stack = THR_MIN_STACK;
    } else {
        pthread_attr_getstacksize(&attr, &stack);
        if (stack < THR_DEFAULT_MIN_STACK)
            stack = THR_DEFAULT_MIN_STACK;
    }
    pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    /* The new thread may run before the ids are stored below, so start must not expect to find
       them in the caller's variables. */
    int rc = pthread_create(&thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    if (rc == EAGAIN || rc == ENOMEM)
        return THR_ERR_NO_RESOURCE;
    if (rc != 0)
        return THR_ERR_OS;
    *id = thread;
    *os_id = thread;
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrPWait(THR_OS_ID os_id, void** code)
{
    void* result = NULL;
    /* Blocks until the thread ends. The code is written on success alone, so a failed wait leaves
       the caller's variable unchanged. */
    int rc = pthread_join(os_id, &result);
    if (rc == EDEADLK)
        return THR_ERR_WOULD_DEADLK;
    if (rc != 0)
        return THR_ERR_INVALID_ID;
    if (code != NULL)
        *code = result;
    return THR_ERR_OK;
}

/* Collects a thread that has ended without blocking on one that runs. A
   non-blocking join is used instead of probing with signal 0, which cannot
   tell an ended but unjoined thread from a running one. */
THR_ERR_TYPE ThrPExitCode(THR_OS_ID os_id, void** code)
{
    void* result = NULL;
    /* Success joins the thread and frees its resources, so a second call for the same id is not
       allowed. */
    int rc = pthread_tryjoin_np(os_id, &result);
    if (rc == EBUSY)
        return THR_ERR_ALIVE;
    if (rc == ESRCH || rc == EINVAL)
        return THR_ERR_INVALID_ID;
    if (rc != 0)
        return THR_ERR_OS;
    if (code != NULL)
        *code = result;
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrPKill(THR_OS_ID os_id, int signal)
{
    /* Signal 0 sends nothing and just performs the error checks. */
    int rc = pthread_kill(os_id, signal);
    if (rc == 0)
        return THR_ERR_OK;
    if (rc == ESRCH)
        return THR_ERR_INVALID_ID;
    if (rc == EINVAL)
        return THR_ERR_BAD_PARM;
    return THR_ERR_OS;
}

void ThrPExit(void* code) { pthread_exit(code); }

THR_ERR_TYPE ThrPCancel(THR_OS_ID os_id) { return pthread_cancel(os_id) == 0 ? THR_ERR_OK : THR_ERR_INVALID_ID; }

THR_ERR_TYPE ThrPDetach(THR_OS_ID os_id) { return pthread_detach(os_id) == 0 ? THR_ERR_OK : THR_ERR_INVALID_ID; }

THR_ERR_TYPE ThrPKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor)
{
    pthread_key_t created;
    if (pthread_key_create(&created, destructor) != 0) {
        *key = THR_INVALID_KEY;
        return THR_ERR_NO_RESOURCE;
    }
    *key = (THR_KEY_TYPE)created;
    return THR_ERR_OK;
}

/* Deleting a key runs no destructors: values that threads still store under it must be freed by
   the caller. The variable is invalidated only if the deletion worked. */
THR_ERR_TYPE ThrPKeyDel(THR_KEY_TYPE* key)
{
    if (pthread_key_delete((pthread_key_t)*key) != 0)
        return THR_ERR_INVALID_KEY;
    *key = THR_INVALID_KEY;
    return THR_ERR_OK;
}

void* ThrPKeyVarGet(THR_KEY_TYPE key) { return pthread_getspecific((pthread_key_t)key); }

THR_ERR_TYPE ThrPKeyVarSet(THR_KEY_TYPE key, void* value)
{
    /* Replacing a value does not run the destructor on the old one, so the caller has to release
       it. */
    int rc = pthread_setspecific((pthread_key_t)key, value);
    if (rc == 0)
        return THR_ERR_OK;
    if (rc == ENOMEM)
        return THR_ERR_NO_MEMORY;
    if (rc == EINVAL)
        return THR_ERR_INVALID_KEY;
    return THR_ERR_OS;
}

QEV_UC* ThrPId2Str(QEV_UC* buffer, THR_ID_TYPE id)
{
    /* The buffer needs 21 bytes where unsigned long has 64 bits: up to 20 digits and the
       terminator. */
    sprintf(buffer, "%lu", (unsigned long)id);
    return buffer;
}

struct tm* ThrGmtime(const time_t* timer, struct tm* result) { return gmtime_r(timer, result); }

struct tm* ThrLocaltime(const time_t* timer, struct tm* result) { return localtime_r(timer, result); }

/* The buffer must have room for at least 26 bytes; the same holds for ThrAsctime. */
char* ThrCtime(const time_t* timer, char* buffer) { return ctime_r(timer, buffer); }

char* ThrAsctime(const struct tm* time, char* buffer) { return asctime_r(time, buffer); }

int ThrRand(unsigned int* seed) { return rand_r(seed); }

char* ThrStrtok(char* text, const char* delimiters, char** save) { return strtok_rRFB(text, delimiters, save); }
