/* Kernel trace of the portable C runtime: formatted trace lines with
   component heads, thread numbers, time lines, levels, output patterns and a
   file-size limit; the administration of trace files, components and
   levels; and hexadecimal dumps.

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
#include <sys/time.h>
#include <time.h>

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long long ctrc_file_size_t;

/* Called with an effective level whenever levels change. */
typedef void (*CT_HOOK_FUNC)(int level);
/* Called when a registered pattern occurs in the output. */
typedef void (*CT_PATTERN_HOOK_FUNC)(FILE* hdl, const char* pattern);
/* Called when the trace file has grown past the limit. */
typedef void (*CT_FILESIZE_HOOK_FUNC)(FILE* hdl, ctrc_file_size_t size);
/* Receives every piece of output instead of a stream when installed. */
typedef void (*CT_OUTPUT_FUNC)(const char* text, size_t length, void* info);
/* Supplies context text for error lines: (1, buffer, length in and out);
   0 on success. */
typedef int (*CT_CONTEXTINFO_HOOK_FUNC)(int kind, char* buffer, int* length);
/* System-log hooks of the embedding application. */
typedef int (*CT_RSLGW1PARAM)(const char* parameter, int length, va_list args);
typedef void (*CT_RSLGWRI2)(int type, const char* id, const char* record);
typedef void (*CT_STRFCPY)(char* destination, const char* source, size_t length);

typedef enum { CTRC_ENC_NONE = 0, CTRC_ENC_A7 = 1, CTRC_ENC_UC = 2 } CTRC_ENCODING;

typedef enum { CTP_LEVEL = 0x10000000, CTP_FILEP = 0x10000001, CTP_HOOKFUNC = 0x10000002 } CTRC_PAR;

/* One thread's trace state. A time field holding -1 means that the
   process-wide time applies. */
typedef struct CTRCTHRADM {
    FILE* fp_priv;
    int level;
    time_t last_worldtime;
    struct timeval last_timeval;
    time_t last_sizecheck_time;
} CTRCTHRADM;

/* One registered component. */
typedef struct CTRCADM {
    char compid;
    int level;
    int indent;
    CT_HOOK_FUNC func;
    CTRCTHRADM* thr_adm;
} CTRCADM;

/* The view of a handle; all zero for a handle that is not a component. */
typedef struct {
    char compid;
    int complev;
    int indent;
} CTRCHDLINFO;

typedef struct {
    bool active;
    ctrc_file_size_t max_filesize;
    bool global_reset;
} ctrc_logging_info;

enum { CTRC_MAX_COMPS = 2000, CTRC_MAX_PATTERNS = 32, CTRC_LINE_SIZE = 8192 };

extern CRT_EXPORT int ct_level;
extern CRT_EXPORT int EntLev;
extern CRT_EXPORT int ct_time_res;
extern CRT_EXPORT char savloc[32];
extern CRT_EXPORT FILE* tf;
extern CRT_EXPORT CT_OUTPUT_FUNC output_func;
extern CRT_EXPORT void* output_info;
extern CRT_EXPORT FILE* output_stream;
extern CRT_EXPORT CT_CONTEXTINFO_HOOK_FUNC contextinfo_hook_func;
extern CRT_EXPORT void* contextinfo_hook_ctx;
extern CRT_EXPORT bool dpTrcHidingActive;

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

/* Administration: files */
FILE* CTrcInit(const char* file, int mode, int level);
FILE* CTrcSetFp(FILE* stream, int level);
FILE* CTrcOpen(const char* name, const char* mode);
int CTrcFileTrunc(FILE* hdl);
int CTrcFileClose(FILE* hdl);
FILE* CTrcThrOpen(const char* file, int mode, int level);
int CTrcThrClose(FILE* hdl);
int CTrcThrSetTraceLevel(FILE* hdl, int level);
int CTrcThrGetTraceLevel(FILE* hdl);

/* Administration: components, levels, parameters */
int CTrcNewComp(char compid, FILE** hdl, CT_HOOK_FUNC func);
int CTrcLastComp(char compid, FILE** hdl, CT_HOOK_FUNC func);
void CTrcCallHook(CTRCADM* entry);
int CTrcSwitch(const char* components, int mode, int level, char** previous_components, int* previous_level);
char* CTrcActComps(char* buffer, int size);
int CTrcPrintAct(void);
int CTrcSetParam(FILE* hdl, CTRC_PAR key, ...);
int CTrcGetParam(FILE* hdl, CTRC_PAR key, void* result);
int CTrcGetLoggingInfo(const char* text, ctrc_logging_info* result);
int CTrcSetGlobalIndent(int n);
int CTrcChangeGlobalIndent(int delta);
int CTrcSetHdlIndent(FILE* hdl, int n);
int CTrcChangeHdlIndent(FILE* hdl, int delta);

/* Program header and log lines */
int CTrcPrintPgmHeaderExt2(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                           const char* sid, const char* profile);
int CTrcPrintPgmHeaderExt(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                          const char* sid);
int CTrcPrintPgmHeader(FILE* hdl, int relno, int patchlevel, int patchno, int intno);
void DpELogErr(FILE* hdl, const char* id, const char* fmt, ...);
void DpELog(const char* id, const char* fmt, ...);
void DpELogFun(const char* id, const char* function, const char* reason, const char* fmt, ...);
void CTrcHookRslg(CT_RSLGW1PARAM parameter_writer, CT_RSLGWRI2 record_writer, CT_STRFCPY fixed_copy);
int CTrcRslgw1param(const char* parameter, int length, ...);
void DpSLog(const char* id, const char* fmt, ...);
void DpSLogFun(const char* id, const char* function, const char* reason, const char* fmt, ...);
void DpSLogErr(FILE* hdl, const char* id, const char* fmt, ...);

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
