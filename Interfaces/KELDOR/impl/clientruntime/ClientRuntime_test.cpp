// The client runtime's trace settings: option strings, property maps and
// the environment, applied in their order; the stop-on-error rule; fork
// counting and the child's own trace file; and the bridge that brings the
// system layer's topic records into the client trace.
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Timer.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/SingleThreadClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceKeldorWrapper.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR;

using keldor::test::alloc;

// Each test gets a runtime of its own on a flag file in a scratch directory, so neither the user's
// shared flag file nor another test's options reach it. The process-wide switches such as
// TCPTimestampsEnabled are not part of the fixture, and a test that moves them has to put them
// back itself.
class ClientRuntimeTest : public ::testing::Test {
protected:
    // Declared before the runtime so that it is destroyed after it: the directory must still exist
    // while the runtime lets go of its flag file and trace file.
    keldor::test::ScratchDirectory dir;
    ClientRuntime runtime{dir.path("KELDOR.shm").c_str()};

    // Reads the process-wide flags word, not the copy a thread holds in its own context.
    unsigned flags() const { return runtime.traceOptions().flags; }
    // Builds a map of just the given keys. A key left out counts as off for the flags, so a map
    // with SQL gives 0x410 and a following map without it loses the 0x10 again.
    void applyMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
        PropertyMap map(alloc());
        for (const auto& e : entries) map.setProperty(e.first, e.second);
        runtime.setTraceOptions(map);
    }
};

// All cases run on one runtime, so each also proves that an option string replaces the one before
// as a whole: the first sets a size limit and a stop rule, and "c" right after it must show
// neither. Letters are case-sensitive, "d" giving 0x23 and "D" 0x400.
TEST_F(ClientRuntimeTest, OptionStrings) {
    // 4095 characters plus ":a" make 4097. The string is dropped as a whole: flags stay 0 although
    // its last option, taken alone, would give 0x410.
    const std::string tooLong = std::string(4095, 'x') + ":a";
    // Edge values in the table: a size below the minimum or unreadable becomes 8192, but a bare
    // "s" sets no limit. An error count left out or negative becomes 1, an explicit 0 stays 0, and
    // error code 0 or an unreadable one makes no rule. Unknown options are skipped. A colon inside
    // quotes does not separate, so an unclosed quote swallows the rest: A:"x:D gives only 0x40.
    struct Case {
        const char* options;
        unsigned flags;
        uint64_t maxsize;
        bool stopOnError;
        int32_t code;
        int32_t count;
    } cases[] = {
        {"d:s1000000:e-10709/3", 0x23, 1000000, true, -10709, 3},
        {"c", 0x22, 0, false, 0, 0},
        {"p", 0x4, 0, false, 0, 0},
        {"A:D", 0x440, 0, false, 0, 0},
        {"s", 0, 0, false, 0, 0},
        {"s10", 0, 8192, false, 0, 0},
        {"s-1", 0, 8192, false, 0, 0},
        {"sx", 0, 8192, false, 0, 0},
        {"s 20000", 0, 20000, false, 0, 0},
        {"e5", 0, 0, true, 5, 1},
        {"e5/0", 0, 0, true, 5, 0},
        {"e5/-4", 0, 0, true, 5, 1},
        {"e0/7", 0, 0, false, 0, 0},
        {"ex", 0, 0, false, 0, 0},
        {":x:a", 0x410, 0, false, 0, 0},
        {"A:\"x:y\":D", 0x440, 0, false, 0, 0},
        {"A:\"x:D", 0x40, 0, false, 0, 0},
        {"", 0, 0, false, 0, 0},
        {tooLong.c_str(), 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options).substr(0, 40));
        runtime.setTraceOptions(c.options);
        EXPECT_EQ(flags(), c.flags);
        EXPECT_EQ(runtime.traceWriter().maximumSize(), c.maxsize);
        EXPECT_EQ(runtime.traceOptions().stopOnError, c.stopOnError);
        // Code and count are compared only where a rule is expected; without one their values are
        // left open.
        if (c.stopOnError) {
            EXPECT_EQ(runtime.traceOptions().stopOnErrorCode, c.code);
            EXPECT_EQ(runtime.traceOptions().stopOnErrorCount, c.count);
        }
    }
}

