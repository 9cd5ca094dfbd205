// Tests of the environment access, the program name and the process id.
#include "Grundix/System/Environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using System::Environment;

TEST(Environment, GetenvFallsBackOnlyWhenUnset) {
    ::unsetenv("GRUNDIX_TEST_VAR");
    EXPECT_STREQ(Environment::getenv("GRUNDIX_TEST_VAR", "dflt"), "dflt");
    EXPECT_EQ(Environment::getenv("GRUNDIX_TEST_VAR"), nullptr);
    ::setenv("GRUNDIX_TEST_VAR", "", 1);
    EXPECT_STREQ(Environment::getenv("GRUNDIX_TEST_VAR", "dflt"), "");
    ::setenv("GRUNDIX_TEST_VAR", "v", 1);
    EXPECT_STREQ(Environment::getenv("GRUNDIX_TEST_VAR", "dflt"), "v");
    ::unsetenv("GRUNDIX_TEST_VAR");
}

TEST(Environment, PutenvKeepsTheCallersText) {
    // Static because the environment keeps pointing at this array after putenv returns.
    static char text[] = "GRUNDIX_PUT_VAR=first";
    EXPECT_TRUE(Environment::putenv(text));
    EXPECT_STREQ(::getenv("GRUNDIX_PUT_VAR"), "first");
    // "GRUNDIX_PUT_VAR=" takes indexes 0 to 15, so index 16 is the first letter of the value.
    text[16] = 'F';  // the environment shows the caller's own storage
    EXPECT_STREQ(::getenv("GRUNDIX_PUT_VAR"), "First");
    ::unsetenv("GRUNDIX_PUT_VAR");
}

TEST(Environment, GlobalDirPrefersANonEmptyDirGlobal) {
    struct Case {
        const char* dirGlobal;  // null: unset
        const char* qevDirGlobal;
        const char* expected;
    } const cases[] = {
        {"/d", "/g", "/d"},
        {"", "/g", "/g"},
        {nullptr, "/g", "/g"},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {"/d", nullptr, "/d"},
    };
    for (const Case& c : cases) {
        // Both variables are set or removed on each pass, so no row sees what the row before it
        // left behind.
        if (c.dirGlobal) ::setenv("DIR_GLOBAL", c.dirGlobal, 1); else ::unsetenv("DIR_GLOBAL");
        if (c.qevDirGlobal) ::setenv("QEV_DIR_GLOBAL", c.qevDirGlobal, 1); else ::unsetenv("QEV_DIR_GLOBAL");
        const char* dir = Environment::getGlobalDir();
        if (c.expected == nullptr) {
            EXPECT_EQ(dir, nullptr);
        } else {
            EXPECT_STREQ(dir, c.expected);
        }
    }
    ::unsetenv("DIR_GLOBAL");
    ::unsetenv("QEV_DIR_GLOBAL");
}

TEST(Environment, ExecutableIsTheFirstArgumentOfTheProcess) {
    // The kernel's record of the argument vector is the oracle.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Arguments in this record are separated by zero bytes, so reading up to the first one yields
    // argv[0] alone.
    std::string argv0;
    std::getline(in, argv0, '\0');
    // Must stop the test here: for an empty argv[0] getExecutable returns null, from which no
    // std::string may be built.
    ASSERT_FALSE(argv0.empty());
    EXPECT_EQ(std::string(Environment::getExecutable()), argv0);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the base
    // name. "/a/b" gives "b".
    const std::string base = argv0.substr(argv0.rfind('/') + 1);
    const char* first = Environment::getExecutable(true);
    EXPECT_EQ(std::string(first), base);
    // Compares addresses, not text: the second call must return the very same pointer.
    EXPECT_EQ(Environment::getExecutable(true), first);  // computed once
}

TEST(ProcessInformation, AForkedChildSeesItsOwnId) {
    // Asked before the fork on purpose: an id remembered in the process would be inherited by the
    // child, which would then report its parent's number.
    const System::ProcessID parent = System::ProcessInformation::getProcessID();
    EXPECT_EQ(parent, ::getpid());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child hands its answer back through the pipe and leaves with _exit, so it neither
        // runs the remaining tests nor flushes buffers copied from the parent.
        const System::ProcessID own = System::ProcessInformation::getProcessID();
        (void)!::write(fds[1], &own, sizeof own);
        ::_exit(0);
    }
    System::ProcessID reported = 0;
    // Blocks until the child has written its id, so no other synchronization is needed before the
    // comparison.
    ASSERT_EQ(::read(fds[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(reported, child);
    EXPECT_NE(reported, parent);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
