// Tests of the standard-stream buffer: the output is captured through a
// packet socket put in place of descriptor 1 or 2, so every write call of
// the buffer arrives as one packet.
#include "ubx/std_streambuf.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ubx/base/impl/import.hpp"
#include "ubx/istream.hpp"

namespace ubxc {
namespace {

// Puts the sending end of a packet socket in place of fd until finish().
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        // Text that stdio still holds must reach the real descriptor now, or it would later turn
        // up among the captured packets.
        std::fflush(stdout);
        std::fflush(stderr);
        saved_ = ::dup(fd);
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries; a stream socket could merge two writes into one
        // read.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
        recv_ = sv[0];
        ::dup2(sv[1], fd);
        ::close(sv[1]);
    }
    ~FdCapture() { restore_(); }
    // Restores fd and returns the packets written meanwhile.
    std::vector<std::string> finish() {
        // Putting the old descriptor back also closes the sending end. Packets already queued stay
        // readable, and what the test prints afterwards goes to the real output.
        restore_();
        std::vector<std::string> packets;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::recv(recv_, buf, sizeof buf, MSG_DONTWAIT);
            // Ends the loop when the queue is drained, or at once when breakPeer replaced the
            // socket. MSG_DONTWAIT keeps recv from blocking.
            if (n <= 0) break;
            packets.emplace_back(buf, static_cast<size_t>(n));
        }
        ::close(recv_);
        recv_ = -1;
        return packets;
    }
    // Makes later writes to fd fail (the receiving end is closed).
    void breakPeer() {
        ::close(recv_);
        // Keeps recv_ a valid descriptor for finish() to close. recv fails on it because it is no
        // socket, so finish() returns no packets.
        recv_ = ::open("/dev/null", O_RDONLY);
    }

private:
    void restore_() {
        // Runs in finish() and again in the destructor; saved_ of -1 makes the second call do
        // nothing.
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_;
    int recv_;
};

// A provider that fills the buffer it is given, unlike the next one, which ignores it and returns
// constant text.
const char* prefixP(char* buffer, size_t size) {
    std::snprintf(buffer, size, "P");
    return buffer;
}
const char* prefixLiteral(char*, size_t) { return "LIT"; }

// Installs a prefix provider for one test.
class PrefixScope {
public:
    // The setter returns the provider installed before, which the destructor puts back, so scopes
    // must end in reverse order of their creation.
    explicit PrefixScope(ubxc_extern::import::standard_prefix_function f)
        : old_(ubxc_extern::import::set_standard_prefix(f)) {}
    ~PrefixScope() { ubxc_extern::import::set_standard_prefix(old_); }

private:
    ubxc_extern::import::standard_prefix_function old_;
};

using Packets = std::vector<std::string>;

void put(std_streambuf& b, const std::string& s) { b.sputn(s.data(), static_cast<streamsize>(s.size())); }

TEST(StdStreambufTest, LinesWithAndWithoutPrefix) {
    {
        std_streambuf out(std_streambuf::std_out);
        FdCapture cap(1);
        put(out, "ab\ncd\n");
        const int rc = out.pubsync();
        // The capture ends before the first EXPECT, so that a failure message is printed to the
        // real standard output.
        const Packets p = cap.finish();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(p, (Packets{"ab\n", "cd\n"}));
    }
    {
        PrefixScope scope(&prefixP);
        std_streambuf out(std_streambuf::std_out);
        FdCapture cap(1);
        put(out, "ab\ncd\n");
        out.pubsync();
        // The prefix with its tab is a write of its own, hence two packets for each line.
        EXPECT_EQ(cap.finish(), (Packets{"P\t", "ab\n", "P\t", "cd\n"}));
    }
}

// The provider returns a string literal, so adding the tab in place would write to constant
// memory.
TEST(StdStreambufTest, ProviderTextIsOnlyRead) {
    PrefixScope scope(&prefixLiteral);
    std_streambuf out(std_streambuf::std_out);
    FdCapture cap(1);
    put(out, "x\n");
    out.pubsync();
    EXPECT_EQ(cap.finish(), (Packets{"LIT\t", "x\n"}));
}

// The first sync sends "P\t" and the unfinished "part1 ". The line stays open, so "part2\n"
// follows without a prefix; its newline makes "next" start with one.
TEST(StdStreambufTest, ContinuedLineGetsOnePrefix) {
    PrefixScope scope(&prefixP);
    std_streambuf out(std_streambuf::std_out);
    FdCapture cap(1);
    put(out, "part1 ");
    out.pubsync();
    put(out, "part2\nnext");
    out.pubsync();
    EXPECT_EQ(cap.finish(), (Packets{"P\t", "part1 ", "part2\n", "P\t", "next"}));
}

