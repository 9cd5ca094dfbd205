// Runs part of a test in the hostile application locale of the test command
// (hostile_locale.sh: Turkish case rules, decimal comma, grouping), in its
// single-byte twin, in a locale with a two-byte decimal point or in the C
// locale, so that a test can hold what the library writes, reads and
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

// The hostile locale's single-byte twin (tr_TR in ISO-8859-9, whose bytes
// from 0x80 hold letters such as "ç" and control characters), made beside
// it on first use. False when localedef could not make it.
const char* singleByteLocaleName();
bool haveSingleByteLocale();

// A locale whose decimal point takes two bytes (ps_AF in UTF-8: U+066B),
// made beside the hostile locale on first use. False when localedef could
// not make it.
const char* twoBytePointLocaleName();
bool haveTwoBytePointLocale();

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

// f() run in the C locale or in one of the hostile locales.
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

template <class F>
auto inSingleByteLocale(F f) {
    const ApplicationLocaleScope scope(singleByteLocaleName());
    return f();
}

template <class F>
auto inTwoBytePointLocale(F f) {
    const ApplicationLocaleScope scope(twoBytePointLocaleName());
    return f();
}

}  // namespace keldor::test

// Skips the current test unless the hostile locales could be made.
#define KELDOR_REQUIRE_HOSTILE_LOCALE()                                                     \
    do {                                                                                     \
        if (!::keldor::test::haveHostileLocale())                                            \
            GTEST_SKIP() << "the hostile locale could not be made with localedef";           \
    } while (0)

#define KELDOR_REQUIRE_SINGLE_BYTE_LOCALE()                                                  \
    do {                                                                                     \
        if (!::keldor::test::haveSingleByteLocale())                                         \
            GTEST_SKIP() << "the single-byte hostile locale could not be made with localedef"; \
    } while (0)

#define KELDOR_REQUIRE_TWO_BYTE_POINT_LOCALE()                                               \
    do {                                                                                     \
        if (!::keldor::test::haveTwoBytePointLocale())                                       \
            GTEST_SKIP() << "the locale with a two-byte point could not be made with localedef"; \
    } while (0)
