// The store's lock between processes: a live holder makes writes give 3
// and leaves reads alone, racing writers never hold it together, the lock
// path never shows a partial lock file, a lock file in the making is busy
// and only one left unchanged is damaged, a whole lock file that no process
// fcntl-locks is busy until it is stale and then taken over, backups met
// without the lock are a conversion at work, and per-process lock files of
// ended writers are removed.
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"

namespace {

using namespace keldor::test::store;

// Takes the store's lock through the engine's own step, as a writer does.
// Each helper starts as a call of the engine does (its ...APIGet clears the
// low-memory flag that an earlier call's shortage left set).
ReturnCode takeLock(kastelfsLock& lock) {
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    kastelfs_resetCallFlags();
    kstl_kvlt_rc rc = 0;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return rc;
    try {
        rc = kastelfs_lockSet(*c, lock);
    } catch (const std::bad_alloc&) { // as a call ends one: low memory
        rc = kastelfs_noteLowMemory();
    }
    // The configuration is kept for releaseLock only while the lock is held:
    // a kept one would name this test's directory in the next test's calls.
    if (rc != KSTL_KVLT_RC_OK) kastelfs_releaseConfiguration();
    return rc;
}

kstl_kvlt_rc releaseLock(kastelfsLock& lock) {
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    kastelfs_resetCallFlags();
    kstl_kvlt_rc rc = 0;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return rc;
    rc = kastelfs_lockRemove(*c, lock);
    kastelfs_releaseConfiguration();
    return rc;
}

// A child process that runs take (which answers a store code, 0 when it
// took what the child is to hold), reports the answer through a pipe and
// waits to be killed, keeping what it took; killed at the latest when the
// holder goes.
class Holder {
public:
    template <typename Take> explicit Holder(Take take) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const keldor::test::HeapFailureWatch watch;
            // Nothing thrown may leave the child to run the parent's tests on.
            int rc = kChildOutOfMemory;
            try {
                rc = take();
            } catch (const std::bad_alloc&) {
            }
            const unsigned char answer = answerByte(rc, watch);
            if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        unsigned char answer = 63 + 64; // the unknown code 63
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        m_answer = answerOfByte(answer);
        if (!m_answer.documentedShortage()) {
            EXPECT_EQ(m_answer.rc, 0) << "the child took nothing";
        }
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Whether the child holds what it took: not when it met the shortage
    // of an allocation failure sweep, whose answer the test then accepts
    // with nothing left to test.
    bool holds() const { return m_answer.rc == 0; }

