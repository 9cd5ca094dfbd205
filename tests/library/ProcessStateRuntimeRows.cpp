// Rows of the process-state sweep for the portable C runtime: the kernel
// trace (lines, components, patterns, dumps, system-log hooks), the random
// generator, the clocks, the thread library and its C library
// replacements, the hash, base64 and DES tables built on first use, the
// 7-bit conversion count, the UTF-16 environment and library trace, and the
// continuous local time's mode.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessStateRows.hpp"
#include "crt/flat/contloct.h"
#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/krn/dptrc/dptrci.h"
#include "crt/krn/ha/hacoder.h"
#include "crt/krn/ha/haxx.h"
#include "crt/krn/kstl/kstl.h"
#include "crt/krn/perf/pfclock.h"
#include "crt/krn/rscp/strf.h"
#include "crt/krn/thr/qevthr.h"
#include "crt/krn/thr/thruxi_libc.h"
#include "crt/sec/rng/rng.h"

namespace keldor::test::state {

namespace {

std::string str(int n) { return std::to_string(n); }

// The kernel trace's output, collected by its output function (which the
// trace calls under its own lock).
struct TraceText {
    // Appended to without a lock of its own: the trace's lock covers collect, and the rows read it
    // only after run.go() has returned and the collector has been taken out.
    std::string text;
    // Static, so that its address fits the trace's plain function pointer; the object arrives as
    // self, the second argument of CTrcSetOutputMethod. The piece is appended by its length and
    // needs no terminator.
    static void collect(const char* piece, size_t length, void* self) {
        static_cast<TraceText*>(self)->text.append(piece, length);
    }
    // Splits the text at newlines. A last piece without a newline still counts as a line, and
    // empty text gives no lines at all.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// ---------------------------------------------------------------- kernel trace

int contextHook(int, char* buffer, int* length) {
    *length = std::snprintf(buffer, static_cast<size_t>(*length), "context of the row");
    return 0;
}

// Threads write plain, 7-bit, error and time lines through one component
// while another changes the component's and the process's levels; every
// line arrives whole, each error line with its own thread's location.
void traceLines(RowRun& run) {
    // Static because the trace keeps a pointer to it: a failing ASSERT leaves the function early,
    // before the output method is reset, and a local object would then be gone while the trace
    // still points at it.
    static TraceText out;
    ASSERT_EQ(CTrcSetFp(stderr, 2), stderr);
    ASSERT_EQ(CTrcSetOutputMethod(&TraceText::collect, &out), 0);
    ASSERT_EQ(CTrcSetContextInfoHook(&contextHook, nullptr, 0), 0);
    FILE* component = nullptr;
    ASSERT_EQ(CTrcNewComp('s', &component, nullptr), 0);
    ASSERT_EQ(CTrcSetParam(component, CTP_LEVEL, 2), 0);
    ct_time_res = 1;
    // One slot for each writer, so neither thread touches the other's count. Being static, the
    // array is reached by the lambdas without a capture.
    static std::atomic<int> written[2];
    for (int t = 0; t < 2; ++t) {
        run.add("writer " + str(t), [component, t](int round) {
            // One hold of the lock spans the saved location and the three lines. Without it the
            // other writer could save its own location before DpTrcErr uses this one, and the
            // check for "[row0.c" or "[row1.c" would fail.
            DpLock();
            CTrcSaveLocation(("row" + str(t) + ".c").c_str(), 100 + t);
            DpTrc(component, "thread %d line %d\n", t, round);
            DpTrcA7(component, "thread %d seven-bit %d\n", t, round);
            DpTrcErr(component, "thread %d error %d", t, round);
            DpUnlock();
            // Round 0 leaves 1 here and round 9 leaves 10, which is the number of lines of each
            // kind so far, as long as rounds count up from 0 without gaps. The exact comparison
            // after the run rests on that.
            written[t] = round + 1;
            return std::string();
        });
    }
    // The levels move between 2 and 3 only. The counts after the run expect every line of the
    // writers, so a level low enough to suppress one would make this row fail without any race.
    run.add("levels", [component](int round) {
        // The setters need no lock of the caller's.
        CTrcSetParam(component, CTP_LEVEL, 2 + round % 2);
        CTrcSetTraceLevelFct(2 + round % 2);
        int level = 0;
        if (CTrcGetParam(component, CTP_LEVEL, &level) != 0 || (level != 2 && level != 3))
            return "component level " + str(level);
        return std::string();
    });
    // The other settings, set to what they are and read.
    run.add("settings", [](int) {
        // Because the stream and the output function are never changed to anything else during the
        // run, the two checks below hold at any moment, whatever the other threads are doing.
        CTrcThrResetTrace();
        CTrcSetFpTf(stderr);
        if (CTrcGetFpTf() != stderr) return std::string("another trace stream");
        if (CTrcGetOutputFunc() != &TraceText::collect) return std::string("another output function");
        return std::string();
    });
    run.go();
    // The collector is taken out before its text is read, since the reading below does not hold
    // the trace's lock.
    CTrcSetOutputMethod(nullptr, nullptr);
    // Keys are a kind and a thread, such as "7-bit 1". A key that was never counted reads as 0, so
    // a kind without lines is still compared below.
    std::map<std::string, int> seen;
    for (const std::string& line : out.lines()) {
        for (int t = 0; t < 2; ++t) {
            // The number and the words around it tell both thread and kind: "thread 0 line " does
            // not occur in thread 0's error or seven-bit lines. A torn line loses its match, and
            // two plain lines of one thread run together count once, so either shows as a
            // shortfall in the totals.
            const std::string plain = "thread " + str(t) + " line ";
            const std::string error = "*** ERROR => thread " + str(t) + " error ";
            if (line.find(plain) != std::string::npos) ++seen["plain " + str(t)];
            if (line.find("thread " + str(t) + " seven-bit ") != std::string::npos) ++seen["7-bit " + str(t)];
            const size_t e = line.find(error);
            if (e != std::string::npos) {
                ++seen["error " + str(t)];
                EXPECT_NE(line.find("[row" + str(t) + ".c"), std::string::npos) << "another thread's location: " << line;
            }
        }
    }
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(seen["plain " + str(t)], written[t].load()) << "plain lines of thread " << t;
        EXPECT_EQ(seen["7-bit " + str(t)], written[t].load()) << "7-bit lines of thread " << t;
        EXPECT_EQ(seen["error " + str(t)], written[t].load()) << "error lines of thread " << t;
    }
}

// Threads register components and write through them while another
// switches components and levels and reads the active list.
void traceComponents(RowRun& run) {
    // The text collected in this row is not examined; the checks are on the handles, the component
    // names and the final table index.
    static TraceText out;
    ASSERT_EQ(CTrcSetFp(stderr, 2), stderr);
    ASSERT_EQ(CTrcSetOutputMethod(&TraceText::collect, &out), 0);
    static std::atomic<int> registered{0};
    for (int t = 0; t < 2; ++t) {
        run.add("registrar " + str(t), [t](int round) {
            // Two threads with 200 registrations each make at most 400 entries. Later rounds
            // return the empty string, which is a pass, so the thread goes on without registering.
            if (round >= 200) return std::string();  // the table holds 2000
            FILE* handle = nullptr;
            // Thread 0 uses 'a' to 'm' and thread 1 'n' to 'z', so a handle naming the other
            // thread's component is always noticed. In round 14 thread 1 registers 'n' + 1 = 'o'
            // and expects 'O' back; from round 13 on each letter is registered again.
            const char letter = static_cast<char>((t == 0 ? 'a' : 'n') + round % 13);
            if (CTrcNewComp(letter, &handle, nullptr) != 0) return std::string("registration refused");
            // Counted only after success, because the total is compared with the trace's own index
            // once the threads are done.
            ++registered;
            char compid = 0;
            FILE* fp = nullptr;
            int level = 0;
            // Translates the handle back while the other registrar may be adding entries, to see
            // that it still leads to the component just made.
            if (CTrcTransHdl(handle, &fp, &compid, &level) != 0) return std::string("own handle is stale");
            // Component names are ASCII letters upper-cased whatever the locale.
            const char upper = static_cast<char>(letter - 'a' + 'A');
            if (compid != upper) return "own handle names component " + std::string(1, compid);
            return std::string();
        });
    }
    run.add("switch", [](int round) {
        char* previous = nullptr;
        int level = -1;
        // The lock is held until the previous component list has been copied into a string, as the
        // pointer handed back is the trace's and not this thread's.
        DpLock();
        const int rc = CTrcSwitch(round % 2 ? "All" : "all", 3, -1, &previous, &level);
        const std::string before = previous != nullptr ? previous : "";
        DpUnlock();
        if (rc != 0) return std::string("switch failed");
        // Passes any list that starts with "all" or "All"; rfind with position 0 looks at the
        // start only. A null or empty previous list fails, so even the first switch must find all
        // components active.
        if (before != "all" && before != "All" && before.rfind("all", 0) != 0 && before.rfind("All", 0) != 0)
            return "previous components \"" + before + "\"";
        char active[2100];
        // Only the reading beside the registrars matters here. The list is not compared with
        // anything, as its content depends on timing.
        CTrcActComps(active, sizeof active);
        return std::string();
    });
    run.go();
    CTrcSetOutputMethod(nullptr, nullptr);
    // The index must have moved by exactly one for each registration; two threads taking the same
    // slot would leave it short. The sum also needs the index to be 1 when the threads start, so
    // this row cannot follow other registrations in the same process.
    EXPECT_EQ(next_free_comp, registered.load() + 1);
}

// At namespace scope because the hook is a plain function pointer without a context argument, so
// it has nowhere else to count.
std::atomic<int> patternHits{0};
void patternHook(FILE*, const char* pattern) {
    // Seven characters cover "*marker" without the closing star, which is enough to tell it from
    // the "*other0*" to "*other2*" patterns of the second thread.
    if (std::strncmp(pattern, "*marker", 7) == 0) ++patternHits;
}
std::atomic<int> sizeHookCalls{0};
void sizeHook(FILE*, ctrc_file_size_t) { ++sizeHookCalls; }

// Writers whose lines match registered patterns, beside threads that add
// and remove patterns and set and read the file-size limit.
void tracePatterns(RowRun& run) {
    // This row traces to a real file in the run's scratch directory instead of the collector. The
    // trace holds the stream from CTrcSetFp on, and it is closed through CTrcFileClose at the end.
    FILE* file = std::fopen(run.scratch.path("trace.txt").c_str(), "w+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(CTrcSetFp(file, 2), file);
    FILE* component = nullptr;
    ASSERT_EQ(CTrcNewComp('p', &component, nullptr), 0);
    ASSERT_EQ(CTrcSetParam(component, CTP_LEVEL, 2), 0);
    // Must be registered before the writer starts: a marker line written earlier would be counted
    // in lines but not in patternHits, and the two must come out equal.
    ASSERT_EQ(DpTrcAddPattern("*marker*", &patternHook), 0);
    static std::atomic<int> lines{0};
    run.add("writer", [component](int round) {
        DpLock();
        DpTrcNoTiNoThr(component, "a marker line %d\n", round);
        DpUnlock();
        // Counted after the line is out and compared only when the run is over, so the moment
        // between the hook's count and this one does no harm.
        ++lines;
        return std::string();
    });
    run.add("patterns", [](int round) {
        const std::string mine = "*other" + str(round % 3) + "*";
        if (DpTrcAddPattern(mine.c_str(), nullptr) != 0) return std::string("pattern not added");
        const char* patterns[CTRC_MAX_PATTERNS];
        const int count = DpTrcGetPatterns(patterns, CTRC_MAX_PATTERNS);
        // The marker pattern stays registered for the whole run, so the list can never be empty
        // here.
        if (count < 1) return std::string("the writer's pattern is gone");
        DpTrcRmPattern(mine.c_str());
        return std::string();
    });
    run.add("size limit", [](int round) {
        if (round % 2 == 0)
            DpTrcSetFileSizeHook(1 << 30, &sizeHook);
        else
            DpTrcRmFileSizeHook();
        return std::string();
    });
    run.add("size reader", [](int) {
        const ctrc_file_size_t limit = DpTrcGetFileSize();
        // The two legal states are -1, with no limit set, and 1 << 30 = 1073741824. Anything else
        // would be a value seen halfway through a change.
        if (limit != -1 && limit != (1 << 30)) return "file size limit " + std::to_string(limit);
        return std::string();
    });
    run.go();
    // Patterns go only after the threads are done; removing them earlier would cost the writer
    // hook calls and break the equality below.
    DpTrcRmAllPattern();
    EXPECT_EQ(patternHits.load(), lines.load()) << "every marker line calls the writer's hook once";
    CTrcFileClose(file);
}

// Two threads dump areas that hold a masked session id each; every dump
// hides its own secret and shows the rest.
void traceDumps(RowRun& run) {
    static TraceText out;
    ASSERT_EQ(CTrcSetFp(stderr, 2), stderr);
    ASSERT_EQ(CTrcSetOutputMethod(&TraceText::collect, &out), 0);
    FILE* component = nullptr;
    ASSERT_EQ(CTrcNewComp('d', &component, nullptr), 0);
    ASSERT_EQ(CTrcSetParam(component, CTP_LEVEL, 2), 0);
    // On before the first dump and never switched off afterwards, so a secret that shows at any
    // point in the output is a failure and not a matter of timing.
    CTrcSetHiding(true);
    // Hiding switched on again while dumps run.
    run.add("hiding", [](int) {
        CTrcSetHiding(true);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("dumper " + str(t), [component, t](int round) {
            // The secret's first letters are the thread's; the plain part
            // before it must show.
            const std::string area =
                "visible" + str(t) + "-" + str(round % 10) + " SID:ANON:" + (t == 0 ? "QQQQQQQQ" : "ZZZZZZZZ") + "-ATT tail";
            // For thread 1 in round 13 the area is "visible1-3 SID:ANON:ZZZZZZZZ-ATT tail". The
            // two areas differ in secret and position digit, so begin and end positions mixed up
            // between threads would be able to uncover letters.
            PrBinAll(component, ("dump " + str(t)).c_str(), area.data(), area.size(), 0);
            return std::string();
        });
    }
    run.go();
    CTrcSetOutputMethod(nullptr, nullptr);
    // Four of the eight letters are enough to fail, so a secret that is masked only in part is
    // caught too, provided four letters stand together.
    EXPECT_EQ(out.text.find("QQQQ"), std::string::npos) << "a secret showed";
    EXPECT_EQ(out.text.find("ZZZZ"), std::string::npos) << "a secret showed";
    // These two keep the checks above from passing on empty output: both dumpers must have
    // written, and the text before the session id must have stayed readable.
    EXPECT_NE(out.text.find("visible0"), std::string::npos);
    EXPECT_NE(out.text.find("visible1"), std::string::npos);
}

// One counter for each writer function. The installer swaps the functions during the run, so the
// split between the two depends on timing and only the sum is fixed.
std::atomic<int> logRecords[2];
void logWriterA(int, const char*, const char*) { ++logRecords[0]; }
void logWriterB(int, const char*, const char*) { ++logRecords[1]; }
// Fills a fixed-width field without a terminator: "K01" into 5 bytes gives "K01" and two blanks,
// and a longer source is cut at length. The destination must have room for length bytes.
void fixedCopy(char* destination, const char* source, size_t length) {
    const size_t n = std::min(std::strlen(source), length);
    std::memcpy(destination, source, n);
    std::memset(destination + n, ' ', length - n);
}
// Takes parameters and drops them, so that only the records themselves are counted.
int parameterWriter(const char*, int, va_list) { return 0; }

// Log lines to the system log while another thread installs the writers,
// each under the trace lock as the contract asks.
void traceSystemLog(RowRun& run) {
    // Installed before any thread exists, so no lock is needed yet, and the logger's first record
    // already finds a writer.
    CTrcHookRslg(&parameterWriter, &logWriterA, &fixedCopy);
    static std::atomic<int> logged{0};
    run.add("logger", [](int round) {
        // Location, record and parameter go out under one hold of the lock, so the installer
        // cannot change the hooks between them.
        DpLock();
        CTrcSaveLocation("syslog.c", round);
        DpSLog("K01", "record %d", round);
        CTrcRslgw1param("P", 1);
        DpUnlock();
        ++logged;
        return std::string();
    });
    run.add("installer", [](int round) {
        DpLock();
        // All three hooks are handed over again in each round, but only the record writer
        // alternates: A in even rounds, B in odd ones.
        CTrcHookRslg(&parameterWriter, round % 2 ? &logWriterB : &logWriterA, &fixedCopy);
        DpUnlock();
        return std::string();
    });
    run.go();
    EXPECT_EQ(logRecords[0] + logRecords[1], logged.load()) << "every record reached one writer";
}

// ---------------------------------------------------------------- random generator

void randomGenerator(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("drawer " + str(t), [t](int round) {
            unsigned char a[32] = {}, b[32] = {};
            // Only the third thread initialises again while the others draw. It does so in rounds
            // 0, 5, 10 and so on, with a true second argument in rounds 0 and 10 and a false one
            // in 5 and 15.
            if (t == 2 && round % 5 == 0) Rng_PseudoRandomInit(128, round % 10 == 0);
            if (Rng_PseudoRandomConvenience(a, sizeof a) != RNG_OK) return std::string("pseudo-random draw failed");
            if (Rng_PseudoRandomConvenience(b, sizeof b) != RNG_OK) return std::string("pseudo-random draw failed");
            // Two honest draws of 32 bytes agree with a chance of 1 in 2^256, so equal buffers
            // mean that generator state was used twice.
            if (std::memcmp(a, b, sizeof a) == 0) return std::string("two draws gave the same bytes");
            // Overwrites the first draw, which is no longer needed after the comparison. Only the
            // return code is checked.
            if (Rng_RealRandom(a, sizeof a) != RNG_OK) return std::string("real random draw failed");
            return std::string();
        });
    }
    run.go();
}

// ---------------------------------------------------------------- clocks

// First uses of the clocks and of the calibration on several threads, with
// a thread that switches the normal clock: a wrapped difference always
// wraps at 2^32, and the calibration is found once.
void clocks(RowRun& run) {
    run.add("fine clock", [](int) {
        const uint32_t interval = PfClock1Interval();
        // The upper bound is 2^32 divided by a million, rounded down; zero is refused as well.
        if (interval == 0 || interval > 4294) return "interval " + std::to_string(interval);
        const uint32_t a = pfclock1(), b = pfclock1();
        // The difference is unsigned, so a clock running backwards shows as a huge value: from 100
        // to 99 gives 4294967295. The bound of ten million leaves room for the thread being
        // suspended between the two readings.
        if (pfclock_diff(a, b) > 10000000u) return std::string("the fine clock ran backwards");
        return std::string();
    });
    run.add("calibration", [](int) {
        const uint32_t perMu10 = pfget2_clks_per_mu10();
        // Starts at 0 so that a call which stores nothing cannot pass. Both functions must report
        // the same calibration, however many threads ask for it first.
        uint32_t again = 0, null10 = 0;
        pfget6_adjust10(&again, &null10);
        if (perMu10 == 0 || again != perMu10) return "calibration " + std::to_string(perMu10) + " then " + std::to_string(again);
        return std::string();
    });
    run.add("differences", [](int round) {
        // From 4294967290 it takes 6 steps to reach 2^32 and 5 more to reach 5, so the result is
        // 11. This thread switches clocks below, and the answer must not depend on which one is
        // active.
        if (pfclock_diff(4294967290u, 5) != 11) return std::string("a difference wrapped at another value");
        uint32_t elapsed = 0;
        PfTime(PF_GETTIMEOFDAY, &elapsed);
        PfSetClock(round % 2 ? PF_GETTIMEOFDAY : PF_QEV_CLOCK);
        (void)pfclock();
        (void)PfStatisticClock();
        (void)PfRuntimeClock(PF_DEFAULT_CLOCK);
        // A reading of zero is accepted only where the resolution is zero as well.
        if (pfnanoclock() == 0 && PfNanoClockResolution() != 0) return std::string("no nanosecond reading");
        return std::string();
    });
    run.go();
}

// ---------------------------------------------------------------- thread library

void* threadBody(void* arg) { return arg; }

// Each creator runs the whole life of a thread, a key and a critical section in every round, so
// the library's shared tables are filled and emptied by three threads at once. Everything made in
// a round is given back in it when the round passes.
void threadLibrary(RowRun& run) {
    ThrSharedLibraryAware();
    for (int t = 0; t < 3; ++t) {
        run.add("creator " + str(t), [t](int round) {
            // Called by every creator in every round, so it must report success both when racing
            // with other first calls and long after initialisation is done.
            if (ThrProcInit() != THR_ERR_OK) return std::string("initialisation failed");
            THR_ID_TYPE id;
            void* code = nullptr;
            // A value that no other thread uses: thread 1 in round 4 has 100005. The + 1 keeps
            // thread 0's first value from being a null pointer, which code already holds before
            // the wait. Values stay distinct for fewer than 100000 rounds.
            void* mine = reinterpret_cast<void*>(static_cast<intptr_t>(t * 100000 + round + 1));
            if (ThrCreate(&threadBody, mine, &id) != THR_ERR_OK) return std::string("thread not created");
            if (ThrWait(id, &code) != THR_ERR_OK) return std::string("thread not waited for");
            if (code != mine) return std::string("another thread's exit code");
            THR_KEY_TYPE key;
            if (ThrKeyGet(&key, nullptr) != THR_ERR_OK) return std::string("no key");
            ThrKeyVarSet(&key, mine);
            // The value was set by this same thread under a key of its own, so any other answer
            // means that two threads were given the same key or slot.
            if (ThrKeyVarGet(&key) != mine) return std::string("another thread's key value");
            ThrKeyDel(&key);
            THR_CS_TYPE section;
            if (ThrCSInit2(&section, "row") != THR_ERR_OK) return std::string("critical section not made");
            ThrCSLock(&section);
            ThrCSUnlock(&section);
            ThrCSDelete(&section);
            // This thread has already created one itself, so the answer must be yes regardless of
            // how far the other creators are.
            if (!ThrIsThreaded()) return std::string("not threaded after a thread was made");
            return std::string();
        });
    }
    run.go();
}

// Results of the replacements of the C library routines that return
// static storage, each thread its own.
void libcReplacements(RowRun& run) {
    ASSERT_NE(ThrIGlobGet(), nullptr);
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [t](int round) {
            // Midnight UTC of a day in the thread's own range: days 0 to 499, 1000 to 1499 and
            // 2000 to 2499. The ranges do not overlap, so a result from another thread always
            // differs in year or day of the year.
            const time_t when = 86400 * (t * 1000 + round % 500);
            struct tm expected {};
            // The reference result goes into the caller's own structure, so it cannot be disturbed
            // by other threads; gmtime below is the routine being checked.
            gmtime_r(&when, &expected);
            struct tm* got = gmtime(&when);
            if (got == nullptr || got->tm_yday != expected.tm_yday || got->tm_year != expected.tm_year)
                return std::string("another thread's broken-down time");
            // A writable array, since strtok puts a terminator over the comma. Thread 2 splits
            // "t2,x" and must get "t2".
            char text[16];
            std::snprintf(text, sizeof text, "t%d,x", t);
            const char* first = strtok(text, ",");
            if (first == nullptr || std::string(first) != "t" + str(t)) return std::string("another thread's token");
            return std::string();
        });
    }
    run.go();
}

// ---------------------------------------------------------------- tables built on first use

void checksumTables(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("checksum " + str(t), [](int) {
            haCRC32Context context;
            uint8_t digest[4];
            haCRC32Init(&context);
            haCRC32Update(&context, reinterpret_cast<const uint8_t*>("123456789"), 9);
            haCRC32Final(&context, digest);
            // Reads the digest with its first byte as the highest. If the bytes are stored lowest
            // first, this gives 0x2639F4CB, and the swapped value below is the one that matches.
            const uint32_t crc = static_cast<uint32_t>(digest[0]) << 24 | static_cast<uint32_t>(digest[1]) << 16 |
                                 static_cast<uint32_t>(digest[2]) << 8 | digest[3];
            const uint32_t swapped = __builtin_bswap32(crc);
            // The check value of CRC-32 (ISO-HDLC), in either byte order.
            if (crc != 0xCBF43926u && swapped != 0xCBF43926u) return "CRC-32 of \"123456789\" is " + std::to_string(crc);
            return std::string();
        });
    }
    run.go();
}

