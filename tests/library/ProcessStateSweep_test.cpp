// The process-state sweep: every item of process-wide state in the
// library's archives (their static data, as nm lists it) has a row that
// uses it from several threads at once, or an exclusion with its reason.
// Each row runs in a process of its own, so that the threads meet the
// state's first use too; the test command runs a slice of the rows drawn
// from the date's seed, the complete run (KELDOR_SWEEP_DEPTH=deep) runs
// every row several times. Run under ThreadSanitizer, which sees the races
// that the rows' checks of the values read do not.
//
// Chosen rows, each in its own process: KELDOR_STATE_ROWS='<row name>|<row name>' <program>
//   --gtest_filter=ProcessStateSweep.RowsUnderThreads
// One row in this process: KELDOR_STATE_ROW='<row name>' <program> --gtest_filter=ProcessStateRow.Run
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessStateRows.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/StaticData.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/TestEnvironment.hpp"

extern char** environ;

namespace keldor::test::state {

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// How long each row's threads run, and in how many fresh processes. Only
// ThreadSanitizer sees a race the values survived, so the other builds
// run each chosen row briefly, for its checks.
struct Pace {
    std::chrono::milliseconds duration;
    int processes;
};
Pace paceOf(bool deep) {
    if (deep) return {std::chrono::milliseconds(1500), 4};
    return {std::chrono::milliseconds(kThreadSanitizer ? 250 : 40), 1};
}
// Rows of the test command's slice: about 18 CPU seconds under
// ThreadSanitizer (three to four threads a row).
constexpr size_t kSliceRows = 24;
// A row whose process outlives its time by this much hangs.
constexpr auto kHangAfter = std::chrono::seconds(120);

std::vector<std::string> archives() {
    std::ifstream list(KELDOR_STATE_ARCHIVE_LIST);
    std::vector<std::string> paths;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The password database of one user, the current one, whose home is home:
// nss_wrapper's files for a row's process.
std::vector<std::string> wrappedEnvironment(const ScratchDirectory& dir, const std::string& home) {
    const passwd* me = ::getpwuid(::getuid());
    const std::string user = me != nullptr ? me->pw_name : "keldor";
    std::ofstream(dir.path("passwd")) << user << ":x:" << ::getuid() << ":" << ::getgid() << ":keldor test user:"
                                      << home << ":/bin/sh\n";
    std::ofstream(dir.path("group")) << user << ":x:" << ::getgid() << ":\n";
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" KELDOR_NSS_WRAPPER_LIBRARY,
            "NSS_WRAPPER_PASSWD=" + dir.path("passwd"),
            "NSS_WRAPPER_GROUP=" + dir.path("group"),
            "KELDOR_NSS_HOME=" + home,
            "HOME=/nonexistent-keldor-home",
            // The wrapper's own locks at load and unload, which the
            // sanitizer does not follow; ASan need not come first.
            std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + ":suppressions=" + sourceDir() +
                "/scripts/tsan-nss-wrapper.supp",
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

struct ChildResult {
    bool passed = false;
    std::string report;  // why it failed, with its output
    uint64_t rounds = 0;
};

// Runs one row in a process of its own: this program, its test
// ProcessStateRow.Run.
ChildResult runRow(const Row& row, const Pace& pace, int attempt) {
    ScratchDirectory dir("keldor-state-row-");
    std::vector<std::string> settings = {"KELDOR_STATE_ROW=" + row.name,
                                         "KELDOR_STATE_DURATION_MS=" + std::to_string(pace.duration.count())};
    // Every row's process has a home of its own, so that no row reaches the
    // real user's profile directory (the runtime's shared trace flag file,
    // the secure store).
    const std::string home = dir.path("home");
    ::mkdir(home.c_str(), 0700);
    for (std::string& entry : wrappedEnvironment(dir, home)) settings.push_back(std::move(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& setting : settings)
            if (setting.compare(0, key.size() + 1, key + "=") == 0) replaced = true;
        if (!replaced) environment.push_back(text);
    }
    for (const std::string& setting : settings) environment.push_back(setting);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string output = dir.path("output.txt");
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ProcessStateRow.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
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
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = readFile(output);
    const size_t mark = text.find("rounds of the row: ");
    if (mark != std::string::npos) result.rounds = std::strtoull(text.c_str() + mark + 19, nullptr, 10);
    result.passed = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.passed) {
        std::string how = hung ? "did not end (a deadlock or a hang), killed"
                          : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "exited with " + std::to_string(WEXITSTATUS(status));
        result.report = "row \"" + row.name + "\" (process " + std::to_string(attempt + 1) + ") " + how +
                        "; its output:\n" + text;
    }
    return result;
}

}  // namespace

void RowRun::add(std::string name, Race::Step step) {
    race.add(std::move(name), [step = std::move(step)](int round) {
        try {
            return step(round);
        } catch (const ubxc::exception& e) {
            return "threw " + firstMessage(e);
        }
    });
}

void RowRun::go() {
    m_ran = true;
    EXPECT_GE(race.size(), 2u) << "a row runs two threads at least";
    Race::Outcome outcome = race.run(m_duration, 3);
    m_rounds += outcome.rounds;
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    addRuntimeRows(rows);
    addFoundationRows(rows);
    addLocaleRows(rows);
    addErrorRows(rows);
    addSystemRows(rows);
    addCryptoRows(rows);
    addAuthenticationRows(rows);
    addStoreRows(rows);
    addConnectivityRows(rows);
    return rows;
}

// The list is the archives' own symbol table; the names are those of the
// g++ builds (the ThreadSanitizer build runs this check): clang's optimiser
// renames and drops statics of its own accord.
TEST(ProcessStateSweep, EveryItemHasARowOrAnExclusion) {
#if !defined(__GNUC__) || defined(__clang__)
    GTEST_SKIP() << "the inventory is checked in the g++ builds (the ThreadSanitizer build)";
#endif
    std::string error;
    const std::vector<StaticDatum> data = readStaticData(archives(), error);
    ASSERT_EQ(error, "");
    ASSERT_GT(data.size(), 100u) << "the archives' static data was not read";

    const std::vector<Row> rows = allRows();
    const std::vector<Exclusion> excluded = exclusions();
    std::map<std::string, std::string> coveredBy;
    std::set<std::string> rowNames;
    for (const Row& row : rows) {
        EXPECT_TRUE(rowNames.insert(row.name).second) << "two rows are named \"" << row.name << "\"";
        EXPECT_FALSE(row.items.empty()) << "row \"" << row.name << "\" names no item";
        for (const std::string& item : row.items) coveredBy.emplace(item, "row \"" + row.name + "\"");
    }
    std::set<std::string> excludedNames;
    for (const Exclusion& e : excluded) {
        EXPECT_FALSE(e.reason.empty()) << e.item << " is excluded without a reason";
        EXPECT_TRUE(excludedNames.insert(e.item).second) << e.item << " is excluded twice";
        auto row = coveredBy.find(e.item);
        EXPECT_TRUE(row == coveredBy.end()) << e.item << " is both excluded and covered by " << row->second;
    }

    std::set<std::string> inventory;
    size_t threadLocals = 0;
    std::string missing;
    for (const StaticDatum& datum : data) {
        if (datum.threadLocal) {
            ++threadLocals;  // each thread's own
            continue;
        }
        inventory.insert(datum.name);
        if (coveredBy.count(datum.name) == 0 && excludedNames.count(datum.name) == 0)
            missing += "\n  " + datum.name + "   (" + datum.archive + ", " + datum.section + ")";
    }
    if (!missing.empty()) ADD_FAILURE() << "items of process-wide state without a row or an exclusion:" << missing;
    std::string stale;
    for (const auto& [item, owner] : coveredBy)
        if (inventory.count(item) == 0) stale += "\n  " + item + "   (" + owner + ")";
    for (const std::string& item : excludedNames)
        if (inventory.count(item) == 0) stale += "\n  " + item + "   (excluded)";
    if (!stale.empty()) ADD_FAILURE() << "rows and exclusions that name no item of the archives:" << stale;
    std::printf("process state: %zu items (%zu in %zu rows, %zu excluded), %zu thread-locals aside\n",
                inventory.size(), coveredBy.size(), rows.size(), excludedNames.size(), threadLocals);
}

TEST(ProcessStateSweep, RowsUnderThreads) {
    SweepPlan plan("process_state");
    const Pace pace = paceOf(plan.deep());
    const std::vector<Row> rows = allRows();
    const auto started = std::chrono::steady_clock::now();
    uint64_t rounds = 0;
    size_t processes = 0;
    std::vector<size_t> chosen = plan.slice(rows.size(), kSliceRows);
    if (const char* named = std::getenv("KELDOR_STATE_ROWS")) {
        chosen.clear();
        const std::string names = std::string("|") + named + "|";
        for (size_t i = 0; i < rows.size(); ++i)
            if (names.find("|" + rows[i].name + "|") != std::string::npos) chosen.push_back(i);
        EXPECT_FALSE(chosen.empty()) << "no row of KELDOR_STATE_ROWS exists";
    }
    for (size_t index : chosen) {
        for (int attempt = 0; attempt < pace.processes; ++attempt) {
            const ChildResult result = runRow(rows[index], pace, attempt);
            ++processes;
            rounds += result.rounds;
            EXPECT_TRUE(result.passed) << result.report;
            if (!result.passed) break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("process state: %zu row processes, %llu rounds, %.1f s\n", processes,
                static_cast<unsigned long long>(rounds), seconds);
}

// One row, in the process the sweep started for it.
TEST(ProcessStateRow, Run) {
    const char* name = std::getenv("KELDOR_STATE_ROW");
    if (name == nullptr) GTEST_SKIP() << "ProcessStateSweep.RowsUnderThreads runs each row in a process of its own";
    const char* duration = std::getenv("KELDOR_STATE_DURATION_MS");
    const std::chrono::milliseconds time(duration != nullptr ? std::atol(duration) : 250);
    const char* home = std::getenv("KELDOR_NSS_HOME");
    for (const Row& row : allRows()) {
        if (row.name != name) continue;
        if (row.needsHome && home == nullptr) GTEST_SKIP() << "this row runs under nss_wrapper";
        RowRun run(time, home != nullptr ? home : "");
        row.run(run);
        EXPECT_TRUE(run.ran()) << "the row ran no threads";
        std::printf("rounds of the row: %llu\n", static_cast<unsigned long long>(run.rounds()));
        return;
    }
    FAIL() << "no row is named \"" << name << "\"";
}

}  // namespace keldor::test::state
