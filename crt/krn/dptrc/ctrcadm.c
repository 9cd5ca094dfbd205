/* Kernel trace administration: trace files of the process and of threads,
   components and their levels, parameters, the logging setting, the program
   header and log lines to the trace and to the system log. */
#define _GNU_SOURCE
#include "crt/krn/dptrc/dptrci.h"

#include "crt/i18n/qevu16/nlsui.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Set once CTrcLastComp registers, after which register_component refuses further components.
   Closing the process stream in CTrcFileClose clears it again. */
static bool ct_no_new_comps;
/* Holds the component list that CTrcSwitch hands back through previous_components. The caller gets
   a pointer into this buffer, so the next such call overwrites the text. Its size must stay above
   CTRC_ACT_MIN_SIZE, or CTrcActComps answers "illegal parameter". */
static char istr[2010];
static CT_RSLGW1PARAM ct_rslgw1param;
static CT_RSLGWRI2 ct_rslgwri2;
static CT_STRFCPY ct_strfcpy;

/* CTRC_LOG_MESSAGE counts the terminator, so a log message keeps at most 99 characters.
   CTRC_RSLG_RECORD is the sum of the field widths that the system log functions fill, so a changed
   field offset must still add up to 64. */
enum { CTRC_ACT_MIN_SIZE = 2000, CTRC_LOG_MESSAGE = 100, CTRC_RSLG_RECORD = 64 };

/* ---- Files of the process ---- */

/* Opens a trace file. New files are created readable by the owner only,
   since a trace may carry data of the traced process. */
static FILE* open_trace_file(const char* name, const char* mode)
{
    /* The open flags are derived from the stdio mode, because fdopen neither creates nor truncates
       a file. For example, "w" gives O_WRONLY with O_TRUNC, and "a+" gives O_RDWR with O_APPEND.
       O_CLOEXEC keeps the descriptor out of programs started by exec. */
    int flags = O_CLOEXEC | O_CREAT;
    flags |= strchr(mode, '+') != NULL ? O_RDWR : O_WRONLY;
    if (mode[0] == 'w')
        flags |= O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_APPEND;
    int fd = open(name, flags, 0600);
    if (fd < 0)
        return NULL;
    FILE* fp = fdopen(fd, mode);
    /* No stream took over the descriptor, so it has to be closed here or it would leak. */
    if (fp == NULL)
        close(fd);
    return fp;
}

/* Returns a pointer into name, just behind the last slash or backslash: "/tmp/x/trc1" gives
   "trc1". A name without a separator is returned whole. */
static const char* base_name(const char* name)
{
    const char* result = name;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            result = p + 1;
    return result;
}

/* Opens a trace file and writes its header. With an output function installed no file is opened
   and output_stream stands in for it. A failed open reports to stderr and returns stderr, so
   callers cannot detect the failure by a null result. */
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
    /* The header is left out when an output function is installed and the level is below 2; a real
       file gets it at every level. */
    if (!(output_func != NULL && ct_level < 2)) {
        CTrcILock();
        CTrcIPrintf(fp, "\n---------------------------------------------------\n");
        CTrcIPrintf(fp, "trc file: \"%s\", trc level: %d, release: \"%s\"\n", base_name(name), ct_level, "720");
        CTrcIPrintf(fp, "---------------------------------------------------\n");
        CTrcIFlush(fp);
        CTrcIUnlock();
    }
    return fp;
}

/* Opens a trace file and makes it the process stream if there is none yet. Later calls still open
   and return their file, but leave ctrc_fp and ct_level as they are. Mode 1 overwrites the file,
   other modes append. */
FILE* CTrcInit(const char* file, int mode, int level)
{
    CTrcInitMutex();
    CTrcILock();
    /* Must come before CTrcOpen, which prints ct_level in the header and uses it to decide whether
       to write one. */
    if (ctrc_fp == NULL)
        ct_level = level;
    FILE* fp = CTrcOpen(file, mode == 1 ? "w" : "a");
    if (ctrc_fp == NULL)
        ctrc_fp = fp;
    CTrcIGetThrAdm();
    CTrcIUnlock();
    return fp;
}

/* Adopts an already open stream as the process stream if there is none. Unlike CTrcInit it sets
   ct_level in either case, and it returns the given stream even when another one stays in place. */
FILE* CTrcSetFp(FILE* stream, int level)
{
    CTrcInitMutex();
    ct_level = level;
    CTrcILock();
    if (ctrc_fp == NULL)
        ctrc_fp = stream;
    CTrcIGetThrAdm();
    CTrcIUnlock();
    return stream;
}

/* Tells whether this module may close or truncate the stream. While an output function is
   installed CTrcOpen hands out output_stream instead of a file it opened, so nothing is closed
   then. */
