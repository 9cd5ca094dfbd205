// The pieces of a prepared statement's single execution that need no
// server: the resend rule beside the direct execution's rule, the row
// statuses of a rows-affected part, the growth of a request being filled
// (its limit, a wrapping size, memory exhaustion) and the byte copy of a
// request part.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/ExecuteRequestCopy.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedRepeatRule.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

using KELDOR::Statement;
using namespace Communication::Protocol;
using keldor::test::Ascii;

using keldor::test::alloc;

// Shared fixture: a connection and one statement made from it, rebuilt for each test. The members
// are built in declaration order, so runtime, controller and connection exist before the reference
// to the statement is bound. The destructor body runs ahead of the members' destructors, which is
// why the statement is handed back while its connection is still alive.
class ExecuteHelpersTest : public ::testing::Test {
protected:
    ExecuteHelpersTest() : statement(created(connection.createStatement())) {}
    ~ExecuteHelpersTest() override { connection.releaseStatement(&statement); }
    int error() const { return statement.applicationCheckError().getErrorCode(); }
    // The functions under test write into an error object passed by reference, while the statement
    // hands out its own as const. Casting the const away lets them write where error() reads, so a
    // code they set shows up in the next error() call.
    KELDOR::Error& errorObject() {
        return const_cast<KELDOR::Error&>(statement.applicationCheckError());
    }

    // A statement the connection had no memory to make ends the test in
    // its set-up, with the shortage as its answer.
    static Statement& created(Statement* statement) {
        if (statement == nullptr) throw std::bad_alloc();
        return *statement;
    }

    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, alloc()};
    Statement& statement;
};

