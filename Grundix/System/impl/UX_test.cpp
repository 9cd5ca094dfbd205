// Tests of the POSIX call wrappers: the retry rules (through scripted calls
// and through real descriptors), full transfers and the composite helpers.
#include "Grundix/System/UX.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

namespace ux = System::UX;
using ux::SafeCall;
using ux::SafeIO;
using ux::SafeInterrupted;

// A scripted system call: fails with the listed error numbers in turn (the
// last one repeats while `failuresLeft` lasts), then succeeds with 7.
struct Script {
    std::vector<int> errors;
    // Counts down with each failure; at 0 the next call succeeds, so a script of 0 never fails.
    long failuresLeft = 0;
    long calls = 0;
};
// Global because the scripted calls are passed as plain function pointers, which cannot carry
// state of their own.
Script g_script;
long g_pauses = 0;

long scriptedCall(int) {
    ++g_script.calls;
    if (g_script.failuresLeft == 0) return 7;
    --g_script.failuresLeft;
    // The counter was already raised, so the first call has index 0. With errors {EINTR, EAGAIN}
    // the third failure has index 2 and takes the last entry, EAGAIN.
    const size_t i = static_cast<size_t>(g_script.calls - 1);
    errno = g_script.errors[i < g_script.errors.size() ? i : g_script.errors.size() - 1];
    return -1;
}

// Succeeds with null and fails with the all-ones pointer, the reverse of what a null check would
// assume. Uses the last listed error throughout.
void* scriptedPointerCall(int) {
    ++g_script.calls;
    if (g_script.failuresLeft == 0) return nullptr;
    --g_script.failuresLeft;
    errno = g_script.errors.back();
    return MAP_FAILED;
}

// Counts without waiting, so that runs with 9999 pauses finish quickly.
void countPause() { ++g_pauses; }

// The pause function and the script are shared by the whole process, so each test sets them up
// afresh and hands the default pause back at the end.
class RetryRule : public ::testing::Test {
protected:
    void SetUp() override {
        g_pauses = 0;
        ux::setPauseFunction(&countPause);
    }
    void TearDown() override { ux::setPauseFunction(nullptr); }
    static void script(std::vector<int> errors, long failures) {
        g_script = Script{std::move(errors), failures, 0};
    }
};

// The three retry families: ReadWrite repeats interrupts and pauses on try-again or lack of
// memory, Other repeats interrupts and pauses only on failures without an error number, and
// InterruptOnly repeats interrupts alone.
enum class Rule { ReadWrite, Other, InterruptOnly };

struct RetryCase {
    const char* what;
    Rule rule;
    std::vector<int> errors;
    // How often the script fails before it succeeds. 1000000 stands far above the limit of 10000
    // calls, so success is out of reach there, while 9999 makes the last allowed call the one that
    // succeeds.
    long failures;
    long result;
    long calls;
    long pauses;
    // Compared only when the result is -1, since a successful call need not reset errno.
    int finalErrno;
};

long runRule(Rule rule) {
    switch (rule) {
    case Rule::ReadWrite:
        return SafeIO<long>::exec(0, &scriptedCall);
    case Rule::Other:
        return SafeCall<long>::exec(0, &scriptedCall);
    case Rule::InterruptOnly:
        return SafeInterrupted<long>::exec(0, &scriptedCall);
    }
    // Not reached for the three listed rules; it gives the function a value on the path after the
    // switch.
    return 0;
}