static bool closable(FILE* fp) { return fp != NULL && fp != stderr && output_func == NULL; }

/* Empties the file behind a handle. A handle that cannot be translated or a stream that is not
   closable is left alone and still gives 0; -1 means that the seek or the truncation failed. */
int CTrcFileTrunc(FILE* hdl)
{
    int rc = 0;
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) == 0 && closable(fp)) {
        /* Buffered text is flushed first, since otherwise it would reach the file after the
           truncation. Going back to offset 0 keeps the next write from leaving a gap at the start
           of the file. */
        fflush(fp);
        if (fseek(fp, 0, SEEK_SET) != 0 || ftruncate(fileno(fp), 0) != 0)
            rc = -1;
    }
    CTrcIUnlock();
    return rc;
}

/* Closes the stream behind a handle and drops the references to it first. The result is 0 even for
   a handle that cannot be translated. */
int CTrcFileClose(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    int kind = CTrcIClassify(hdl, &entry);
    FILE* fp;
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) == 0) {
        /* Closing the process stream also discards all component entries by resetting
           next_free_comp, so handles from CTrcNewComp and CTrcThrOpen must not be used afterwards.
           Registration is open again for the next process stream. */
        if (fp != NULL && fp == ctrc_fp) {
            ctrc_fp = NULL;
            next_free_comp = 1;
            ct_no_new_comps = false;
        }
        if (kind == CTRC_HDL_COMP) {
            CTRCTHRADM* record = CTrcIGetThrAdm();
            /* The calling thread's record must not keep a pointer to a stream that is about to be
               closed, as later trace output would use it. */
            if (record != NULL && record->fp_priv == fp)
                record->fp_priv = NULL; /* closed below */
            CTrcIFreeThrAdm();
        }
        if (closable(fp))
            fclose(fp);
    }
    CTrcIUnlock();
    return 0;
}

/* ---- Thread trace files ---- */

/* A level-1 line of the trace's own on the process stream. */
static void own_message(const char* text)
{
    if (ct_level >= 1 && ctrc_fp != NULL)
        CTrcIOwnLine(ctrc_fp, text);
}

/* Gives the calling thread a trace file of its own. The returned handle is the address of a
   ctrcadm entry cast to FILE*, not a stdio stream, so it may go to the trace functions but not to
   stdio. Returns NULL when the component table is full. */
FILE* CTrcThrOpen(const char* file, int mode, int level)
{
    CTrcInitMutex();
    CTrcILock();
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        return NULL;
    }
    /* The slot is reserved under the lock, so that another thread cannot take it while the file is
       opened below with the lock released. */
    CTRCADM* entry = &ctrcadm[next_free_comp++];
    memset(entry, 0, sizeof *entry);
    CTrcIUnlock();

    FILE* fp = CTrcOpen(file, mode == 1 ? "w" : "a");

    CTrcILock();
    CTRCTHRADM* record = CTrcIGetThrAdm();
    /* Component letter 0 marks the entry as a thread file. CTrcActComps, set_all_levels and
       CTrcSwitch skip such entries, so switching components does not change their level. */
    entry->compid = 0;
    entry->level = level;
    entry->indent = 0;
    entry->func = NULL;
    entry->thr_adm = record;
    if (record != NULL) {
        record->fp_priv = fp;
        /* INT_MAX is also what CTrcThrGetTraceLevel reports while no thread level has been set.
           The times start at 0 here, whereas CTrcThrClose sets them to -1. */
        record->level = INT_MAX;
        record->last_worldtime = 0;
        record->last_timeval.tv_sec = 0;
        record->last_timeval.tv_usec = 0;
        record->last_sizecheck_time = 0;
    }
    CTrcIUnlock();
    return (FILE*)entry;
}

/* Closes the file of the thread that opened the handle, found through entry->thr_adm, so the
   caller may be a different thread. A second close finds fp_priv empty and returns -1. The table
   entry itself stays in use. */
int CTrcThrClose(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    int rc = -1;
    if (CTrcIClassify(hdl, &entry) != CTRC_HDL_COMP) {
        own_message("CTrcThrClose: wrong handle\n");
    } else if (entry->thr_adm == NULL || entry->thr_adm->fp_priv == NULL) {
        own_message("CTrcThrClose: illegal handle\n");
    } else {
        CTRCTHRADM* record = entry->thr_adm;
        if (closable(record->fp_priv))
            fclose(record->fp_priv);
        record->fp_priv = NULL;
        record->last_worldtime = -1;
        record->last_timeval.tv_sec = -1;
        record->last_timeval.tv_usec = -1;
        record->last_sizecheck_time = -1;
        rc = 0;
    }
    CTrcIUnlock();
    return rc;
}

