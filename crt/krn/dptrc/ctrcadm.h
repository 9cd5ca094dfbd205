/* The kernel trace as an application that embeds the library administers
   it: the process trace file and the files of single threads, components
   and their levels, parameters, the logging setting, the program header and
   log lines, with the trace's exported variables and the types they take.
   libkeldor.so exports everything declared here, and the header is
   installed with the public headers; no code of the library outside the
   trace calls these functions.

   A trace handle is a FILE pointer: null stands for standard error, the
   address of a registered component entry is a component handle, any other
   value is a stream written to directly. */
#ifndef CRT_KRN_DPTRC_CTRCADM_H
#define CRT_KRN_DPTRC_CTRCADM_H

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

CRT_EXPORT_BEGIN

typedef long long ctrc_file_size_t;

/* Called with an effective level whenever levels change. */
typedef void (*CT_HOOK_FUNC)(int level);
/* Receives every piece of output instead of a stream when installed. */
typedef void (*CT_OUTPUT_FUNC)(const char* text, size_t length, void* info);
/* Supplies context text for error lines: (1, buffer, length in and out);
   0 on success. */
typedef int (*CT_CONTEXTINFO_HOOK_FUNC)(int kind, char* buffer, int* length);
/* System-log hooks of the embedding application. */
typedef int (*CT_RSLGW1PARAM)(const char* parameter, int length, va_list args);
typedef void (*CT_RSLGWRI2)(int type, const char* id, const char* record);
typedef void (*CT_STRFCPY)(char* destination, const char* source, size_t length);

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

typedef struct {
    bool active;
    ctrc_file_size_t max_filesize;
    bool global_reset;
} ctrc_logging_info;

extern int ct_level;
extern int EntLev;
extern int ct_time_res;
extern char savloc[32];
extern FILE* tf;
extern CT_OUTPUT_FUNC output_func;
extern void* output_info;
extern FILE* output_stream;
extern CT_CONTEXTINFO_HOOK_FUNC contextinfo_hook_func;
extern void* contextinfo_hook_ctx;
extern bool dpTrcHidingActive;

/* Trace files of the process */
FILE* CTrcInit(const char* file, int mode, int level);
FILE* CTrcSetFp(FILE* stream, int level);
FILE* CTrcOpen(const char* name, const char* mode);
int CTrcFileTrunc(FILE* hdl);
int CTrcFileClose(FILE* hdl);

/* Trace files of single threads */
FILE* CTrcThrOpen(const char* file, int mode, int level);
int CTrcThrClose(FILE* hdl);
int CTrcThrSetTraceLevel(FILE* hdl, int level);
int CTrcThrGetTraceLevel(FILE* hdl);

/* Components, levels, parameters */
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

/* System log, through the hooks the application installs */
void CTrcHookRslg(CT_RSLGW1PARAM parameter_writer, CT_RSLGWRI2 record_writer, CT_STRFCPY fixed_copy);
int CTrcRslgw1param(const char* parameter, int length, ...);
void DpSLog(const char* id, const char* fmt, ...);
void DpSLogFun(const char* id, const char* function, const char* reason, const char* fmt, ...);
void DpSLogErr(FILE* hdl, const char* id, const char* fmt, ...);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif
