// The transaction record's transitions and dump, the reply's transaction
// actions and flags on a connection, and the partition strategies' walk.
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/Transaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TestErrorOwner.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::Transaction;
using namespace Communication::Protocol;

using keldor::test::alloc;

// Compares the record through its stream operator, so one string checks state, primary and both
// member sets at once. The text is copied into a std::string because the stream and its buffer end
// with this function.
std::string dump(const Transaction& t) {
    ubxc::basic_ostringstream<char> os(alloc());
    os << t;
    return std::string(os.str().c_str());
}

// Walks one record through a whole life: a read transaction on 3, a read join of 5, the switch to
// write on 5, a write join of 3 and the end. Each step relies on the state the step before it
// left.
TEST(TransactionTest, ReadJoinWriteAndEnd) {
    Transaction t(alloc());
    // The primary has to be set first: a transaction start reported for a session other than the
    // primary throws, as the next test shows.
    KELDOR::ConnectionTesting::setPrimaryConnection(t, 3);
    t.onReadTransactionStarted(3);
    EXPECT_EQ(KELDOR::READ_TRANSACTION, t.getState());
    t.onJoinToReadTransaction(5);
    EXPECT_EQ("TRANSACTION:\n  STATE: READ TRANSACTION\n  PRIMARY: 3\n  TRANSACTION MEMBERS (READ): [3, 5]\n"
              "  TRANSACTION MEMBERS (WRITE): []\n",
              dump(t));
    // Same order as Connection::joinToReadTransaction uses for a write command: the primary moves
    // to the writing session first, then the record switches to write on it.
    KELDOR::ConnectionTesting::setPrimaryConnection(t, 5);
    t.switchToWriteTransaction(5);
    EXPECT_EQ(KELDOR::WRITE_TRANSACTION, t.getState());
    // The switch moves session 5 alone. Session 3 keeps its read membership until it joins the
    // write transaction itself.
    EXPECT_TRUE(t.isReadTransactionParticipant(3));
    EXPECT_TRUE(t.isWriteTransactionParticipant(5));
    EXPECT_THROW(t.onJoinToWriteTransaction(3), ubxc::exception) << "a write join needs a token";
    // Seventeen bytes is one more than a token keeps in place, so this id also covers a token
    // whose bytes live in allocated memory, which end() must then empty.
    const unsigned char id[17] = {1, 2, 3};
    t.setToken(5, id, sizeof id);
    EXPECT_FALSE(t.getToken().isInPlace());
    // With a token present the same join that threw above succeeds, and it moves session 3 from
    // the read set to the write set instead of listing it in both.
    t.onJoinToWriteTransaction(3);
    EXPECT_TRUE(t.isWriteTransactionParticipant(3));
    EXPECT_FALSE(t.isReadTransactionParticipant(3));
    // Compared with an earlier reading rather than a fixed number, so the test depends only on
    // end() adding one.
    const int64_t before = t.getTransactionCount();
    t.end();
    EXPECT_EQ(before + 1, t.getTransactionCount());
    EXPECT_TRUE(t.getToken().isEmpty());
    // Without a transaction the dump leaves out both member lines, and the primary is back to 0.
    EXPECT_EQ("TRANSACTION:\n  STATE: NO TRANSACTION\n  PRIMARY: 0\n", dump(t));
}

// Feeds the record sessions that do not fit its state. Each call must throw, and the check of the
// state after the first one shows that a refused call leaves the record usable for the valid start
// on session 3 that follows.
TEST(TransactionTest, ChecksRejectOtherConnections) {
    Transaction t(alloc());
    KELDOR::ConnectionTesting::setPrimaryConnection(t, 3);
    EXPECT_THROW(t.onWriteTransactionStarted(4), ubxc::exception);
    EXPECT_EQ(KELDOR::NO_TRANSACTION, t.getState()) << "a check precedes its changes";
    EXPECT_THROW(t.onJoinToReadTransaction(4), ubxc::exception);
    t.onReadTransactionStarted(3);
    // The read transaction runs on 3 and session 9 never joined it, so a start reported for 9 is
    // refused even though the state is already a read transaction.
    EXPECT_THROW(t.onReadTransactionStarted(9), ubxc::exception);
    Transaction empty(alloc());
    EXPECT_THROW(empty.setToken(0, nullptr, 0), ubxc::exception);
}

// A move into the write set that finds no memory changes nothing: the
// session stays a read member, so the next reply that names it is taken.
TEST(TransactionTest, AMoveToTheWriteSetWithoutMemoryKeepsTheRecord) {
    using Move = void (*)(Transaction&, int);
    // One row for each way into the write set. The lambdas capture nothing, so they convert to the
    // plain function pointer type Move.
    struct Case {
        const char* name;
        Move move;
    };
    const Case cases[] = {
        {"write transaction started", [](Transaction& t, int id) { t.onWriteTransactionStarted(id); }},
        {"switch to write", [](Transaction& t, int id) { t.switchToWriteTransaction(id); }},
        {"write join", [](Transaction& t, int id) { t.onJoinToWriteTransaction(id); }},
    };
    // Declared outside the loop so that it outlives each record: the count of live blocks can be
    // checked after the record's destructor has run.
    keldor::test::FaultAllocator faults;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            Transaction t(faults);
            KELDOR::ConnectionTesting::setPrimaryConnection(t, 3);
            t.onReadTransactionStarted(3);
            // The write join throws for want of a token before it would move anything, so a token
            // is set for every row. At two bytes it stays in place.
            const unsigned char id[2] = {1, 2};
            t.setToken(3, id, sizeof id);
            const std::string before = dump(t);
            // Armed only after the set-up, so the failing allocation is the one the move makes.
            // failureHit() below confirms that the move did allocate, so the row cannot pass
            // without having met the shortage.
            faults.failAt(1);
            EXPECT_THROW(k.move(t, 3), ubxc::bad_alloc);
            EXPECT_TRUE(faults.failureHit());
            // Disarmed before the record is used again, since the repeated move below has to get
            // its memory. The dumps do not depend on this, as their stream uses alloc().
            faults.failAt(0);
            EXPECT_EQ(before, dump(t));
            // Accepted because 3 is still a read member. The same move then succeeds, which shows
            // that the failed attempt left nothing behind that blocks a retry.
            EXPECT_NO_THROW(t.onReadTransactionStarted(3));
            k.move(t, 3);
            EXPECT_TRUE(t.isWriteTransactionParticipant(3));
            EXPECT_FALSE(t.isReadTransactionParticipant(3));
        }
        EXPECT_EQ(0u, faults.liveBlocks());
    }
}

// Checks both sides of the limit: 16 bytes stay inside the token, 17 do not.
TEST(TransactionTest, TokensStayInPlaceUpToSixteenBytes) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    KELDOR::TransactionToken fast(bytes, 16, alloc()), slow(bytes, 17, alloc());
    EXPECT_TRUE(fast.isInPlace());
    EXPECT_FALSE(slow.isInPlace());
    KELDOR::TransactionToken copy(slow);
    // A copy of a token that is not in place has its own bytes. With a shared pointer, two tokens
    // would depend on the lifetime of one block.
    EXPECT_NE(copy.data(), slow.data());
    ubxc::basic_ostringstream<char> os(alloc());
    os << fast << " " << KELDOR::TransactionToken();
    // Bytes print as two upper-case hex digits each without separators, here A0 to AF for the 16
    // bytes, and an empty token prints as NIL.
    EXPECT_EQ("T[A0A1A2A3A4A5A6A7A8A9AAABACADAEAF] T[NIL]", std::string(os.str().c_str()));
}