    // Kills the child.
    void end() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    ChildAnswer m_answer;
};

// A child process that holds the store's lock.
Holder holdLockInChild() {
    return Holder([] {
        kastelfsLock lock; // its descriptor stays open until the child dies
        return static_cast<int>(takeLock(lock));
    });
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
    Holder holder = holdLockInChild();
    if (!holder.holds()) return;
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
    EXPECT_EQ(blocked.text.find("takes the lock over"), std::string::npos) << blocked.text; // it is alive
    EXPECT_EQ(convert(nullptr).rc, 3);
    EXPECT_EQ(get("A/B").value, "value");
    holder.end();
    // The holder is gone, but its file looks like the lock of a writer that
    // holds no fcntl lock until it is stale; then it is taken over.
    EXPECT_EQ(put("A/B", text("new")).rc, 3);
    stampFile(lock(), -(KASTELFS_STALE_LOCK_SECONDS + 60));
    EXPECT_EQ(put("A/B", text("new")).rc, 0);
    EXPECT_EQ(get("A/B").value, "new");
    EXPECT_FALSE(exists(lock()));
}

// The time as the lock texts show it.
std::string utcText(std::time_t t) {
    std::tm utc;
    ::gmtime_r(&t, &utc);
    char text[51];
    std::strftime(text, sizeof text, "%Y-%m-%d  %H:%M:%S  UTC", &utc);
    return text;
}

std::time_t modified(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A lock file as a writer makes it that keeps the lock by the file's
// existence alone, holding no fcntl lock: busy (3) naming its holder and
// the time from which it is taken over while it is younger than the stale
// limit, whatever a time stamp ahead of now says; taken over once older. A
// busy answer leaves the file and the value alone.
TEST_F(Lock, AnUnheldWholeLockFileIsBusyUntilStale) {
    std::string peer = "KastelfsLock";
    peer += '\x01';
    peer += '\x01';
    peer += std::string("\x00\x00\x00\x00\x65\x53\xf1\x00", 8); // 2023-11-14 22:13:20 UTC
    peer += "peeruser" + std::string(16, ' ') + "peerhost" + std::string(16, ' ');
    ASSERT_EQ(peer.size(), KASTELFS_LOCKFILE_SIZE);
    const long limit = KASTELFS_STALE_LOCK_SECONDS;
    const struct {
        const char* name;
        long stamp; // seconds from now
        int rc;
    } cases[] = {
        {"just written", 0, 3},
        {"a minute short of the limit", -(limit - 60), 3},
        {"stamped beyond the limit ahead of now", limit + 60, 3},
        {"a minute beyond the limit", -(limit + 60), 0},
    };
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(lock(), peer);
        stampFile(lock(), c.stamp);
        const Outcome o = put("A/B", text(c.name));
        EXPECT_EQ(o.rc, c.rc) << returnCodeName(o.rc) << ": " << o.text;
        if (c.rc == 3) {
            EXPECT_EQ(o.text, "Update of the secure storage is locked for update by user \"peeruser\" from host "
                              "\"peerhost\" since \"2023-11-14  22:13:20  UTC\". No process holds the lock file "
                              "open; unless its holder removes it, the first update from \"" +
                                  utcText(modified(lock()) + limit) + "\" on takes the lock over");
            EXPECT_EQ(convert(nullptr).rc, 3);
            EXPECT_EQ(readFile(lock()), peer);
            EXPECT_EQ(get("A/B").value, "value");
        } else {
            EXPECT_EQ(get("A/B").value, c.name);
            EXPECT_FALSE(exists(lock()));
        }
        ::unlink(lock().c_str());
    }
}

// While another process holds the lock, a writer is told the store is busy,
// even when backups exist, as they do while a conversion runs; only the
// holder of the lock settles backups, as the remains of a conversion that
// ended half-way (here: removes them, since the data file holds every
// record they hold).
TEST_F(Lock, AWriterBesideAConversionIsBusyNotToldToRestore) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    const std::string before = readFile(data());
    Holder converter = holdLockInChild();
    if (!converter.holds()) return;
    writeFile(dataBackup(), before);
    const Outcome busy = put("A/B", text("new"));
    EXPECT_EQ(busy.rc, 3) << returnCodeName(busy.rc) << ": " << busy.text;
    EXPECT_EQ(busy.text.find("backup"), std::string::npos) << busy.text;
    converter.end();
    stampFile(lock(), -(KASTELFS_STALE_LOCK_SECONDS + 60));
    const Outcome settled = put("A/B", text("new"));
    EXPECT_EQ(settled.rc, 0) << settled.text;
    EXPECT_FALSE(exists(dataBackup()));
    EXPECT_FALSE(exists(lock()));
    EXPECT_EQ(get("A/B").value, "new");
}

