// The rows of an argument sweep and how they run: a row per entry point of
// an interface with the cases made for it and the cases left out (each
// with its reason), a run of a plan's slice of the cases (every case in a
// complete run, and the fixed cases in every run), and the completeness
// check that matches the rows with the entry points a header declares.
//
//   const keldor::test::sweep::Rows rows = storeRows();
//   keldor::test::sweep::run("store_call_sweep", rows, {.slice = 200});
//   keldor::test::sweep::expectRowForEveryDeclaration(rows, KELDOR_DECLARED_ENTRIES);
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace keldor::test::sweep {

// One call of an entry point. run() makes the call and returns "" when its
// outcome is the documented one, else what differed.
struct Case {
    std::string name;
    std::function<std::string()> run;
    // Takes seconds: left to the complete run.
    bool slow = false;
    // Changes the whole process: always runs in a process of its own.
    bool ownProcess = false;
};

// A case the sweep does not make, or (with an empty `what`) an entry point
// it does not call, and why.
struct Exclusion {
    std::string entry;
    std::string what;
    std::string reason;
};

struct Row {
    // The entry point: for a declared interface its key (entryKey), for a
    // library's symbol table the symbol's name.
    std::string entry;
    std::vector<Case> cases;
    std::vector<Exclusion> exclusions;
};

using Rows = std::vector<Row>;

// The key by which a row meets a declaration: the qualified name and the
// number of parameters, "Crypto::Provider::Provider::encryptUpdate/5".
std::string entryKey(const std::string& qualifiedName, std::size_t parameters);

struct RunOptions {
    // Cases of the test command's slice.
    std::size_t slice = 200;
    // Cases that found a fault: they run in every run.
    std::set<std::string> fixed;
    // In a complete run (and with KELDOR_SWEEP_ISOLATE=1) each case runs in
    // a child process, so that a case that ends the process fails alone.
    // Cases that use objects of the parent's (its sessions) cannot.
    bool mayIsolate = true;
};

// Runs the plan's slice of the rows' cases (tests/support/SweepPlan.hpp)
// and every fixed case, each as one EXPECT, after printing how many cases
// and entry points the rows leave out, a count per reason. Cases named in
// the file KELDOR_SWEEP_SKIP_FILE (one a line) are left out, so that a run
// can go on past a case that ends the process.
void run(const std::string& sweepName, const Rows& rows, const RunOptions& options);

// The case that is running, named on stderr when a sanitizer ends the
// process.
void setCurrentCase(const std::string& name);
const char* currentCase();

// Fails for every declared entry point without a row and every row of no
// declared entry point; overloads of one key need a row each, and two
// cases of one name (overloads' rows without labels) fail too. The
// declarations are the list that keldor_declared_entries
// (cmake/KeldorLayers.cmake) makes, one entryKey a line per declaration;
// the test is skipped when there is none (no clang to read them).
void expectRowForEveryDeclaration(const Rows& rows, const std::string& declarationList);

}  // namespace keldor::test::sweep
