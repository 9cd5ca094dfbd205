// Writing LOB values to the loopback test server: descriptors and data in
// the execute request, the rest in write-LOB requests, data at execution
// in pieces and the copy of another LOB, each applied by the server's
// codec and LOB store and compared with the value Python made.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOBServerTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace {

using KELDOR::Conversion::WriteLOB;
using KELDOR::Conversion::WriteLOBCopy;
using keldor::test::LOBServerBed;
using namespace Communication::Protocol;

// Each test builds a value, inserts it and has the stored row compared with the expected one. The
// order is fixed: prepareInsert gives the statement id, execute sends the descriptor with the
// first data and hands a locator to the write-LOB if data remains, writeRequest then sends one
// entry per call until isFinished, and expectStored judges the row.
class WriteLOBServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bed.connect();
        // SetUp runs before each test, so the oracle's create is run once per test, against the
        // database of that test's own server.
        keldor::test::pythonRows("Interfaces/KELDOR/impl/lob", "lob_oracle", "create('" + bed.server.database() + "')");
    }

    std::string column(const std::string& kind) { return kind == "blob" ? "b" : kind == "clob" ? "c" : "n"; }

    // The statement id of an insert of key and one LOB of kind.
    std::vector<unsigned char> prepareInsert(const std::string& kind) {
        // The key is parameter 1 and the LOB parameter 2, which is why the write-LOBs below are
        // built with column 2.
        const std::string sql = "INSERT INTO lobs (k, " + column(kind) + ") VALUES (?, ?)";
        KELDOR::RequestPacket packet(keldor::test::alloc());
        const int target = bed.c.getPrimaryConnection();
        RequestSegment segment = bed.begin(packet, MessageType_Prepare, target);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.c_str(), int(sql.size()));
        segment.ClosePart(command);
        KELDOR::ReplyPacket reply;
        EXPECT_EQ(KELDOR_OK, bed.exchange(packet, target, reply));
        // The id is copied out as 8 raw bytes because the reply is local to this method; execute
        // sends the same 8 bytes back as its statement id part.
        std::vector<unsigned char> id(8);
        Part part = reply.GetFirstSegment().FindPart(PartKind_StatementID);
        EXPECT_FALSE(part.isEmpty());
        part.getData(id.data(), 0, 8);
        return id;
    }

    // Executes the insert with key and the write-LOB's descriptor and as
    // much data as the execute request holds; the locator of an unfinished
    // LOB goes to the write-LOB.
    void execute(const std::vector<unsigned char>& id, int key, WriteLOB& writelob) {
        KELDOR::RequestPacket packet(keldor::test::alloc());
        const int target = bed.c.getPrimaryConnection();
        RequestSegment segment = bed.begin(packet, MessageType_Execute, target);
        Part statement = segment.AddPart(PartKind_StatementID, 0);
        statement.AddData(id.data(), 8);
        statement.AddArgumentCount();
        segment.ClosePart(statement);
        ParametersPart parameters(segment.AddPart(PartKind_Parameters, 0));
        const DataTypeCodeType integer = TypeCode_INT;
        // addParameter opens the key's field and finishField closes it. The field must be closed
        // before putExecuteDescriptor, which refuses a part that still has an open field.
        ASSERT_EQ(PI_OK, parameters.addParameter(integer, 0, false, false));
        std::memcpy(parameters.getFieldData(), &key, 4);
        parameters.finishField();
        ASSERT_EQ(KELDOR_OK, writelob.putExecuteDescriptor(parameters, bed.c));
        // LOB data lies behind the rows, so the row has to be committed before transferStream
        // appends anything.
        parameters.commitCurrentRow();
        parameters.setArgumentCount(1);
        // Three results let the execute go on: KELDOR_OK when the value is complete,
        // KELDOR_DATA_TRUNC when the part had room for only some of it, and KELDOR_NEED_DATA when
        // the data comes later in pieces.
        const KELDOR_Retcode rc = writelob.transferStream(parameters, bed.c, true, true, false);
        ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC || rc == KELDOR_NEED_DATA)
            << rc << ": " << bed.c.applicationCheckError().getErrorText();
        segment.ClosePart(parameters);
        KELDOR::ReplyPacket reply;
        ASSERT_EQ(KELDOR_OK, bed.exchange(packet, target, reply)) << bed.execError.getErrorText();
        WriteLOBReplyPart locators(reply.GetFirstSegment().FindPart(PartKind_WriteLOBReply));
        // A value that went out whole has nothing to continue, so the server must return no
        // locator for it.
        if (writelob.isFinished()) {
            EXPECT_TRUE(locators.isEmpty() || locators.getArgumentCount() == 0);
            return;
        }
        ASSERT_FALSE(locators.isEmpty());
        // The reply supplies the locator's bytes only. The connection id is added by hand because
        // writeRequest takes its target from the locator, and the rest of the value must go to the
        // connection that ran the execute.
        KELDOR::LocatorID located;
        ASSERT_EQ(PI_OK, locators.getLocatorID(located.m_locatorid));
        located.m_clientconnectionid = target;
        writelob.continueInWriteLOB(located);
    }

    // One write-LOB request with this write-LOB's next entry: KELDOR_OK
    // once its data is all sent, KELDOR_DATA_TRUNC while more remains.
    KELDOR_Retcode writeRequest(WriteLOB& writelob, bool closeonend, bool fordataoflob = false) {
        KELDOR::RequestPacket packet(keldor::test::alloc());
        const int target = writelob.getLocatorID().m_clientconnectionid;
        RequestSegment segment = bed.begin(packet, MessageType_WriteLOB, target);
        WriteLOBRequestPart part(segment.AddPart(PartKind_WriteLOBRequest, 0));
        // Every call builds a new part. Offsets kept from the previous request would make the
        // write-LOB look for its entry where this part has none.
        writelob.forgetFieldOffsets();
        bool full = false;
        const KELDOR_Retcode rc = writelob.transferStream(part, bed.c, closeonend, fordataoflob, &full);
        // An empty part has room for the entry header and some data, so the buffer must not be
        // reported as full even when the value is cut. The checks are EXPECT because gtest's
        // ASSERT macros cannot be used in a function that returns a value.
        EXPECT_FALSE(full);
        part.setArgumentCount(1);
        segment.ClosePart(part);
        KELDOR::ReplyPacket reply;
        EXPECT_EQ(KELDOR_OK, bed.exchange(packet, target, reply)) << bed.execError.getErrorText();
        return rc;
    }

    // The comparison is done in Python by the oracle's stored. The first cell of its first row is
    // "1" on a match; a second cell, if there is one, is shown as the reason for a failure.
    void expectStored(int key, const std::string& kind, long size) {
        const auto rows = keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "lob_oracle",
            "stored('" + bed.server.database() + "', " + std::to_string(key) + ", '" + kind + "', " +
                std::to_string(size) + ")");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ("1", rows[0][0]) << (rows[0].size() > 1 ? rows[0][1] : "");
    }

    LOBServerBed bed;
    // Incremented before use, so the first key is 100001. Each value gets a row of its own, and
    // the count starts again in every test because gtest builds a new fixture object.
    int lastkey = 100000;
};

