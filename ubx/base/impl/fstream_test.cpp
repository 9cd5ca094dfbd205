// Tests of the file stream buffer and the input file stream. Reads are
// checked against the same file read with stdio; write calls are counted
// through a packet socket, where every write arrives as one packet.
#include "ubx/fstream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/impl/memory.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace ubxc {
namespace {

using keldor::test::alloc;
using traits = char_traits<char>;

// Opens up the protected virtual operations for the tests.
class TestFilebuf : public basic_filebuf<char> {
public:
    // Takes its buffers from the shared test allocator; the tests that make allocations fail use
    // basic_filebuf with their own allocator instead.
    TestFilebuf() : basic_filebuf<char>(alloc()) {}
    using basic_filebuf<char>::eback;
    using basic_filebuf<char>::egptr;
    using basic_filebuf<char>::gptr;
    using basic_filebuf<char>::overflow;
    using basic_filebuf<char>::underflow;
    using basic_filebuf<char>::showmanyc;
};

class FilebufTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a pipe whose reader is gone would otherwise end the test process; ignored,
        // the signal leaves a failed write that the buffer can report.
        std::signal(SIGPIPE, SIG_IGN);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static void writeFile(const std::string& p, const std::string& content) {
        // Mode wb cuts an existing file to nothing, so tests can reuse a name within their
        // directory.
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // The file from offset on, read with stdio.
    static std::string stdioRead(const std::string& p, long offset = 0) {
        FILE* f = std::fopen(p.c_str(), "rb");
        std::fseek(f, offset, SEEK_SET);
        std::string s;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    }
    // Everything the buffer delivers, in blocks of `block` characters.
    static std::string drain(basic_streambuf<char>& b, streamsize block = 777) {
        std::string s;
        // The default block of 777 does not divide 4096 or 1048576, so requests straddle the ends
        // of buffers and windows.
        std::vector<char> buf(static_cast<size_t>(block));
        streamsize n;
        while ((n = b.sgetn(buf.data(), block)) > 0) s.append(buf.data(), static_cast<size_t>(n));
        return s;
    }
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes on
        // each run. Zero bytes and 0xFF can occur, so a reader that confuses 0xFF with the end of
        // the file would show.
        unsigned x = 12345;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            s[i] = static_cast<char>(x >> 16);
        }
        return s;
    }
    // Must stay declared before dir_, which is initialized from it.
    keldor::test::ScratchDirectory scratch_{"ubx_fstream"};
    const std::string dir_ = scratch_.path();
};

TEST_F(FilebufTest, ReadsLikeStdioInEveryInputMode) {
    // An empty file, sizes one below, at and one above 4096, and a file that needs more than three
    // mapping windows of 1048576 bytes.
    const size_t sizes[] = {0, 1, 10, 4095, 4096, 4097, 3 * 1048576 + 123};
    const int modes[] = {ios_base::in, ios_base::in | ios_base::out, ios_base::in | ios_base::app,
                         ios_base::in | ios_base::out | ios_base::app, ios_base::in | ios_base::binary};
    for (size_t size : sizes) {
        const std::string p = path("r");
        writeFile(p, pattern(size));
        const std::string expected = stdioRead(p);
        for (int mode : modes) {
            TestFilebuf fb;
            ASSERT_NE(fb.open(p.c_str(), static_cast<impl::IosOpenmode>(mode)), nullptr);
            // Appending modes start at the end of the file.
            if ((mode & ios_base::app) != 0) fb.pubseekpos(0);
            EXPECT_TRUE(drain(fb) == expected) << "size " << size << " mode " << mode;
            // The end of the file must be reported again on a further read, not just once.
            EXPECT_EQ(fb.sgetc(), traits::eof());
        }
    }
}

TEST_F(FilebufTest, InAteStartsAtTheEnd) {
    writeFile(path("a"), "content");
    TestFilebuf fb;
    ASSERT_NE(fb.open(path("a").c_str(), ios_base::in | ios_base::ate), nullptr);
    // The file has a size but the position is already at its end, so mapping is declined and the
    // plain read finds nothing.
    EXPECT_EQ(fb.sgetc(), traits::eof());
    // Reaching the end does not block the buffer: a seek leaves input mode and the next read
    // starts afresh.
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekoff(0, ios_base::beg)), 0);
    EXPECT_EQ(drain(fb), "content");
}

