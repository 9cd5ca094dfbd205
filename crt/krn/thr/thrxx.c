/* Thread library: process state, thread table, thread-specific data keys,
   guarded counters and error texts. */
#define _GNU_SOURCE
#include "crt/krn/thr/thri.h"

#include "crt/krn/rscp/strf.h"
#include "crt/crt_clocale.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

/* Process-wide flags; read without a lock by every operation. */
static int thr_init_done;
/* Set by ThrProcInit alone. ThrIProcInit leaves it 0, so the process can be initialised without
   counting as threaded. */
static int thr_threaded;
/* Keeps ThrIProcInit from registering the exit handler. */
static int thr_shr_lib;
/* Nonzero while one thread is in a wait for all or for whichever ends first. It is guarded by
   cs_thrinc, and a second such wait is turned away with THR_ERR_WOULD_DEADLK. */
static QEV_BOOL thr_waitall_lock;

/* These four exist only between ThrIProcInit and ThrProcExit. cs_thrtab guards the thread table
   with its counts, and cs_thrinc guards the counters and thr_waitall_lock. */
pthread_mutex_t cs_thrlib;
pthread_mutex_t cs_thrtab;
pthread_mutex_t cs_thrinc;
pthread_mutex_t cs_thrloc;
/* Serialises the first initialisation, so that two threads arriving at the
   same moment do not initialise twice. */
static pthread_mutex_t thr_init_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Guards the key table. It is static so that keys can be created before the
   library is initialised and while the process is not threaded. */
static pthread_mutex_t thr_keytab_mutex = PTHREAD_MUTEX_INITIALIZER;

/* One known thread in a singly linked list kept in order of arrival. The initialising thread is
   entered first. */
typedef struct THRI_HDL_ENTRY {
    THR_ID_TYPE id;
    THR_OS_ID os_id;
    QEV_BOOL detached;
    struct THRI_HDL_ENTRY* next;
} THRI_HDL_ENTRY;

/* One created key. The list is linked from the newest entry back to the oldest through prev. */
typedef struct THRI_DEST_ENTRY {
    THR_KEY_DESTRUCTOR_FUNC destructor;
    THR_KEY_TYPE key;
    struct THRI_DEST_ENTRY* prev;
} THRI_DEST_ENTRY;

static THRI_HDL_ENTRY* thr_head_ptr;
static THRI_HDL_ENTRY* thr_tail_ptr;
/* Counts the table entries, detached ones included; the difference to thr_detached_count is the
   number of threads that can still be waited for. */
static int thr_id_count;
static int thr_detached_count;
static THRI_DEST_ENTRY* thr_dest_table;

int ThrIInitDone(void) { return __atomic_load_n(&thr_init_done, __ATOMIC_ACQUIRE); }

int ThrIsThreaded(void) { return __atomic_load_n(&thr_threaded, __ATOMIC_ACQUIRE); }

/* These hooks have nothing to do here, but ThrIProcInit and ThrProcExit call some of them at fixed
   points. */
int ThrIInit(void) { return 0; }
int ThrIExit(void) { return 0; }
int ThrPModInit(void) { return 0; }
int ThrPModExit(void) { return 0; }
void ThrCleanupKeyMem(void) {}

/* Has to come before the first initialisation to have an effect, as the flag is read only when the
   exit handler would be registered. */
void ThrSharedLibraryAware(void) { __atomic_store_n(&thr_shr_lib, 1, __ATOMIC_RELEASE); }

static int create_process_mutexes(void)
{
    pthread_mutex_t* mutexes[] = {&cs_thrlib, &cs_thrtab, &cs_thrinc, &cs_thrloc};
    for (size_t i = 0; i < sizeof mutexes / sizeof mutexes[0]; ++i) {
        if (pthread_mutex_init(mutexes[i], NULL) != 0) {
            /* Undoes the mutexes already made, so that a later attempt starts afresh. If index 2
               fails, 1 and 0 are destroyed. */
            while (i > 0)
                pthread_mutex_destroy(mutexes[--i]);
            return -1;
        }
    }
    return 0;
}

