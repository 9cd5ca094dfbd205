/* Thread-safe replacements of the C library calls that return static
   storage, over their reentrant forms, with per-thread result storage. */
#define _GNU_SOURCE
#include "crt/krn/thr/thruxi_libc.h"

#include "crt/krn/thr/thri.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* A growable buffer of one replacement. */
typedef struct {
    /* Null until the first call that needs it, then kept for later calls of the same function.
       Strings in a returned result point into it, so they last until that function is called again
       in the thread. */
    char* data;
    /* Bytes allocated at data, 0 while data is null. It grows and does not shrink until the block
       is freed. */
    size_t size;
} thr_buffer;

/* Everything the replacements hand out or remember for one thread. Each function has its own
   result and, where needed, its own buffer, so getpwnam does not overwrite what getpwuid returned.
   The block starts zeroed, which is the valid empty state for the buffers and strtok_last. */
struct thr_tsd_struct {
    /* Fits the fixed layout of 24 characters, a newline and the terminator for years of four
       digits. */
    char asctime_buffer[26];
    char ctime_buffer[26];
    struct tm gmtime_result;
    struct tm localtime_result;
    unsigned int rand_seed;
    /* Where the next strtok with a null text continues; null means that no text has been started. */
    char* strtok_last;
    thr_buffer ttyname_buffer;
    struct group getgrnam_result;
    thr_buffer getgrnam_buffer;
    struct group getgrgid_result;
    thr_buffer getgrgid_buffer;
    struct hostent gethostbyname_result;
    struct hostent gethostbyaddr_result;
    struct hostent gethostent_result;
    /* Host and service lookups grow their buffers like the others, so that
       a long answer is not lost. */
    thr_buffer gethostbyname_buffer;
    thr_buffer gethostbyaddr_buffer;
    thr_buffer gethostent_buffer;
    thr_buffer getservbyname_buffer;
    thr_buffer getservbyport_buffer;
    thr_buffer getservent_buffer;
    struct passwd getpwent_result;
    thr_buffer getpwent_buffer;
    thr_buffer getlogin_buffer;
    struct passwd getpwnam_result;
    thr_buffer getpwnam_buffer;
    struct passwd getpwuid_result;
    thr_buffer getpwuid_buffer;
    struct servent getservent_result;
    struct servent getservbyname_result;
    struct servent getservbyport_result;
    struct spwd getspent_result;
    thr_buffer getspent_buffer;
    /* One entry per thread, not per directory: reading a second directory overwrites the entry
       returned for the first. */
    struct dirent64 readdir_result;
};

typedef struct thr_tsd_struct thr_tsd_struct;

/* First sizes, steps and limits for ThrIGrowCall. The limit is compared with the size before
   growing, so the last buffer can exceed it by up to one step: ttyname goes from 64 in steps of 64
   to 1024, grows once more to 1088 and then gives up. */
enum {
    THR_BUFFER_LIMIT = 1048576,
    THR_TTYNAME_LIMIT = 1024,
    THR_NSS_FIRST = 1024,
    THR_SPENT_FIRST = 1025,
    THR_NETDB_FIRST = 1025,
    THR_LOGIN_FIRST = 10,
    THR_LOGIN_STEP = 9,
    THR_TTYNAME_FIRST = 64
};

/* Shared by all threads and created on first use by ThrIGlobGet; the values stored under it are
   per thread. */
static THR_KEY_TYPE thr_tsd_key = THR_INVALID_KEY;
/* One-time guard of the key: two threads arriving first create one key. */
static pthread_mutex_t thr_tsd_key_mutex = PTHREAD_MUTEX_INITIALIZER;

static void free_buffers(thr_tsd_struct* block)
{
    /* A thr_buffer added to the block must be listed here too, or its memory leaks when a thread
       ends. */
    thr_buffer* buffers[] = {
        &block->getgrnam_buffer,      &block->getgrgid_buffer,      &block->getlogin_buffer,
        &block->getpwent_buffer,      &block->getpwnam_buffer,      &block->getpwuid_buffer,
        &block->ttyname_buffer,       &block->getspent_buffer,      &block->gethostbyname_buffer,
        &block->gethostbyaddr_buffer, &block->gethostent_buffer,    &block->getservbyname_buffer,
        &block->getservbyport_buffer, &block->getservent_buffer,
    };
    for (size_t i = 0; i < sizeof buffers / sizeof buffers[0]; ++i) {
        free(buffers[i]->data);
        /* Cleared along with the size, so the pair again means "not allocated" to ThrIGrowCall. */
        buffers[i]->data = NULL;
        buffers[i]->size = 0;
    }
}

