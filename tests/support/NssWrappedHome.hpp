// The home directory that the password database gives the current user
// when a test program runs under nss_wrapper (cmake/KeldorNssWrapper.cmake).
// Tests that create the user's profile directory run only there, so that
// they never touch the real home directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace keldor::test {

// The wrapped home directory, or "" when the program runs unwrapped.
inline std::string nssWrappedHome() {
    const char* home = std::getenv("KELDOR_NSS_HOME");
    return home != nullptr ? home : "";
}

// Empties the wrapped home directory (the profile directories below it).
inline void clearNssWrappedHome() {
    const std::string home = nssWrappedHome();
    if (home.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home, ec)) std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace keldor::test

// First statement of a test that needs the wrapped password database.
#define KELDOR_REQUIRE_NSS_WRAPPER()                                                                    \
    do {                                                                                                \
        if (keldor::test::nssWrappedHome().empty())                                                     \
            GTEST_SKIP() << "runs under nss_wrapper only (the ctest test with the suffix _nss_wrapped)"; \
    } while (0)