TEST_F(FilebufTest, LargeFileThroughMappedWindowsWithSeeks) {
    const std::string p = path("big");
    writeFile(p, pattern(3 * 1048576 + 5000));
    TestFilebuf fb;
    ASSERT_NE(fb.open(p.c_str(), ios_base::in), nullptr);
    char ten[10];
    ASSERT_EQ(fb.sgetn(ten, 10), 10);
    // The window reaches ahead in the file; the position is the read one.
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekoff(0, ios_base::cur)), 10);
    // The position query kept the mapped window, which still has its full size; a real seek would
    // have cleared the areas.
    EXPECT_EQ(fb.egptr() - fb.eback(), 1048576);
    // Reading continues with the eleventh byte. The cast matters because sbumpc() returns bytes as
    // non-negative values, while char may be signed.
    EXPECT_EQ(fb.sbumpc(), static_cast<unsigned char>(stdioRead(p, 10)[0]));

    struct Seek {
        streamoff off;
        impl::IosSeekdir dir;
        streamoff expected;
    };
    // The order matters, because the relative entries start where the previous one ended: 1048573
    // + 5 = 1048578, and then 1048578 - 1048577 = 1.
    const Seek seeks[] = {
        {2 * 1048576 + 7, ios_base::beg, 2 * 1048576 + 7},
        {-100, ios_base::end, 3 * 1048576 + 4900},
        {1048576 - 3, ios_base::beg, 1048576 - 3},
        {5, ios_base::cur, 1048576 + 2}, // relative to the read position inside a window
        {-(1048576 + 1), ios_base::cur, 1},
    };
    for (const Seek& s : seeks) {
        const streamoff got = fb.pubseekoff(s.off, s.dir);
        ASSERT_EQ(got, s.expected) << s.off;
        // Reading on from there agrees with stdio at the same offset.
        char buf[64];
        const streamsize n = fb.sgetn(buf, sizeof buf);
        const std::string want = stdioRead(p, static_cast<long>(s.expected)).substr(0, 64);
        EXPECT_TRUE(std::string(buf, static_cast<size_t>(n)) == want) << s.off;
        // Steps back over what the comparison read, so the next relative entry starts from
        // s.expected again.
        fb.pubseekoff(-n, ios_base::cur);
    }
    // One byte before the start of the file, which has 3 * 1048576 + 5000 bytes. This and the
    // extreme offset below must fail instead of landing somewhere.
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekoff(-(3 * 1048576 + 5001), ios_base::end)), -1);
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekoff(std::numeric_limits<streamoff>::min(), ios_base::end)), -1);
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekpos(3 * 1048576 + 5000)), 3 * 1048576 + 5000);
    EXPECT_EQ(fb.sgetc(), traits::eof());
    // A position beyond the end is allowed, as with lseek; reading there just finds the end of the
    // file.
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekpos(3 * 1048576 + 9000)), 3 * 1048576 + 9000);
    EXPECT_EQ(fb.sgetc(), traits::eof());
}

TEST_F(FilebufTest, PseudoFileAndPipeAreRead) {
    {
        TestFilebuf fb;
        // This file has content but reports size 0, so it cannot be mapped and exercises the
        // fallback to plain reads.
        ASSERT_NE(fb.open("/proc/self/maps", ios_base::in), nullptr);
        const std::string maps = drain(fb);
        ASSERT_GT(maps.size(), 100u);
        // The map lists the running program's path, so the test binary's name must contain this
        // text.
        EXPECT_NE(maps.find("ubx_fstream_test"), std::string::npos);
        // The last line arrived whole, so reading did not stop early.
        EXPECT_EQ(maps.back(), '\n');
    }
    {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const std::string text = pattern(50000);
        TestFilebuf fb;
        // Checked before the writer thread exists, since returning from the test with an unjoined
        // thread would terminate the program.
        if (fb.open(p[0], ios_base::in) == nullptr) {
            ::close(p[0]);
            ::close(p[1]);
            FAIL() << "the pipe's read end did not open";
        }
        // The writer closes its end when done; without that, drain would wait for more data and
        // never see the end.
        std::thread writer([&] {
            const char* s = text.data();
            size_t left = text.size();
            while (left > 0) {
                const ssize_t n = ::write(p[1], s, left);
                if (n <= 0) break;
                // write may accept just part of the data, so the loop continues with the rest.
                s += n;
                left -= static_cast<size_t>(n);
            }
            ::close(p[1]);
        });
        const std::string got = drain(fb, 1000);
        writer.join();
        EXPECT_TRUE(got == text);
        ::close(p[0]);
    }
}

