// The data with static storage that object archives define, read from
// their symbol tables with nm: global and static variables, static members,
// function-local statics (with the guard variables of those built on first
// use), each by its demangled name. Tests that must cover every piece of
// process-wide state take their list from here, so that a new variable
// shows up without being listed by hand.
#pragma once

#include <string>
#include <vector>

namespace keldor::test {

struct StaticDatum {
    std::string name;     // demangled, without a compiler's numbering suffix (".0")
    std::string archive;  // file name of the archive that defines it
    std::string section;  // ".bss", ".data", ".tbss", ...
    bool threadLocal = false;
};

// The writable data of the archives: sections .bss and .data (not
// .data.rel.ro, which the loader makes read-only), and the thread-local
// .tbss and .tdata, marked. Read-only tables are not listed; nor are the
// symbols the compiler makes for itself (exception personality references,
// the guards of thread-locals). A guard variable is listed as the variable
// it guards. Names defined in several archives (inline and template
// statics) are listed once. On failure returns nothing and says why in error.
std::vector<StaticDatum> readStaticData(const std::vector<std::string>& archives, std::string& error);

// The demangled name of a symbol in the form readStaticData lists it.
std::string staticDataName(const std::string& symbol);

}  // namespace keldor::test
