// Trace records: chunks handed to the output handler, entry and exit
// records, handler installation and removal.
#include "Grundix/Diagnose/TraceStream.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Timer.hpp"
#include "ubx/base/impl/import.hpp"

namespace {

using namespace Diagnose;

// One doOutput call as the handler saw it. The values are copied out during the call because the
// record they come from is usually destroyed before a test looks at them.
struct Chunk {
    std::string text;
    int32_t index;
    // False for a chunk sent by a full buffer or an explicit flush, true for the one sent when the
    // record ends.
    bool closed;
    TraceLevel level;
    std::string baseName;
    int32_t line;
    uint64_t timestamp;
    // Kept for its address, to tell whether two chunks came from the same record. It must not be
    // dereferenced once that record has gone out of scope.
    const TraceStream* stream;
};

// Records every chunk; answers doOutput with m_accept.
class RecordingHandler : public TraceBaseOutputHandler, public TraceOutputHandler {
public:
    explicit RecordingHandler(ubxc::allocator& a) : TraceBaseOutputHandler(a) {}
    // The raw pointer carries one reference, which a refcounted_handle built from it takes over. A
    // test that goes on using the object after handing that handle away needs addReference()
    // first.
    static RecordingHandler* create() {
        ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
        return ::new (a.allocate(sizeof(RecordingHandler))) RecordingHandler(a);
    }
    bool doOutput(TraceStream& stream, TraceLevel level, const char* text) override {
        // Writers on several threads can be in here at once, and chunks() may be copying the
        // vector meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks.push_back({text, stream.getBufferIndex(), stream.isClosed(), level, stream.getBaseName(),
                            stream.getLineNumber(), stream.getTimestamp(), &stream});
        return m_accept;
    }
    void flush() override { ++m_flushes; }
    // Returns a copy made under the lock, so a test can walk it while writers go on adding chunks.
    std::vector<Chunk> chunks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_chunks;
    }
    std::string joined() {
        std::string all;
        // Walks the copy from chunks(). Locking m_mutex here as well would deadlock, since
        // chunks() takes it and std::mutex is not recursive.
        for (const Chunk& c : chunks()) all += c.text;
        return all;
    }

    // The answer doOutput gives. A stream advances its buffer index only past chunks answered with
    // true.
    std::atomic<bool> m_accept{true};
    std::atomic<int> m_flushes{0};

private:
    std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
};

class GrundixTraceStream : public ::testing::Test {
protected:
    void SetUp() override {
        m_handler = RecordingHandler::create();
        m_handler->addReference(); // the test's own reference
        ubxc::refcounted_handle<TraceBaseOutputHandler> install(m_handler);
        ubxc::refcounted_handle<TraceBaseOutputHandler> previous = TraceBaseOutputHandler::setOutputHandler(install);
        // A valid handle here would mean that an earlier test left its handler installed.
        EXPECT_FALSE(previous.is_valid());
        // The call returns the level it replaces, which TearDown puts back. At Info, Info records
        // are on and Debug records are off, and the tests below rely on both.
        m_level = TRACE_BASIS.setGlobalTraceLevel(Trace_Info);
    }
    void TearDown() override {
        TRACE_BASIS.setGlobalTraceLevel(m_level);
        // The handle receives the reference that the installation held and drops it on return;
        // release() then gives up the one added in SetUp. A test that takes m_handler out must
        // therefore reinstall it with a reference of its own, or the counts no longer match.
        ubxc::refcounted_handle<TraceBaseOutputHandler> removed = TraceBaseOutputHandler::resetOutputHandler();
        m_handler->release();
    }
    RecordingHandler* m_handler = nullptr;
    TraceLevel m_level = Trace_Fatal;
};

