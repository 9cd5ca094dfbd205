/* UTF-16 forms of file, directory, process, dynamic-loading and
   time-formatting calls of the C library, the decimal conversion of doubles,
   the checked cast of raw addresses and the library's reporters. */
#define _GNU_SOURCE
#define _LARGEFILE64_SOURCE
#include "crt/i18n/qevu16/nlsui.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Converts a UTF-16 argument into out[limit]. A text whose UTF-8 form does
   not fit (its terminator included) is reported and refused with
   ENAMETOOLONG: calling on with a cut path would touch another file. */
static int nlsui_arg(char* out, size_t limit, const CHAR_T* src, const char* function,
                     const char* array, const char* lenName, int line)
{
    /* The first call, with no target and a limit of 0, only measures. The count leaves out the
       terminator, so a length equal to the limit is refused as well: 10 bytes of text need a limit
       of 11. */
    if (U2sToUtf8s(NULL, src, 0) >= limit) {
        u16_array_short(lenName, function, array, __FILE__, line);
        errno = ENAMETOOLONG;
        return -1;
    }
    U2sToUtf8s(out, src, limit);
    return 0;
}

/* A null path gets the C library's answer for one, EFAULT, without the
   call: its declarations forbid a null path, so passing one on is undefined. */
#define NLSUI_PATH(buf, src, function, array)                                               \
    char buf[MAX_PATH_LN];                                                                  \
    if ((src) == NULL) {                                                                    \
        errno = EFAULT;                                                                     \
        return -1;                                                                          \
    }                                                                                       \
    if (nlsui_arg(buf, sizeof buf, (src), function, array, "MAX_PATH_LN", __LINE__) < 0)    \
        return -1;                                                                          \
    const char* buf##_p = buf;

int mkdirU16(const CHAR_T* path, mode_t mode)
{
    /* The macro declares cpath and cpath_p in this scope and can return -1 from the function
       itself, so it has to stand as a statement of its own and not as the body of an if. The same
       holds for the wrappers below. */
    NLSUI_PATH(cpath, path, "mkdirU16", "cpath");
    return mkdir(cpath_p, mode);
}

int chmodU16(const CHAR_T* path, mode_t mode)
{
    NLSUI_PATH(cpath, path, "chmodU16", "cpath");
    return chmod(cpath_p, mode);
}

int chdirU16(const CHAR_T* path)
{
    NLSUI_PATH(cpath, path, "chdirU16", "cpath");
    return chdir(cpath_p);
}

int accessU16(const CHAR_T* path, int mode)
{
    NLSUI_PATH(cpath, path, "accessU16", "cpath");
    return access(cpath_p, mode);
}

int removeU16(const CHAR_T* path)
{
    NLSUI_PATH(cpath, path, "removeU16", "cpath");
    return remove(cpath_p);
}

int renameU16(const CHAR_T* from, const CHAR_T* to)
{
    if (from == NULL || to == NULL) {
        errno = EFAULT;
        return -1;
    }
    /* Both names are converted before the call, so a refused second name leaves the file system
       untouched. */
    char cfrom[MAX_PATH_LN], cto[MAX_PATH_LN];
    if (nlsui_arg(cfrom, sizeof cfrom, from, "renameU16", "cfrom", "MAX_PATH_LN", __LINE__) < 0
        || nlsui_arg(cto, sizeof cto, to, "renameU16", "cto", "MAX_PATH_LN", __LINE__) < 0)
        return -1;
    return rename(cfrom, cto);
}

void* dlopenU16(const CHAR_T* path, int mode)
{
    /* A null path is passed through because dlopen gives it a meaning: a handle for the main
       program. A path refused here yields NULL through errno alone; dlopen has not run, so dlerror
       has no message about it. */
    char cpath[MAX_PATH_LN];
    if (path == NULL)
        return dlopen(NULL, mode);
    if (nlsui_arg(cpath, sizeof cpath, path, "dlopenU16", "cpath", "MAX_PATH_LN", __LINE__) < 0)
        return NULL;
    return dlopen(cpath, mode);
}

void* dlsymU16(void* handle, const CHAR_T* name)
{
    char cname[MAX_SYM_LN];
    if (name == NULL) {
        /* The C library would dereference it. */
        errno = EINVAL;
        return NULL;
    }
    /* A refused name sets errno, whereas a failed lookup is told by dlerror. NULL can also be the
       genuine value of a symbol. */
    if (nlsui_arg(cname, sizeof cname, name, "dlsymU16", "cname", "MAX_SYM_LN", __LINE__) < 0)
        return NULL;
    return dlsym(handle, cname);
}