TEST_F(ClientRuntimeTest, StopOnErrorCountsItsCodeOnly) {
    runtime.setTraceOptions("d:e-10709/3");
    // A braced list is evaluated from left to right, so these calls count in the order written.
    // With -10709/3 the code's first two hits give false, -1 is not counted, the third hit gives
    // true and later hits stay true.
    const std::vector<bool> seen = {runtime.incrementErrorCounter(-10709), runtime.incrementErrorCounter(-1),
                                    runtime.incrementErrorCounter(-10709), runtime.incrementErrorCounter(-10709),
                                    runtime.incrementErrorCounter(-10709)};
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true, true}));
    runtime.stopTraceWriting();
    EXPECT_EQ(flags(), 0u);
    // Switching the options off also removes the rule, so a code that had already reached its
    // count no longer reports a stop.
    EXPECT_FALSE(runtime.incrementErrorCounter(-10709));
}

// Each source replaces what the earlier ones set; the property map keeps
// the size limit and the stop rule of the option string before it.
TEST_F(ClientRuntimeTest, SourcesAppliedInTheirOrder) {
    struct Step {
        const char* what;
        std::function<void()> apply;
        unsigned flags;
    };
    // The steps build on each other and must stay in this order: adding 0x1 turns 0x464 into
    // 0x465, and removing 0x60 leaves 0x405. Map values match "1", "yes" and "true" in any case,
    // but "y" and "true " with a trailing blank leave the flag off.
    const Step steps[] = {
        {"option c", [&] { runtime.setTraceOptions("c:s9000:e7"); }, 0x22},
        {"option p replaces", [&] { runtime.setTraceOptions("p"); }, 0x4},
        {"map DEBUG=Yes", [&] { applyMap({{"DEBUG", "Yes"}}); }, 0x3},
        {"map DEBUG=2 LONG=TRUE", [&] { applyMap({{"DEBUG", "2"}, {"LONG", "TRUE"}}); }, 0x3},
        {"map DEBUG=y", [&] { applyMap({{"DEBUG", "y"}, {"PACKET", "true "}}); }, 0x0},
        {"map SQL=true", [&] { applyMap({{"SQL", "true"}}); }, 0x410},
        {"map all", [&] { applyMap({{"APPLICATION", "1"}, {"API", "YES"}, {"PACKET", "1"}, {"DISTRIBUTION", "1"}}); },
         0x464},
        {"add 0x1", [&] { runtime.addTraceFlags(0x1); }, 0x465},
        {"remove 0x60", [&] { runtime.removeTraceFlags(0x60); }, 0x405},
        {"option d", [&] { runtime.setTraceOptions("d"); }, 0x23},
        {"null", [&] { runtime.setTraceOptions(static_cast<const char*>(nullptr)); }, 0x0},
    };
    for (const Step& s : steps) {
        s.apply();
        EXPECT_EQ(flags(), s.flags) << s.what;
    }
    // The map changes the flags only: the limit of 9000 and the rule for error 7 come from the
    // option string and must survive it.
    runtime.setTraceOptions("c:s9000:e7");
    applyMap({{"SQL", "1"}});
    EXPECT_EQ(runtime.traceWriter().maximumSize(), 9000u);
    EXPECT_TRUE(runtime.traceOptions().stopOnError);
}

