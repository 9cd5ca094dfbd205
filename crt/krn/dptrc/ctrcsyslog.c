/* Log records of the kernel trace to the system log through the
   installed writers. */
#include "crt/krn/dptrc/dptrci.h"

#include "crt/crt_clocale.h"

#include <errno.h>
#include <string.h>

/* Sends messages to the system log through function pointers that CTrcHookRslg installs; as long
   as the writer a function needs is null, it does nothing. DpSLog and DpSLogFun fill records of
   fixed width, with the source position taken from savloc, and fall back to plain text when the
   message is too long for its field. DpSLogErr sends text only and first checks the level of its
   handle. */
static CT_RSLGW1PARAM ct_rslgw1param;
static CT_RSLGWRI2 ct_rslgwri2;
static CT_STRFCPY ct_strfcpy;

/* Both layouts add up to this: 52 + 8 + 4 for a plain message, 38 + 7 + 7 + 8 + 4 with function
   and reason. */
enum { CTRC_RSLG_RECORD = 64 };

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
    /* Longer text is cut at the width and shorter text padded: "AB" in a field of 4 becomes "AB"
       and two blanks. */
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
    memset(field + n, ' ', width - n);
}

/* The file-name and line-number parts of the saved location. */
static void put_location_fields(char* modulname, char* line)
{
    /* The line number starts at offset 12 of savloc; of the name before it only the first 8
       characters fit. */
    put_field(modulname, 8, savloc);
    put_field(line, 4, savloc + 12);
}

static int format_slog_message(char* message, const char* fmt, va_list args)
{
    memset(message, ' ', CTRC_LOG_MESSAGE);
    int n = crt_vsnprintf_clocale(message, CTRC_LOG_MESSAGE, fmt, args);
    if (n < 0)
        n = 0;
    /* Keeps the length on a valid index, as slog_message writes to message[length]. */
    if (n > CTRC_LOG_MESSAGE - 1)
        n = CTRC_LOG_MESSAGE - 1;
    return n;
}

/* Up to 52 characters go out as type 108 with the source position. Longer messages go out as type
   32 without it: 60 characters gain 4 blanks, and 80 are cut to 64. */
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
        /* Overwrites the terminator, which would otherwise end a text of 53 to 63 characters
           before the blanks. */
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
    /* Formatting and the writers may change errno, which the caller may still want to read after
       logging. */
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
    if (length > 38) {
        /* Too long for the 38-character field, so the message goes out without function and
           reason. It is passed through "%s" because a percent sign in the finished text must not
           be read as a format. */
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

void DpSLogErr(FILE* hdl, const char* id, const char* fmt, ...)
{
    /* The fixed-copy function is not tested since this path does not use it. */
    if (ct_rslgwri2 == NULL)
        return;
    CTRCHDLINFO view;
    FILE* fp;
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) != 0 || (view.compid != 0 && view.complev < 1))
        return;
    char text[CTRC_LOG_MESSAGE + 1];
    va_list args;
    va_start(args, fmt);
    int n = crt_vsnprintf_clocale(text, CTRC_LOG_MESSAGE, fmt, args);
    va_end(args);
    if (n < 0)
        return;
    size_t length = strlen(text);
    /* The position takes up to 21 characters and gets only the room the message leaves, so a long
       message cuts it short or drops it. */
    snprintf(text + length, sizeof text - 1 - length, " [%-12.12s %.5s]", savloc, savloc + 12);
    ct_rslgwri2(32, id, text);
}