// Member order matters: the controller is built from the runtime, and the connection from both.
// Members are destroyed in reverse, so the connection goes before what it refers to.
class ConnectionTransactionTest : public ::testing::Test {
protected:
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    KELDOR::Connection c{controller, runtime, alloc()};
    KELDOR::Error error{runtime.createSpinlock(alloc()), alloc()};
    // updateTransactionStatus sets this flag only for a closed session and never clears it, so it
    // has to start as false.
    bool receiveFailed = false;
};

// The rows run on one connection without a reset between them, so each starts from the record the
// row above left. Reordering them changes what they test.
TEST_F(ConnectionTransactionTest, ReplyActionsMoveTheRecord) {
    struct Case {
        KELDOR::TransactionAction action;
        int on;
        KELDOR::TransactionStatus state;
        int primary;
    };
    c.updatePrimaryConnection(7);
    // The combined actions end the old transaction and start the next in one reply. In the fourth
    // row the record is empty and the reply names session 9: the commit ends it, startTransaction
    // makes 9 the primary, and the write transaction starts there. The fifth row does the same
    // from 9 to 4 with a rollback and a read transaction.
    for (const Case& k : {Case{KELDOR::TA_READTRANS, 7, KELDOR::READ_TRANSACTION, 7},
                          Case{KELDOR::TA_WRITETRANS, 7, KELDOR::WRITE_TRANSACTION, 7},
                          Case{KELDOR::TA_COMMIT, 7, KELDOR::NO_TRANSACTION, 0},
                          Case{KELDOR::TA_COMMIT_WITH_WRITETRANS, 9, KELDOR::WRITE_TRANSACTION, 9},
                          Case{KELDOR::TA_ROLLBACK_WITH_READTRANS, 4, KELDOR::READ_TRANSACTION, 4},
                          Case{KELDOR::TA_NONE, 4, KELDOR::READ_TRANSACTION, 4},
                          Case{KELDOR::TA_ROLLBACK, 4, KELDOR::NO_TRANSACTION, 0}}) {
        SCOPED_TRACE(static_cast<int>(k.action));
        EXPECT_EQ(KELDOR_OK, c.updateTransactionStatus(k.on, k.action, error, receiveFailed))
            << error.getErrorText();
        EXPECT_EQ(k.state, c.getTransaction().getState());
        EXPECT_EQ(k.primary, c.getTransaction().getPrimaryConnection());
    }
    // Here a read transaction is open on 3 when a reply reports a write transaction on 5.
    // followReplyToPrimary acts only on a record without a transaction, so the primary stays 3,
    // the record throws, and updateTransactionStatus turns the exception into an error and
    // KELDOR_NOT_OK.
    c.updatePrimaryConnection(3);
    ASSERT_EQ(KELDOR_OK, c.updateTransactionStatus(3, KELDOR::TA_READTRANS, error, receiveFailed))
        << error.getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, c.updateTransactionStatus(5, KELDOR::TA_WRITETRANS, error, receiveFailed));
    EXPECT_EQ(-10922, error.getErrorCode());
    EXPECT_EQ(KELDOR::READ_TRANSACTION, c.getTransaction().getState());
}

