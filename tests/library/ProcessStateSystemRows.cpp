// Rows of the process-state sweep for the operating-system layer: trace
// topics of every layer with their levels and the one output handler,
// one-time initialisation, execution contexts, the clock, the debug-break
// options, the spin lock's yield hook, the program's name, the pause
// function, and the file layer's constants built on first use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"
#include "Grundix/Execution/Context.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/System/Environment.hpp"
#include "Grundix/System/MemoryMapping.hpp"
#include "Grundix/System/UX.hpp"
#include "Grundix/Timer.hpp"
#include "ProcessStateRows.hpp"
#include "tests/support/TraceRecorder.hpp"
#include "ubx/base/impl/import.hpp"

namespace keldor::test::state {

namespace {

// Races the state of the operating-system layer, one function for each row. A function sets up
// what its threads share, adds named steps to the RowRun and calls run.go(), which runs the steps
// against one another; a step returns an empty text when its round went well and a description
// when it did not. What a step needs is static or captured by value. Handlers and hooks that a row
// installs are taken out again after run.go(). addSystemRows ties each function to its row name
// and to the symbols of the static data it covers.
std::string str(int n) { return std::to_string(n); }

// The reference is added before the pointer goes into a handle. traceTopics installs the same two
// handlers in turn and reads their texts at the end, so being replaced must not end a handler's
// life.
void install(keldor::test::TraceTextHandler* handler) {
    handler->addReference();
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> handle(handler);
    Diagnose::TraceBaseOutputHandler::setOutputHandler(handle);
}

// The trace topics of every layer: threads write records while another
// changes levels and the output handler; every record arrives whole in one
// of the handlers, and a topic is found by its key.
void traceTopics(RowRun& run) {
    // The steps pick from this table by round modulo its size. Being static, it needs no capture.
    static Diagnose::TraceTopic* const topics[] = {
        &Diagnose::TRACE_BASIS,         &Crypto::TRACE_CRYPTO,
        &Crypto::TRACE_CRYPTO_KVLT,     &Crypto::TRACE_CRYPTO_SSL_PACKET,
        &Crypto::TRACE_RYT,             &Authentication::TRACE_AUTHENTICATION,
        &Authentication::TRACE_AUTHENTICATION_CODEC,
    };
    // Two handlers, so that an exchange really changes the receiver. A record may land in either,
    // which is why both texts are checked at the end.
    static keldor::test::TraceTextHandler* handlers[2] = {keldor::test::TraceTextHandler::create(),
                                                          keldor::test::TraceTextHandler::create()};
    install(handlers[0]);
    // Set before any thread starts, so that the writers find their topics switched on from the
    // first round.
    for (Diagnose::TraceTopic* topic : topics) topic->setGlobalTraceLevel(Diagnose::Trace_Info);
    static std::atomic<int> records{0};
    for (int t = 0; t < 2; ++t) {
        run.add("writer " + str(t), [t](int round) {
            // The writers are one topic apart for the same round number: in round 8, writer 0
            // takes topic 8 % 7 = 1, the one whose level changes in that round, and writer 1 takes
            // topic 2.
            Diagnose::TraceTopic& topic = *topics[static_cast<size_t>(round + t) % std::size(topics)];
            // Addresses are compared, not keys: the registry must hand back this very topic's
            // object.
            if (Diagnose::DiagTopic::findByKey(topic.getKey()) != &topic.m_Topic)
                return std::string("topic ") + topic.getKey() + " not found by its key";
            if (topic.isTraceOn(Diagnose::Trace_Info)) {
                Diagnose::TraceStream record(topic, Diagnose::Trace_Info, __FILE__, __LINE__);
                // The mark names its writer and round, as in "<record 1-37>". The check after the
                // run relies on this form: digits and a dash between the opening text and the
                // closing bracket.
                record << "<record " << t << "-" << round << ">";
            }
            ++records;
            (void)Diagnose::DiagTopic::getDefaultTraceLevel();
            return std::string();
        });
    }
    run.add("levels and handler", [](int round) {
        Diagnose::TraceTopic& topic = *topics[static_cast<size_t>(round) % std::size(topics)];
        // Odd rounds set Debug, even ones Info. As the number of topics is odd, each topic gets
        // both levels in time: topic 0 gets Info in round 0 and Debug in round 7.
        topic.setGlobalTraceLevel(round % 2 ? Diagnose::Trace_Debug : Diagnose::Trace_Info);
        // The handler is exchanged every 16 rounds: handler 0 in round 0, handler 1 in round 16,
        // handler 0 again in round 32.
        if (round % 16 == 0) install(handlers[(round / 16) % 2]);
        return std::string();
    });
    run.go();
    // The handler comes out before the texts are searched, so that no later trace output goes to
    // the handlers while they are examined.
    ubxc::refcounted_handle<Diagnose::TraceBaseOutputHandler> removed = Diagnose::TraceBaseOutputHandler::resetOutputHandler();
    // Every record that arrived is whole: its opening and closing marks
    // belong together.
    for (keldor::test::TraceTextHandler* handler : handlers) {
        const std::string text = handler->text();
        size_t at = 0;
        while ((at = text.find("<record ", at)) != std::string::npos) {
            const size_t end = text.find('>', at);
            ASSERT_NE(end, std::string::npos) << "a record was cut";
            // The opening text "<record " has 8 characters. For "<record 1-37>" at position 0 the
            // bracket is at 12, and the mark is the 4 characters from position 8, "1-37".
            const std::string mark = text.substr(at + 8, end - at - 8);
            // A second record mixed into the first would leave letters or a "<" in the mark, as in
            // "1-<record 0-5", and fail here.
            EXPECT_EQ(mark.find_first_not_of("0123456789-"), std::string::npos) << "a torn record: " << mark;
            // The search goes on from the closing bracket, so each pass moves forward and the loop
            // ends.
            at = end;
        }
    }
}

// Adds instead of setting a flag, so that a second run shows as a count of 2.
void countOnce(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

// Fresh one-time flags, each run once however many threads come at it
// first.
void runOnce(RowRun& run) {
    constexpr int kFlags = 4096;
    // Static storage starts as false and zero, so every flag is fresh when its index first comes
    // up.
    static bool done[kFlags];
    static std::atomic<int> runs[kFlags];
    for (int t = 0; t < 3; ++t) {
        run.add("caller " + str(t), [](int round) {
            // After 4096 rounds the indexes repeat: round 4097 meets flag 1 again, already done,
            // and its count must still be 1.
            const int k = round % kFlags;
            Execution::runOnce(&countOnce, &runs[k], done[k]);
            // Read straight after the call, this catches two errors: 0 means that a caller came
            // back before the initialisation had run, 2 or more that it ran again.
            if (runs[k].load() != 1) return "flag " + str(k) + " ran " + str(runs[k].load()) + " times";
            return std::string();
        });
    }
    run.go();
}

// Threads that start, take their execution context and end, several at a
// time, so that contexts come from the static room, the heap and the free
// list: each thread's context is its own while it lives.
void executionContexts(RowRun& run) {
    static std::mutex liveMutex;
    // Addresses of the contexts whose threads are still running, guarded by liveMutex.
    static std::set<const Execution::Context*> live;
    for (int t = 0; t < 3; ++t) {
        run.add("starter " + str(t), [](int) {
            std::string failure;
            // The thread is joined within the round, so its reference to the local failure text
            // stays valid and the text is complete when it is returned.
            std::thread([&failure] {
                Execution::Context& self = Execution::Context::self();
                if (!self.isCurrentExecutionContext()) failure = "the context is not the thread's own";
                {
                    // The lock has a block of its own because the same thread takes the mutex
                    // again below; holding it until then would deadlock, as std::mutex is not
                    // recursive.
                    std::lock_guard<std::mutex> lock(liveMutex);
                    if (!live.insert(&self).second) failure = "two live threads share a context";
                }
                if (&Execution::Context::self() != &self) failure = "the context changed";
                std::lock_guard<std::mutex> lock(liveMutex);
                // The address must leave the set before the thread ends: a later thread may
                // rightly be given the same context, and a leftover entry would look like sharing.
                live.erase(&self);
            }).join();
            return failure;
        });
    }
    run.go();
}

// The clock installed on first reading and the time-zone offset, from
// several threads at once.
void clock(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [](int) {
            const uint64_t a = Grundix::Timer::microTimer(), b = Grundix::Timer::hiPerfTimer();
            // Read in a later statement than the first value, so it may equal that value but not
            // be smaller.
            const uint64_t c = Grundix::Timer::microTimer();
            if (c < a) return std::string("the clock ran backwards");
            if (b == 0) return std::string("no high-performance reading");
            const int64_t zone = Grundix::Timer::timeZone();
            if (zone == -1) return std::string("no time zone");
            char text[64];
            // Writing the time in UTC keeps the comparison below independent of the machine's
            // local zone.
            Grundix::Timer::formatTimestamp(c, text, sizeof text, Grundix::Timer::TF_ZONE_UTC | Grundix::Timer::TF_FORM_ISO);
            // The comparison is exact, so the text has to carry the full resolution of the
            // reading.
            if (Grundix::Timer::parseTimestamp(text) != c) return std::string("a timestamp read back differently: ") + text;
            return std::string();
        });
    }
    run.go();
}

// The debug-break option switched while other threads read it.
void debugBreak(RowRun& run) {
    run.add("switch", [](int round) {
        Grundix::setDebugBreakActive(round % 2 != 0);
        Grundix::DebugConfiguration::setHandleDebuggerActive(round % 2 != 0);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("reader " + str(t), [](int) {
            (void)Grundix::getDebugBreakActive();
            // The switching thread only turns the options on and off. Neither call may make the
            // abort setting appear.
            if (Grundix::getDebugBreakAborts()) return std::string("the option turned to abort");
            return std::string();
        });
    }
    run.go();
    // The last round may have been an odd one, which leaves the option on.
    Grundix::setDebugBreakActive(false);
}

std::atomic<uint64_t> hookCalls{0};
void countingHook(uint64_t) {
    ++hookCalls;
    // Yielding lets the thread that holds the lock run on while this one waits.
    std::this_thread::yield();
}

// Spin locks under contention while the yield hook is set and cleared;
// every holder is alone.
void spinLockHook(RowRun& run) {
    static Synchronization::impl::SpinLock lock;
    // A plain int on purpose: it is touched only between lock and unlock, so a lock that fails to
    // order its holders also shows as a data race under ThreadSanitizer.
    static int holders = 0;
    run.add("hook", [](int round) {
        Synchronization::impl::SpinLock::setYieldHook(round % 2 ? &countingHook : nullptr);
        return std::string();
    });
    for (int t = 0; t < 3; ++t) {
        run.add("holder " + str(t), [](int) {
            lock.lock();
            // The value before the increment is the number of other holders: 0 for a thread that
            // is alone, 1 if another is inside.
            const int others = holders++;
            // Giving up the processor while holding the lock makes it likelier that the others
            // find it taken and have to wait.
            std::this_thread::yield();
            --holders;
            lock.unlock();
            return others == 0 ? std::string() : std::string("two holders at once");
        });
    }
    run.go();
    Synchronization::impl::SpinLock::setYieldHook(nullptr);
}

// The program's base name, computed on the first request of any thread.
void programName(RowRun& run) {
    const std::string full = System::Environment::getExecutable(false);
    // For "/usr/bin/tool" the last slash is at 8 and the name starts at 9. Without a slash, npos +
    // 1 wraps to 0 and the whole text is the name.
    const std::string base = full.substr(full.rfind('/') + 1);
    for (int t = 0; t < 3; ++t) {
        run.add("asker " + str(t), [base](int) {
            // The base name is first asked for here, not in the set-up above, so that the threads
            // meet its computation together.
            const char* name = System::Environment::getExecutable(true);
            return name != nullptr && base == name ? std::string() : std::string("another base name");
        });
    }
    run.go();
}

std::atomic<int> pauses{0};
// Atomic, because both pausers may be in this function at once.
void countingPause() { ++pauses; }

// The pause function installed and removed while other threads pause.
void pauseFunction(RowRun& run) {
    run.add("installer", [](int round) {
        System::UX::setPauseFunction(round % 2 ? &countingPause : nullptr);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        // There is no value to compare: the step passes if the call returns, whichever function is
        // installed at that moment.
        run.add("pauser " + str(t), [](int) {
            System::UX::pause();
            return std::string();
        });
    }
    run.go();
    System::UX::setPauseFunction(nullptr);
}

// The file layer's constants built on first use: the shared end iterator,
// the access mask and the page size.
void fileLayer(RowRun& run) {
    const std::string dir = run.scratch.path("listed");
    ::mkdir(dir.c_str(), 0700);
    // Each temporary stream closes at the end of its statement, so all three files are complete
    // before a lister starts.
    for (const char* name : {"a", "b", "c"}) std::ofstream(dir + "/" + name) << name;
    const int32_t mask = FileAccess::getAllowedOpenFileAccessRights();
    for (int t = 0; t < 3; ++t) {
        run.add("lister " + str(t), [dir, mask](int) {
            std::set<std::string> names;
            // Each lister walks with an iterator of its own; what the threads share is the end
            // iterator they compare it with.
            for (FileAccess::DirectoryIterator it(dir.c_str()); it != FileAccess::DirectoryIterator::end(); ++it)
                names.insert(it->getName());
            // The sets must be equal, so an entry such as "." or ".." in the listing would fail
            // the row too.
            if (names != std::set<std::string>{"a", "b", "c"}) return std::string("another listing");
            if (FileAccess::getAllowedOpenFileAccessRights() != mask) return std::string("another access mask");
            if (System::getSystemPageSize() != static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)))
                return std::string("another page size");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

// The item texts must match the symbol names read from the archives exactly: the inventory check
// reports an unmatched symbol as missing and an unmatched text as stale. The row names serve as
// keys as well, since a row's process finds its row by name. They must be unique and hold no "|",
// which separates names in KELDOR_STATE_ROWS.
void addSystemRows(std::vector<Row>& rows) {
    rows.push_back({"trace topics, levels and the output handler",
                    {"Diagnose::TRACE_BASIS", "Crypto::TRACE_CRYPTO", "Crypto::TRACE_CRYPTO_KVLT",
                     "Crypto::TRACE_CRYPTO_SSL_PACKET", "Crypto::TRACE_RYT", "Authentication::TRACE_AUTHENTICATION",
                     "Authentication::TRACE_AUTHENTICATION_CODEC",
                     "Diagnose::(anonymous namespace)::g_basisTopicRegistration",
                     "Crypto::(anonymous namespace)::s_CryptoTopicRegistration",
                     "Authentication::(anonymous namespace)::s_TopicRegistration",
                     "Diagnose::(anonymous namespace)::handlerHolder()::holder",
                     "Diagnose::(anonymous namespace)::handlerHolder()::storage",
                     "Diagnose::(anonymous namespace)::handlerMutex()::mutex",
                     "Diagnose::(anonymous namespace)::handlerMutex()::storage",
                     "Diagnose::(anonymous namespace)::topicSetupMutex()::mutex",
                     "Diagnose::(anonymous namespace)::topicSetupMutex()::storage",
                     "Diagnose::DiagTopicSingleton::registry()::instance",
                     "Diagnose::DiagTopicSingleton::registry()::storage",
                     "Diagnose::DiagTopic::getDefaultTraceLevel()::level"},
                    traceTopics});
    rows.push_back({"one-time initialisation",
                    {"Execution::s_pRunOnceMutex", "Execution::(anonymous namespace)::s_runOnceMutexSpace",
                     "Execution::(anonymous namespace)::s_initializer"},
                    runOnce});
    rows.push_back({"execution contexts of starting and ending threads",
                    {"Execution::impl::(anonymous namespace)::s_ContextSpace",
                     "Execution::impl::(anonymous namespace)::s_ContextIndex",
                     "Execution::impl::(anonymous namespace)::s_pFreelist",
                     "Execution::impl::(anonymous namespace)::s_pFreelistMutex",
                     "Execution::impl::(anonymous namespace)::s_freelistMutexSpace",
                     "Execution::impl::(anonymous namespace)::s_DestructorTLS",
                     "Execution::impl::(anonymous namespace)::s_destructorKeyCreated",
                     "Execution::impl::(anonymous namespace)::s_freelistInitializer"},
                    executionContexts});
    rows.push_back({"clock and time zone",
                    {"Grundix::Timer::s_fMicroTimer", "Grundix::Timer::s_fHiPerfTimer",
                     "Grundix::Timer::s_fHiPerfTimerConvert", "Grundix::Timer::s_TimeZone",
                     "Grundix::(anonymous namespace)::timerMutex()::mutex",
                     "Grundix::(anonymous namespace)::timerMutex()::storage"},
                    clock});
    rows.push_back({"debug-break options",
                    {"Grundix::DebugConfiguration::s_IsInitialized", "Grundix::DebugConfiguration::s_DebugBreakOption",
                     "Grundix::DebugConfiguration::s_HandleDebuggerActive",
                     "Grundix::(anonymous namespace)::g_debugConfigurationLoader"},
                    debugBreak});
    rows.push_back({"spin lock yield hook", {"Synchronization::impl::(anonymous namespace)::s_yieldHook"}, spinLockHook});
    rows.push_back({"program base name", {"System::(anonymous namespace)::g_executableBaseName"}, programName});
    rows.push_back({"pause function", {"System::UX::(anonymous namespace)::g_pause"}, pauseFunction});
    rows.push_back({"file layer constants",
                    {"FileAccess::DirectoryIterator::end()::theEnd", "FileAccess::getAllowedOpenFileAccessRights()::mask",
                     "System::getSystemPageSize()::pageSize"},
                    fileLayer});
}

}  // namespace keldor::test::state
