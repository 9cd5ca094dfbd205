/* Kernel trace files of the process: opening with the banner, the process
   stream, truncating and closing. */
#include "crt/krn/dptrc/dptrci.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* Opens a trace file with one of fopen's modes ("r", "w" or "a", each
   optionally with "+"); any other mode, null included, opens nothing, as
   fopen refuses it, and "r" creates no file. New files are created readable
   by the owner only, since a trace may carry data of the traced process. */
static FILE* open_trace_file(const char* name, const char* mode)
{
    if (mode == NULL || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return NULL;
    }
    bool update = strchr(mode, '+') != NULL;
    int flags = O_CLOEXEC;
    if (mode[0] == 'r')
        flags |= update ? O_RDWR : O_RDONLY;
    else
        flags |= O_CREAT | (update ? O_RDWR : O_WRONLY) | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    int fd = open(name, flags, 0600);
    if (fd < 0)
        return NULL;
    FILE* fp = fdopen(fd, mode);
    if (fp == NULL)
        close(fd);
    return fp;
}

static const char* base_name(const char* name)
{
    const char* result = name;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            result = p + 1;
    return result;
}

FILE* CTrcOpen(const char* name, const char* mode)
{
    CTrcIResetTime();
    if (name == NULL)
        return output_func != NULL ? output_stream : stderr;
    FILE* fp;
    if (output_func != NULL) {
        fp = output_stream;
    } else {
        fp = open_trace_file(name, mode);
        if (fp == NULL) {
            fprintf(stderr, "*** ERROR => CTrcOpen: fopen %s\n", name);
            fp = stderr;
        }
    }
    if (!(output_func != NULL && CTrcILevel() < 2)) {
        CTrcILock();
        CTrcIPrintf(fp, "\n---------------------------------------------------\n");
        CTrcIPrintf(fp, "trc file: \"%s\", trc level: %d, release: \"%s\"\n", base_name(name), CTrcILevel(), "720");
        CTrcIPrintf(fp, "---------------------------------------------------\n");
        CTrcIFlush(fp);
        CTrcIUnlock();
    }
    return fp;
}

FILE* CTrcInit(const char* file, int mode, int level)
{
    CTrcInitMutex();
    CTrcILock();
    if (ctrc_fp == NULL)
        CTrcISetLevel(level);
    FILE* fp = CTrcOpen(file, mode == 1 ? "w" : "a");
    if (ctrc_fp == NULL)
        ctrc_fp = fp;
    CTrcIGetThrAdm();
    CTrcIUnlock();
    return fp;
}

FILE* CTrcSetFp(FILE* stream, int level)
{
    CTrcInitMutex();
    CTrcISetLevel(level);
    CTrcILock();
    if (ctrc_fp == NULL)
        ctrc_fp = stream;
    CTrcIGetThrAdm();
    CTrcIUnlock();
    return stream;
}

bool CTrcIClosable(FILE* fp) { return fp != NULL && fp != stderr && output_func == NULL; }

int CTrcFileTrunc(FILE* hdl)
{
    int rc = 0;
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) == 0 && CTrcIClosable(fp)) {
        fflush(fp);
        if (fseek(fp, 0, SEEK_SET) != 0 || ftruncate(fileno(fp), 0) != 0)
            rc = -1;
    }
    CTrcIUnlock();
    return rc;
}

int CTrcFileClose(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    int kind = CTrcIClassify(hdl, &entry);
    FILE* fp;
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) == 0) {
        if (fp != NULL && fp == ctrc_fp) {
            ctrc_fp = NULL;
            CTrcIResetComps();
        }
        if (kind == CTRC_HDL_COMP) {
            CTRCTHRADM* record = CTrcIGetThrAdm();
            if (record != NULL && record->fp_priv == fp)
                record->fp_priv = NULL; /* closed below */
            CTrcIFreeThrAdm();
        }
        if (CTrcIClosable(fp))
            fclose(fp);
    }
    CTrcIUnlock();
    return 0;
}
