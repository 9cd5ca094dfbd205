/* Trace records, dumps and failure reports of the UTF-16 library, and the
   widening copy of 7-bit text. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/u16_aux.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The level, the output function and the two flags take no lock: any
   thread may change them at any time, so the library reads and writes each
   as one atomic value. */
int u16_trace_level = NlsuiTrace_medium;
u16_trace_func_t u16_trace_func = u16_trace_to_stderr;
/* 256 bytes of text and the closing 0; u16_set_cmdline cuts longer text. */
char u16_cmdline[257];
/* Set by the first record that prints the command line, so that later ones leave it out. */
int u16_cmdline_traced;
/* Keeps the alignment check from reporting on its own report. */
static int no_recursive;

static int traceLevel(void) { return __atomic_load_n(&u16_trace_level, __ATOMIC_RELAXED); }

static const char u16_end_line[] = "--- Unicode interface ------ End of message ------";
enum { U16_RECORD_SIZE = 1024, U16_DUMP_WINDOW = 80 };

/* Returns the number of units before the 0, which is copied as well. If len runs out first, the
   result is len and no 0 is written: "ab" with len 5 stores three units, with len 2 only two, and
   both return 2. */
size_t ascii7bitToU16(CHAR_T* dest, const char* src, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        /* Going through unsigned char prevents sign extension: byte 0xE4 becomes 0x00E4, not
           0xFFE4 where char is signed. */
        dest[i] = (CHAR_T)(unsigned char)src[i];
        if (src[i] == 0)
            return i;
    }
    return len;
}

void u16_trace_to_stderr(const char* text, int length)
{
    if (length > 0)
        fwrite(text, 1, (size_t)length, stderr);
    /* The line end is added here, so texts are passed in without one. */
    fputc('\n', stderr);
}

static void u16_emit(const char* text, size_t length)
{
    /* The acquire pairs with the release in u16_set_trace: whatever a thread wrote before
       installing its function is visible when the function runs. */
    __atomic_load_n(&u16_trace_func, __ATOMIC_ACQUIRE)(text, (int)length);
}

/* Builds one record from header, command line (first record only), message and, if endMsg is set,
   the end line. With endMsg 0 the caller can add dumps and then closes the message with
   u16_endTraceMsg. The trace level is not tested here; that is up to the callers. */
void u16_traceMsg(const char* message, const char* fileId, int line, int endMsg)
{
    char record[U16_RECORD_SIZE];
    int h = snprintf(record, sizeof record, "--- Unicode interface [%.60s line %d] pid = %d time = %ld:\n",
                     fileId != NULL ? fileId : "", line, (int)getpid(), (long)time(NULL));
    /* The exchange lets exactly one thread see 0, even if several trace their first message at
       once. */
    if (!__atomic_exchange_n(&u16_cmdline_traced, 1, __ATOMIC_RELAXED))
        h += snprintf(record + h, sizeof record - (size_t)h, "Cmdline : %s\n\n", u16_cmdline);
    /* With the end line, 969 bytes plus a line feed and 50 bytes come to 1020, so the closing 0
       still fits into 1024; without it, text may fill 1021. h stays well below both limits, since
       the file name is cut to 60 bytes and the command line to 256. */
    size_t room = (size_t)((endMsg ? 969 : 1021) - h);
    if (message == NULL)
        message = "";
    size_t len = strnlen(message, room);
    memcpy(record + h, message, len);
    size_t total = (size_t)h + len;
    if (endMsg) {
        record[total++] = '\n';
        memcpy(record + total, u16_end_line, sizeof u16_end_line - 1);
        total += sizeof u16_end_line - 1;
    }
    record[total] = 0;
    u16_emit(record, total);
}

void u16_endTraceMsg(void)
{
    u16_emit(u16_end_line, sizeof u16_end_line - 1);
}

/* A NULL function keeps the current one. The function is replaced before the change is announced,
   so the announcement already goes through the new one. */
void u16_set_trace(u16_trace_func_t function, unsigned int level)
{
    int before = __atomic_exchange_n(&u16_trace_level, (int)level, __ATOMIC_RELAXED);
    if (function != NULL)
        __atomic_store_n(&u16_trace_func, function, __ATOMIC_RELEASE);
    /* Switching to level 0 from medium or lower is not announced; switching from high to 0 is. */
    if (before <= NlsuiTrace_medium && level == 0)
        return;
    const char* name = "";
    switch (level) {
    case NlsuiTrace_none: name = "none"; break;
    case NlsuiTrace_low: name = "low"; break;
    case NlsuiTrace_medium: name = "medium"; break;
    case NlsuiTrace_high: name = "high"; break;
    default: break;
    }
    char message[64];
    snprintf(message, sizeof message, "U16 trace level set to %s", name);
    u16_traceMsg(message, __FILE__, __LINE__, 1);
}