// Every reverse table: RFC 4648's vectors decoded in each alphabet.
void codingTables(RowRun& run) {
    struct Case {
        // Chooses the decoder: the SB functions for bytes, the UC functions for the text as it
        // stands.
        bool singleByte;
        ha_alphabet_e alphabet;
        const char* text;
        // Compared as a C string, so an expected value must not contain a zero byte.
        const char* bytes;
    };
    // One case for each pairing of coding and character form, nine in all. The "_w" and "-w"
    // endings need the URL alphabet: '-' is 62 and 'w' is 48, which join to 62 * 4 + 3 = 251, or
    // 0xfb.
    static const Case cases[] = {
        {false, ALPHABET_UC_BASE64, "Zm9vYmFy", "foobar"},      {false, ALPHABET_UC_BASE64URL, "Zm9v_w==", "foo\xff"},
        {false, ALPHABET_UC_BASE16, "666F6F", "foo"},           {true, ALPHABET_B7_BASE64, "Zm9vYg==", "foob"},
        {true, ALPHABET_B7_BASE64URL, "Zm9v-w", "foo\xfb"},     {true, ALPHABET_B7_BASE16, "666f6f62", "foob"},
        {true, ALPHABET_UTF8_BASE64, "Zm8=", "fo"},             {true, ALPHABET_UTF8_BASE64URL, "Zm9vYg", "foob"},
        {true, ALPHABET_UTF8_BASE16, "66", "f"},
    };
    for (int t = 0; t < 3; ++t) {
        run.add("decoder " + str(t), [t](int round) {
            const size_t n = std::size(cases);
            for (size_t k = 0; k < n; ++k) {
                // Each thread starts at another case and moves on by one each round. In round 0
                // the threads begin with cases 0, 1 and 2, so first uses of different tables fall
                // together.
                const Case& c = cases[(k + static_cast<size_t>(t + round)) % n];
                uint8_t bytes[16];
                uint64_t written = 0;
                // Padding is optional only for the single-byte cases, two of which ("Zm9v-w" and
                // "Zm9vYg") come without it. The UC base64 texts are whole groups of four.
                const int rc = c.singleByte ? haDecBase64SB(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text),
                                                             c.alphabet, HA_DEC_TOLERATE_WHITESPACE | HA_DEC_OPTIONAL_PADDING,
                                                             bytes, sizeof bytes, &written, nullptr)
                                            : haDecBase64UC(c.text, std::strlen(c.text), c.alphabet, HA_DEC_TOLERATE_WHITESPACE,
                                                            bytes, sizeof bytes, &written, nullptr);
                // For the base16 alphabets the return code of the call above is ignored; the
                // base16 decoder then fills bytes and written anew, and its own code decides.
                const bool base16 = c.alphabet == ALPHABET_UC_BASE16 || c.alphabet == ALPHABET_B7_BASE16 ||
                                    c.alphabet == ALPHABET_UTF8_BASE16;
                int rc16 = 0;
                if (base16)
                    rc16 = c.singleByte ? haDecBase16SB(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text),
                                                        c.alphabet, 0, bytes, sizeof bytes, &written, nullptr)
                                        : haDecBase16UC(c.text, std::strlen(c.text), c.alphabet, 0, bytes, sizeof bytes,
                                                        &written, nullptr);
                if ((base16 ? rc16 : rc) != 0) return std::string("\"") + c.text + "\" refused";
                // The length comes from written, as the decoded bytes carry no terminator.
                const std::string got(reinterpret_cast<char*>(bytes), written);
                if (got != c.bytes) return std::string("\"") + c.text + "\" decoded wrongly";
            }
            return std::string();
        });
    }
    run.go();
}

