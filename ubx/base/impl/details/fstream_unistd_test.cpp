// Tests of the POSIX file layer of the file stream buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ubx/fstream.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace ubxc::impl {
namespace {

// A fresh directory per test, removed afterwards.
class FileLayerTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_ + "/" + name; }
    void writeFile(const std::string& p, const std::string& content) const {
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
    // -1 stands for a file that cannot be examined, which keeps it apart from an empty one.
    static off_t sizeOf(const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
    }
    keldor::test::ScratchDirectory scratch_{"ubx_file"};
    // Initialised from scratch_, so it has to stay declared after it.
    const std::string dir_ = scratch_.path();
};

IosOpenmode M(int m) { return static_cast<IosOpenmode>(m); }

// Runs each mode against a file of ten bytes and compares what the kernel reports for the
// descriptor with the table, so both the accepted combinations and the refused ones are pinned
// down.
TEST_F(FileLayerTest, OpenModesTable) {
    struct Case {
        int mode;
        bool ok;
        int access;     // O_RDONLY, O_WRONLY or O_RDWR when ok
        bool append;
        bool truncates; // an existing file is emptied
        bool sync;
    };
    // Modes are listed with ate and bin where these should make no difference to the flags. The
    // rows with ok false are combinations that openFlags sends to its default branch.
    const Case cases[] = {
        {_S_app, true, O_WRONLY, true, false, false},
        {_S_in, true, O_RDONLY, false, false, false},
        {_S_in | _S_app, true, O_RDWR, true, false, false},
        {_S_out, true, O_WRONLY, false, true, false},
        {_S_out | _S_app, true, O_WRONLY, true, false, false},
        {_S_in | _S_out, true, O_RDWR, false, false, false},
        {_S_in | _S_out | _S_app, true, O_RDWR, true, false, false},
        {_S_out | _S_trunc, true, O_WRONLY, false, true, false},
        {_S_in | _S_out | _S_trunc, true, O_RDWR, false, true, false},
        {_S_out | _S_sync, true, O_WRONLY, false, true, true},
        {_S_out | _S_bin, true, O_WRONLY, false, true, false},
        {_S_in | _S_bin | _S_ate, true, O_RDONLY, false, false, false},
        {0, false, 0, false, false, false},
        {_S_in | _S_trunc, false, 0, false, false, false},
        {_S_app | _S_trunc, false, 0, false, false, false},
        {_S_out | _S_trunc | _S_sync, false, 0, false, false, false},
        {_S_in | _S_sync, false, 0, false, false, false},
        {_S_trunc, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string p = path("f");
        // Written afresh for each case, because a truncating mode before it may have emptied the
        // file.
        writeFile(p, "0123456789");
        Filebuf_base fb;
        const bool ok = fb.open(p.c_str(), M(c.mode));
        EXPECT_EQ(ok, c.ok) << c.mode;
        if (!ok) {
            EXPECT_FALSE(fb.is_open());
            // A refused mode must fail before the file is opened, or a truncating flag could
            // already have destroyed the ten bytes.
            EXPECT_EQ(sizeOf(p), 10) << c.mode;
            continue;
        }
        const int flags = ::fcntl(fb.get_fd(), F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, c.access) << c.mode;
        EXPECT_EQ((flags & O_APPEND) != 0, c.append) << c.mode;
        EXPECT_EQ((flags & O_DSYNC) != 0, c.sync) << c.mode;
        EXPECT_EQ(::fcntl(fb.get_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.mode;
        EXPECT_EQ(sizeOf(p), c.truncates ? 0 : 10) << c.mode;
        // The mode is stored as requested, with ate and bin still in it, although both are masked
        // out for choosing the flags.
        EXPECT_EQ(fb.o_mode(), c.mode) << c.mode;
        EXPECT_TRUE(fb.regular_file());
        EXPECT_TRUE(fb.should_close());
        // For ate the position must already be at the end: a move by 0 from the current position
        // reports 10.
        if (c.mode == (_S_in | _S_bin | _S_ate)) {
            EXPECT_EQ(fb.seek(0, _S_cur), 10);
        }
        EXPECT_TRUE(fb.close());
    }
}

TEST_F(FileLayerTest, InputDoesNotCreateOutputCreatesWithPermission) {
    Filebuf_base fb;
    EXPECT_FALSE(fb.open(path("missing").c_str(), _S_in));
    EXPECT_FALSE(exists(path("missing")));
    // A fixed mask makes the result independent of the environment. 022 removes write permission
    // for group and others, which 0640 does not grant, so 0640 must arrive unchanged.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(fb.open(path("new").c_str(), _S_out, 0640));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileLayerTest, SecondOpenFailsAndKeepsTheFirst) {
    writeFile(path("a"), "a");
    writeFile(path("b"), "b");
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(path("a").c_str(), _S_in));
    const int fd = fb.get_fd();
    // The refusal must come before any member changes; the read below then still delivers the byte
    // of the first file.
    EXPECT_FALSE(fb.open(path("b").c_str(), _S_in));
    EXPECT_EQ(fb.get_fd(), fd);
    char c = 0;
    EXPECT_EQ(fb.read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_TRUE(fb.close());
    EXPECT_FALSE(fb.close());
    // Closing leaves the old number visible but resets the mode, and the object can be opened
    // again.
    EXPECT_EQ(fb.get_fd(), fd);
    EXPECT_EQ(fb.o_mode(), 0);
    EXPECT_TRUE(fb.open(path("b").c_str(), _S_in));
}

TEST_F(FileLayerTest, AdoptedDescriptor) {
    Filebuf_base bad;
    EXPECT_FALSE(bad.open(-1, _S_in));
    // This number is not negative, so it passes the first check and has to be rejected by fcntl.
    EXPECT_FALSE(bad.open(987654, _S_in));
    const int fd = ::open(path("d").c_str(), O_RDWR | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(fd, _S_in));
    // The caller asked for input only; the stored mode comes from the descriptor's own flags
    // instead.
    EXPECT_EQ(fb.o_mode(), _S_in | _S_out | _S_app);
    EXPECT_FALSE(fb.should_close());
    EXPECT_TRUE(fb.close());
    // Closing the object must leave an adopted descriptor usable, which a successful fcntl shows.
    EXPECT_NE(::fcntl(fd, F_GETFL), -1);
    ::close(fd);
}

TEST_F(FileLayerTest, SeekBoundsAndSizes) {
    writeFile(path("s"), "0123456789");
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(path("s").c_str(), _S_in));
    EXPECT_EQ(fb.file_size(), 10);
    EXPECT_EQ(fb.seek(-1, _S_beg), -1);
    // The file has ten bytes, so -11 from the end lies before its start, while -10 is exactly
    // position 0.
    EXPECT_EQ(fb.seek(-11, _S_end), -1);
    EXPECT_EQ(fb.seek(-10, _S_end), 0);
    EXPECT_EQ(fb.seek(4, _S_beg), 4);
    EXPECT_EQ(fb.seek(2, _S_cur), 6);
    // A direction outside the three known ones takes the default branch of seek.
    EXPECT_EQ(fb.seek(0, static_cast<IosSeekdir>(7)), -1);

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Filebuf_base pipe;
    ASSERT_TRUE(pipe.open(p[0], _S_in));
    EXPECT_FALSE(pipe.regular_file());
    // A pipe has no size and counts as 0, so a seek to -1 from the end is refused by the bounds
    // check, before lseek64 is asked.
    EXPECT_EQ(pipe.file_size(), 0);
    EXPECT_EQ(pipe.seek(-1, _S_end), -1);
    ::close(p[0]);
    ::close(p[1]);

    Filebuf_base maps;
    // The proc file system presents this as a regular file of size 0 although reading it yields
    // text. Code that relies on file_size must not take 0 for the end of the data.
    ASSERT_TRUE(maps.open("/proc/self/maps", _S_in));
    EXPECT_TRUE(maps.regular_file());
    EXPECT_EQ(maps.file_size(), 0);
}

TEST_F(FileLayerTest, MapLeavesTheOffsetAtTheWindowEnd) {
    const size_t page = Filebuf_base::page_size();
    std::string content(page * 3, 'm');
    // Marks the first byte of the second page, so a window that started at a wrong offset would
    // show 'm' instead.
    content[page] = 'X';
    writeFile(path("m"), content);
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(path("m").c_str(), _S_in));
    void* w = fb.mmap(static_cast<streamoff>(page), static_cast<streamoff>(page));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(static_cast<char*>(w)[0], 'X');
    // The window starts at one page and is one page long, so the position must be two pages.
    EXPECT_EQ(fb.seek(0, _S_cur), static_cast<streamoff>(2 * page));
    fb.unmap(w, static_cast<streamoff>(page));
    EXPECT_EQ(fb.mmap(1, 10), nullptr); // not at a page boundary
}

// Does nothing, but must be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a call.
void onSignal(int) {}

// Installs a SIGUSR1 handler without restart, so blocked calls return EINTR.
class InterruptScope {
public:
    InterruptScope() {
        // The empty braces zero sa_flags, which leaves SA_RESTART off.
        struct sigaction sa {};
        sa.sa_handler = &onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old_);
    }
    ~InterruptScope() { sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

TEST_F(FileLayerTest, InterruptedReadIsRepeated) {
    InterruptScope scope;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(p[0], _S_in));
    // Taken on the test thread; inside the lambda pthread_self would name the writer.
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        // The reader is blocked on the empty pipe by now; interrupt it a few
        // times before anything arrives.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(reader, SIGUSR1);
        }
        ASSERT_EQ(::write(p[1], "data", 4), 4);
    });
    char buf[8];
    const ptrdiff_t n = fb.read(buf, sizeof buf);
    writer.join();
    // The three interruptions must stay invisible: the caller sees one read with the four bytes.
    EXPECT_EQ(n, 4);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(FileLayerTest, WriteContinuesShortAndInterruptedWrites) {
    InterruptScope scope;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    Filebuf_base fb;
    ASSERT_TRUE(fb.open(p[1], _S_out));
    std::string text;
    // Running numbers make the text differ all along its length, so lost, repeated or swapped
    // pieces change the result. It is far larger than the pipe, which forces write to go around
    // its loop many times.
    for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ",";
    std::string received;
    const pthread_t writer = pthread_self();
    std::thread reader([&] {
        char buf[1000];
        for (;;) {
            // A signal before each read hits the writer while it is likely to wait for room,
            // giving both short counts and EINTR.
            pthread_kill(writer, SIGUSR1);
            const ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    // The adopted descriptor is not closed by fb. The test has to close the write end before the
    // join, since the reader leaves its loop only at the end of the stream.
    const bool ok = fb.write(text.data(), static_cast<ptrdiff_t>(text.size()));
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_TRUE(ok);
    // Compared as a truth value, so a failure does not print both long strings.
    EXPECT_TRUE(received == text);
}

TEST_F(FileLayerTest, WriteFailureIsReported) {
    Filebuf_base fb;
    // This device opens normally and fails writes with ENOSPC, so the error path runs without
    // filling a disk.
    ASSERT_TRUE(fb.open("/dev/full", _S_out));
    EXPECT_FALSE(fb.write("x", 1));
    EXPECT_TRUE(fb.close());
}

} // namespace
} // namespace ubxc::impl
