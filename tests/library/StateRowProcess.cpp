// Runs one row of the state sweeps in a process of its own: see
// StateRowProcess.hpp.
#include "StateRowProcess.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

// Starts this same program again for a single row and judges the row by how that process ends.
// runRowProcesses goes through the chosen rows and turns each failed result into a test failure;
// runRowProcess prepares a scratch directory, a home and an environment, spawns the child and
// waits for it. The row's name and duration travel in environment variables that
// ProcessStateRow.Run reads, and the number of rounds comes back as a line of the child's output.
extern char** environ;

namespace keldor::test::state {

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang answers through __has_feature. The question has a nested #if of its own because a
// preprocessor without that macro could not parse it in the #elif condition.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace

bool underThreadSanitizer() { return kThreadSanitizer; }

// The deep run gives each row four processes of 1.5 seconds. Otherwise a row gets one process,
// with 250 ms under ThreadSanitizer, where code runs much slower, and 40 ms elsewhere.
Pace paceOf(bool deep) {
    if (deep) return {std::chrono::milliseconds(1500), 4};
    return {std::chrono::milliseconds(kThreadSanitizer ? 250 : 40), 1};
}

namespace {

// A row whose process outlives its time by this much hangs.
constexpr auto kHangAfter = std::chrono::seconds(120);

// A file that cannot be opened gives an empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The password database of one user, the current one, whose home is home:
// nss_wrapper's files for a row's process.
std::vector<std::string> wrappedEnvironment(const ScratchDirectory& dir, const std::string& home) {
    // The result may be null for a user without an entry; a fixed name then stands in. The name is
    // copied at once, as getpwuid's storage may be overwritten by a later call.
    const passwd* me = ::getpwuid(::getuid());
    const std::string user = me != nullptr ? me->pw_name : "keldor";
    // The entry carries the real user and group ids, so a lookup of the child's own id finds it
    // and, in it, the prepared home.
    std::ofstream(dir.path("passwd")) << user << ":x:" << ::getuid() << ":" << ::getgid() << ":keldor test user:"
                                      << home << ":/bin/sh\n";
    std::ofstream(dir.path("group")) << user << ":x:" << ::getgid() << ":\n";
    // Sanitizer options already set are kept, and the row's own are appended after a colon.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" KELDOR_NSS_WRAPPER_LIBRARY,
            "NSS_WRAPPER_PASSWD=" + dir.path("passwd"),
            "NSS_WRAPPER_GROUP=" + dir.path("group"),
            "KELDOR_NSS_HOME=" + home,
            "HOME=/nonexistent-keldor-home",
            // The wrapper reaches the C library's own resolver (the
            // connection rows resolve the server's address) by dlopen,
            // which the sanitizers refuse with RTLD_DEEPBIND.
            "NSS_WRAPPER_DISABLE_DEEPBIND=1",
            // The wrapper's own locks at load and unload, which the
            // sanitizer does not follow; ASan need not come first.
            std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + ":suppressions=" + sourceDir() +
                "/scripts/tsan-nss-wrapper.supp",
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

}  // namespace

// The attempt counts from 0 and serves only the report, which shows it from 1.
ChildResult runRowProcess(const std::string& name, const Pace& pace, int attempt,
                          const std::vector<std::string>& extra) {
    ScratchDirectory dir("keldor-state-row-");
    std::vector<std::string> settings = {"KELDOR_STATE_ROW=" + name,
                                         "KELDOR_STATE_DURATION_MS=" + std::to_string(pace.duration.count())};
    for (const std::string& setting : extra) settings.push_back(setting);
    // Every row's process has a home of its own, so that no row reaches the
    // real user's profile directory (the runtime's shared trace flag file,
    // the secure store).
    const std::string home = dir.path("home");
    ::mkdir(home.c_str(), 0700);
    for (std::string& entry : wrappedEnvironment(dir, home)) settings.push_back(std::move(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The allocation failure sweep's settings stay behind: the row's
        // process is a plain run, not a second program under the sweep.
        if (text.rfind("KELDOR_ALLOC_FAILURE", 0) == 0) continue;
        // For "HOME=/root" the key is "HOME". An entry without "=" is its own key, as substr then
        // takes the whole text.
        const std::string key = text.substr(0, text.find('='));
        // An inherited entry gives way to a setting with the same key; with both present, getenv
        // could find the old one. The comparison includes the "=", so "HOME" does not match a
        // setting that merely begins with those letters.
        bool replaced = false;
        for (const std::string& setting : settings)
            if (setting.compare(0, key.size() + 1, key + "=") == 0) replaced = true;
        if (!replaced) environment.push_back(text);
    }
    for (const std::string& setting : settings) environment.push_back(setting);
    // These pointers lead into the strings of environment, which must not grow or change from here
    // until the spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string output = dir.path("output.txt");
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ProcessStateRow.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This must follow the opening of descriptor 1: done earlier, it would copy the parent's
    // standard output. Both streams then share one file and one position, so neither overwrites
    // the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and 0 on success.
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildResult result;
    if (spawned != 0) {
        result.report = "cannot start the row's process";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + pace.duration + kHangAfter;
    int status = 0;
    bool hung = false;
    // With WNOHANG, waitpid returns 0 as long as the child is running.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After the kill, a blocking wait collects the child so that no zombie is left behind.
            hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = readFile(output);
    const size_t mark = text.find("rounds of the row: ");
    // The searched text is 19 characters long, so the number starts right behind it; strtoull
    // stops at the line's end.
    if (mark != std::string::npos) result.rounds = std::strtoull(text.c_str() + mark + 19, nullptr, 10);
    // A row that skips itself also exits with 0 and therefore passes.
    result.passed = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.passed) {
        // The hang is asked about first, because a killed child would otherwise be reported as
        // ended by signal 9.
        std::string how = hung ? "did not end (a deadlock or a hang), killed"
                          : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "exited with " + std::to_string(WEXITSTATUS(status));
        result.report = "row \"" + name + "\" (process " + std::to_string(attempt + 1) + ") " + how +
                        "; its output:\n" + text;
    }
    return result;
}


std::vector<size_t> chosenRows(const std::vector<std::string>& names, std::vector<size_t> slice) {
    const char* named = std::getenv("KELDOR_STATE_ROWS");
    if (named == nullptr) return slice;
    // Bars at both ends let whole names be matched: "|pause function|" is found in "|clock and
    // time zone|pause function|", while a part of a name is not. An empty variable gives "||",
    // which selects no row.
    const std::string list = std::string("|") + named + "|";
    std::vector<size_t> chosen;
    for (size_t i = 0; i < names.size(); ++i)
        if (list.find("|" + names[i] + "|") != std::string::npos) chosen.push_back(i);
    return chosen;
}

void runRowProcesses(const char* what, const std::vector<std::string>& names, const std::vector<size_t>& chosen,
                     const Pace& pace, const std::vector<std::string>& settings) {
    const auto started = std::chrono::steady_clock::now();
    uint64_t rounds = 0;
    size_t processes = 0;
    for (size_t index : chosen) {
        for (int attempt = 0; attempt < pace.processes; ++attempt) {
            const ChildResult result = runRowProcess(names[index], pace, attempt, settings);
            ++processes;
            rounds += result.rounds;
            EXPECT_TRUE(result.passed) << result.report;
            // A failed row gets no further attempts, but the remaining rows still run.
            if (!result.passed) break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %zu row processes, %llu rounds, %.1f s\n", what, processes,
                static_cast<unsigned long long>(rounds), seconds);
}

}  // namespace keldor::test::state
