// A reply's errors, written by the test server's codec, read into an item's
// error object: texts in CESU-8 or UTF-8, ignored warnings, several entries at
// once, an error segment without errors, the stop-on-error count and the
// SQL trace; which errors end the session, also when a shortage keeps the
// server's error from being stored.
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestErrorOwner.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

using keldor::test::alloc;

// Turns codec expressions into reply bytes and checks what the client records from them. Most
// tests build a segment with errorSegment() and hand it to read(), which encodes it, validates the
// packet and runs getSQLError() with a ReplyErrors sink over the fixture's error; they then look
// at that error and at runtime.counted. Both outlive a read, so a test that loops over cases
// through read() clears the error before each one. The two tests on ending a request or a session
// need the segment itself, and so repeat the encoding and validation.
class ReplyErrorsTest : public ::testing::Test {
protected:
    keldor::test::ScratchDirectory dir;
    // The order of these members matters: the controller is built from the runtime, the connection
    // from both, and the error takes its spinlock from the runtime. Destruction runs the other
    // way, so the directory, declared first, outlasts the runtime whose trace writer may have a
    // file in it.
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, alloc()};
    Error error{runtime.createSpinlock(alloc()), alloc()};
    // read() passes this array with a literal count of 2, so the two must change together.
    const int ignored[2] = {596, 597};

    // Runs before the members are destroyed, so the trace options a test has set are withdrawn
    // while the runtime and the scratch directory still exist.
    void TearDown() override {
        runtime.setTraceOptions("");
        runtime.updateTraceFlags(AnyTraceEnabled);
    }

    // Reads the first segment of a reply whose segments the codec writes from
    // `segments` (a list expression), with CESU-8 single errors when asked.
    bool read(const std::string& segments, bool cesu8 = false) {
        // The packet below gets a pointer to this buffer, so the bytes must stay unchanged until
        // getSQLError() has returned.
        bytes = keldor::test::wireBytes("wire.encode_packet(wire.Packet(" + segments + "))");
        Communication::Protocol::ReplyPacket packet(reinterpret_cast<RawPacket*>(bytes.data()));
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(packet.validate(static_cast<unsigned>(bytes.size())));
        ReplyErrors sink(error, connection, ReplyErrorSettings{ignored, 2, cesu8});
        return KELDOR::ReplySegment(packet.GetFirstSegment()).getSQLError(sink, alloc());
    }
    std::vector<unsigned char> bytes;
};

// The count is written into the part as given and is not derived from the entries, so the caller
// must keep them in step. For example, errorSegment("b''", 0) gives a part that holds no bytes and
// announces no entries.
std::string errorSegment(const std::string& entries, int count) {
    return "[wire.Segment(wire.SegmentKind.Error, [wire.Part(6, " + entries + ", " + std::to_string(count) + ")])]";
}

TEST_F(ReplyErrorsTest, OneErrorIsRecordedInItsEncodingAndCounted) {
    // The text holds U+1F600 as the surrogates D83D and DE00, which Python encodes only with
    // surrogatepass, three bytes each: ED A0 BD ED B8 80. Read as CESU-8, the pair is joined into
    // the four bytes F0 9F 98 80, so with the leading 'a' seven bytes become five.
    EXPECT_TRUE(read(errorSegment("wire.encode_error(259, 'a\\ud83d\\ude00'.encode('utf-8', 'surrogatepass'),"
                                  " sqlstate='42S02', position=300)",
                                  1),
                     true));
    SCOPED_TRACE(keldor::test::recordedErrors(error));
    ASSERT_EQ(error.getErrorCount(), 1u);
    EXPECT_EQ(error.getErrorCode(), 259);
    EXPECT_STREQ(error.getErrorText(), "a\xF0\x9F\x98\x80");
    EXPECT_STREQ(error.getSQLState(), "42S02");
    EXPECT_EQ(error.getSeverity(), KELDOR_ERROR_SEVERITY_ERROR);
    ErrorDetailsHandle details = error.getErrorDetails();
    ASSERT_TRUE(details.is_valid());
    EXPECT_EQ(details->front().getPosition(), 300);
    EXPECT_EQ(runtime.counted, std::vector<int>{259});
}