// A chunk holds at most 511 characters, and closing the record adds a newline. So 510 characters
// and the newline fill one chunk exactly, 511 push the newline into a second chunk, and 1000 give
// 511 and 490.
TEST_F(GrundixTraceStream, ChunksOfOneRecord) {
    struct Case {
        size_t length;
        std::vector<size_t> chunkLengths; // the last chunk includes the newline
    } cases[] = {
        {3, {4}}, {510, {511}}, {511, {511, 1}}, {1000, {511, 490}}, {1022, {511, 511, 1}}, {0, {1}},
    };
    for (const Case& c : cases) {
        const size_t before = m_handler->chunks().size();
        const std::string text(c.length, 'x');
        {
            // The inner scope matters: the last chunk is sent when the record is destroyed, so the
            // chunks are complete only after the closing brace.
            TraceStream record(TRACE_BASIS, Trace_Info, "dir/file.cpp", 17);
            record << text.c_str();
        }
        std::vector<Chunk> chunks = m_handler->chunks();
        // The handler keeps collecting across the cases, so the chunks of earlier cases are cut
        // off first.
        chunks.erase(chunks.begin(), chunks.begin() + static_cast<long>(before));
        ASSERT_EQ(c.chunkLengths.size(), chunks.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(c.chunkLengths[i], chunks[i].text.size()) << c.length << " chunk " << i;
            EXPECT_EQ(static_cast<int32_t>(i), chunks[i].index);
            EXPECT_EQ(i + 1 == chunks.size(), chunks[i].closed);
            EXPECT_EQ(Trace_Info, chunks[i].level);
            EXPECT_EQ("file.cpp", chunks[i].baseName);
            EXPECT_EQ(17, chunks[i].line);
            // The time belongs to the record, not to the chunk, so the pieces of a split record
            // can be matched by it.
            EXPECT_EQ(chunks[0].timestamp, chunks[i].timestamp);
            joined += chunks[i].text;
        }
        EXPECT_EQ(text + "\n", joined);
    }
}

TEST_F(GrundixTraceStream, ExplicitFlushDeliversEarly) {
    {
        TraceStream record(TRACE_BASIS, Trace_Warning, "f.cpp", 1);
        // endl adds a newline and flushes, which makes the first chunk visible while the record is
        // still open. The index goes on counting after it, so the closing chunk has index 1.
        record << "first" << ubxc::endl;
        EXPECT_EQ(1u, m_handler->chunks().size());
        record << "second";
    }
    std::vector<Chunk> chunks = m_handler->chunks();
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ("first\n", chunks[0].text);
    EXPECT_FALSE(chunks[0].closed);
    EXPECT_EQ("second\n", chunks[1].text);
    EXPECT_EQ(1, chunks[1].index);
    EXPECT_TRUE(chunks[1].closed);
}

TEST_F(GrundixTraceStream, RefusedChunksDoNotCount) {
    m_handler->m_accept = false;
    {
        TraceStream record(TRACE_BASIS, Trace_Info, "f.cpp", 1);
        // With the newline these are 601 characters, offered as chunks of 511 and 90. Both reach
        // the handler, but since it refuses them the second one still reports index 0.
        record << std::string(600, 'y').c_str();
    }
    for (const Chunk& c : m_handler->chunks()) EXPECT_EQ(0, c.index);
    EXPECT_EQ(2u, m_handler->chunks().size());
}

TEST_F(GrundixTraceStream, RecordOffWritesNothing) {
    {
        // Debug is 5 and the topic stands at 3, so the record is off: it takes no timestamp and
        // its stream starts in the bad state, which makes insertions do nothing.
        TraceStream record(TRACE_BASIS, Trace_Debug, "f.cpp", 1); // topic at Info
        EXPECT_FALSE(record.isTraceActive());
        EXPECT_EQ(0u, record.getTimestamp());
        EXPECT_TRUE(record.bad());
        record << "ignored";
    }
    // A topic without a key stays off whatever its level, so even a Fatal record on a FullDebug
    // topic is not written.
    TraceTopic keyless{};
    keyless.setGlobalTraceLevel(Trace_FullDebug);
    {
        TraceStream record(keyless, Trace_Fatal, "f.cpp", 1);
        EXPECT_FALSE(record.isTraceActive());
        record << "ignored";
    }
    keyless.destroy();
    EXPECT_TRUE(m_handler->chunks().empty());
}

// The name starts after the last slash. A backslash separates only when there is no slash at all,
// which is why the mixed path keeps c\d.cpp. A null file name gives an empty base name rather than
// a null pointer.
TEST_F(GrundixTraceStream, BaseNames) {
    struct Case {
        const char* fileName;
        const char* baseName;
    } cases[] = {
        {"a/b/c.cpp", "c.cpp"},   {"a\\b\\c.cpp", "c.cpp"}, {"a\\b/c\\d.cpp", "c\\d.cpp"},
        {"plain.cpp", "plain.cpp"}, {"dir/", ""},           {nullptr, ""},
    };
    for (const Case& c : cases) {
        TraceStream record(TRACE_BASIS, Trace_Info, c.fileName, 1);
        EXPECT_STREQ(c.baseName, record.getBaseName()) << (c.fileName ? c.fileName : "(null)");
    }
}

