/* Kernel trace components: registration, hooks, levels, the text of the
   active components and switching them. */
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"

#include <string.h>

/* Set by CTrcLastComp: no further component may register. */
static bool ct_no_new_comps;
/* The previous components text handed out by CTrcSwitch. */
static char istr[2010];

/* CTrcActComps refuses a buffer of this size or smaller, so 2001 bytes is the least it accepts. */
enum { CTRC_ACT_MIN_SIZE = 2000 };

/* The process level caps the level of the component: 3 under a process level of 1 gives 1, while 0
   stays 0 under any higher process level. */
int CTrcIEffectiveLevel(const CTRCADM* entry)
{
    int level = CTrcILevel();
    return entry->level < level ? entry->level : level;
}

/* Slot 0 is not used for components and the loops here start at 1, so a count of 1 means an empty
   table. The entries themselves are not cleared; registration overwrites them. CTrcFileClose calls
   this when the process stream closes, which also lifts the bar set by CTrcLastComp. */
void CTrcIResetComps(void)
{
    next_free_comp = 1;
    ct_no_new_comps = false;
}

/* Calls the hooks of the entries first to end - 1, under the trace lock. */
static void call_hooks(int first, int end)
{
    for (int i = first; i < end; ++i) {
        CTRCADM* e = &ctrcadm[i];
        if (e->func == NULL)
            continue;
        if (CTrcILevel() > 1 && tf != NULL) {
            CTrcIPrintf(tf, "Calling hook function for component '%c'\n", e->compid);
            CTrcIFlush(tf);
        }
        e->func(CTrcIEffectiveLevel(e));
    }
}

/* Null stands for all components. CTrcSwitch and CTrcSetParam call this with the trace lock held,
   so the lock must be one that its owner can take again. */
void CTrcCallHook(CTRCADM* entry)
{
    CTrcILock();
    if (entry == NULL) {
        call_hooks(1, next_free_comp);
    } else {
        /* Only a registered entry has its hook called: a stale one belongs
           to a forgotten component, and any other address is no entry. */
        CTRCADM* registered;
        if (CTrcIClassify((FILE*)entry, &registered) == CTRC_HDL_COMP) {
            int index = (int)(registered - ctrcadm);
            call_hooks(index, index + 1);
        }
    }
    CTrcIUnlock();
}

/* Every failure returns -1, but the handle differs: null after CTrcLastComp, stderr when the trace
   is not initialized or the table is full. */
static int register_component(char compid, FILE** hdl, CT_HOOK_FUNC func, bool last)
{
    CTrcInitMutex();
    CTrcILock();
    if (ct_no_new_comps) {
        if (CTrcILevel() >= 1 && ctrc_fp != NULL) {
            CTrcSaveLocation(__FILE__, __LINE__);
            DpTrcErr(ctrc_fp, "CTrcNewComp called after CTrcLastComp");
        }
        *hdl = NULL;
        CTrcIUnlock();
        return -1;
    }
    /* Set before the checks below, so a CTrcLastComp that fails on one of them bars further
       components too. */
    if (last)
        ct_no_new_comps = true;
    if (ctrc_fp == NULL) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: not initialized\n");
        *hdl = stderr;
        return -1;
    }
    /* CTrcThrOpen takes its entries from the same table, so thread files count towards this limit
       as well. */
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CTrcIUnlock();
        fprintf(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        *hdl = stderr;
        return -1;
    }
    CTRCADM* entry = &ctrcadm[next_free_comp];
    entry->compid = (char)crt_ascii_toupper((unsigned char)compid);
    entry->thr_adm = CTrcIGetThrAdm();
    entry->indent = 0;
    /* The letter is already in upper case here, so 'm' also starts at level 3. */
    entry->level = entry->compid == 'M' ? 3 : 1;
    entry->func = func;
    *hdl = (FILE*)entry;
    /* The new entry is not yet counted in next_free_comp, so CTrcCallHook(NULL) would not reach
       it; hence the explicit range. */
    call_hooks(next_free_comp, next_free_comp + 1);
    ++next_free_comp;
    CTrcIUnlock();
    return 0;
}

