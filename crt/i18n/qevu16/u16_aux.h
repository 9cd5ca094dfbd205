/* Trace of the UTF-16 library: the process-wide level and output function,
   the record format, hexadecimal dumps and the fixed failure reports. */
#ifndef QEVU16_U16_AUX_H
#define QEVU16_U16_AUX_H

#include <stddef.h>
#include <stdio.h>

#include "crt/i18n/qevu16/u16_str.h"

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* Named trace levels. Most reports need a level other than 0; the report
   of an invalid format string needs 4 or more. */
enum NlsuiTraceLevel {
    NlsuiTrace_none = 0,
    NlsuiTrace_low = 1,
    NlsuiTrace_medium = 4,
    NlsuiTrace_high = 16
};

/* Receives one record or dump line: a byte text and its length. */
typedef void (*u16_trace_func_t)(const char* text, int length);

/* Process-wide and unguarded: a change is seen by other threads at their
   next test. */
extern int u16_trace_level;            /* initially 4 */
extern u16_trace_func_t u16_trace_func; /* initially u16_trace_to_stderr */
extern char u16_cmdline[257];
extern int u16_cmdline_traced;

void u16_set_trace(u16_trace_func_t function, unsigned int level);
void u16_set_cmdline(const char* text);
/* Writes one record whatever the level; endMsg adds the end line. */
void u16_traceMsg(const char* message, const char* fileId, int line, int endMsg);
void u16_endTraceMsg(void);
/* Writes the text and a line feed to stderr. */
void u16_trace_to_stderr(const char* text, int length);

void u16_rawDump(const void* address, size_t count);
void u16_charDump(const CHAR_T* address, size_t count);
/* info[0] is a byte count n and info[1..n] the bytes to dump raw. */
void u16_rawAndCharDump(const unsigned char* info, const CHAR_T* start, const CHAR_T* end);
void u16_rawStrDump(const char* text);
/* With NLSUI_FILE_TRACE set (not empty, not "0"): dumps up to 80 bytes from
   the stream's current position; a seekable stream is put back there. */
int u16_rawFileDumpOpt(FILE* stream);

void u16_malloc_error(const char* function, const char* fileId, int line);
void u16_array_short(const char* constant, const char* function, const char* array,
                     const char* fileId, int line);
int u16_utf8conv_error(CHAR_T* dest, const unsigned char* src, size_t len,
                       const char* fileId, int line, const char* function);
void u16_traceFopen(const char* path, int fileNumber, const char* function,
                    const char* fileId, int line);
void u16_internalErrorMsg(const char* fileId, int line);
void u16_unknownFormatStr(const CHAR_T* format, CHAR_T conversion, const char* fileId, int line);
const CHAR_T* dbgAlignCheckStringU16(const CHAR_T* string);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_AUX_H */