/* The handle is checked to be a component entry, but the level goes into the calling thread's
   record, not into that of the thread that opened the handle. */
int CTrcThrSetTraceLevel(FILE* hdl, int level)
{
    CTrcILock();
    CTRCADM* entry;
    int rc = -1;
    if (CTrcIClassify(hdl, &entry) != CTRC_HDL_COMP) {
        own_message("CTrcThrClose: wrong handle\n");
    } else {
        CTRCTHRADM* record = CTrcIGetThrAdm();
        if (record == NULL) {
            own_message("CTrcThrClose: illegal handle\n");
        } else {
            record->level = level;
            /* This switch is process-wide: from here on CTrcThrGetTraceLevel reads the records
               instead of answering INT_MAX. */
            thr_spec_trace = true;
            rc = 0;
        }
    }
    CTrcIUnlock();
    return rc;
}

int CTrcThrGetTraceLevel(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    int rc = -1;
    if (CTrcIClassify(hdl, &entry) != CTRC_HDL_COMP) {
        own_message("CTrcThrClose: wrong handle\n");
    } else if (!thr_spec_trace) {
        rc = INT_MAX;
    } else {
        CTRCTHRADM* record = CTrcIGetThrAdm();
        if (record == NULL)
            own_message("CTrcThrClose: illegal handle\n");
        else
            rc = record->level;
    }
    CTrcIUnlock();
    return rc;
}

/* ---- Components ---- */

static int min_int(int a, int b) { return a < b ? a : b; }

/* Tells the hook functions their effective level, the smaller of the component's level and
   ct_level. With component level 3 and ct_level 1 the hook gets 1. A null entry means every
   registered component. */
void CTrcCallHook(CTRCADM* entry)
{
    /* Callers such as register_component and CTrcSwitch already hold the lock, so it has to be
       recursive. The hooks run with the lock held. */
    CTrcILock();
    int first = 1, end = next_free_comp;
    if (entry != NULL) {
        /* The range comes from the entry itself and not from next_free_comp, because
           register_component calls this before it has counted the new entry. */
        first = (int)(entry - ctrcadm);
        end = first + 1;
    }
    for (int i = first; i < end; ++i) {
        CTRCADM* e = &ctrcadm[i];
        if (e->func == NULL)
            continue;
        if (ct_level > 1 && tf != NULL) {
            CTrcIPrintf(tf, "Calling hook function for component '%c'\n", e->compid);
            CTrcIFlush(tf);
        }
        e->func(min_int(e->level, ct_level));
    }
    CTrcIUnlock();
}

/* Shared body of CTrcNewComp and CTrcLastComp. On failure the handle becomes NULL if registration
   has ended, and stderr if there is no process stream or no free slot. On success it is the table
   entry cast to FILE*. */
static int register_component(char compid, FILE** hdl, CT_HOOK_FUNC func, bool last)
{
    CTrcInitMutex();
    CTrcILock();
    if (ct_no_new_comps) {
        if (ct_level >= 1 && ctrc_fp != NULL) {
            CTrcSaveLocation(__FILE__, __LINE__);
            DpTrcErr(ctrc_fp, "CTrcNewComp called after CTrcLastComp");
        }
        *hdl = NULL;
        CTrcIUnlock();
        return -1;
    }
    if (last)
        ct_no_new_comps = true;
    if (ctrc_fp == NULL) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: not initialized\n");
        *hdl = stderr;
        return -1;
    }
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        *hdl = stderr;
        return -1;
    }
    CTRCADM* entry = &ctrcadm[next_free_comp];
    entry->compid = (char)toupper((unsigned char)compid);
    entry->thr_adm = CTrcIGetThrAdm();
    entry->indent = 0;
    /* Component M starts at level 3, the others at 1. The hook call below passes this value
       limited by ct_level. */
    entry->level = entry->compid == 'M' ? 3 : 1;
    entry->func = func;
    *hdl = (FILE*)entry;
    CTrcCallHook(entry);
    ++next_free_comp;
    CTrcIUnlock();
    return 0;
}

int CTrcNewComp(char compid, FILE** hdl, CT_HOOK_FUNC func) { return register_component(compid, hdl, func, false); }

int CTrcLastComp(char compid, FILE** hdl, CT_HOOK_FUNC func) { return register_component(compid, hdl, func, true); }

/* Describes the active components as text: an upper-case letter for a level above 1, a lower-case
   one for level 1, nothing for level 0. "all" means everything at level 1 and "All" everything
   above it. The result can be fed back to CTrcSwitch with operation 3. The size must exceed
   CTRC_ACT_MIN_SIZE. */
