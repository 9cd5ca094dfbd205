// The allocation failure mode of every test program. Run by
// alloc_failure_sweep.py with the failing heap preloaded, one test selected
// and --gtest_repeat=-1, the test runs twice without failures (the second
// run counts the heap requests of its thread), then once for each point n
// of the sweep's list with the n-th of them failing. Each failing run is
// judged: the test's own assertions hold, or the first that fails reports
// the shortage of memory; no exception left a handle method or a C function
// of the library; no descriptor is left open; and, checked after it (or
// after a few of them where a run is long), the test without failures
// passes again in the same process without leaving blocks that nothing
// refers to. A test that cannot run twice in one process runs cold: once
// per process, counting in one and failing one point in each of the others,
// judged by its answer and the blocks it leaves. The findings go to the
// report file that KELDOR_ALLOC_FAILURE names, one JSON object a line;
// without that variable the mode stays off and the program runs as always.
//
// Settings (environment, each KELDOR_ALLOC_FAILURE_ and the name):
// POINTS (the points, comma-separated and ascending), PLAN_FD (without
// POINTS: a descriptor from which to read them once the count is reported;
// neither: count only; without SKIP_FILE it also answers which sites of the
// warm-up run's requests are test code), SKIP_FILE (those sites, listed),
// ON_BEHALF (the allocator functions whose requests belong to their callers),
// COLD, RECHECK (a check run after every that many failing runs; by
// default as many as keep the checks at a hundredth of a second a point),
// RECHECK_UNTIL (after each failing run up to that point), HANG_SECONDS,
// LEAK_CHECK (0: none), C_FUNCTIONS and SHORTAGE (files listing the
// library's C functions and the texts of a shortage), CHILD_PRELOAD (the
// preloads of the processes the test starts).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FailingHeapControls.hpp"
#include "tests/support/FailureEvidence.hpp"
#include "tests/support/RequestSites.hpp"

// Weak: present in the AddressSanitizer build only.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