TEST_F(RetryRule, FollowsTheRuleOfEachFamily) {
    const RetryCase cases[] = {
        {"try-again forever: 10000 calls, 9999 pauses", Rule::ReadWrite, {EAGAIN}, 1000000, -1, 10000, 9999, EAGAIN},
        {"out of memory forever", Rule::ReadWrite, {ENOMEM}, 1000000, -1, 10000, 9999, ENOMEM},
        {"try-again a few times, then success", Rule::ReadWrite, {EAGAIN}, 3, 7, 4, 3, 0},
        {"the last allowed repeat succeeds", Rule::ReadWrite, {EAGAIN}, 9999, 7, 10000, 9999, 0},
        {"interrupts are repeated without count", Rule::ReadWrite, {EINTR}, 20000, 7, 20001, 0, 0},
        {"interrupts do not use up the pauses", Rule::ReadWrite, {EINTR, EAGAIN, EINTR, EAGAIN}, 4, 7, 5, 2, 0},
        {"other error at once", Rule::ReadWrite, {EIO}, 5, -1, 1, 0, EIO},
        {"others: try-again is an error", Rule::Other, {EAGAIN}, 5, -1, 1, 0, EAGAIN},
        {"others: interrupts repeated", Rule::Other, {EINTR}, 50, 7, 51, 0, 0},
        {"others: failure without errno paused", Rule::Other, {0}, 1000000, -1, 10000, 9999, 0},
        {"others: EIO at once", Rule::Other, {EIO}, 5, -1, 1, 0, EIO},
        {"interrupt-only: interrupts repeated", Rule::InterruptOnly, {EINTR}, 50, 7, 51, 0, 0},
        {"interrupt-only: try-again at once", Rule::InterruptOnly, {EAGAIN}, 5, -1, 1, 0, EAGAIN},
        {"interrupt-only: failure without errno at once", Rule::InterruptOnly, {0}, 5, -1, 1, 0, 0},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.errors, c.failures);
        g_pauses = 0;
        // Cleared so that the case with error number 0 cannot pick up a value left by the case
        // before.
        errno = 0;
        EXPECT_EQ(runRule(c.rule), c.result);
        EXPECT_EQ(g_script.calls, c.calls);
        // In the mixed case EINTR, EAGAIN, EINTR, EAGAIN the fifth call succeeds, and only the two
        // EAGAIN failures paused: 5 calls, 2 pauses.
        EXPECT_EQ(g_pauses, c.pauses);
        if (c.result == -1) {
            EXPECT_EQ(errno, c.finalErrno);
        }
    }
}

TEST_F(RetryRule, PointerResultsFailOnlyWithAllOnes) {
    script({EINTR}, 3);
    // Three interrupted calls return the all-ones pointer and are repeated; the fourth returns
    // null, which ends the loop as a success.
    EXPECT_EQ(SafeInterrupted<void*>::exec(0, &scriptedPointerCall), nullptr);
    EXPECT_EQ(g_script.calls, 4);

    script({EINTR}, 0);  // null is a result, not a failure: returned at once
    EXPECT_EQ(SafeCall<void*>::exec(0, &scriptedPointerCall), nullptr);
    EXPECT_EQ(g_script.calls, 1);
}