char* CTrcActComps(char* buffer, int size)
{
    if (size <= CTRC_ACT_MIN_SIZE) {
        if (buffer != NULL && size > 0)
            snprintf(buffer, (size_t)size, "illegal parameter");
        /* Without a usable buffer the result is a string literal, which the caller must not write
           to. */
        return buffer != NULL && size > 0 ? buffer : (char*)"illegal parameter";
    }
    CTrcILock();
    int at_one = 0, above = 0, off = 0;
    for (int i = 1; i < next_free_comp; ++i) {
        if (ctrcadm[i].compid == 0)
            continue;
        if (ctrcadm[i].level == 0)
            ++off;
        else if (ctrcadm[i].level > 1)
            ++above;
        else
            ++at_one;
    }
    size_t pos = 0;
    buffer[0] = 0;
    if (off == 0 && above == 0) {
        strcpy(buffer, "all");
    } else if (off == 0 && at_one == 0) {
        strcpy(buffer, "All");
    } else {
        bool list_high = true, list_low = true;
        if (off == 0) {
            /* All active, levels mixed: name the smaller group. */
            list_high = above < at_one;
            /* With A, B and C at level 1 and M at 3, above is 1 and at_one is 3, so the text
               becomes "all, M". With A at 1 and B and M at 3 it becomes "All, a". When some
               component is off, both flags stay true and every active letter is listed. */
            list_low = !list_high;
            strcpy(buffer, list_high ? "all, " : "All, ");
            pos = 5;
        }
        for (int i = 1; i < next_free_comp && pos + 1 < (size_t)size; ++i) {
            char c = ctrcadm[i].compid;
            int level = ctrcadm[i].level;
            if (c == 0 || level == 0)
                continue;
            if (level > 1 && list_high)
                buffer[pos++] = (char)toupper((unsigned char)c);
            else if (level <= 1 && list_low)
                buffer[pos++] = (char)tolower((unsigned char)c);
        }
        buffer[pos] = 0;
    }
    CTrcIUnlock();
    return buffer;
}

int CTrcPrintAct(void)
{
    CTrcILock();
    if (ctrc_fp == NULL) {
        CTrcIUnlock();
        return -1;
    }
    /* A local buffer is needed, because CTrcSwitch may just have filled istr for its caller and
       calls this function before it returns. */
    char text[sizeof istr];
    CTrcActComps(text, (int)sizeof text);
    CTrcIPrintf(ctrc_fp, "*\n*  ACTIVE TRACE LEVEL           %d\n", ct_level);
    CTrcIPrintf(ctrc_fp, "*  ACTIVE TRACE COMPONENTS      %s\n*\n", text);
    CTrcIFlush(ctrc_fp);
    CTrcIUnlock();
    return 0;
}

static void set_all_levels(int level)
{
    for (int i = 1; i < next_free_comp; ++i)
        if (ctrcadm[i].compid != 0)
            ctrcadm[i].level = level;
}

/* Changes component levels and the process level together. The low seven bits of mode select the
   operation: 2 lowers the named components, 3 also turns off those not named, other values just
   raise or set the named ones. Bit 0x80 makes level the value for upper-case letters and derives
   ct_level from the result. Returns -1 without a process stream or when "all" or "All" comes with
   an operation other than 3. */
int CTrcSwitch(const char* components, int mode, int level, char** previous_components, int* previous_level)
{
    CTrcInitMutex();
    CTrcILock();
    if (ctrc_fp == NULL) {
        CTrcIUnlock();
        return -1;
    }
    /* The old state has to be captured before any level changes below. */
    if (previous_components != NULL)
        *previous_components = CTrcActComps(istr, (int)sizeof istr);
    if (previous_level != NULL)
        *previous_level = ct_level;

    bool set_levels = (mode & 0x80) != 0;
    int operation = mode & 0x7f;
    const char* text = components;
    int largest = -1;
    if (text != NULL) {
        if (strncmp(text, "All", 3) == 0) {
            if (operation != 3) {
                CTrcIUnlock();
                return -1;
            }
            set_all_levels(set_levels ? level : 3);
            text += 3;
            /* The prefix has set every component, so the remaining letters are exceptions to it.
               Operation 1 leaves the components not named alone, where 3 would turn them off
               again. "all, M" thus puts all at level 1 and then M at 3. */
            operation = 1;
        }
        if (strncmp(text, "all", 3) == 0) {
            if (operation != 3) {
                CTrcIUnlock();
                return -1;
            }
            set_all_levels(1);
            text += 3;
            operation = 1;
        }
        for (int i = 1; i < next_free_comp; ++i) {
            CTRCADM* entry = &ctrcadm[i];
            char upper = entry->compid;
            if (upper == 0)
                continue;
            /* Lower case is tested first and wins if a letter occurs in both cases. It means level
               1, or off for operation 2. Upper case means the high level, or back to 1 for
               operation 2. */
            if (strchr(text, tolower((unsigned char)upper)) != NULL)
                entry->level = operation == 2 ? 0 : 1;
            else if (strchr(text, upper) != NULL)
                entry->level = operation == 2 ? 1 : (set_levels ? level : 3);
            else if (operation == 3)
                entry->level = 0;
            if (entry->level > largest)
                largest = entry->level;
        }
    }
    if (set_levels) {
        /* ct_level caps what the hooks are told, so it follows the highest component level. Mode
           0x83 with "aM" and level 2 gives A 1, M 2 and the rest 0, hence ct_level 2. With no
           component registered largest stays -1 and ct_level is kept. */
        int wanted = text != NULL ? largest : level;
        if (wanted >= 0)
            ct_level = wanted;
    } else if (level >= 0) {
        ct_level = level;
    }
    if (components != NULL || level >= 0)
        CTrcPrintAct();
    /* The hooks run last, since the level they receive depends on both the component levels and
       ct_level. */
    CTrcCallHook(NULL);
    CTrcIUnlock();
    return 0;
}

