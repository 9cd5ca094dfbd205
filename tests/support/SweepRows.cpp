// Running an argument sweep's rows and checking them against the
// declarations: see SweepRows.hpp.
#include "tests/support/SweepRows.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <utility>

#include "tests/support/SweepPlan.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The call sits in an #if of its own because a compiler without __has_feature could not parse it
// in a joint condition.
#define KELDOR_SWEEP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// If both tests hold, the macro is defined twice with the same text, which the preprocessor
// allows.
#define KELDOR_SWEEP_SANITIZED 1
#endif
#ifdef KELDOR_SWEEP_SANITIZED
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace keldor::test::sweep {

namespace {

// A plain array: the sanitizer's report at exit may come after the
// program's static objects are gone.
char g_currentCase[512];

[[maybe_unused]] void reportCurrentCase() {
    std::fprintf(stderr, "sweep: the process ended in case \"%s\"\n", g_currentCase);
}

void installDeathReport() {
#ifdef KELDOR_SWEEP_SANITIZED
    // The initializer of a local static runs once, so further sweeps in the same process do not
    // register the callback again.
    static const bool installed = [] {
        __sanitizer_set_death_callback(reportCurrentCase);
        return true;
    }();
    (void)installed;
#endif
}

// Runs one case in a child process and returns its outcome, or how the
// child ended.
std::string runIsolated(const Case& c) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    // Output still buffered at the fork would be copied into the child, which could print it a
    // second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        setCurrentCase(c.name);
        // Nothing thrown may leave the child, which would go on to run its
        // parent's tests.
        std::string outcome;
        try {
            outcome = c.run();
        } catch (const std::bad_alloc&) {
            outcome = "the case ended with std::bad_alloc";
        } catch (...) {
            outcome = "the case ended with an exception";
        }
#ifdef KELDOR_SWEEP_SANITIZED
        // _exit skips the leak check of the process's end.
        if (outcome.empty() && __lsan_do_recoverable_leak_check() != 0) outcome = "the case leaked memory";
#endif
        // A short or failed write ends in status 3, so the parent does not take a cut-off outcome
        // for the real one. _exit keeps the child from running the exit handlers and static
        // destructors it inherited.
        const ssize_t written = write(channel[1], outcome.data(), outcome.size());
        _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 3);
    }
    // While the parent held its own write end open, the read loop below would never see the end of
    // the stream.
    close(channel[1]);
    std::string outcome;
    char chunk[512];
    // Reading comes before waitpid: a child whose outcome is larger than the pipe's buffer blocks
    // until someone reads, and would never exit.
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Only status 0 vouches for a complete outcome. Otherwise the text read so far is dropped and
    // the way the child ended is reported, for example "signal 11".
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return outcome;
    return "the case ended the process (" +
           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status))) +
           ")";
}

// A multiset, because expectRowForEveryDeclaration compares how often a line occurs. Empty lines
// do not count.
std::multiset<std::string> linesOf(std::istream& in) {
    std::multiset<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// What the rows leave out, a count per reason: the cases left out and the
// entry points not called at all.
void printExclusions(const std::string& sweepName, const Rows& rows) {
    // The first number of each pair counts single cases, the second whole entry points; an
    // exclusion with an empty what stands for the whole entry point.
    std::map<std::string, std::pair<std::size_t, std::size_t>> byReason;
    std::size_t cases = 0;
    std::size_t entries = 0;
    for (const Row& row : rows)
        for (const Exclusion& e : row.exclusions) {
            const bool wholeEntry = e.what.empty();
            ++(wholeEntry ? byReason[e.reason].second : byReason[e.reason].first);
            ++(wholeEntry ? entries : cases);
        }
    std::fprintf(stderr, "sweep %s: %zu %s and %zu %s left out%s\n", sweepName.c_str(), cases,
                 cases == 1 ? "case" : "cases", entries, entries == 1 ? "entry point" : "entry points",
                 byReason.empty() ? "" : ", by reason:");
    for (const auto& [reason, counts] : byReason) {
        std::string what;
        if (counts.first != 0) what = std::to_string(counts.first) + (counts.first == 1 ? " case" : " cases");
        if (counts.second != 0)
            what += (what.empty() ? "" : ", ") + std::to_string(counts.second) +
                    (counts.second == 1 ? " entry point" : " entry points");
        std::fprintf(stderr, "sweep %s:   %s: %s\n", sweepName.c_str(), what.c_str(), reason.c_str());
    }
}

}  // namespace

