/* Log lines in the kernel trace ("***LOG" lines). */
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"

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
        crt_vsnprintf_clocale(message, sizeof message, fmt, args);
        va_end(args);
        CTrcIPrintf(fp, "***LOG %3.3s=> %s [%-12.12s %.5s]\n", id, message, savloc, savloc + 12);
        CTrcIFlush(fp);
    }
    CTrcIUnlock();
}

/* Formats a log message into 100 characters and reduces every run of
   blanks to one blank. */
static void format_log_message(char* message, const char* fmt, va_list args)
{
    crt_vsnprintf_clocale(message, CTRC_LOG_MESSAGE, fmt, args);
    size_t out = 0;
    for (size_t in = 0; message[in] != 0; ++in) {
        if (message[in] == ' ' && out > 0 && message[out - 1] == ' ')
            continue;
        message[out++] = message[in];
    }
    message[out] = 0;
}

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