/* ---- Parameters ---- */

int CTrcSetParam(FILE* hdl, CTRC_PAR key, ...)
{
    CTrcInitMutex();
    CTrcILock();
    CTRCADM* entry;
    bool component = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP;
    /* Accepts a component handle or the process stream. NULL is excluded separately, as it would
       equal ctrc_fp while there is no process stream. */
    if (!component && (hdl == NULL || hdl != ctrc_fp)) {
        CTrcIUnlock();
        return -1;
    }
    va_list args;
    va_start(args, key);
    int rc = -1;
    if (key == CTP_FILEP) {
        if (ct_level >= 1)
            CTrcIOwnLine(hdl, "CTrcSetParam: cannot set the filepointer.\n");
    } else if (key == CTP_HOOKFUNC) {
        /* The type of the variable argument depends on the key: a hook function for CTP_HOOKFUNC
           and an int for CTP_LEVEL. A caller passing another type gets undefined behaviour. */
        CT_HOOK_FUNC func = va_arg(args, CT_HOOK_FUNC);
        if (!component) {
            CTrcIUnlock();
            va_end(args);
            if (ct_level >= 1) {
                DpLock();
                CTrcSaveLocation(__FILE__, __LINE__);
                DpTrcErr(hdl, "CTrcSetParam: Wrong handle\n");
                DpUnlock();
            }
            return -1;
        }
        entry->func = func;
        CTrcCallHook(entry);
        rc = 0;
    } else if (key == CTP_LEVEL) {
        int value = va_arg(args, int);
        /* The notice is written under the old process level: a switch from 1 to 0 is still
           recorded, one from 0 to 2 is not. */
        if (ct_level >= 1) {
            char line[64];
            snprintf(line, sizeof line, "* SWITCH TRC-LEVEL to %d\n", value);
            CTrcIOwnLine(hdl, "*\n");
            CTrcIOwnLine(hdl, line);
            CTrcIOwnLine(hdl, "*\n");
        }
        if (component) {
            entry->level = value;
            CTrcCallHook(entry);
        } else {
            ct_level = value;
            CTrcCallHook(NULL);
        }
        rc = 0;
    }
    va_end(args);
    CTrcIUnlock();
    return rc;
}

/* The caller's result must point to the type that belongs to the key: FILE* for CTP_FILEP,
   CT_HOOK_FUNC for CTP_HOOKFUNC, int for CTP_LEVEL. It is written just when 0 is returned. */
int CTrcGetParam(FILE* hdl, CTRC_PAR key, void* result)
{
    CTrcInitMutex();
    CTrcILock();
    CTRCADM* entry;
    bool component = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP;
    int rc = -1;
    if (key == CTP_FILEP) {
        if (ctrc_fp != NULL) {
            /* The calling thread's own file takes precedence over the process stream, whichever
               handle was passed. */
            CTRCTHRADM* record = CTrcIGetThrAdm();
            *(FILE**)result = record != NULL && record->fp_priv != NULL ? record->fp_priv : ctrc_fp;
            rc = 0;
        }
    } else if (key == CTP_HOOKFUNC) {
        if (component) {
            *(CT_HOOK_FUNC*)result = entry->func;
            rc = 0;
        } else if (ct_level >= 1) {
            CTrcSaveLocation(__FILE__, __LINE__);
            DpTrcErr(hdl, "CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n");
        }
    } else if (key == CTP_LEVEL) {
        if (ctrc_fp != NULL) {
            *(int*)result = component ? min_int(entry->level, ct_level) : ct_level;
            rc = 0;
        }
    }
    CTrcIUnlock();
    return rc;
}

/* ---- Logging setting ---- */