// Enciphers and deciphers in place on three threads, so building the tables on first use races
// with using them. The tables are shared, while key and buffers belong to the thread.
void desTables(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("cipher " + str(t), [t](int round) {
            const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, static_cast<unsigned char>(0xF1 + t)};
            // Three whole blocks of 8 bytes, the DES block size, so no padding comes into play.
            unsigned char buffer[24];
            for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + round + t);
            unsigned char original[24];
            std::memcpy(original, buffer, sizeof buffer);
            kstlebv1__encode_block_v1(key, 8, buffer, sizeof buffer);
            // Without this check two calls that both did nothing would pass the round trip below.
            if (std::memcmp(buffer, original, sizeof buffer) == 0) return std::string("nothing was enciphered");
            kstldbv1__decode_block_v1(key, 8, buffer, sizeof buffer);
            if (std::memcmp(buffer, original, sizeof buffer) != 0) return std::string("deciphering did not give the text back");
            return std::string();
        });
    }
    run.go();
}

// ---------------------------------------------------------------- 7-bit count, UTF-16 environment and trace

void sevenBitCount(RowRun& run) {
    // Taken as a base because the counter belongs to the process and may already be above zero;
    // only the growth during the run is compared.
    const int before = UcsToA7s_ErrCnt();
    static std::atomic<int> converted{0};
    for (int t = 0; t < 3; ++t) {
        run.add("converter " + str(t), [](int) {
            // Of the two conversions only the second meets a character outside 7 bits, so each
            // round must raise the error count by exactly one.
            const char a = UcToA7('a'), replaced = UcToA7('\xe4');
            ++converted;
            if (a != 'a' || replaced == '\xe4') return std::string("the 8-bit character was not replaced");
            return std::string();
        });
    }
    run.go();
    EXPECT_EQ(UcsToA7s_ErrCnt() - before, converted.load()) << "a count was lost";
}

