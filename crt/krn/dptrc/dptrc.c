/* Kernel trace: handle resolution, the line writers (plain, error, warning,
   error number, time) and the file-size limit. */
#define _GNU_SOURCE
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"
#include "crt/flat/contloct.h"
#include "crt/i18n/qevu16/nlsui.h"
#include "crt/krn/rscp/strf.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int ct_level = 0;
/* Level of the text being written. DpITrc lets a component's line through only if the component's
   level is at least this value, so code that changes it must hold the lock and restore it. */
int EntLev = 2;
/* Governs time lines: 0 or less writes none, 1 gives whole seconds, and a larger value is a number
   of lines per second, limited to 10 by DpITrcTime. */
int ct_time_res = 1;
/* Source location for the error suffix: 12 characters of file name, then the line number from
   position 12 on. */
char savloc[32];
FILE* tf = NULL;
/* When set, this function receives the output in place of the streams, and a writer can then work
   without a stream. */
CT_OUTPUT_FUNC output_func = NULL;
void* output_info = NULL;
FILE* output_stream = NULL;
CT_CONTEXTINFO_HOOK_FUNC contextinfo_hook_func = NULL;
void* contextinfo_hook_ctx = NULL;
bool dpTrcHidingActive = true;

FILE* ctrc_fp = NULL;
CTRCADM ctrcadm[CTRC_MAX_COMPS];
/* Entry 0 of the table is never a valid handle, so numbering starts at 1. */
int next_free_comp = 1;
bool thr_spec_trace = false;
THR_RECMTX_TYPE ctrcadm_mtx;

static int init_done;
static pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;
/* 1 while the lock is held through DpLock; read by the context hook test. */
static volatile int dptrc_recursion_count;
/* Created on first use by CTrcIGetThrAdm, under the lock. */
static THR_KEY_TYPE ctrc_key = THR_INVALID_KEY;

/* Values of 0 and below switch the size check off; -1 marks that no limit is set. */
static ctrc_file_size_t ctrc_max_file_size = -1;
static CT_FILESIZE_HOOK_FUNC ctrc_file_size_hook;

/* Line buffer; buffer of the trace's own formatted messages for the output
   function; buffer in which 7-bit text is formatted. Shared by all threads
   and used only under the trace lock. */
static char scratch[CTRC_LINE_SIZE];
/* CTrcIPrintf needs its own buffer because it is called for notices while scratch already holds
   the head of an unfinished line. */
static char scratch2[CTRC_LINE_SIZE];
static char scratch_A7[CTRC_LINE_SIZE];

static time_t last_worldtime;
static struct timeval last_timeval;
static time_t last_check_time;
/* Together with newline_written this tells DpITrc whether the next text continues an open line of
   the same component. */
static char last_compid;
static bool newline_written = true;

enum { CTRC_MAX_INDENT = 31, CTRC_MAX_FMT = 1024, CTRC_CONTEXT_SIZE = 512, CTRC_ERRTEXT_MAX = 256 };
/* Room kept free behind an error message for the location suffix. */
enum { CTRC_SUFFIX_ROOM = 64 };
static const char ctrc_warning[] = "*** WARNING => ";

/* ---- Lock ---- */