int CTrcGetLoggingInfo(const char* text, ctrc_logging_info* result)
{
    if (text == NULL)
        return -1;
    char copy[129];
    /* The text is cut to 128 characters and copied, because strtok_r writes into the string it
       splits. */
    size_t n = strnlen(text, 128);
    memcpy(copy, text, n);
    copy[n] = 0;
    strtoupperR(copy);

    const char* separators = ", ";
    char* save = NULL;
    char* token = strtok_r(copy, separators, &save);
    if (token == NULL)
        return -1;
    if (strcmp(token, "OFF") == 0) {
        if (result != NULL)
            result->active = false;
        return 0;
    }
    if (strcmp(token, "ON") != 0)
        return -1;
    token = strtok_r(NULL, separators, &save);
    /* The digit test rejects signs: strtoull would accept "-1" and wrap it to a huge value. */
    if (token == NULL || !isdigit((unsigned char)*token))
        return -1;
    /* strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
       would be mistaken for one. */
    errno = 0;
    char* end;
    unsigned long long size = strtoull(token, &end, 10);
    if (errno == ERANGE)
        return -1;
    char unit = *end;
    /* The unit may follow the digits directly or as its own token: "10M" and "10 M" both give 10 *
       1048576 = 10485760 bytes. A size without a unit is rejected. */
    if (!isalpha((unsigned char)unit)) {
        token = strtok_r(NULL, separators, &save);
        if (token == NULL)
            return -1;
        unit = *token;
    }
    unsigned long long factor = unit == 'K' ? 1024ULL : unit == 'M' ? 1048576ULL : 0;
    /* Dividing the limit instead of multiplying the size avoids overflow in the check itself. */
    if (factor == 0 || size > (unsigned long long)LLONG_MAX / factor)
        return -1;
    token = strtok_r(NULL, separators, &save);
    bool global_reset = token != NULL && strcmp(token, "GLOBAL=ON") == 0;
    if (result != NULL) {
        result->active = true;
        result->max_filesize = (ctrc_file_size_t)(size * factor);
        result->global_reset = global_reset;
    }
    return 0;
}

/* ---- Indentation ---- */

static int clamp_indent(long long value) { return value < 0 ? 0 : value > INT_MAX ? INT_MAX : (int)value; }

int CTrcSetGlobalIndent(int n)
{
    CTrcILock();
    for (int i = 1; i < next_free_comp; ++i)
        ctrcadm[i].indent = clamp_indent(n);
    CTrcIUnlock();
    return 0;
}

int CTrcChangeGlobalIndent(int delta)
{
    CTrcILock();
    for (int i = 1; i < next_free_comp; ++i)
        ctrcadm[i].indent = clamp_indent((long long)ctrcadm[i].indent + delta);
    CTrcIUnlock();
    return 0;
}

/* A handle that is not a component entry has no indentation and is ignored, still with result 0. */
int CTrcSetHdlIndent(FILE* hdl, int n)
{
    CTrcILock();
    CTRCADM* entry;
    if (CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP)
        entry->indent = clamp_indent(n);
    CTrcIUnlock();
    return 0;
}

int CTrcChangeHdlIndent(FILE* hdl, int delta)
{
    CTrcILock();
    CTRCADM* entry;
    if (CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP)
        entry->indent = clamp_indent((long long)entry->indent + delta);
    CTrcIUnlock();
    return 0;
}

/* ---- Program header ---- */

int CTrcPrintPgmHeaderExt2(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                           const char* sid, const char* profile)
{
    CTrcInitMutex();
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) != 0 || (view.compid != 0 && view.complev < EntLev) ||
        (fp == NULL && output_func == NULL)) {
        CTrcIUnlock();
        return -1;
    }
    /* Component M gives the prefix "M "; without a letter the first byte becomes the terminator
       and the prefix is empty. */
    char prefix[3] = {view.compid, ' ', 0};
    if (view.compid == 0)
        prefix[0] = 0;
    if (sysno != NULL)
        CTrcIPrintf(fp, "%ssysno      %s\n", prefix, sysno);
    if (sid != NULL)
        CTrcIPrintf(fp, "%ssid        %s\n", prefix, sid);
    CTrcIPrintf(fp, "%ssystemid   %d (%s)\n", prefix, 390, "AMD/Intel x86_64 with Linux");
    CTrcIPrintf(fp, "%srelno      %d\n", prefix, relno);
    CTrcIPrintf(fp, "%spatchlevel %d\n", prefix, patchlevel);
    CTrcIPrintf(fp, "%spatchno    %d\n", prefix, patchno);
    CTrcIPrintf(fp, "%sintno      %d\n", prefix, intno);
    CTrcIPrintf(fp, "%smake       %s, %s%s, %s%s\n", prefix, "multithreaded", "ASCII", ", 64 bit", "optimized", "");
    if (profile != NULL)
        CTrcIPrintf(fp, "%sprofile    %s\n", prefix, profile);
    CTrcIPrintf(fp, "%spid        %d\n", prefix, (int)getpid());
    CTrcIPrintf(fp, "%s\n", prefix);
    CTrcIFlush(fp);
    CTrcIUnlock();
    return 0;
}

