// Runs part of a test in the hostile application locale of the test command
// (hostile_locale.sh: Turkish case rules, decimal comma, grouping) or in the
// C locale, so that a test can hold what the library writes, reads and
// decides in the one against the same run in the other.
#pragma once

#include <locale>
#include <string>

namespace keldor::test {

// The hostile locale's name; made on first use in <build>/test-locale, which
// LOCPATH then names for the rest of the process. False when localedef could
// not make it (the calling test should skip).
const char* hostileLocaleName();
bool haveHostileLocale();

// Sets the process's C locale (setlocale(LC_ALL)) and the C++ global locale
// to the named one for its life, as an application does, and puts both back.
class ApplicationLocaleScope {
public:
    explicit ApplicationLocaleScope(const char* name);
    ~ApplicationLocaleScope();
    ApplicationLocaleScope(const ApplicationLocaleScope&) = delete;
    ApplicationLocaleScope& operator=(const ApplicationLocaleScope&) = delete;

private:
    std::string m_previousC;
    std::locale m_previousCxx;
};

// f() run once in the C locale and once in the hostile locale.
template <class F>
auto inCLocale(F f) {
    const ApplicationLocaleScope scope("C");
    return f();
}

template <class F>
auto inHostileLocale(F f) {
    const ApplicationLocaleScope scope(hostileLocaleName());
    return f();
}

}  // namespace keldor::test

// Skips the current test unless the hostile locale could be made.
#define KELDOR_REQUIRE_HOSTILE_LOCALE()                                                     \
    do {                                                                                     \
        if (!::keldor::test::haveHostileLocale())                                            \
            GTEST_SKIP() << "the hostile locale could not be made with localedef";           \
    } while (0)
