/* UTF-16 forms of putenv and getenv, with the tables that keep their
   strings alive. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/nlsui.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Serialises the tables of both functions. */
static pthread_mutex_t nls_mutex = PTHREAD_MUTEX_INITIALIZER;

enum { NLSUI_TAB_STEP = 128, NLSUI_GETENV_KEEP = 128 };

/* Strings handed to putenv: owned here until the environment no longer
   refers to them. */
static char** put_ctab;
static int put_tab_size = NLSUI_TAB_STEP;
static int put_nentries;

/* Results of getenvU16 and the C library's value pointers they came from. */
static CHAR_T** get_wtab;
static char** get_ctab;
static int get_nentries;

static void nlsui_trace_table(const char* format, int value)
{
    if (u16_trace_level > 15) {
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
    pthread_mutex_lock(&nls_mutex);
    if (get_wtab == NULL) {
        get_wtab = (CHAR_T**)malloc(NLSUI_GETENV_KEEP * sizeof *get_wtab);
        get_ctab = (char**)malloc(NLSUI_GETENV_KEEP * sizeof *get_ctab);
        if (get_wtab == NULL || get_ctab == NULL) {
            free(get_wtab);
            free(get_ctab);
            get_wtab = NULL;
            get_ctab = NULL;
            pthread_mutex_unlock(&nls_mutex);
            free(result);
            u16_malloc_error("getenvU16", __FILE__, __LINE__);
            return NULL;
        }
    }
    if (get_nentries == NLSUI_GETENV_KEEP) {
        nlsui_trace_table("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n",
                          NLSUI_GETENV_KEEP);
        for (int i = 0; i < get_nentries; ++i)
            free(get_wtab[i]);
        get_nentries = 0;
        nlsui_trace_table("Entries after shrinking: %i\n", 0);
    }
    get_wtab[get_nentries] = result;
    get_ctab[get_nentries] = value;
    ++get_nentries;
    pthread_mutex_unlock(&nls_mutex);
    return result;
}