void u16_set_cmdline(const char* text)
{
    if (text == NULL)
        text = "";
    size_t len = strnlen(text, sizeof u16_cmdline - 1);
    memcpy(u16_cmdline, text, len);
    u16_cmdline[len] = 0;
}

/* ---- dumps ------------------------------------------------------------- */

void u16_rawDump(const void* address, size_t count)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* bytes = (const unsigned char*)address;
    /* The 67 columns are 48 for hex digits, a blank, a bar at 49, 16 for text and a bar at 66.
       There is no closing 0, so a trace function has to go by the length it is given. */
    char line[67];
    for (size_t i = 0; i < count; i += 16) {
        /* Blanks keep the bars and the text in their columns when the last line has fewer than 16
           bytes. */
        memset(line, ' ', sizeof line);
        line[49] = '|';
        line[66] = '|';
        for (size_t k = 0; k < 16 && i + k < count; ++k) {
            unsigned char b = bytes[i + k];
            /* Each byte takes three columns, a blank and two digits: byte 15 goes to columns 46
               and 47, its text to column 65. */
            line[3 * k + 1] = hex[b >> 4];
            line[3 * k + 2] = hex[b & 15];
            line[50 + k] = (b >= 0x21 && b <= 0x7E) ? (char)b : '.';
        }
        u16_emit(line, sizeof line);
    }
}

void u16_charDump(const CHAR_T* address, size_t count)
{
    static const char hex[] = "0123456789abcdef";
    char line[52];
    for (size_t i = 0; i < count; i += 8) {
        memset(line, ' ', sizeof line);
        line[42] = '|';
        line[51] = '|';
        for (size_t k = 0; k < 8 && i + k < count; ++k) {
            CHAR_T u = address[i + k];
            /* Digits are taken from the highest down, by shifts of 12, 8, 4 and 0, so 0x20AC
               appears as "20ac" whatever the byte order in memory. */
            for (int d = 0; d < 4; ++d)
                line[5 * k + 1 + (size_t)d] = hex[(u >> (12 - 4 * d)) & 15];
            line[43 + k] = (u >= 0x20 && u <= 0x7F) ? (char)u : '.';
        }
        u16_emit(line, sizeof line);
    }
}

static void u16_emitText(const char* text)
{
    u16_emit(text, strlen(text));
}

void u16_rawAndCharDump(const unsigned char* info, const CHAR_T* start, const CHAR_T* end)
{
    /* info[0] holds the number of bytes that follow it, not a byte of the text. */
    u16_rawDump(info + 1, info[0]);
    u16_emitText("Characters previously read:");
    /* Of a longer range the end is kept, as the units just before end are the ones of interest. */
    if (end - start > U16_DUMP_WINDOW)
        start = end - U16_DUMP_WINDOW;
    u16_charDump(start, (size_t)(end - start));
}

void u16_rawStrDump(const char* text)
{
    u16_rawDump(text, strnlen(text, U16_DUMP_WINDOW));
}

int u16_rawFileDumpOpt(FILE* stream)
{
    const char* option = getenv("NLSUI_FILE_TRACE");
    /* The dump is off when the variable is unset, empty or exactly "0"; other values switch it on. */
    if (option == NULL || option[0] == 0 || strcmp(option, "0") == 0)
        return 0;
    /* Taken before fread moves the position. A successful fseek back also clears the end-of-file
       mark that a short read sets. */
    long position = ftell(stream);
    unsigned char bytes[U16_DUMP_WINDOW];
    size_t count = fread(bytes, 1, sizeof bytes, stream);
    /* The dump must not take the caller's data: go back where it was. */
    if (position >= 0)
        fseek(stream, position, SEEK_SET);
    else
        clearerr(stream);
    u16_rawDump(bytes, count);
    return 0;
}

/* ---- failure reports --------------------------------------------------- */