// Does nothing, but has to exist: the default action of SIGUSR1 would end the process, and an
// ignored signal would not interrupt the read.
void onSignal(int) {}

TEST_F(FilebufTest, InterruptedReadDoesNotEndTheInput) {
    // Zeroed flags mean no SA_RESTART, so a blocked read returns with EINTR instead of being
    // resumed by the kernel.
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The signal must hit the thread that reads, so its handle is taken here, before the writer
    // starts.
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i) {
            // The signals go out before anything is written, so they are meant to find the reader
            // waiting in read. A reader that took the interruption for the end of the file would
            // lose both lines.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(reader, SIGUSR1);
        }
        ASSERT_EQ(::write(p[1], "line one\nline two\n", 18), 18);
        ::close(p[1]);
    });
    basic_ifstream<char> in(p[0], alloc());
    basic_string<char> line(alloc());
    getline(in, line, '\n');
    const std::string first = line.c_str();
    getline(in, line, '\n');
    writer.join();
    // Restored after the join, when no further signal can arrive; earlier, a late one would meet
    // the old action.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(first, "line one");
    EXPECT_STREQ(line.c_str(), "line two");
    // The second line ends with its newline, so getline stops there without touching the end of
    // the file.
    EXPECT_TRUE(in.good());
    ::close(p[0]);
}

TEST_F(FilebufTest, ReadErrorIsReportedAsAnError) {
    // A directory opens for reading, but every read of it fails.
    basic_ifstream<char> in(dir_.c_str(), alloc());
    ASSERT_TRUE(in.is_open());
    basic_string<char> line(alloc());
    getline(in, line, '\n');
    // underflow throws on a failed read; the stream catches that and marks itself bad, while the
    // bare buffer below lets the exception through to the caller.
    EXPECT_TRUE(in.bad());
    EXPECT_TRUE(in.fail());

    TestFilebuf fb;
    ASSERT_NE(fb.open(dir_.c_str(), ios_base::in), nullptr);
    EXPECT_THROW(fb.sgetc(), ios_base::failure);
}

// The sending end of a packet socket as a file buffer; each write call
// arrives as one packet.
class PacketSink {
public:
    PacketSink() {
        int sv[2];
        // A SOCK_SEQPACKET socket keeps the boundaries between writes, which a stream socket or a
        // pipe would not.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
        send_ = sv[0];
        recv_ = sv[1];
    }
    ~PacketSink() {
        ::close(send_);
        // closePeer marks the descriptor with -1, so it is not closed a second time here.
        if (recv_ >= 0) ::close(recv_);
    }
    std::vector<size_t> packetSizes() {
        std::vector<size_t> sizes;
        char buf[65536];
        for (;;) {
            // Does not wait: the loop ends when the queue is empty. Received packets are used up,
            // so a call reports just what was written since the previous one.
            const ssize_t n = ::recv(recv_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            sizes.push_back(static_cast<size_t>(n));
        }
        return sizes;
    }
    void closePeer() {
        ::close(recv_);
        recv_ = -1;
    }
    int fd() const { return send_; }

private:
    int send_;
    int recv_;
};

TEST_F(FilebufTest, OutputIsWrittenInWholeBuffers) {
    PacketSink sink;
    TestFilebuf fb;
    ASSERT_NE(fb.open(sink.fd(), ios_base::out), nullptr);
    // The first character finds no put area and is written at once by overflow. The next 4095 fill
    // the area, and the last one joins them in a single write of 4096. These numbers hold for a
    // page size of 4096.
    const std::string text(1 + 4095 + 1, 'w');
    ASSERT_EQ(fb.sputn(text.data(), static_cast<streamsize>(text.size())), static_cast<streamsize>(text.size()));
    EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{1, 4096}));
    fb.sputn("tail", 4);
    // Four characters fit into the put area and stay there until the sync.
    EXPECT_TRUE(sink.packetSizes().empty());
    EXPECT_EQ(fb.pubsync(), 0);
    EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{4}));
}

