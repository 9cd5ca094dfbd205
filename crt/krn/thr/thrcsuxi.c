/* Thread library: plain and recursive mutexes, critical sections, events,
   read-write locks and semaphores. */
#include "crt/krn/thr/thri.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

/* Serialises initialising and deleting critical sections. */
static pthread_mutex_t cs_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Gives the lock its own heap copy of the tag, so the caller's string may go away and the delete
   functions can free userid. A null tag stays null, and so does a failed strdup; unlock_recursive
   then prints "not set". */
static QEV_UC* copy_tag(const QEV_UC* tag)
{
    return tag != NULL ? strdup(tag) : NULL;
}

/* ---- Plain mutexes ---- */

THR_ERR_TYPE ThrMtxInit(THR_MTX_TYPE* mutex)
{
    /* Error checking makes an unlock by a thread that holds nothing a
       reported failure instead of undefined behaviour. */
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return THR_ERR_OS;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(mutex, &attr);
    /* The mutex keeps the settings it was created with, so the attribute object can go at once,
       whether or not the creation worked. */
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxLock(THR_MTX_TYPE* mutex)
{
    /* Until the process is threaded, locking and unlocking report success without touching the
       mutex. The answer should not change inside a locked stretch: an unlock after the switch, for
       a lock before it, meets a mutex nobody holds and returns THR_ERR_OS. */
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    /* With the error-checking type, a second lock by the holding thread returns THR_ERR_OS instead
       of blocking for ever. */
    return pthread_mutex_lock(mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxUnlock(THR_MTX_TYPE* mutex)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    return pthread_mutex_unlock(mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxTryLock(THR_MTX_TYPE* mutex)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    int rc = pthread_mutex_trylock(mutex);
    if (rc == 0)
        return THR_ERR_OK;
    /* A busy mutex is an expected outcome and gets its own code. EBUSY also comes back when the
       calling thread itself is the holder, since this type is not recursive. */
    return rc == EBUSY ? THR_ERR_NOT_OWNER : THR_ERR_OS;
}

THR_ERR_TYPE ThrMtxDelete(THR_MTX_TYPE* mutex)
{
    /* Deletion depends on the library being initialised, not on the process being threaded, so a
       mutex made by ThrMtxInit can be destroyed in a process that has not become threaded. */
    if (!ThrIInitDone())
        return THR_ERR_NOT_INITED;
    return pthread_mutex_destroy(mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

/* ---- Recursive mutexes and critical sections ---- */

static int init_recursive(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return -1;
    /* The recursive type lets the holding thread lock again; unlock_recursive relies on this,
       because its trylock must succeed for the holder and add one level. */
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

/* Releases one level of a recursive mutex whose depth counter is kept
   beside it. The depth is touched only while the mutex is held: a probe with
   trylock tells a caller that holds the mutex from one that does not, so an
   unlock without a lock is reported instead of corrupting the count: the
   PANIC line with the tag goes to standard error and the caller gets
   THR_ERR_NOT_LOCKED, the process goes on. */
static THR_ERR_TYPE unlock_recursive(pthread_mutex_t* mutex, int* depth, const char* routine,
                                     const QEV_UC* tag)
{
    /* For the holder this adds a level, for a free mutex it takes the first one, and EBUSY means
       another thread holds it. In both successful cases the depth can now be read under the mutex. */
    int rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY)
        return THR_ERR_NOT_OWNER;
    if (rc != 0)
        return THR_ERR_BAD_PARM;
    if (*depth <= 0) {
        /* The probe took a free mutex: the caller held nothing. */
        pthread_mutex_unlock(mutex);
        fprintf(stderr, "%s: PANIC: #unlock > #lock, tag: \"%s\"\n", routine,
                tag != NULL ? tag : "not set");
        return THR_ERR_NOT_LOCKED;
    }
    /* Undoes the probe's level while the caller's own level still protects the decrement below.
       With depth 2 the probe makes three levels, this unlock leaves two, depth becomes 1, and the
       last unlock leaves one level, matching the count. */
    pthread_mutex_unlock(mutex);
    --*depth;
    return pthread_mutex_unlock(mutex) == 0 ? THR_ERR_OK : THR_ERR_BAD_PARM;
}

/* The depth starts at 0 to match a mutex nobody holds; ThrRecMtxLock and unlock_recursive keep the
   two in step from here on. A tag that cannot be copied does not fail the call. */
THR_ERR_TYPE ThrRecMtxInit(THR_RECMTX_TYPE* mutex, const QEV_UC* tag)
{
    if (init_recursive(&mutex->mutex) != 0)
        return THR_ERR_OS;
    mutex->depth = 0;
    mutex->owner = THR_INVALID_ID;
    mutex->userid = copy_tag(tag);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrRecMtxLock(THR_RECMTX_TYPE* mutex)
{
    if (pthread_mutex_lock(&mutex->mutex) != 0)
        return THR_ERR_BAD_PARM;
    /* Counted after the lock succeeds, so the holder is the one thread that changes depth.
       Counting before it would race with the current holder. */
    ++mutex->depth;
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrRecMtxUnlock(THR_RECMTX_TYPE* mutex)
{
    /* Unlike ThrCSUnlock, this pair works whether or not the process is threaded, as ThrRecMtxLock
       also takes the mutex unconditionally. */
    return unlock_recursive(&mutex->mutex, &mutex->depth, "ThrRecMtxUnlock", mutex->userid);
}

/* Frees the tag before destroying the mutex, so nobody may still hold or use the mutex: an unlock
   running at the same time could print freed memory. */
THR_ERR_TYPE ThrRecMtxDelete(THR_RECMTX_TYPE* mutex)
{
    if (!ThrIInitDone())
        return THR_ERR_NOT_INITED;
    free(mutex->userid);
    mutex->userid = NULL;
    return pthread_mutex_destroy(&mutex->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

/* Sets a section up once. cs_mutex makes the test of cs_init_done and the set-up one step, so of
   two threads arriving together one initialises and the other gets THR_ERR_EXISTS. */
THR_ERR_TYPE ThrCSInit2(THR_CS_TYPE* section, const QEV_UC* tag)
{
    THR_ERR_TYPE rc = ThrIProcInit();
    if (rc != THR_ERR_OK)
        return rc;
    pthread_mutex_lock(&cs_mutex);
    if (__atomic_load_n(&section->cs_init_done, __ATOMIC_ACQUIRE) == THR_CS_DONE) {
        pthread_mutex_unlock(&cs_mutex);
        return THR_ERR_EXISTS;
    }
    if (init_recursive(&section->thr_cs) != 0) {
        pthread_mutex_unlock(&cs_mutex);
        return THR_ERR_OS;
    }
    section->owner = THR_INVALID_ID;
    section->depth = 0;
    section->userid = copy_tag(tag);
    /* Stored last and with release order: a thread that reads THR_CS_DONE with acquire order also
       sees the finished mutex, depth and tag. Storing it earlier would let ThrCSLock use a
       half-built section. */
    __atomic_store_n(&section->cs_init_done, THR_CS_DONE, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&cs_mutex);
    return THR_ERR_OK;
}

/* Sections need no explicit initialisation; the first lock in a threaded process does it, without
   a tag. In a process that is not threaded the call succeeds and leaves mutex and depth alone. */
THR_ERR_TYPE ThrCSLock(THR_CS_TYPE* section)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    THR_ERR_TYPE rc = ThrIProcInit();
    if (rc != THR_ERR_OK)
        return rc;
    if (__atomic_load_n(&section->cs_init_done, __ATOMIC_ACQUIRE) != THR_CS_DONE) {
        /* The return value is not examined because THR_ERR_EXISTS is a good outcome here: another
           thread was faster. The flag, read again below, decides whether the section is usable. */
        ThrCSInit2(section, NULL);
        if (__atomic_load_n(&section->cs_init_done, __ATOMIC_ACQUIRE) != THR_CS_DONE)
            return THR_ERR_INTERNAL;
    }
    if (pthread_mutex_lock(&section->thr_cs) != 0)
        return THR_ERR_BAD_PARM;
    ++section->depth;
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrCSUnlock(THR_CS_TYPE* section)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    /* Unlocking does not initialise on demand as ThrCSLock does: a section that is not set up
       cannot be held, so this is reported to the caller. */
    if (!ThrIInitDone() || __atomic_load_n(&section->cs_init_done, __ATOMIC_ACQUIRE) != THR_CS_DONE)
        return THR_ERR_NOT_INITED;
    return unlock_recursive(&section->thr_cs, &section->depth, "ThrCSUnlock", section->userid);
}

THR_ERR_TYPE ThrCSDelete(THR_CS_TYPE* section)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    if (!ThrIInitDone() || __atomic_load_n(&section->cs_init_done, __ATOMIC_ACQUIRE) != THR_CS_DONE)
        return THR_ERR_NOT_INITED;
    pthread_mutex_lock(&cs_mutex);
    /* The flag is cleared before anything is torn down, so a later ThrCSLock builds the section
       anew instead of using the destroyed mutex. The caller must make sure that no thread is still
       inside or waiting. */
    __atomic_store_n(&section->cs_init_done, 0, __ATOMIC_RELEASE);
    free(section->userid);
    section->userid = NULL;
    int rc = pthread_mutex_destroy(&section->thr_cs);
    pthread_mutex_unlock(&cs_mutex);
    return rc == 0 ? THR_ERR_OK : THR_ERR_OS;
}

/* ---- Events ---- */

THR_ERR_TYPE ThrEvtInit(THR_EVT_TYPE* event)
{
    if (pthread_cond_init(&event->cv, NULL) != 0)
        return THR_ERR_OS;
    if (pthread_mutex_init(&event->mutex, NULL) != 0) {
        /* The condition variable already exists at this point and would leak if the mutex cannot
           be made. */
        pthread_cond_destroy(&event->cv);
        return THR_ERR_OS;
    }
    event->state = 0;
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrEvtSet(THR_EVT_TYPE* event)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    if (pthread_mutex_lock(&event->mutex) != 0)
        return THR_ERR_OS;
    /* The state is what waiters test; the signal merely wakes one to look. It stays 1 until a
       reset, so a set that comes before the wait is not lost. Changing it under the mutex stops it
       from slipping between a waiter's test and its sleep. */
    event->state = 1;
    int rc = pthread_cond_signal(&event->cv);
    pthread_mutex_unlock(&event->mutex);
    return rc == 0 ? THR_ERR_OK : THR_ERR_OS;
}

THR_ERR_TYPE ThrEvtReset(THR_EVT_TYPE* event)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    if (pthread_mutex_lock(&event->mutex) != 0)
        return THR_ERR_OS;
    event->state = 0;
    pthread_mutex_unlock(&event->mutex);
    return THR_ERR_OK;
}

void ThrIDeadline(long now_sec, long now_usec, int timeout, struct timespec* deadline)
{
    /* Example: at 10 s and 600000 us a time-out of 1500 ms gives 11 s and 600000000 + 500000000 =
       1100000000 ns, which carries to 12 s and 100000000 ns. One carry is enough, since with
       now_usec below 1000000 and a time-out of zero or more the sum stays under two seconds. */
    deadline->tv_sec = now_sec + timeout / 1000;
    deadline->tv_nsec = now_usec * 1000 + (long)(timeout % 1000) * 1000000;
    if (deadline->tv_nsec > 999999999) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= 1000000000;
    }
}

/* Common body of both waits. A negative timeout waits without limit, zero tests the state and
   returns, and a positive one is in milliseconds. With reset set, a successful waiter also clears
   the event. */
static THR_ERR_TYPE wait_event(THR_EVT_TYPE* event, int timeout, int reset)
{
    if (!ThrIsThreaded())
        return THR_ERR_OK;
    struct timespec deadline;
    /* Fixed once, before the mutex is taken, so time spent on the mutex or on wake-ups without a
       set counts against the limit. The deadline stays unset for other time-outs, which do not
       read it. */
    if (timeout > 0) {
        struct timeval now;
        gettimeofday(&now, NULL);
        ThrIDeadline(now.tv_sec, now.tv_usec, timeout, &deadline);
    }
    if (pthread_mutex_lock(&event->mutex) != 0)
        return THR_ERR_OS;
    THR_ERR_TYPE result = THR_ERR_OK;
    /* A condition wait may return although nothing was set, or after another waiter has reset the
       event, so the state is tested again after each wake-up. */
    while (event->state != 1) {
        if (timeout == 0) {
            result = THR_ERR_TIMEOUT;
            break;
        }
        int rc = timeout < 0 ? pthread_cond_wait(&event->cv, &event->mutex)
                             : pthread_cond_timedwait(&event->cv, &event->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            result = THR_ERR_TIMEOUT;
            break;
        }
        if (rc != 0) {
            result = THR_ERR_OS;
            break;
        }
    }
    /* Clearing happens under the same mutex hold that saw state 1, so one set satisfies one
       resetting waiter. A timed-out or failed wait leaves the event as it is. */
    if (result == THR_ERR_OK && reset)
        event->state = 0;
    pthread_mutex_unlock(&event->mutex);
    return result;
}

THR_ERR_TYPE ThrEvtWait(THR_EVT_TYPE* event, int timeout) { return wait_event(event, timeout, 0); }

THR_ERR_TYPE ThrEvtWaitReset(THR_EVT_TYPE* event, int timeout) { return wait_event(event, timeout, 1); }

THR_ERR_TYPE ThrEvtDelete(THR_EVT_TYPE* event)
{
    if (!ThrIInitDone())
        return THR_ERR_NOT_INITED;
    int rc = pthread_mutex_destroy(&event->mutex);
    /* Both objects are destroyed even if the first fails; a non-zero code from either makes the
       result THR_ERR_OS. */
    rc |= pthread_cond_destroy(&event->cv);
    return rc == 0 ? THR_ERR_OK : THR_ERR_OS;
}

/* ---- Read-write locks ---- */

THR_ERR_TYPE ThrRwlInit(THR_RWL_TYPE* lock)
{
    if (ThrMtxInit(&lock->mutex) != THR_ERR_OK)
        return THR_ERR_OS;
    THR_ERR_TYPE rc = ThrEvtInit(&lock->signal_readers);
    if (rc == THR_ERR_OK)
        rc = ThrEvtInit(&lock->signal_writers);
    /* The value of lock tells the state: -1 for one writer, 0 for free, and a positive number for
       that many readers. */
    lock->lock = 0;
    lock->writers_waiting = 0;
    return rc;
}

THR_ERR_TYPE ThrRwlSharedLock(THR_RWL_TYPE* lock, int timeout)
{
    for (int pass = 0;; ++pass) {
        if (ThrMtxLock(&lock->mutex) != THR_ERR_OK)
            return THR_ERR_OS;
        if (pass > 0)
            ThrEvtSet(&lock->signal_readers); /* pass the wake-up on to further readers */
        /* Readers stay out while a writer merely waits, not just while one holds the lock;
           otherwise a steady flow of readers could keep lock above 0 and starve the writer. */
        if (lock->lock >= 0 && lock->writers_waiting == 0) {
            ++lock->lock;
            ThrMtxUnlock(&lock->mutex);
            return THR_ERR_OK;
        }
        ThrMtxUnlock(&lock->mutex);
        if (timeout == 0)
            return THR_ERR_TIMEOUT;
        /* The mutex is released before waiting so that ThrRwlUnlock can run. A set between the
           release and this wait is kept in the event's state and ends the wait at once. */
        THR_ERR_TYPE rc = ThrEvtWaitReset(&lock->signal_readers, timeout);
        if (rc != THR_ERR_OK)
            return rc;
    }
}

THR_ERR_TYPE ThrRwlExclusiveLock(THR_RWL_TYPE* lock, int timeout)
{
    THR_ERR_TYPE remembered = THR_ERR_TIMEOUT;
    for (int pass = 0;; ++pass) {
        if (ThrMtxLock(&lock->mutex) != THR_ERR_OK)
            return THR_ERR_OS;
        /* Registered once, on the first pass, and kept over later waits, as this number is what
           holds new readers back. Each way out after this point has to take it off again. */
        if (pass == 0)
            ++lock->writers_waiting;
        if (lock->lock == 0) {
            --lock->writers_waiting;
            lock->lock = -1;
            ThrMtxUnlock(&lock->mutex);
            return THR_ERR_OK;
        }
        if (timeout == 0)
            --lock->writers_waiting;
        ThrMtxUnlock(&lock->mutex);
        if (timeout == 0)
            return remembered;
        THR_ERR_TYPE rc = ThrEvtWaitReset(&lock->signal_writers, timeout);
        if (rc != THR_ERR_OK) {
            remembered = rc;
            /* A failed wait does not return directly: one more pass with timeout 0 takes the
               mutex, tries the lock a last time and, if it is still held, removes this writer from
               the count before returning the remembered code. */
            timeout = 0;
        }
    }
}

THR_ERR_TYPE ThrRwlUnlock(THR_RWL_TYPE* lock)
{
    if (ThrMtxLock(&lock->mutex) != THR_ERR_OK)
        return THR_ERR_OS;
    if (lock->lock == 0) {
        ThrMtxUnlock(&lock->mutex);
        return THR_ERR_NOT_LOCKED;
    }
    if (lock->lock < 0)
        lock->lock = 0;
    else
        --lock->lock;
    /* Copied under the mutex because both values may change once it is released; the signals go
       out afterwards, so a woken thread does not run straight into a held mutex. */
    int writers = lock->writers_waiting;
    int free_now = lock->lock == 0;
    ThrMtxUnlock(&lock->mutex);
    /* With two readers inside and a writer waiting, the first unlock takes lock from 2 to 1 and
       signals nobody; the second reaches 0 and wakes a writer. Readers are signalled when no
       writer waits. */
    if (writers > 0 && free_now)
        ThrEvtSet(&lock->signal_writers);
    else if (writers == 0)
        ThrEvtSet(&lock->signal_readers);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrRwlDelete(THR_RWL_TYPE* lock)
{
    ThrEvtDelete(&lock->signal_readers);
    ThrEvtDelete(&lock->signal_writers);
    /* The caller learns the outcome of the mutex alone; the results of the two event deletions are
       dropped. */
    return ThrMtxDelete(&lock->mutex);
}

/* ---- Semaphores ---- */

THR_ERR_TYPE ThrSemInit(THR_SEM_TYPE* semaphore, int count)
{
    if (ThrMtxInit(&semaphore->mutex) != THR_ERR_OK)
        return THR_ERR_OS;
    THR_ERR_TYPE rc = ThrEvtInit(&semaphore->signal);
    semaphore->count = count;
    return rc;
}

THR_ERR_TYPE ThrSemDown(THR_SEM_TYPE* semaphore, int count)
{
    /* Taking several units at once is refused, although ThrSemUp accepts any count. */
    if (count != 1)
        return THR_ERR_NOT_SUPPORTED;
    if (ThrMtxLock(&semaphore->mutex) != THR_ERR_OK)
        return THR_ERR_OS;
    while (semaphore->count <= 0) {
        ThrMtxUnlock(&semaphore->mutex);
        THR_ERR_TYPE rc = ThrEvtWaitReset(&semaphore->signal, -1);
        if (rc != THR_ERR_OK)
            return rc;
        if (ThrMtxLock(&semaphore->mutex) != THR_ERR_OK)
            return THR_ERR_OS;
        /* The event wakes one waiter per set, even if several units arrived. After an up of 2 with
           two waiters, the first sees count 2, sets the event again and takes one; the second sees
           1 and takes the last. */
        if (semaphore->count >= 2)
            ThrEvtSet(&semaphore->signal); /* wake one more waiter */
    }
    --semaphore->count;
    ThrMtxUnlock(&semaphore->mutex);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrSemUp(THR_SEM_TYPE* semaphore, int count)
{
    if (ThrMtxLock(&semaphore->mutex) != THR_ERR_OK)
        return THR_ERR_OS;
    /* Setting the event before adding the units is harmless: a woken waiter needs this mutex to
       read count, and gets it after the addition. */
    ThrEvtSet(&semaphore->signal);
    semaphore->count += count;
    ThrMtxUnlock(&semaphore->mutex);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrSemDelete(THR_SEM_TYPE* semaphore)
{
    ThrEvtDelete(&semaphore->signal);
    return ThrMtxDelete(&semaphore->mutex);
}
