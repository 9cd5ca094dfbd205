/* Indentation of the kernel trace, per component and for all of them. */
#include "crt/krn/dptrc/dptrci.h"

#include <limits.h>

static int clamp_indent(long long value) { return value < 0 ? 0 : value > INT_MAX ? INT_MAX : (int)value; }

/* Sets the indentation of one component (entry) or of all (null), to the
   value or, relative, by it. */
static void set_indent(CTRCADM* entry, bool relative, int value)
{
    int first = 1, end = next_free_comp;
    if (entry != NULL) {
        first = (int)(entry - ctrcadm);
        end = first + 1;
    }
    for (int i = first; i < end; ++i)
        ctrcadm[i].indent = clamp_indent(relative ? (long long)ctrcadm[i].indent + value : value);
}

/* Sets the indentation of a component handle; other handles are ignored. */
static void set_handle_indent(FILE* hdl, bool relative, int value)
{
    CTrcILock();
    CTRCADM* entry;
    if (CTrcIClassify(hdl, &entry) == CTRC_HDL_COMP)
        set_indent(entry, relative, value);
    CTrcIUnlock();
}

int CTrcSetGlobalIndent(int n)
{
    CTrcILock();
    set_indent(NULL, false, n);
    CTrcIUnlock();
    return 0;
}

int CTrcChangeGlobalIndent(int delta)
{
    CTrcILock();
    set_indent(NULL, true, delta);
    CTrcIUnlock();
    return 0;
}

int CTrcSetHdlIndent(FILE* hdl, int n)
{
    set_handle_indent(hdl, false, n);
    return 0;
}

int CTrcChangeHdlIndent(FILE* hdl, int delta)
{
    set_handle_indent(hdl, true, delta);
    return 0;
}