bool CTrcInitMutex(void)
{
    /* The acquire load pairs with the release store below: a thread that sees 1 also sees the
       finished mutex, and skips init_mutex from then on. */
    if (__atomic_load_n(&init_done, __ATOMIC_ACQUIRE))
        return true;
    pthread_mutex_lock(&init_mutex);
    /* Checked again under init_mutex, as another thread may have set up the lock in the meantime;
       a second initialization could hit a mutex already in use. */
    if (!__atomic_load_n(&init_done, __ATOMIC_RELAXED)) {
        ThrRecMtxInit(&ctrcadm_mtx, "dptrace");
        __atomic_store_n(&init_done, 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&init_mutex);
    return true;
}

int CTrcInitLib(void)
{
    CTrcInitMutex();
    return 0;
}

void CTrcILock(void)
{
    CTrcInitMutex();
    ThrRecMtxLock(&ctrcadm_mtx);
}

void CTrcIUnlock(void) { ThrRecMtxUnlock(&ctrcadm_mtx); }

/* Like CTrcILock, but it also marks the lock as held for DpTrcGetRecursionCount. Calls must be
   paired with DpUnlock. */
int DpLock(void)
{
    CTrcInitMutex();
    __atomic_store_n(&dptrc_recursion_count, 1, __ATOMIC_RELAXED);
    int rc = ThrRecMtxLock(&ctrcadm_mtx);
    /* Stored again after the wait, since the previous owner's DpUnlock sets the mark to 0 just
       before it releases the lock. */
    __atomic_store_n(&dptrc_recursion_count, 1, __ATOMIC_RELAXED);
    return rc;
}

int DpUnlock(void)
{
    /* Cleared while the lock is still held; after the release it could wipe out the mark of the
       next owner. */
    __atomic_store_n(&dptrc_recursion_count, 0, __ATOMIC_RELAXED);
    return ThrRecMtxUnlock(&ctrcadm_mtx);
}

int DpTrcGetRecursionCount(void) { return __atomic_load_n(&dptrc_recursion_count, __ATOMIC_RELAXED); }

int CTrcSaveLocation(const char* file, int line)
{
    const char* name = file != NULL ? file : "";
    const char* slash = strrchr(name, '/');
    if (slash != NULL)
        name = slash + 1;
    /* The name is padded or cut to exactly 12 characters so that the number always starts at
       savloc + 12, where the error lines read it. For "a/dptrc.c" and 42 this gives "dptrc.c",
       five blanks and "42". */
    return sprintf_sRFB(savloc, sizeof savloc, "%-12.12s%d", name, line);
}

/* Formats in the C locale and reports the characters really stored: 0 when all fit, -2 when the
   text was cut, -1 on an error. A text of 150 characters in a buffer of 100 gives -2 and length
   99. */
int DpTrcVSprintfU(char* buffer, size_t size, const char* fmt, va_list args, int* length)
{
    int rc = crt_vsnprintf_clocale(buffer, size, fmt, args);
    if (rc < 0) {
        *length = 0;
        return -1;
    }
    if ((size_t)rc >= size) {
        *length = size > 0 ? (int)size - 1 : 0;
        return -2;
    }
    *length = rc;
    return 0;
}

/* ---- Output sink ---- */

void CTrcIWrite(FILE* fp, const char* text, size_t length)
{
    if (length == 0)
        return;
    if (output_func != NULL)
        output_func(text, length, output_info);
    else if (fp != NULL)
        fwrite(text, 1, length, fp);
}

void CTrcIPrintf(FILE* fp, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (output_func != NULL) {
        int n = crt_vsnprintf_clocale(scratch2, sizeof scratch2, fmt, args);
        /* The formatter returns the full length even when it had to cut, so the length passed on
           is limited to what scratch2 holds. */
        if (n > 0)
            output_func(scratch2, (size_t)n < sizeof scratch2 ? (size_t)n : sizeof scratch2 - 1, output_info);
    } else if (fp != NULL) {
        /* Numbers in the trace keep the C locale's form; the application's locale is restored
           right after the call. */
        CrtCLocaleScope cLocale = crt_clocale_enter();
        vfprintf(fp, fmt, args);
        crt_clocale_leave(cLocale);
    }
    va_end(args);
}

void CTrcIFlush(FILE* fp)
{
    if (output_func == NULL && fp != NULL)
        fflush(fp);
}

size_t CTrcIThrNumber(char* buffer, size_t size)
{
    char id[32];
    THR_ID_TYPE self = ThrGetCurrentId();
    if (self == (THR_ID_TYPE)~(uintptr_t)0)
        strcpy(id, "???");
    else
        ThrId2Str(id, self);
    int n = snprintf(buffer, size, "[Thr %2s] ", id);
    if (n < 0)
        return 0;
    /* Returns the characters stored, not those wanted, so that callers can add the result to their
       position and stay inside the buffer. */
    return (size_t)n < size ? (size_t)n : size - 1;
}

/* ---- Handles and per-thread records ---- */

int CTrcIClassify(FILE* hdl, CTRCADM** entry)
{
    *entry = NULL;
    if (hdl == NULL)
        return CTRC_HDL_STDERR;
    /* A component handle is the address of an entry of ctrcadm passed off as a FILE pointer, so
       the address range tells it from a real stream. Anything outside the table is taken as a
       stream. */
    uintptr_t address = (uintptr_t)hdl;
    uintptr_t table = (uintptr_t)ctrcadm;
    if (address < table || address >= table + sizeof ctrcadm)
        return CTRC_HDL_STREAM;
    uintptr_t offset = address - table;
    size_t index = offset / sizeof(CTRCADM);
    /* Inside the table only the exact start of an entry from 1 up to next_free_comp - 1 is a
       handle. Other addresses are stale and must not reach the C library as a stream. */
    if (offset % sizeof(CTRCADM) != 0 || index == 0 || index >= (size_t)next_free_comp)
        return CTRC_HDL_STALE;
    *entry = &ctrcadm[index];
    return CTRC_HDL_COMP;
}

/* Releases a thread's record. It is registered as the key's destructor in CTrcIGetThrAdm and is
   also called directly by CTrcIFreeThrAdm. */
static void free_thr_adm(void* record)
{
    if (record == NULL)
        return;
    CTrcILock();
    /* A thread trace file still open when its thread ends is closed with
       the record. */
    FILE* own = ((CTRCTHRADM*)record)->fp_priv;
    if (own != NULL && own != stderr && output_func == NULL)
        fclose(own);
    /* Entries that still point to this record are cleared before it is freed, so that no component
       keeps a dangling pointer. */
    for (int i = 1; i < CTRC_MAX_COMPS; ++i)
        if (ctrcadm[i].thr_adm == record)
            ctrcadm[i].thr_adm = NULL;
    CTrcIUnlock();
    free(record);
}

/* Returns the calling thread's record and creates it on first use. The result is NULL when the
   key, the memory or the key's value cannot be had, so callers must check it. */
CTRCTHRADM* CTrcIGetThrAdm(void)
{
    CTrcILock();
    CTRCTHRADM* record = NULL;
    if (ctrc_key != THR_INVALID_KEY || ThrKeyGet(&ctrc_key, free_thr_adm) == THR_ERR_OK) {
        record = (CTRCTHRADM*)ThrKeyVarGet(&ctrc_key);
        if (record == NULL) {
            /* Zeroed memory matters: the time fields start at 0 and not at -1, so a new thread
               keeps its own times instead of the shared ones. */
            record = (CTRCTHRADM*)calloc(1, sizeof *record);
            if (record != NULL && ThrKeyVarSet(&ctrc_key, record) != THR_ERR_OK) {
                /* A record that could not be attached to the thread would never be found again, so
                   it is freed at once. */
                free(record);
                record = NULL;
            }
        }
    }
    CTrcIUnlock();
    return record;
}

void CTrcIFreeThrAdm(void)
{
    CTrcILock();
    if (ctrc_key != THR_INVALID_KEY) {
        void* record = ThrKeyVarGet(&ctrc_key);
        if (record != NULL) {
            /* The slot is emptied first, so that no later lookup in this thread returns the freed
               record; the next request creates a new one. */
            ThrKeyVarSet(&ctrc_key, NULL);
            free_thr_adm(record);
        }
    }
    CTrcIUnlock();
}

/* Turns a handle into the stream to write to and a view of the component's settings. Returns -1
   with a NULL stream only for a stale handle; a NULL stream with 0 means that no trace file is
   open. */
int CTrcTransHdl2(FILE* hdl, FILE** fp, CTRCHDLINFO* view, CTRCTHRADM** thr_adm)
{
    CTrcILock();
    CTRCADM* entry;
    int kind = CTrcIClassify(hdl, &entry);
    int rc = 0;
    /* With a real stream or stderr the view stays zero, and compid 0 tells the writers to skip
       level check and head. */
    memset(view, 0, sizeof *view);
    if (thr_adm != NULL)
        *thr_adm = NULL;
    switch (kind) {
    case CTRC_HDL_STDERR:
        *fp = stderr;
        break;
    case CTRC_HDL_COMP: {
        CTRCTHRADM* record = CTrcIGetThrAdm();
        if (record == NULL && ctrc_fp != NULL)
            CTrcIPrintf(ctrc_fp, "CTrcIGetThrAdm: ThrKeyVarGet failed\n");
        *fp = record != NULL && record->fp_priv != NULL ? record->fp_priv : ctrc_fp;
        if (thr_adm != NULL)
            *thr_adm = record;
        view->compid = entry->compid;
        view->complev = entry->level;
        view->indent = entry->indent;
        break;
    }
    /* A stale handle is reported in the common trace file, if one is open, and not written to. */
    case CTRC_HDL_STALE:
        if (ctrc_fp != NULL)
            CTrcIPrintf(ctrc_fp,
                        "ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
                        "         hdl                      =%p\n"
                        "         ctrcadm                  =%p\n"
                        "         next_free_comp           =%d\n"
                        "         ctrcadm + next_free_comp =%p\n",
                        (void*)hdl, (void*)ctrcadm, next_free_comp, (void*)(ctrcadm + next_free_comp));
        *fp = NULL;
        rc = -1;
        break;
    default:
        *fp = hdl;
        break;
    }
    CTrcIUnlock();
    return rc;
}

int CTrcTransHdl(FILE* hdl, FILE** fp, char* compid, int* level)
{
    CTRCHDLINFO view;
    int rc = CTrcTransHdl2(hdl, fp, &view, NULL);
    if (compid != NULL)
        *compid = view.compid;
    if (level != NULL)
        *level = view.complev;
    return rc;
}

FILE* CTrcFp(FILE* hdl)
{
    FILE* fp;
    CTRCHDLINFO view;
    CTrcTransHdl2(hdl, &fp, &view, NULL);
    return fp;
}

int CTrcCompLev(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    /* Handles that are not components have no level of their own and report 3. */
    int level = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP ? entry->level : 3;
    CTrcIUnlock();
    return level;
}

/* Resolves a handle for a writer and applies the level rules. Returns false
   when nothing may be written. */
static bool resolve_for_write(FILE* hdl, int min_level, bool thread_rule, FILE** fp, CTRCHDLINFO* view,
                              CTRCTHRADM** thr_adm, bool* component)
{
    CTRCADM* entry;
    CTrcILock();
    *component = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP;
    CTrcIUnlock();
    /* The stream is resolved before the level rules because they need the view and the thread's
       record. */
    if (CTrcTransHdl2(hdl, fp, view, thr_adm) != 0)
        return false;
    /* The caller sets the threshold: DpITrc passes EntLev, while errors and time lines pass 1 and
       are dropped only for components at level 0. */
    if (view->compid != 0 && view->complev < min_level)
        return false;
    /* With thread-specific tracing on, the thread's own level must reach EntLev as well. A thread
       without a record is not filtered. */
    if (thread_rule && thr_spec_trace && *component && *thr_adm != NULL && (*thr_adm)->level < EntLev)
        return false;
    /* An output function is enough by itself, so fp may be NULL after a successful return. */
    return *fp != NULL || output_func != NULL;
}

/* ---- Size check ---- */

static void check_file_size(FILE* hdl, FILE* fp, CTRCTHRADM* thr_adm)
{
    if (ctrc_max_file_size <= 0 || output_func != NULL || fp == NULL)
        return;
    time_t now = time(NULL);
    /* A thread record whose time is -1 shares the common check time; otherwise each thread keeps
       its own interval. */
    time_t* last = thr_adm != NULL && thr_adm->last_sizecheck_time != -1 ? &thr_adm->last_sizecheck_time
                                                                         : &last_check_time;
    /* The file is looked at only when more than 10 seconds have passed: after a check at second
       100 the next one happens at 111 at the earliest. This spares an fstat on every line. */
    if (now <= *last + 10)
        return;
    *last = now;
    struct stat status;
    if (fstat(fileno(fp), &status) != 0)
        return;
    if ((ctrc_file_size_t)status.st_size > ctrc_max_file_size) {
        CTrcIPrintf(fp, "\nDpTrc: maximum file size reached: %lld\n", (long long)status.st_size);
        /* The hook runs with the trace lock held. */
        if (ctrc_file_size_hook != NULL)
            ctrc_file_size_hook(hdl, (ctrc_file_size_t)status.st_size);
    }
}

/* ---- Formatting ---- */

/* Formats a message of the given encoding into buffer (size bytes, room
   for the terminator included). Returns 0, -2 when the text was cut to
   size - 1 characters, -1 on a formatting error (message written). */
static int format_message(FILE* fp, int encoding, char* buffer, size_t size, const char* fmt, va_list args,
                          int* length)
{
    if (encoding == CTRC_ENC_UC) {
        int rc = DpTrcVSprintfU(buffer, size, fmt, args, length);
        if (rc == -1)
            CTrcIPrintf(fp, "*** ERROR => vsnprintfU err, errno=%d [%s %d]\n", errno, __FILE__, __LINE__);
        return rc;
    }
    if (encoding == CTRC_ENC_A7) {
        int n = crt_vsnprintf_clocale(scratch_A7, sizeof scratch_A7, fmt, args);
        scratch_A7[sizeof scratch_A7 - 1] = 0;
        if (n < 0) {
            *length = 0;
            CTrcIPrintf(fp, "*** ERROR => vsnprintf err, errno=%d [%s %d]\n", errno, __FILE__, __LINE__);
            return -1;
        }
        /* Taken from the buffer rather than from n, because n counts the full text even when
           scratch_A7 could hold only part of it. */
        size_t available = strlen(scratch_A7);
        int rc = 0;
        /* For a text of 150 characters and size 100 the result is -2 and 99 characters are kept. */
        if ((size_t)n >= size) {
            rc = -2;
            available = size > 0 ? size - 1 : 0;
        }
        if (available > size - 1)
            available = size - 1;
        scratch_A7[available] = 0;
        A7sToUcs(buffer, scratch_A7);
        *length = (int)available;
        return rc;
    }
    *length = 0;
    CTrcIPrintf(fp, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", encoding, __FILE__, __LINE__);
    return -1;
}

/* Appends text at pos, cut to fit, and returns the new end. The position must lie below size; the
   result does too, so calls can be chained. With size 10, pos 7 and five characters, two are
   copied and the result is 9. */
static size_t put_text(char* buffer, size_t pos, size_t size, const char* text)
{
    size_t n = strlen(text);
    if (pos + n >= size)
        n = pos < size - 1 ? size - 1 - pos : 0;
    memcpy(buffer + pos, text, n);
    buffer[pos + n] = 0;
    return pos + n;
}

static size_t put_blanks(char* buffer, size_t pos, size_t size, size_t count)
{
    if (pos + count >= size)
        count = pos < size - 1 ? size - 1 - pos : 0;
    memset(buffer + pos, ' ', count);
    buffer[pos + count] = 0;
    return pos + count;
}

/* Two blanks per indentation step, counted without overflow. */
static size_t indent_blanks(int indent)
{
    /* A negative indentation counts as none; the widening before the multiplication keeps large
       values from overflowing an int. */
    return indent > 0 ? 2 * (size_t)indent : 0;
}

/* Builds the start of a line: component letter, two blanks, the indentation and, if asked for, the
   thread number. Without a component the indentation is left out as well. */
static size_t put_head(char* buffer, size_t pos, size_t size, char compid, size_t blanks, bool thread)
{
    if (compid != 0) {
        char head[4] = {compid, ' ', ' ', 0};
        pos = put_text(buffer, pos, size, head);
        pos = put_blanks(buffer, pos, size, blanks);
    }
    if (thread && pos < size - 1)
        pos += CTrcIThrNumber(buffer + pos, size - pos);
    return pos;
}

/* ---- Plain lines ---- */

static bool ends_line(const char* text, size_t length)
{
    return (length >= 1 && text[length - 1] == '\n') ||
           (length >= 2 && text[length - 2] == '\n' && text[length - 1] == '\r');
}

/* Writes text line by line, repeating the head after every newline that
   is not the last character (nor followed only by a final carriage
   return). */
static void write_lines(FILE* fp, const char* text, size_t length, char compid, size_t blanks, bool thread)
{
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\n')
            continue;
        /* A newline at the very end needs no new head, since no text follows it in this call.
           "a\nb\n" is written as "a\n", the head, then "b\n". */
        bool last = i == length - 1 || (i == length - 2 && text[i + 1] == '\r');
        if (last)
            break;
        CTrcIWrite(fp, text + start, i + 1 - start);
        /* DpITrc limits the blanks to CTRC_MAX_INDENT, so this small buffer has room for letter,
           indentation and thread number. */
        char head[64 + 2 * CTRC_MAX_INDENT];
        size_t n = put_head(head, 0, sizeof head, compid, blanks, thread);
        CTrcIWrite(fp, head, n);
        start = i + 1;
    }
    CTrcIWrite(fp, text + start, length - start);
}

/* Core of the plain writers. It holds the lock from the level check to the last flush, because the
   shared buffers and the state of the open line are used throughout. */
static void DpITrc(FILE* hdl, int encoding, int flags, const char* fmt, va_list args)
{
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    CTRCTHRADM* thr_adm;
    bool component;
    if (!resolve_for_write(hdl, EntLev, true, &fp, &view, &thr_adm, &component)) {
        CTrcIUnlock();
        return;
    }
    if (flags & CTRC_FL_TIME)
        DpITrcTime(hdl, flags);

    size_t blanks = indent_blanks(view.indent);
    /* Plain lines stop indenting at 31 columns, that is from step 16 on; the error writers below
       use the full indentation. */
    if (blanks > CTRC_MAX_INDENT)
        blanks = CTRC_MAX_INDENT;
    size_t pos = 0;
    scratch[0] = 0;
    if (view.compid != 0) {
        /* Text from the same component after an unfinished line goes on in that line without a new
           head. If another component comes in between, the open line is ended with a newline
           first. */
        bool continues = last_compid == view.compid && !newline_written;
        if (!continues) {
            if (!newline_written)
                pos = put_text(scratch, pos, sizeof scratch, "\n");
            pos = put_head(scratch, pos, sizeof scratch, view.compid, blanks, false);
        }
    }
    if (flags & CTRC_FL_THR)
        pos += CTrcIThrNumber(scratch + pos, sizeof scratch - pos);

    int length;
    int rc = format_message(fp, encoding, scratch + pos, sizeof scratch - pos - 1, fmt, args, &length);
    /* format_message has already written its own notice, so only the flush and the unlock remain. */
    if (rc == -1) {
        CTrcIFlush(fp);
        CTrcIUnlock();
        return;
    }
    /* Heads are repeated per line only when there is something to repeat. Text for a plain stream
       without thread number goes out in one piece and leaves the open-line state alone. */
    if (view.compid != 0 || (flags & CTRC_FL_THR)) {
        CTrcIWrite(fp, scratch, pos);
        write_lines(fp, scratch + pos, (size_t)length, view.compid, blanks, (flags & CTRC_FL_THR) != 0);
        newline_written = ends_line(scratch + pos, (size_t)length);
        last_compid = view.compid;
    } else {
        CTrcIWrite(fp, scratch, pos + (size_t)length);
    }
    if (rc == -2)
        CTrcIPrintf(fp, "\n%sdata was truncated\n", ctrc_warning);
    CTrcIReportPatterns(hdl, fp, scratch);
    /* Flushed before the size check, because fstat sees only what has left the stream's buffer.
       The second flush covers the message that the check may add. */
    CTrcIFlush(fp);
    check_file_size(hdl, fp, thr_adm);
    CTrcIFlush(fp);
    CTrcIUnlock();
}

/* The public writers: each passes its encoding and line flags to one of the
   core writers below, with its own variable arguments (...) or with a copy
   of the caller's list (Var forms). */
#define TRACE_WRITER(name, core, encoding, flags)                                                          \
    void name(FILE* hdl, const char* fmt, ...)                                                             \
    {                                                                                                      \
        va_list args;                                                                                      \
        va_start(args, fmt);                                                                               \
        core(hdl, encoding, flags, fmt, args);                                                             \
        va_end(args);                                                                                      \
    }
/* The core uses up the list it gets, so it works on a copy and the caller may still use its own
   list afterwards. */
#define TRACE_WRITER_VAR(name, core, encoding, flags)                                                      \
    void name(FILE* hdl, const char* fmt, va_list args)                                                    \
    {                                                                                                      \
        va_list copy;                                                                                      \
        va_copy(copy, args);                                                                               \
        core(hdl, encoding, flags, fmt, copy);                                                             \
        va_end(copy);                                                                                      \
    }
#define PLAIN_WRITER(name, encoding, flags) TRACE_WRITER(name, DpITrc, encoding, flags)
#define PLAIN_WRITER_VAR(name, encoding, flags) TRACE_WRITER_VAR(name, DpITrc, encoding, flags)

/* In the names, NoThr drops the thread number, NoTi the time line, and A7 selects the 7-bit
   encoding. Each writer is one combination of encoding and flags, so a change in DpITrc affects
   all of them. */
PLAIN_WRITER(DpTrc, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR)
PLAIN_WRITER_VAR(DpTrcVar, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR)
PLAIN_WRITER(DpTrcNoThr, CTRC_ENC_UC, CTRC_FL_TIME)
PLAIN_WRITER_VAR(DpTrcNoThrVar, CTRC_ENC_UC, CTRC_FL_TIME)
PLAIN_WRITER(DpTrcNoTi, CTRC_ENC_UC, CTRC_FL_THR)
PLAIN_WRITER_VAR(DpTrcNoTiVar, CTRC_ENC_UC, CTRC_FL_THR)
PLAIN_WRITER(DpTrcNoTiNoThr, CTRC_ENC_UC, 0)
PLAIN_WRITER_VAR(DpTrcNoTiNoThrVar, CTRC_ENC_UC, 0)
PLAIN_WRITER(DpTrcA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR)
PLAIN_WRITER_VAR(DpTrcVarA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR)
PLAIN_WRITER_VAR(DpTrcA7Fmt, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR)
PLAIN_WRITER(DpTrcNoThrA7, CTRC_ENC_A7, CTRC_FL_TIME)
PLAIN_WRITER_VAR(DpTrcNoThrVarA7, CTRC_ENC_A7, CTRC_FL_TIME)
PLAIN_WRITER(DpTrcNoTiA7, CTRC_ENC_A7, CTRC_FL_THR)
PLAIN_WRITER_VAR(DpTrcNoTiVarA7, CTRC_ENC_A7, CTRC_FL_THR)
PLAIN_WRITER(DpTrcNoTiNoThrA7, CTRC_ENC_A7, 0)
PLAIN_WRITER_VAR(DpTrcNoTiNoThrVarA7, CTRC_ENC_A7, 0)

/* ---- Error, warning and error-number lines ---- */

/* Copies a format, cut to 1024 characters, without one final newline. */
static void copy_format(char* copy, const char* fmt)
{
    size_t n = strlen(fmt);
    if (n > CTRC_MAX_FMT)
        n = CTRC_MAX_FMT;
    memcpy(copy, fmt, n);
    copy[n] = 0;
    /* The final newline must go because the location, which brings its own newline, follows on the
       same line. */
    if (n > 0 && copy[n - 1] == '\n')
        copy[n - 1] = 0;
}

/* Appends name and line number from savloc, so CTrcSaveLocation has to run before the error
   writer. Returns the end of what was really stored, and nothing is added when the buffer is full. */
static size_t put_location(char* buffer, size_t pos, size_t size)
{
    if (pos >= size - 1)
        return pos;
    int n = snprintf(buffer + pos, size - pos, " [%-12.12s %.5s]\n", savloc, savloc + 12);
    if (n < 0)
        return pos;
    return (size_t)n < size - pos ? pos + (size_t)n : size - 1;
}

/* Core of the error and warning writers: head, marker, message, location and optional context are
   put together in scratch and written in one call. */
static void DpITrcErr(FILE* hdl, int encoding, int flags, const char* fmt, va_list args)
{
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    CTRCTHRADM* thr_adm;
    bool component;
    if (!resolve_for_write(hdl, 1, true, &fp, &view, &thr_adm, &component)) {
        CTrcIUnlock();
        return;
    }
    char context[CTRC_CONTEXT_SIZE];
    int context_length = 0;
    if (contextinfo_hook_func != NULL && DpTrcGetRecursionCount() < 2) {
        /* The length is passed both ways: the room in the buffer going in, the bytes used coming
           out. The hook is called before scratch is filled, as trace calls made from it would
           overwrite that buffer. */
        context_length = CTRC_CONTEXT_SIZE - 1;
        int rc = contextinfo_hook_func(1, context, &context_length);
        if (rc != 0) {
            CTrcIPrintf(fp, "\n%s contextinfo_hook_func failed %d\n", ctrc_warning, rc);
            context_length = 0;
        } else if (context_length < 0 || context_length > CTRC_CONTEXT_SIZE - 1) {
            context_length = 0;
        }
    }
    if (flags & CTRC_FL_TIME)
        DpITrcTime(hdl, flags);

    size_t blanks = indent_blanks(view.indent);
    size_t pos = put_head(scratch, 0, sizeof scratch, view.compid, blanks, (flags & CTRC_FL_THR) != 0);
    size_t head_length = pos;
    pos = put_text(scratch, pos, sizeof scratch, (flags & CTRC_FL_WARN) ? ctrc_warning : "*** ERROR => ");

    if (strlen(fmt) > CTRC_MAX_FMT)
        CTrcIPrintf(fp, "*** ERROR => Dptrc fmt string truncated\n");
    char format[CTRC_MAX_FMT + 1];
    copy_format(format, fmt);
    /* The message gets what is left after the suffix room, so even a text that is cut keeps its
       location. */
    size_t room = sizeof scratch - pos > CTRC_SUFFIX_ROOM ? sizeof scratch - pos - CTRC_SUFFIX_ROOM : 1;
    int length;
    int rc = format_message(fp, encoding, scratch + pos, room, format, args, &length);
    if (rc == -1) {
        CTrcIFlush(fp);
        CTrcIUnlock();
        return;
    }
    pos = put_location(scratch, pos + (size_t)length, sizeof scratch);
    if (context_length > 0 && sizeof scratch - pos > 80) {
        /* Repeat the head up to the thread number before the context, as
           much of it as the line buffer holds. */
        size_t repeated = head_length < sizeof scratch - 1 - pos ? head_length : sizeof scratch - 1 - pos;
        memmove(scratch + pos, scratch, repeated);
        pos += repeated;
        /* The context is added whole or not at all, with room kept for the newline that follows in
           either case. */
        if ((size_t)context_length + 1 < sizeof scratch - pos - 1) {
            memcpy(scratch + pos, context, (size_t)context_length);
            pos += (size_t)context_length;
        }
        pos = put_text(scratch, pos, sizeof scratch, "\n");
    }
    scratch[pos] = 0;
    CTrcIWrite(fp, scratch, pos);
    if (rc == -2)
        CTrcIPrintf(fp, "\n%sdata was truncated\n", ctrc_warning);
    CTrcIReportPatterns(hdl, fp, scratch);
    CTrcIFlush(fp);
    CTrcIUnlock();
}

#define ERROR_WRITER(name, encoding, flags) TRACE_WRITER(name, DpITrcErr, encoding, flags)
#define ERROR_WRITER_VAR(name, encoding, flags) TRACE_WRITER_VAR(name, DpITrcErr, encoding, flags)

ERROR_WRITER(DpTrcErr, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR)
ERROR_WRITER_VAR(DpTrcErrVar, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR)
ERROR_WRITER(DpTrcErrNoThr, CTRC_ENC_UC, CTRC_FL_TIME)
ERROR_WRITER(DpTrcErrA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR)
ERROR_WRITER(DpTrcErrNoThrA7, CTRC_ENC_A7, CTRC_FL_TIME)
ERROR_WRITER(DpTrcWarn, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR | CTRC_FL_WARN)
ERROR_WRITER_VAR(DpTrcWarnVar, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR | CTRC_FL_WARN)
ERROR_WRITER(DpTrcWarnNoThr, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_WARN)
ERROR_WRITER_VAR(DpTrcWarnNoThrVar, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_WARN)
ERROR_WRITER(DpTrcWarnA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR | CTRC_FL_WARN)
ERROR_WRITER(DpTrcWarnNoThrA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_WARN)

/* The C library's text for an error number, as the error-number lines and
   perrno show it. */
static const char* error_text(int number, char* buffer, size_t size)
{
    /* The trace keeps the C locale's texts whatever the application's
       language. */
    const CrtCLocaleScope cLocale = crt_clocale_enter();
    /* With _GNU_SOURCE this is the GNU form, which returns the text and may leave the buffer
       unused; only the returned pointer counts. */
    const char* text = strerror_r(number, buffer, size);
    crt_clocale_leave(cLocale);
    if (text == NULL)
        return "illegal errno";
    if (strlen(text) >= CTRC_ERRTEXT_MAX)
        return "error text too long";
    return text;
}

/* Core of the error-number writers. Unlike DpITrcErr it ignores the thread's level and asks for no
   context. */
static void DpISysErr(FILE* hdl, int encoding, int flags, const char* fmt, va_list args)
{
    /* Read before anything else, because locking and writing can change errno. It is restored on
       both ways out, so the caller can still test it after tracing. */
    int number = errno;
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    CTRCTHRADM* thr_adm;
    bool component;
    if (!resolve_for_write(hdl, 1, false, &fp, &view, &thr_adm, &component)) {
        CTrcIUnlock();
        errno = number;
        return;
    }
    if (flags & CTRC_FL_TIME)
        DpITrcTime(hdl, flags);
    size_t blanks = indent_blanks(view.indent);
    size_t pos = put_head(scratch, 0, sizeof scratch, view.compid, blanks, (flags & CTRC_FL_THR) != 0);
    pos = put_text(scratch, pos, sizeof scratch, "*** ERROR => ");
    char format[CTRC_MAX_FMT + 1];
    copy_format(format, fmt);
    /* Keeps 576 bytes (2 * 256 + 64) free behind the message, so that a long message cannot push
       out the error text and the location. */
    size_t room = sizeof scratch - pos > 2 * CTRC_ERRTEXT_MAX + CTRC_SUFFIX_ROOM
                      ? sizeof scratch - pos - 2 * CTRC_ERRTEXT_MAX - CTRC_SUFFIX_ROOM
                      : 1;
    int length;
    int rc = format_message(fp, encoding, scratch + pos, room, format, args, &length);
    if (rc != -1) {
        pos += (size_t)length;
        char text_buffer[2 * CTRC_ERRTEXT_MAX];
        int n = snprintf(scratch + pos, sizeof scratch - pos, " (%d: %s) [%-12.12s %.5s]\n", number,
                         error_text(number, text_buffer, sizeof text_buffer), savloc, savloc + 12);
        /* snprintf returns the wanted length; when the line was cut, the end is the last position
           of the buffer. */
        if (n > 0)
            pos = (size_t)n < sizeof scratch - pos ? pos + (size_t)n : sizeof scratch - 1;
        CTrcIWrite(fp, scratch, pos);
        if (rc == -2)
            CTrcIPrintf(fp, "\n%sdata was truncated\n", ctrc_warning);
    }
    CTrcIFlush(fp);
    CTrcIUnlock();
    errno = number;
}

#define SYSERR_WRITER(name, encoding, flags) TRACE_WRITER(name, DpISysErr, encoding, flags)

SYSERR_WRITER(DpSysErr, CTRC_ENC_UC, CTRC_FL_TIME | CTRC_FL_THR)
SYSERR_WRITER(DpSysErrNoThr, CTRC_ENC_UC, CTRC_FL_TIME)
SYSERR_WRITER(DpSysErrA7, CTRC_ENC_A7, CTRC_FL_TIME | CTRC_FL_THR)
SYSERR_WRITER(DpSysErrNoThrA7, CTRC_ENC_A7, CTRC_FL_TIME)

void perrno(FILE* hdl)
{
    /* Saved here and restored at the end, as in DpISysErr. The text is written without head or
       newline, so it can be added to a line the caller has begun, for example " (2: No such file
       or directory)". */
    int number = errno;
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    CTRCTHRADM* thr_adm;
    bool component;
    if (resolve_for_write(hdl, 1, false, &fp, &view, &thr_adm, &component)) {
        char buffer[2 * CTRC_ERRTEXT_MAX];
        const CrtCLocaleScope cLocale = crt_clocale_enter();
        const char* text = strerror_r(number, buffer, sizeof buffer);
        crt_clocale_leave(cLocale);
        if (text == NULL)
            CTrcIPrintf(fp, " (%d) - illegal errno", number);
        else if (strlen(text) >= CTRC_ERRTEXT_MAX)
            CTrcIPrintf(fp, " (%d) - error text too long", number);
        else
            CTrcIPrintf(fp, " (%d: %s)", number, text);
        CTrcIFlush(fp);
    }
    CTrcIUnlock();
    errno = number;
}

/* ---- Time lines ---- */

void DpITrcTime(FILE* hdl, int flags)
{
    static bool formatting; /* a time line is being formatted (re-entrance) */
    int saved_errno = errno;
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    CTRCTHRADM* thr_adm;
    bool component;
    /* The flag is set and tested under the lock, so only the thread that is formatting can find it
       set: a nested trace call then skips its time line instead of recursing. */
    if (ct_time_res <= 0 || formatting || !resolve_for_write(hdl, 1, false, &fp, &view, &thr_adm, &component)) {
        CTrcIUnlock();
        errno = saved_errno;
        return;
    }
    struct timeval now;
    struct tm broken;
    bool write = false;
    if (ct_time_res == 1) {
        now.tv_sec = time(NULL);
        now.tv_usec = 0;
        /* As with the size check, -1 in the thread's record selects the time shared by the
           process. */
        time_t* last = thr_adm != NULL && thr_adm->last_worldtime != -1 ? &thr_adm->last_worldtime
                                                                         : &last_worldtime;
        if (now.tv_sec != *last) {
            *last = now.tv_sec;
            write = true;
        }
    } else if (gettimeofday(&now, NULL) == 0) {
        /* The pause between two lines in microseconds: a resolution of 5 gives 200000, while 100
           would give 10000 and is raised to 100000. */
        long interval = 1000000L / ct_time_res;
        if (interval < 100000L)
            interval = 100000L;
        struct timeval* last = thr_adm != NULL && thr_adm->last_timeval.tv_sec != -1 ? &thr_adm->last_timeval
                                                                                       : &last_timeval;
        /* Within one second the microseconds are compared; a new second always allows a line, even
           if less than the interval has passed. */
        if (now.tv_sec != last->tv_sec || now.tv_usec - last->tv_usec >= interval) {
            *last = now;
            write = true;
        }
    }
    formatting = true;
    time_t seconds = now.tv_sec;
    /* Continuous local time, so that time lines never run backwards when
       daylight-saving time ends. */
    if (write && localtime_cont_r(seconds, &broken) != NULL) {
        char line[256];
        size_t pos = 0;
        /* At level 1 an empty line sets the time off from the text before it; for a component that
           empty line carries the component letter too. */
        if (CTrcILevel() == 1) {
            if (view.compid != 0)
                pos += (size_t)snprintf(line, sizeof line, "%c  \n%c ", view.compid, view.compid);
            else
                pos = put_text(line, pos, sizeof line, "\n");
        } else if (view.compid != 0) {
            pos += (size_t)snprintf(line, sizeof line, "%c ", view.compid);
        }
        if (flags & CTRC_FL_THR)
            pos += CTrcIThrNumber(line + pos, sizeof line - pos);
        if (ct_time_res == 1) {
            char text[32];
            if (ThrAsctime(&broken, text) != NULL)
                snprintf(line + pos, sizeof line - pos, "%.24s\n", text);
            else
                snprintf(line + pos, sizeof line - pos, "ERROR IN THRASCTIME\n");
        } else {
            /* English day and month names whatever the application's locale. */
            const CrtCLocaleScope cLocale = crt_clocale_enter();
            size_t n = strftime(line + pos, sizeof line - pos, "%a %b %e %H:%M:%S", &broken);
            crt_clocale_leave(cLocale);
            /* The milliseconds come between the time and the year, so 123456 microseconds appear
               as ":123" before the year. That is why strftime writes only the first part. */
            snprintf(line + pos + n, sizeof line - pos - n, ":%03ld %4.4d\n", (long)(now.tv_usec / 1000),
                     broken.tm_year + 1900);
        }
        CTrcIWrite(fp, line, strlen(line));
        CTrcIFlush(fp);
    }
    formatting = false;
    CTrcIUnlock();
    errno = saved_errno;
}

void DpTrcTime(FILE* hdl) { DpITrcTime(hdl, CTRC_FL_THR); }

void DpTrcTimeNoThr(FILE* hdl) { DpITrcTime(hdl, 0); }

/* ---- Size limit ---- */

int DpTrcSetFileSizeHook(ctrc_file_size_t size, CT_FILESIZE_HOOK_FUNC func)
{
    CTrcILock();
    /* A negative size is stored as 0, which also disables the check; DpTrcGetFileSize thus returns
       -1 only while no limit has been set or after it was removed. */
    ctrc_max_file_size = size < 0 ? 0 : size;
    ctrc_file_size_hook = func;
    CTrcIUnlock();
    return 0;
}

int DpTrcRmFileSizeHook(void)
{
    CTrcILock();
    ctrc_file_size_hook = NULL;
    ctrc_max_file_size = -1;
    CTrcIUnlock();
    return 0;
}

ctrc_file_size_t DpTrcGetFileSize(void)
{
    CTrcILock();
    ctrc_file_size_t size = ctrc_max_file_size;
    CTrcIUnlock();
    return size;
}

/* ---- Output method and hooks ---- */

int CTrcSetOutputMethod(CT_OUTPUT_FUNC func, void* info)
{
    CTrcILock();
    /* Passing NULL returns the output to the streams. The info pointer is kept and handed to each
       call of the function, so what it points to must stay valid for as long as the function is
       set. */
    output_func = func;
    output_info = info;
    output_stream = stderr;
    CTrcIUnlock();
    return 0;
}

CT_OUTPUT_FUNC CTrcGetOutputFunc(void)
{
    CTrcILock();
    CT_OUTPUT_FUNC func = output_func;
    CTrcIUnlock();
    return func;
}

int CTrcSetContextInfoHook(CT_CONTEXTINFO_HOOK_FUNC func, void* context, int options)
{
    /* Options other than 0 are refused with 1, and the hook set before stays in place. */
    if (options != 0) {
        if (ctrc_fp != NULL)
            CTrcIPrintf(ctrc_fp, "CTrcSetInfoOutputFunc: option %d not supported.\n", options);
        return 1;
    }
    CTrcILock();
    contextinfo_hook_func = func;
    contextinfo_hook_ctx = context;
    CTrcIUnlock();
    return 0;
}

void CTrcSetTraceLevelFct(int level) { CTrcISetLevel(level); }

int CTrcGetTraceLevelFct(void) { return CTrcILevel(); }

void CTrcSetFpTf(FILE* stream)
{
    CTrcILock();
    tf = stream;
    CTrcIUnlock();
}

FILE* CTrcGetFpTf(void)
{
    CTrcILock();
    FILE* stream = tf;
    CTrcIUnlock();
    return stream;
}

/* The writers read the switch and the hiding flag under the lock. */
void CTrcThrResetTrace(void)
{
    CTrcILock();
    thr_spec_trace = false;
    CTrcIUnlock();
}

void CTrcSetHiding(bool flag)
{
    CTrcILock();
    dpTrcHidingActive = flag;
    CTrcIUnlock();
}

int CTrcSignal(FILE* stream, int signal)
{
    (void)stream;
    (void)signal;
    return 0;
}

void CTrcProcExit(void) {}

void RstrTrc(FILE* hdl, const char* fmt, ...)
{
    (void)hdl;
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    crt_vsnprintf_clocale(buffer, sizeof buffer, fmt, args);
    va_end(args);
}

void RstrTrcA7(FILE* hdl, const char* fmt, ...)
{
    (void)hdl;
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    crt_vsnprintf_clocale(buffer, sizeof buffer, fmt, args);
    va_end(args);
}

void CTrcIResetTime(void)
{
    CTrcILock();
    /* Zero differs from the present second, so the next time line that relies on the shared values
       is written at once. Times kept in thread records are not touched. */
    last_worldtime = 0;
    last_timeval.tv_sec = 0;
    last_timeval.tv_usec = 0;
    CTrcIUnlock();
}

/* Writes one of the trace's own lines without time or thread number. */
void CTrcIOwnLine(FILE* hdl, const char* text)
{
    CTrcILock();
    int saved = EntLev;
    /* Level 1 lets the line reach components from level 1 up, whatever level the caller was
       tracing at. The lock is held until the old value is back, so no other thread's writer works
       with the changed level. */
    EntLev = 1;
    /* The text goes through "%s" so that percent signs in it are not taken as conversions. */
    DpTrcNoTiNoThr(hdl, "%s", text);
    EntLev = saved;
    CTrcIUnlock();
}