void tracedFunction(bool fail) {
    // The constructor writes the entry and the destructor the exit, so the exit record also
    // appears when the throw below unwinds this frame.
    TraceEntryExit trace(TRACE_BASIS, Trace_Info, "void tracedFunction(bool)", "Grundix/t.cpp", 5);
    if (fail) throw std::runtime_error("traced failure");
}

TEST_F(GrundixTraceStream, EntryAndExitRecords) {
    tracedFunction(false);
    std::vector<Chunk> chunks = m_handler->chunks();
    // The entry line at once; closing the entry record ends it with its
    // newline; the exit is a record of its own.
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ("Enter void tracedFunction(bool)\n", chunks[0].text);
    EXPECT_FALSE(chunks[0].closed);
    EXPECT_EQ("\n", chunks[1].text);
    EXPECT_TRUE(chunks[1].closed);
    // Equal addresses show that the lone newline closes the entry record and does not start a new
    // one.
    EXPECT_EQ(chunks[0].stream, chunks[1].stream);
    // The elapsed time comes from the real clock and differs from run to run, so the pattern
    // accepts any digits.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        chunks[2].text, "^Exit void tracedFunction\\(bool\\)\\([0-9]+usec\\)\n$"))
        << chunks[2].text;
    EXPECT_EQ(0, chunks[2].index);
    EXPECT_TRUE(chunks[2].closed);
    EXPECT_EQ(5, chunks[2].line);

    // Off: nothing at all.
    {
        TraceEntryExit quiet(TRACE_BASIS, Trace_Debug, "quiet", "q.cpp", 1);
        EXPECT_FALSE(quiet.isActive());
    }
    EXPECT_EQ(3u, m_handler->chunks().size());
}

TEST_F(GrundixTraceStream, ExitWhileExceptionPasses) {
    EXPECT_THROW(tracedFunction(true), std::runtime_error);
    // The expectation is on the joined text and so does not depend on where the chunks are split.
    // A std::runtime_error yields the fixed lines for an unknown exception and throw location, and
    // the prefix becomes ExcExit.
    const std::string all = m_handler->joined();
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        all, "^Enter void tracedFunction\\(bool\\)\n\nExcExit void tracedFunction\\(bool\\)\\([0-9]+usec\\)\n"
             "Unknown pending exception\nThrow location of the exception unknown\n\n$"))
        << all;
}

TEST_F(GrundixTraceStream, ExitAppendedToTheOpenEntryRecord) {
    {
        TraceEntryExit trace(TRACE_BASIS, Trace_Info, "f", "f.cpp", 3);
        // Ending the trace by hand while the entry record is open puts the exit into that record,
        // as its chunk 1. It also makes the trace inactive, so the destructor writes no second
        // exit and the count stays at two.
        trace.traceExit(nullptr, 0, false);
        EXPECT_FALSE(trace.isActive());
    }
    std::vector<Chunk> chunks = m_handler->chunks();
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(chunks[0].stream, chunks[1].stream);
    EXPECT_EQ(1, chunks[1].index);
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(chunks[1].text, "^Exit f\\([0-9]+usec\\)\n$")) << chunks[1].text;
}

// The time fakeClock() reports. It stands still until a test advances it, which makes elapsed
// times exact.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t fakeClock() { return g_fakeNow.load(); }