int systemU16(const CHAR_T* command)
{
    char cstring[MAX_COMMAND_LN];
    /* A null command asks whether a shell is available, so its answer is not an exit status. */
    if (command == NULL)
        return system(NULL);
    if (nlsui_arg(cstring, sizeof cstring, command, "systemU16", "cstring", "MAX_COMMAND_LN", __LINE__) < 0)
        return -1;
    return system(cstring);
}

FILE* fopenU16(const CHAR_T* path, const CHAR_T* mode)
{
    if (path == NULL || mode == NULL)
        return NULL;
    char cpath[MAX_PATH_LN], cmode[MAX_MODE_LN];
    if (nlsui_arg(cpath, sizeof cpath, path, "fopenU16", "cpath", "MAX_PATH_LN", __LINE__) < 0
        || nlsui_arg(cmode, sizeof cmode, mode, "fopenU16", "cmode", "MAX_MODE_LN", __LINE__) < 0)
        return NULL;
    FILE* file = fopen64(cpath, cmode);
    /* The trace level is shared between threads. A relaxed load is enough, since no other data is
       read on the strength of it. */
    if (file != NULL && __atomic_load_n(&u16_trace_level, __ATOMIC_RELAXED) > 15)
        nlsui_traceFopen(path, fileno(file), "fopenU16", __FILE__, __LINE__);
    return file;
}

int vopenU16(const CHAR_T* path, int flags, va_list args)
{
    /* The mode argument exists only when the flags call for it, and reading an absent one is
       undefined. O_TMPFILE is compared as a whole mask because it shares a bit with O_DIRECTORY: a
       plain directory open must not be taken for one that carries a mode. */
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        mode = (mode_t)va_arg(args, int);
    NLSUI_PATH(cpath, path, "openU16", "cpath");
    int fd = open64(cpath_p, flags, mode);
    if (fd >= 0 && __atomic_load_n(&u16_trace_level, __ATOMIC_RELAXED) > 15)
        nlsui_traceFopen(path, fd, "openU16", __FILE__, __LINE__);
    return fd;
}

int openU16(const CHAR_T* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    /* The path check may return early from vopenU16, but not from here, so va_end is reached in
       each case. */
    int fd = vopenU16(path, flags, args);
    va_end(args);
    return fd;
}

/* Fills the caller's buffer of size units or, when buffer is null, returns a new block that the
   caller must free. */
CHAR_T* getcwdU16(CHAR_T* buffer, size_t size)
{
    if (buffer != NULL) {
        char cpath[3 * MAX_PATH_LN];
        /* A UTF-16 unit takes at most three UTF-8 bytes, so a path that fits in size units fits in
           size * 3 bytes: for size 10, nine units need up to 27 bytes plus the terminator. The
           division keeps the multiplication from overflowing for a huge size. */
        size_t bytes = size > sizeof cpath / 3 ? sizeof cpath : size * 3;
        if (getcwd(cpath, bytes) == NULL)
            return NULL;
        size_t n = nlsui_Utf8sToU2s_checked(buffer, cpath, size, __FILE__, __LINE__, "getcwdU16",
                                            "buffer", "size");
        if (n == (size_t)-1)
            return NULL;
        /* A count equal to size means that the units filled the buffer and left no room for the
           terminator. */
        if (n == size) {
            errno = ERANGE;
            return NULL;
        }
        return buffer;
    }
    /* Given no buffer, the C library allocates the path itself, so this block has to be freed here
       on success and failure alike. */
    char* cpath = getcwd(NULL, size * 3);
    if (cpath == NULL)
        return NULL;
    CHAR_T* result = (CHAR_T*)malloc(size * sizeof(CHAR_T));
    if (result == NULL) {
        free(cpath);
        u16_malloc_error("getcwdU16", __FILE__, __LINE__);
        return NULL;
    }
    size_t n = nlsui_Utf8sToU2s_checked(result, cpath, size, __FILE__, __LINE__, "getcwdU16",
                                        "result", "size");
    free(cpath);
    if (n == (size_t)-1 || n == size) {
        if (n == size)
            errno = ERANGE;
        free(result);
        return NULL;
    }
    return result;
}

/* Static result of dlerrorU16, shared by all threads. */
static CHAR_T err_msgU[MAX_ERROR_LN];

CHAR_T* dlerrorU16(void)
{
    /* dlerror also clears the pending error, so a second call without a new failure returns NULL.
       The text returned here lasts until the next message is converted into the same array. */
    const char* text = dlerror();
    if (text == NULL)
        return NULL;
    size_t n = nlsui_Utf8sToU2s_checked(err_msgU, text, MAX_ERROR_LN, __FILE__, __LINE__, "dlerrorU16",
                                        "err_msgU", "MAX_ERROR_LN");
    if (n == (size_t)-1 || n == MAX_ERROR_LN)
        return NULL;
    return err_msgU;
}