TEST_F(RetryRule, ReadOfAnEmptyNonBlockingPipeGivesUpAfterTheLastPause) {
    int fds[2];
    // The write end stays open, so an empty pipe answers EAGAIN; with it closed, the read would
    // return 0 for the end of the data instead.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    char c;
    errno = 0;
    EXPECT_EQ(ux::read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(g_pauses, 9999);

    // The same descriptor under a wrapper of rule 2: try-again is not repeated.
    g_pauses = 0;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    // Nothing to read within a timeout of 0 is a result of 0 and not a failure, so no repeat or
    // pause is due.
    EXPECT_EQ(ux::poll(&pfd, 1, 0), 0);
    EXPECT_EQ(g_pauses, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RetryRule, FailuresOfOtherCallsReturnAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    errno = 0;
    // The number was valid until just before, and closing it again must report EBADF after a
    // single call.
    EXPECT_EQ(ux::close(fds[0]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ux::opendir("/nonexistent-directory-of-the-wrapper-test"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(g_pauses, 0);
}

// A signal whose handler lets blocked calls fail with EINTR.
volatile sig_atomic_t g_alarms = 0;
// Only touches a volatile sig_atomic_t, the kind of object a signal handler may write.
void onAlarm(int) { g_alarms = g_alarms + 1; }

TEST(Interrupted, ABlockedReadIsResumedAfterSignals) {
    struct sigaction sa = {};
    struct sigaction old = {};
    sa.sa_handler = &onAlarm;
    sa.sa_flags = 0;  // no SA_RESTART: the kernel reports EINTR
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);

    g_alarms = 0;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child inherits both ends of the pipe, so it can write into the read that the parent is
    // blocked in.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Interrupt the parent's read three times, then feed it.
        for (int i = 0; i < 3; ++i) {
            ::usleep(20000);
            ::kill(::getppid(), SIGALRM);
        }
        ::usleep(20000);
        const char text[] = "ok";
        (void)!::write(fds[1], text, 2);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[2] = {};
    // Must come back with both bytes although the signals arrive before any data. The parent
    // closed its own write end first, so a child that died early would end the read instead of
    // leaving it blocked.
    EXPECT_EQ(ux::readFull(fds[0], buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child waits 20 ms between signals, because a standard signal sent while the same one is
    // pending is merged with it and would be counted once.
    EXPECT_EQ(g_alarms, 3);
    ::close(fds[0]);
    ::sigaction(SIGALRM, &old, nullptr);
}

// Supplies an empty temporary file, open for reading and writing during the test; it is closed
// before its name is removed.
class FullTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/grundix_ux_XXXXXX";
        m_fd = ::mkstemp(name);
        ASSERT_GE(m_fd, 0);
        m_name = name;
    }
    void TearDown() override {
        ::close(m_fd);
        ::unlink(m_name.c_str());
    }
    int m_fd = -1;
    std::string m_name;
};

TEST_F(FullTransfer, ReadStopsAtEndOfFile) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string sixty(60, 'x');
    // Two writes of 30 bytes give 60 in the pipe. Closing the write end afterwards lets the read
    // see the end; otherwise it would block waiting for the other 40 bytes.
    ASSERT_EQ(::write(fds[1], sixty.data(), 30), 30);
    ASSERT_EQ(::write(fds[1], sixty.data(), 30), 30);
    ::close(fds[1]);
    char buf[100];
    size_t done = 0;
    EXPECT_EQ(ux::readFull(fds[0], buf, sizeof buf, done), 60);
    EXPECT_EQ(done, 60u);
    ::close(fds[0]);
}

TEST_F(FullTransfer, ZeroBytesCallNothing) {
    // An invalid descriptor shows that no call is made.
    EXPECT_EQ(ux::writeFull(-1, "x", 0), 0);
    // A null buffer is allowed here because the count of 0 returns before the pointer is used.
    EXPECT_EQ(ux::readFull(-1, nullptr, 0), 0);
    EXPECT_EQ(ux::pwriteFull(-1, "x", 0, 5), 0);
    EXPECT_EQ(ux::preadFull(-1, nullptr, 0, 5), 0);
}

TEST_F(FullTransfer, PositionalFormsMoveEverythingAtTheOffset) {
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(ux::pwriteFull(m_fd, data.data(), data.size(), 100), 70000);
    // The data starts at 100, so the file ends at 100 + 70000.
    EXPECT_EQ(::lseek(m_fd, 0, SEEK_END), 70100);
    std::string back(70000, '\0');
    size_t done = 0;
    EXPECT_EQ(ux::preadFull(m_fd, back.data(), back.size(), 100, done), 70000);
    EXPECT_EQ(back, data);
    // Beyond the end: what is there, then end of file.
    EXPECT_EQ(ux::preadFull(m_fd, back.data(), 1000, 69600), 500);
}

TEST_F(FullTransfer, AFailureAfterPartOfTheDataReportsWhatWasDone) {
    // A file-size limit lets the first write through in part and refuses the
    // rest with EFBIG.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the limit raises SIGXFSZ, which by default ends the process. Ignored, it leaves the
    // write to fail with EFBIG.
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Lowers just the soft limit, so the old value can be put back without special rights.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    const std::string data(10000, 'a');
    // A value that no outcome produces, which shows that done is set by the call.
    size_t done = 12345;
    errno = 0;
    // The first write fills the file to 4096 bytes and returns short; the second, for the other
    // 5904, is refused, so the result is -1 with 4096 done.
    const ssize_t r = ux::writeFull(m_fd, data.data(), data.size(), done);
    // Saved at once, before the next call can overwrite it.
    const int err = errno;
    size_t pdone = 0;
    // Starts at 2048, so 2048 bytes fit below the limit of 4096 before the next step is refused.
    const ssize_t pr = ux::pwriteFull(m_fd, data.data(), data.size(), 2048, pdone);
    const int perr = errno;

    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    // Checked after the limit is restored, so that output of a failing check is not held back by
    // it.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(done, 4096u);
    EXPECT_EQ(pr, -1);
    EXPECT_EQ(perr, EFBIG);
    EXPECT_EQ(pdone, 2048u);
}

TEST(Sleep, ReturnsTheResultOfTheWait) {
    EXPECT_EQ(System::UX::sleep(0), 0);
    EXPECT_EQ(System::UX::sleep(5), 0);
}

TEST(SystemPages, SizeIsRoundedToPagesAndSharedPagesReachAChild) {
    const size_t page = static_cast<size_t>(::getpagesize());
    // One byte, exactly one page and one byte more: the first two need one page, the last needs
    // two. The last case alone asks for shared pages.
    const size_t sizes[] = {1, page, page + 1};
    const size_t expected[] = {page, page, 2 * page};
    for (int i = 0; i < 3; ++i) {
        size_t size = sizes[i];
        void* p = ux::allocSystemPagesUncached(size, i == 2);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, expected[i]);
        // Writes to the end of the rounded size, which shows that the pages are there up to their
        // last byte.
        static_cast<char*>(p)[size - 1] = 1;
        if (i == 2) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                static_cast<char*>(p)[0] = 42;
                ::_exit(0);
            }
            ::waitpid(child, nullptr, 0);
            // The child's 42 reaches the parent through shared pages; with private ones the child
            // would have changed its own copy.
            EXPECT_EQ(static_cast<char*>(p)[0], 42);
        }
        // Freeing with the caller's original size unmaps the whole pages.
        EXPECT_TRUE(ux::freeSystemPagesUncached(p, sizes[i]));
    }
    // Address 1 is not on a page boundary, so the kernel refuses it and nothing is unmapped.
    EXPECT_FALSE(ux::freeSystemPagesUncached(reinterpret_cast<void*>(1), page));
}

