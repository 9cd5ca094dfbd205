// Several threads tracing at once: call records through their own streams
// and records of the system layer's topics through the bridge. Pieces of
// different threads never mix within a delivery, and every bridged record
// keeps its own prefix. The trace options read while another thread sets
// them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/runtime/PropertyMap.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using namespace KELDOR;

// Runs the trace from several threads and checks that its output and options stay whole. The first
// test lets the threads write numbered records by two routes into one file, then parses the file
// line by line and counts what each thread delivered. The second has one thread alternate between
// two file name templates while another reads them back. Trace level and AnyTraceEnabled reach
// beyond the local runtime, so the first test puts them back before it evaluates the file.
TEST(TraceConcurrency, ThreadsKeepTheirLinesAndPrefixes) {
    keldor::test::ScratchDirectory dir;
    ClientRuntime runtime(dir.path("KELDOR.shm").c_str());
    keldor::test::TestController controller(runtime);
    keldor::test::TestConnection connection(controller, runtime, ubxc::allocator::internal_global_allocator());
    runtime.traceWriter().setFileName(dir.path("t.txt").c_str());
    runtime.setTraceOptions("d");
    runtime.updateTraceFlags(AnyTraceEnabled);
    const Diagnose::TraceLevel old = Diagnose::TRACE_BASIS.setGlobalTraceLevel(Diagnose::Trace_Info);
    constexpr int kThreads = 4, kRecords = 200;
    // With 4 threads and 200 rounds the file must hold 800 bridged records and 800 call records.
    // The patterns below read the thread number as one digit, so kThreads may not exceed 10.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                {
                    // The thread number is passed as the source line, so it appears in the prefix
                    // as well as in the text. The inner block ends the record before the call
                    // record is written.
                    Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Info, "dir/c.cpp", t);
                    record << "rec " << t << " " << r;
                }
                if (auto* s = get_tracestream(&connection, TRACE_CALL)) *s << "call " << t << " " << r << ubxc::endl;
            }
            // Flushed by the writing thread itself, before it ends and the file is read.
            runtime.flushTrace();
        });
    }
    for (std::thread& th : threads) th.join();
    Diagnose::TRACE_BASIS.setGlobalTraceLevel(old);
    runtime.setTraceOptions("");
    AnyTraceEnabled = false;

    std::string text = dir.read("t.txt");
    // The heading is removed with the newline on either side, so a record before it and one after
    // it become neighbouring lines again.
    text = keldor::test::replaceAll(text, "\n--- THREAD [0-9A-F]+ ---\n", "");
    const keldor::test::Regex bridged(R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} i \[Grundix\|c\.cpp:(\d)\] rec (\d) (\d+))");
    const keldor::test::Regex call(R"(call (\d) (\d+))");
    std::vector<int> bridgedSeen(kThreads), callSeen(kThreads);
    // Skips the file's header, up to and including its APPLICATION line.
    std::size_t start = text.find("APPLICATION: ");
    start = text.find('\n', start) + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        std::vector<std::string> m;
        if (bridged.matchWhole(line, m)) {
            // Prefix and text must name the same thread: c.cpp:2 followed by "rec 2 17" fits,
            // c.cpp:1 before that text would be another thread's prefix.
            EXPECT_EQ(m[1], m[2]);
            ++bridgedSeen[std::stoi(m[2])];
        } else if (call.matchWhole(line, m)) {
            ++callSeen[std::stoi(m[1])];
        } else {
            ADD_FAILURE() << "mixed line: " << line;
        }
        start = end + 1;
    }
    // Exact counts find lost and doubled records, which the line patterns alone would let through.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bridgedSeen[t], kRecords);
        EXPECT_EQ(callSeen[t], kRecords);
    }
}

// The file name template reported while another thread replaces it is one
// of the templates set, whole.
TEST(TraceConcurrency, OptionsReadWhileAnotherThreadSetsThem) {
    keldor::test::ScratchDirectory dir;
    ClientRuntime runtime(dir.path("KELDOR.shm").c_str());
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    // The lengths differ by nearly 300 characters, so a name mixed from both equals neither. The
    // %p is compared unexpanded, as the template was set.
    const std::string names[2] = {dir.path("short-%p.txt"), dir.path(std::string(300, 'n') + "-%p.txt")};
    constexpr int kRounds = 300;
    // Joined also when a read below throws.
    std::jthread setter([&] {
        PropertyMap map(heap);
        for (int r = 0; r < kRounds; ++r) {
            map.setProperty("FILENAME", names[r % 2].c_str());
            runtime.setTraceOptions(map);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        PropertyMap map(heap);
        runtime.getTraceOptions(map);
        const char* name = map.getProperty("FILENAME");
        // No template may have been set yet when the first reads happen.
        if (name == nullptr) continue;
        if (name != names[0] && name != names[1]) ADD_FAILURE() << "torn name: " << name;
    }
    // Joined here so that the last set has happened before the final read. The last round is 299,
    // and 299 % 2 is 1, so names[1] must remain; an odd kRounds would leave names[0].
    setter.join();
    PropertyMap map(heap);
    runtime.getTraceOptions(map);
    EXPECT_STREQ(map.getProperty("FILENAME"), names[1].c_str());
}

} // namespace