/* Formats in UTF-8 and converts the result into a local array first, so the caller's buffer is
   written only once the whole text is known to fit. Returns the units without the terminator, or
   0. */
size_t strftimeU16(CHAR_T* buffer, size_t length, const CHAR_T* format, const struct tm* time)
{
    if (buffer == NULL || format == NULL)
        return 0;
    char cformat[MAX_FORMATSTR_LN];
    if (nlsui_arg(cformat, sizeof cformat, format, "strfctimeU16", "cformat", "MAX_FORMATSTR_LN",
                  __LINE__) < 0)
        return 0;
    char ctime[MAX_TIMESTR_LN];
    /* On 0 the content of ctime is unspecified and must not be converted. An empty result gives 0
       too and leaves the caller's buffer as it was. */
    if (strftime(ctime, sizeof ctime, cformat, time) == 0)
        return 0;
    CHAR_T wteststr[MAX_TIMESTR_LN];
    size_t n = Utf8sToU2s(wteststr, ctime, MAX_TIMESTR_LN);
    if (n == (size_t)-1) {
        u16_utf8conv_error(wteststr, (const unsigned char*)ctime, MAX_TIMESTR_LN, __FILE__, __LINE__,
                           "strftimeU16");
        return 0;
    }
    if (n == MAX_TIMESTR_LN) {
        u16_array_short("MAX_TIMESTR_LN", "strftimeU16", "wteststr", __FILE__, __LINE__);
        return 0;
    }
    /* The terminator needs a unit as well: 10 units require a length of 11. A length of 0 always
       ends here. */
    if (n >= length)
        return 0;
    memcpy(buffer, wteststr, (n + 1) * sizeof(CHAR_T));
    return n;
}

/* Static result of nlsui_ecvt, shared by all threads. */
static char buffer[510];

/* Takes the digits and the exponent from printf's "e" form. For 1234.5 with 3 digits the text is
   "+1.23e+03", which gives "123", decpt 4 and sign 0. */
char* nlsui_ecvt(double value, int digits, int* decpt, int* sign)
{
    /* The field is digits + 7 wide, so 502 digits make 509 characters, and the terminator fills
       the 510 bytes. */
    if (digits > 502)
        digits = 502;
    /* The "+" flag forces a sign and "-" puts the padding at the end, so text[0] is the sign and
       the number starts at text + 1. */
    char text[sizeof buffer];
    if (digits >= 1)
        snprintf(text, sizeof text, "%-+#*.*e", digits + 7, digits - 1, value);
    else
        snprintf(text, sizeof text, "%-+#*.*e", 8, 0, value);
    *sign = text[0] == '-';
    /* This case has to leave before the search for 'e' below, which "inf" and "nan" do not
       contain. */
    if (!isfinite(value)) {
        /* Not settled by the ecvt contract: the spelled-out name. */
        size_t n = strcspn(text + 1, " ");
        memcpy(buffer, text + 1, n);
        buffer[n] = 0;
        *decpt = 0;
        return buffer;
    }
    size_t n = 0;
    const char* p = text + 1;
    char* e = strchr(text, 'e');
    /* Stopping at e keeps the exponent's digits out of the result. With digits below 1 nothing is
       copied, but decpt is still set. */
    for (; digits >= 1 && p < e && n < (size_t)digits; ++p)
        if (*p >= '0' && *p <= '9') /* the point is the locale's */
            buffer[n++] = *p;
    /* The "e" form has one digit before its point, hence the exponent plus one: e+03 gives 4 and
       e-03 gives -2. Zero is set apart, as it would give 1. */
    buffer[n] = 0;
    *decpt = value == 0.0 ? 0 : atoi(e + 1) + 1;
    return buffer;
}

CHAR_T* nlsui_cast_raw2uc(void* address, const CHAR_T* file, int line)
{
    /* A UTF-16 unit needs an even address, so the lowest bit decides. */
    if (((uintptr_t)address & 1) == 0)
        return (CHAR_T*)address;
    char fileC[MAX_FILENAME_LN] = "";
    if (file != NULL)
        nlsui_U2sToUtf8s_checked(fileC, file, sizeof fileC, __FILE__, __LINE__, "nlsui_cast_raw2uc",
                                 "fileC", "MAX_FILENAME_LN");
    fileC[sizeof fileC - 1] = 0;
    char message[612];
    snprintf(message, sizeof message, "ERROR: Casting an odd adress to QEV_UTF16* in file %s, line %d\n",
             fileC, line);
    fputs(message, stderr);
    /* The message is printed in either case. Only the exact value "0" lets the odd address
       through; unset or anything else ends in NULL. */
    const char* check = getenv("QEVCASTRAW2UCCHK");
    if (check != NULL && strcmp(check, "0") == 0)
        return (CHAR_T*)address;
    /* The caller gets an error to handle instead of a process that ends. */
    errno = EFAULT;
    return NULL;
}