// A writer killed between creating its per-process lock file and linking
// it leaves that file; the next writer that takes the lock removes the
// files of processes that no longer run (a link there is removed, not
// followed) and leaves every other name alone.
TEST_F(Lock, LeftPerProcessLockFilesAreRemoved) {
    const auto endedProcess = [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    };
    const std::string prefix = lock() + ".";
    const std::string target = dir.path("target");
    writeFile(target, "untouched");
    const std::string ended = prefix + std::to_string(endedProcess());
    const std::string endedLink = prefix + std::to_string(endedProcess());
    writeFile(ended, "KastelfsLock");
    ASSERT_EQ(::symlink(target.c_str(), endedLink.c_str()), 0);
    const std::vector<std::string> kept = {prefix + std::to_string(::getppid()), prefix + "12x", prefix + "tmp",
                                           prefix};
    for (const std::string& name : kept) writeFile(name, "");

    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    EXPECT_FALSE(exists(ended));
    EXPECT_FALSE(exists(endedLink));
    EXPECT_EQ(readFile(target), "untouched");
    for (const std::string& name : kept) EXPECT_TRUE(exists(name)) << name;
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

// Reads everything the write ends of the children send until all of them
// have closed it.
std::string drain(int fd) {
    std::string all;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

TEST_F(Lock, ConcurrentWritesFromProcessesLoseNoValue) {
    constexpr int kWriters = 3;
    constexpr int kValues = 30;
    // Bounds the retries of a put that keeps finding the lock busy.
    constexpr int kBusyTries = 100000;
    int failures[2];
    ASSERT_EQ(::pipe(failures), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(failures[0]);
            const keldor::test::HeapFailureWatch watch;
            bool shortageAnswered = false;
            // Nothing thrown may leave the child to run the parent's tests on.
            try {
                const std::string key = "P/W" + std::to_string(w);
                for (int i = 0; i < kValues; ++i) {
                    // A held lock is 3 at once; the writer tries again, as it
                    // does once after the documented answer to the shortage of
                    // an allocation failure sweep. Any other final code is a
                    // failure the parent reports by name.
                    Outcome o;
                    for (int tries = 0; tries < kBusyTries; ++tries) {
                        o = put(key, text(std::to_string(i)));
                        if (o.rc == KSTL_KVLT_RC_LOW_MEMORY && !shortageAnswered && watch.met()) {
                            shortageAnswered = true;
                            continue;
                        }
                        if (o.rc != 3) break;
                        ::usleep(100);
                    }
                    if (o.rc != 0) {
                        const std::string line =
                            key + " value " + std::to_string(i) + ": " + returnCodeName(o.rc) + ": " + o.text + "\n";
                        if (::write(failures[1], line.data(), line.size()) < 0) ::_exit(2);
                    }
                }
            } catch (const std::bad_alloc&) {
                // The shortage of an allocation failure sweep in the writer's
                // own code ends it: told without memory, so that the parent
                // names it rather than the values the writer never wrote.
                char line[64];
                const int length = std::snprintf(line, sizeof line, "P/W%d: ended with std::bad_alloc\n", w);
                if (length < 0 || ::write(failures[1], line, static_cast<std::size_t>(length)) < 0) ::_exit(2);
                ::_exit(3);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    ::close(failures[1]);
    std::string failed;
    try {
        failed = drain(failures[0]);
    } catch (const std::bad_alloc&) {
        failed = "bad_alloc while reading the writers' failures";
    }
    ::close(failures[0]);
    for (pid_t pid : writers) ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(failed, "") << "puts that did not end with KSTL_KVLT_RC_OK";
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(get("P/W" + std::to_string(w)).value, std::to_string(kValues - 1));
    const Listing l = list();
    EXPECT_EQ(l.active, static_cast<std::uint64_t>(kWriters));
    EXPECT_EQ(l.deleted, static_cast<std::uint64_t>(kWriters * (kValues - 1)));
}

// Writers take and release the lock over and over while this process
// opens the lock path: every file it finds there is a whole lock record.
TEST_F(Lock, TheLockPathNeverShowsAPartialFile) {
    constexpr int kWriters = 3;
    constexpr int kRounds = 300;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kRounds; ++i) {
                kastelfsLock lock;
                if (takeLock(lock) == 0) releaseLock(lock);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    const std::string path = lock();
    int seen = 0;
    std::vector<std::string> partial;
    for (std::size_t running = writers.size(); running > 0;) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            char record[KASTELFS_LOCKFILE_SIZE + 1];
            const ssize_t got = ::pread(fd, record, sizeof record, 0);
            ::close(fd);
            ++seen;
            if (got != static_cast<ssize_t>(KASTELFS_LOCKFILE_SIZE) || std::string(record, 12) != "KastelfsLock")
                partial.push_back(std::to_string(got) + " bytes");
        }
        while (running > 0 && ::waitpid(-1, nullptr, WNOHANG) > 0) --running;
    }
    EXPECT_TRUE(partial.empty()) << partial.size() << " of " << seen << " looks found a partial lock file, first "
                                 << partial.front();
    EXPECT_FALSE(exists(lock()));
}

// What a child does to fcntl-lock the file at path, as a live writer that
// is still creating it does.
auto fcntlLockOf(const std::string& path) {
    return [path] {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        return fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0 ? 0 : static_cast<int>(KSTL_KVLT_RC_ENVIRONMENT);
    };
}

// A lock file that is not a whole lock record: busy (3) while a live
// process holds it or while it is recent enough to be in the making,
// damaged (-6) once it is left unchanged past the grace period. Neither
// outcome touches the file or the stored value.
TEST_F(Lock, AnIncompleteLockFileIsBusyUntilLeftUnchanged) {
    std::string whole(KASTELFS_LOCKFILE_SIZE, ' ');
    {
        kastelfsLock taken;
        ASSERT_EQ(takeLock(taken), 0);
        whole = readFile(lock());
        releaseLock(taken);
    }
    ASSERT_EQ(whole.size(), KASTELFS_LOCKFILE_SIZE);
    const std::string partial = whole.substr(0, 30);
    const std::string foreign(KASTELFS_LOCKFILE_SIZE, 'L');
    struct Case {
        const char* name;
        std::string content;
        long stamp; // seconds from now
        bool heldByLiveProcess;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {"empty, just created", "", 0, false, 3, "not yet complete"},
        {"partial, just written", partial, -2, false, 3, "not yet complete"},
        {"foreign, just written", foreign, 0, false, 3, "not yet complete"},
        {"empty, held by a live process", "", -60, true, 3, "not yet complete"},
        {"empty, left a minute ago", "", -60, false, -6, "has unexpected length 0 instead of 70"},
        {"partial, left a minute ago", partial, -60, false, -6, "has unexpected length 30 instead of 70"},
        {"foreign, left a minute ago", foreign, -60, false, -6, "has unexpected content"},
        {"empty, stamped a minute ahead", "", 60, false, -6, "has unexpected length 0 instead of 70"},
    };
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(lock(), c.content);
        stampFile(lock(), c.stamp);
        std::optional<Holder> holder;
        if (c.heldByLiveProcess) holder.emplace(fcntlLockOf(lock()));
        const Outcome o = put("A/B", text("new"));
        EXPECT_EQ(o.rc, c.rc) << returnCodeName(o.rc) << ": " << o.text;
        EXPECT_NE(o.text.find(c.text), std::string::npos) << o.text;
        EXPECT_EQ(readFile(lock()), c.content);
        EXPECT_EQ(get("A/B").value, "value");
        holder.reset();
        ::unlink(lock().c_str());
    }
}

} // namespace