int CTrcPrintPgmHeaderExt(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                          const char* sid)
{
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, sysno, sid, NULL);
}

int CTrcPrintPgmHeader(FILE* hdl, int relno, int patchlevel, int patchno, int intno)
{
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, NULL, NULL, NULL);
}

/* ---- Log lines in the trace ---- */

/* Writes the head of a log line: a time line, the thread number, the
   component letter and the indentation. Returns false when the handle may
   not be written. */
static bool log_head(FILE* hdl, FILE** fp)
{
    CTRCHDLINFO view;
    if (CTrcTransHdl2(hdl, fp, &view, NULL) != 0 || (view.compid != 0 && view.complev < 1) ||
        (*fp == NULL && output_func == NULL))
        return false;
    DpITrcTime(hdl, CTRC_FL_THR);
    char head[128];
    size_t pos = CTrcIThrNumber(head, sizeof head);
    if (view.compid != 0)
        pos += (size_t)snprintf(head + pos, sizeof head - pos, "%c  ", view.compid);
    /* Each indentation level takes two blanks. The bound stops a large indentation at the end of
       the head buffer. */
    for (int i = 0; i < view.indent && pos + 3 < sizeof head; ++i) {
        head[pos++] = ' ';
        head[pos++] = ' ';
    }
    CTrcIWrite(*fp, head, pos);
    return true;
}

void DpELogErr(FILE* hdl, const char* id, const char* fmt, ...)
{
    CTrcILock();
    FILE* fp;
    if (log_head(hdl, &fp)) {
        char message[CTRC_LINE_SIZE];
        va_list args;
        va_start(args, fmt);
        vsnprintf(message, sizeof message, fmt, args);
        va_end(args);
        /* savloc holds the file name in its first 12 characters and the line number behind them,
           so the location must be saved before a log call. The id takes exactly three places: "A1"
           is printed as " A1" and longer ids are cut. */
        CTrcIPrintf(fp, "***LOG %3.3s=> %s [%-12.12s %.5s]\n", id, message, savloc, savloc + 12);
        CTrcIFlush(fp);
    }
    CTrcIUnlock();
}

/* Formats a log message into 100 characters and reduces every run of
   blanks to one blank. */
static void format_log_message(char* message, const char* fmt, va_list args)
{
    /* The cut to 99 characters comes before the blanks are reduced. The reduction works in place,
       which is possible because out cannot overtake in: "a   b" becomes "a b". */
    vsnprintf(message, CTRC_LOG_MESSAGE, fmt, args);
    size_t out = 0;
    for (size_t in = 0; message[in] != 0; ++in) {
        if (message[in] == ' ' && out > 0 && message[out - 1] == ' ')
            continue;
        message[out++] = message[in];
    }
    message[out] = 0;
}

/* Common body of DpELog and DpELogFun; a null function selects the short form without function and
   reason. The line goes to tf, or to stderr while tf is not set. */
static void log_line(const char* id, const char* function, const char* reason, const char* fmt, va_list args)
{
    char message[CTRC_LOG_MESSAGE];
    format_log_message(message, fmt, args);
    CTrcILock();
    FILE* fp;
    FILE* hdl = tf != NULL ? tf : stderr;
    if (log_head(hdl, &fp)) {
        if (function == NULL)
            CTrcIPrintf(fp, "***LOG %3.3s=> %s [%-12.12s %.5s]\n", id, message, savloc, savloc + 12);
        else
            CTrcIPrintf(fp, "***LOG %3.3s=> %s, %s (%s) [%-12.12s %.5s]\n", id, function, reason, message, savloc,
                        savloc + 12);
        CTrcIFlush(fp);
    }
    CTrcIUnlock();
}

void DpELog(const char* id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_line(id, NULL, NULL, fmt, args);
    va_end(args);
}

void DpELogFun(const char* id, const char* function, const char* reason, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_line(id, function, reason, fmt, args);
    va_end(args);
}

/* ---- System log ---- */

void CTrcHookRslg(CT_RSLGW1PARAM parameter_writer, CT_RSLGWRI2 record_writer, CT_STRFCPY fixed_copy)
{
    CTrcILock();
    ct_rslgw1param = parameter_writer;
    ct_rslgwri2 = record_writer;
    ct_strfcpy = fixed_copy;
    CTrcIUnlock();
}

