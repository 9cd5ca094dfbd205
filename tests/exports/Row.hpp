// One row of the export sweep: an exported entry point, the cases the sweep
// made for it from its parameter types, and the cases it leaves out with
// their reasons. Rows of C routines come from Routine.hpp, rows of handle
// methods from Method.hpp; the completeness test matches rows to the
// library's symbol table.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keldor::exports {

// One call of the entry point. run() makes the call and returns "" when its
// outcome is the documented one, else what differed.
struct SweepCase {
    std::string name;
    std::function<std::string()> run;
    // Takes seconds: left to the complete run.
    bool slow = false;
    // Changes the whole process: always runs in a process of its own.
    bool ownProcess = false;
};

// A case the sweep does not make, or (with an empty `what`) an entry point it
// does not call, and why.
struct Exclusion {
    std::string entry;
    std::string what;
    std::string reason;
};

struct Row {
    // The entry point as the symbol table names it: the C name, or the
    // demangled C++ signature ("KELDOR_LOB::getLength()").
    std::string entry;
    std::vector<SweepCase> cases;
    std::vector<Exclusion> exclusions;
};

using Rows = std::vector<Row>;

// The case that is running, for the sanitizer's report when the case ends
// the process; set by the sweep before each call.
void setCurrentCase(const std::string& name);
const char* currentCase();

}  // namespace keldor::exports