// A request chose its session, then another thread's commit ended the
// record (primary 0) or the record chose another primary before the reply
// came: the reply's transaction is the one the server runs, so it is
// recorded on the reply's session and the statement is not reported failed.
TEST_F(ConnectionTransactionTest, AReplyStartsItsTransactionOnItsSessionWhenTheRecordHoldsNone) {
    struct Case {
        int primaryBefore;
        KELDOR::TransactionAction action;
        KELDOR::TransactionStatus state;
    };
    for (const Case& k : {Case{0, KELDOR::TA_WRITETRANS, KELDOR::WRITE_TRANSACTION},
                          Case{0, KELDOR::TA_READTRANS, KELDOR::READ_TRANSACTION},
                          Case{2, KELDOR::TA_WRITETRANS, KELDOR::WRITE_TRANSACTION},
                          Case{2, KELDOR::TA_READTRANS, KELDOR::READ_TRANSACTION}}) {
        // Gives each row its own label: the action in the tens and the earlier primary in the
        // units, which works while the primaries here stay below 10.
        SCOPED_TRACE(static_cast<int>(k.action) * 10 + k.primaryBefore);
        // The row before left a transaction running on session 5. Without this end the record
        // would not be empty, and followReplyToPrimary would do nothing.
        KELDOR::ConnectionTesting::transaction(c).end();
        c.updatePrimaryConnection(k.primaryBefore);
        error.clear();
        EXPECT_EQ(KELDOR_OK, c.updateTransactionStatus(5, k.action, error, receiveFailed))
            << error.getErrorText();
        EXPECT_EQ(0, error.getErrorCode());
        EXPECT_EQ(k.state, c.getTransaction().getState());
        EXPECT_EQ(5, c.getTransaction().getPrimaryConnection());
        EXPECT_TRUE(k.state == KELDOR::WRITE_TRANSACTION ? c.getTransaction().isWriteTransactionParticipant(5)
                                                         : c.getTransaction().isReadTransactionParticipant(5));
    }
}

// A reply whose transaction finds no memory in the record answers the
// shortage, not an invalid transaction state: the statement ran, and only
// the record of it is missing.
TEST(ConnectionTransactionShortage, ARecordWithoutMemoryAnswersTheShortage) {
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    // Only the connection draws on this allocator. The error object uses alloc(), so it can still
    // record the shortage while the connection's memory is failing.
    keldor::test::FaultAllocator faults;
    {
        KELDOR::Connection c{controller, runtime, faults};
        KELDOR::Error error{runtime.createSpinlock(alloc()), alloc()};
        bool receiveFailed = false;
        c.updatePrimaryConnection(7);
        for (const KELDOR::TransactionAction action : {KELDOR::TA_READTRANS, KELDOR::TA_WRITETRANS}) {
            SCOPED_TRACE(static_cast<int>(action));
            KELDOR::ConnectionTesting::transaction(c).end();
            error.clear();
            // Armed for the status update alone and disarmed right after it, so that neither the
            // checks nor the next row's set-up run short of memory.
            faults.failFrom(1);
            const KELDOR_Retcode rc = c.updateTransactionStatus(7, action, error, receiveFailed);
            faults.failAt(0);
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            EXPECT_EQ(KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE, error.getErrorCode())
                << keldor::test::recordedErrors(error);
        }
    }
    // Checked after the inner scope, once the connection has been destroyed and has returned its
    // blocks.
    EXPECT_EQ(0u, faults.liveBlocks());
}

// The return code stays KELDOR_OK when no reconnect takes place. The caller learns of the lost
// session from receiveFailed, which is set before the session is released.
TEST_F(ConnectionTransactionTest, ClosedSessionWithoutReconnectIsReportedAsReceiveFailure) {
    EXPECT_EQ(KELDOR_OK, c.updateTransactionStatus(1, KELDOR::TA_CLOSE_SESSION, error, receiveFailed))
        << error.getErrorText();
    EXPECT_TRUE(receiveFailed);
}

// Both rows write the same two options, with the DDL flag second. With a count of 2 the loop in
// updateTransactionFlags reaches it and turns the mode off; with a count of 1 it stops after the
// first option and the mode stays on.
TEST_F(ConnectionTransactionTest, DdlCommitModeFlagIsReadWithinTheArgumentCount) {
    unsigned char buffer[256] = {};
    struct Case {
        int count;
        bool expected;
    };
    for (const Case& k : {Case{2, false}, Case{1, true}}) {
        ReplyPacket packet(reinterpret_cast<RawPacket*>(buffer), sizeof buffer);
        packet.Init(1, 1);
        ReplySegment segment = packet.AddSegment(false);
        TransactionFlagPart flags(segment.addTransactionFlagPart());
        flags.addBoolOption(TransactionFlag_Committed, true);
        flags.addBoolOption(TransactionFlag_DDLCommitModeChanged, false);
        // Set after both options are added, so with a count of 1 the second entry's bytes are
        // still in the part but lie beyond the announced count.
        flags.setArgumentCount(k.count);
        // Starts from true because the flag carries false: only a flag that was really read can
        // change the result.
        KELDOR::ConnectionTesting::setDDLAutoCommit(c, true);
        c.updateTransactionFlags(flags);
        EXPECT_EQ(k.expected, c.isDDLAutoCommit()) << k.count;
    }
}

