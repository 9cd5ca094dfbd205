// Test locales for the named-locale tests: generated on first use with
// localedef into a private directory of the build that LOCPATH names. A test
// whose locale could not be made skips itself.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/locale.hpp"

// With LOCPATH set, the C library's newlocale keeps the search path it
// builds from the variable for good; that is the C library's own, not a leak
// of the code under test.
extern "C" __attribute__((weak, used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:__argz_create_sep\nleak:__argz_add_sep\n";
}

namespace keldor::test {

class TestLocales {
public:
    static TestLocales& instance() {
        static TestLocales locales;
        return locales;
    }

    // Whether the locale (one of de_DE.UTF-8, de_DE.ISO-8859-1, fr_FR.UTF-8)
    // exists, generating it on first use.
    bool have(const std::string& name) {
        auto it = made_.find(name);
        if (it == made_.end()) it = made_.emplace(name, make(name, std::string())).first;
        return it->second;
    }

    // Whether a UTF-8 locale of the given name exists, generating it on
    // first use from a definition in localedef's source format.
    bool haveDefined(const std::string& name, const std::string& definition) {
        auto it = made_.find(name);
        if (it == made_.end()) it = made_.emplace(name, make(name, definition)).first;
        return it->second;
    }

private:
    // The locales live beside the test program, so that the test processes
    // of one build generate each locale once; LOCPATH names the directory.
    // A directory LOCPATH already names (the test command's hostile locale,
    // whose locale the program may have loaded) is kept: the C library
    // remembers the names it did not find under a path, so a path changed
    // after a lookup would hide a locale generated there later.
    TestLocales() {
        std::error_code ec;
        if (const char* given = getenv("LOCPATH"); given != nullptr && *given != '\0' && !strchr(given, ':')) {
            dir_ = given;
            return;
        }
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        dir_ = (exe.parent_path() / "keldor-test-locales").string();
        std::filesystem::create_directories(dir_, ec);
        if (ec) {
            dir_.clear();
            return;
        }
        setenv("LOCPATH", dir_.c_str(), 1);
    }

    bool ready(const std::string& name) const {
        return std::filesystem::exists(dir_ + "/" + name + "/LC_CTYPE") &&
               std::filesystem::exists(dir_ + "/" + name + "/LC_MESSAGES");
    }

    // Generates into a scratch directory and moves the result into place in
    // one rename, so a concurrent test process never sees half a locale.
    // A locale made from a definition is made again when the definition
    // changed since.
    bool current(const std::string& name, const std::string& definition) const {
        if (!ready(name)) return false;
        if (definition.empty()) return true;
        std::ifstream in(dir_ + "/" + name + ".definition");
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return stored == definition;
    }

    bool make(const std::string& name, const std::string& definition) {
        if (dir_.empty()) return false;
        if (current(name, definition)) return true;
        // One test process generates while the others of the build wait.
        const int lock = open((dir_ + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0) flock(lock, LOCK_EX);
        const bool result = generate(name, definition);
        if (lock >= 0) close(lock);
        return result;
    }

    bool generate(const std::string& name, const std::string& definition) {
        if (current(name, definition)) return true;
        std::error_code ec;
        std::filesystem::remove_all(dir_ + "/" + name, ec);
        const size_t dot = name.find('.');
        if (dot == std::string::npos) return false;
        std::string scratch = dir_ + "/scratch-XXXXXX";
        if (mkdtemp(&scratch[0]) == nullptr) return false;
        std::string cmd;
        if (definition.empty()) {
            cmd = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) + " " + scratch + "/" +
                  name + " >/dev/null 2>&1";
        } else {
            // Categories the definition leaves out only draw warnings (exit
            // status 1); the files that matter are checked below.
            const std::string source = scratch + "/definition";
            FILE* f = fopen(source.c_str(), "w");
            if (f != nullptr) {
                fputs(definition.c_str(), f);
                fclose(f);
            }
            cmd = "localedef -c -i " + source + " -f UTF-8 " + scratch + "/" + name + " >/dev/null 2>&1";
        }
        const int rc = system(cmd.c_str());
        if (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) {
            if (!definition.empty()) std::ofstream(dir_ + "/" + name + ".definition") << definition;
            std::filesystem::rename(scratch + "/" + name, dir_ + "/" + name, ec);
        }
        std::filesystem::remove_all(scratch, ec);
        return current(name, definition);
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

// A locale built by name is never freed; keeping it reachable tells the
// leak checker so.
inline const ubxc::locale& namedLocale(const char* name) {
    static std::vector<ubxc::locale*>* const kept = new std::vector<ubxc::locale*>;
    kept->push_back(new ubxc::locale(name));
    return *kept->back();
}

// The exception's message with its arguments filled in.
inline std::string expandedMessage(const ubxc::exception& e) {
    return e.what(ubxc::impl::Locale::locale_allocator(), true).c_str();
}

} // namespace keldor::test