/* ---- argument arrays --------------------------------------------------- */

int nlsui_freeenvironU(CHAR_T** array)
{
    /* The walk relies on the null entry at the end, which also makes a partly filled array from
       nlsui_alloc_wcsarBase valid here. */
    if (array != NULL) {
        for (CHAR_T** p = array; *p != NULL; ++p)
            free(*p);
        free(array);
    }
    return 1;
}

/* Converts count strings into a null-terminated array to be released with nlsui_freeenvironU. With
   usage 0 one invalid string fails the whole call; with usage 1 it is dropped. */
CHAR_T** nlsui_alloc_wcsarBase(int count, char** strings, int usage)
{
    static const char* const names[] = {"Command Line Conversion", "Environment Conversion"};
    /* usage indexes names below, so it is checked before any use. */
    if (usage != 0 && usage != 1) {
        u16_internalErrorMsg(__FILE__, __LINE__);
        errno = EINVAL;
        return NULL;
    }
    if (strings == NULL || count < 0)
        return NULL;
    /* Zeroed entries keep the array terminated at each step, so it can be freed halfway through. */
    CHAR_T** array = (CHAR_T**)calloc((size_t)count + 1, sizeof *array);
    if (array == NULL) {
        u16_malloc_error(names[usage], __FILE__, __LINE__);
        return NULL;
    }
    int out = 0;
    for (int i = 0; i < count; ++i) {
        /* A UTF-8 byte never yields more than one UTF-16 unit (three bytes make one, four make
           two), so the byte count plus a terminator is enough. */
        size_t bytes = strlen(strings[i]);
        CHAR_T* wide = (CHAR_T*)malloc((bytes + 1) * sizeof(CHAR_T));
        if (wide == NULL) {
            nlsui_freeenvironU(array);
            u16_malloc_error(names[usage], __FILE__, __LINE__);
            return NULL;
        }
        if (Utf8sToU2s(wide, strings[i], bytes + 1) == (size_t)-1) {
            u16_utf8conv_error(wide, (const unsigned char*)strings[i], bytes + 1, __FILE__, __LINE__,
                               names[usage]);
            /* This string is not in the array yet, so freeing the array would miss it. */
            free(wide);
            if (usage == 0) {
                nlsui_freeenvironU(array);
                errno = EILSEQ;
                return NULL;
            }
            continue; /* an environment entry that is not UTF-8 is left out */
        }
        /* out falls behind i after a dropped entry. Storing at i would leave a null gap that
           readers take for the end. */
        array[out++] = wide;
    }
    return array;
}

CHAR_T** nlsui_alloc_wcsar(int count, char** strings)
{
    return nlsui_alloc_wcsarBase(count, strings, 0);
}

CHAR_T** nlsui_alloc_env(char** environment)
{
    if (environment == NULL)
        return NULL;
    int count = 0;
    while (environment[count] != NULL)
        ++count;
    return nlsui_alloc_wcsarBase(count, environment, 1);
}

CHAR_T** nlsui_getenvironU(void)
{
    /* The result is a copy: later changes to the environment do not show in it. */
    return nlsui_alloc_env(environ);
}

/* ---- reporters ---------------------------------------------------------- */

void nlsui_malloc_error(const char* function, const char* file, int line)
{
    u16_malloc_error(function, file, line);
}

int nlsui_utf8conv_error(CHAR_T* dest, const char* src, size_t length, const char* file, int line,
                         const char* function)
{
    return u16_utf8conv_error(dest, (const unsigned char*)src, length, file, line, function);
}

void nlsui_array_short(const char* constant, const char* function, const char* array,
                       const char* file, int line)
{
    u16_array_short(constant, function, array, file, line);
}

void nlsui_internalErrorMsg(const char* file, int line)
{
    u16_internalErrorMsg(file, line);
}

void nlsui_set_trace(u16_trace_func_t function, unsigned int level)
{
    u16_set_trace(function, level);
}

void nlsui_traceFopen(const CHAR_T* path, int descriptor, const char* function, const char* file,
                      int line)
{
    size_t len = strlenU16(path);
    /* Keeps the last 80 units, where the file name stands: a path of 100 units starts at its unit
       20. With the terminator this fills narrow exactly. */
    const CHAR_T* tail = len > 80 ? path + len - 80 : path;
    char narrow[81];
    size_t n = 0;
    /* Only the low byte of each unit is kept, so characters beyond Latin-1 appear as others in the
       trace: U+0141 becomes 'A'. */
    for (; tail[n] != 0; ++n)
        narrow[n] = (char)(tail[n] & 0xFF);
    narrow[n] = 0;
    u16_traceFopen(narrow, descriptor, function, file, line);
}