// Widens character by character, which is correct for ASCII only; the names and numbers used in
// this row are all ASCII.
std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One thread changes its variable through the UTF-16 environment while
// others read theirs (and an empty one); the C library's environment itself
// takes writers one at a time.
void utf16Environment(RowRun& run) {
    ::setenv("KELDOR_ROW_EMPTY", "", 1);
    // The readers' variables are set through the C library before any thread starts and never
    // change, so a reader that sees another value has been given someone else's result.
    for (int t = 1; t < 3; ++t) ::setenv(("KELDOR_ROW_" + str(t)).c_str(), str(t).c_str(), 1);
    run.add("writer", [](int round) {
        const std::u16string setting = u16("KELDOR_ROW_0=" + str(round));
        if (putenvU16(reinterpret_cast<const CHAR_T*>(setting.c_str())) != 0) return std::string("putenvU16 failed");
        const std::u16string name = u16("KELDOR_ROW_0");
        const CHAR_T* value = getenvU16(reinterpret_cast<const CHAR_T*>(name.c_str()));
        // This thread alone writes KELDOR_ROW_0, so the value read back must be this round's
        // number.
        if (value == nullptr || std::u16string(reinterpret_cast<const char16_t*>(value)) != u16(str(round)))
            return std::string("own variable has another value");
        return std::string();
    });
    for (int t = 1; t < 3; ++t) {
        run.add("reader " + str(t), [t](int) {
            const std::u16string name = u16("KELDOR_ROW_" + str(t));
            const CHAR_T* value = getenvU16(reinterpret_cast<const CHAR_T*>(name.c_str()));
            if (value == nullptr || std::u16string(reinterpret_cast<const char16_t*>(value)) != u16(str(t)))
                return std::string("own variable has another value");
            const std::u16string none = u16("KELDOR_ROW_EMPTY");
            const CHAR_T* empty = getenvU16(reinterpret_cast<const CHAR_T*>(none.c_str()));
            // A variable that is set but empty must give a pointer to an empty string; null is
            // counted as a failure.
            if (empty == nullptr || empty[0] != 0) return std::string("the empty variable is not empty");
            return std::string();
        });
    }
    run.go();
}