namespace {

using namespace keldor::test::store;

// What a power cut leaves of a lock record whose data was not yet on disk
// (an empty, short or zero-filled file) is taken over once it is as old as
// a stale whole lock file; until then it is damage, and a file of other
// content stays damage.
TEST_F(Lock, ATornLockFilePastTheStaleLimitIsTakenOver) {
    const long past = -(KASTELFS_STALE_LOCK_SECONDS + 60);
    const struct {
        const char* name;
        std::string content;
        long stamp; // seconds from now
        int rc;
    } cases[] = {
        {"empty", "", past, 0},
        {"partial", std::string("KastelfsLock\x01\x01", 14), past, 0},
        {"zero-filled", std::string(KASTELFS_LOCKFILE_SIZE, '\0'), past, 0},
        {"empty, a minute short of the limit", "", -(KASTELFS_STALE_LOCK_SECONDS - 60), -6},
        {"zero-filled, a minute short of the limit", std::string(KASTELFS_LOCKFILE_SIZE, '\0'), -60, -6},
        {"foreign", std::string(KASTELFS_LOCKFILE_SIZE, 'L'), past, -6},
    };
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    std::string stored = "value";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(lock(), c.content);
        stampFile(lock(), c.stamp);
        const Outcome o = put("A/B", text(c.name));
        EXPECT_EQ(o.rc, c.rc) << returnCodeName(o.rc) << ": " << o.text;
        if (o.rc == 0) stored = c.name;
        EXPECT_EQ(get("A/B").value, stored);
        EXPECT_EQ(exists(lock()), c.rc != 0);
        ::unlink(lock().c_str());
    }
}

// A per-process lock file whose process id belongs to a running process
// that is not its writer (the id was reused): removed by the next writer
// once no process fcntl-locks it and it is older than the grace period.
// One that a live process fcntl-locks stays, whatever its age.
TEST_F(Lock, APerProcessLockFileOfAReusedProcessIdIsRemoved) {
    const std::string reused = lock() + ".1"; // the init process: always running
    const std::string held = lock() + "." + std::to_string(::getppid());
    writeFile(reused, "KastelfsLock");
    writeFile(held, "KastelfsLock");
    stampFile(reused, -60);
    stampFile(held, -60);
    Holder holder(fcntlLockOf(held));
    const Outcome o = put("A/B", text("value"));
    EXPECT_EQ(o.rc, 0) << o.text;
    EXPECT_FALSE(exists(reused));
    EXPECT_TRUE(exists(held));
}

} // namespace