TEST_F(ClientRuntimeTest, ReportedOptions) {
    runtime.setTraceOptions("d");
    PropertyMap map(alloc());
    runtime.getTraceOptions(map);
    // "d" is 0x23, which is reported as DEBUG and APPLICATION. Flags that are off are reported as
    // "0" rather than left out.
    const char* expected[][2] = {{"DEBUG", "1"}, {"PACKET", "0"}, {"SQL", "0"},
                                 {"APPLICATION", "1"}, {"API", "0"}, {"DISTRIBUTION", "0"}};
    for (const auto& e : expected) EXPECT_STREQ(map.getProperty(e[0]), e[1]) << e[0];
    // FILENAME is reported only once a name is set. LONG is accepted as input, where it switches
    // debug on, but is never reported under its own name.
    EXPECT_EQ(map.getProperty("FILENAME"), nullptr);
    EXPECT_EQ(map.getProperty("LONG"), nullptr);
    applyMap({{"LONG", "1"}, {"FILENAME", "t-%p.txt"}});
    runtime.getTraceOptions(map);
    // The name comes back as it was given, with %p unexpanded.
    EXPECT_STREQ(map.getProperty("FILENAME"), "t-%p.txt");
    EXPECT_STREQ(map.getProperty("DEBUG"), "1");
    applyMap({{"FILENAME", ""}});
    EXPECT_STREQ(runtime.traceWriter().getFileName().c_str(), "");
}

// The two environment settings the trace reads.
TEST_F(ClientRuntimeTest, EnvironmentSettings) {
    // Static because the writer has to be a plain function pointer: a lambda that captured a local
    // vector would not convert to one. It is cleared first since it outlives a repeated run of the
    // test.
    static std::vector<std::string> received;
    received.clear();
    KELDOR_Tracewriter writer = [](const char* text, unsigned long long length) {
        received.emplace_back(text, length);
    };
    ::setenv("ZRNSQL_EXTERNALWRITER_OFF", "", 1);
    runtime.setExternalTracewriter(writer);
    ::unsetenv("ZRNSQL_EXTERNALWRITER_OFF");
    // The variable counts by being present, even with an empty value. The refused writer is called
    // exactly once, with this notice, and is not kept.
    EXPECT_EQ(received, std::vector<std::string>{"::EXTERNAL TRACE IS DISABLED"});
    EXPECT_FALSE(runtime.existsExternalTracewriter());
    EXPECT_FALSE(ExternalWriterEnabled);

    // Timestamps are wanted when a writer is attached or the flags hold SQL or distribution
    // tracing: "a" (0x410) and "D" (0x400) do, "d" (0x23) does not. ZRNSQL_TCPTIMESTAMPS_OFF
    // overrides both by being present, even with the value "0".
    struct Case {
        const char* options;
        bool writer;
        bool timestampsOff;
        bool expected;
    } cases[] = {
        {"", false, false, false}, {"d", false, false, false}, {"a", false, false, true},
        {"D", false, false, true}, {"a", false, true, false},  {"", true, false, true},
        {"", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.writer ? " writer" : "") + (c.timestampsOff ? " off" : ""));
        // Set before the two calls below, so that the switch is refreshed with the variable
        // already in place.
        if (c.timestampsOff) ::setenv("ZRNSQL_TCPTIMESTAMPS_OFF", "0", 1);
        runtime.setExternalTracewriter(c.writer ? writer : nullptr);
        runtime.setTraceOptions(c.options);
        EXPECT_EQ(runtime.getTCPTimestampSupport(), c.expected);
        EXPECT_EQ(TCPTimestampsEnabled, c.expected);
        ::unsetenv("ZRNSQL_TCPTIMESTAMPS_OFF");
    }
    // The last case leaves the writer attached; it is detached before the test ends.
    runtime.setExternalTracewriter(nullptr);
}

TEST_F(ClientRuntimeTest, PerThreadContextFollowsTheProcessFlags) {
    // With no trace option set, a thread gets no context at all, so callers must be ready for
    // null.
    EXPECT_EQ(runtime.getTaskTraceContext(), nullptr);
    runtime.setTraceOptions("p");
    Runtime::TaskTraceContext* mine = runtime.getTaskTraceContext();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->flags, 0x4u);
    EXPECT_EQ(mine->traceableLimit, 1000u);
    runtime.addTraceFlags(0x10);
    // This call is what brings the thread's copy up to date: it returns the same object with the
    // new flags, 0x4 plus 0x10, which the next line checks.
    EXPECT_EQ(runtime.getTaskTraceContext(), mine);
    EXPECT_EQ(mine->flags, 0x14u);
    bool enabled = false;
    runtime.updateTraceFlags(enabled);
    EXPECT_TRUE(enabled);
    runtime.setTraceOptions("");
    runtime.updateTraceFlags(enabled);
    EXPECT_FALSE(enabled);
}