TEST(ErrorTexts, IpcTextsOnlyForTheirCalls) {
    char buf[128];
    struct Case {
        int error;
        // 1 asks for the IPC wording. EEXIST occurs with both values to show that the call decides
        // the text, and EIO with 1 falls back to the general one.
        int forCall;
        std::string text;
    } const cases[] = {
        {ENOENT, 1, "ENOENT: identifier does not exist"},
        {EEXIST, 1, "EEXIST: identifier already exists"},
        {EINVAL, 1, "EINVAL: invalid parameter passed"},
        {ENOSPC, 1, "ENOSPC: system imposed limit exceeded"},
        {EEXIST, 0, keldor::test::cLocaleStrerror(EEXIST)},
        {EIO, 1, keldor::test::cLocaleStrerror(EIO)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ux::translate_errno(c.error, c.forCall, buf, sizeof buf), c.text) << c.error << "/" << c.forCall;
    }
    EXPECT_EQ(std::string(System::UX::strerror(ENOENT, buf, sizeof buf)), keldor::test::cLocaleStrerror(ENOENT));
}

// A system call's error text goes into exception texts and the trace: it
// is the C locale's whatever the application's language.
TEST(ErrorTexts, TheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto texts = [] {
        char buf[256];
        std::vector<std::string> out;
        // Copied into strings at once, because the next call may reuse buf and the texts must
        // outlive the lambda.
        for (int error : {ENOENT, EACCES, EINTR}) out.emplace_back(ux::strerror(error, buf, sizeof buf));
        out.emplace_back(ux::translate_errno(EIO, 0, buf, sizeof buf));
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(texts);
    // Pins one text to its known wording; the comparison below would also hold if both runs were
    // wrong in the same way.
    EXPECT_EQ(c[0], "No such file or directory");
    EXPECT_EQ(c, keldor::test::inHostileLocale(texts));
}

TEST(Fcntl, ForwardsTheOneArgument) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(ux::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    // Reads the flags back from the kernel, so an argument lost on the way in the call above would
    // show as a missing O_NONBLOCK.
    EXPECT_NE(ux::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
