// The trace file against golden text: header, call records of nested
// frames, thread marks, the size limit with its archive and wrap warning,
// the external writer; and the file's creation for its owner only.
#include "Interfaces/KELDOR/impl/trace/TraceWriter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/System/Environment.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;

using keldor::test::alloc;

// Builds the text a newly opened trace file starts with, from the same BuildInfo constants and
// executable name the library uses, so the golden text holds for any build. It ends with a
// newline, so the first record follows directly. The first line, up to PLAINTEXT, goes into files
// only: the external writer's test cuts it off.
std::string header() {
    std::string h = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
                    "<body><PRE><PLAINTEXT>\n";
    h.append(BuildInfo::LIBRARY_VERSION).append("\nSYSTEM: Linux / X64\nBUILD AT: ");
    h.append(BuildInfo::BUILD_DATE).append(" ").append(BuildInfo::BUILD_TIME).append("\nBRANCH: unknown\n");
    h.append("APPLICATION: ").append(System::Environment::getExecutable(false)).append("\n");
    return h;
}

// Formats the pointer through the library's own stream, since a standard stream may write
// addresses, and null above all, in another form than the trace does.
std::string print(const void* p) {
    ubxc::basic_ostringstream<char> s(ubxc::allocator::internal_global_allocator());
    s << p;
    return s.c_str();
}

// The line the writer puts before a record when the writing thread changes. The id is in
// upper-case hexadecimal, so thread 255 gives "--- THREAD FF ---", and the newline in front
// belongs to the mark.
std::string threadMark(long tid) {
    char line[80];
    std::snprintf(line, sizeof line, "\n--- THREAD %X ---\n", static_cast<unsigned>(tid));
    return line;
}

// The process works in another directory for a scope, and returns to its
// own at the scope's end, however the scope ends (a write that throws).
class InDirectory {
public:
    // The old directory is held as an open descriptor, not as a path. If the constructor throws,
    // the destructor does not run, so the descriptor is closed here before the throw.
    explicit InDirectory(const std::string& path) : m_previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_previous < 0 || ::chdir(path.c_str()) != 0) {
            if (m_previous >= 0) ::close(m_previous);
            throw std::runtime_error("cannot work in " + path);
        }
    }
    // A failed return is reported as a test failure and not thrown, because this destructor may
    // itself run while an exception unwinds the scope.
    ~InDirectory() {
        if (::fchdir(m_previous) != 0) ADD_FAILURE() << "the test cannot return to its directory";
        ::close(m_previous);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    int m_previous;
};

// Gives each test its own runtime, connection and scratch directory. The member order matters: the
// runtime keeps its file in dir, and the controller and the connection are built on the runtime,
// so each must be constructed after what it uses and destroyed before it.
class TraceFileTest : public ::testing::Test {
protected:
    keldor::test::ScratchDirectory dir;
    ClientRuntime runtime{dir.path("KELDOR.shm").c_str()};
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, alloc()};

    void SetUp() override { runtime.traceWriter().setFileName(dir.path("trace-%p-%p.txt").c_str()); }
    // AnyTraceEnabled is not a member of the fixture, so it outlives the runtime and would leave
    // tracing on for the next test unless it is reset here.
    void TearDown() override {
        runtime.setExternalTracewriter(nullptr);
        runtime.setTraceOptions("");
        AnyTraceEnabled = false;
    }
    // Both calls are needed: the first sets the runtime's options, the second brings
    // AnyTraceEnabled in line with them, and outer and inner enter a frame only when that flag is
    // set.
    void traceOn(const char* options) {
        runtime.setTraceOptions(options);
        runtime.updateTraceFlags(AnyTraceEnabled);
    }
    // The name that the template from SetUp gives once both %p are replaced, relative to dir. With
    // process id 4711 it is trace-4711-4711.txt.
    std::string fileName() const {
        const std::string pid = std::to_string(::getpid());
        return "trace-" + pid + "-" + pid + ".txt";
    }

    // A traced method with a nested traced call.
    KELDOR_Retcode outer(int argument) {
        CallStackInfoHolder holder;
        CallStackInfo frame;
        // With tracing off, holder.data is never set and no frame is entered, so the method runs
        // and returns its value without leaving a record.
        if (AnyTraceEnabled) {
            holder.data = &frame;
            trace_enter(&connection, frame, "Connection::outer", 1);
        }
        if (AnyTraceEnabled && frame.isActive() && (frame.taskContext()->flags & TRACE_CALL) != 0) {
            if (auto* s = get_tracestream(&frame, TRACE_CALL)) *s << "argument=" << argument << ubxc::endl;
        }
        inner(2);
        // Writes the return record with the value, here "<=KELDOR_OK", in place of the plain "<"
        // of a frame that ends without it, and hands the value on.
        return trace_return(KELDOR_OK, holder, 1);
    }
    // Ends without trace_return, so its exit record is a bare "<". The expected level is 1 when a
    // test calls it directly and 2 below outer; it is checked only while tracing is on.
    void inner(int expectedLevel = 1) {
        CallStackInfoHolder holder;
        CallStackInfo frame;
        if (AnyTraceEnabled) {
            holder.data = &frame;
            trace_enter(static_cast<ConnectionItem*>(&connection), frame, "ConnectionItem::inner", 1);
            EXPECT_EQ(frame.getLevel(), expectedLevel);
        }
        // Asks for the SQL stream, not the call stream: under "d" the line is absent, under "a" it
        // is the only one this method writes.
        if (auto* s = get_tracestream(&connection, TRACE_SQL)) *s << "sql record" << ubxc::endl;
    }
};

