// Tests of the file operations: opening with flags and record locks (another
// process, Python's fcntl.lockf, as the lock holder), copying, permissions,
// status queries, path creation and recursive removal.
#include "Grundix/IO/FileAccess/FileAccess.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestEnvironment.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

namespace FA = FileAccess;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here. Tests that need to tell them apart ask fileExists or fileSize as well.
std::string readAll(const std::string& name) {
    std::string data;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return data;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    std::fclose(f);
    return data;
}

// Creates the file or replaces all of its content. The helper returns void because ASSERT_NE needs
// that; a failed assertion leaves only this helper, and the calling test goes on.
void writeAll(const std::string& name, const std::string& data) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// prefix followed by n (built by appending: "text" + string trips a false
// overlap warning of the optimiser).
std::string numbered(const char* prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

// Follows symbolic links, as stat does, and strips the file type: 0100644 gives 0644. The mask
// keeps the three bits above the permissions, so a test notices if one of them was set. A failed
// stat gives 0.
mode_t modeOf(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A scratch directory, removed with everything in it after the test.
class Scratch : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_scratch.path(name); }
    // Must stay declared before m_dir: members are initialised in declaration order, and the
    // initialiser of m_dir calls m_scratch.path().
    keldor::test::ScratchDirectory m_scratch{"grundix_files_"};
    const std::string m_dir = m_scratch.path();
};

// A Python process that holds a record lock on a file until we let it go.
class PythonLockHolder {
public:
    // Nothing allocates once the pipes exist: an exception there would leave
    // them open, and the forked child only execs or ends.
    explicit PythonLockHolder(const std::string& file) {
        // The file is opened 'r+b' because an exclusive record lock needs a writable descriptor.
        // LOCK_NB makes a lock that is already taken raise an error instead of waiting, so
        // 'locked' is printed only by a process that has it. The flush matters because output to a
        // pipe is buffered. The final read blocks until the parent closes its end, which keeps the
        // lock alive. The file name sits in a quoted Python literal, so it must hold no quote or
        // backslash.
        const std::string program =
            "import fcntl, sys\n"
            "f = open('" + file + "', 'r+b')\n"
            "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n";
        const char* const python = keldor::test::pythonPath();
        int toChild[2];
        int fromChild[2];
        // On an early return the members keep their initial values: locked() is false and the
        // destructor has nothing to close or wait for.
        if (::pipe(toChild) != 0) return;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        // The child has to close its copy of toChild[1]; otherwise it would hold the write end of
        // its own input and never see the end of it. The parent closes the child's ends for the
        // same reason: if the child dies, or fork returned -1, no writer is left, the read below
        // ends at once and locked() stays false.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execl(python, python, "-c", program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_release = toChild[1];
        // The whole line, however the child's writes arrive; the pipe stays
        // open until the child ends, so that a late write cannot kill it
        // (and release its lock) while the test still relies on the lock.
        m_reply = fromChild[0];
        // Sixteen characters at most plus the terminating zero, so unexpected output cannot run
        // past the array. The newline ends the loop and is not stored, which leaves exactly
        // "locked" to compare.
        char line[17] = {};
        size_t length = 0;
        char c = 0;
        while (length < 16 && ::read(m_reply, &c, 1) == 1 && c != '\n') line[length++] = c;
        m_locked = std::strcmp(line, "locked") == 0;
    }
    // The order matters. Closing m_release ends the child's input, so Python exits and its lock
    // goes with it; waiting before that would hang for ever, as the child would still be reading.
    ~PythonLockHolder() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        if (m_reply >= 0) ::close(m_reply);
    }
    // False after any failure on the way: no pipe, no process, no Python, or a lock that was
    // refused. Tests assert it first, since without a held lock their expectations mean nothing.
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    int m_reply = -1;
    bool m_locked = false;
};

// What another process sees when it tries to lock the file.
std::string lockSeenByPython(const std::string& file) {
    // The question is put to another process because record locks belong to a process: a second
    // attempt from this one would succeed and prove nothing. A lock the probe gains goes away when
    // its Python ends, so asking leaves the file as it was. The answer carries print's newline,
    // hence "busy\n" in the comparisons.
    return keldor::test::runPython("import fcntl\n"
                                   "f = open('" + file + "', 'r+b')\n"
                                   "try:\n"
                                   "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                   "    print('free')\n"
                                   "except OSError:\n"
                                   "    print('busy')\n");
}