// The elapsed time is written by the record's own stream: an exit appended
// to the entry record follows the format the writer set on that stream; an
// exit in a record of its own starts from a fresh stream.
TEST_F(GrundixTraceStream, ExitTimeWrittenByTheStream) {
    (void)Grundix::Timer::microTimer(); // installs the real clock first
    // exchange() hands back the function that was installed, so that it can be restored below.
    const Grundix::Timer::MicroTimerFunc realClock = Grundix::Timer::s_fMicroTimer.exchange(&fakeClock);
    g_fakeNow = 1000000;
    {
        TraceEntryExit trace(TRACE_BASIS, Trace_Info, "f", "f.cpp", 3);
        // Calling traceEntry again closes the entry record opened by the constructor and starts a
        // new one, whose stream is returned for setting the format.
        ubxc::basic_ostream<char>& entry = trace.traceEntry(TRACE_BASIS, Trace_Info, "f", "f.cpp", 3);
        entry.setf(ubxc::impl::_S_hex | ubxc::impl::_S_showbase, ubxc::impl::_S_basefield | ubxc::impl::_S_showbase);
        // 0x1234 is 4660, so the hexadecimal and the decimal form of the same interval cannot be
        // mistaken for each other.
        g_fakeNow += 0x1234;
        trace.traceExit(nullptr, 0, false);
    }
    {
        TraceEntryExit trace(TRACE_BASIS, Trace_Info, "g", "g.cpp", 4);
        trace.traceEntry(TRACE_BASIS, Trace_Info, "g", "g.cpp", 4).setf(ubxc::impl::_S_hex, ubxc::impl::_S_basefield);
        // Here the destructor ends the trace. It closes the entry record and writes the exit on a
        // fresh stream, so the hex flag set above has no effect and the time reads 4660.
        g_fakeNow += 0x1234;
    }
    // Restored before the checks, because a failing ASSERT leaves the function at once and later
    // tests would then run on the stopped clock.
    Grundix::Timer::s_fMicroTimer.store(realClock);
    std::vector<Chunk> chunks = m_handler->chunks();
    // Rebuilding the entry closed the first entry record (chunks 0 and 1).
    ASSERT_EQ(9u, chunks.size());
    EXPECT_EQ("Enter f\nExit f(0x1234usec)\n", chunks[2].text + chunks[3].text);
    EXPECT_EQ("Exit g(4660usec)\n", chunks.back().text);
}

TEST_F(GrundixTraceStream, ReplacingTheHandler) {
    RecordingHandler* second = RecordingHandler::create();
    second->addReference();
    ubxc::refcounted_handle<TraceBaseOutputHandler> install(second);
    const int flushesBefore = m_handler->m_flushes.load();
    ubxc::refcounted_handle<TraceBaseOutputHandler> previous = TraceBaseOutputHandler::setOutputHandler(install);
    // Installing takes the reference out of the handle passed in, leaving it empty.
    EXPECT_FALSE(install.is_valid());
    EXPECT_EQ(m_handler, previous.get());
    EXPECT_EQ(2u, m_handler->getRefCount()); // the test's and the returned one
    // Installing flushes the new handler once and leaves the flush count of the old one alone.
    // flushTrace() then reaches the installed handler and brings the count to 2.
    EXPECT_EQ(1, second->m_flushes.load());
    EXPECT_EQ(flushesBefore, m_handler->m_flushes.load());
    TraceStream::flushTrace();
    EXPECT_EQ(2, second->m_flushes.load());
    {
        TraceStream record(TRACE_BASIS, Trace_Info, "f.cpp", 1);
        record << "to the second";
    }
    EXPECT_EQ("to the second\n", second->joined());
    EXPECT_TRUE(m_handler->chunks().empty());

    // Removed: chunks are dropped.
    ubxc::refcounted_handle<TraceBaseOutputHandler> removed = TraceBaseOutputHandler::resetOutputHandler();
    EXPECT_EQ(second, removed.get());
    {
        TraceStream record(TRACE_BASIS, Trace_Info, "f.cpp", 1);
        record << "dropped";
    }
    EXPECT_EQ("to the second\n", second->joined());
    EXPECT_FALSE(TraceBaseOutputHandler::getOutputHandler().is_valid());
    // Drops the reference that came back from the installation; release() then gives up the one
    // the test added for itself.
    removed.reset();
    second->release();

    // Put the fixture's handler back for TearDown.
    m_handler->addReference();
    ubxc::refcounted_handle<TraceBaseOutputHandler> again(m_handler);
    TraceBaseOutputHandler::setOutputHandler(again);
}

// Blocks in doOutput until released.
class BlockingHandler : public RecordingHandler {
public:
    using RecordingHandler::RecordingHandler;
    static BlockingHandler* create() {
        ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
        return ::new (a.allocate(sizeof(BlockingHandler))) BlockingHandler(a);
    }
    // m_inside tells the test that a writer has arrived, m_release lets it go on, and m_left is
    // set as the last step before returning. A removal that waits properly must therefore see
    // m_left as true.
    bool doOutput(TraceStream& stream, TraceLevel level, const char* text) override {
        m_inside = true;
        while (!m_release) std::this_thread::yield();
        const bool accepted = RecordingHandler::doOutput(stream, level, text);
        m_left = true;
        return accepted;
    }
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_left{false};
};