void u16_malloc_error(const char* function, const char* fileId, int line)
{
    int saved = traceLevel();
    if (saved != 0) {
        char message[128];
        snprintf(message, sizeof message, "%.64s : malloc : Out of memory.", function);
        fprintf(stderr, "%s\n", message);
        u16_traceMsg(message, fileId, line, 1);
    }
    /* Set last, because the output calls above may change errno themselves. */
    errno = ENOMEM;
}

void u16_array_short(const char* constant, const char* function, const char* array,
                     const char* fileId, int line)
{
    if (traceLevel() == 0)
        return;
    char message[192];
    snprintf(message, sizeof message, "Function %.64s :\nArray %.32s length %.32s is too small.",
             function, array, constant);
    u16_traceMsg(message, fileId, line, 1);
}

void u16_internalErrorMsg(const char* fileId, int line)
{
    if (traceLevel() != 0)
        u16_traceMsg("Internal error", fileId, line, 1);
}

void u16_traceFopen(const char* path, int fileNumber, const char* function,
                    const char* fileId, int line)
{
    size_t len = strlen(path);
    const char* dots = "";
    if (len > U16_DUMP_WINDOW) {
        dots = "...";
        /* The end of a long path is kept, since the file name is there. A path of 100 bytes loses
           its first 20 and is shown behind "...". */
        path += len - U16_DUMP_WINDOW;
    }
    char message[160];
    snprintf(message, sizeof message, "%.10s \"%s%s\" (fileno 0x%x)", function, dots, path,
             (unsigned int)fileNumber);
    u16_traceMsg(message, fileId, line, 1);
}

void u16_unknownFormatStr(const CHAR_T* format, CHAR_T conversion, const char* fileId, int line)
{
    if (traceLevel() < NlsuiTrace_medium)
        return;
    char message[128];
    int len = snprintf(message, sizeof message, "Error in format string at or near '%c':\n",
                       (char)(conversion & 0xFF));
    /* Only the low byte of each unit is shown. A unit whose low byte is 0, such as 0x0100, ends
       the copy, as it would end the message too; the limit of 127 keeps the last byte for the
       closing 0. */
    for (; len < 127 && *format != 0 && (*format & 0xFF) != 0; ++format)
        message[len++] = (char)(*format & 0xFF);
    message[len] = 0;
    u16_traceMsg(message, fileId, line, 1);
}

const CHAR_T* dbgAlignCheckStringU16(const CHAR_T* string)
{
    /* An odd address is what counts as unaligned. The guard is shared by all threads, so while one
       report is being written other unaligned strings pass without one. The string is returned in
       either case, so the check can stand inside an expression. */
    if (((uintptr_t)string & 1) == 0 || __atomic_exchange_n(&no_recursive, 1, __ATOMIC_ACQUIRE))
        return string;
    char message[128] = "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n";
    size_t len = strlen(message);
    /* Show at most 40 bytes, but read no further than the string's end. */
    const unsigned char* bytes = (const unsigned char*)string;
    /* The text is read byte by byte, because loading 16-bit units from an odd address is not
       allowed everywhere. Two zero bytes as a pair are the end of the string. */
    for (size_t i = 0; i + 1 < 40; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            break;
        for (size_t k = i; k < i + 2; ++k)
            message[len++] = (bytes[k] >= 0x20 && bytes[k] < 0x7F) ? (char)bytes[k] : '.';
    }
    message[len] = 0;
    u16_traceMsg(message, "<unknown>", 0, 1);
    /* Cleared only after the trace call has returned, so that a check made from within the trace
       function finds it set. */
    __atomic_store_n(&no_recursive, 0, __ATOMIC_RELEASE);
    return string;
}

/* ---- invalid UTF-8 ----------------------------------------------------- */

/* Keeps the last units decoded, for the "previously read" dump. */
typedef struct {
    CHAR_T units[U16_DUMP_WINDOW];
    size_t count;
} u16_window;

static void u16_window_add(u16_window* w, CHAR_T u)
{
    /* A full window drops its oldest unit, so units[] stays in reading order and can be dumped in
       one piece. */
    if (w->count == U16_DUMP_WINDOW) {
        memmove(w->units, w->units + 1, (U16_DUMP_WINDOW - 1) * sizeof(CHAR_T));
        --w->count;
    }
    w->units[w->count++] = u;
}