// Each row opens one file, writes a single byte where the row asks for it, and judges the flags by
// what is then in the file.
TEST_F(Scratch, OpenFlagsDecideCreationAndContent) {
    struct Case {
        const char* what;
        bool exists;
        FA::Mode mode;
        FA::Flags flags;
        bool opens;
        // Compared only for rows that must fail to open; the others carry 0.
        int error;
        // Existing files start as "old". One X written at offset 0 gives "Xld", after truncation
        // only "X", and at the end "oldX", so the content tells the three ways of opening apart.
        const char* contentAfterWritingX; // null: nothing written
    } const cases[] = {
        {"missing, read, no flags: created", false, FA::MODE_READ, FA::NO_FLAGS, true, 0, nullptr},
        {"missing, must exist", false, FA::MODE_READ, FA::FLAG_MUST_EXIST, false, ENOENT, nullptr},
        {"existing, must not exist", true, FA::MODE_WRITE, FA::FLAG_MUST_NOT_EXIST, false, EEXIST, nullptr},
        {"missing, must not exist: created", false, FA::MODE_WRITE, FA::FLAG_MUST_NOT_EXIST, true, 0, "X"},
        {"existing, write from the start", true, FA::MODE_WRITE, FA::NO_FLAGS, true, 0, "Xld"},
        {"existing, truncate", true, FA::MODE_WRITE, FA::FLAG_TRUNCATE, true, 0, "X"},
        {"existing, read-write, truncate", true, FA::MODE_READWRITE, FA::FLAG_TRUNCATE, true, 0, "X"},
        {"existing, truncate without lock", true, FA::MODE_WRITE, FA::FLAG_TRUNCATE | FA::FLAG_NO_LOCK, true, 0,
         "X"},
        {"existing, truncate, append", true, FA::MODE_WRITE, FA::FLAG_TRUNCATE | FA::FLAG_APPEND, true, 0, "X"},
        {"existing, append", true, FA::MODE_READWRITE, FA::FLAG_APPEND, true, 0, "oldX"},
    };
    // A device is not cut (as O_TRUNC leaves it), and opens all the same.
    for (FA::Flags flags : {FA::FLAG_TRUNCATE, FA::FLAG_TRUNCATE | FA::FLAG_NO_LOCK}) {
        // Starts with the value that is not expected, so that false afterwards shows that the call
        // itself set it.
        bool lockError = true;
        const FA::FileDescriptor fd =
            FA::fileOpen("/dev/null", FA::MODE_WRITE, FA::DEFAULT_ACCESS_RIGHTS, flags, lockError);
        EXPECT_NE(fd, FA::INVALID_FILE_DESCRIPTOR) << "flags " << flags << " errno " << errno;
        EXPECT_FALSE(lockError);
        if (fd != FA::INVALID_FILE_DESCRIPTOR) {
            EXPECT_EQ(FA::fileClose(fd), Diagnose::SYSRC_OK);
        }
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each row, so that a file left by an earlier row cannot turn a "missing"
        // case into an existing one.
        const std::string name = path(numbered("f", n++));
        if (c.exists) writeAll(name, "old");
        bool lockError = true;
        // Cleared so that the error number compared below cannot be a leftover of an earlier call.
        errno = 0;
        const FA::FileDescriptor fd = FA::fileOpen(name.c_str(), c.mode, FA::DEFAULT_ACCESS_RIGHTS, c.flags, lockError);
        // Holds for the failing rows too: ENOENT and EEXIST are refusals of the open, not of the
        // lock.
        EXPECT_FALSE(lockError);
        if (!c.opens) {
            EXPECT_EQ(fd, FA::INVALID_FILE_DESCRIPTOR);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_NE(fd, FA::INVALID_FILE_DESCRIPTOR);
        // The row opened for reading has no content to expect, so nothing is written through its
        // descriptor and only the file's existence is checked.
        if (c.contentAfterWritingX) {
            EXPECT_EQ(FA::fileWrite(fd, "X", 1), 1);
        }
        EXPECT_EQ(FA::fileClose(fd), Diagnose::SYSRC_OK);
        EXPECT_TRUE(FA::fileExists(name.c_str()));
        if (c.contentAfterWritingX) {
            EXPECT_EQ(readAll(name), c.contentAfterWritingX);
        }
    }
}

TEST_F(Scratch, AWritingOpenIsRefusedWhileAnotherProcessHoldsTheLock) {
    const std::string name = path("locked");
    writeAll(name, "data");
    PythonLockHolder holder(name);
    ASSERT_TRUE(holder.locked());

    // Every combination of the flags that lets a writing open reach the
    // lock (not FLAG_NO_LOCK, which takes none, nor FLAG_MUST_NOT_EXIST,
    // which refuses the existing file, nor direct output, which a file
    // system may refuse) is refused and leaves the holder's data alone.
    const uint32_t notReachingTheLock = FA::FLAG_NO_LOCK | FA::FLAG_MUST_NOT_EXIST | FA::FLAG_ASYNC_DIRECT;
    for (FA::Mode mode : {FA::MODE_WRITE, FA::MODE_READWRITE}) {
        // Counts through every number up to ALL_FLAGS, so each combination of the remaining flags
        // comes up without being listed. Those with FLAG_TRUNCATE matter most: the file may be cut
        // only once the lock is held, or the holder would lose its data to an open that fails.
        for (uint32_t bits = 0; bits <= FA::ALL_FLAGS; ++bits) {
            if ((bits & notReachingTheLock) != 0) continue;
            // False this time, because here the call has to report the lock as the cause.
            bool lockError = false;
            errno = 0;
            EXPECT_EQ(FA::fileOpen(name.c_str(), mode, FA::DEFAULT_ACCESS_RIGHTS, static_cast<FA::Flags>(bits),
                                   lockError),
                      FA::INVALID_FILE_DESCRIPTOR)
                << "flags " << bits;
            EXPECT_TRUE(lockError) << "flags " << bits;
            // POSIX allows either number for a record lock held by another process.
            EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
            // Reading the file here cannot disturb the lock. Closing a descriptor drops only the
            // record locks of the closing process, and this one belongs to the Python process.
            EXPECT_EQ(readAll(name), "data") << "flags " << bits;
        }
    }
    // Without the lock, and for reading, the open succeeds.
    bool lockError = true;
    FA::FileDescriptor fd =
        FA::fileOpen(name.c_str(), FA::MODE_WRITE, FA::DEFAULT_ACCESS_RIGHTS, FA::FLAG_NO_LOCK, lockError);
    EXPECT_NE(fd, FA::INVALID_FILE_DESCRIPTOR);
    EXPECT_FALSE(lockError);
    FA::fileClose(fd);
    fd = FA::fileOpen(name.c_str(), FA::MODE_READ, FA::DEFAULT_ACCESS_RIGHTS, FA::NO_FLAGS, lockError);
    EXPECT_NE(fd, FA::INVALID_FILE_DESCRIPTOR);
    // The descriptor is open for reading only, and a request for a write lock on it would give
    // EBADF. The expected numbers therefore mean a conflict with the holder. The holder lives
    // until the end of the test, so the call has to return without waiting for the lock.
    EXPECT_EQ(FA::fileLock(fd, true, false) == EAGAIN || FA::fileLock(fd, true, false) == EACCES, true);
    FA::fileClose(fd);
}

// One descriptor stays open through the whole sequence, so the changes between busy and free come
// from the lock calls and not from closing the file. The opening itself must already take the
// lock, as the first probe shows.
TEST_F(Scratch, OurLockIsSeenByAnotherProcessUntilReleased) {
    const std::string name = path("ours");
    bool lockError = false;
    const FA::FileDescriptor fd =
        FA::fileOpen(name.c_str(), FA::MODE_READWRITE, FA::DEFAULT_ACCESS_RIGHTS, FA::NO_FLAGS, lockError);
    ASSERT_NE(fd, FA::INVALID_FILE_DESCRIPTOR);
    EXPECT_EQ(lockSeenByPython(name), "busy\n");
    EXPECT_EQ(FA::fileUnlock(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(lockSeenByPython(name), "free\n");
    EXPECT_EQ(FA::fileLockExclusive(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(lockSeenByPython(name), "busy\n");
    FA::fileClose(fd);
    // The number in fd is stale now. EBADF is certain only as long as nothing opens another
    // descriptor in between, which could receive the same number.
    EXPECT_EQ(FA::fileLock(fd, true, true), EBADF);
}

TEST_F(Scratch, DescriptorOperations) {
    const std::string name = path("d");
    bool lockError = false;
    const FA::FileDescriptor fd =
        FA::fileOpen(name.c_str(), FA::MODE_READWRITE, FA::DEFAULT_ACCESS_RIGHTS, FA::NO_FLAGS, lockError);
    ASSERT_NE(fd, FA::INVALID_FILE_DESCRIPTOR);
    EXPECT_EQ(FA::fileWrite(fd, "hello", 5), 5);
    EXPECT_EQ(FA::fileSync(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(FA::fileDataSync(fd), Diagnose::SYSRC_OK);
    // Gives no result to check; here it only has to return.
    FA::forceFileSync(fd);
    EXPECT_EQ(FA::fileSize(fd), 5);
    // Growing from 5 to 100000 bytes keeps the first five, which the read below confirms. The size
    // is then asked by name, which covers the other overload.
    EXPECT_EQ(FA::fileResize(fd, 100000), Diagnose::SYSRC_OK);
    EXPECT_EQ(FA::fileSize(name.c_str()), 100000);
    // Writing moved the offset to 5 and resizing leaves it there, so without this step the read
    // would start behind "hello".
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    // Filled with zeros and read for only five of its eight bytes, so the text is terminated when
    // it becomes a string.
    char buf[8] = {};
    EXPECT_EQ(FA::fileRead(fd, buf, 5), 5);
    EXPECT_EQ(std::string(buf), "hello");
    EXPECT_EQ(FA::fileClose(fd), Diagnose::SYSRC_OK);

    // Failures: the error number, or the failure value with errno.
    EXPECT_EQ(FA::fileClose(fd), EBADF);
    EXPECT_EQ(FA::fileSync(fd), EBADF);
    EXPECT_EQ(FA::fileResize(fd, 1), EBADF);
    EXPECT_EQ(FA::fileRead(fd, buf, 1), -1);
    EXPECT_EQ(FA::fileSize(fd), -1);
    EXPECT_EQ(errno, EBADF);
    // Times are unsigned, so 0 is the failure value here, where sizes and reads use -1.
    EXPECT_EQ(FA::fileModificationTimeUTC(fd), 0u);
    FA::forceFileSync(fd); // not repeated: EBADF is not one of the transient errors
}

// In these calls a true third argument refuses an existing destination and a true fourth one
// appends. The steps build on each other: the destination left by one copy is the starting point
// of the next.
TEST_F(Scratch, CopyWritesOverAppendsOrRefuses) {
    std::string source(10000, '\0');
    // A repeating alphabet instead of one repeated letter, so that a block that is lost or
    // misplaced changes the content unless it is shifted by a multiple of 26.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
    const std::string old(20000, '#');
    writeAll(path("src"), source);
    writeAll(path("dst"), old);

    EXPECT_EQ(FA::fileCopy(path("src").c_str(), path("dst").c_str(), false, false, true), Diagnose::SYSRC_OK);
    // The destination is longer than the source and is not cut: its first 10000 bytes are replaced
    // and the other 10000 remain '#'.
    EXPECT_EQ(readAll(path("dst")), source + old.substr(10000));

    EXPECT_EQ(FA::fileCopy(path("src").c_str(), path("dst").c_str(), false, true, false), Diagnose::SYSRC_OK);
    // 20000 bytes left by the first copy and 10000 appended.
    EXPECT_EQ(readAll(path("dst")).size(), 30000u);

    EXPECT_EQ(FA::fileCopy(path("src").c_str(), path("dst").c_str(), true, false, false), EEXIST);
    EXPECT_EQ(FA::fileCopy(path("missing").c_str(), path("new").c_str(), false, false, false), ENOENT);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(FA::fileExists(path("new").c_str()));
    EXPECT_EQ(FA::fileCopy(path("src").c_str(), path("new").c_str(), true, false, false), Diagnose::SYSRC_OK);
    EXPECT_EQ(readAll(path("new")), source);
    EXPECT_EQ(FA::fileCopy(path("src").c_str(), path("nodir/x").c_str(), false, false, false), ENOENT);

    // A destination that another process has locked is not written.
    PythonLockHolder holder(path("dst"));
    ASSERT_TRUE(holder.locked());
    // Needs the holder alive, so this step comes last: its lock on "dst" would also refuse the
    // earlier copies.
    const Diagnose::SysRC rc = FA::fileCopy(path("src").c_str(), path("dst").c_str(), false, false, false);
    EXPECT_TRUE(rc == EAGAIN || rc == EACCES) << rc;
}

TEST_F(Scratch, ACopyCutShortByTheFileSizeLimitNamesTheLimit) {
    writeAll(path("src"), std::string(10000, 's'));
    // The second chunk is written only in part; the rest of it, written
    // again, meets the limit, and the kernel names it.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead,
    // which is the error the copy has to pass on.
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    limited.rlim_cur = 5000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    errno = 0;
    // The result is kept and checked only after the limit is lifted, because the limit holds for
    // the whole process, including files the test framework may write.
    const Diagnose::SysRC rc = FA::fileCopy(path("src").c_str(), path("dst").c_str(), true, false, false);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, EFBIG);
    // What was written before the limit stays in place: the first 5000 of the 10000 bytes. A
    // failed copy does not remove its destination.
    EXPECT_EQ(FA::fileSize(path("dst").c_str()), 5000);
}

// A file copied onto itself, under its own name or another link: the copy
// takes the bytes the file held when it was opened, so appending doubles it
// and writing over leaves it as it was. (The file size limit keeps a copy
// that chases its own end from filling the disk.)
TEST_F(Scratch, ACopyOntoItselfTakesTheFileOnce) {
    const std::string data = "0123456789";
    writeAll(path("self"), data);
    // A hard link gives one file two names, so comparing the paths would not reveal that source
    // and destination are the same.
    ASSERT_EQ(::link(path("self").c_str(), path("alias").c_str()), 0);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // 1 MiB is far above the 40 bytes the file may reach here, so only a copy that never finds its
    // end meets the limit, and then stops with an error.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Diagnose::SysRC appended = FA::fileCopy(path("self").c_str(), path("self").c_str(), false, true, false);
    // Read between the copies because each of them changes the same file: 10 bytes become 20, then
    // 40 through the alias, and the last copy must leave those 40. Cutting the destination first
    // would destroy the source in that last step.
    const std::string afterAppend = readAll(path("self"));
    const Diagnose::SysRC viaAlias = FA::fileCopy(path("alias").c_str(), path("self").c_str(), false, true, false);
    const std::string afterAlias = readAll(path("self"));
    const Diagnose::SysRC over = FA::fileCopy(path("self").c_str(), path("alias").c_str(), false, false, false);
    const std::string afterOver = readAll(path("self"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(appended, Diagnose::SYSRC_OK);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not up to a megabyte of
    // text.
    EXPECT_TRUE(afterAppend == data + data) << afterAppend.size() << " bytes";
    EXPECT_EQ(viaAlias, Diagnose::SYSRC_OK);
    EXPECT_TRUE(afterAlias == data + data + data + data) << afterAlias.size() << " bytes";
    EXPECT_EQ(over, Diagnose::SYSRC_OK);
    EXPECT_TRUE(afterOver == afterAlias) << afterOver.size() << " bytes";
}

TEST_F(Scratch, WritableAndReadOnlyChangeOnlyWhatIsNeeded) {
    struct Case {
        const char* what;
        bool directory;
        mode_t before;
        bool writable; // makeWritable, else makeReadOnly
        // Only the owner's bits move. Making 0444 writable gives 0644; making 0664 read-only gives
        // 0464, with the group still able to write. Read permission is added where it is missing,
        // as 0200 becoming 0400 shows, and a directory also gets the passage bit.
        mode_t after;
        // Tells whether the owner's write bit changed, not whether the mode did: the directory
        // going from 0600 to 0700 reports false because it was writable before, while 0500 to 0700
        // reports true.
        bool changed;
    } const cases[] = {
        {"read-only file made writable", false, 0444, true, 0644, true},
        {"writable file stays", false, 0640, true, 0640, false},
        {"directory without passage", true, 0600, true, 0700, false},
        {"directory without write", true, 0500, true, 0700, true},
        {"writable file made read-only", false, 0664, false, 0464, true},
        {"write-only file made read-only", false, 0200, false, 0400, true},
        {"read-only stays", false, 0444, false, 0444, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = path(numbered("m", n++));
        if (c.directory) {
            ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
        } else {
            writeAll(name, "x");
        }
        // Set explicitly, because the creation mask has a say in the mode a new file or directory
        // gets.
        ASSERT_EQ(::chmod(name.c_str(), c.before), 0);
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the row.
        bool changed = !c.changed;
        const Diagnose::SysRC rc =
            c.writable ? FA::makeWritable(name.c_str(), changed) : FA::makeReadOnly(name.c_str(), changed);
        EXPECT_EQ(rc, Diagnose::SYSRC_OK);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(modeOf(name), c.after);
    }
    bool changed = false;
    EXPECT_EQ(FA::makeWritable(path("missing").c_str(), changed), ENOENT);
    EXPECT_EQ(FA::makeReadOnly(path("missing").c_str(), changed), ENOENT);
}

TEST_F(Scratch, StatusQueriesByName) {
    writeAll(path("file"), "12345");
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);

    struct Case {
        const char* name;
        bool file, directory;
        // -2 marks a size that is not checked, since the size of a directory depends on the file
        // system. -1 is the real failure value. Links are followed, so "link" reports the 5 bytes
        // of its target and "dangling" counts as absent.
        int64_t size;
    } const cases[] = {
        {"file", true, false, 5}, {"dir", false, true, -2}, {"link", true, false, 5},
        {"dangling", false, false, -1}, {"missing", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FA::fileExists(path(c.name).c_str()), c.file);
        EXPECT_EQ(FA::directoryExists(path(c.name).c_str()), c.directory);
        if (c.size != -2) {
            EXPECT_EQ(FA::fileSize(path(c.name).c_str()), c.size);
        }
    }
    errno = 0;
    EXPECT_EQ(FA::fileSize(path("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    ASSERT_EQ(::chmod(path("file").c_str(), 0640), 0);
    EXPECT_EQ(FA::getPermissions(path("file").c_str()), 0640);
    EXPECT_EQ(FA::setPermissions(path("file").c_str(), 07604), Diagnose::SYSRC_OK); // only the low nine bits
    // modeOf would show 07604 if the three upper bits had been passed on.
    EXPECT_EQ(modeOf(path("file")), 0604u);
    // Failure is -1 because 0 is a valid set of permissions.
    EXPECT_EQ(FA::getPermissions(path("missing").c_str()), -1);
    EXPECT_EQ(FA::setPermissions(path("missing").c_str(), 0600), ENOENT);

    struct stat st;
    // The scratch directory serves as the reference: a file created in it lies on the same device.
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    EXPECT_EQ(FA::getDeviceID(path("file").c_str()), static_cast<FA::DeviceID>(st.st_dev));
    // All bits set is the failure value here and for freeSpace, where 0 would be a possible answer
    // for a full disk.
    EXPECT_EQ(FA::getDeviceID(path("missing").c_str()), ~FA::DeviceID(0));
    EXPECT_NE(FA::freeSpace(m_dir.c_str()), ~uint64_t(0));
    EXPECT_EQ(FA::freeSpace(path("missing").c_str()), ~uint64_t(0));

    EXPECT_EQ(FA::fileRename(path("file").c_str(), path("renamed").c_str()), Diagnose::SYSRC_OK);
    EXPECT_EQ(FA::fileDelete(path("renamed").c_str()), Diagnose::SYSRC_OK);
    EXPECT_EQ(FA::fileDelete(path("renamed").c_str()), ENOENT);
    EXPECT_EQ(FA::directoryRemove(path("dir").c_str()), Diagnose::SYSRC_OK);
}

TEST_F(Scratch, ModificationTimesInUtcAndLocalMilliseconds) {
    // POSIX zone strings count westwards, so "XST-2" lies two hours east of UTC, without summer
    // time. Local times are therefore 7200 seconds ahead, whatever the zone of the machine.
    keldor::test::ScopedEnv zone("TZ", "XST-2");
    writeAll(path("t"), "x");
    // 2024-03-05 07:08:09 UTC.
    const time_t when = 1709622489;
    // Access time first, then modification time, both on a whole second, so the expected
    // milliseconds end in 000.
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path("t").c_str(), times), 0);
    EXPECT_EQ(FA::fileModificationTimeUTC(path("t").c_str()), uint64_t(when) * 1000);
    // 1709622489 + 7200 = 1709629689 seconds, so 1709629689000 is expected, against 1709622489000
    // in UTC.
    EXPECT_EQ(FA::fileModificationTime(path("t").c_str()), (uint64_t(when) + 7200) * 1000);
    bool lockError = false;
    const FA::FileDescriptor fd =
        FA::fileOpen(path("t").c_str(), FA::MODE_READ, FA::DEFAULT_ACCESS_RIGHTS, FA::NO_FLAGS, lockError);
    EXPECT_EQ(FA::fileModificationTimeUTC(fd), uint64_t(when) * 1000);
    EXPECT_EQ(FA::fileModificationTime(fd), (uint64_t(when) + 7200) * 1000);
    FA::fileClose(fd);
    errno = 0;
    EXPECT_EQ(FA::fileModificationTime(path("missing").c_str()), 0u);
    EXPECT_EQ(errno, ENOENT);
}

TEST(CreationMask, AllowedRightsFollowTheMaskWithoutChangingIt) {
    // The mask can be read only by setting it, so a temporary value goes in and the old one is put
    // back at once.
    const mode_t mask = ::umask(027);
    ::umask(mask);
    // The rights are those the mask lets through: a mask of 022 gives 0755.
    EXPECT_EQ(FA::getAllowedOpenFileAccessRights(), static_cast<int32_t>(~mask & 0777));
    // Setting the mask again returns the one in force, which shows whether the query above left it
    // as it was.
    const mode_t after = ::umask(mask);
    EXPECT_EQ(after, mask);
}

TEST_F(Scratch, PathCreateMakesEveryMissingDirectory) {
    ASSERT_EQ(::mkdir(path("a").c_str(), 0700), 0);
    // "a" exists already, so only "b" and "c" have to be made. Asking again for a complete path is
    // answered with its own code and not with success.
    EXPECT_EQ(FA::pathCreate(path("a/b/c").c_str()), Diagnose::SYSRC_OK);
    EXPECT_TRUE(FA::directoryExists(path("a/b/c").c_str()));
    EXPECT_EQ(FA::pathCreate(path("a/b/c").c_str()), Diagnose::SYSRC_ALREADY_EXISTS);
    EXPECT_EQ(FA::pathCreate(path("a/b/c/").c_str()), Diagnose::SYSRC_ALREADY_EXISTS);
    EXPECT_EQ(FA::pathCreate(path("x/y/").c_str()), Diagnose::SYSRC_OK);
    EXPECT_TRUE(FA::directoryExists(path("x/y").c_str()));
    // A file in the way: the path cannot exist, which 17 would claim.
    writeAll(path("f"), "x");
    EXPECT_EQ(FA::pathCreate(path("f/g").c_str()), ENOTDIR);
    // The same obstacle one level deeper: "x/f2" is first created as a directory, then replaced by
    // a file, so the walk passes an existing directory before it meets the file.
    EXPECT_EQ(FA::pathCreate(path("x/f2/g").c_str()), Diagnose::SYSRC_OK);
    ASSERT_EQ(::rmdir(path("x/f2/g").c_str()), 0);
    ASSERT_EQ(::rmdir(path("x/f2").c_str()), 0);
    writeAll(path("x/f2"), "x");
    EXPECT_EQ(FA::pathCreate(path("x/f2/g").c_str()), ENOTDIR);
    EXPECT_EQ(FA::pathCreate(""), Diagnose::SYSRC_PATH_NOT_FOUND);
    EXPECT_EQ(FA::pathCreate(nullptr), Diagnose::SYSRC_PATH_NOT_FOUND);

    // Beyond the path limit nothing is created, not even a shortened path.
    const std::string longPath = path("long/" + std::string(600, 'n'));
    EXPECT_EQ(FA::pathCreate(longPath.c_str()), ENAMETOOLONG);
    // A name of 600 characters is also too long for common file systems, but mkdir would report
    // that only after "long" had been made. Its absence shows that the length is checked before
    // anything is created.
    EXPECT_FALSE(FA::directoryExists(path("long").c_str()));
    // Up to the limit it works.
    std::string limit = m_dir + "/";
    while (limit.size() + 100 < FA::PATH_MAX_LENGTH) limit += std::string(99, 'd') + "/";
    // Each round of the loop adds 100 characters, so 1 to 100 are left to fill here. No single
    // name becomes too long for the file system, and only the total length is tested. The scratch
    // path itself has to be shorter than the limit.
    limit += std::string(FA::PATH_MAX_LENGTH - limit.size(), 'e');
    ASSERT_EQ(limit.size(), FA::PATH_MAX_LENGTH);
    EXPECT_EQ(FA::pathCreate(limit.c_str()), Diagnose::SYSRC_OK);
    EXPECT_TRUE(FA::directoryExists(limit.c_str()));
}

// Two creators of one path: a directory the other made between the check
// and the creation is no failure, and whichever returns finds the whole
// path in place.
TEST_F(Scratch, ConcurrentPathCreatesBothFindThePath) {
    for (int round = 0; round < 40; ++round) {
        // A new root for each round, so both creators start with nothing in place. Seventeen
        // levels give them many chances to meet between check and creation.
        const std::string deep = path(numbered("r", round) + "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p");
        // Holds both threads until each has arrived, so that the calls overlap as far as possible.
        std::latch start(2);
        Diagnose::SysRC rc[2] = {-1, -1};
        bool found[2] = {false, false};
        auto create = [&](int i) {
            start.arrive_and_wait();
            rc[i] = FA::pathCreate(deep.c_str());
            // Looked up by the creator itself right after its return. After the join the other
            // thread would have finished the path, and a creator that returned too early would go
            // unnoticed.
            found[i] = FA::directoryExists(deep.c_str());
        };
        // This thread is the second creator. The lambda refers to local variables, so the join has
        // to come before they are read or go out of scope.
        std::thread other(create, 1);
        create(0);
        other.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(rc[i] == Diagnose::SYSRC_OK || rc[i] == Diagnose::SYSRC_ALREADY_EXISTS) << rc[i];
            EXPECT_TRUE(found[i]) << "round " << round << " creator " << i << " returned " << rc[i];
        }
        if (HasFailure()) break;
    }
}

TEST_F(Scratch, DirectoryCreateLeavesOthersOnlyPassage) {
    // With an empty mask the mode seen below is exactly the one the function asks for. The old
    // mask is put back before the checks.
    const mode_t mask = ::umask(0);
    EXPECT_EQ(FA::directoryCreate(path("d").c_str()), Diagnose::SYSRC_OK);
    ::umask(mask);
    EXPECT_EQ(modeOf(path("d")), 0771u);
    EXPECT_EQ(FA::directoryCreate(path("d").c_str()), EEXIST);
}

TEST_F(Scratch, RecursiveRemovalTakesTheTreeButNotWhatLinksPointAt) {
    ASSERT_EQ(FA::pathCreate(path("top/a/b").c_str()), Diagnose::SYSRC_OK);
    ASSERT_EQ(::mkdir(path("outside").c_str(), 0700), 0);
    writeAll(path("outside/keep"), "k");
    writeAll(path("top/f1"), "1");
    writeAll(path("top/a/f2"), "2");
    writeAll(path("top/a/b/f3"), "3");
    // A name with a leading dot has to go as well, or the final removal of "top" would find it not
    // empty; only "." and ".." may be passed over.
    writeAll(path("top/.hidden"), "h");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("top/a/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside/keep").c_str(), path("top/filelink").c_str()), 0);

    EXPECT_EQ(FA::directoryRemoveRecursively(path("top").c_str()), Diagnose::SYSRC_OK);
    EXPECT_FALSE(FA::directoryExists(path("top").c_str()));
    // Both links led here, one through its directory and one directly, so the surviving content
    // shows that the links were removed and not followed.
    EXPECT_EQ(readAll(path("outside/keep")), "k");
    EXPECT_EQ(FA::directoryRemoveRecursively(path("top").c_str()), Diagnose::SYSRC_PATH_NOT_FOUND);
    // An existing file is answered like a missing path, because it is no directory; the later read
    // of "outside/keep" shows that it was left alone.
    EXPECT_EQ(FA::directoryRemoveRecursively(path("outside/keep").c_str()), Diagnose::SYSRC_PATH_NOT_FOUND);
    // A link named as the tree is no directory of its own: what it points
    // at is not emptied.
    ASSERT_EQ(::symlink(path("outside").c_str(), path("toplink").c_str()), 0);
    EXPECT_EQ(FA::directoryRemoveRecursively(path("toplink").c_str()), Diagnose::SYSRC_PATH_NOT_FOUND);
    EXPECT_EQ(readAll(path("outside/keep")), "k");

    // Something that cannot be removed decides through the top directory.
    ASSERT_EQ(FA::pathCreate(path("stuck/inner").c_str()), Diagnose::SYSRC_OK);
    writeAll(path("stuck/inner/f"), "x");
    // Deleting an entry needs write permission on its directory, so "f" stays, then "inner" and
    // "stuck" cannot go because they are not empty. The result is the ENOTEMPTY of the top
    // directory, not the permission error from below. Root is not bound by these permissions,
    // hence the check of the user id.
    ASSERT_EQ(::chmod(path("stuck/inner").c_str(), 0500), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(FA::directoryRemoveRecursively(path("stuck").c_str()), ENOTEMPTY);
        EXPECT_TRUE(FA::fileExists(path("stuck/inner/f").c_str()));
    }
}

TEST_F(Scratch, CurrentDirectoryAndItsLimit) {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ubxc::basic_string<char> dir(ubxc::allocator::internal_global_allocator());
    EXPECT_TRUE(FA::getCurrentDirectory(dir));
    EXPECT_STREQ(dir.c_str(), here);
    // No buffer is no place for the directory (nor for one made on the side).
    for (size_t size : {size_t(0), sizeof here}) {
        errno = 0;
        // The getcwd of glibc allocates a buffer of its own when given none, so passing the null
        // pointer on would look like success.
        EXPECT_FALSE(FA::getCurrentDirectory(nullptr, size)) << size;
        EXPECT_EQ(errno, EINVAL) << size;
    }

    // A current directory longer than the limit is reported as unknown.
    std::string deep = m_dir;
    // Adds 6 × 101 = 606 characters to the scratch path. A shell command makes the directories
    // because pathCreate refuses paths beyond the limit.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(100, 'q');
    keldor::test::runCommand("mkdir -p " + deep);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    // A marker that must survive: a failed query leaves the caller's string as it was.
    dir.assign("unchanged");
    const bool found = FA::getCurrentDirectory(dir);
    char small[8];
    const bool foundSmall = FA::getCurrentDirectory(small, sizeof small);
    // The current directory belongs to the whole process, so it is restored before any result is
    // checked, and the scratch tree is not removed from under it.
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_FALSE(found);
    EXPECT_STREQ(dir.c_str(), "unchanged");
    EXPECT_FALSE(foundSmall);
}

} // namespace
