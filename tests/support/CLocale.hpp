// The C locale for what a test computes itself: the test command may run
// every test program in a hostile application locale (ApplicationLocale.cpp),
// and a test's own oracle (glibc's printf, strtod, strftime and strerror,
// libstdc++'s streams, the programs it writes for Python) must not follow it.
#pragma once

#include <locale.h>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace keldor::test {

// Puts the calling thread in the C locale while it lives (uselocale); the
// process's locale and other threads keep theirs. Code under test called
// inside it runs in the C locale too.
class CLocaleScope {
public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", locale_t{})), previous_(uselocale(c_)) {}
    ~CLocaleScope() {
        uselocale(previous_);
        freelocale(c_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t previous_;
};

// A C library locale object of a name (newlocale) that the test owns and
// frees when it ends, also when an assertion or an exception ends it early.
class OwnedCLocale {
public:
    explicit OwnedCLocale(const char* name) : l_(newlocale(LC_ALL_MASK, name, locale_t{})) {}
    ~OwnedCLocale() {
        if (l_ != locale_t{}) freelocale(l_);
    }
    OwnedCLocale(const OwnedCLocale&) = delete;
    OwnedCLocale& operator=(const OwnedCLocale&) = delete;
    operator locale_t() const { return l_; }
    locale_t get() const { return l_; }

private:
    locale_t l_;
};

// The C library's text of an error number in the C locale, as the library's
// error texts and traces give it.
inline std::string cLocaleStrerror(int error) {
    const CLocaleScope cLocale;
    return std::string(::strerror(error));
}

// String streams in the classic locale: no grouping, "." as the decimal point.
class ClassicOStringStream : public std::ostringstream {
public:
    ClassicOStringStream() { imbue(std::locale::classic()); }
};

class ClassicIStringStream : public std::istringstream {
public:
    explicit ClassicIStringStream(const std::string& text) : std::istringstream(text) {
        imbue(std::locale::classic());
    }
};

class ClassicStringStream : public std::stringstream {
public:
    ClassicStringStream() { imbue(std::locale::classic()); }
    explicit ClassicStringStream(const std::string& text) : std::stringstream(text) {
        imbue(std::locale::classic());
    }
};

}  // namespace keldor::test