TEST_F(ReplyErrorsTest, EveryEntryIsReadInTheSessionsTextForm) {
    // One entry or several, the texts come in one form: with CESU-8 each
    // becomes UTF-8 (a malformed part U+FFFD); otherwise they stand as sent.
    const std::string pair = "'\\ud83d\\ude00'.encode('utf-8', 'surrogatepass')";
    // Adding the encoded entries puts them back to back in one part. The second text carries only
    // the high surrogate ED A0 BD: in CESU-8 mode it turns into EF BF BD and the '!' behind it
    // survives, while in UTF-8 mode the same three bytes come back untouched.
    const std::string entries = "wire.encode_error(259, b'a' + " + pair +
                                ") + wire.encode_error(260, b'b\\xed\\xa0\\xbd!', level=0)";
    const struct {
        const char* what;
        std::string segment;
        bool cesu8;
        std::vector<std::string> texts;
    } cases[] = {
        {"one entry in CESU-8", errorSegment("wire.encode_error(259, b'a' + " + pair + ")", 1), true,
         {"a\xF0\x9F\x98\x80"}},
        {"several entries in CESU-8", errorSegment(entries, 2), true, {"a\xF0\x9F\x98\x80", "b\xEF\xBF\xBD!"}},
        {"several entries in UTF-8", errorSegment(entries, 2), false,
         {"a\xED\xA0\xBD\xED\xB8\x80", "b\xED\xA0\xBD!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries add up in the error, so without this the count and the texts of a case would
        // include those of the cases before it.
        error.clear();
        EXPECT_TRUE(read(c.segment, c.cesu8));
        SCOPED_TRACE(keldor::test::recordedErrors(error));
        std::vector<std::string> texts;
        if (ErrorDetailsHandle list = error.getErrorDetails(); list.is_valid())
            for (const ErrorDetails& d : *list) texts.emplace_back(d.getMessage().c_str(), d.getMessage().size());
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(error.getErrorCount(), c.texts.size());
    }
}

// The return value of read() and the recorded entries are checked apart because they can differ: a
// single ignored warning gives false, but two ignored warnings in one part give true although
// nothing is recorded. An ignored entry is not counted either, so the expected counted codes equal
// the recorded ones in every case.
TEST_F(ReplyErrorsTest, EntriesAreRecordedUnlessTheyAreIgnoredWarnings) {
    const struct {
        const char* what;
        std::string entries;
        int count;
        bool isError;
        std::vector<int> codes;
        std::vector<int> counted;
        int currentLevel;  // -1: no current error
    } cases[] = {
        {"one ignored warning", "wire.encode_error(596, 'w', level=0, sqlstate='01000')", 1, false, {}, {}, -1},
        {"one warning", "wire.encode_error(100, 'Row not found', level=0, sqlstate='02000')", 1, true, {100}, {100},
         ErrorLevel_Warning},
        {"several, an ignored warning among them",
         "wire.encode_error(596, 'w', level=0) + wire.encode_error(7, 'f', level=2, sqlstate=b'')"
         " + wire.encode_error(-3, 'e', level=1)",
         3, true, {7, -3}, {7, -3}, ErrorLevel_FatalError},
        {"several ignored warnings", "wire.encode_error(596, 'w', level=0) + wire.encode_error(597, 'v', level=0)",
         2, true, {}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        error.clear();
        // The runtime lives for the whole test, so its list of counted codes has to be emptied for
        // each case as well.
        runtime.counted.clear();
        const bool isError = read(errorSegment(c.entries, c.count));
        SCOPED_TRACE(keldor::test::recordedErrors(error));
        EXPECT_EQ(isError, c.isError);
        std::vector<int> codes;
        // With nothing recorded the details handle is invalid and must not be dereferenced; codes
        // then stays empty, which is what the ignored cases expect.
        if (ErrorDetailsHandle list = error.getErrorDetails(); list.is_valid())
            for (const ErrorDetails& d : *list) codes.push_back(d.getErrorCode());
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(runtime.counted, c.counted);
        // A new sink with default settings shows that the current error is found in the error
        // object and not in the sink that read() used.
        ReplyErrors sink(error, connection, ReplyErrorSettings{});
        int code = 0;
        ErrorLevelEnum level = ErrorLevel_Error;
        // The current error is the first one recorded, not the first one sent or the last. Of 596,
        // 7 and -3 the ignored 596 drops out, so code 7 with its fatal level is expected although
        // -3 follows it.
        EXPECT_EQ(sink.currentError(code, level), c.currentLevel >= 0);
        if (c.currentLevel >= 0) {
            EXPECT_EQ(code, c.codes.front());
            EXPECT_EQ(int(level), c.currentLevel);
        }
    }
}

// The segment's kind announces an error but there is no part to read one from. The client then
// records an error of its own and still returns true, so the reply does not pass for a success.
TEST_F(ReplyErrorsTest, AnErrorSegmentWithoutErrorsIsAClientError) {
    EXPECT_TRUE(read("[wire.Segment(wire.SegmentKind.Error, [])]"));
    EXPECT_EQ(error.getErrorCode(), -10916);
    EXPECT_STREQ(error.getErrorText(), "Internal Error: Error signalled but no message returned from server");
}

TEST_F(ReplyErrorsTest, TheErrorGoesToTheSqlOrDebugTraceAndItsCodeCanStopTheTrace) {
    const struct {
        const char* options;
        bool traced;
    } cases[] = {{"a", true}, {"c", true}, {"p", false}};
    runtime.stopCode = 259;
    int file = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Each case writes to a file of its own. In a shared file the last case, which expects no
        // SQL form, would find the text left by the two before it.
        const std::string name = "trace" + std::to_string(++file) + ".txt";
        runtime.traceWriter().setFileName(dir.path(name.c_str()).c_str());
        runtime.setTraceOptions(c.options);
        runtime.updateTraceFlags(AnyTraceEnabled);
        error.clear();
        EXPECT_TRUE(read(errorSegment("wire.encode_error(259, 'no table', sqlstate='42S02')", 1)));
        SCOPED_TRACE(keldor::test::recordedErrors(error));
        // The file is read back next, so what the trace still buffers has to be written out first.
        runtime.flushTrace();
        const std::string sqlForm = "SQL ERROR  :\n  SQLCODE  : 259\n  SQLSTATE : 42S02\n  MESSAGE  : no table\n";
        EXPECT_EQ(dir.read(name).find(sqlForm) != std::string::npos, c.traced);
    }
    // One stop for each of the three cases, including "p", whose file lacks the SQL form: the stop
    // code works without the error being written in that form.
    EXPECT_EQ(runtime.stops, 3);
}

// Which segments end what the request asked for: any entry above warning
// level, or entries that cannot be read; warnings alone do not.
TEST_F(ReplyErrorsTest, OnlyAnErrorAboveWarningLevelEndsTheRequest) {
    const std::string warning = "wire.encode_error(1000, 'w', level=0)";
    const std::string failure = "wire.encode_error(259, 'e')";
    struct Case {
        const char* name;
        std::string segments;
        bool ends;
    };
    // The slice [:10] keeps ten bytes of an entry while the part still announces one, so it cannot
    // be read. An error part with no entry also ends the request, whereas a reply segment without
    // an error part does not.
    const Case cases[] = {
        {"no error part", "[wire.Segment(wire.SegmentKind.Reply, [])]", false},
        {"one warning", errorSegment(warning, 1), false},
        {"two warnings", errorSegment(warning + " + " + warning, 2), false},
        {"one error", errorSegment(failure, 1), true},
        {"a warning, then an error", errorSegment(warning + " + " + failure, 2), true},
        {"an entry cut short", errorSegment(warning + "[:10]", 1), true},
        {"no entry", errorSegment("b''", 0), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bytes = keldor::test::wireBytes("wire.encode_packet(wire.Packet(" + k.segments + "))");
        Communication::Protocol::ReplyPacket packet(reinterpret_cast<RawPacket*>(bytes.data()));
        ASSERT_TRUE(packet.validate(static_cast<unsigned>(bytes.size())));
        EXPECT_EQ(k.ends, reportsErrorAboveWarning(packet.GetFirstSegment()));
    }
}

// The current error ends the session when it is fatal. An error that could
// not be stored reads as fatal, yet a shortage of the client ends no
// session: then the server's entries decide, any fatal one among them.
TEST_F(ReplyErrorsTest, OnlyAFatalEntryOfTheServerEndsTheSession) {
    const std::string warning = "wire.encode_error(1000, 'w', level=0)";
    const std::string failure = "wire.encode_error(259, 'e')";
    const std::string fatal = "wire.encode_error(7, 'f', level=2)";
    struct Case {
        const char* name;
        std::string segment;
        bool endsStored;
        bool endsUnstored;
    };
    // Only the last case differs between the two columns. Stored, the current error is the first
    // entry, warning 1000, so the session goes on; not stored, the server's entries are searched
    // and the fatal 7 behind the warning ends it.
    const Case cases[] = {
        {"one warning", errorSegment(warning, 1), false, false},
        {"one error", errorSegment(failure, 1), false, false},
        {"one fatal error", errorSegment(fatal, 1), true, true},
        {"a warning, then an error", errorSegment(warning + " + " + failure, 2), false, false},
        {"a fatal error, then a warning", errorSegment(fatal + " + " + warning, 2), true, true},
        {"a warning, then a fatal error", errorSegment(warning + " + " + fatal, 2), false, true},
    };
    // Only the recorded error allocates from here; its spinlock and getSQLError() use alloc(), so
    // the shortage hits nothing but the storing of entries. It is declared outside the loops and
    // so outlives each error that uses it.
    keldor::test::FaultAllocator storage;
    for (const Case& k : cases) {
        bytes = keldor::test::wireBytes("wire.encode_packet(wire.Packet(" + k.segment + "))");
        for (const bool shortage : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (shortage ? ", not stored" : ", stored"));
            Communication::Protocol::ReplyPacket packet(reinterpret_cast<RawPacket*>(bytes.data()));
            ASSERT_TRUE(packet.validate(static_cast<unsigned>(bytes.size())));
            const KELDOR::ReplySegment segment(packet.GetFirstSegment());
            Error recorded{runtime.createSpinlock(alloc()), storage};
            ReplyErrors sink(recorded, connection, ReplyErrorSettings{});
            // Armed only after the error and the sink have been built, so that the first
            // allocation to fail belongs to the reading of the reply.
            if (shortage) storage.failFrom(1);
            EXPECT_TRUE(segment.getSQLError(sink, alloc()));
            // Ends the shortage before the errors are printed and before the next case, whose
            // first pass must be able to store its entries.
            storage.failAt(0);
            SCOPED_TRACE(keldor::test::recordedErrors(recorded));
            // Makes sure the pass took the path it is meant to test; otherwise the expectation
            // below would be compared with the wrong column.
            ASSERT_EQ(shortage, !recorded.getErrorDetails().is_valid()) << "the shortage kept the entries out";
            EXPECT_EQ(shortage ? k.endsUnstored : k.endsStored, endsSession(recorded, segment));
        }
    }
}

}  // namespace
