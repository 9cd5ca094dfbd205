// The hostile application locale for tests that compare a run in it with a
// run in the C locale.
#include "tests/support/HostileLocale.hpp"

#include <clocale>
#include <cstdlib>

#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

const char* hostileLocaleName() { return "tr_TR.UTF-8"; }

// The script makes the locale once per build (every later call finds it);
// LOCPATH must name its directory before a locale is looked up.
bool haveHostileLocale() {
    static const bool made = [] {
        const std::string dir = std::string(buildDir()) + "/test-locale";
        const std::string script = std::string(sourceDir()) + "/tests/support/hostile_locale.sh";
        if (std::system((script + " " + dir + " true >/dev/null 2>&1").c_str()) != 0) return false;
        setenv("LOCPATH", dir.c_str(), 1);
        const std::string previous = std::setlocale(LC_ALL, nullptr);
        const bool found = std::setlocale(LC_ALL, hostileLocaleName()) != nullptr;
        std::setlocale(LC_ALL, previous.c_str());
        return found;
    }();
    return made;
}

ApplicationLocaleScope::ApplicationLocaleScope(const char* name)
    : m_previousC(std::setlocale(LC_ALL, nullptr)), m_previousCxx(std::locale()) {
    std::locale::global(std::locale(name));
    std::setlocale(LC_ALL, name);
}

ApplicationLocaleScope::~ApplicationLocaleScope() {
    std::locale::global(m_previousCxx);
    std::setlocale(LC_ALL, m_previousC.c_str());
}

}  // namespace keldor::test