// The two rules side by side: the prepared rule reads the function code of
// the prepare reply, the direct rule the SQL text; they part where DDL
// auto-commit meets a command that is not DDL.
TEST_F(ExecuteHelpersTest, PreparedRepeatRuleFollowsTheFunctionCode) {
    // One row of the table: the connection state to set up, the command in both of its forms (code
    // for the prepared rule, sql for the direct one), then the two expected answers, prepared and
    // direct. The code and sql of a row must describe the same command, or the comparison means
    // nothing.
    struct Case {
        const char* name;
        KELDOR::TransactionStatus state;
        uint16_t isolation;
        bool receiveFailed;
        FunctionCodeEnum code;
        const char* sql;
        bool ddlautocommit;
        bool autocommit;
        bool prepared;
        bool direct;
    };
    using KELDOR::NO_TRANSACTION;
    using KELDOR::READ_TRANSACTION;
    using KELDOR::WRITE_TRANSACTION;
    // The first four rows have no lost reply, so the state decides: the write transaction and
    // isolation 2 forbid a resend, while isolation 0 and the read transaction allow it even for an
    // insert or a delete. The others lose the reply under NO_TRANSACTION, where the auto-commit
    // flags and the kind of command decide. In the last row an update under DDL auto-commit alone
    // is repeatable by function code but not by SQL text; the call with results splits the same
    // way.
    const Case cases[] = {
        {"write transaction, not sent", WRITE_TRANSACTION, 1, false, FunctionCode_Select,
         "SELECT 1", false, false, false, false},
        {"isolation 2, not sent", NO_TRANSACTION, 2, false, FunctionCode_Select, "SELECT 1", false,
         false, false, false},
        {"isolation 0, insert not sent", NO_TRANSACTION, 0, false, FunctionCode_Insert,
         "INSERT INTO t VALUES (1)", true, true, true, true},
        {"read transaction, delete not sent", READ_TRANSACTION, 1, false, FunctionCode_Delete,
         "DELETE FROM t", true, true, true, true},
        {"auto-committed insert, reply lost", NO_TRANSACTION, 1, true, FunctionCode_Insert,
         "INSERT INTO t VALUES (1)", false, true, false, false},
        {"auto-committed select, reply lost", NO_TRANSACTION, 1, true, FunctionCode_Select,
         "SELECT a FROM t", true, true, true, true},
        {"auto-committed select for update, reply lost", NO_TRANSACTION, 1, true,
         FunctionCode_SelectForUpdate, "SELECT a FROM t FOR UPDATE", false, true, true, true},
        {"auto-committed call with results, reply lost", NO_TRANSACTION, 1, true,
         FunctionCode_DBProcedureCallWithResultSet, "CALL p()", false, true, true, false},
        {"auto-committed call, reply lost", NO_TRANSACTION, 1, true, FunctionCode_DBProcedureCall,
         "CALL p()", false, true, false, false},
        {"DDL under DDL auto-commit, reply lost", NO_TRANSACTION, 1, true, FunctionCode_DDL,
         "CREATE TABLE u (a INT)", true, false, false, false},
        {"DDL without DDL auto-commit, reply lost", NO_TRANSACTION, 1, true, FunctionCode_DDL,
         "CREATE TABLE u (a INT)", false, false, true, true},
        {"update under DDL auto-commit, reply lost", NO_TRANSACTION, 1, true, FunctionCode_Update,
         "UPDATE t SET a = 1", true, false, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The connection is shared by all rows, so state, isolation and both flags are set anew
        // each time; a setting left out here would leak in from the row before.
        KELDOR::ConnectionTesting::setTransactionState(connection, k.state);
        KELDOR::ConnectionTesting::setIsolationLevel(connection, k.isolation);
        KELDOR::ConnectionTesting::setDDLAutoCommit(connection, k.ddlautocommit);
        connection.setAutoCommit(k.autocommit);
        EXPECT_EQ(k.prepared,
                  KELDOR::isRepeatablePreparedCommand(connection, k.code, k.receiveFailed));
        KELDOR::EncodedString sql(k.sql, Ascii, alloc());
        EXPECT_EQ(k.direct, statement.isRepeatableCommand(k.receiveFailed, sql));
    }
    // Puts transaction state and isolation back whichever row came last. The two auto-commit flags
    // keep the last row's values, which does no harm as the connection ends with this test.
    KELDOR::ConnectionTesting::setTransactionState(connection, KELDOR::NO_TRANSACTION);
    KELDOR::ConnectionTesting::setIsolationLevel(connection, 1);
}

// A reply segment with an optional rows-affected part of the given values.
class CountsReply {
public:
    // A null pointer gives a reply with no rows-affected part at all, while an empty vector gives
    // a part without values; the code under test answers these two differently. A count of 0 or
    // more replaces the true number of values, so the part can claim more than it holds.
    explicit CountsReply(const std::vector<int>* values, int count = -1)
        : m_packet(m_buffer.raw(), Size) {
        segment = m_packet.AddSegment(false);
        segment.setFunctionCode(FunctionCode_Insert);
        if (values == nullptr) return;
        Part part = segment.addPart(PartKind_RowsAffected);
        for (int v : *values) part.AddInt4(v);
        part.setArgumentCount(count >= 0 ? count : static_cast<int>(values->size()));
        segment.ClosePart(part);
    }
    static constexpr unsigned Size = 1 << 12;
    ReplySegment segment;

private:
    Communication::Protocol::test::MessageBuffer m_buffer{Size};
    ReplyPacket m_packet;
};

TEST_F(ExecuteHelpersTest, RowsAffectedGiveRowStatusesAndUncoveredRowsFail) {
    struct Case {
        const char* name;
        bool withPart;
        std::vector<int> values;
        int count;  // -1: the number of values
        // Half-open range of rows: 1 to 4 touches rows 1, 2 and 3 and must leave 0 and 4 as they
        // were.
        long long begin, end;
        std::vector<int> statuses;  // of rows 0..4 afterwards
        // The total starts at -1, and the first real count replaces that instead of being added to
        // it: 3, 0 and 5 give 8, not 7. With no usable count, as for the empty part, it stays -1.
        int64_t rowsaffected;       // from -1
        bool complete;
    };
    constexpr int F = KELDOR_EXECUTE_FAILED;
    constexpr int N = KELDOR_SUCCESS_NO_INFO;
    // Must differ from every status a row of the table can produce, or an untouched row could not
    // be told from a written one.
    constexpr int U = 77;  // untouched
    // A missing part and a short part both mark uncovered rows as failed, but differ in the
    // answer: without a part the call returns true and sets no error, whereas a part with too few
    // values returns false with -10915. In the last row the part claims 3 values but holds one, so
    // row 0 gets 4 and row 1 fails.
    const Case cases[] = {
        {"no part fails the range", false, {}, -1, 1, 4, {U, F, F, F, U}, -1, true},
        {"one count per row", true, {3, 0, 5}, -1, 0, 3, {3, 0, 5, U, U}, 8, true},
        {"server's uncounted and failed codes swap",
         true,
         {-2, -3, -2},
         -1,
         2,
         5,
         {U, U, N, F, N},
         1,
         true},
        {"other negative values leave the row",
         true,
         {-1, -4, 2},
         -1,
         0,
         3,
         {U, U, 2, U, U},
         2,
         true},
        {"two values for three rows: the third fails",
         true,
         {1, 1},
         -1,
         0,
         3,
         {1, 1, F, U, U},
         2,
         false},
        {"an empty part fails every row", true, {}, -1, 0, 2, {F, F, U, U, U}, -1, false},
        {"a count beyond the data counts only what is there",
         true,
         {4},
         3,
         0,
         2,
         {4, F, U, U, U},
         4,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, statement.setRowArraySize(5)) << errorObject().getErrorText();
        // Statuses, total and error all outlive a pass of the loop, so they are reset before the
        // call; the expected 0 from error() further down relies on the clearing.
        for (int& s : statement.rowStatuses()) s = U;
        statement.recordRowsAffected(-1);
        statement.clearError();
        CountsReply reply(k.withPart ? &k.values : nullptr, k.count);
        EXPECT_EQ(k.complete, KELDOR::applyRowsAffected(statement, errorObject(), reply.segment,
                                                        k.begin, k.end));
        EXPECT_EQ(k.statuses,
                  std::vector<int>(statement.getRowStatus(), statement.getRowStatus() + 5));
        EXPECT_EQ(k.rowsaffected, statement.rowsAffectedCount());
        EXPECT_EQ(k.complete ? 0 : -10915, error());
    }
    // The message names what came and what was expected.
    const std::vector<int> two{1, 1};
    CountsReply reply(&two);
    statement.clearError();
    KELDOR::applyRowsAffected(statement, errorObject(), reply.segment, 0, 3);
    EXPECT_STREQ("Internal Error: Invalid number of row counts returned (2, expected 3)",
                 statement.applicationCheckError().getErrorText());

    // The prepared statement's own operation takes the same way.
    KELDOR::PreparedStatement prepared(connection);
    ASSERT_EQ(KELDOR_OK, prepared.setRowArraySize(3)) << prepared.applicationCheckError().getErrorText();
    // Starting from 0 instead of -1, the counts 1 and 1 must still add up to 2.
    prepared.recordRowsAffected(0);
    KELDOR::ReplySegment segment(reply.segment);
    prepared.setRowsAffected(segment, 0, 3);
    EXPECT_EQ(std::vector<int>({1, 1, KELDOR_EXECUTE_FAILED}),
              std::vector<int>(prepared.getRowStatus(), prepared.getRowStatus() + 3));
    EXPECT_EQ(2, prepared.rowsAffectedCount());
    EXPECT_EQ(-10915, prepared.applicationCheckError().getErrorCode());
}

// A request with one segment and an open parameters part holding `text`.
struct OpenRequest {
    // The buffer comes from the same allocator the packet is given, as the packet frees it in the
    // end. The statement ID goes in first, so there is a closed part in front of the open one that
    // growth has to carry along. The parameters part stays open; a test that wants to add further
    // parts closes it first.
    OpenRequest(ubxc::allocator& a, unsigned size, const std::string& text) : packet(a) {
        packet.attach(a.allocate(size), size);
        // The qualified name picks the protocol base's addSegment over whatever
        // KELDOR::RequestPacket declares under that name.
        segment = packet.Communication::Protocol::RequestPacket::addSegment(MessageType_Execute);
        segment.AddStatementIDPart(id);
        part = ParametersPart(segment.addParametersPart());
        part.AddData(text.data(), static_cast<unsigned>(text.size()));
    }
    std::string data() const {
        return std::string(reinterpret_cast<const char*>(part.getReadData()),
                           part.getBufferLength());
    }

    const unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    KELDOR::RequestPacket packet;
    RequestSegment segment;
    ParametersPart part;
};

TEST_F(ExecuteHelpersTest, GrowingARequestKeepsTheOpenPartAndStopsAtTheLimit) {
    const std::string text(900, 'v');
    OpenRequest r(alloc(), 1024, text);
    ASSERT_FALSE(r.part.isEmpty());
    r.part.m_rowOffset = 12;  // the writer's own state stays with it
    // 900 + 400 bytes cannot fit into 1024. The refused call must leave the part as it was, which
    // the comparison with text after the growth also covers.
    EXPECT_NE(PI_OK, r.part.AddData(text.data(), 400)) << "the part is full";
    ASSERT_EQ(KELDOR_OK,
              KELDOR::growRequestPacket(r.packet, r.segment, r.part, 1024 + 32,
                                        KELDOR::MaxRequestPacketSize, statement, errorObject()))
        << errorObject().getErrorText();
    EXPECT_EQ(2080u, r.packet.capacity()) << "old size plus the growth, rounded up to 8";
    EXPECT_EQ(2080u - 32, r.packet.getVarpartSize());
    EXPECT_EQ(text, r.data());
    EXPECT_EQ(12u, r.part.m_rowOffset);
    ASSERT_EQ(PI_OK, r.part.AddData(text.data(), 400)) << "the room gained is the part's";
    ASSERT_EQ(PI_OK, r.segment.ClosePart(r.part));
    EXPECT_EQ(2, r.segment.getNumberOfParts());
    const Part first = r.segment.getFirstPart();
    EXPECT_EQ(0, std::memcmp(r.id, first.getReadData(), 8))
        << "the parts before the open one moved along";

    struct Case {
        const char* name;
        uint64_t add;
        uint64_t limit;
    };
    // Every row starts from 1024 bytes. The first asks for 2048, one more than its limit. The
    // others pass the largest possible limit, so the function's own checks must refuse: 1024 +
    // 0xFFFFFFF0 cut to 32 bits is 1008, and the last sum wraps to 1007 in 64 bits. Both look
    // smaller than the present size and would pass a check made after the addition.
    for (const Case& k : {Case{"past the given limit", 1024, 2047},
                          Case{"past the wire's limit", 0x7FFFFFF8u, ~0ull},
                          Case{"a sum that wraps 32 bits", 0xFFFFFFF0u, ~0ull},
                          Case{"a sum that wraps 64 bits", ~0ull - 16, ~0ull}}) {
        SCOPED_TRACE(k.name);
        OpenRequest q(alloc(), 1024, text);
        statement.clearError();
        // Comparing the address as well as the capacity shows that a refusal keeps the very same
        // buffer, not a copy of equal size.
        void* before = q.packet.getRawPacket();
        EXPECT_EQ(KELDOR_NOT_OK, KELDOR::growRequestPacket(q.packet, q.segment, q.part, k.add,
                                                           k.limit, statement, errorObject()));
        EXPECT_EQ(-10901, error());
        EXPECT_EQ(before, q.packet.getRawPacket());
        EXPECT_EQ(1024u, q.packet.capacity());
        EXPECT_EQ(text, q.data());
    }
}

TEST_F(ExecuteHelpersTest, GrowingARequestWithoutMemoryLeavesItWhole) {
    // Declared outside the block so that it outlives the request, and its counters can be read
    // once the packet has freed its buffer.
    keldor::test::FaultAllocator fa;
    {
        const std::string text(100, 'w');
        OpenRequest r(fa, 256, text);
        statement.clearError();
        // Set after the request is built, so the allocation that fails is the one for the larger
        // buffer and not the request's own first one.
        fa.failAt(1);
        EXPECT_EQ(KELDOR_NOT_OK, KELDOR::growRequestPacket(r.packet, r.segment, r.part, 4096,
                                                           KELDOR::MaxRequestPacketSize, statement,
                                                           errorObject()));
        EXPECT_TRUE(fa.failureHit());
        EXPECT_EQ(KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE, error());
        EXPECT_EQ(256u, r.packet.capacity());
        EXPECT_EQ(text, r.data());
        // The one live block is the original buffer: the failed growth neither freed it nor left
        // another behind.
        EXPECT_EQ(1u, fa.liveBlocks());
    }
    EXPECT_EQ(0u, fa.liveBlocks());
    EXPECT_EQ(0u, fa.foreignFrees());
}

TEST_F(ExecuteHelpersTest, PartCopyIsByteForByteOrRefusedWhenFull) {
    const std::string text = "\x1c\x05hello\x03\x2a\x00\x00\x00";
    OpenRequest source(alloc(), 1024, text);
    // The argument count is kept apart from the data bytes, so it is set here to check that the
    // copy takes it over too.
    source.part.setArgumentCount(1);
    ASSERT_EQ(PI_OK, source.segment.ClosePart(source.part));

    OpenRequest target(alloc(), 1024, "");
    // The empty parameters part has to be closed before the segment can take another one; the copy
    // is then appended behind it.
    target.segment.ClosePart(target.part);
    ASSERT_EQ(KELDOR_OK, KELDOR::copyRequestPart(target.segment, source.part));
    // Third in the segment: the statement ID part comes first, the empty parameters part second,
    // the copy after both.
    Part copy =
        target.segment.GetNextPart(target.segment.GetNextPart(target.segment.getFirstPart()));
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(PartKind_Parameters, copy.getPartKind());
    EXPECT_EQ(1, copy.getArgumentCount());
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(copy.getReadData()),
                                copy.getBufferLength()));

    // 96 bytes leave no room for the copied part behind what the request already holds, so the
    // copy must report failure.
    OpenRequest small(alloc(), 96, "");
    small.segment.ClosePart(small.part);
    EXPECT_EQ(KELDOR_NOT_OK, KELDOR::copyRequestPart(small.segment, source.part));
}

}  // namespace
