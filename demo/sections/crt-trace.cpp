// Demo: the C runtime's kernel trace: component lines with heads and
// thread numbers, an error line with its source location, a masked dump,
// and a critical section of the thread library.
#include <cstdio>
#include <unistd.h>

#include "DemoSection.hpp"
#include "crt/krn/dptrc/dptrc.h"
#include "crt/krn/thr/qevthr.h"

namespace {

void run() {
    // The trace writes to a duplicate of standard output, so that closing
    // the trace file leaves standard output open.
    std::fflush(stdout);
    FILE* out = fdopen(dup(1), "w");
    if (out == nullptr)
        return;
    int savedTimeResolution = ct_time_res;
    ct_time_res = 0; // no time lines, so the output is the same on every run
    CTrcSetFp(out, 2);
    FILE* comp = nullptr;
    CTrcNewComp('d', &comp, nullptr);
    CTrcSetParam(comp, CTP_LEVEL, 2);
    CTrcSetHdlIndent(comp, 1);

    DpLock();
    DpTrcNoTiNoThr(comp, "a line of component D, indented one step\nand its second line\n");
    CTrcSaveLocation(__FILE__, 42);
    DpTrcErrNoThr(comp, "an error line ends in the saved location\n");
    DpUnlock();

    const char area[] = "logon SID:ANON:0815-ATT done";
    std::fprintf(out, "(the error line names its source file cut to 12 characters; the dump's\n"
                      " fixed header \"Adresse Offset\" is German for address and offset)\n");
    PrBinAll(out, "area with an anonymous logon id (masked)", area, sizeof area - 1, 0);

    char actives[2010];
    std::fprintf(out, "active components: \"%s\"\n", CTrcActComps(actives, sizeof actives));
    CTrcFileClose(out);
    ct_level = 0;
    ct_time_res = savedTimeResolution;

    THR_CS_TYPE section{};
    ThrProcInit();
    ThrCSLock(&section);
    THR_ERR_TYPE first = ThrCSUnlock(&section);
    std::printf("a critical section locked once is now unlocked twice, on purpose; the second unlock\n"
                "is refused with this PANIC line on standard error, and the process goes on:\n");
    std::fflush(stdout);
    THR_ERR_TYPE second = ThrCSUnlock(&section);
    std::printf("critical section unlocked once: %d; twice: %d (%s)\n", first, second, ThrErrToStr(second));
    ThrCSDelete(&section);
}

keldor::demo::DemoSectionRegistration reg("C runtime: kernel trace and thread library", &run, 240);

}  // namespace
