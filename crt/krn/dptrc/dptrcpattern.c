/* Output patterns of the kernel trace: wildcard matching, the registered
   patterns with their hooks, and reporting the lines that match. */
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"

#include <stdlib.h>
#include <string.h>

/* Keeps a fixed table of wildcard patterns, checks trace lines against it and calls the hook of a
   pattern that matches. Used slots stay contiguous from index 0, so the first null pattern ends a
   scan: adding fills that slot and removing closes the gaps. Each entry owns its copy of the
   pattern text. Functions that change or list the table take the trace lock themselves, while the
   reporting function relies on its caller holding it. */
typedef struct {
    char* pattern;
    CT_PATTERN_HOOK_FUNC func;
} CTRCPATTERN;

static CTRCPATTERN ctrc_pattern[CTRC_MAX_PATTERNS];

/* Recursion happens just at a star, which tries each remaining suffix of the text, the empty one
   included. With sub set the pattern may end before the text does: ab then matches abc. */
static bool match_from(const char* text, const char* pattern, bool sub, bool ci)
{
    for (;;) {
        if (*pattern == 0)
            return sub || *text == 0;
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (*pattern == 0)
                return true;
            for (;; ++text) {
                if (match_from(text, pattern, sub, ci))
                    return true;
                if (*text == 0)
                    return false;
            }
        }
        if (*text == 0)
            return false;
        if (*pattern == '?') {
            ++pattern;
            ++text;
            continue;
        }
        if (*pattern == '\\') {
            ++pattern;
            if (*pattern == 0)
                return false;
        }
        unsigned char p = (unsigned char)*pattern, t = (unsigned char)*text;
        if (ci ? crt_ascii_toupper(p) != crt_ascii_toupper(t) : p != t)
            return false;
        ++pattern;
        ++text;
    }
}

bool DpTrcPatternMatch(const char* text, const char* pattern, bool accept_sub_string, bool case_insensitive)
{
    return match_from(text, pattern, accept_sub_string, case_insensitive);
}

bool DpTrcStringMatch(const char* text, const char* pattern)
{
    if (text == NULL || pattern == NULL || *text == 0 || *pattern == 0)
        return false;
    /* Least text length that can match: stars count nothing and an escaped character counts once.
       For a*\*b that is 3. */
    size_t needed = 0;
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p == '*')
            continue;
        if (*p == '\\' && p[1] != 0)
            ++p;
        ++needed;
    }
    if (strlen(text) < needed)
        return false;
    if (*pattern == '*' || *pattern == '?')
        return match_from(text, pattern, true, false);
    char first = *pattern == '\\' ? pattern[1] : *pattern;
    /* The check on *t ends the search when first is 0, for a pattern of one backslash, since
       strchr then finds the terminator. */
    for (const char* t = strchr(text, first); t != NULL && *t != 0; t = strchr(t + 1, first))
        if (match_from(t, pattern, true, false))
            return true;
    return false;
}

void CTrcIReportPatterns(FILE* hdl, FILE* fp, const char* line)
{
    for (int i = 0; i < CTRC_MAX_PATTERNS && ctrc_pattern[i].pattern != NULL; ++i) {
        if (!DpTrcStringMatch(line, ctrc_pattern[i].pattern))
            continue;
        CTrcIPrintf(fp, "\nDpTrc: found match for pattern >%s< in output\n", ctrc_pattern[i].pattern);
        if (ctrc_pattern[i].func != NULL)
            ctrc_pattern[i].func(hdl, ctrc_pattern[i].pattern);
    }
}

int DpTrcAddPattern(const char* pattern, CT_PATTERN_HOOK_FUNC func)
{
    int rc = -1;
    CTrcILock();
    for (int i = 0; i < CTRC_MAX_PATTERNS; ++i) {
        if (ctrc_pattern[i].pattern == NULL) {
            /* A full table or a failed copy leaves rc at -1. Equal patterns are not merged, so
               each is reported by itself. */
            ctrc_pattern[i].pattern = strdup(pattern);
            if (ctrc_pattern[i].pattern != NULL) {
                ctrc_pattern[i].func = func;
                rc = 0;
            }
            break;
        }
    }
    CTrcIUnlock();
    return rc;
}

int DpTrcRmPattern(const char* pattern)
{
    CTrcILock();
    int kept = 0;
    for (int i = 0; i < CTRC_MAX_PATTERNS && ctrc_pattern[i].pattern != NULL; ++i) {
        if (strcmp(ctrc_pattern[i].pattern, pattern) == 0) {
            free(ctrc_pattern[i].pattern);
            ctrc_pattern[i].pattern = NULL;
        } else {
            ctrc_pattern[kept++] = ctrc_pattern[i];
        }
    }
    /* These slots are cleared without free, as their strings were freed or moved down. Removing A
       from A B A leaves B in slot 0 and clears slots 1 and 2. */
    for (int i = kept; i < CTRC_MAX_PATTERNS; ++i) {
        ctrc_pattern[i].pattern = NULL;
        ctrc_pattern[i].func = NULL;
    }
    CTrcIUnlock();
    return 0;
}

int DpTrcRmAllPattern(void)
{
    CTrcILock();
    for (int i = 0; i < CTRC_MAX_PATTERNS; ++i) {
        free(ctrc_pattern[i].pattern);
        ctrc_pattern[i].pattern = NULL;
        ctrc_pattern[i].func = NULL;
    }
    CTrcIUnlock();
    return 0;
}

int DpTrcGetPatterns(const char** patterns, int size)
{
    CTrcILock();
    int count = 0;
    while (count < CTRC_MAX_PATTERNS && ctrc_pattern[count].pattern != NULL) {
        /* The result is the full count even when size is smaller. The pointers handed out are the
           table's own strings, valid until that pattern is removed. */
        if (patterns != NULL && count < size)
            patterns[count] = ctrc_pattern[count].pattern;
        ++count;
    }
    CTrcIUnlock();
    return count;
}