/* Checks the flag once without the lock, for the common case, and again under it, because another
   thread may have finished the work while this one waited. Calling it again is harmless and gives
   THR_ERR_OK. */
THR_ERR_TYPE ThrIProcInit(void)
{
    if (ThrIInitDone())
        return THR_ERR_OK;
    pthread_mutex_lock(&thr_init_mutex);
    /* A relaxed load is enough here, since the mutex already orders this thread after the one that
       set the flag. */
    if (__atomic_load_n(&thr_init_done, __ATOMIC_RELAXED)) {
        pthread_mutex_unlock(&thr_init_mutex);
        return THR_ERR_OK;
    }
    ThrIInit();
    ThrPModInit();
    if (create_process_mutexes() != 0) {
        pthread_mutex_unlock(&thr_init_mutex);
        return THR_ERR_OS;
    }
    /* Enters the calling thread in the table. This needs cs_thrtab, so the mutexes must have been
       created before. */
    ThrIIDSave(pthread_self(), pthread_self(), 0);
    /* Published last and with release order: a thread that reads 1 through ThrIInitDone also sees
       the finished mutexes and the first table entry. */
    __atomic_store_n(&thr_init_done, 1, __ATOMIC_RELEASE);
    /* Outlives ThrProcExit, so a process that shuts down and initialises again does not register
       the handler twice. */
    static int exit_handler_registered;
    if (!__atomic_load_n(&thr_shr_lib, __ATOMIC_ACQUIRE) && !exit_handler_registered) {
        exit_handler_registered = 1;
        atexit(ThrProcExit);
    }
    pthread_mutex_unlock(&thr_init_mutex);
    return THR_ERR_OK;
}

/* Sets the threaded flag only after the mutexes exist, because guarded_update locks cs_thrinc as
   soon as it sees the flag. */
THR_ERR_TYPE ThrProcInit(void)
{
    THR_ERR_TYPE rc = ThrIProcInit();
    if (rc == THR_ERR_OK)
        __atomic_store_n(&thr_threaded, 1, __ATOMIC_RELEASE);
    return rc;
}

/* Does nothing when the library is not initialised, so the exit handler may run after an explicit
   call. The key table is left alone, as its mutex is static and does not depend on this state. */
