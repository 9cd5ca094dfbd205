/* Kernel trace parameters of the process stream and of components. */
#include "crt/krn/dptrc/dptrci.h"

/* Sets and reads the output stream, hook and level behind a handle, under the trace lock. Setting
   needs a component handle or the process stream, and a changed hook or level is passed on at once
   through CTrcCallHook. Reading takes other handles too and answers them with the process-wide
   values, except for the hook, which only a component has. Both return -1 when nothing was set or
   read. */
int CTrcSetParam(FILE* hdl, CTRC_PAR key, ...)
{
    CTrcInitMutex();
    CTrcILock();
    CTRCADM* entry;
    bool component = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP;
    if (!component && (hdl == NULL || hdl != ctrc_fp)) {
        CTrcIUnlock();
        return -1;
    }
    va_list args;
    va_start(args, key);
    int rc = -1;
    if (key == CTP_FILEP) {
        if (CTrcILevel() >= 1)
            CTrcIOwnLine(hdl, "CTrcSetParam: cannot set the filepointer.\n");
    } else if (key == CTP_HOOKFUNC) {
        CT_HOOK_FUNC func = va_arg(args, CT_HOOK_FUNC);
        if (!component) {
            /* The trace lock is given up before DpLock is taken, so this path does not hold both
               through its own calls. */
            CTrcIUnlock();
            va_end(args);
            if (CTrcILevel() >= 1) {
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
        /* Announced under the old level: a switch from 1 to 0 is still logged, one from 0 to 1 is
           not. */
        if (CTrcILevel() >= 1) {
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
            CTrcISetLevel(value);
            /* The process level caps every component, so all hooks must learn of it. */
            CTrcCallHook(NULL);
        }
        rc = 0;
    }
    va_end(args);
    CTrcIUnlock();
    return rc;
}

int CTrcGetParam(FILE* hdl, CTRC_PAR key, void* result)
{
    CTrcInitMutex();
    CTrcILock();
    CTRCADM* entry;
    bool component = CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP;
    int rc = -1;
    if (key == CTP_FILEP) {
        if (ctrc_fp != NULL) {
            /* A thread with a file of its own gets that file, the others the process stream. */
            CTRCTHRADM* record = CTrcIGetThrAdm();
            *(FILE**)result = record != NULL && record->fp_priv != NULL ? record->fp_priv : ctrc_fp;
            rc = 0;
        }
    } else if (key == CTP_HOOKFUNC) {
        if (component) {
            *(CT_HOOK_FUNC*)result = entry->func;
            rc = 0;
        } else if (CTrcILevel() >= 1) {
            CTrcSaveLocation(__FILE__, __LINE__);
            DpTrcErr(hdl, "CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n");
        }
    } else if (key == CTP_LEVEL) {
        /* Without a process stream the result is left untouched. */
        if (ctrc_fp != NULL) {
            *(int*)result = component ? CTrcIEffectiveLevel(entry) : CTrcILevel();
            rc = 0;
        }
    }
    CTrcIUnlock();
    return rc;
}