static int u16_is_cont(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

/* Walks src as the converters decode it and finds the first offending
   sequence. Returns its length (0 when none was found) and copies its
   bytes into bad[]. */
static size_t u16_find_invalid(CHAR_T* dest, const unsigned char* src, size_t len,
                               u16_window* seen, unsigned char bad[4])
{
    size_t written = 0;
    const unsigned char* p = src;
    /* Without dest there is no limit and decoding runs to the 0 or the first error. With dest it
       stops after len units, so an error beyond that point is not reported. */
    while (dest == NULL || written < len) {
        unsigned char b = p[0];
        uint32_t value;
        size_t n, bad_len = 0;
        if (b < 0x80) {
            value = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            value = 0;
            /* A closing 0 is not a continuation byte either, so a sequence cut off by the end of
               the text is caught here. Values below 0x80 are refused because one byte would do: C0
               80 would decode to 0. */
            if (!u16_is_cont(p[1]))
                bad_len = 2;
            else if ((value = ((uint32_t)(b & 0x1F) << 6) | (p[1] & 0x3F)) < 0x80)
                bad_len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            value = 0;
            /* Testing for the 0 first keeps the reads within the text: p[2] is used only if p[1]
               is not the end. The length of 2 includes that 0. */
            if (p[1] == 0)
                bad_len = 2;
            else if (!u16_is_cont(p[1]) || !u16_is_cont(p[2]))
                bad_len = 3;
            else if ((value = ((uint32_t)(b & 0x0F) << 12) | ((uint32_t)(p[1] & 0x3F) << 6)
                              | (p[2] & 0x3F)) < 0x800)
                bad_len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            value = 0;
            if (p[1] == 0)
                bad_len = 2;
            else if (p[2] == 0)
                bad_len = 3;
            else if (!u16_is_cont(p[1]) || !u16_is_cont(p[2]) || !u16_is_cont(p[3]))
                bad_len = 4;
            else {
                value = ((uint32_t)(b & 0x07) << 18) | ((uint32_t)(p[1] & 0x3F) << 12)
                      | ((uint32_t)(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                /* Below 0x10000 three bytes would have been enough; above 0x10FFFF there is no
                   code point. */
                if (value < 0x10000 || value > 0x10FFFF)
                    bad_len = 4;
            }
        } else {
            /* A continuation byte without a lead byte, or a byte from 0xF8 up, is reported alone. */
            n = 1;
            value = 0;
            bad_len = 1;
        }
        if (bad_len) {
            memcpy(bad, p, bad_len);
            return bad_len;
        }
        CHAR_T units[2];
        size_t count = 1;
        if (value > 0xFFFF) {
            /* 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 that surrogates do not
               encode. 0x1F600 gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. */
            units[0] = (CHAR_T)(0xD7C0 + (value >> 10));
            units[1] = (CHAR_T)(0xDC00 + (value & 0x3FF));
            count = 2;
        } else {
            units[0] = (CHAR_T)value;
        }
        /* The limit is tested per unit, so a pair may be cut after its first half when dest has
           room for one more. */
        for (size_t i = 0; i < count && (dest == NULL || written < len); ++i) {
            if (dest != NULL)
                dest[written] = units[i];
            ++written;
            u16_window_add(seen, units[i]);
        }
        /* The 0 itself has been stored and counted by now, as the terminator. */
        if (value == 0)
            break;
        p += n;
    }
    return 0;
}

/* Decodes the input once more to locate the error, which also stores the decoded units in dest
   again. The order of calls matters: the header is left open with endMsg 0, the dumps follow, and
   u16_endTraceMsg closes the message. The result is 0 in each case. */
int u16_utf8conv_error(CHAR_T* dest, const unsigned char* src, size_t len,
                       const char* fileId, int line, const char* function)
{
    if (traceLevel() == 0)
        return 0;
    char message[128];
    int mlen = snprintf(message, sizeof message, "%.50s encountered invalid UTF-8",
                        function != NULL ? function : "");
    u16_window seen = {{0}, 0};
    /* One byte for the length and up to four for the sequence, the layout that u16_rawAndCharDump
       expects. */
    unsigned char info[5] = {0};
    info[0] = (unsigned char)u16_find_invalid(dest, src, len, &seen, info + 1);
    if (info[0] == 0)
        snprintf(message + mlen, sizeof message - (size_t)mlen, " (but where?)");
    u16_traceMsg(message, fileId, line, 0);
    u16_rawAndCharDump(info, seen.units, seen.units + seen.count);
    u16_emitText("All bytes to process");
    u16_rawDump(src, strnlen((const char*)src, U16_DUMP_WINDOW));
    u16_endTraceMsg();
    return 0;
}
