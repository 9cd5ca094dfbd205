// The store's lock between processes: a live holder makes writes give 3
// and leaves reads alone, racing writers never hold it together, and the
// lock of a killed holder is taken over.
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"

namespace {

using namespace keldor::test::store;

// Takes the store's lock through the engine's own step, as a writer does.
kstl_kvlt_rc takeLock(kastelfsLock& lock) {
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    kstl_kvlt_rc rc = 0;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return rc;
    rc = kastelfs_lockSet(*c, lock);
    return rc;
}

kstl_kvlt_rc releaseLock(kastelfsLock& lock) {
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    kstl_kvlt_rc rc = 0;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    rc = kastelfs_lockRemove(*c, lock);
    kastelfs_releaseConfiguration();
    return rc;
}

// A child process that takes the lock, reports through a pipe and waits
// to be killed.
pid_t holdLockInChild() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        kastelfsLock lock;
        const char result = takeLock(lock) == 0 ? 'y' : 'n';
        if (::write(ready[1], &result, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char result = 0;
    EXPECT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(result, 'y');
    return pid;
}

void kill9(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string userName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
}

std::string hostName() {
    utsname node;
    ::uname(&node);
    return std::string(node.nodename).substr(0, 23);
}

class Lock : public StoreTest {};

TEST_F(Lock, LiveHolderBlocksWritesNotReads) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    const std::time_t before = std::time(nullptr);
    const pid_t holder = holdLockInChild();
    const Outcome blocked = put("A/B", text("new"));
    EXPECT_EQ(blocked.rc, 3);
    EXPECT_EQ(blocked.text.rfind("Update of the secure storage is locked for update by user \"" + userName() +
                                     "\" from host \"" + hostName() + "\" since \"",
                                 0),
              0u)
        << blocked.text;
    std::tm utc;
    ::gmtime_r(&before, &utc);
    char year[8];
    std::strftime(year, sizeof year, "%Y-", &utc);
    EXPECT_NE(blocked.text.find(year), std::string::npos);
    EXPECT_NE(blocked.text.find("  UTC\""), std::string::npos);
    EXPECT_EQ(convert(nullptr).rc, 3);
    EXPECT_EQ(get("A/B").value, "value");
    kill9(holder);
    // The holder is gone: the next writer takes the lock over.
    EXPECT_EQ(put("A/B", text("new")).rc, 0);
    EXPECT_EQ(get("A/B").value, "new");
    EXPECT_FALSE(exists(lock()));
}

TEST_F(Lock, RacingWritersNeverHoldItTogether) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 150;
    const std::string marker = dir.path("inside");
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int overlaps = 0;
            for (int i = 0; i < kRounds; ++i) {
                kastelfsLock lock;
                if (takeLock(lock) != 0) continue;
                // Inside the lock: nobody else may be here.
                const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0) ++overlaps;
                else ::close(fd);
                ::usleep(50);
                ::unlink(marker.c_str());
                releaseLock(lock);
            }
            ::_exit(overlaps == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two writers held the lock at once";
    }
    EXPECT_FALSE(exists(lock()));
}

TEST_F(Lock, ConcurrentWritesFromProcessesLoseNoValue) {
    constexpr int kWriters = 3;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string key = "P/W" + std::to_string(w);
            for (int i = 0; i < 30; ++i) {
                // A held lock is 3 at once; the writer tries again.
                while (put(key, text(std::to_string(i))).rc == 3) ::usleep(100);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) ::waitpid(pid, nullptr, 0);
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(get("P/W" + std::to_string(w)).value, "29");
    const Listing l = list();
    EXPECT_EQ(l.active, static_cast<std::uint64_t>(kWriters));
    EXPECT_EQ(l.deleted, static_cast<std::uint64_t>(kWriters * 29));
}

} // namespace