// The single-threaded runtime's one context outlives the thread that first
// traced through it: the library may be used from one thread at a time.
TEST_F(ClientRuntimeTest, SingleThreadedContextOutlivesTheFirstThread) {
    SingleThreadClientRuntime single(runtime);
    EXPECT_EQ(single.getTaskTraceContext(), nullptr);
    runtime.setTraceOptions("p");
    Runtime::TaskTraceContext* first = nullptr;
    // The context is first requested on a thread that has ended by the time join returns. A
    // context bound to that thread would be gone here, and the reads below would touch freed
    // memory.
    std::thread([&] { first = single.getTaskTraceContext(); }).join();
    ASSERT_NE(first, nullptr);
    runtime.addTraceFlags(0x10);
    Runtime::TaskTraceContext* later = single.getTaskTraceContext();
    EXPECT_EQ(later, first);
    EXPECT_EQ(later->flags, 0x14u);
    EXPECT_EQ(later->traceableLimit, 1000u);
    runtime.setTraceOptions("");
}

TEST(RuntimeError, LongTextsAreCutWithAnEllipsis) {
    Runtime::Error error;
    // 1023 characters is the longest text kept whole. Anything longer keeps its first 1020 and
    // gets three dots, again 1023 in all; 1024 is the shortest length that is cut.
    const std::string fits(1023, 'a');
    error.setError(-1, fits.c_str());
    EXPECT_EQ(error.errorcode, -1);
    EXPECT_EQ(std::string(error.errortext), fits);
    for (std::size_t length : {1024u, 5000u}) {
        error.setError(7, std::string(length, 'b').c_str());
        EXPECT_EQ(std::string(error.errortext), std::string(1020, 'b') + "...");
    }
}

TEST_F(ClientRuntimeTest, LocksAreReentrantAndGoBackToTheirAllocator) {
    keldor::test::FaultAllocator fa;
    Runtime::Spinlock* lock = runtime.createSpinlock(fa);
    EXPECT_TRUE(lock->lock());
    EXPECT_TRUE(lock->lock());
    EXPECT_TRUE(lock->unlock());
    EXPECT_TRUE(lock->unlock());
    // A different allocator is passed on purpose: the lock must still go back to the one that
    // created it. Otherwise the block count of fa would not return to 0 at the end.
    EXPECT_TRUE(runtime.releaseSpinlock(alloc(), lock));
    void* mutex = nullptr;
    // A null mutex cannot be locked, but destroying it succeeds as a no-op, so cleanup code may
    // call destroyMutex without a check.
    EXPECT_FALSE(runtime.lockMutex(mutex));
    EXPECT_TRUE(runtime.destroyMutex(mutex, fa));
    ASSERT_TRUE(runtime.createMutex(mutex, fa));
    EXPECT_TRUE(runtime.lockMutex(mutex));
    EXPECT_TRUE(runtime.lockMutex(mutex));
    EXPECT_TRUE(runtime.releaseMutex(mutex));
    EXPECT_TRUE(runtime.releaseMutex(mutex));
    EXPECT_TRUE(runtime.destroyMutex(mutex, fa));
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

// A counter or semaphore whose memory cannot be had is refused with an
// error, as runtime services report failures, and nothing is left behind.
TEST_F(ClientRuntimeTest, CountersAndSemaphoresReportAFailedAllocation) {
    keldor::test::FaultAllocator fa;
    const struct {
        const char* name;
        std::function<bool(Runtime::Error&)> create;
    } services[] = {
        {"counter", [&](Runtime::Error& e) { void* h = nullptr; return runtime.createCounter(h, fa, e); }},
        {"semaphore", [&](Runtime::Error& e) { void* h = nullptr; return runtime.createSemaphore(h, 0, fa, e); }},
    };
    for (const auto& service : services) {
        SCOPED_TRACE(service.name);
        Runtime::Error error;
        // Armed anew for each service, so that the first allocation of its create call is the one
        // that fails.
        fa.failAt(1);
        // Starts as true so that a create call that throws, and so never assigns, is not mistaken
        // for a refusal.
        bool created = true;
        EXPECT_NO_THROW(created = service.create(error));
        EXPECT_FALSE(created);
        EXPECT_NE(0, error.errorcode);
        EXPECT_NE('\0', error.errortext[0]);
        EXPECT_EQ(fa.liveBlocks(), 0u);
    }
    fa.failAt(0);
}

// The status with which a forked child ends whose work threw a shortage.
constexpr int ChildFoundNoMemory = 90;

// The exit status of a forked child's work: the child never returns into
// the test program, also when its work throws.
template <class Work>
int inChild(Work work) {
    // An exception leaving the child's work would unwind into its copy of the test runner, which
    // would go on running tests as a second process. Each outcome therefore becomes a number for
    // _exit, with 90 and 91 kept clear of the small codes the tests use.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return ChildFoundNoMemory;
    } catch (...) {
        return ChildFoundNoMemory + 1;
    }
}

