// Test locales for the named-locale tests: generated once per test program
// with localedef into a private directory that LOCPATH names, removed when
// the program ends. A test whose locale could not be made skips itself.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "ubx/base/exception.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/locale.hpp"

namespace keldor::test {

class TestLocales {
public:
    // The directory and the generated locales; generation runs on first use.
    static TestLocales& instance() {
        static TestLocales locales;
        return locales;
    }

    bool have(const std::string& name) const {
        auto it = made_.find(name);
        return it != made_.end() && it->second;
    }

    ~TestLocales() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

private:
    TestLocales() {
        char pattern[] = "/tmp/keldor-locales-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        setenv("LOCPATH", dir_.c_str(), 1);
        make("de_DE", "UTF-8", "de_DE.UTF-8");
        make("de_DE", "ISO-8859-1", "de_DE.ISO-8859-1");
        make("fr_FR", "UTF-8", "fr_FR.UTF-8");
    }

    void make(const char* source, const char* charmap, const char* name) {
        const std::string cmd = std::string("localedef -i ") + source + " -f " + charmap + " " + dir_ + "/" + name +
                                " >/dev/null 2>&1";
        made_[name] = system(cmd.c_str()) == 0 && std::filesystem::exists(dir_ + "/" + name + "/LC_CTYPE");
    }

    std::string dir_;
    std::map<std::string, bool> made_;
};

// Skips the current test unless the locale could be generated.
#define KELDOR_REQUIRE_LOCALE(name)                                                                 \
    do {                                                                                             \
        if (!::keldor::test::TestLocales::instance().have(name))                                     \
            GTEST_SKIP() << "test locale " << (name) << " could not be generated with localedef";    \
    } while (0)

// The exception's message with its arguments filled in.
inline std::string expandedMessage(const ubxc::exception& e) {
    return e.what(ubxc::impl::Locale::locale_allocator(), true).c_str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace keldor::test