TEST_F(FilebufTest, UnbufferedWritesEveryCharacter) {
    PacketSink sink;
    TestFilebuf fb;
    // Must come before the first write, because setbuf is ignored once a buffer exists. A null
    // array of size 0 yields a buffer of one character.
    fb.pubsetbuf(nullptr, 0);
    ASSERT_NE(fb.open(sink.fd(), ios_base::out), nullptr);
    fb.sputn("abc", 3);
    EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{1, 1, 1}));
    // Nothing is pending, so the flush succeeds with 0, the value not_eof gives for the
    // end-of-file argument.
    EXPECT_EQ(fb.overflow(traits::eof()), 0);
}

// A caller's array without room for one character cannot hold the
// character that overflow keeps: the buffer writes unbuffered instead and
// never touches the array.
TEST_F(FilebufTest, CallersArrayWithoutRoomWritesUnbuffered) {
    for (streamsize size : {streamsize(0), streamsize(-1), streamsize(-100)}) {
        PacketSink sink;
        TestFilebuf fb;
        char guard[8] = {'g', 'g', 'g', 'g', 'g', 'g', 'g', 'g'};
        // Points into the middle of the guard, so a stray write just before or after the address
        // would change a letter and be noticed.
        fb.pubsetbuf(guard + 4, size);
        ASSERT_NE(fb.open(sink.fd(), ios_base::out), nullptr);
        EXPECT_EQ(fb.sputn("abc", 3), 3) << size;
        EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{1, 1, 1})) << size;
        EXPECT_EQ(std::string(guard, sizeof guard), "gggggggg") << size;
    }
}

TEST_F(FilebufTest, WrittenFileReadsBackAfterASeek) {
    const std::string p = path("w");
    const std::string text = pattern(10000);
    TestFilebuf fb;
    ASSERT_NE(fb.open(p.c_str(), ios_base::in | ios_base::out | ios_base::trunc), nullptr);
    fb.sputn(text.data(), static_cast<streamsize>(text.size()));
    // Reading needs a seek first.
    EXPECT_EQ(fb.underflow(), traits::eof());
    // The seek flushes what is pending and leaves output mode, which allows the reading that was
    // refused a moment ago.
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekpos(0)), 0);
    EXPECT_TRUE(drain(fb) == text);
    EXPECT_TRUE(stdioRead(p) == text);
    // Writing after reading needs one too.
    EXPECT_EQ(fb.overflow('x'), traits::eof());
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekoff(0, ios_base::end)), 10000);
    EXPECT_EQ(fb.sputc('x'), 'x');
    // The x went out at once, as the first character after a seek does, so close has nothing left
    // to write and must still report success.
    EXPECT_NE(fb.close(), nullptr);
    EXPECT_EQ(stdioRead(p), text + "x");
}

// A file opened for appending (app alone, or with in) is opened for writing,
// so the buffer writes to it: at its end, whatever the position.
TEST_F(FilebufTest, AppendModesWriteAtTheEnd) {
    const int modes[] = {ios_base::app, ios_base::in | ios_base::app, ios_base::out | ios_base::app};
    for (int mode : modes) {
        const std::string p = path("app");
        writeFile(p, "old");
        TestFilebuf fb;
        ASSERT_NE(fb.open(p.c_str(), static_cast<impl::IosOpenmode>(mode)), nullptr);
        // The first letter is written immediately and "ew" stays pending, so the seek below also
        // checks that a flush in append mode lands at the end.
        EXPECT_EQ(fb.sputn("new", 3), 3) << "mode " << mode;
        EXPECT_EQ(static_cast<streamoff>(fb.pubseekpos(0)), 0) << "mode " << mode;
        // Although the position was just set to 0, the character lands behind the existing text,
        // giving oldnew! and not !ldnew.
        EXPECT_EQ(fb.sputc('!'), '!') << "mode " << mode;
        EXPECT_NE(fb.close(), nullptr);
        EXPECT_EQ(stdioRead(p), "oldnew!") << "mode " << mode;
    }
}