// One way to supply a value: kind picks the table column, form tells the oracle how to encode the
// bytes, and hosttype tells the write-LOB how to read them. form and hosttype must agree, or the
// text is converted from the wrong encoding.
struct Input {
    const char* kind;
    const char* form;
    KELDOR_HostType hosttype;
    unsigned char typecode;
};

// The three NCLOB inputs share type code 26 and differ only in the application's encoding,
// including both byte orders of UCS-2, so the same stored value must come out of each.
const Input Inputs[] = {
    {"blob", "binary", KELDOR_HOSTTYPE_BINARY, 27},
    {"clob", "ascii", KELDOR_HOSTTYPE_ASCII, 25},
    {"nclob", "utf8", KELDOR_HOSTTYPE_UTF8, 26},
    {"nclob", "ucs2be", KELDOR_HOSTTYPE_UCS2, 26},
    {"nclob", "ucs2le", KELDOR_HOSTTYPE_UCS2_SWAPPED, 26},
};

TEST_F(WriteLOBServerTest, ValuesWrittenInTheExecuteAndInWriteLOBRequestsArriveWhole) {
    // The sizes run from an empty value to 3 << 20 = 3145728. The length given to the write-LOB is
    // data.size() and not size, because a UCS-2 unit takes two bytes.
    for (long size : {0L, 1L, 1000L, 300000L, 3L << 20}) {
        for (const Input& in : Inputs) {
            SCOPED_TRACE(std::string(in.kind) + " of " + std::to_string(size) + " from " + in.form);
            std::vector<unsigned char> data = bed.expected(in.kind, size, in.form);
            KELDOR_Length length = KELDOR_Length(data.size());
            const int key = ++lastkey;
            WriteLOB writelob(2, 1, in.typecode, in.hosttype, data.data(), length, &length, false, bed.c, false);
            // A BLOB, code 27, is described to the server with code 25; the character codes stay
            // as given.
            EXPECT_EQ(in.typecode == 27 ? 25 : in.typecode, writelob.getTypeCode());
            execute(prepareInsert(in.kind), key, writelob);
            // A failed ASSERT inside execute only leaves that helper, so the test has to stop
            // itself here before it uses a write-LOB that may have no locator.
            ASSERT_FALSE(HasFatalFailure());
            // The body is skipped if the execute request already held everything. The bound of 100
            // turns a write-LOB that makes no progress into a failure instead of an endless loop.
            for (int requests = 0; !writelob.isFinished(); ++requests) {
                ASSERT_LT(requests, 100);
                const KELDOR_Retcode rc = writeRequest(writelob, true);
                ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << bed.c.applicationCheckError().getErrorText();
            }
            expectStored(key, in.kind, size);
        }
    }
}

