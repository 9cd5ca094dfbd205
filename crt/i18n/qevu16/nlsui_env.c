/* UTF-16 forms of putenv and getenv, with the tables that keep their
   strings alive. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/nlsui.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Serialises the table of putenvU16. */
static pthread_mutex_t nls_mutex = PTHREAD_MUTEX_INITIALIZER;

enum { NLSUI_TAB_STEP = 128, NLSUI_GETENV_KEEP = 128 };

/* Strings handed to putenv: owned here until the environment no longer
   refers to them. */
static char** put_ctab;
static int put_tab_size = NLSUI_TAB_STEP;
static int put_nentries;

/* Results of getenvU16 and the C library's value pointers they came from.
   A result lives for NLSUI_GETENV_KEEP further calls of its own thread:
   each thread keeps its own table, so that the calls of other threads
   never free a result that its caller still reads. */
typedef struct {
    CHAR_T* wtab[NLSUI_GETENV_KEEP];
    char* ctab[NLSUI_GETENV_KEEP];
    int nentries;
    int oldest; /* the slot of the oldest result once the table is full */
} nlsui_getenv_results;

static pthread_key_t get_results_key;
static pthread_once_t get_results_once = PTHREAD_ONCE_INIT;
static int get_results_key_made;

static void free_getenv_results(void* results)
{
    nlsui_getenv_results* r = (nlsui_getenv_results*)results;
    for (int i = 0; i < r->nentries; ++i)
        free(r->wtab[i]);
    free(r);
}

static void make_getenv_results_key(void)
{
    __atomic_store_n(&get_results_key_made, pthread_key_create(&get_results_key, free_getenv_results) == 0,
                     __ATOMIC_RELEASE);
}

/* The calling thread's table, made on first use; null without memory. */
static nlsui_getenv_results* thread_getenv_results(void)
{
    pthread_once(&get_results_once, make_getenv_results_key);
    if (!__atomic_load_n(&get_results_key_made, __ATOMIC_ACQUIRE))
        return NULL;
    nlsui_getenv_results* results = (nlsui_getenv_results*)pthread_getspecific(get_results_key);
    if (results == NULL) {
        results = (nlsui_getenv_results*)calloc(1, sizeof *results);
        if (results != NULL && pthread_setspecific(get_results_key, results) != 0) {
            free(results);
            results = NULL;
        }
    }
    return results;
}

static void nlsui_trace_table(const char* format, int value)
{
    if (__atomic_load_n(&u16_trace_level, __ATOMIC_RELAXED) > 15) {
        char message[96];
        snprintf(message, sizeof message, format, value);
        u16_traceMsg(message, __FILE__, __LINE__, 1);
    }
}

static int nlsui_in_environ(const char* entry)
{
    for (char** e = environ; e != NULL && *e != NULL; ++e)
        if (*e == entry)
            return 1;
    return 0;
}

/* Frees the entries that left the environment and grows the table when
   little room would be won. Called with nls_mutex held. */
static int cleanup_putenv_table(void)
{
    nlsui_trace_table("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", put_tab_size);
    int kept = 0;
    for (int i = 0; i < put_nentries; ++i) {
        if (environ != NULL && nlsui_in_environ(put_ctab[i]))
            put_ctab[kept++] = put_ctab[i];
        else
            free(put_ctab[i]);
    }
    put_nentries = kept;
    nlsui_trace_table("Entries after shrinking: %i\n", kept);
    if (kept >= put_tab_size - 23) {
        char** bigger = (char**)realloc(put_ctab, (size_t)(put_tab_size + NLSUI_TAB_STEP) * sizeof *bigger);
        if (bigger == NULL)
            return -1;
        put_ctab = bigger;
        put_tab_size += NLSUI_TAB_STEP;
        nlsui_trace_table("Enlarging table to %i\n", put_tab_size);
    }
    return 0;
}

int putenvU16(const CHAR_T* string)
{
    if (string == NULL) {
        /* The C library's putenv would dereference it. */
        errno = EINVAL;
        return -1;
    }
    size_t size = strlenU16(string) * 3 + 3;
    char* copy = (char*)malloc(size);
    if (copy == NULL) {
        u16_malloc_error("putenvU16", __FILE__, __LINE__);
        return -1;
    }
    nlsui_U2sToUtf8s_checked(copy, string, size, __FILE__, __LINE__, "putenvU16", "cstring", "size");
    if (putenv(copy) != 0) {
        free(copy);
        return -1;
    }
    /* From here on the environment refers to copy: it is never freed on a
       failure below. */
    int result = 0;
    pthread_mutex_lock(&nls_mutex);
    if (put_ctab == NULL) {
        put_ctab = (char**)malloc((size_t)put_tab_size * sizeof *put_ctab);
        if (put_ctab == NULL)
            result = -1;
    }
    if (result == 0 && put_nentries == put_tab_size && cleanup_putenv_table() < 0)
        result = -1;
    if (result == 0 && put_nentries < put_tab_size)
        put_ctab[put_nentries++] = copy;
    pthread_mutex_unlock(&nls_mutex);
    if (result < 0)
        u16_malloc_error("putenvU16", __FILE__, __LINE__);
    return result;
}

CHAR_T* getenvU16(const CHAR_T* name)
{
    static CHAR_T empty[1];
    if (name == NULL)
        return NULL;
    char cname[MAX_ENV_LN];
    if (U2sToUtf8s(NULL, name, 0) >= sizeof cname) {
        u16_array_short("MAX_ENV_LN", "getenvU16", "cname", __FILE__, __LINE__);
        errno = ENAMETOOLONG;
        return NULL;
    }
    U2sToUtf8s(cname, name, sizeof cname);
    char* value = getenv(cname);
    if (value == NULL)
        return NULL;
    if (value[0] == 0)
        return empty;
    size_t bytes = strlen(value);
    CHAR_T* result = (CHAR_T*)malloc((bytes + 1) * sizeof(CHAR_T));
    if (result == NULL) {
        u16_malloc_error("getenvU16", __FILE__, __LINE__);
        return NULL;
    }
    if (nlsui_Utf8sToU2s_checked(result, value, bytes + 1, __FILE__, __LINE__, "getenvU16", "result",
                                 "size") == (size_t)-1) {
        free(result);
        return NULL;
    }
    nlsui_getenv_results* results = thread_getenv_results();
    if (results == NULL) {
        free(result);
        u16_malloc_error("getenvU16", __FILE__, __LINE__);
        return NULL;
    }
    if (results->nentries == NLSUI_GETENV_KEEP) {
        /* Full: the oldest result has lived its NLSUI_GETENV_KEEP further
           calls and gives its place to the new one. Freeing every result
           at once would end the newest ones after fewer calls. */
        const int slot = results->oldest;
        free(results->wtab[slot]);
        results->wtab[slot] = result;
        results->ctab[slot] = value;
        results->oldest = (slot + 1) % NLSUI_GETENV_KEEP;
        return result;
    }
    results->wtab[results->nentries] = result;
    results->ctab[results->nentries] = value;
    ++results->nentries;
    return result;
}
