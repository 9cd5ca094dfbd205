// The hostile application locale for tests that compare a run in it with a
// run in the C locale.
#include "tests/support/HostileLocale.hpp"

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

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

namespace {

// Makes the locale `name` from the sources `source` in `charmap` beside the
// hostile locale, unless an earlier run made it, and tells whether the C
// library finds it.
bool madeBeside(const char* name, const char* source, const char* charmap) {
    if (!haveHostileLocale()) return false;
    const std::string target = std::string(buildDir()) + "/test-locale/" + name;
    if (access((target + "/LC_CTYPE").c_str(), F_OK) != 0) {
        // Made aside and renamed into place, so that test programs running
        // at once never see half of it.
        const std::string scratch = target + ".scratch." + std::to_string(getpid());
        const std::string make = std::string("localedef -i ") + source + " -f " + charmap + " '" + scratch +
                                 "' >/dev/null 2>&1; mv -T '" + scratch + "' '" + target + "' 2>/dev/null; rm -rf '" +
                                 scratch + "'";
        if (std::system(make.c_str()) == -1) return false;
    }
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool found = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, previous.c_str());
    return found;
}

}  // namespace

const char* singleByteLocaleName() { return "tr_TR.ISO-8859-9"; }

bool haveSingleByteLocale() {
    static const bool made = madeBeside(singleByteLocaleName(), "tr_TR", "ISO-8859-9");
    return made;
}

const char* twoBytePointLocaleName() { return "ps_AF.UTF-8"; }

bool haveTwoBytePointLocale() {
    static const bool made = madeBeside(twoBytePointLocaleName(), "ps_AF", "UTF-8");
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