// The value is announced in the execute and then sent piece by piece, one request per piece. Its
// end is tested in both forms: marked on the last piece, or sent afterwards by setDataEnd without
// a further piece.
TEST_F(WriteLOBServerTest, DataAtExecutionArrivesInPiecesUpToItsEnd) {
    for (const Input& in : Inputs) {
        for (bool emptyEnd : {false, true}) {
            SCOPED_TRACE(std::string(in.kind) + " from " + in.form + (emptyEnd ? ", empty end" : ", marked end"));
            const long size = 5000;
            std::vector<unsigned char> data = bed.expected(in.kind, size, in.form);
            // This indicator, with a null data pointer, is what makes the constructor treat the
            // value as data at execution.
            KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
            const int key = ++lastkey;
            WriteLOB writelob(2, 1, in.typecode, in.hosttype, nullptr, 0, &atExecution, false, bed.c, false);
            execute(prepareInsert(in.kind), key, writelob);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(writelob.isDataAtExecute());
            // Pieces of whole characters: 1000 bytes, or 1000 code units of UCS-2.
            std::vector<std::vector<unsigned char>> pieces;
            const std::string text(data.begin(), data.end());
            for (size_t at = 0; at < data.size();) {
                size_t n = std::min<size_t>(1000, data.size() - at);
                // Steps back while the byte after the cut is a UTF-8 continuation byte (10xxxxxx).
                // If a 3-byte character starts at offset 999 of the piece, offset 1000 is a
                // continuation byte, so n drops to 999 and the character opens the next piece. A
                // piece that ended inside a character would be refused. The other forms need no
                // step back, as an even cut keeps UCS-2 units whole.
                if (std::string(in.form) == "utf8")
                    while (at + n < data.size() && (data[at + n] & 0xC0) == 0x80) --n;
                pieces.emplace_back(data.begin() + at, data.begin() + at + n);
                at += n;
            }
            for (size_t i = 0; i < pieces.size(); ++i) {
                KELDOR_Length n = KELDOR_Length(pieces[i].size());
                // n lives for one turn of the loop only, which is enough because setData keeps the
                // piece's length in the write-LOB itself.
                ASSERT_EQ(KELDOR_OK, writelob.setData(pieces[i].data(), &n, n, false, bed.c));
                // With five pieces and a marked end, only i = 4 closes the value. With an empty
                // end no piece does, and the value is still open after the loop.
                const bool last = !emptyEnd && i + 1 == pieces.size();
                // KELDOR_OK is required, not KELDOR_DATA_TRUNC: a piece of at most 1000 bytes has
                // to fit into one request, since the next setData replaces it.
                ASSERT_EQ(KELDOR_OK, writeRequest(writelob, last)) << bed.c.applicationCheckError().getErrorText();
            }
            if (emptyEnd) {
                KELDOR::RequestPacket packet(keldor::test::alloc());
                const int target = writelob.getLocatorID().m_clientconnectionid;
                RequestSegment segment = bed.begin(packet, MessageType_WriteLOB, target);
                WriteLOBRequestPart part(segment.AddPart(PartKind_WriteLOBRequest, 0));
                // No piece carried the end mark, so it goes out in a request of its own under the
                // same locator. Without it the write-LOB would not be finished.
                ASSERT_EQ(KELDOR_OK, writelob.setDataEnd(part, bed.c));
                part.setArgumentCount(1);
                segment.ClosePart(part);
                KELDOR::ReplyPacket reply;
                ASSERT_EQ(KELDOR_OK, bed.exchange(packet, target, reply));
            }
            EXPECT_TRUE(writelob.isFinished());
            // Once the end is marked, even a single further byte must be refused with -10318.
            KELDOR_Length one = 1;
            EXPECT_EQ(KELDOR_NOT_OK, writelob.setData(data.data(), &one, 1, false, bed.c));
            EXPECT_EQ(-10318, bed.c.applicationCheckError().getErrorCode());
            expectStored(key, in.kind, size);
        }
    }
}

