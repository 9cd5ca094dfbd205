// Demo: diagnostics of the operating-system layer: a trace topic whose level
// decides which records are written, a long record split into chunks for the
// output handler, bounded formatting, timestamps as text and back, and the
// text of a system return code.
#include <cstdio>
#include <cstring>

#include "DemoSection.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Grundix/Timer.hpp"
#include "ubx/base/impl/import.hpp"

namespace {

using namespace Diagnose;

// Prints each chunk it receives with its place in the record.
class PrintingHandler : public TraceBaseOutputHandler, public TraceOutputHandler {
public:
    using TraceBaseOutputHandler::TraceBaseOutputHandler;
    // Called for one chunk at a time. The precision in %.40s caps the printed text at 40
    // characters, and a longer chunk then gets "..." and a line break from here. A chunk of up to
    // 40 characters is printed as it is, so its line ends only if the text brings its own line
    // break.
    bool doOutput(TraceStream& stream, TraceLevel level, const char* text) override {
        std::printf("    [%s %s %s:%d chunk %d%s] %zu chars: %.40s%s", stream.getTopic().getKey(),
                    TraceTopic::levelToString(level), stream.getBaseName(), stream.getLineNumber(),
                    stream.getBufferIndex(), stream.isClosed() ? ", last" : "", std::strlen(text), text,
                    std::strlen(text) > 40 ? "...\n" : "");
        return true;
    }
};

void showTrace() {
    ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
    // Placement new builds the handler in memory taken from a, and the handler is given the same
    // allocator. The memory does not come from the global operator new, so a plain delete would
    // not match it.
    ubxc::refcounted_handle<TraceBaseOutputHandler> handler(::new (a.allocate(sizeof(PrintingHandler)))
                                                                PrintingHandler(a));
    TraceBaseOutputHandler::setOutputHandler(handler);
    // The call returns the level that was in force. It is kept in old so that showTrace can put it
    // back and leave later sections unaffected.
    const TraceLevel old = TRACE_BASIS.setGlobalTraceLevel(Trace_Warning);
    std::printf("  topic \"%s\" at level %s (%c)\n", TRACE_BASIS.getKey(),
                TraceTopic::levelToString(static_cast<TraceLevel>(TRACE_BASIS.getActiveLevel())),
                TraceTopic::levelToChar(Trace_Warning));
    {
        // Each stream lives in a block of its own, so it is destroyed at the closing brace, while
        // the Warning level and the printing handler are still in place.
        TraceStream warning(TRACE_BASIS, Trace_Warning, "demo/sections/grundix-diagnose.cpp", 44);
        warning << "a warning is written";
    }
    {
        // Debug is more detailed than the Warning level set above, so this stream is the
        // counterpart to the one before it. Its own isTraceActive() is asked, and not the topic,
        // because the decision belongs to this record.
        TraceStream debug(TRACE_BASIS, Trace_Debug, "demo/sections/grundix-diagnose.cpp", 48);
        debug << "a debug record is not even formatted";
        std::printf("  the Debug record is %s\n", debug.isTraceActive() ? "on" : "off");
    }
    {
        // 1000 letters and the terminator need 1001 bytes. The text has no line break and is far
        // longer than the 40 characters doOutput shows, so the printed chunk number and length are
        // what tell the pieces apart.
        char text[1001];
        std::memset(text, 'x', 1000);
        text[1000] = '\0';
        TraceStream longRecord(TRACE_BASIS, Trace_Error, "demo/sections/grundix-diagnose.cpp", 55);
        longRecord << text;
    }
    // By now the three streams are gone, so no record of this demo can still reach the handler
    // after it is reset below.
    TRACE_BASIS.setGlobalTraceLevel(old);
    TraceBaseOutputHandler::resetOutputHandler();
}

void showText() {
    char small[8];
    // The full text "truncated-42" has 12 characters. Eight bytes hold at most seven of them and
    // the terminator.
    const size_t n = Grundix::snprintf(small, sizeof small, "%s-%d", "truncated", 42);
    std::printf("  snprintf into 8 bytes: \"%s\" (%zu characters)\n", small, n);
    std::printf("  strcasecmp(\"Grundix\", \"GRUNDIX\") = %d; listscan(\"crypto*,!cryptokvlt\", \"CryptoSSL\") = %s\n",
                Grundix::strcasecmp("Grundix", "GRUNDIX"),
                Grundix::listscan("crypto*,!cryptokvlt", "CryptoSSL", 3) ? "selected" : "not selected");
    char iso[48];
    char longForm[48];
    // This is 2024-02-29 23:59:59.123456 UTC, one second short of March when the fraction is
    // dropped, so a wrong leap day or a rounding up would show in the output.
    const uint64_t usec = 1709251199123456ull;
    using Grundix::Timer;
    // Both results are arguments of one printf and must exist at the same time, so each call
    // writes to its own buffer.
    std::printf("  %llu us: %s | %s\n", static_cast<unsigned long long>(usec),
                Timer::formatTimestamp(usec, iso, sizeof iso, Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO),
                Timer::formatTimestamp(usec, longForm, sizeof longForm,
                                       Timer::TF_ZONE_UTC | Timer::TF_FORM_LONG | Timer::TF_PREC_MSEC));
    // The inputs differ in separators, in precision and in zone. In ISO notation an offset is
    // subtracted to reach UTC: 12:00-05:30 is 17:30 UTC, or 63000 seconds after the epoch, and
    // 23:59:59.5+01:00 is 22:59:59.5 UTC.
    const char* texts[] = {"1970-01-01T12:00-05:30", "700102T00", "2024-02-29 235959.5+0100"};
    for (const char* t : texts)
        std::printf("  parse \"%s\" -> %llu us\n", t, static_cast<unsigned long long>(Timer::parseTimestamp(t)));
    char message[128];
    // The three lookups share one buffer, so each text has to be printed before the next call
    // overwrites it. That is why the output line is put together from three printf calls.
    Diagnose::getSystemErrorMessage(2, message, sizeof message);
    std::printf("  return code 2: %s; 0: ", message);
    Diagnose::getSystemErrorMessage(0, message, sizeof message);
    std::printf("%s; 123456: ", message);
    Diagnose::getSystemErrorMessage(123456, message, sizeof message);
    std::printf("%s\n", message);
}

void run() {
    showTrace();
    showText();
}

// Constructing this object hands over the address of run. Nothing in this file calls run directly.
keldor::demo::DemoSectionRegistration reg("Operating-system layer: trace topics, records and text helpers", &run, 150);

} // namespace