int CTrcNewComp(char compid, FILE** hdl, CT_HOOK_FUNC func) { return register_component(compid, hdl, func, false); }

int CTrcLastComp(char compid, FILE** hdl, CT_HOOK_FUNC func) { return register_component(compid, hdl, func, true); }

/* Upper-case letters stand for levels above 1, lower-case letters for level 1. "all" alone means
   that no component differs from level 1, which includes an empty table; "All" alone means that
   all are above 1. A refused call may return a string literal, so the result must not be written
   to. */
char* CTrcActComps(char* buffer, int size)
{
    if (size <= CTRC_ACT_MIN_SIZE) {
        if (buffer != NULL && size > 0)
            snprintf(buffer, (size_t)size, "illegal parameter");
        return buffer != NULL && size > 0 ? buffer : (char*)"illegal parameter";
    }
    CTrcILock();
    int at_one = 0, above = 0, off = 0;
    for (int i = 1; i < next_free_comp; ++i) {
        /* Entries made by CTrcThrOpen have no letter and cannot be named in the text. */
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
        /* With a component switched off there is no prefix and both groups are listed: A at 0, B
           at 1 and C at 3 give "bC". */
        bool list_high = true, list_low = true;
        if (off == 0) {
            /* All active, levels mixed: name the smaller group. */
            list_high = above < at_one;
            /* A and B at 1 with C at 3 give "all, C". On a tie the low group is listed: A at 1 and
               C at 3 give "All, a". */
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
                buffer[pos++] = (char)crt_ascii_toupper((unsigned char)c);
            else if (level <= 1 && list_low)
                buffer[pos++] = (char)crt_ascii_tolower((unsigned char)c);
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
    /* A buffer of its own, because CTrcSwitch calls this after handing istr to its caller; writing
       there would replace the previous components with the new ones. */
    char text[sizeof istr];
    CTrcActComps(text, (int)sizeof text);
    CTrcIPrintf(ctrc_fp, "*\n*  ACTIVE TRACE LEVEL           %d\n", CTrcILevel());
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

/* The low seven bits of mode choose the operation: 2 lowers the named components, 3 also switches
   off the unnamed ones, and other values leave the unnamed ones alone. Bit 0x80 makes level count
   for the upper-case components too, in place of 3. The previous text lies in a static buffer that
   the next call asking for it overwrites. */
int CTrcSwitch(const char* components, int mode, int level, char** previous_components, int* previous_level)
{
    CTrcInitMutex();
    CTrcILock();
    if (ctrc_fp == NULL) {
        CTrcIUnlock();
        return -1;
    }
    if (previous_components != NULL)
        *previous_components = CTrcActComps(istr, (int)sizeof istr);
    if (previous_level != NULL)
        *previous_level = CTrcILevel();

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
            /* The letters after the prefix are exceptions to the level just set, so unnamed
               components must now keep it. "all, C" with mode 3 puts all at 1 and then C at 3. */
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
            /* strchr finds the terminator when asked for 0, so an entry without a letter would
               match any text. */
            if (upper == 0)
                continue;
            /* The lower-case letter is tested first and wins if both are given. Operation 2 takes
               a lower-case component to 0 and an upper-case one back to 1. */
            if (strchr(text, crt_ascii_tolower((unsigned char)upper)) != NULL)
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
        /* The process level follows the highest component level, since a lower one would cap it.
           Mode 0x83 with "A" and level 2 puts A at 2, the others at 0 and the process at 2.
           Without any lettered component largest stays -1 and the process level is kept. */
        int wanted = text != NULL ? largest : level;
        if (wanted >= 0)
            CTrcISetLevel(wanted);
    } else if (level >= 0) {
        CTrcISetLevel(level);
    }
    if (components != NULL || level >= 0)
        CTrcPrintAct();
    /* All hooks run, not just those of the named components, because a new process level can
       change the effective level of any of them. */
    CTrcCallHook(NULL);
    CTrcIUnlock();
    return 0;
}
