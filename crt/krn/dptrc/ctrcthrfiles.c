/* Kernel trace files of single threads and their thread-specific levels. */
#include "crt/krn/dptrc/dptrci.h"

#include <limits.h>
#include <string.h>

/* A level-1 line of the trace's own on the process stream. */
static void own_message(const char* text)
{
    if (CTrcILevel() >= 1 && ctrc_fp != NULL)
        CTrcIOwnLine(ctrc_fp, text);
}

/* Whether a handle is a component handle; another kind is reported. */
static bool thread_handle(FILE* hdl, CTRCADM** entry)
{
    if (CTrcIClassify(hdl, entry) == CTRC_HDL_COMP)
        return true;
    own_message("CTrcThrClose: wrong handle\n");
    return false;
}

/* The calling thread's record; its absence is reported. */
static CTRCTHRADM* thread_record(void)
{
    CTRCTHRADM* record = CTrcIGetThrAdm();
    if (record == NULL)
        own_message("CTrcThrClose: illegal handle\n");
    return record;
}

/* Sets the times a thread file keeps of its own: 0 to start them, -1 to
   fall back on the process-wide ones. */
static void set_private_times(CTRCTHRADM* record, time_t value)
{
    record->last_worldtime = value;
    record->last_timeval.tv_sec = value;
    record->last_timeval.tv_usec = value;
    record->last_sizecheck_time = value;
}

FILE* CTrcThrOpen(const char* file, int mode, int level)
{
    CTrcInitMutex();
    CTrcILock();
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        return NULL;
    }
    CTRCADM* entry = &ctrcadm[next_free_comp++];
    memset(entry, 0, sizeof *entry);
    CTrcIUnlock();

    FILE* fp = CTrcOpen(file, mode == 1 ? "w" : "a");

    CTrcILock();
    CTRCTHRADM* record = CTrcIGetThrAdm();
    entry->compid = 0;
    entry->level = level;
    entry->indent = 0;
    entry->func = NULL;
    entry->thr_adm = record;
    if (record != NULL) {
        /* The thread writes into its newest file only: an older one can no
           longer be reached, not even by CTrcThrClose, so it closes here. */
        if (record->fp_priv != fp && CTrcIClosable(record->fp_priv))
            fclose(record->fp_priv);
        record->fp_priv = fp;
        record->level = INT_MAX;
        set_private_times(record, 0);
    } else if (CTrcIClosable(fp)) {
        /* Without a record the file has no holder: the thread's lines go to
           the process stream, as they do after CTrcThrClose. */
        fclose(fp);
    }
    CTrcIUnlock();
    return (FILE*)entry;
}

int CTrcThrClose(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    int rc = -1;
    if (thread_handle(hdl, &entry)) {
        CTRCTHRADM* record = entry->thr_adm;
        if (record == NULL || record->fp_priv == NULL) {
            own_message("CTrcThrClose: illegal handle\n");
        } else {
            if (CTrcIClosable(record->fp_priv))
                fclose(record->fp_priv);
            record->fp_priv = NULL;
            set_private_times(record, -1);
            rc = 0;
        }
    }
    CTrcIUnlock();
    return rc;
}

int CTrcThrSetTraceLevel(FILE* hdl, int level)
{
    CTrcILock();
    CTRCADM* entry;
    CTRCTHRADM* record;
    int rc = -1;
    if (thread_handle(hdl, &entry) && (record = thread_record()) != NULL) {
        record->level = level;
        thr_spec_trace = true;
        rc = 0;
    }
    CTrcIUnlock();
    return rc;
}

int CTrcThrGetTraceLevel(FILE* hdl)
{
    CTrcILock();
    CTRCADM* entry;
    CTRCTHRADM* record;
    int rc = -1;
    if (thread_handle(hdl, &entry)) {
        if (!thr_spec_trace)
            rc = INT_MAX;
        else if ((record = thread_record()) != NULL)
            rc = record->level;
    }
    CTrcIUnlock();
    return rc;
}
