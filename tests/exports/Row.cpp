// The running case: see Row.hpp.
#include "tests/exports/Row.hpp"

#include <cstdio>

namespace keldor::exports {

namespace {
// A plain array: the sanitizer's report at exit may come after the
// program's static objects are gone.
char g_currentCase[512];
}  // namespace

void setCurrentCase(const std::string& name) {
    std::snprintf(g_currentCase, sizeof g_currentCase, "%s", name.c_str());
}

const char* currentCase() {
    return g_currentCase;
}

}  // namespace keldor::exports