TEST_F(FilebufTest, DirectionNotOpenedIsRefused) {
    writeFile(path("d"), "data");
    TestFilebuf in;
    ASSERT_NE(in.open(path("d").c_str(), ios_base::in), nullptr);
    // A refusal for the wrong direction does not set error mode, so the read on the next line
    // still works.
    EXPECT_EQ(in.overflow('x'), traits::eof());
    EXPECT_EQ(in.sgetc(), 'd');
    TestFilebuf out;
    ASSERT_NE(out.open(path("e").c_str(), ios_base::out), nullptr);
    EXPECT_EQ(out.underflow(), traits::eof());
    // Not yet in output mode, the buffer answers from the size of the empty file; after the first
    // character is written it answers -1.
    EXPECT_EQ(out.showmanyc(), 0);
    EXPECT_EQ(out.sputc('y'), 'y');
    EXPECT_EQ(out.showmanyc(), -1);
}

TEST_F(FilebufTest, FailedWriteBlocksUntilASeek) {
    TestFilebuf fb;
    fb.pubsetbuf(nullptr, 0);
    // Writes to this device fail for lack of space, although opening it succeeds.
    ASSERT_NE(fb.open("/dev/full", ios_base::out), nullptr);
    EXPECT_EQ(fb.sputc('x'), traits::eof());
    // Both directions are refused in error mode without trying the device again.
    EXPECT_EQ(fb.overflow('y'), traits::eof());
    EXPECT_EQ(fb.underflow(), traits::eof());
    EXPECT_NE(static_cast<streamoff>(fb.pubseekoff(0, ios_base::cur)), -1);
    // Usable again: the next character is tried (and fails on this device).
    EXPECT_EQ(fb.sputc('z'), traits::eof());
}

TEST_F(FilebufTest, CloseReportsAFailedFinalWriteAndReopens) {
    TestFilebuf fb;
    EXPECT_EQ(fb.close(), nullptr);
    // A pipe whose reader goes away after the first character was written.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened first and without blocking, because opening a FIFO for writing
    // waits until a reader exists.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_NE(fb.open(fifo.c_str(), ios_base::out), nullptr);
    const int fd = fb.fd();
    // The p goes out at once while "ending" stays in the buffer, which leaves close with something
    // to write after the reader has gone.
    fb.sputn("pending", 7);
    ::close(reader);
    EXPECT_EQ(fb.close(), nullptr);
    EXPECT_FALSE(fb.is_open());
    // The descriptor no longer exists, so the failed flush did not keep the file from being
    // closed.
    EXPECT_EQ(::fcntl(fd, F_GETFL), -1);
    writeFile(path("again"), "again");
    // The same object opens again, and close has cleared its output mode, so it can now read.
    ASSERT_NE(fb.open(path("again").c_str(), ios_base::in), nullptr);
    EXPECT_EQ(drain(fb), "again");
}

TEST_F(FilebufTest, PutbackInAMappedWindowAndInTheSmallBuffer) {
    const std::string p = path("pb");
    writeFile(p, "abcdefghij");
    TestFilebuf fb;
    ASSERT_NE(fb.open(p.c_str(), ios_base::in), nullptr);
    EXPECT_EQ(fb.sbumpc(), 'a');
    // Putting back a different character leaves the mapped file untouched.
    EXPECT_EQ(fb.sputbackc('Z'), 'Z');
    EXPECT_EQ(fb.sbumpc(), 'Z');
    EXPECT_EQ(fb.sbumpc(), 'b');
    EXPECT_EQ(stdioRead(p), "abcdefghij");

    TestFilebuf start;
    ASSERT_NE(start.open(p.c_str(), ios_base::in), nullptr);
    // Maps the file without consuming anything. The read position is then at the start of the get
    // area, so the putbacks below have no room there and go to the small buffer.
    ASSERT_EQ(start.sgetc(), 'a');
    const char put[] = "12345678";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(start.sputbackc(put[i]), put[i]) << i;
    // The small buffer holds eight characters, and the ninth is refused without disturbing them.
    EXPECT_EQ(start.sputbackc('9'), traits::eof());
    std::string back;
    for (int i = 0; i < 9; ++i) back.push_back(static_cast<char>(start.sbumpc()));
    // The last character put back comes out first; after the eighth, reading returns to the window
    // and its first letter.
    EXPECT_EQ(back, "87654321a");
    // A position query drops what was put back.
    EXPECT_EQ(start.sputbackc('Q'), 'Q');
    EXPECT_EQ(static_cast<streamoff>(start.pubseekoff(0, ios_base::cur)), 1);
    EXPECT_EQ(start.sbumpc(), 'b');
}

