/* The program header that the kernel trace writes for a handle. */
#include "crt/krn/dptrc/dptrci.h"

#include <unistd.h>

/* Writes a block of release, platform and process data to the stream behind a handle, one item per
   line. The two shorter functions end up here with null for the texts they lack, and a null text
   leaves its line out. The whole block is written under the trace lock, so it stays in one piece
   among threads that take that lock. */
int CTrcPrintPgmHeaderExt2(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                           const char* sid, const char* profile)
{
    CTrcInitMutex();
    CTrcILock();
    FILE* fp;
    CTRCHDLINFO view;
    /* The level test applies only to handles with a component letter. A null stream is accepted if
       an output function is installed. */
    if (CTrcTransHdl2(hdl, &fp, &view, NULL) != 0 || (view.compid != 0 && view.complev < EntLev) ||
        (fp == NULL && output_func == NULL)) {
        CTrcIUnlock();
        return -1;
    }
    /* Component 'A' gives the prefix "A "; without a letter the first byte is 0 and the prefix is
       empty. */
    char prefix[3] = {view.compid, ' ', 0};
    if (view.compid == 0)
        prefix[0] = 0;
    if (sysno != NULL)
        CTrcIPrintf(fp, "%ssysno      %s\n", prefix, sysno);
    if (sid != NULL)
        CTrcIPrintf(fp, "%ssid        %s\n", prefix, sid);
    CTrcIPrintf(fp, "%ssystemid   %d (%s)\n", prefix, 390, "AMD/Intel x86_64 with Linux");
    CTrcIPrintf(fp, "%srelno      %d\n", prefix, relno);
    CTrcIPrintf(fp, "%spatchlevel %d\n", prefix, patchlevel);
    CTrcIPrintf(fp, "%spatchno    %d\n", prefix, patchno);
    CTrcIPrintf(fp, "%sintno      %d\n", prefix, intno);
    CTrcIPrintf(fp, "%smake       %s, %s%s, %s%s\n", prefix, "multithreaded", "ASCII", ", 64 bit", "optimized", "");
    if (profile != NULL)
        CTrcIPrintf(fp, "%sprofile    %s\n", prefix, profile);
    CTrcIPrintf(fp, "%spid        %d\n", prefix, (int)getpid());
    CTrcIPrintf(fp, "%s\n", prefix);
    CTrcIFlush(fp);
    CTrcIUnlock();
    return 0;
}

int CTrcPrintPgmHeaderExt(FILE* hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                          const char* sid)
{
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, sysno, sid, NULL);
}

int CTrcPrintPgmHeader(FILE* hdl, int relno, int patchlevel, int patchno, int intno)
{
    return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, NULL, NULL, NULL);
}