TEST_F(ConnectionTransactionTest, StrategiesWalkTheCandidateVolumes) {
    KELDOR::ConnectionTesting::setDistributionMode(c, DistributionMode_Statement);
    ubxc::set<unsigned> volumes(alloc());
    for (unsigned v : {3u, 7u, 9u}) volumes.insert(v);
    KELDOR::ConnectionTesting::setPartitionSelectionStrategy(c, KELDOR::Connection::STRATEGY_ROUNDROBIN);
    struct Case {
        unsigned index;
        unsigned after;
    };
    // Round robin leaves the next position in index. With three volumes, 1 moves to 2 and 2 wraps
    // to 0. The 5 is out of range and counts as position 0, so the next is 1.
    for (const Case& k : {Case{1, 2}, Case{2, 0}, Case{5, 1}}) {
        unsigned index = k.index;
        c.selectPhysicalConnection(volumes, index, false, error);
        EXPECT_EQ(k.after, index) << k.index;
    }
    KELDOR::ConnectionTesting::setPartitionSelectionStrategy(c, KELDOR::Connection::STRATEGY_SELECTONE);
    // Far beyond the three volumes, so the strategy has to choose a position itself. Which one is
    // left open: the test asks only that it is in range and that a second call keeps it.
    unsigned index = 0xFFFFFFFFu;
    c.selectPhysicalConnection(volumes, index, false, error);
    EXPECT_LT(index, 3u);
    const unsigned chosen = index;
    c.selectPhysicalConnection(volumes, index, false, error);
    EXPECT_EQ(chosen, index) << "select one keeps its volume";
}

// The call trace of a selection names the operation with its arguments and
// its result, down to the primary connection it falls back to.
TEST_F(ConnectionTransactionTest, TheCallTraceOfASelectionNamesItsArgumentsAndResult) {
    KELDOR::ConnectionTesting::setDistributionMode(c, DistributionMode_Statement);
    KELDOR::ConnectionTesting::setPartitionSelectionStrategy(c, KELDOR::Connection::STRATEGY_ROUNDROBIN);
    ubxc::set<unsigned> volumes(alloc());
    for (unsigned v : {3u, 7u}) volumes.insert(v);
    KELDOR::ClientConnectionIDSet all(alloc());
    // Position 1 of the volumes 3 and 7 is volume 7, which explains the locationIndex and volumeId
    // expected below.
    unsigned index = 1;
    keldor::test::TraceCapture trace(runtime);
    trace.start("d:a");
    c.selectPhysicalConnection(volumes, index, true, error);
    c.getAllPhysicalConnections(all, volumes, true, error);
    c.updatePrimaryConnection(4);
    bool forceReconnect = false;
    c.updateDistributionMode(DistributionMode_Connection, 1, forceReconnect);
    const std::string text = trace.stop();
    // Each text is searched for on its own in the whole trace, so neither the order of the calls
    // nor the layout around the names is checked.
    for (const char* expected :
         {"Connection::selectPhysicalConnection", "Connection::selectPhysicalConnectionRoundRobin",
          "locationIndex=1", "volumeId=7", "isUpdateCommand=1", "Connection::getAllPhysicalConnections",
          "Connection::getPrimaryConnection", "Connection::updatePrimaryConnection", "connectionId=4",
          "Connection::updateDistributionMode", "distributionMode=1"}) {
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    }
}

}  // namespace