void ThrProcExit(void)
{
    pthread_mutex_lock(&thr_init_mutex);
    if (__atomic_load_n(&thr_init_done, __ATOMIC_RELAXED)) {
        /* THR_INVALID_ID empties the whole table. It has to happen before cs_thrtab is destroyed,
           since ThrIIDFree locks it. */
        ThrIIDFree(THR_INVALID_ID);
        pthread_mutex_destroy(&cs_thrtab);
        pthread_mutex_destroy(&cs_thrlib);
        pthread_mutex_destroy(&cs_thrinc);
        pthread_mutex_destroy(&cs_thrloc);
        ThrPModExit();
        ThrIExit();
        __atomic_store_n(&thr_threaded, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&thr_init_done, 0, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&thr_init_mutex);
}

const char* ThrErrToStr(int code)
{
    /* The error code is the index, so the order must follow the numbering of the THR_ERR codes.
       Sixteen texts cover codes 0 to 15; other values get the fallback text. */
    static const char* const texts[] = {
        "Operation completed successfully.",
        "Thread still alive.",
        "Invalid parameter passed.",
        "Attempt was made to initialize an item which already exists.",
        "Thread library internal error.",
        "Thread ID is invalid.",
        "Thread specific data key is invalid.",
        "Error occurred while attempting to allocate memory.",
        "Thread library not yet initialized.",
        "Attempt was made to unlock a critical section which is not currently locked.",
        "Attempt was made to unlock a critical section owned by another thread.",
        "Threads not supported on this platform.",
        "Operating system error occurred.",
        "Operation would cause the calling thread to deadlock.",
        "Operation failed due to lack of resources.",
        "Operation timed out.",
    };
    if (code < 0 || code >= (int)(sizeof texts / sizeof texts[0]))
        return "Error code not defined by the thread library.";
    return texts[code];
}

/* Returns NULL only when maxlen is not positive, and then leaves the buffer untouched. Otherwise
   the buffer ends up holding the system's text whole or a short replacement with the number. */
QEV_UC* ThrStrError(int errnum, QEV_UC* buffer, int maxlen)
{
    if (maxlen <= 0)
        return NULL;
    buffer[0] = 0;
    char text[512];
    /* The GNU form may return a static text instead of filling ours. The C
       locale's text: whether it fits must not follow the application's
       language. */
    const CrtCLocaleScope cLocale = crt_clocale_enter();
    const char* message = strerror_r(errnum, text, sizeof text);
    crt_clocale_leave(cLocale);
    char formatted[64];
    /* Strictly less, to leave room for the terminating zero. "Success" has 7 characters and so
       needs a maxlen of at least 8. */
    if (message != NULL && strlen(message) < (size_t)maxlen) {
        A7sToUcs(buffer, message);
        return buffer;
    }
    if (message != NULL)
        snprintf(formatted, sizeof formatted, "(%d) - error text too long", errnum);
    else
        snprintf(formatted, sizeof formatted, "(%d) - illegal errno", errnum);
    /* This text may be cut to fit: with maxlen 4 and errnum 2 the buffer holds "(2)". */
    snprintf(buffer, (size_t)maxlen, "%s", formatted);
    return buffer;
}

/* ---- Thread table ---- */

/* Fills entry and appends it at the table's tail; it belongs to the table
   then, or is freed when the table cannot be locked. */
static THR_ERR_TYPE ThrIIDAppend(THRI_HDL_ENTRY* entry, THR_ID_TYPE id, THR_OS_ID os_id, QEV_BOOL detached)
{
    entry->id = id;
    entry->os_id = os_id;
    entry->detached = detached;
    entry->next = NULL;
    if (pthread_mutex_lock(&cs_thrtab) != 0) {
        free(entry);
        return THR_ERR_OS;
    }
    /* An empty table has no tail, so the entry becomes the head as well. */
    if (thr_tail_ptr != NULL)
        thr_tail_ptr->next = entry;
    else
        thr_head_ptr = entry;
    thr_tail_ptr = entry;
    ++thr_id_count;
    if (detached)
        ++thr_detached_count;
    pthread_mutex_unlock(&cs_thrtab);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrIIDSave(THR_ID_TYPE id, THR_OS_ID os_id, QEV_BOOL detached)
{
    THRI_HDL_ENTRY* entry = (THRI_HDL_ENTRY*)malloc(sizeof *entry);
    if (entry == NULL)
        return THR_ERR_NO_MEMORY;
    return ThrIIDAppend(entry, id, os_id, detached);
}

/* Removes one entry, or the whole table when given THR_INVALID_ID. The result is
   THR_ERR_INVALID_ID when nothing was removed, which includes emptying a table that is already
   empty. */
THR_ERR_TYPE ThrIIDFree(THR_ID_TYPE id)
{
    int all = pthread_equal(id, THR_INVALID_ID);
    THR_ERR_TYPE rc = THR_ERR_INVALID_ID;
    if (pthread_mutex_lock(&cs_thrtab) != 0)
        return THR_ERR_OS;
    THRI_HDL_ENTRY* prev = NULL;
    THRI_HDL_ENTRY* entry = thr_head_ptr;
    while (entry != NULL) {
        /* Read before the entry may be freed below. */
        THRI_HDL_ENTRY* next = entry->next;
        if (all || pthread_equal(entry->id, id)) {
            entry->id = THR_INVALID_ID;
            --thr_id_count;
            if (entry->detached)
                --thr_detached_count;
            if (prev == NULL)
                thr_head_ptr = next;
            else
                prev->next = next;
            /* Removing the last entry moves the tail back. If it was the sole entry, prev is NULL
               and head and tail both end up NULL. */
            if (thr_tail_ptr == entry)
                thr_tail_ptr = prev;
            free(entry);
            rc = THR_ERR_OK;
            if (!all)
                break;
        } else {
            /* Advances only past entries that stay, so prev is always the last one kept. */
            prev = entry;
        }
        entry = next;
    }
    pthread_mutex_unlock(&cs_thrtab);
    return rc;
}

THR_ERR_TYPE ThrICreate(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id)
{
    *id = THR_INVALID_ID;
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    /* The table entry is taken before the thread starts: a shortage must
       not leave a thread running on the caller's argument after the call
       said that none was created. */
    THRI_HDL_ENTRY* entry = (THRI_HDL_ENTRY*)malloc(sizeof *entry);
    if (entry == NULL)
        return THR_ERR_NO_MEMORY;
    THR_ID_TYPE new_id;
    THR_OS_ID os_id;
    THR_ERR_TYPE rc = ThrPCreate(attributes, start, arg, &new_id, &os_id);
    if (rc != THR_ERR_OK) {
        free(entry);
        return rc;
    }
    /* A detachedstate of 2 is what marks the entry as detached; the table then leaves it out of
       the threads ThrWaitAll looks at. */
    rc = ThrIIDAppend(entry, new_id, os_id, attributes->detachedstate == 2);
    *id = new_id;
    return rc;
}

THR_ERR_TYPE ThrCreate(THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id)
{
    /* With all fields zero the thread is entered as not detached, so it counts as one to be waited
       for. */
    THR_ATTRIB attributes = {0, 0, 0};
    return ThrICreate(&attributes, start, arg, id);
}

THR_ERR_TYPE ThrCreate2(const THR_ATTRIB* attributes, THR_CREATE_FUNC start, void* arg, THR_ID_TYPE* id)
{
    return ThrICreate(attributes, start, arg, id);
}

THR_ID_TYPE ThrGetCurrentId(void) { return pthread_self(); }

int ThrIdEqual(THR_ID_TYPE a, THR_ID_TYPE b) { return pthread_equal(a, b) ? 1 : 0; }

QEV_UC* ThrId2Str(QEV_UC* buffer, THR_ID_TYPE id) { return ThrPId2Str(buffer, id); }

void ThrExit(void* code) { ThrPExit(code); }

THR_ERR_TYPE ThrKill(THR_ID_TYPE id, int signal)
{
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    return ThrPKill(id, signal);
}

THR_ERR_TYPE ThrCancel(THR_ID_TYPE id)
{
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    THR_ERR_TYPE rc = ThrPCancel(id);
    /* A cancelled thread leaves the table at once, so wait_for_all and ThrWaitAll no longer find
       it. */
    if (rc == THR_ERR_OK)
        ThrIIDFree(id);
    return rc;
}

THR_ERR_TYPE ThrDetach(THR_ID_TYPE id)
{
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    int found = 0;
    pthread_mutex_lock(&cs_thrtab);
    for (THRI_HDL_ENTRY* entry = thr_head_ptr; entry != NULL; entry = entry->next) {
        if (pthread_equal(entry->id, id)) {
            found = 1;
            /* The count goes up only on the first detach, so a repeated call cannot push it above
               the number of detached entries. */
            if (!entry->detached) {
                entry->detached = 1;
                ++thr_detached_count;
            }
            break;
        }
    }
    /* Released before the thread itself is detached; an id that is not in the table never gets
       that far. */
    pthread_mutex_unlock(&cs_thrtab);
    if (!found)
        return THR_ERR_INVALID_ID;
    return ThrPDetach(id);
}

THR_ERR_TYPE ThrExitCode(THR_ID_TYPE id, void** code)
{
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    /* The caller is plainly still running, so the answer needs no query. */
    if (pthread_equal(id, pthread_self()))
        return THR_ERR_ALIVE;
    THR_ERR_TYPE rc = ThrPExitCode(id, code);
    if (rc == THR_ERR_OK)
        ThrIIDFree(id);
    return rc;
}

/* Waits for the threads one after another, taking the table's first entry each time. ThrWait
   removes the entry it has dealt with, and that is what moves the loop forward. On return *code
   holds the last exit code that was not NULL and is unchanged if there was none. */
static THR_ERR_TYPE wait_for_all(void** code)
{
    pthread_mutex_lock(&cs_thrinc);
    if (thr_waitall_lock) {
        pthread_mutex_unlock(&cs_thrinc);
        return THR_ERR_WOULD_DEADLK;
    }
    thr_waitall_lock = 1;
    /* The flag stays set for the whole wait while the mutex does not, so other threads can go on
       using the counters. */
    pthread_mutex_unlock(&cs_thrinc);

    THR_ERR_TYPE last_error = THR_ERR_OK;
    THR_ERR_TYPE rc;
    pthread_t self = pthread_self();
    for (;;) {
        pthread_mutex_lock(&cs_thrtab);
        THRI_HDL_ENTRY* entry = thr_head_ptr;
        if (entry != NULL && pthread_equal(entry->id, self))
            entry = entry->next;
        THR_ID_TYPE target = entry != NULL ? entry->id : THR_INVALID_ID;
        /* Must be released before ThrWait, which locks cs_thrtab again to remove the entry. The id
           was copied because the entry may be freed from here on. */
        pthread_mutex_unlock(&cs_thrtab);
        if (entry == NULL) {
            rc = last_error;
            break;
        }
        /* Passing THR_INVALID_ID to ThrWait would lead back into this function. */
        if (pthread_equal(target, THR_INVALID_ID)) {
            rc = THR_ERR_INTERNAL;
            break;
        }
        void* exit_code = NULL;
        THR_ERR_TYPE wait_rc = ThrWait(target, &exit_code);
        if (wait_rc == THR_ERR_OK) {
            if (exit_code != NULL && code != NULL)
                *code = exit_code;
        } else if (wait_rc == THR_ERR_INVALID_ID) {
            /* The thread was already gone and its entry has been dropped. The wait goes on with
               the others, and this error is returned at the end. */
            last_error = wait_rc;
        } else {
            rc = wait_rc;
            break;
        }
    }
    pthread_mutex_lock(&cs_thrinc);
    thr_waitall_lock = 0;
    pthread_mutex_unlock(&cs_thrinc);
    return rc;
}

THR_ERR_TYPE ThrWait(THR_ID_TYPE id, void** code)
{
    if (!ThrIsThreaded())
        return THR_ERR_NOT_INITED;
    if (pthread_equal(id, pthread_self()))
        return THR_ERR_WOULD_DEADLK;
    if (pthread_equal(id, THR_INVALID_ID))
        return wait_for_all(code);
    THR_ERR_TYPE rc = ThrPWait(id, code);
    /* An id that the system no longer knows is dropped from the table too; otherwise wait_for_all
       would meet the same entry again and again. */
    if (rc == THR_ERR_OK || rc == THR_ERR_INVALID_ID)
        ThrIIDFree(id);
    return rc;
}

/* Waits until one of the threads that are not detached has ended and returns its id and exit code.
   It works by polling: it copies the candidates under the lock, asks each for its exit code, and
   sleeps a second when all are still alive. */
THR_ERR_TYPE ThrWaitAll(THR_ID_TYPE* id, void** code)
{
    *id = THR_INVALID_ID;
    pthread_mutex_lock(&cs_thrinc);
    if (thr_waitall_lock) {
        pthread_mutex_unlock(&cs_thrinc);
        return THR_ERR_WOULD_DEADLK;
    }
    thr_waitall_lock = 1;
    pthread_mutex_unlock(&cs_thrinc);

    THR_ERR_TYPE rc;
    pthread_t self = pthread_self();
    for (;;) {
        pthread_mutex_lock(&cs_thrtab);
        /* The caller's own entry accounts for the 1. With three entries, one of them detached, 3 -
           1 = 2 leaves one thread to wait for; with two of them detached, 3 - 2 = 1 leaves none,
           and waiting would not end. */
        if (thr_id_count - thr_detached_count <= 1) {
            pthread_mutex_unlock(&cs_thrtab);
            rc = THR_ERR_WOULD_DEADLK;
            break;
        }
        /* Sized for the full table, so n cannot run past the end while the lock is held. */
        THR_OS_ID* candidates = (THR_OS_ID*)calloc((size_t)thr_id_count, sizeof *candidates);
        if (candidates == NULL) {
            pthread_mutex_unlock(&cs_thrtab);
            rc = THR_ERR_NO_MEMORY;
            break;
        }
        size_t n = 0;
        for (THRI_HDL_ENTRY* entry = thr_head_ptr; entry != NULL; entry = entry->next) {
            if (!pthread_equal(entry->id, self) && !pthread_equal(entry->id, THR_INVALID_ID) && !entry->detached)
                candidates[n++] = entry->os_id;
        }
        /* ThrExitCode locks cs_thrtab itself when it removes an ended thread, so the mutex must be
           free before the queries. */
        pthread_mutex_unlock(&cs_thrtab);
        rc = THR_ERR_ALIVE;
        for (size_t i = 0; i < n; ++i) {
            THR_ERR_TYPE try_rc = ThrExitCode(candidates[i], code);
            if (try_rc == THR_ERR_OK) {
                *id = candidates[i];
                rc = THR_ERR_OK;
                break;
            }
            /* Alive and unknown threads are passed over, and other errors end the wait. An unknown
               one may have been collected by another thread since the copy was made. */
            if (try_rc != THR_ERR_ALIVE && try_rc != THR_ERR_INVALID_ID) {
                rc = try_rc;
                break;
            }
        }
        free(candidates);
        if (rc != THR_ERR_ALIVE)
            break;
        struct timeval second = {1, 0};
        /* With no descriptors to watch, select is just a sleep of one second. The table is read
           again afterwards, so threads created meanwhile are included. */
        select(0, NULL, NULL, NULL, &second);
    }
    pthread_mutex_lock(&cs_thrinc);
    thr_waitall_lock = 0;
    pthread_mutex_unlock(&cs_thrinc);
    return rc;
}

/* Takes the caller's own entry out of the table; the thread itself goes on running. */
THR_ERR_TYPE ThrCleanup(void) { return ThrIIDFree(pthread_self()); }

/* ---- Thread-specific data ---- */

static THRI_DEST_ENTRY* find_key(THR_KEY_TYPE key)
{
    /* The caller must hold thr_keytab_mutex, as entries may be freed by ThrKeyDel. */
    for (THRI_DEST_ENTRY* entry = thr_dest_table; entry != NULL; entry = entry->prev)
        if (entry->key == key)
            return entry;
    return NULL;
}

THR_ERR_TYPE ThrKeyGet(THR_KEY_TYPE* key, THR_KEY_DESTRUCTOR_FUNC destructor)
{
    pthread_mutex_lock(&thr_keytab_mutex);
    THR_KEY_TYPE current = __atomic_load_n(key, __ATOMIC_ACQUIRE);
    /* The value counts as an existing key only if the table knows it. A variable holding some
       other value is treated as not yet created and overwritten. */
    if (current != THR_INVALID_KEY && find_key(current) != NULL) {
        pthread_mutex_unlock(&thr_keytab_mutex);
        return THR_ERR_EXISTS;
    }
    /* Allocated before the key, so that running out of memory cannot leave a key that the table
       does not list. */
    THRI_DEST_ENTRY* entry = (THRI_DEST_ENTRY*)malloc(sizeof *entry);
    if (entry == NULL) {
        pthread_mutex_unlock(&thr_keytab_mutex);
        return THR_ERR_NO_MEMORY;
    }
    THR_KEY_TYPE created;
    THR_ERR_TYPE rc = ThrPKeyGet(&created, destructor);
    if (rc != THR_ERR_OK) {
        free(entry);
        __atomic_store_n(key, THR_INVALID_KEY, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&thr_keytab_mutex);
        return rc;
    }
    entry->destructor = destructor;
    entry->key = created;
    entry->prev = thr_dest_table;
    thr_dest_table = entry;
    /* Stored last with release order, because ensure_key reads the variable without the lock. */
    __atomic_store_n(key, created, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&thr_keytab_mutex);
    return THR_ERR_OK;
}

THR_ERR_TYPE ThrKeyDel(THR_KEY_TYPE* key)
{
    pthread_mutex_lock(&thr_keytab_mutex);
    THR_KEY_TYPE current = __atomic_load_n(key, __ATOMIC_ACQUIRE);
    if (current == THR_INVALID_KEY) {
        pthread_mutex_unlock(&thr_keytab_mutex);
        return THR_ERR_BAD_PARM;
    }
    /* Works on the copy, so *key still holds the old value for the search below. If the deletion
       fails, table and variable stay as they were. */
    THR_ERR_TYPE rc = ThrPKeyDel(&current);
    if (rc == THR_ERR_OK) {
        /* Walks the links rather than the entries, so removing the newest entry needs no special
           case. */
        THRI_DEST_ENTRY** link = &thr_dest_table;
        while (*link != NULL && (*link)->key != *key)
            link = &(*link)->prev;
        if (*link != NULL) {
            THRI_DEST_ENTRY* gone = *link;
            *link = gone->prev;
            free(gone);
        }
        __atomic_store_n(key, THR_INVALID_KEY, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&thr_keytab_mutex);
    return rc;
}

/* Creates the key on first use, without a destructor: values stored under such a key are not freed
   when a thread ends. */
static THR_ERR_TYPE ensure_key(THR_KEY_TYPE* key)
{
    if (__atomic_load_n(key, __ATOMIC_ACQUIRE) != THR_INVALID_KEY)
        return THR_ERR_OK;
    THR_ERR_TYPE rc = ThrKeyGet(key, NULL);
    /* Two threads may both see an invalid key. The second to get the lock finds the key made and
       receives THR_ERR_EXISTS, which is as good as success here. */
    return rc == THR_ERR_EXISTS ? THR_ERR_OK : rc;
}

void* ThrKeyVarGet(THR_KEY_TYPE* key)
{
    /* NULL also stands for a key that could not be created, so the caller cannot tell that from a
       value not set. */
    if (ensure_key(key) != THR_ERR_OK)
        return NULL;
    return ThrPKeyVarGet(__atomic_load_n(key, __ATOMIC_ACQUIRE));
}

THR_ERR_TYPE ThrKeyVarSet(THR_KEY_TYPE* key, void* value)
{
    THR_ERR_TYPE rc = ensure_key(key);
    if (rc != THR_ERR_OK)
        return rc;
    return ThrPKeyVarSet(__atomic_load_n(key, __ATOMIC_ACQUIRE), value);
}

/* ---- Counters and memory ---- */

static uint64_t guarded_update(uint64_t* variable, int op, uint64_t value)
{
    /* Read once, so that lock and unlock match even if the flag changes in between. Without
       threading cs_thrinc may not exist yet and is not touched. */
    int threaded = ThrIsThreaded();
    if (threaded)
        pthread_mutex_lock(&cs_thrinc);
    /* Gives the new value in all three cases: incrementing 41 returns 42. The type is unsigned, so
       decrementing 0 wraps to the largest 64-bit value. */
    uint64_t result = op == 0 ? ++*variable : op == 1 ? --*variable : (*variable = value);
    if (threaded)
        pthread_mutex_unlock(&cs_thrinc);
    return result;
}

uint64_t ThrVarIncrement(uint64_t* variable) { return guarded_update(variable, 0, 0); }
uint64_t ThrVarDecrement(uint64_t* variable) { return guarded_update(variable, 1, 0); }
uint64_t ThrVarSet(uint64_t* variable, uint64_t value) { return guarded_update(variable, 2, value); }

void* ThrMalloc(size_t size) { return malloc(size); }

int ThrFree(void* block)
{
    /* A null block is accepted, as free ignores it. */
    free(block);
    return 0;
}