// 3001 characters pass through a put area of 1024: two full pieces without a newline, then 3001 -
// 2048 = 953 characters, which are 952 'z' and the newline. Only the first piece gets a prefix.
TEST(StdStreambufTest, LongLineGoesOutInPieces) {
    PrefixScope scope(&prefixP);
    std_streambuf out(std_streambuf::std_out);
    FdCapture cap(1);
    const std::string line(3000, 'z');
    put(out, line + "\n");
    out.pubsync();
    const Packets p = cap.finish();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], "P\t");
    EXPECT_EQ(p[1], std::string(1024, 'z'));
    EXPECT_EQ(p[2], std::string(1024, 'z'));
    EXPECT_EQ(p[3], std::string(952, 'z') + "\n");
}

// The put area holds two characters: 'c' finds it full, so the prefix and "ab" go out and 'c'
// stays. In the second capture the newline joins it and sync sends "c\n" as the rest of the line.
TEST(StdStreambufTest, ErrorHoldsTwoCharacters) {
    PrefixScope scope(&prefixP);
    std_streambuf err(std_streambuf::std_err);
    FdCapture cap(2);
    put(err, "abc");
    const Packets before = cap.finish();
    EXPECT_EQ(before, (Packets{"P\t", "ab"}));
    FdCapture cap2(2);
    put(err, "\n");
    err.pubsync();
    EXPECT_EQ(cap2.finish(), (Packets{"c\n"}));
}

TEST(StdStreambufTest, NulCharactersAreDroppedAlone) {
    PrefixScope scope(&prefixP);
    std_streambuf out(std_streambuf::std_out);
    FdCapture cap(1);
    // The length 8 is needed, since construction from the literal alone would stop at the embedded
    // NUL.
    put(out, std::string("abc\0def\n", 8));
    out.pubsync();
    EXPECT_EQ(cap.finish(), (Packets{"P\t", "abcdef\n"}));
}

TEST(StdStreambufTest, OverflowOfEofAndInputDirection) {
    std_streambuf out(std_streambuf::std_out);
    FdCapture cap(1);
    EXPECT_EQ(out.sputc('\0'), 0); // stored, not written
    const Packets p = cap.finish();
    EXPECT_TRUE(p.empty());

    std_streambuf in(std_streambuf::std_in);
    EXPECT_EQ(in.pubsync(), 0);
    // An input buffer has no put area, so sputc ends in overflow, which refuses.
    EXPECT_EQ(in.sputc('x'), char_traits<char>::eof());
}

TEST(StdStreambufTest, FailedWriteIsReportedAndOutputStaysPending) {
    // Writing to a socket whose peer is closed raises SIGPIPE, which would end the process.
    // Ignored, the write returns an error that sync can report.
    std::signal(SIGPIPE, SIG_IGN);
    std_streambuf out(std_streambuf::std_out);
    {
        FdCapture cap(1);
        cap.breakPeer();
        put(out, "kept\n");
        const int rc = out.pubsync();
        cap.finish();
        EXPECT_EQ(rc, -1);
    }
    // The same buffer now meets a working descriptor. The failed sync kept the line at the front
    // of the area, so a second sync delivers it once and whole.
    FdCapture cap(1);
    const int rc = out.pubsync();
    EXPECT_EQ(cap.finish(), (Packets{"kept\n"}));
    EXPECT_EQ(rc, 0);
}

// The buffer is destroyed while the capture is active, so a flush in its destructor would show up
// as a packet.
TEST(StdStreambufTest, DestroyingWritesNothing) {
    FdCapture cap(1);
    {
        std_streambuf out(std_streambuf::std_out);
        put(out, "pending\n");
    }
    EXPECT_TRUE(cap.finish().empty());
}

// Does nothing, but a handler must be installed: SIGUSR1 would otherwise end the process, and if
// ignored it would not interrupt the write.
void onSignal(int) {}

