/* Kernel trace of the portable C runtime: formatted trace lines with
   component heads, thread numbers, time lines, levels, output patterns and a
   file-size limit; and hexadecimal dumps. The administration of trace
   files, components and levels, which an embedding application uses, is
   declared in ctrcadm.h.

   A trace handle is a FILE pointer: null stands for standard error, the
   address of a registered component entry is a component handle, any other
   value is a stream written to directly. Writers report nothing; callers
   compare ct_level first and hold DpLock() around every write. */
#ifndef CRT_KRN_DPTRC_DPTRC_H
#define CRT_KRN_DPTRC_DPTRC_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#include "crt/crt_export.h"
#include "crt/krn/dptrc/ctrcadm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called when a registered pattern occurs in the output. */
typedef void (*CT_PATTERN_HOOK_FUNC)(FILE* hdl, const char* pattern);
/* Called when the trace file has grown past the limit. */
typedef void (*CT_FILESIZE_HOOK_FUNC)(FILE* hdl, ctrc_file_size_t size);

typedef enum { CTRC_ENC_NONE = 0, CTRC_ENC_A7 = 1, CTRC_ENC_UC = 2 } CTRC_ENCODING;

/* The view of a handle; all zero for a handle that is not a component. */
typedef struct {
    char compid;
    int complev;
    int indent;
} CTRCHDLINFO;

enum { CTRC_MAX_COMPS = 2000, CTRC_MAX_PATTERNS = 32, CTRC_LINE_SIZE = 8192 };

/* Plain lines */
void DpTrc(FILE* hdl, const char* fmt, ...);
void DpTrcVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoThr(FILE* hdl, const char* fmt, ...);
void DpTrcNoThrVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoTi(FILE* hdl, const char* fmt, ...);
void DpTrcNoTiVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoTiNoThr(FILE* hdl, const char* fmt, ...);
void DpTrcNoTiNoThrVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcA7(FILE* hdl, const char* fmt, ...);
void DpTrcVarA7(FILE* hdl, const char* fmt, va_list args);
void DpTrcA7Fmt(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoThrA7(FILE* hdl, const char* fmt, ...);
void DpTrcNoThrVarA7(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoTiA7(FILE* hdl, const char* fmt, ...);
void DpTrcNoTiVarA7(FILE* hdl, const char* fmt, va_list args);
void DpTrcNoTiNoThrA7(FILE* hdl, const char* fmt, ...);
void DpTrcNoTiNoThrVarA7(FILE* hdl, const char* fmt, va_list args);

/* Error and warning lines, ending in the saved source location */
void DpTrcErr(FILE* hdl, const char* fmt, ...);
void DpTrcErrVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcErrNoThr(FILE* hdl, const char* fmt, ...);
void DpTrcErrA7(FILE* hdl, const char* fmt, ...);
void DpTrcErrNoThrA7(FILE* hdl, const char* fmt, ...);
void DpTrcWarn(FILE* hdl, const char* fmt, ...);
void DpTrcWarnVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcWarnNoThr(FILE* hdl, const char* fmt, ...);
void DpTrcWarnNoThrVar(FILE* hdl, const char* fmt, va_list args);
void DpTrcWarnA7(FILE* hdl, const char* fmt, ...);
void DpTrcWarnNoThrA7(FILE* hdl, const char* fmt, ...);

/* Error lines with the C library's error number */
void DpSysErr(FILE* hdl, const char* fmt, ...);
void DpSysErrNoThr(FILE* hdl, const char* fmt, ...);
void DpSysErrA7(FILE* hdl, const char* fmt, ...);
void DpSysErrNoThrA7(FILE* hdl, const char* fmt, ...);

void DpTrcTime(FILE* hdl);
void DpTrcTimeNoThr(FILE* hdl);
void perrno(FILE* hdl);

/* Lock and location */
int DpLock(void);
int DpUnlock(void);
int DpTrcGetRecursionCount(void);
bool CTrcInitMutex(void);
int CTrcInitLib(void);
int CTrcSaveLocation(const char* file, int line);

int DpTrcVSprintfU(char* buffer, size_t size, const char* fmt, va_list args, int* length);

/* Handles */
FILE* CTrcFp(FILE* hdl);
int CTrcTransHdl(FILE* hdl, FILE** fp, char* compid, int* level);
int CTrcCompLev(FILE* hdl);

/* Patterns and size limit */
int DpTrcAddPattern(const char* pattern, CT_PATTERN_HOOK_FUNC func);
int DpTrcRmPattern(const char* pattern);
int DpTrcRmAllPattern(void);
int DpTrcGetPatterns(const char** patterns, int size);
bool DpTrcPatternMatch(const char* text, const char* pattern, bool accept_sub_string, bool case_insensitive);
bool DpTrcStringMatch(const char* text, const char* pattern);
int DpTrcSetFileSizeHook(ctrc_file_size_t size, CT_FILESIZE_HOOK_FUNC func);
int DpTrcRmFileSizeHook(void);
ctrc_file_size_t DpTrcGetFileSize(void);

/* Output method and hooks */
int CTrcSetOutputMethod(CT_OUTPUT_FUNC func, void* info);
CT_OUTPUT_FUNC CTrcGetOutputFunc(void);
int CTrcSetContextInfoHook(CT_CONTEXTINFO_HOOK_FUNC func, void* context, int options);
void CTrcSetTraceLevelFct(int level);
int CTrcGetTraceLevelFct(void);
void CTrcSetFpTf(FILE* stream);
FILE* CTrcGetFpTf(void);
void CTrcThrResetTrace(void);
void CTrcSetHiding(bool flag);
int CTrcSignal(FILE* stream, int signal);
void CTrcProcExit(void);
void RstrTrc(FILE* hdl, const char* fmt, ...);
void RstrTrcA7(FILE* hdl, const char* fmt, ...);

/* Dumps */
typedef unsigned char (*CONV_FCT_PTR)(unsigned char byte);
extern const unsigned char ct_ebcdic_to_ascii[256];
extern const unsigned char ct_ascii_to_ebcdic[256];
CRT_EXPORT unsigned char PrEcho(unsigned char byte);
CRT_EXPORT unsigned char PrToAscii(unsigned char byte);
CRT_EXPORT unsigned char PrToEbcdic(unsigned char byte);
CRT_EXPORT char* PrPtrToStr(const void* pointer);
int ThDispLine(char* line, const unsigned char* address, size_t index, size_t row, size_t offset,
               const unsigned char* area, size_t length, size_t rows, size_t last_column, CONV_FCT_PTR convert,
               size_t conversion_offset, bool first_line);
CRT_EXPORT void DpPrintBin(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert,
                bool developer_trace, size_t conversion_offset);
CRT_EXPORT void PrBinAll(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert);
CRT_EXPORT void PrAppc2(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert,
             bool developer_trace, bool header);
CRT_EXPORT void PrAppcAll(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert);
CRT_EXPORT void PrAppc2All(FILE* hdl, const char* title, const void* area, size_t length, unsigned char convert);

#ifdef __cplusplus
}
#endif

#endif