// After fork the child counts one more fork, and its trace goes to a file
// of its own instead of the parent's.
TEST(ClientRuntimeFork, ChildCountsTheForkAndWritesItsOwnFile) {
    keldor::test::ScratchDirectory dir;
    // The process-wide runtime is used instead of the fixture's own; asking twice must give the
    // same object.
    ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
    ASSERT_EQ(runtime, GetClientRuntime(nullptr, 0));
    // The process's runtime outlives the test: its trace ends with the test,
    // also when an assertion ends the test first.
    struct TraceEnd {
        ClientRuntime* runtime;
        ~TraceEnd() {
            runtime->setTraceOptions("");
            runtime->traceWriter().setFileName(nullptr);
        }
    } traceEnd{runtime};
    runtime->traceWriter().setFileName(dir.path("fork-%p.txt").c_str());
    runtime->setTraceOptions("d");
    // Written before the fork so that the child inherits a runtime whose trace file is already in
    // use. No line end follows, which lets the later "!" join it as "parent!".
    runtime->write("parent", 6);
    const uint32_t before = runtime->getForkCount();
    const pid_t child = ::fork();
    if (child == 0) {
        _exit(inChild([&] {
            bool enabled = false;
            runtime->updateTraceFlags(enabled);
            runtime->writeln("child", 5);
            // The child sees its own raised count; the parent's must stay at the old value, as the
            // last check of the test confirms.
            return runtime->getForkCount() == before + 1 ? 0 : 1;
        }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status means something only if the child ended by exiting and not by a signal, so
    // this check comes before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(ChildFoundNoMemory, WEXITSTATUS(status)) << "the child's trace found no memory: bad_alloc";
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Written after the child has ended: finding "parent!" in one piece shows that the parent kept
    // its own file and the child put nothing into it.
    runtime->write("!", 1);
    const std::string parent = dir.read("fork-" + std::to_string(::getpid()) + ".txt");
    const std::string ofChild = dir.read("fork-" + std::to_string(child) + ".txt");
    EXPECT_NE(parent.find("parent!"), std::string::npos);
    EXPECT_EQ(parent.find("child"), std::string::npos);
    EXPECT_NE(ofChild.find("APPLICATION: "), std::string::npos);
    EXPECT_NE(ofChild.find("child\n"), std::string::npos);
    EXPECT_EQ(runtime->getForkCount(), before);
}

// A static object destroyed at exit, after the exiting thread's own trace
// context went, may still ask for it: it gets none instead of the freed one.
TEST(ClientRuntimeFork, ContextAskedForAfterTheThreadEndedIsNone) {
    ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        _exit(inChild([&] {
            runtime->setTraceOptions("p");
            // Creates the context that is later torn down. Without it the probe would get null for
            // the wrong reason, so this ends with a status of its own.
            if (runtime->getTaskTraceContext() == nullptr) return 2;
            struct AskedAtExit {
                ClientRuntime* runtime;
                // Ends the process from inside the destructor with 0 for no context or 3 for a
                // stale one. Status 4 can therefore only mean that the probe was never destroyed.
                ~AskedAtExit() { _exit(runtime->getTaskTraceContext() == nullptr ? 0 : 3); }
            };
            static AskedAtExit probe{runtime};
            // std::exit destroys the calling thread's thread-local objects before static ones,
            // which gives the order the test needs. _exit or a plain return from the work would
            // never run the probe.
            std::exit(4);
        }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(ChildFoundNoMemory, WEXITSTATUS(status)) << "the child's trace found no memory: bad_alloc";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Records of the system layer's topics reach the client trace only while
// the debug flag is on, each chunk with its prefix.
TEST_F(ClientRuntimeTest, SystemTopicRecordsJoinTheDebugTrace) {
    runtime.traceWriter().setFileName(dir.path("bridge.txt").c_str());
    // The topic level is process-wide. It is opened to Info so that only the client's debug flag
    // decides what arrives, and restored before the checks, so a failing assertion cannot leave it
    // changed.
    const Diagnose::TraceLevel old = Diagnose::TRACE_BASIS.setGlobalTraceLevel(Diagnose::Trace_Info);
    runtime.setTraceOptions("p");
    {
        // Each record lives in a block of its own, so that it is finished before the options
        // change or the trace is flushed. "p" gives 0x4, without the debug flag, and this record
        // must be dropped although its level is enabled.
        Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Info, "dir/quiet.cpp", 3);
        record << "not traced";
    }
    runtime.setTraceOptions("c");
    {
        Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Warning, "dir/loud.cpp", 42);
        record << "hello";
    }
    runtime.flushTrace();
    Diagnose::TRACE_BASIS.setGlobalTraceLevel(old);
    const std::string text = dir.read("bridge.txt");
    EXPECT_EQ(text.find("not traced"), std::string::npos);
    // The source path is cut to its file name: "dir/loud.cpp" appears as "loud.cpp".
    const std::size_t at = text.find(" [Grundix|loud.cpp:42] hello\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Guards the subtraction below, which would wrap around for a smaller position. The 29
    // characters are a blank, the 26 of date and time to the microsecond, another blank and the
    // level letter at index 28.
    ASSERT_GE(at, 29u);
    const std::string prefix = text.substr(at - 29, 29);
    EXPECT_EQ(prefix[0], ' ');
    EXPECT_EQ(prefix[5], '-');
    EXPECT_EQ(prefix[11], ' ');
    EXPECT_EQ(prefix[14], ':');
    EXPECT_EQ(prefix[20], '.');
    EXPECT_EQ(prefix[27], ' ');
    EXPECT_EQ(prefix[28], Diagnose::TraceTopic::levelToChar(Diagnose::Trace_Warning));
    runtime.setTraceOptions("");
}

// The prefix of a time stamp against Python's datetime in UTC (the process
// runs with the time-zone offset it found first; the test needs it to be 0).
TEST(TraceKeldorWrapperHeader, DateAndTimeOfTheStamp) {
    if (Grundix::Timer::timeZone() != 0) GTEST_SKIP() << "local time is not UTC";
    // The epoch itself, an ordinary time with all six fraction digits, and 2000-02-29
    // 00:00:00.000001, which tests the leap day of a century year and the zero padding of the
    // fraction.
    for (uint64_t ts : {uint64_t{0}, uint64_t{1700000000123456}, uint64_t{951782400000001}}) {
        const TraceKeldorWrapper::TraceKeldorWrapperHeader header(ts, Diagnose::Trace_Error);
        const std::string expected = keldor::test::runPython(
            "import datetime\n"
            "t = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=" + std::to_string(ts) + ")\n"
            "print(' ' + t.strftime('%Y-%m-%d %H:%M:%S.%f') + ' ', end='')\n");
        EXPECT_EQ(std::string(header.m_Data, 28), expected);
        EXPECT_EQ(header.m_Data[28], Diagnose::TraceTopic::levelToChar(Diagnose::Trace_Error));
    }
    // Day 2932898 after the epoch is 10000-01-02. Its five-digit year does not fit the fixed-width
    // stamp, so the constructor throws instead of writing a shifted one.
    EXPECT_THROW(TraceKeldorWrapper::TraceKeldorWrapperHeader(2932898ull * 86400000000ull, Diagnose::Trace_Error),
                 ubxc::exception);
}

} // namespace