TEST_F(FilebufTest, PutbackOverwritesAReadBlock) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Three bytes fit into the pipe without a reader, so this test needs no second thread.
    ASSERT_EQ(::write(p[1], "xyz", 3), 3);
    ::close(p[1]);
    TestFilebuf fb;
    ASSERT_NE(fb.open(p[0], ios_base::in), nullptr);
    EXPECT_EQ(fb.sbumpc(), 'x');
    // A pipe is read into a block and not mapped, so the different character is stored over the x
    // in place.
    EXPECT_EQ(fb.sputbackc('Q'), 'Q');
    EXPECT_EQ(fb.gptr(), fb.eback());
    EXPECT_EQ(drain(fb), "Qyz");
    ::close(p[0]);
}

TEST_F(FilebufTest, InputFileStreamOpensAndReadsLines) {
    basic_ifstream<char> missing(path("none").c_str(), alloc());
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());

    writeFile(path("lines"), "first\nsecond\nthird");
    basic_ifstream<char> in(alloc());
    in.open(path("lines").c_str(), ios_base::in);
    ASSERT_TRUE(in.is_open());
    // Opening a stream that is already open must fail and set failbit, though the file itself
    // exists.
    in.open(path("lines").c_str(), ios_base::in);
    EXPECT_TRUE(in.fail());
    in.close();
    in.open(path("lines").c_str(), ios_base::in);
    // A successful open clears the failbit left by the refused one; close alone is not what is
    // checked here.
    EXPECT_TRUE(in.good());
    basic_string<char> line(alloc());
    std::vector<std::string> lines;
    while (getline(in, line, '\n')) lines.emplace_back(line.c_str());
    // The last line has no newline and is still delivered; the end of the file is reported
    // together with it, and the next getline ends the loop.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());

    // With failbit in the exception mask, a failed open throws from the constructor instead of
    // leaving a stream in a failed state.
    EXPECT_THROW(basic_ifstream<char> masked(path("none").c_str(), ios_base::failbit, alloc()), ios_base::failure);
}

TEST_F(FilebufTest, SeekposToMinusOneFailsAfterFlushing) {
    PacketSink sink;
    TestFilebuf fb;
    ASSERT_NE(fb.open(sink.fd(), ios_base::out), nullptr);
    fb.sputn("abcd", 4);
    EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{1}));
    EXPECT_EQ(static_cast<streamoff>(fb.pubseekpos(-1)), -1);
    // The first character had gone out at once; the other three are flushed by the seek even
    // though its target is then rejected.
    EXPECT_EQ(sink.packetSizes(), (std::vector<size_t>{3}));
}

// Without memory for its buffers the file buffer refuses the character and
// keeps nothing; once memory is back it works.
TEST_F(FilebufTest, AllocationFailureLeavesNothingBehind) {
    writeFile(path("f"), "fine");
    // The first allocation is the internal buffer and the second the external one, so both failure
    // paths of allocate_buffers_ are taken.
    for (uint64_t failing : {uint64_t(1), uint64_t(2)}) {
        keldor::test::FaultAllocator fa;
        {
            basic_filebuf<char> in(fa);
            ASSERT_NE(in.open(path("f").c_str(), ios_base::in), nullptr);
            fa.failAt(failing);
            EXPECT_EQ(in.sgetc(), traits::eof()) << failing;
            // When the second allocation fails, the first block must already have been given back.
            EXPECT_EQ(fa.liveBlocks(), 0u);
            EXPECT_EQ(in.sgetc(), 'f');
            // sgetc did not consume the f, so the whole text is still there after the failed
            // attempt.
            EXPECT_EQ(drain(in), "fine");

            basic_filebuf<char> out(fa);
            ASSERT_NE(out.open(path("g").c_str(), ios_base::out), nullptr);
            fa.failAt(failing);
            EXPECT_EQ(out.sputc('x'), traits::eof()) << failing;
            // The refused x was not kept, and the retry allocates again, so the file ends up with
            // the y alone.
            EXPECT_EQ(out.sputc('y'), 'y');
        }
        // Checked after the inner block, whose end destroys both buffers and returns their memory.
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.foreignFrees(), 0u);
        EXPECT_EQ(stdioRead(path("g")), "y");
    }
}

} // namespace
} // namespace ubxc