// Overloads with the same number of parameters share a key: two forms of f with two parameters are
// both "f/2".
std::string entryKey(const std::string& qualifiedName, std::size_t parameters) {
    return qualifiedName + "/" + std::to_string(parameters);
}

void setCurrentCase(const std::string& name) {
    // Longer names are cut to 511 characters; the terminating null is written either way.
    std::snprintf(g_currentCase, sizeof g_currentCase, "%s", name.c_str());
}

const char* currentCase() {
    return g_currentCase;
}

// Gathers the cases, chooses among them, then runs each in this process or in a child. The
// gathered pointers point into rows, which must not change during the run.
void run(const std::string& sweepName, const Rows& rows, const RunOptions& options) {
    installDeathReport();
    const SweepPlan plan(sweepName);
    std::vector<const Case*> cases;
    // Slow cases are dropped before the slice is drawn, so its indexes refer to this shorter list.
    // A slow case named in options.fixed is therefore left out too unless the run is deep.
    for (const Row& row : rows)
        for (const Case& c : row.cases)
            if (plan.deep() || !c.slow) cases.push_back(&c);
    std::vector<std::size_t> chosen = plan.slice(cases.size(), options.slice);
    // Fixed cases come on top of the slice. Inserting at the upper bound keeps chosen sorted,
    // which the binary search relies on: 3 and 7 with a fixed 5 become 3, 5, 7.
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (options.fixed.count(cases[i]->name) != 0 && !std::binary_search(chosen.begin(), chosen.end(), i))
            chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), i), i);
    std::multiset<std::string> skipped;
    if (const char* skipFile = std::getenv("KELDOR_SWEEP_SKIP_FILE")) {
        std::ifstream in(skipFile);
        skipped = linesOf(in);
    }
    const char* isolateSetting = std::getenv("KELDOR_SWEEP_ISOLATE");
    // mayIsolate set to false overrules both the deep run and the environment, but a case marked
    // ownProcess still gets its child below.
    const bool isolate =
        options.mayIsolate && (plan.deep() || (isolateSetting != nullptr && *isolateSetting == '1'));
    std::fprintf(stderr, "sweep %s: %zu of %zu cases%s\n", sweepName.c_str(), chosen.size(), cases.size(),
                 isolate ? ", each in a process of its own" : "");
    printExclusions(sweepName, rows);
    for (std::size_t i : chosen) {
        const Case& c = *cases[i];
        if (skipped.count(c.name) != 0) {
            std::fprintf(stderr, "sweep %s: skipped %s\n", sweepName.c_str(), c.name.c_str());
            continue;
        }
        // Set before the case starts, so that a death report from this process names it.
        setCurrentCase(c.name);
        // An empty outcome means the case passed; other text appears in the failure. EXPECT_EQ
        // lets the remaining cases run.
        EXPECT_EQ("", isolate || c.ownProcess ? runIsolated(c) : c.run()) << c.name;
    }
    // Cleared so that a later death of the process is not blamed on the last case.
    setCurrentCase("");
}

void expectRowForEveryDeclaration(const Rows& rows, const std::string& declarationList) {
    // GTEST_SKIP returns from this function, so an empty path is never opened.
    if (declarationList.empty()) GTEST_SKIP() << "no clang to read the declarations with";
    std::ifstream in(declarationList);
    ASSERT_TRUE(in) << "cannot read " << declarationList;
    const std::multiset<std::string> declared = linesOf(in);
    // With no rows either, an empty list would pass the comparisons below without checking
    // anything.
    ASSERT_FALSE(declared.empty()) << declarationList << " lists nothing";
    std::multiset<std::string> entries;
    std::set<std::string> caseNames;
    for (const Row& row : rows) {
        entries.insert(row.entry);
        // run() finds fixed and skipped cases by name, so a shared name would select both.
        for (const Case& c : row.cases) EXPECT_TRUE(caseNames.insert(c.name).second) << "two cases named " << c.name;
    }
    // The set visits each key once while the multisets supply the counts: two declarations under
    // "f/2" need exactly two rows.
    for (const std::string& entry : std::set<std::string>(declared.begin(), declared.end()))
        EXPECT_EQ(declared.count(entry), entries.count(entry))
            << (entries.count(entry) == 0 ? "no row for " : "not one row per declaration of ") << entry;
    // The other direction: the loop above looks only at declared keys and would miss a row whose
    // key is not among them.
    for (const std::string& entry : std::set<std::string>(entries.begin(), entries.end()))
        if (declared.count(entry) == 0) ADD_FAILURE() << "row of nothing declared: " << entry;
}

}  // namespace keldor::test::sweep