int CTrcRslgw1param(const char* parameter, int length, ...)
{
    if (ct_rslgw1param == NULL)
        return 0;
    va_list args;
    va_start(args, length);
    int rc = ct_rslgw1param(parameter, length, args);
    va_end(args);
    return rc;
}

/* Copies text into a blank-padded field without terminator. */
static void put_field(char* field, size_t width, const char* text)
{
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
    memset(field + n, ' ', width - n);
}

/* The file-name and line-number parts of the saved location. */
static void put_location_fields(char* modulname, char* line)
{
    put_field(modulname, 8, savloc);
    put_field(line, 4, savloc + 12);
}

static int format_slog_message(char* message, const char* fmt, va_list args)
{
    /* The blanks remain behind the terminator that vsnprintf writes, and slog_message relies on
       them to fill up its record. */
    memset(message, ' ', CTRC_LOG_MESSAGE);
    int n = vsnprintf(message, CTRC_LOG_MESSAGE, fmt, args);
    if (n < 0)
        n = 0;
    /* vsnprintf returns the length the full text would have had, so a cut message must be brought
       back to the 99 characters really stored. */
    if (n > CTRC_LOG_MESSAGE - 1)
        n = CTRC_LOG_MESSAGE - 1;
    return n;
}

/* Up to 52 characters fit in front of the location: 52 + 8 + 4 = 64, sent as type 108. A longer
   message takes the whole record as type 32, without a location and cut after 64 characters. */
static void slog_message(const char* id, char* message, int length)
{
    char record[CTRC_RSLG_RECORD];
    if (length <= 52) {
        char text[53];
        memcpy(text, message, (size_t)length);
        text[length] = 0;
        ct_strfcpy(record, text, 52);
        put_location_fields(record + 52, record + 60);
        ct_rslgwri2(108, id, record);
    } else {
        /* The rest of the 100 characters is blank filled. Records of
           type 32 also carry texts, so this one is terminated too. */
        char text[CTRC_RSLG_RECORD + 1];
        /* Replaces the terminator, so that a message of 55 characters is followed by nine blanks
           up to 64. */
        message[length] = ' ';
        memcpy(text, message, CTRC_RSLG_RECORD);
        text[CTRC_RSLG_RECORD] = 0;
        ct_rslgwri2(32, id, text);
    }
}

void DpSLog(const char* id, const char* fmt, ...)
{
    if (ct_rslgwri2 == NULL || ct_strfcpy == NULL)
        return;
    /* Keeps errno as the caller had it, whatever the formatting and the record writer do to it. */
    int saved_errno = errno;
    char message[CTRC_LOG_MESSAGE];
    va_list args;
    va_start(args, fmt);
    int length = format_slog_message(message, fmt, args);
    va_end(args);
    slog_message(id, message, length);
    errno = saved_errno;
}

void DpSLogFun(const char* id, const char* function, const char* reason, const char* fmt, ...)
{
    if (ct_rslgwri2 == NULL || ct_strfcpy == NULL)
        return;
    char message[CTRC_LOG_MESSAGE];
    va_list args;
    va_start(args, fmt);
    int length = format_slog_message(message, fmt, args);
    va_end(args);
    /* The record holds 38 characters of message, 7 each of function and reason, and 12 of
       location, again 64. A longer message goes to DpSLog without function and reason; "%s" keeps
       percent signs in it from being read as formats. */
    if (length > 38) {
        DpSLog(id, "%s", message);
        return;
    }
    char record[CTRC_RSLG_RECORD];
    char text[39];
    memcpy(text, message, (size_t)length);
    text[length] = 0;
    ct_strfcpy(record, text, 38);
    put_field(record + 38, 7, function != NULL ? function : "");
    put_field(record + 45, 7, reason != NULL ? reason : "");
    put_location_fields(record + 52, record + 60);
    ct_rslgwri2(109, id, record);
}

/* Unlike DpSLog this takes a handle and is silent for a component below level 1. It needs just the
   record writer, as it builds the text without the fixed copy. */
void DpSLogErr(FILE* hdl, const char* id, const char* fmt, ...)
{
    if (ct_rslgwri2 == NULL)
        return;
    CTRCHDLINFO view;
    FILE* fp;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) != 0 || (view.compid != 0 && view.complev < 1))
        return;
    char text[CTRC_LOG_MESSAGE + 1];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, CTRC_LOG_MESSAGE, fmt, args);
    va_end(args);
    if (n < 0)
        return;
    size_t length = strlen(text);
    /* The location gets what room the message leaves, and the whole text stays within 99
       characters. After 90 characters of message 9 of the location fit; after 99 the size is 1 and
       just the terminator is written. */
    snprintf(text + length, sizeof text - 1 - length, " [%-12.12s %.5s]", savloc, savloc + 12);
    ct_rslgwri2(32, id, text);
}