/* Runs in two ways: as the key's destructor when a thread ends, with that thread's block, or
   called with null to release the calling thread's block early. With null and no key, or no block
   yet, there is nothing to do. */
void ThrIDestructor(void* block)
{
    THR_KEY_TYPE key = __atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE);
    if (block == NULL) {
        if (key == THR_INVALID_KEY)
            return;
        block = ThrPKeyVarGet(key);
        if (block == NULL)
            return;
    }
    /* Detaches the block from the thread before freeing it; otherwise the next ThrIGlobGet would
       return freed memory and the thread's end would free it again. At thread exit the system has
       already cleared the value, so the test fails and nothing is set. */
    if (key != THR_INVALID_KEY && ThrPKeyVarGet(key) == block)
        ThrPKeyVarSet(key, NULL);
    free_buffers((thr_tsd_struct*)block);
    free(block);
}

/* Returns the calling thread's block, creating the key and the block on first need. Null means
   that the library set-up, the key or the memory failed, and callers must check for it. */
thr_tsd_struct* ThrIGlobGet(void)
{
    if (ThrIProcInit() != THR_ERR_OK)
        return NULL;
    if (__atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE) == THR_INVALID_KEY) {
        pthread_mutex_lock(&thr_tsd_key_mutex);
        THR_ERR_TYPE rc = THR_ERR_OK;
        /* Tested again under the mutex: a thread that waited here while another made the key finds
           it valid and skips the creation, so all blocks sit under one key. */
        if (__atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE) == THR_INVALID_KEY)
            rc = ThrKeyGet(&thr_tsd_key, ThrIDestructor);
        pthread_mutex_unlock(&thr_tsd_key_mutex);
        if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS)
            return NULL;
    }
    THR_KEY_TYPE key = __atomic_load_n(&thr_tsd_key, __ATOMIC_ACQUIRE);
    thr_tsd_struct* block = (thr_tsd_struct*)ThrPKeyVarGet(key);
    /* The usual path after a thread's first call: no lock is taken and nothing allocated. The
       block belongs to this thread, so its fields need no locking. */
    if (block != NULL)
        return block;
    block = (thr_tsd_struct*)calloc(1, sizeof *block);
    if (block == NULL)
        return NULL;
    /* The one field whose starting value is not zero; rand continues from it. */
    block->rand_seed = 1;
    /* An unstored block would be lost to later calls and to the destructor, so it is freed here. */
    if (ThrPKeyVarSet(key, block) != THR_ERR_OK) {
        free(block);
        return NULL;
    }
    return block;
}

/* Repeats a lookup with a growing buffer until the answer fits. The lookup returns 0 for success,
   THR_LOOKUP_NOT_FOUND for a plain miss, ERANGE for a buffer that is too small, or another error
   number. A miss returns -1 without setting errno here; other failures set it. The step must be
   above zero, or a repeated ERANGE would loop for ever. */