TEST_F(TraceFileTest, HeaderRecordsAndThreadMarks) {
    outer(1);  // tracing off: nothing at all
    EXPECT_EQ(dir.read(fileName()), "");
    traceOn("d");
    EXPECT_EQ(outer(7), KELDOR_OK);
    long other = 0;
    // This thread writes without a frame of its own. The join fixes the order of the records and
    // makes the id readable afterwards. The mark depends on a change of writer: the first records
    // carry none, this one does, and so does "back", because the main thread writes again.
    std::thread([&] {
        other = ::syscall(SYS_gettid);
        if (auto* s = get_tracestream(&connection, TRACE_CALL)) *s << "from another thread" << ubxc::endl;
    }).join();
    if (auto* s = get_tracestream(&connection, TRACE_CALL)) *s << "back" << ubxc::endl;
    inner();  // no traced return: an exit record
    const std::string expected = header() +
                                 ">Connection::outer\n"
                                 "argument=7\n"
                                 ">ConnectionItem::inner\n"
                                 "<\n"
                                 "<=KELDOR_OK\n" +
                                 threadMark(other) + "from another thread\n" + threadMark(::syscall(SYS_gettid)) +
                                 "back\n>ConnectionItem::inner\n<\n";
    EXPECT_EQ(dir.read(fileName()), expected);
    struct stat st;
    ASSERT_EQ(::stat(dir.path(fileName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Return records of each kind of value, and the exit record of a method
// left by an exception.
TEST_F(TraceFileTest, ReturnValuesAndExceptions) {
    traceOn("d");
    // Each argument type makes its own instance of the lambda and so picks the trace_return for
    // that type. The frame is entered without asking AnyTraceEnabled. The value 42 names no return
    // code and is written as INVALID(42).
    auto method = [&](const char* scope, auto value) {
        CallStackInfoHolder holder;
        CallStackInfo frame;
        holder.data = &frame;
        trace_enter(&connection, frame, scope, 1);
        return trace_return(value, holder, 1);
    };
    method("A::b", false);
    method("A::i", -5);
    method("A::l", 7L);
    method("A::r", static_cast<KELDOR_Retcode>(42));
    method("A::p", static_cast<int*>(nullptr));
    try {
        CallStackInfoHolder holder;
        CallStackInfo frame;
        holder.data = &frame;
        trace_enter(&connection, frame, "A::throws", 1);
        throw 1;
    } catch (int) {
    }
    // The exception skipped trace_return, yet unwinding must still have taken the frame off the
    // thread's chain; otherwise currentEntry would point to a dead stack object.
    EXPECT_EQ(runtime.getTaskTraceContext()->currentEntry, nullptr);
    EXPECT_EQ(dir.read(fileName()), header() + ">A::b\n<=false\n>A::i\n<=-5\n>A::l\n<=7\n>A::r\n<=INVALID(42)\n>A::p\n<=" +
                                        print(nullptr) + "\n>A::throws\n<\n");
}

// A record that puts the thread's stream into its bad state (here a null
// scope text) loses only itself: the frame's exit record and the thread's
// next records are written (the exit record after the ">" the entry left).
TEST_F(TraceFileTest, FailedRecordDoesNotSilenceTheThread) {
    traceOn("d");
    {
        // No holder is used, so the exit record comes from the frame's own end. The entry got as
        // far as ">" before the null text failed the stream, and its newline is lost, hence "><"
        // on one line.
        CallStackInfo frame;
        trace_enter(&connection, frame, static_cast<const char*>(nullptr), 1);
    }
    inner();
    EXPECT_EQ(dir.read(fileName()), header() + "><\n>ConnectionItem::inner\n<\n");
}

TEST_F(TraceFileTest, SqlAndDistributionRecordsFollowTheirFlags) {
    // "D" switches on distribution but not SQL, so this call of inner leaves nothing in the file;
    // the single "sql record" expected below comes from the call under "a".
    traceOn("D");
    inner();
    EXPECT_EQ(get_tracestream_force(&connection, TRACE_SQL), nullptr);
    EXPECT_NE(get_tracestream_force(&connection, TRACE_DISTRIBUTION), nullptr);
    traceOn("a");
    inner();
    runtime.flushTrace();
    EXPECT_EQ(dir.read(fileName()), header() + "sql record\n");
    traceOn("");
    EXPECT_EQ(get_tracestream_force(&connection, TRACE_SQL), nullptr);
}

// With a header of H bytes, the first two blocks and "y" make H + 6001. Another 3000 would give H
// + 9001, over 8192, so the file becomes the archive and the block opens a new one. There, a
// second block still fits while header and warning take at most 2192 bytes, and a third wraps
// again. Only one archive is kept: the second wrap replaces the first one's.
TEST_F(TraceFileTest, WrapsAtTheMaximumSizeIntoOneArchive) {
    traceOn("d:s8192");
    const std::string block(3000, 'x');
    const std::string name = fileName();
    runtime.write(block.data(), 3000);
    runtime.write(block.data(), 3000);
    const std::string full = dir.read(name);
    runtime.write("y", 1);
    runtime.write(block.data(), 3000);  // passes 8192: first wrap
    EXPECT_EQ(dir.read(name + ".archive"), full + "y");
    EXPECT_EQ(dir.read(name), header() + "\nWarning: Trace wrapped 1 times.\n" + block);
    runtime.write(block.data(), 3000);
    const std::string second = dir.read(name);
    runtime.write(block.data(), 3000);
    EXPECT_EQ(dir.read(name + ".archive"), second);
    EXPECT_EQ(dir.read(name), header() + "\nWarning: Trace wrapped 2 times.\n" + block);
    // A lower maximum than the current size closes the file; the next one
    // starts without warning and the old one becomes the archive.
    runtime.traceWriter().setMaximumSize(100);
    EXPECT_FALSE(runtime.traceWriter().isOpen());
    // The header alone is longer than the new maximum of 100, and still "z" goes into the new file
    // behind it: a fresh file takes its first text without wrapping again.
    runtime.write("z", 1);
    EXPECT_EQ(dir.read(name), header() + "z");
    EXPECT_EQ(dir.read(name + ".archive"), header() + "\nWarning: Trace wrapped 2 times.\n" + block);
}

// A name planted as a symbolic link is moved aside, never written through.
TEST_F(TraceFileTest, NewFileIsTheOwnersOnlyAndNeverFollowsALink) {
    const std::string victim = dir.path("victim");
    { std::FILE* f = std::fopen(victim.c_str(), "w"); std::fputs("keep", f); std::fclose(f); }
    ASSERT_EQ(::symlink(victim.c_str(), dir.path(fileName()).c_str()), 0);
    // With the mask cleared, the mode checked below is the one the writer itself asks for; a
    // strict mask in the environment could otherwise hide a wider one.
    const mode_t old = ::umask(0);
    traceOn("d");
    runtime.write("text", 4);
    ::umask(old);
    EXPECT_EQ(dir.read("victim"), "keep");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link and report the regular file behind
    // it, so the check would pass even if the link were still there.
    ASSERT_EQ(::lstat(dir.path(fileName()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.read(fileName()), header() + "text");
    ASSERT_EQ(::lstat(dir.path(fileName() + ".archive").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TraceFileTest, ExternalWriterGetsHeaderAndTextInPieces) {
    // Static because the writer is a lambda without captures, which can reach only static storage.
    // It is cleared since it keeps its content when the test is repeated in one process.
    static std::vector<std::string> received;
    received.clear();
    runtime.setExternalTracewriter([](const char* text, unsigned long long n) { received.emplace_back(text, n); });
    traceOn("d");
    ubxc::basic_ostream<char>* s = get_tracestream_force(&connection, TRACE_PACKET);
    ASSERT_NE(s, nullptr);  // handed out whatever the flags
    *s << std::string(600, 'L').c_str() << ubxc::endl;
    std::thread([&] { runtime.write("t", 1); }).join();
    // One piece for the header, three for the long record and one for "t". The 600 characters
    // arrive as 256 + 256 + 88, with the newline in the last piece. The "t" comes from another
    // thread but brings no thread mark.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0], header().substr(header().find('\n') + 1));
    EXPECT_EQ(received[1], std::string(256, 'L'));
    EXPECT_EQ(received[2], std::string(256, 'L'));
    EXPECT_EQ(received[3], std::string(88, 'L') + "\n");
    EXPECT_EQ(received[4], "t");
    EXPECT_EQ(dir.read(fileName()), "");
    runtime.setTraceOptions("");
    // While an external writer is set, the forced stream is handed out even with empty options;
    // without one, the same call gives null.
    EXPECT_NE(get_tracestream_force(&connection, TRACE_PACKET), nullptr);
}

// Makes the item's protected error reachable, so that a test can raise errors on it directly.
class Item : public ConnectionItem {
public:
    explicit Item(Connection* c) : ConnectionItem(c) {}
    Error& error() { return m_error; }
};

TEST_F(TraceFileTest, ErrorsReachTheCallAndSqlTrace) {
    Item item(&connection);
    traceOn("d");
    // setRuntimeError is a traced method itself, so the error text stands inside two nested call
    // records, both closed by a bare "<".
    item.error().setRuntimeError(item, KELDOR_ERR_SESSION_NOT_CONNECTED);
    const std::string sqlError = "SQL ERROR  :\n  SQLCODE  : -10821\n  SQLSTATE : \n  MESSAGE  : Session not connected\n";
    EXPECT_EQ(dir.read(fileName()), header() +
                                        ">Error::setRuntimeError\n"
                                        "error=3\n"
                                        ">Error::traceErrorAndEvaluateTraceStopping\n" +
                                        sqlError + "<\n<\n");
    // The SQL trace alone: the error and the reconnect line, no call records.
    traceOn("a");
    item.clearError();
    item.onReconnect();
    EXPECT_EQ(item.assertNotReconnected(), KELDOR_NOT_OK);
    const std::string text = dir.read(fileName());
    const std::string line = "::RECONNECT ERROR SET - assertNotReconnected - ";
    // The file still holds the records written under "d", so the line is searched for. The 27
    // characters between it and the bracketed connection pointer are skipped, not compared.
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    std::string pointer(1, '[');
    pointer.append(print(static_cast<const void*>(&connection))).append("]\n");
    EXPECT_EQ(text.substr(at + line.size() + 27, pointer.size()), pointer);
    EXPECT_EQ(text.substr(at + line.size() + 27 + pointer.size()),
              "SQL ERROR  :\n  SQLCODE  : -10108\n  SQLSTATE : \n  MESSAGE  : Session has been reconnected.\n");
}

// The stop-on-error rule switches the trace off at the configured
// occurrence of its code.
TEST_F(TraceFileTest, StopOnErrorEndsTheTrace) {
    Item item(&connection);
    // The rule reads as code -10821, second occurrence: the first error leaves the flags as they
    // were, the second sets them to 0 and closes the file.
    traceOn("a:e-10821/2");
    item.error().setRuntimeError(item, KELDOR_ERR_SESSION_NOT_CONNECTED);
    EXPECT_EQ(runtime.traceOptions().flags, 0x410u);
    item.error().setRuntimeError(item, KELDOR_ERR_SESSION_NOT_CONNECTED);
    // An error that finds no memory is recorded as the out-of-memory error,
    // which the rule does not count.
    std::string errors;
    for (std::size_t i = 0; i < item.error().getErrorCount(); ++i)
        errors.append(" [").append(item.error().getErrorText(i)).append("]");
    EXPECT_EQ(runtime.traceOptions().flags, 0u) << "the item's errors:" << errors;
    EXPECT_FALSE(runtime.traceWriter().isOpen());
}

// Without a template the stored name is used, relative to the current
// directory at the moment of opening.
TEST_F(TraceFileTest, DefaultNameInTheCurrentDirectory) {
    {
        const InDirectory there(dir.path());
        runtime.traceWriter().setFileName(nullptr);
        traceOn("d");
        runtime.write("x", 1);
        // Tracing ends while the scratch directory is still the current one, before the scope
        // switches back.
        runtime.setTraceOptions("");
    }
    EXPECT_EQ(dir.read("keldortrace-" + std::to_string(::getpid()) + ".prt"), header() + "x");
}

TEST(TraceWriterNames, ProcessIdReplacesEveryPercentP) {
    const std::string pid = std::to_string(::getpid());
    // size is the capacity addPID is told, not the 64 bytes really there. With 4, three characters
    // and the terminator fit, so process id 12345 leaves "123". In "a%d%%p" only the exact pair %p
    // is replaced; "%d" and the single percent sign stay.
    struct Case {
        const char* name;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {"trace-%p-%p.txt", 64, "trace-" + pid + "-" + pid + ".txt"},
        {"a%d%%p", 64, "a%d%" + pid},
        {"%p-cut", 4, pid.substr(0, 3)},
        {"plain", 64, "plain"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Copied through "%s" so that the percent signs in the name are not taken as format
        // directives.
        std::snprintf(buffer, sizeof buffer, "%s", c.name);
        TraceWriter::addPID(buffer, c.size);
        EXPECT_EQ(buffer, c.expected) << c.name;
    }
}

} // namespace