TEST_F(WriteLOBServerTest, ACopyOfAnotherLOBReadsItOnceAndSendsItWhole) {
    bed.setInline(1000);
    struct Case {
        const char* kind;
        KELDOR_HostType source;
        unsigned char typecode;
        long size;
    };
    const Case cases[] = {
        {"blob", KELDOR_HOSTTYPE_BLOB, 27, 300000},
        {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, 26, 5000},
        {"nclob", KELDOR_HOSTTYPE_UCS2_CLOB, 26, 5000},
        {"clob", KELDOR_HOSTTYPE_ASCII_CLOB, 25, 200000},
    };
    int64_t index = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " of " + std::to_string(k.size));
        const int source = bed.seed(k.kind, k.size);
        KELDOR::Conversion::ReadLOB* readlob = bed.queryLOB(k.kind, source, ++index);
        ASSERT_NE(nullptr, readlob);
        // The source is named by its number and its connection item. The copy keeps a pointer to
        // this struct, so it is declared before the copy and outlives it.
        KELDOR::LOBData lobdata{bed.keepAlive(readlob, k.source)->getNumber(), &bed.c};
        const int key = ++lastkey;
        WriteLOBCopy copy(2, 1, k.typecode, k.source, &lobdata, bed.c, false);
        // Nothing here calls readFully, so the copy has to fetch its source by itself in the
        // course of being sent.
        execute(prepareInsert(k.kind), key, copy);
        ASSERT_FALSE(HasFatalFailure());
        for (int requests = 0; !copy.isFinished(); ++requests) {
            ASSERT_LT(requests, 100);
            // closeonend is false, yet the loop ends only at isFinished. A copy that still has
            // data after the execute must therefore mark its last piece without being asked to.
            const KELDOR_Retcode rc = writeRequest(copy, false);
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << bed.c.applicationCheckError().getErrorText();
        }
        expectStored(key, k.kind, k.size);
    }
}

// A copy reads its source for a statement, whose error must name why a
// source cannot be read: one that is closed, invalidated or made for
// writing reports that to its own item, and one of another connection
// would be read over a session this statement does not hold.
class WriteLOBCopySourceTest : public WriteLOBServerTest {
protected:
    // A kept-alive BLOB handle of bed's connection.
    KELDOR::LOB* readableBLOB() {
        // Each call seeds a new LOB, so a test can close or invalidate one handle without touching
        // the others. On failure the result is null, and callers must check it.
        KELDOR::Conversion::ReadLOB* readlob = bed.queryLOB("blob", bed.seed("blob", 500), ++index);
        EXPECT_NE(nullptr, readlob);
        return readlob == nullptr ? nullptr : bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
    }