int ThrIGrowCall(char** buffer, size_t* size, size_t first, size_t step, size_t limit, ThrILookupFunc lookup,
                 void* context)
{
    /* A buffer left by an earlier call is used at its present size, so a long answer costs the
       repeated growth once per thread. */
    if (*buffer == NULL) {
        *buffer = (char*)malloc(first);
        if (*buffer == NULL) {
            *size = 0;
            errno = ENOMEM;
            return -1;
        }
        *size = first;
    }
    for (;;) {
        int rc = lookup(context, *buffer, *size);
        if (rc == 0)
            return 0;
        if (rc == THR_LOOKUP_NOT_FOUND)
            return -1;
        /* Two cases end here: a real error, and an answer still too long once the size has passed
           the limit. In the second errno becomes ERANGE. */
        if (rc != ERANGE || *size > limit) {
            errno = rc;
            return -1;
        }
        /* The result goes to a separate pointer because a failed realloc leaves the old block
           allocated; buffer and size then still describe it and the next call can use it. Moving
           the data is harmless, since the lookup fills the buffer again from the start. */
        char* grown = (char*)realloc(*buffer, *size + step);
        if (grown == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *buffer = grown;
        *size += step;
    }
}

static void* grow_lookup(thr_buffer* buffer, size_t first, size_t step, size_t limit, ThrILookupFunc lookup,
                         void* context, void* result)
{
    /* The result structure is filled by the lookup through the context; here its address is passed
       on upon success and replaced by null otherwise. */
    return ThrIGrowCall(&buffer->data, &buffer->size, first, step, limit, lookup, context) == 0 ? result : NULL;
}

/* Maps the result of a lookup that returns an error number and a result
   pointer: success needs both a zero return and a result. */
static int lookup_result(int rc, const void* result)
{
    /* An error number goes through unchanged, ERANGE among them, which makes ThrIGrowCall enlarge
       the buffer. Zero without a result means that the search worked but found no entry. */
    if (rc != 0)
        return rc;
    return result != NULL ? 0 : THR_LOOKUP_NOT_FOUND;
}

/* Lookups that signal failure only by a missing result (the end of an
   enumeration among them). */
static int enumeration_result(int rc, const void* result)
{
    /* Here the result pointer is decisive, and the number counts only without one: ERANGE leads to
       a retry, another number ends up in errno, and zero becomes THR_LOOKUP_NOT_FOUND. */
    if (result != NULL)
        return 0;
    return rc == ERANGE ? ERANGE : rc != 0 ? rc : THR_LOOKUP_NOT_FOUND;
}

/* ---- Users and groups ---- */

typedef struct {
    /* Carries the arguments of the lookups below through the untyped context pointer. Callers fill
       in the members their lookup reads; the initialisers leave the others zero. */
    uid_t uid;
    gid_t gid;
    const char* name;
    /* This and the next two point at result structures in the thread's block, not at the query's
       own storage, so the answer stays valid after the query goes out of scope. */
    struct passwd* pw;
    struct group* gr;
    struct spwd* sp;
} user_query;

static int call_getpwuid(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct passwd* result = NULL;
    int rc = getpwuid_r(q->uid, q->pw, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getpwnam(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct passwd* result = NULL;
    int rc = getpwnam_r(q->name, q->pw, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getpwent(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct passwd* result = NULL;
    /* The position in the user list is shared by the whole process, so threads that enumerate
       together each get part of the entries, though every entry lands in the caller's own block. */
    int rc = getpwent_r(q->pw, buffer, size, &result);
    return enumeration_result(rc, result);
}

static int call_getgrgid(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct group* result = NULL;
    int rc = getgrgid_r(q->gid, q->gr, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getgrnam(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct group* result = NULL;
    int rc = getgrnam_r(q->name, q->gr, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getspent(void* context, char* buffer, size_t size)
{
    user_query* q = (user_query*)context;
    struct spwd* result = NULL;
    int rc = getspent_r(q->sp, buffer, size, &result);
    return enumeration_result(rc, result);
}

struct passwd* getpwuid(uid_t uid)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    /* The query can live on the stack because grow_lookup finishes with it before returning; the
       answer itself goes to the block. */
    user_query q = {.uid = uid, .pw = &block->getpwuid_result};
    return (struct passwd*)grow_lookup(&block->getpwuid_buffer, THR_NSS_FIRST, THR_NSS_FIRST, THR_BUFFER_LIMIT,
                                       call_getpwuid, &q, q.pw);
}

struct passwd* getpwnam(const char* name)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    user_query q = {.name = name, .pw = &block->getpwnam_result};
    return (struct passwd*)grow_lookup(&block->getpwnam_buffer, THR_NSS_FIRST, THR_NSS_FIRST, THR_BUFFER_LIMIT,
                                       call_getpwnam, &q, q.pw);
}

struct passwd* getpwent(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    user_query q = {.pw = &block->getpwent_result};
    /* Each call yields the next entry and overwrites the one before, strings included, so a caller
       that collects entries must copy them. */
    return (struct passwd*)grow_lookup(&block->getpwent_buffer, THR_NSS_FIRST, THR_NSS_FIRST, THR_BUFFER_LIMIT,
                                       call_getpwent, &q, q.pw);
}

struct group* getgrgid(gid_t gid)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    user_query q = {.gid = gid, .gr = &block->getgrgid_result};
    return (struct group*)grow_lookup(&block->getgrgid_buffer, THR_NSS_FIRST, THR_NSS_FIRST, THR_BUFFER_LIMIT,
                                      call_getgrgid, &q, q.gr);
}

struct group* getgrnam(const char* name)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    user_query q = {.name = name, .gr = &block->getgrnam_result};
    return (struct group*)grow_lookup(&block->getgrnam_buffer, THR_NSS_FIRST, THR_NSS_FIRST, THR_BUFFER_LIMIT,
                                      call_getgrnam, &q, q.gr);
}

struct spwd* getspent(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    user_query q = {.sp = &block->getspent_result};
    /* Works like getpwent, but starts at 1025 bytes and grows by 1025. */
    return (struct spwd*)grow_lookup(&block->getspent_buffer, THR_SPENT_FIRST, THR_SPENT_FIRST, THR_BUFFER_LIMIT,
                                     call_getspent, &q, q.sp);
}

/* ---- Login name and terminal ---- */

static int call_getlogin(void* context, char* buffer, size_t size)
{
    (void)context;
    /* Reports ERANGE for a name that does not fit. A name of 12 characters needs 13 bytes: the
       first 10 are too few, one step gives 19 and the second try succeeds. */
    return getlogin_r(buffer, size);
}

static int call_ttyname(void* context, char* buffer, size_t size)
{
    /* The context is the address of ttyname's own parameter, which is alive for the whole of
       ThrIGrowCall. */
    return ttyname_r(*(int*)context, buffer, size);
}

char* getlogin(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    /* ThrIGrowCall is used directly because the answer is the buffer itself, not a structure
       beside it. The pointer must be read from the block after the call, as growing may have moved
       the data. */
    if (ThrIGrowCall(&block->getlogin_buffer.data, &block->getlogin_buffer.size, THR_LOGIN_FIRST, THR_LOGIN_STEP,
                     THR_BUFFER_LIMIT, call_getlogin, NULL) != 0)
        return NULL;
    return block->getlogin_buffer.data;
}

char* ttyname(int fd)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    /* Has a much lower limit than the other lookups, so a descriptor whose name never fits fails
       after a few small steps. */
    if (ThrIGrowCall(&block->ttyname_buffer.data, &block->ttyname_buffer.size, THR_TTYNAME_FIRST, THR_TTYNAME_FIRST,
                     THR_TTYNAME_LIMIT, call_ttyname, &fd) != 0)
        return NULL;
    return block->ttyname_buffer.data;
}

/* ---- Hosts and services ---- */

typedef struct {
    /* Arguments for host and service lookups, in the manner of user_query: name serves both kinds,
       address, length and type belong to gethostbyaddr, and protocol and port to services. */
    const char* name;
    const char* protocol;
    const void* address;
    socklen_t length;
    int type;
    /* In network byte order, as getservbyport takes it; it is passed on unconverted. */
    int port;
    /* As in user_query, these point into the thread's block, and the lists and strings the
       structures refer to lie in the buffer next to them. */
    struct hostent* host;
    struct servent* service;
} net_query;

static int call_gethostbyname(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct hostent* result = NULL;
    int h_error = 0;
    /* A buffer that is too small shows as ERANGE in the return value, not in h_error, so the
       return value is what steers the growth. */
    int rc = gethostbyname_r(q->name, q->host, buffer, size, &result, &h_error);
    return lookup_result(rc, result);
}

static int call_gethostbyaddr(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct hostent* result = NULL;
    int h_error = 0;
    int rc = gethostbyaddr_r(q->address, q->length, q->type, q->host, buffer, size, &result, &h_error);
    return lookup_result(rc, result);
}

static int call_gethostent(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct hostent* result = NULL;
    int h_error = 0;
    int rc = gethostent_r(q->host, buffer, size, &result, &h_error);
    return enumeration_result(rc, result);
}

static int call_getservbyname(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct servent* result = NULL;
    /* A null protocol is allowed and matches a service under any protocol. */
    int rc = getservbyname_r(q->name, q->protocol, q->service, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getservbyport(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct servent* result = NULL;
    int rc = getservbyport_r(q->port, q->protocol, q->service, buffer, size, &result);
    return lookup_result(rc, result);
}

static int call_getservent(void* context, char* buffer, size_t size)
{
    net_query* q = (net_query*)context;
    struct servent* result = NULL;
    int rc = getservent_r(q->service, buffer, size, &result);
    return enumeration_result(rc, result);
}

/* Fixes the sizes for the host and service lookups in one place: 1025 bytes at first, 1025 more
   per retry, up to the common limit. */
static void* net_lookup(thr_buffer* buffer, ThrILookupFunc lookup, net_query* q, void* result)
{
    return grow_lookup(buffer, THR_NETDB_FIRST, THR_NETDB_FIRST, THR_BUFFER_LIMIT, lookup, q, result);
}

struct hostent* gethostbyname(const char* name)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    net_query q = {.name = name, .host = &block->gethostbyname_result};
    return (struct hostent*)net_lookup(&block->gethostbyname_buffer, call_gethostbyname, &q, q.host);
}

struct hostent* gethostbyaddr(const void* address, socklen_t length, int type)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    /* Length and type must agree with what address points to, for example 4 bytes for AF_INET. */
    net_query q = {.address = address, .length = length, .type = type, .host = &block->gethostbyaddr_result};
    return (struct hostent*)net_lookup(&block->gethostbyaddr_buffer, call_gethostbyaddr, &q, q.host);
}

struct hostent* gethostent(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    net_query q = {.host = &block->gethostent_result};
    /* The entry stays valid over calls to gethostbyname and gethostbyaddr, as these have results
       and buffers of their own. */
    return (struct hostent*)net_lookup(&block->gethostent_buffer, call_gethostent, &q, q.host);
}

struct servent* getservbyname(const char* name, const char* protocol)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    net_query q = {.name = name, .protocol = protocol, .service = &block->getservbyname_result};
    return (struct servent*)net_lookup(&block->getservbyname_buffer, call_getservbyname, &q, q.service);
}

struct servent* getservbyport(int port, const char* protocol)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    net_query q = {.port = port, .protocol = protocol, .service = &block->getservbyport_result};
    return (struct servent*)net_lookup(&block->getservbyport_buffer, call_getservbyport, &q, q.service);
}

struct servent* getservent(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    net_query q = {.service = &block->getservent_result};
    return (struct servent*)net_lookup(&block->getservent_buffer, call_getservent, &q, q.service);
}

/* ---- Time, tokenizer, random numbers, directories ---- */

struct tm* localtime(const time_t* timer)
{
    thr_tsd_struct* block = ThrIGlobGet();
    /* Has a result separate from gmtime's, so a program may hold a local and a UTC time together;
       a second localtime in the same thread overwrites the first. */
    return block != NULL ? localtime_r(timer, &block->localtime_result) : NULL;
}

struct tm* gmtime(const time_t* timer)
{
    thr_tsd_struct* block = ThrIGlobGet();
    return block != NULL ? gmtime_r(timer, &block->gmtime_result) : NULL;
}

char* ctime(const time_t* timer)
{
    thr_tsd_struct* block = ThrIGlobGet();
    /* Uses a buffer apart from asctime's, so one expression may print the results of both. */
    return block != NULL ? ctime_r(timer, block->ctime_buffer) : NULL;
}

char* asctime(const struct tm* time)
{
    thr_tsd_struct* block = ThrIGlobGet();
    return block != NULL ? asctime_r(time, block->asctime_buffer) : NULL;
}

char* strtok(char* text, const char* delimiters)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    /* A new text drops the old position first, so nothing of the previous text can be continued.
       For "a,b" with "," the calls give "a", then "b" with a null text, then null. */
    if (text != NULL)
        block->strtok_last = NULL;
    else if (block->strtok_last == NULL) {
        /* Nothing to continue: the C library would read through null. */
        errno = EINVAL;
        return NULL;
    }
    /* Writes terminators into the caller's text and keeps the position in this thread's block, so
       two threads can split different texts at once. Within a thread only one text can be in
       progress. */
    return strtok_r(text, delimiters, &block->strtok_last);
}

int rand(void)
{
    thr_tsd_struct* block = ThrIGlobGet();
    /* There is no way to report failure here, so without a block the current time stands in for a
       number. */
    if (block == NULL)
        return (int)time(NULL);
    /* Each thread starts from seed 1 and advances its own, so all threads produce the same
       sequence, unaffected by one another. */
    return rand_r(&block->rand_seed);
}

struct dirent64* readdir64(DIR* directory)
{
    thr_tsd_struct* block = ThrIGlobGet();
    if (block == NULL)
        return NULL;
    struct dirent64* result = NULL;
    /* The reentrant form is what keeps the entry in this thread's block. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    int rc = readdir64_r(directory, &block->readdir_result, &result);
#pragma GCC diagnostic pop
    /* Null stands for both the end of the directory, where the call succeeds without a result, and
       an error. */
    return rc == 0 && result != NULL ? result : NULL;
}