TEST_F(GrundixTraceStream, RemovalWaitsForWritersInsideTheHandler) {
    // Holding the returned handle keeps the fixture's handler referenced while the blocking one is
    // installed.
    ubxc::refcounted_handle<TraceBaseOutputHandler> fixture = TraceBaseOutputHandler::resetOutputHandler();
    BlockingHandler* blocking = BlockingHandler::create();
    ubxc::refcounted_handle<TraceBaseOutputHandler> install(blocking);
    TraceBaseOutputHandler::setOutputHandler(install);

    std::thread writer([] {
        TraceStream record(TRACE_BASIS, Trace_Info, "w.cpp", 1);
        record << "from the writer";
    });
    while (!blocking->m_inside) std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ubxc::refcounted_handle<TraceBaseOutputHandler> old = TraceBaseOutputHandler::resetOutputHandler();
        // The handle old still holds the handler here, so reading its flag is valid even though
        // the test added no reference for itself.
        EXPECT_TRUE(blocking->m_left.load());
        removed = true;
    });
    // Gives the remover time to return too early. If its thread starts late the check below still
    // passes, so the pause cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    blocking->m_release = true;
    writer.join();
    remover.join();
    EXPECT_TRUE(removed.load());

    m_handler->addReference();
    ubxc::refcounted_handle<TraceBaseOutputHandler> again(m_handler);
    TraceBaseOutputHandler::setOutputHandler(again);
}

// There is little to compare here: the test passes when writers and replacements run against each
// other without a crash or a hang.
TEST_F(GrundixTraceStream, ConcurrentWritersAndReplacement) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes while the thread runs; stop is
        // shared by reference and outlives the threads, which are joined below.
        writers.emplace_back([&stop, t] {
            while (!stop) {
                TraceStream record(TRACE_BASIS, Trace_Info, "c.cpp", t);
                record << "writer " << (t == 0 ? "zero" : t == 1 ? "one" : "two");
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        RecordingHandler* h = RecordingHandler::create();
        ubxc::refcounted_handle<TraceBaseOutputHandler> install(h);
        // At the end of each pass old drops the handler just replaced, so handlers go away while
        // writers are active. The first one is the fixture's, which survives through the test's
        // own reference.
        ubxc::refcounted_handle<TraceBaseOutputHandler> old = TraceBaseOutputHandler::setOutputHandler(install);
    }
    stop = true;
    for (std::thread& w : writers) w.join();
    m_handler->addReference();
    ubxc::refcounted_handle<TraceBaseOutputHandler> again(m_handler);
    TraceBaseOutputHandler::setOutputHandler(again);
}

// Writes every chunk to standard error, for the crash test.
class StderrHandler : public TraceBaseOutputHandler, public TraceOutputHandler {
public:
    using TraceBaseOutputHandler::TraceBaseOutputHandler;
    bool doOutput(TraceStream&, TraceLevel, const char* text) override {
        const std::string line = std::string("[trace] ") + text;
        // Prefix and text go out in one unbuffered write, so nothing is left in a buffer when the
        // process aborts. A failed write refuses the chunk.
        return ::write(2, line.data(), line.size()) >= 0;
    }
};

// Runs in the child process of the death test, so the handler and level it changes need no
// restoring.
void crashWithTrace() {
    ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
    ubxc::refcounted_handle<TraceBaseOutputHandler> install(::new (a.allocate(sizeof(StderrHandler))) StderrHandler(a));
    TraceBaseOutputHandler::setOutputHandler(install);
    TRACE_BASIS.setGlobalTraceLevel(Trace_Error);
    Grundix::setDebugBreakActive(false);
    AssertError::triggerAssert("ready", "Grundix/x/Y.cpp", 9);
}

// An empty handle is not a way to remove a handler: it ends the process with SIGABRT. Removal goes
// through resetOutputHandler().
void installEmptyHandler() {
    ubxc::refcounted_handle<TraceBaseOutputHandler> empty;
    TraceBaseOutputHandler::setOutputHandler(empty);
}

TEST(GrundixTraceStreamDeathTest, CrashMessageGoesToTheTrace) {
    // This style runs the test binary anew for the child, which keeps threads started by other
    // tests out of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(crashWithTrace(), ::testing::KilledBySignal(SIGABRT),
                "\\[trace\\] Crash at Grundix/x/Y.cpp:9\n\\[trace\\] Reason:\n(.|\n)*Assertion failed: ready");
    EXPECT_EXIT(installEmptyHandler(), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