std::atomic<int> u16Records{0};
void u16Sink(const char*, int) { ++u16Records; }

// Two threads write records and report misaligned strings while a third sets the trace level. The
// command line and the sink are set first, so the tracers find both in place from their first
// call.
void utf16Trace(RowRun& run) {
    u16_set_cmdline("process-state row");
    u16_set_trace(&u16Sink, 1);
    run.add("level", [](int round) {
        // The sink stays the same and the level alternates between 1 and 2, so the function
        // pointer is rewritten during use but records still go to one counter.
        u16_set_trace(&u16Sink, static_cast<unsigned>(1 + round % 2));
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("tracer " + str(t), [](int round) {
            u16_traceMsg(("record " + str(round)).c_str(), __FILE__, __LINE__, 1);
            // A string at an odd address: the alignment check reports it.
            alignas(2) char bytes[8] = {0, 'a', 0, 'b', 0, 0, 0, 0};
            // The alignas makes bytes + 1 odd on every call; otherwise the array might start at an
            // odd address and the string at an even one. Read from there, the units are the
            // letters a and b in little-endian order, then a zero unit.
            dbgAlignCheckStringU16(reinterpret_cast<const CHAR_T*>(bytes + 1));
            return std::string();
        });
    }
    run.go();
    // Checks only that records arrived, as the row does not keep count of how many each call
    // should produce.
    EXPECT_GT(u16Records.load(), 0);
}

// The mode of the continuous local time, set while other threads convert.
void continuousTimeMode(RowRun& run) {
    // Done once before the threads, so that the setter and the converters all start from an
    // initialised state.
    ContLoct_Init(nullptr);
    run.add("setting", [](int round) {
        if (abSet_contloctime("ct", round % 2 ? "on" : "off") != 0) return std::string("setting refused");
        const int mode = getPPContTime();
        // Either mode is accepted; any other number would be a value outside the two that "on" and
        // "off" select.
        if (mode != 1 && mode != 2) return "mode " + str(mode);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("converter " + str(t), [t](int round) {
            // Starts on 14 November 2023 at 22:13:20 UTC and spans 200 hourly steps, 100 for each
            // thread. Clock changes in Europe and North America are over by then, so both modes
            // must agree with localtime_r.
            const time_t when = 1700000000 + 3600 * (t * 100 + round % 100);
            struct tm expected {}, got {};
            localtime_r(&when, &expected);
            if (localtime_cont_r(when, &got) == nullptr) return std::string("conversion failed");
            if (got.tm_hour != expected.tm_hour || got.tm_mday != expected.tm_mday)
                return std::string("another time than the C library's outside a double interval");
            char text[32];
            // Only success is checked; the text itself is not compared.
            if (ctime_cont_r(when, text) == nullptr) return std::string("text conversion failed");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

// Appends the rows to those already in the vector. Each has a title, the names of the process-wide
// variables it exercises and the function that does so. The names are plain strings that the
// compiler does not check, so renaming a variable means changing it here by hand.
void addRuntimeRows(std::vector<Row>& rows) {
    rows.push_back({"C trace lines of several threads",
                    {"ct_level", "EntLev", "ct_time_res", "savloc", "tf", "output_func", "output_info", "output_stream",
                     "ctrc_fp", "ctrcadm", "next_free_comp", "thr_spec_trace", "ctrcadm_mtx", "init_done", "init_mutex",
                     "dptrc_recursion_count", "ctrc_key", "scratch", "scratch2", "scratch_A7", "last_worldtime",
                     "last_timeval", "last_check_time", "last_compid", "newline_written", "formatting",
                     "contextinfo_hook_func", "contextinfo_hook_ctx"},
                    traceLines});
    // A variable may stand in more than one row: next_free_comp and ctrcadm are also listed for
    // the trace lines above.
    rows.push_back({"C trace components and switches", {"ct_no_new_comps", "istr", "next_free_comp", "ctrcadm"},
                    traceComponents});
    rows.push_back({"C trace patterns and file size limit",
                    {"ctrc_pattern", "ctrc_max_file_size", "ctrc_file_size_hook"},
                    tracePatterns});
    rows.push_back({"C trace dumps with hidden session ids",
                    {"hide", "hideBeginIndex", "hideEndIndex", "dpTrcHidingActive"},
                    traceDumps});
    rows.push_back({"C trace system log writers", {"ct_rslgw1param", "ct_rslgwri2", "ct_strfcpy"}, traceSystemLog});
    rows.push_back({"random generator draws",
                    {"EntropyPool", "nValuesInEntropyPool", "RandomPoolPlusUINT", "bPrngInitialized", "PrngStrength",
                     "alternatingFlag", "stepCounter", "bUsePfnanoclockTimer", "bUseDefaultHrTimer",
                     "prngTimerResolution", "prngTimerReady", "realTimerResolution", "realTimerOnce", "rngSource",
                     "rng_cs", "fRngTraceFile"},
                    randomGenerator});
    rows.push_back({"clocks and their calibration",
                    {"pf_act_clock", "pf_act_stat_clock", "pf_act_runtime_clock", "pfSlotMutex", "posix_clock_source",
                     "pfSelectOnce", "pfclks_per_mu", "pfclks_per_mu10", "pfclk_null_time", "pfclk_null_time10",
                     "pfCalibrationSet", "max_interval_sec", "pfFineReady", "pfFineMutex", "pfLastTime",
                     "max_pfclock_val", "max_pfnanoclock_val"},
                    clocks});
    rows.push_back({"C runtime threads, keys and critical sections",
                    {"thr_init_done", "thr_threaded", "thr_shr_lib", "thr_waitall_lock", "cs_thrlib", "cs_thrtab",
                     "cs_thrinc", "cs_thrloc", "thr_init_mutex", "thr_keytab_mutex", "thr_head_ptr", "thr_tail_ptr",
                     "thr_id_count", "thr_detached_count", "thr_dest_table", "exit_handler_registered", "cs_mutex"},
                    threadLibrary});
    rows.push_back({"C library replacements", {"thr_tsd_key", "thr_tsd_key_mutex"}, libcReplacements});
    rows.push_back({"CRC-32 table on first use", {"crc32Entries", "crc32Once"}, checksumTables});
    rows.push_back({"base64 and base16 tables on first use",
                    {"rtable_b64_b7", "rtable_b64_uc", "rtable_b64_utf8", "rtable_b64url_b7", "rtable_b64url_uc",
                     "rtable_b64url_utf8", "rtable_b16_b7", "rtable_b16_uc", "rtable_b16_utf8", "rtables_initialized",
                     "rtablesOnce"},
                    codingTables});
    rows.push_back({"DES tables on first use",
                    {"iperm", "fperm", "sp", "spOnce", "permOnce", "spTablesBuilt", "permTablesBuilt"},
                    desTables});
    rows.push_back({"7-bit conversion error count", {"a7ErrorCount"}, sevenBitCount});
    rows.push_back({"UTF-16 environment",
                    {"nls_mutex", "put_ctab", "put_tab_size", "put_nentries", "get_results_key", "get_results_once", "get_results_key_made",
                     "empty"},
                    utf16Environment});
    rows.push_back({"UTF-16 library trace",
                    {"u16_trace_level", "u16_trace_func", "u16_cmdline", "u16_cmdline_traced", "no_recursive"},
                    utf16Trace});
    rows.push_back({"continuous local time mode", {"contLoctSetting", "contLoctInUse", "contLoctCallback"},
                    continuousTimeMode});
}

}  // namespace keldor::test::state