    // readFully for a statement of bed's connection: its result and the
    // statement's error code.
    std::pair<KELDOR_Retcode, int> copy(KELDOR::LOBNumber source, KELDOR::ConnectionItem& sourceitem) {
        // The statement gets a connection item of its own. The error code is read from it, so a
        // cause recorded only on the source's item would not be seen and the case would fail.
        KELDOR::ConnectionItem statement(&bed.c);
        KELDOR::LOBData lobdata{source, &sourceitem};
        WriteLOBCopy writelob(2, 1, 27, KELDOR_HOSTTYPE_BLOB, &lobdata, statement, false);
        const KELDOR_Retcode rc = writelob.readFully(statement);
        return {rc, int(statement.applicationCheckError().getErrorCode())};
    }

    int64_t index = 0;
};

TEST_F(WriteLOBCopySourceTest, ASourceThatCannotBeReadFailsWithItsCause) {
    KELDOR::LOB* closed = readableBLOB();
    KELDOR::LOB* invalid = readableBLOB();
    ASSERT_NE(nullptr, closed);
    ASSERT_NE(nullptr, invalid);
    // Each handle is put into one unreadable state: closed, invalidated, built for writing, or
    // taken out of the connection's LOBs.
    EXPECT_EQ(KELDOR_OK, closed->close());
    invalid->invalidate();
    KELDOR::LOB writeonly(2, 1, KELDOR_HOSTTYPE_BLOB, false, KELDOR::LocatorID(), bed.c);
    bed.lobs().addLOB(&writeonly);
    KELDOR::LOB* givenUp = readableBLOB();
    ASSERT_NE(nullptr, givenUp);
    // The number is taken while the handle is still registered. The copy then looks for a number
    // that no longer leads to a LOB, although the object itself still exists.
    const KELDOR::LOBNumber givenUpNumber = givenUp->getNumber();
    bed.lobs().removeLOB(givenUp);
    struct Case {
        const char* name;
        KELDOR::LOBNumber source;
        int error;
    };
    const Case cases[] = {
        {"closed", closed->getNumber(), -10320},
        {"invalidated", invalid->getNumber(), -10321},
        {"made for writing", writeonly.getNumber(), -10319},
        {"given up by its host", givenUpNumber, -10318},
        {"no LOB", KELDOR::LOBNumber::none, -10340},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto result = copy(k.source, bed.c);
        EXPECT_EQ(KELDOR_NOT_OK, result.first);
        EXPECT_EQ(k.error, result.second);
    }
    // writeonly lives on this test's stack, so it must leave the connection's LOBs before it goes
    // out of scope.
    bed.lobs().removeLOB(&writeonly);
    // removeLOB left the object alive. It is destroyed in place first and its memory then returned
    // to the connection's allocator; the other order would run the destructor on freed memory.
    givenUp->~LOB();
    bed.c.allocator().deallocate(givenUp);
}

TEST_F(WriteLOBCopySourceTest, ASourceOfAnotherConnectionIsRefusedUnread) {
    LOBServerBed other;
    other.connect();
    ASSERT_FALSE(HasFatalFailure());
    // SetUp prepared only bed's database, so the second server needs its tables created here.
    keldor::test::pythonRows("Interfaces/KELDOR/impl/lob", "lob_oracle",
                             "create('" + other.server.database() + "')");
    KELDOR::Conversion::ReadLOB* readlob = other.queryLOB("blob", other.seed("blob", 500), 1);
    ASSERT_NE(nullptr, readlob);
    KELDOR::LOB* foreign = other.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
    // Clears what the query above logged, so that any read request found afterwards was caused by
    // the copy. The refusal has to come before a single request is sent.
    other.clearLog();
    const auto result = copy(foreign->getNumber(), other.c);
    EXPECT_EQ(KELDOR_NOT_OK, result.first);
    EXPECT_EQ(-10318, result.second);
    EXPECT_TRUE(other.readRequests().empty());
    // The handle stays usable at its own connection.
    unsigned char head[10];
    KELDOR_Length got = 0;
    KELDOR_Length first = 1;
    // Ten bytes of a 500-byte value leave more to read, hence KELDOR_DATA_TRUNC and not KELDOR_OK.
    EXPECT_EQ(KELDOR_DATA_TRUNC, foreign->getData(head, &got, sizeof head, &first, false));
}

}  // namespace