namespace {

using Clock = std::chrono::steady_clock;
namespace evidence = keldor::test::alloc_failure;

long long setting(const char* name, long long otherwise) {
    const std::string variable = std::string("KELDOR_ALLOC_FAILURE_") + name;
    const char* text = std::getenv(variable.c_str());
    return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : otherwise;
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<uint64_t> numberList(const char* text) {
    std::vector<uint64_t> numbers;
    for (const char* p = text != nullptr ? text : ""; *p != '\0';) {
        char* end = nullptr;
        const uint64_t n = std::strtoull(p, &end, 10);
        if (end == p) break;
        if (n > 0) numbers.push_back(n);
        p = *end == ',' ? end + 1 : end;
    }
    return numbers;
}

class AllocationFailureMode : public testing::EmptyTestEventListener {
public:
    explicit AllocationFailureMode(const char* reportPath)
        : m_report(::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
        std::thread(&AllocationFailureMode::watch, this).detach();
    }

    void OnTestProgramStart(const testing::UnitTest&) override {
        if (m_report < 0 || !m_heap.loaded() || m_heap.threadRequests == nullptr) {
            end("setup", "the failing heap is not preloaded or the report cannot be written", 2);
            finish();
        }
        // The program's own code (the layers, the test, the kit), the client
        // library when the program loads it, and the C++ runtime, which
        // allocates for the standard strings and containers.
        m_heap.watchAddress(reinterpret_cast<const void*>(&jsonText));
        m_heap.watch("libkeldor");
        if (m_heap.watchThrough != nullptr) m_heap.watchThrough("libstdc++");
        m_heap.track(1);
        const char* onBehalf = std::getenv("KELDOR_ALLOC_FAILURE_ON_BEHALF");
        if (onBehalf != nullptr && !m_sites.askOnBehalf(onBehalf)) {
            end("setup", std::string("cannot read ") + onBehalf, 2);
            finish();
        }
        const char* skipFile = std::getenv("KELDOR_ALLOC_FAILURE_SKIP_FILE");
        m_classify = skipFile == nullptr && m_planFd >= 0;
        if (skipFile != nullptr && !m_sites.skipListed(skipFile)) {
            end("setup", std::string("cannot read ") + skipFile, 2);
            finish();
        }
        // The processes the tests start (the test server, tools) get the
        // preloads of the test's own environment, not the failing heap.
        const char* preload = std::getenv("KELDOR_ALLOC_FAILURE_CHILD_PRELOAD");
        if (preload != nullptr && *preload != '\0')
            ::setenv("LD_PRELOAD", preload, 1);
        else
            ::unsetenv("LD_PRELOAD");
        // The symboliser starts a helper process on first use, whose pipes
        // would count as descriptors a run left open.
        void* here[1] = {reinterpret_cast<void*>(&jsonText)};
        evidence::symbolised(here, 1);
        if (m_cold) {
            // One run: the count, or the first point of the list.
            m_points = numberList(std::getenv("KELDOR_ALLOC_FAILURE_POINTS"));
            m_points.resize(std::min<size_t>(m_points.size(), 1));
            m_phase = Phase::Count;
            if (!m_points.empty()) nextPoint();
        }
    }

    void OnTestIterationStart(const testing::UnitTest&, int) override {
        m_testsThisIteration = 0;
        m_iterationStart = Clock::now();
    }

    void OnTestStart(const testing::TestInfo& info) override {
        if (++m_testsThisIteration > 1) {
            end("setup", "the filter selects more than one test", 2);
            finish();
        }
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        if (m_phase == Phase::Point) {
            line("{\"event\": \"at\", \"n\": " + std::to_string(m_n) + "}");
            evidence::recordThrows(m_heap.hit);
        }
        if (m_classify) m_sites.startRecording();
        m_runStart.store(Clock::now().time_since_epoch().count());
        m_startRequests = m_heap.threadRequests();
        m_heap.failAt(m_phase == Phase::Point ? m_n.load() : 0);
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        const bool hit = m_heap.hit() != 0;
        m_heap.failAt(0);
        evidence::stopRecordingThrows();
        const uint64_t requests = m_heap.threadRequests() - m_startRequests;
        const double seconds =
            std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(m_runStart.load())).count();
        m_runStart.store(0);
        const std::vector<std::string> failures = failuresOf(*info.result());
        switch (m_phase) {
        case Phase::WarmUp:
            if (m_classify) classifySites(requests);
            if (cleanRunPassed(*info.result(), failures)) m_phase = Phase::Count;
            return;
        case Phase::Count: {
            // A cold run counts what is left once the test code is known.
            const uint64_t counted = m_classify ? classifySites(requests) : requests;
            if (!cleanRunPassed(*info.result(), failures)) return;
            startSweep(counted, seconds);
            if (m_cold) end("done", "", 0);
            return;
        }
        case Phase::Point:
            judgePoint(hit, failures);
            return;
        case Phase::Recheck:
            judgeRecheck(hit, failures);
            return;
        case Phase::Done:
            return;
        }
    }

    // The suite's and the environments' teardowns have run: a good moment
    // to end the process.
    void OnTestIterationEnd(const testing::UnitTest&, int) override {
        if (m_testsThisIteration == 0) end("setup", "the filter selects no test", 2);
        if (m_warmUpSeconds == 0)
            m_warmUpSeconds = std::chrono::duration<double>(Clock::now() - m_iterationStart).count();
        if (m_phase == Phase::Done) finish();
    }

private:
    enum class Phase { WarmUp, Count, Point, Recheck, Done };

    static std::vector<std::string> failuresOf(const testing::TestResult& result) {
        std::vector<std::string> failures;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.failed())
                failures.push_back(std::string(part.file_name() != nullptr ? part.file_name() : "?") + ":" +
                                   std::to_string(part.line_number()) + ": " + part.message());
        }
        return failures;
    }

    void line(const std::string& text) {
        const std::string out = text + "\n";
        if (m_report >= 0 && ::write(m_report, out.data(), out.size()) < 0) m_report = -1;
    }

    // The sweep ends (at the end of this iteration) with the event, which
    // the exit status repeats: 0 done, 2 not runnable, 3 to be started again
    // from the "from" point.
    void end(const char* event, const std::string& detail, int status, uint64_t from = 0, uint64_t until = 0) {
        disarm();
        line("{\"event\": " + jsonText(event) + ", \"test\": " + jsonText(m_name) + ", \"detail\": " +
             jsonText(detail.substr(0, 2000)) + ", \"hits\": " + std::to_string(m_hits) + ", \"from\": " +
             std::to_string(from) + ", \"until\": " + std::to_string(until) + "}");
        m_status = status;
        m_phase = Phase::Done;
    }

    // The setup's own end comes here without the failing heap's controls.
    void disarm() {
        if (m_heap.failAt != nullptr) m_heap.failAt(0);
    }

    [[noreturn]] void finish() {
        disarm();
        std::fflush(nullptr);
        std::exit(m_status);
    }

    bool cleanRunPassed(const testing::TestResult& result, const std::vector<std::string>& failures) {
        if (result.Skipped()) {
            std::string why;
            for (int i = 0; i < result.total_part_count(); ++i)
                if (result.GetTestPartResult(i).skipped()) why = result.GetTestPartResult(i).message();
            end("skipped", why, 0);
            return false;
        }
        if (!failures.empty()) {
            end("clean_failed", failures.front(), 0);
            return false;
        }
        return true;
    }

    void startSweep(uint64_t count, double seconds) {
        m_count = count;
        m_cleanSeconds = seconds;
        m_baselineLive = m_heap.live();
        m_baselineFds = evidence::openDescriptors();
        // A check run after each failing run while runs are short; a long
        // one (the suite's set-up and teardown included, which start and
        // stop a test server) has one after as many failing runs as keep
        // the checks at about a hundredth of a second a point.
        m_recheckEvery = static_cast<uint64_t>(
            setting("RECHECK", std::max<long long>(1, std::llround(m_warmUpSeconds / 0.01))));
        m_recheckUntil = static_cast<uint64_t>(setting("RECHECK_UNTIL", 0));
        // Blocks that the clean runs leave unreachable would be found again
        // after every failing run: the leak checks are then left out.
        const int leaks = leaksNow();
        m_leakChecks = leaks == 0;
        line("{\"event\": \"clean\", \"test\": " + jsonText(m_name) + ", \"count\": " + std::to_string(count) +
             ", \"seconds\": " + std::to_string(seconds) + ", \"leaks\": " + std::to_string(leaks) + "}");
        if (!m_cold) m_points = listedPoints();
        nextPoint();
    }

    // The sweep's answer on the plan descriptor: the next line.
    std::string planLine() {
        std::string line;
        for (;;) {
            const size_t end = m_planBuffer.find('\n');
            if (end != std::string::npos) {
                line = m_planBuffer.substr(0, end);
                m_planBuffer.erase(0, end + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t n = m_planFd >= 0 ? ::read(m_planFd, buffer, sizeof buffer) : 0;
            if (n <= 0) {
                line.swap(m_planBuffer);
                return line;
            }
            m_planBuffer.append(buffer, static_cast<size_t>(n));
        }
    }

    // The points of POINTS, or else those the sweep answers once it has
    // read the count.
    std::vector<uint64_t> listedPoints() {
        if (const char* listed = std::getenv("KELDOR_ALLOC_FAILURE_POINTS")) return numberList(listed);
        return numberList(planLine().c_str());
    }

    // The sites that the first run recorded go to the sweep, which answers
    // the positions of those that are test code; returns how many of the
    // run's requests are left.
    uint64_t classifySites(uint64_t requests) {
        line("{\"event\": \"sites\", \"test\": " + jsonText(m_name) + ", \"sites\": " + m_sites.stopRecording() +
             "}");
        std::vector<size_t> positions;
        const std::string answer = planLine();
        for (const char* p = answer.c_str(); *p != '\0';) {
            char* end = nullptr;
            const unsigned long position = std::strtoul(p, &end, 10);
            if (end == p) break;
            positions.push_back(position);
            p = *end == ',' ? end + 1 : end;
        }
        m_classify = false;
        return m_sites.skipRecorded(positions, requests);
    }

    // Whether blocks that nothing refers to are there now (0 when the leak
    // checker is not there or not wanted).
    int leaksNow() {
        if (__lsan_do_recoverable_leak_check == nullptr || setting("LEAK_CHECK", 1) == 0) return 0;
        std::fprintf(stderr, "keldor-alloc-failure: leak check after n=%llu\n", static_cast<unsigned long long>(m_n));
        std::fflush(stderr);
        return __lsan_do_recoverable_leak_check() != 0 ? 1 : 0;
    }

    void nextPoint() {
        if (m_next >= m_points.size()) {
            end("done", "", 0);
            return;
        }
        m_n = m_points[m_next++];
        m_phase = Phase::Point;
    }

    void finding(const char* kind, const std::string& detail, bool withStack) {
        std::string stack = "[";
        if (withStack && m_heap.deliveryStack != nullptr) {
            void* frames[64];
            const std::vector<std::string> lines = evidence::symbolised(frames, m_heap.deliveryStack(frames, 64));
            for (size_t i = 0; i < lines.size() && i < 24; ++i) stack += (i ? ", " : "") + jsonText(lines[i]);
        }
        line("{\"event\": \"finding\", \"test\": " + jsonText(m_name) + ", \"n\": " + std::to_string(m_n) +
             ", \"kind\": " + jsonText(kind) + ", \"detail\": " + jsonText(detail.substr(0, 4000)) +
             ", \"stack\": " + stack + "]}");
    }

    void judgePoint(bool hit, const std::vector<std::string>& failures) {
        if (!hit) {
            if (m_next >= m_points.size()) {
                // The last point, past the last request: the run met no
                // failure and must pass.
                if (!failures.empty()) finding("clean_failed", "a run past the last request fails: " + failures.front(), false);
                end("done", "", 0);
                return;
            }
            // Fewer requests than counted: a run of this test varies.
            if (!failures.empty()) finding("unsteady", "fails without meeting the failure: " + failures.front(), false);
            nextPoint();
            return;
        }
        ++m_hits;
        judgeAnswer(failures);
        if (m_cold) {
            if (m_leakChecks && leaksNow() != 0)
                finding("leak", "blocks that nothing refers to (the leak report follows the marker in the output)", true);
            end("done", "", 0);
            return;
        }
        judgeDescriptors();
        if (m_pointsSinceCheck == 0) m_firstSinceCheck = m_n;
        ++m_pointsSinceCheck;
        if (m_heap.live() > m_baselineLive || m_pointsSinceCheck >= m_recheckEvery || m_n <= m_recheckUntil ||
            m_next >= m_points.size()) {
            m_phase = Phase::Recheck;
            return;
        }
        nextPoint();
    }

    // The test's own assertions held, or the first that failed reports the
    // shortage; an exception that reached the test left no handle method or
    // C function on its way.
    void judgeAnswer(const std::vector<std::string>& failures) {
        if (failures.empty()) return;
        const std::string& first = failures.front();
        if (evidence::reportsEscape(first)) {
            const std::string boundary = evidence::crossedBoundary(m_cFunctions);
            if (!boundary.empty()) {
                finding("escaped", "an exception left " + boundary + ": " + first, true);
                return;
            }
        }
        if (!evidence::reportsShortage(first, m_shortageTexts)) finding("wrong_answer", first, true);
    }

    // A descriptor number that the clean run did not leave open; the same
    // number may name another socket or file each run (a suite's server,
    // its connections).
    void judgeDescriptors() {
        const std::map<int, std::string> fds = evidence::openDescriptors();
        std::string extra;
        for (const auto& [fd, target] : fds)
            if (m_baselineFds.count(fd) == 0) extra += std::to_string(fd) + " " + target + "; ";
        if (extra.empty()) return;
        finding("descriptor", "left open: " + extra, true);
        m_baselineFds = fds;
    }

    // The run without failures after one or more failing runs: it passes,
    // and the blocks it leaves more than the clean runs did are reachable.
    void judgeRecheck(bool hit, const std::vector<std::string>& failures) {
        const uint64_t since = m_pointsSinceCheck;
        m_pointsSinceCheck = 0;
        if (hit || !failures.empty()) {
            if (since > 1) {
                // Which of the runs since the last check did it: each again,
                // with a check after each, in a new process.
                end("bisect", "", 3, m_firstSinceCheck, m_n);
                return;
            }
            finding("state", "the test without failures fails after the run at n: " +
                                 (failures.empty() ? std::string("it met a failure") : failures.front()),
                    true);
            end("restart", "", 3, m_n + 1);
            return;
        }
        if (m_heap.live() > m_baselineLive) {
            if (m_leakChecks && leaksNow() != 0) {
                if (since > 1) {
                    end("bisect", "", 3, m_firstSinceCheck, m_n);
                    return;
                }
                finding("leak", "blocks that nothing refers to (the leak report follows the marker in the output)",
                        true);
                end("restart", "", 3, m_n + 1);
                return;
            }
            // Reachable: a cache or a one-time object grew.
            m_baselineLive = m_heap.live();
        }
        nextPoint();
    }

    // Ends a run that does not end: a clean run after HANG_SECONDS (120), a
    // failing run after that or thirty times the clean run, whichever is
    // longer.
    void watch() {
        const double hangSeconds = static_cast<double>(setting("HANG_SECONDS", 120));
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const Clock::rep start = m_runStart.load();
            if (start == 0) continue;
            const double elapsed =
                std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count();
            const double limit = std::max(hangSeconds, 30 * m_cleanSeconds.load());
            if (elapsed > limit && m_runStart.load() == start) {
                finding("hang", "the run did not end within " + std::to_string(static_cast<int>(limit)) + " s",
                        m_phase == Phase::Point);
                line("{\"event\": \"restart\", \"from\": " + std::to_string(m_n + 1) + "}");
                ::_exit(3);
            }
        }
    }

    keldor::test::FailingHeapControls m_heap;
    int m_report;
    const int m_planFd = static_cast<int>(setting("PLAN_FD", -1));
    std::string m_planBuffer;
    evidence::RequestSites m_sites{m_heap};
    bool m_classify = false;
    const bool m_cold = setting("COLD", 0) != 0;
    bool m_leakChecks = setting("LEAK_CHECK", 1) != 0;
    const std::vector<std::string> m_cFunctions =
        evidence::sortedLines(std::getenv("KELDOR_ALLOC_FAILURE_C_FUNCTIONS"));
    const std::vector<std::string> m_shortageTexts = evidence::sortedLines(std::getenv("KELDOR_ALLOC_FAILURE_SHORTAGE"));
    std::atomic<Phase> m_phase{Phase::WarmUp};
    int m_status = 0;
    std::string m_name;
    int m_testsThisIteration = 0;
    uint64_t m_startRequests = 0;
    std::atomic<Clock::rep> m_runStart{0};
    uint64_t m_count = 0;
    std::atomic<double> m_cleanSeconds{0};
    size_t m_baselineLive = 0;
    std::map<int, std::string> m_baselineFds;
    uint64_t m_recheckEvery = 1;
    Clock::time_point m_iterationStart;
    // The whole first iteration, the suite's set-up and teardown included.
    double m_warmUpSeconds = 0;
    uint64_t m_recheckUntil = 0;
    std::vector<uint64_t> m_points;
    size_t m_next = 0;
    std::atomic<uint64_t> m_n{0};
    uint64_t m_hits = 0;
    uint64_t m_pointsSinceCheck = 0;
    uint64_t m_firstSinceCheck = 0;
};

// Whether this process is the child that a death test starts to run its
// statement: the child runs no sweep of its own.
bool isDeathTestChild() {
    char arguments[8192] = {};
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, arguments, sizeof arguments - 1);
    ::close(fd);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(arguments + i)) + 1)
        if (std::strncmp(arguments + i, "--gtest_internal_run_death_test", 31) == 0) return true;
    return false;
}

// Appends the mode to the listeners when KELDOR_ALLOC_FAILURE is set; the
// default printer goes, as thousands of runs would fill the output.
// KELDOR_ALLOC_FAILURE_PROBE makes the program say that it carries the mode.
const bool g_installed = [] {
    if (std::getenv("KELDOR_ALLOC_FAILURE_PROBE") != nullptr) std::printf("keldor-alloc-failure-mode\n");
    const char* report = std::getenv("KELDOR_ALLOC_FAILURE");
    if (report == nullptr || *report == '\0' || isDeathTestChild()) return false;
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new AllocationFailureMode(report));
    return true;
}();

} // namespace
