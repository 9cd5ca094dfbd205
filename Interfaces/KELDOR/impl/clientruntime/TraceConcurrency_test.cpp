// Several threads tracing at once: call records through their own streams
// and records of the system layer's topics through the bridge. Pieces of
// different threads never mix within a delivery, and every bridged record
// keeps its own prefix.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using namespace KELDOR;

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
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                {
                    Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Info, "dir/c.cpp", t);
                    record << "rec " << t << " " << r;
                }
                if (auto* s = get_tracestream(&connection, TRACE_CALL)) *s << "call " << t << " " << r << ubxc::endl;
            }
            runtime.flushTrace();
        });
    }
    for (std::thread& th : threads) th.join();
    Diagnose::TRACE_BASIS.setGlobalTraceLevel(old);
    runtime.setTraceOptions("");
    AnyTraceEnabled = false;

    std::string text = dir.read("t.txt");
    text = std::regex_replace(text, std::regex("\n--- THREAD [0-9A-F]+ ---\n"), "");
    const std::regex bridged(R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} i \[Grundix\|c\.cpp:(\d)\] rec (\d) (\d+))");
    const std::regex call(R"(call (\d) (\d+))");
    std::vector<int> bridgedSeen(kThreads), callSeen(kThreads);
    std::size_t start = text.find("APPLICATION: ");
    start = text.find('\n', start) + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, bridged)) {
            EXPECT_EQ(m[1], m[2]);
            ++bridgedSeen[std::stoi(m[2])];
        } else if (std::regex_match(line, m, call)) {
            ++callSeen[std::stoi(m[1])];
        } else {
            ADD_FAILURE() << "mixed line: " << line;
        }
        start = end + 1;
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bridgedSeen[t], kRecords);
        EXPECT_EQ(callSeen[t], kRecords);
    }
}

} // namespace