// A write into a pipe that a slow reader drains while signals interrupt the
// writer: every byte must arrive, in order.
TEST(StdStreambufTest, InterruptedAndShortWritesAreContinued) {
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: the blocked write returns early
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);

    int pfd[2];
    ASSERT_EQ(::pipe(pfd), 0);
    ::fcntl(pfd[1], F_SETPIPE_SZ, 4096);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(pfd[1], 1);
    ::close(pfd[1]);

    std::string text;
    // Numbered lines make a lost, repeated or misplaced piece visible. The text far exceeds the
    // pipe size asked for above, so the writer has to wait for the reader.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string received;
    // Taken on the test's thread, so that the reader's signals hit the thread that writes and not
    // the reader's own read.
    const pthread_t writer = pthread_self();
    std::thread reader([&] {
        char buf[512];
        for (;;) {
            // Slow reads keep the pipe full, so the writer blocks and the
            // signal interrupts it.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            pthread_kill(writer, SIGUSR1);
            const ssize_t n = ::read(pfd[0], buf, sizeof buf);
            // read returns 0 only once all writing ends are closed, which happens when descriptor
            // 1 is restored below.
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    std_streambuf out(std_streambuf::std_out);
    put(out, text);
    const int rc = out.pubsync();
    ::dup2(saved, 1);
    ::close(saved);
    // The join must follow the restoring of descriptor 1. Before that the pipe still has a writer,
    // and the reader would never see its end.
    reader.join();
    ::close(pfd[0]);
    // The old action comes back only after the join, because the reader may send SIGUSR1 up to its
    // last round.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(StdStreambufTest, ReadsStandardInputInBlocks) {
    int pfd[2];
    ASSERT_EQ(::pipe(pfd), 0);
    const int saved = ::dup(0);
    ::dup2(pfd[0], 0);
    ::close(pfd[0]);
    const std::string text = std::string(1500, 'q') + "end";
    // The 1503 bytes are written before anyone reads, so they must fit into the pipe. Closing the
    // writing end afterwards gives the reader an end of input.
    ASSERT_EQ(::write(pfd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pfd[1]);
    std_streambuf in(std_streambuf::std_in);
    std::string got;
    // The get area is empty, so in_avail goes through showmanyc, which reads the first block of
    // 1024. The loop takes these and then the other 479 characters.
    EXPECT_EQ(in.in_avail(), 1024);
    for (int c = in.sbumpc(); c != char_traits<char>::eof(); c = in.sbumpc()) got.push_back(static_cast<char>(c));
    EXPECT_EQ(in.sgetc(), char_traits<char>::eof());
    EXPECT_EQ(in.in_avail(), -1);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(got, text);
}

// Checks that neither constructing an Init nor calling sync_with_stdio(false) changes the two
// static members.
TEST(StdStreambufTest, InitHasNothingToDo) {
    EXPECT_EQ(ios_base::Init::s_refcount_, 0);
    EXPECT_TRUE(ios_base::Init::s_synced_with_stdio_);
    { ios_base::Init init; }
    EXPECT_TRUE(ios_base::sync_with_stdio(false)) << "the standard streams stay synchronised";
    EXPECT_EQ(ios_base::Init::s_refcount_, 0);
    EXPECT_TRUE(ios_base::Init::s_synced_with_stdio_);
}

TEST(StandardStreamsTest, ProcessWideStreamsOverTheStandardDescriptors) {
    basic_ostream<char>* out = getStandardOutput();
    basic_ostream<char>* err = getStandardError();
    basic_istream<char>* in = getStandardInput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(getStandardOutput(), out) << "one stream for the process";
    EXPECT_EQ(getStandardError(), err);
    EXPECT_EQ(getStandardInput(), in);
    EXPECT_NE(out, err);
    EXPECT_TRUE(out->good());
    EXPECT_EQ(out->exceptions(), ios_base::goodbit);
    EXPECT_EQ(out->tie(), nullptr);
    EXPECT_EQ(err->tie(), nullptr);
    EXPECT_EQ(in->tie(), out) << "reading standard input flushes standard output first";
    EXPECT_NE(dynamic_cast<std_streambuf*>(out->rdbuf()), nullptr);
    EXPECT_NE(dynamic_cast<std_streambuf*>(in->rdbuf()), nullptr);

    FdCapture captureOut(1);
    FdCapture captureErr(2);
    *out << "to out " << 42 << endl;
    *err << "to err" << endl;
    // The text and the number gather in the put area until endl flushes, so the whole line is one
    // packet.
    EXPECT_EQ(captureOut.finish(), (Packets{"to out 42\n"}));
    const Packets errPackets = captureErr.finish();
    std::string errText;
    // The tiny put area splits this text over several packets, so they are joined before
    // comparing.
    for (const std::string& p : errPackets) errText += p;
    EXPECT_EQ(errText, "to err\n");
    EXPECT_GT(errPackets.size(), 1u) << "standard error holds at most two characters";
}

TEST(StandardStreamsTest, ReadingInputFlushesOutputFirst) {
    int pfd[2];
    ASSERT_EQ(::pipe(pfd), 0);
    const int saved = ::dup(0);
    ::dup2(pfd[0], 0);
    ::close(pfd[0]);
    // The space after 17 ends the number, so the extraction need not read on to the end of input.
    ASSERT_EQ(::write(pfd[1], "17 ", 3), 3);
    ::close(pfd[1]);

    FdCapture capture(1);
    basic_ostream<char>& out = *getStandardOutput();
    // Neither a newline nor a flush follows, so only the tie of the input stream can send the
    // prompt before the read.
    out << "number? ";
    int n = 0;
    *getStandardInput() >> n;
    out << "seen";
    const Packets beforeFlush = capture.finish();
    // Sends the pending "seen" to the real output. The stream serves the whole process, so the
    // text would otherwise appear in a later capture.
    out.flush();
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(n, 17);
    EXPECT_EQ(beforeFlush, (Packets{"number? "})) << "the prompt went out before the read, the rest is pending";
}

} // namespace
} // namespace ubxc
