// The connection's request services against the loopback test server:
// the reconnect decision after send and receive failures, transaction
// flags from replies, commit, rollback, autocommit and isolation, the
// current schema, internal SQL, split send and receive over several
// physical connections, cursor names and the drops of statement ids and
// cursors.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TestErrorOwner.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/new.hpp"

namespace {

using KELDOR::Connection;
using KELDOR::ConnectProperties;
using namespace Communication::Protocol;
using keldor::test::Ascii;
constexpr const char* User = "SVCUSER";
constexpr const char* Password = "Svc-Secret-1";

using keldor::test::alloc;

// The error of a connection, code and text, for assertion messages.
std::string errorOf(const Connection& connection) {
    const char* text = connection.applicationCheckError().getErrorText();
    return std::to_string(connection.applicationCheckError().getErrorCode()) + " " + (text != nullptr ? text : "");
}

KELDOR::StatementID statementIdOn(int clientConnectionId, const char* eightBytes) {
    KELDOR::StatementID id;
    std::memcpy(id.m_statementid, eightBytes, 8);
    id.m_cstamp = clientConnectionId;
    return id;
}

KELDOR::ResultSetID cursorIdOn(int clientConnectionId, const char* eightBytes) {
    KELDOR::ResultSetID id;
    std::memcpy(id.m_resultsetid, eightBytes, 8);
    id.m_cstamp = clientConnectionId;
    return id;
}

class ConnectionServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" + Password +
                       "\"");
        ASSERT_TRUE(ok) << errorOf(c);
    }

    KELDOR_Retcode connect(std::initializer_list<std::pair<const char*, const char*>> entries = {}) {
        ConnectProperties p(alloc());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, Ascii);
        return connectWith(c, p);
    }
    // Connects another connection of the test, without properties.
    KELDOR_Retcode connectOther(Connection& other) { return connectWith(other, ConnectProperties(alloc())); }
    // Connects `on` to the test's server as the test's user.
    KELDOR_Retcode connectWith(Connection& on, const ConnectProperties& p) {
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        return on.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, p, nullptr);
    }
    // Another connection of the test, whose blocks come from `blocks`; null,
    // with the failure reported, when it cannot be built.
    std::unique_ptr<Connection> connectionOn(ubxc::allocator& blocks) {
        bool built = true;
        auto made = std::make_unique<Connection>(controller, runtime, blocks, built, &manager, &services);
        if (built) return made;
        ADD_FAILURE() << "the connection was not built: " << errorOf(*made);
        return nullptr;
    }
    // The same, connected without properties; null, with the failure
    // reported, when it cannot be built or connected.
    std::unique_ptr<Connection> connectedOn(ubxc::allocator& blocks) {
        auto made = connectionOn(blocks);
        if (made == nullptr || connectOther(*made) == KELDOR_OK) return made;
        ADD_FAILURE() << "the connection did not connect: " << errorOf(*made);
        return nullptr;
    }
    int error() { return c.applicationCheckError().getErrorCode(); }
    std::string errorText() {
        const char* t = c.applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
    std::string log() { return server.control("\"cmd\": \"log\""); }
    // The server's number of the session that logged the last request (the
    // end of a session closed before may be logged after it).
    int lastSession() {
        const std::string l = log();
        const std::string key = "\"type\": \"request\", \"session\": ";
        const size_t at = l.rfind(key);
        return at == std::string::npos ? 0 : std::stoi(l.substr(at + key.size()));
    }
    // Until the connection's request, run by another thread, waits for its
    // reply; a request that ends without waiting (its delay missed) fails
    // the test instead of leaving it waiting for ever.
    void waitForTheCancellationPoint(const std::atomic<bool>& finished) {
        bool waiting = false;
        while (!(waiting = KELDOR::ConnectionTesting::isAtCancellationPoint(c)) && !finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!waiting) ADD_FAILURE() << "the request ended without waiting for its reply";
    }
    size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Every entry of the last exchange's error: a shortage it met need not
    // be the first, after a warning of the reply.
    std::string execErrors() const { return keldor::test::allErrorTexts(execError); }
    // One execute-direct exchange through the dispatch; execError gets its error.
    KELDOR_Retcode exec(const char* sql, int flags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND,
                        int clientConnectionId = 0) {
        return execOn(c, sql, flags, clientConnectionId);
    }
    KELDOR_Retcode execOn(Connection& on, const char* sql,
                          int flags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND,
                          int clientConnectionId = 0) {
        KELDOR::RequestPacket packet(on.allocator());
        directRequest(on, packet, clientConnectionId != 0 ? clientConnectionId : on.getPrimaryConnection(), sql);
        KELDOR::ReplyPacket reply;
        receiveFailed = false;
        return on.sqlaexecute(clientConnectionId, packet, reply, Connection::ExecutionFlags(flags), execError,
                              receiveFailed);
    }
    // "SELECT 1 FROM DUMMY" on the primary session of `on`, whose blocks come
    // from `faults`: the request is made first, then the at-th allocation
    // from the exchange on fails (0: none, and none fails afterwards either
    // until the caller says so); with inPieces the request goes out as one
    // piece of its own.
    KELDOR_Retcode selectOneShortFrom(Connection& on, keldor::test::FaultAllocator& faults, uint64_t at,
                                      bool inPieces = false) {
        KELDOR::RequestPacket packet(on.allocator());
        directRequest(on, packet, on.getPrimaryConnection(), "SELECT 1 FROM DUMMY");
        void* piece = packet.getRawPacket();
        uint64_t length = packet.getVarpartLength() + layout::PacketHeaderSize;
        Connection::RequestDataDescriptor pieces;
        pieces.requestData = &piece;
        pieces.requestDataLength = &length;
        pieces.numDataPieces = 1;
        KELDOR::ReplyPacket reply;
        receiveFailed = false;
        faults.failAt(at);
        return on.sqlaexecute(
            0, packet, reply,
            Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND), execError,
            receiveFailed, inPieces ? &pieces : nullptr);
    }
    // An execute-direct request of `sql` on `on` for client connection
    // `target`, in a request buffer of `on`.
    void directRequest(Connection& on, KELDOR::RequestPacket& packet, int target, const char* sql) {
        on.getRequestPacket(packet, execError, 0);
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect, on.isAutoCommit(), false, on, target, true);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql, static_cast<int>(std::strlen(sql)));
        segment.ClosePart(command);
    }
    // An execute-direct request of `sql` for client connection `id`, to go
    // out through the split exchange.
    void splitRequest(KELDOR::RequestPacket& packet, int id, const char* sql) {
        c.getRequestPacket(packet, execError, 0);
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect, false, false, c, id, true);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql, static_cast<int>(std::strlen(sql)));
        segment.ClosePart(command);
    }
    KELDOR::PhysicalConnectionPtr primary() {
        return c.getPhysicalConnections().getConnection(c.getPrimaryConnection());
    }

    keldor::test::LoopbackServer server{3};
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    KELDOR::LocationManager manager{runtime};
    KELDOR::ChannelSessionServices services{runtime};
    bool ok = true;
    Connection c{controller, runtime, alloc(), ok, &manager, &services};
    KELDOR::Error execError{runtime.createSpinlock(alloc()), alloc()};
    bool receiveFailed = false;
};

TEST_F(ConnectionServicesTest, RequestBuffersComeFromTheOneSlotCache) {
    EXPECT_EQ(1048576u, c.getPacketSize());
    KELDOR::RequestPacket first(alloc());
    c.getRequestPacket(first, execError, 0);
    EXPECT_EQ(1048576u, first.capacity());
    void* buffer = first.detach();
    c.releasePacket(buffer, 1048576);
    KELDOR::RequestPacket second(alloc());
    c.getRequestPacket(second, execError, 0);
    EXPECT_EQ(buffer, second.getRawPacket()) << "the cached buffer is taken again";
    KELDOR::RequestPacket small(alloc());
    c.getRequestPacket(small, execError, 4096);
    EXPECT_EQ(4096u, small.capacity());
    // Another size is never cached: it is freed (the allocator checks under ASan).
    c.releasePacket(small.detach(), 4096);
    EXPECT_EQ(nullptr, KELDOR::ConnectionTesting::cachedPacket(c).load());
}

// A reply that holds the request buffer may be released after its
// connection closed; the next connect may open its sessions with a larger
// packet size. A cached buffer serves only requests of its own size.
TEST_F(ConnectionServicesTest, ACachedBufferServesOnlyRequestsOfItsSize) {
    keldor::test::FaultAllocator blocks;
    const auto made = connectionOn(blocks);
    ASSERT_TRUE(made);
    Connection& f = *made;
    auto connectAtPacketSize = [&](const char* packetSize) {
        ConnectProperties p(alloc());
        if (packetSize != nullptr) p.setProperty("PACKETSIZE", packetSize, Ascii);
        return connectWith(f, p);
    };
    auto fError = [&] {
        const char* t = f.applicationCheckError().getErrorText();
        return std::string(t != nullptr ? t : "");
    };
    ASSERT_EQ(KELDOR_OK, connectAtPacketSize(nullptr)) << fError();
    ASSERT_EQ(1048576u, f.getPacketSize());
    KELDOR::ReplyPacket kept;
    {
        KELDOR::RequestPacket packet(f.allocator());
        ASSERT_EQ(KELDOR_OK, f.getRequestPacket(packet, execError, 0)) << execErrors();
        RequestSegment segment =
            packet.addSegment(MessageType_ExecuteDirect, f.isAutoCommit(), false, f, f.getPrimaryConnection(), true);
        Part command = segment.AddPart(PartKind_Command, 0);
        const char sql[] = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
        command.AddArgument(sql, static_cast<int>(sizeof sql - 1));
        segment.ClosePart(command);
        ASSERT_EQ(KELDOR_OK, f.sqlaexecute(0, packet, kept,
                                           Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                                      Connection::EXECUTE_COMMAND),
                                           execError, receiveFailed));
        ASSERT_EQ(0, execError.getErrorCode());
    }
    ASSERT_EQ(KELDOR_OK, f.close(false, false, false));
    kept.release();
    ASSERT_EQ(KELDOR_OK, connectAtPacketSize("2097152")) << fError();
    ASSERT_EQ(2097152u, f.getPacketSize());
    KELDOR::RequestPacket larger(f.allocator());
    ASSERT_EQ(KELDOR_OK, f.getRequestPacket(larger, execError, 0)) << execErrors();
    ASSERT_EQ(2097152u, larger.capacity());
    EXPECT_GE(blocks.getBlockSize(larger.getRawPacket()), larger.capacity());
    EXPECT_EQ(KELDOR_OK, f.close(false, false, false));
}

// A connect short of memory at any of its allocations either connects or
// fails with an error and no session; either way the connection gives
// every block back when it goes.
TEST_F(ConnectionServicesTest, AConnectShortOfMemoryAtAnyStepLeavesNothingBehind) {
    for (uint64_t at = 1;; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        keldor::test::FaultAllocator faults;
        bool hit = false;
        {
            const auto made = connectionOn(faults);
            ASSERT_TRUE(made);
            Connection& f = *made;
            ConnectProperties p(alloc());
            p.setProperty("SESSIONVARIABLE:APPLICATION", "short of memory", Ascii);
            p.setProperty("CURRENTSCHEMA", "S1", Ascii);
            p.setProperty("ISOLATIONLEVEL", "2", Ascii);
            faults.failAt(at);
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            EXPECT_NO_THROW(rc = connectWith(f, p));
            hit = faults.failureHit();
            faults.failAt(0);
            if (rc == KELDOR_NOT_OK) {
                EXPECT_FALSE(f.isConnected());
                EXPECT_NE(0, f.applicationCheckError().getErrorCode());
            }
        }
        EXPECT_EQ(0u, faults.liveBlocks());
        if (!hit || ::testing::Test::HasFailure()) break;
    }
}

// A connected connection that goes while no memory is left for the
// request that ends its transaction still goes: its sessions are broken
// and its blocks come back; no exception leaves its destructor.
TEST_F(ConnectionServicesTest, AConnectedConnectionGoesWithoutMemoryToEndItsTransaction) {
    keldor::test::FaultAllocator faults;
    {
        const auto made = connectedOn(faults);
        ASSERT_TRUE(made);
        faults.failFrom(1);
    }
    faults.failAt(0);
    EXPECT_EQ(0u, faults.liveBlocks());
}

TEST_F(ConnectionServicesTest, ReadsAndWritesTakeTheTransactionFromTheReplies) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE t (a INTEGER)")) << execErrors();
    EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState()) << "DDL commits at once";
    const int64_t ended = c.getTransaction().getTransactionCount();

    ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (1)")) << execErrors();
    EXPECT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
    EXPECT_EQ(c.getPrimaryConnection(), *c.getTransaction().getWriteTransactionMembers().begin());
    EXPECT_EQ(1u, c.getTransaction().getCommandsInTransaction());
    ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (2)")) << execErrors();
    EXPECT_EQ(2u, c.getTransaction().getCommandsInTransaction());

    ASSERT_EQ(KELDOR_OK, c.commit()) << errorText();
    EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState());
    EXPECT_EQ(0u, c.getTransaction().getCommandsInTransaction());
    EXPECT_EQ(ended + 1, c.getTransaction().getTransactionCount());
    const std::string requests = log();
    EXPECT_NE(std::string::npos, requests.find("\"message_type\": 67")) << requests;

    ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (3)")) << execErrors();
    ASSERT_EQ(KELDOR_OK, c.rollback()) << errorText();
    EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState());

    // Autocommit: each write commits with its own reply.
    c.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (4)")) << execErrors();
    EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState());
    c.setAutoCommit(false);
    // A server error is the caller's to inspect; the exchange itself worked.
    EXPECT_EQ(KELDOR_OK, exec("INSERT INTO missing VALUES (1)")) << execErrors();
    EXPECT_EQ(259, execError.getErrorCode());
}

TEST_F(ConnectionServicesTest, CommitRollbackAndIsolationNeedASession) {
    EXPECT_EQ(KELDOR_NOT_OK, c.commit());
    EXPECT_EQ(-10821, error());
    EXPECT_EQ(KELDOR_NOT_OK, c.rollback());
    EXPECT_EQ(-10821, error());
    EXPECT_EQ(KELDOR_NOT_OK, c.setTransactionIsolation(3, false, false));
    EXPECT_EQ(-10821, error());
    c.setAutoCommit(true);  // needs no session
    EXPECT_TRUE(c.isAutoCommit());
}

TEST_F(ConnectionServicesTest, IsolationRunsOnEverySessionAndIsChecked) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_NE(0, c.getOrOpenConnection(2));
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_OK, c.setTransactionIsolation(1, false, false));
    EXPECT_EQ(0u, count(log(), "ISOLATION")) << "the current level sends nothing";
    ASSERT_EQ(KELDOR_OK, c.setTransactionIsolation(3, false, false)) << errorText();
    EXPECT_EQ(3u, c.getTransactionIsolation());
    EXPECT_EQ(2u, count(log(), "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE")) << log();
    for (int bad : {4, -1}) {
        c.clearError();
        EXPECT_EQ(KELDOR_NOT_OK, c.setTransactionIsolation(static_cast<unsigned>(bad), false, false));
        EXPECT_EQ(-10101, error());
        EXPECT_EQ("Invalid value for ISOLATIONLEVEL (" + std::to_string(bad) + ")", errorText());
    }
    EXPECT_EQ(3u, c.getTransactionIsolation());
}

// A reply may report a new isolation level, which the connection takes to
// its other sessions. The level is the server's word, not the outcome of the
// request that carried it: a level the client does not accept, or one whose
// change another session refuses, leaves the connection's level as it was,
// and the commit, rollback or statement still reports what it did. A second
// connection counts the rows that are stored.
TEST_F(ConnectionServicesTest, AReportedIsolationLevelLeavesItsRequestsOutcomeAlone) {
    enum Carrier { COMMIT, ROLLBACK, STATEMENT };
    struct Case {
        const char* name;
        Carrier carrier;
        int level;               // the level the reply reports
        bool secondaryRefuses;   // the other session refuses the change
        long stored;             // rows a second connection counts
        unsigned levelAfter;
    };
    const Case cases[] = {
        {"commit, level 7", COMMIT, 7, false, 1, 1},
        {"rollback, level 7", ROLLBACK, 7, false, 0, 1},
        {"statement, level 7", STATEMENT, 7, false, 2, 1},
        {"commit, level 2 refused by the other session", COMMIT, 2, true, 1, 1},
        {"rollback, level 2 refused by the other session", ROLLBACK, 2, true, 0, 1},
        {"commit, level 2", COMMIT, 2, false, 1, 2},
    };
    const MessageTypeEnum carrierType[] = {MessageType_Commit, MessageType_Rollback, MessageType_ExecuteDirect};
    int index = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string table = "reported_level_" + std::to_string(++index);
        ASSERT_EQ(KELDOR_OK, connect()) << errorText();
        ASSERT_NE(0, c.getOrOpenConnection(2));
        const int secondarySession = lastSession();
        ASSERT_EQ(KELDOR_OK, exec(("CREATE TABLE " + table + " (a INTEGER)").c_str())) << execErrors();
        ASSERT_EQ(KELDOR_OK, exec(("INSERT INTO " + table + " VALUES (1)").c_str())) << execErrors();
        const int primarySession = lastSession();
        ASSERT_NE(primarySession, secondarySession);
        server.fault("add_option", "\"session\": " + std::to_string(primarySession) +
                                       ", \"message_type\": " + std::to_string(carrierType[k.carrier]) +
                                       ", \"kind\": 64, \"key\": 2, \"value\": " + std::to_string(k.level));
        if (k.secondaryRefuses)
            server.fault("error", "\"session\": " + std::to_string(secondarySession) + ", \"message_type\": 2");
        server.control("\"cmd\": \"clear_log\"");
        if (k.carrier == COMMIT) {
            EXPECT_EQ(KELDOR_OK, c.commit()) << errorText();
        } else if (k.carrier == ROLLBACK) {
            EXPECT_EQ(KELDOR_OK, c.rollback()) << errorText();
        } else {
            EXPECT_EQ(KELDOR_OK, exec(("INSERT INTO " + table + " VALUES (2)").c_str())) << execErrors();
            EXPECT_EQ(0, execError.getErrorCode()) << execErrors();
        }
        EXPECT_EQ(0, error()) << errorText();
        const std::string requests = log();
        EXPECT_EQ(k.level == 2 ? 1u : 0u, count(requests, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"))
            << "only the other session is told" << requests;
        EXPECT_EQ(k.levelAfter, c.getTransactionIsolation());
        if (k.carrier == STATEMENT) {
            ASSERT_EQ(KELDOR_OK, c.commit()) << errorText();
        }
        const auto stored = keldor::test::pythonRows(
            "tests/server", "sqlite3",
            "connect('" + server.databasePath() + "').execute(\"SELECT COUNT(*) FROM " + table + "\")");
        EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(k.stored)}}), stored);
        c.close(false, false, false);
    }
}

// The request log's form of a statement text: a JSON string member.
std::string loggedText(const std::string& sql) {
    std::string json = "\"text\": \"";
    for (char ch : sql) {
        if (ch == '"' || ch == '\\') json.push_back('\\');
        json.push_back(ch);
    }
    return json + "\"";
}

// The schema goes out as the server reads names: a plain identifier (which
// the server folds to upper case) and one delimited identifier as they
// stand, any other text delimited, so that it stays one name.
TEST_F(ConnectionServicesTest, SchemaGoesOutAsOneNameByTheServersRule) {
    struct Case {
        const char* property;
        const char* sent;
        const char* reported;
    };
    for (const Case& k : {Case{"myschema", "SET SCHEMA myschema", "MYSCHEMA"},
                          Case{"My_Schema#1$", "SET SCHEMA My_Schema#1$", "MY_SCHEMA#1$"},
                          Case{"MYSCHEMA", "SET SCHEMA MYSCHEMA", "MYSCHEMA"},
                          Case{"\"Quoted\"", "SET SCHEMA \"Quoted\"", "Quoted"},
                          Case{"\"a\"\"b\"", "SET SCHEMA \"a\"\"b\"", "a\"b"},
                          Case{"\"a\"; DROP TABLE t", "SET SCHEMA \"\"\"a\"\"; DROP TABLE t\"",
                               "\"a\"; DROP TABLE t"},
                          Case{"x\" ; DROP TABLE t; --", "SET SCHEMA \"x\"\" ; DROP TABLE t; --\"",
                               "x\" ; DROP TABLE t; --"},
                          Case{"1st", "SET SCHEMA \"1st\"", "1st"},
                          Case{"two words", "SET SCHEMA \"two words\"", "two words"}}) {
        SCOPED_TRACE(k.property);
        server.control("\"cmd\": \"clear_log\"");
        ASSERT_EQ(KELDOR_OK, connect({{"CURRENTSCHEMA", k.property}})) << errorText();
        EXPECT_EQ(1u, count(log(), loggedText(k.sent))) << log();
        char buffer[64];
        long long length = 0;
        c.getCurrentSchema(buffer, Ascii, sizeof buffer, &length);
        // The reply's statement context reports the schema now in force.
        EXPECT_STREQ(k.reported, buffer);
    }
    const std::string tooLong(128, 'S');
    EXPECT_EQ(KELDOR_NOT_OK, connect({{"CURRENTSCHEMA", tooLong.c_str()}}));
    EXPECT_EQ(-10709, error());
}

// A schema property holds the application's text (UTF-8 from the Python
// module): the statement carries its bytes as they are, and the name the
// server reports back is that name.
TEST_F(ConnectionServicesTest, ANonAsciiSchemaGoesOutAsItsBytes) {
    struct Case {
        const char* property;
        const char* logged;  // the request log escapes what is not ASCII
        const char* utf8;    // the name getCurrentSchema reads back
    };
    const char* const ecole = "\xC3\x89" "COLE";
    const char* const hanbai = "\xE8\xB2\xA9\xE5\xA3\xB2";
    // Bytes that are no UTF-8 (Latin-1 here) count one character each.
    for (const Case& k : {Case{ecole, R"("text": "SET SCHEMA \"\u00c9COLE\"")", ecole},
                          Case{hanbai, R"("text": "SET SCHEMA \"\u8ca9\u58f2\"")", hanbai},
                          Case{"\xC9" "COLE", R"("text": "SET SCHEMA \"\u00c9COLE\"")", ecole}}) {
        SCOPED_TRACE(k.logged);
        server.control("\"cmd\": \"clear_log\"");
        ASSERT_EQ(KELDOR_OK, connect({{"CURRENTSCHEMA", k.property}})) << errorText();
        EXPECT_EQ(1u, count(log(), k.logged)) << log();
        char buffer[64];
        long long length = 0;
        c.getCurrentSchema(buffer, KELDOR_StringEncodingType::UTF8, sizeof buffer, &length);
        EXPECT_STREQ(k.utf8, buffer);
    }
}

// A session variable given as a connect property reaches the server as
// the text the application gave, as when the application sets the client
// info entry itself in UTF-8: the module passes its texts as UTF-8, and
// the communication URL carries the same bytes. A value that is not UTF-8
// keeps the reading of its bytes as single characters.
TEST_F(ConnectionServicesTest, ASessionVariableGoesOutAsTheApplicationsText) {
    struct Case {
        const char* value;
        const char* logged;  // the request log's form of the client info value
    };
    for (const Case& k : {Case{"plain", R"("plain")"}, Case{"Jos\xC3\xA9", R"("Jos\u00e9")"},
                          Case{"1\xF0\x9D\x9F\x98", R"("hex:31eda0b5edbf98")"},
                          Case{"Jos\xE9", R"("Jos\u00e9")"}}) {
        SCOPED_TRACE(k.logged);
        ASSERT_EQ(KELDOR_OK, connect({{"SESSIONVARIABLE:APPNAME", k.value}})) << errorText();
        server.control("\"cmd\": \"clear_log\"");
        ASSERT_EQ(KELDOR_OK, c.executeSqlInternal(c, "SET SCHEMA \"S\"", c.getPrimaryConnection(), false))
            << errorText();
        EXPECT_EQ(1u, count(log(), std::string(R"("properties": [["APPNAME", )") + k.logged + "]]")) << log();
    }
    // A value given in an encoding of its own is read in that encoding.
    ConnectProperties p(alloc());
    p.setProperty("SESSIONVARIABLE:APPNAME", "\0J\0\xE9", 4, KELDOR_StringEncodingType::UCS2);
    ASSERT_EQ(KELDOR_OK, connectWith(c, p)) << errorText();
    server.control("\"cmd\": \"clear_log\"");
    ASSERT_EQ(KELDOR_OK, c.executeSqlInternal(c, "SET SCHEMA \"S\"", c.getPrimaryConnection(), false)) << errorText();
    EXPECT_EQ(1u, count(log(), R"("properties": [["APPNAME", "J\u00e9"]])")) << log();
}

// A name a reply reported is the server's exact name: set again (as for a
// reconnect), it goes out delimited, keeping its case.
TEST_F(ConnectionServicesTest, AReportedSchemaIsSetAgainByItsExactName) {
    ASSERT_EQ(KELDOR_OK, connect({{"CURRENTSCHEMA", "myschema"}})) << errorText();
    ASSERT_EQ(KELDOR_OK, c.executeSqlInternal(c, "SET SCHEMA \"lower\"", c.getPrimaryConnection(), false))
        << errorText();
    server.control("\"cmd\": \"clear_log\"");
    ASSERT_EQ(KELDOR_OK, c.setCurrentSchema(false)) << errorText();
    EXPECT_EQ(1u, count(log(), loggedText("SET SCHEMA \"lower\""))) << log();
    char buffer[16];
    long long length = 0;
    c.getCurrentSchema(buffer, Ascii, sizeof buffer, &length);
    EXPECT_STREQ("lower", buffer);
}

// A schema query of one thread while replies of another thread's requests
// report new schemas reads one of the schemas reported, never a mix of two.
TEST_F(ConnectionServicesTest, ASchemaQueryReadsAReportedSchemaWhileRepliesChangeIt) {
    const std::string shortName = "S";
    const std::string longName(100, 'L');
    ASSERT_EQ(KELDOR_OK, connect({{"CURRENTSCHEMA", shortName.c_str()}})) << errorText();
    std::atomic<long> reads{0};
    std::vector<std::string> mixed;
    // Stopped and joined also when a request below throws.
    std::jthread reader([&](std::stop_token done) {
        while (!done.stop_requested()) {
            char buffer[160];
            long long length = 0;
            c.getCurrentSchema(buffer, KELDOR_StringEncodingType::UTF8, sizeof buffer, &length);
            const std::string read(buffer, std::strlen(buffer));
            ++reads;
            if (read != shortName && read != longName && mixed.size() < 3) mixed.push_back(read);
        }
    });
    const std::string setLong = "SET SCHEMA \"" + longName + "\"";
    for (int i = 0; i < 100; ++i) {
        const char* sql = i % 2 == 0 ? setLong.c_str() : "SET SCHEMA \"S\"";
        EXPECT_EQ(KELDOR_OK, c.executeSqlInternal(c, sql, c.getPrimaryConnection(), false)) << errorText();
    }
    reader.request_stop();
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(std::vector<std::string>{}, mixed);
}

// The SQL trace of a schema query names the schema, also when the caller's
// buffer has no room for it in the encoding asked for.
TEST_F(ConnectionServicesTest, TheTraceOfASchemaQueryNamesTheSchema) {
    ASSERT_EQ(KELDOR_OK, connect({{"CURRENTSCHEMA", "MYSCHEMA"}})) << errorText();
    struct Case {
        KELDOR_StringEncodingType::Encoding encoding;
        long long size;
    };
    for (const Case k : {Case{Ascii, 64}, Case{KELDOR_StringEncodingType::UCS2, 64},
                         Case{KELDOR_StringEncodingType::UCS2, 1}, Case{Ascii, 0}}) {
        SCOPED_TRACE(std::to_string(int(k.encoding)) + ", " + std::to_string(k.size));
        keldor::test::TraceCapture trace(runtime);
        trace.start("s:a");
        // Exactly the size given, none of it written before.
        std::unique_ptr<char[]> exact(new char[size_t(k.size > 0 ? k.size : 1)]);
        std::memset(exact.get(), 'x', size_t(k.size > 0 ? k.size : 1));
        long long length = 0;
        c.getCurrentSchema(exact.get(), k.encoding, k.size, &length);
        const std::string text = trace.stop();
        EXPECT_NE(std::string::npos, text.find("GET CURRENT SCHEMA: MYSCHEMA ")) << text;
    }
}

// Every request segment is a call of the call trace
// ("RequestPacket::addSegment"); with the SQL trace (flag 0x10) on, the
// session context a request carries is traced with the sessions it names.
TEST_F(ConnectionServicesTest, ARequestTracesItsSegmentAndTheSessionContextItCarries) {
    const struct {
        const char* options;
        bool callTrace, sqlTrace;
    } cases[] = {{"d:a", true, true}, {"d", true, false}, {"a", false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options);
        // A new session: its first request carries the session context.
        if (c.isConnected()) c.close(false, false, false);
        ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "STATEMENT"}})) << errorText();
        ASSERT_TRUE(c.isSessionContextHandlingNecessary());
        const std::string sessionId = std::to_string(primary()->getSessionID());
        const std::string primaryLine = "PRIMARY CONN IS: " + std::to_string(primary()->getServerConnectionID()) +
                                        " SESSION ID: " + sessionId;
        server.control("\"cmd\": \"clear_log\"");
        keldor::test::TraceCapture trace(runtime);
        trace.start(k.options);
        ASSERT_EQ(KELDOR_OK, exec("SELECT 1 FROM DUMMY")) << execErrors();
        const std::string text = trace.stop();
        ASSERT_NE(std::string::npos, log().find("SessionContext")) << "the request carries the session context";
        EXPECT_EQ(k.callTrace, text.find("RequestPacket::addSegment") != std::string::npos) << text;
        for (const std::string& line :
             {"SENDING CURRENT SESSION CONTEXT TO SESSION WITH ID " + sessionId, std::string("ANCHOR  CONN IS: "),
              primaryLine}) {
            EXPECT_EQ(k.sqlTrace, text.find(line) != std::string::npos) << line << "\n" << text;
        }
    }
}

TEST_F(ConnectionServicesTest, InternalSqlFailsWhenTheServerOrTheBufferRefusesIt) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, c.executeSqlInternal(c, "SET SCHEMA 1bad", c.getPrimaryConnection(), false));
    EXPECT_EQ(257, error());
    const std::string huge(c.getPacketSize() + 10, 'x');
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_NOT_OK, c.executeSqlInternal(c, huge.c_str(), c.getPrimaryConnection(), false));
    EXPECT_EQ(-10902, error());
    EXPECT_EQ(0u, count(log(), "\"type\": \"request\"")) << "nothing is sent";
}

// The decision after a failed exchange: which error the caller sees and
// whether the session was re-established.
TEST_F(ConnectionServicesTest, LostSessionDecisionTable) {
    enum Failure { SEND, RECEIVE };
    struct Case {
        const char* name;
        const char* reconnect;
        bool autocommit;
        int priorWrites;       // writes run in the transaction before the failure
        Failure failure;
        bool noReconnectFlag;
        bool cancelWithDisconnect;
        const char* sql;
        int expected;
        bool reconnected;
        const char* decision;  // the distribution trace's line of the decision, before its time
    };
    const char* const lostCommand = "  COMMAND PENDING    : TRUE\n  ***ATTEMPTING RECONNECT ...\n";
    const Case cases[] = {
        {"no reconnect flag", "TRUE", false, 0, SEND, true, false, "INSERT INTO t VALUES (9)", -10807, false,
         "::RECONNECT CONTEXT - sqlaexecute(comm err) - [NOT ALLOWED] - NO RECONNECT ERROR "},
        {"reconnect off", "FALSE", false, 0, SEND, false, false, "INSERT INTO t VALUES (9)", -10807, false,
         "::RECONNECT CONTEXT - sqlexecute(comm err) - [NO FLAG] - NO RECONNECT ERROR "},
        {"send, no transaction", "TRUE", false, 0, SEND, false, false, "INSERT INTO t VALUES (9)", -10108, true,
         "::RECONNECT ERROR SET - sqlaexecute(comm err) - [NO WRITE TRANS][NO CANCEL] "},
        {"send, write transaction without command", "TRUE", false, 0, SEND, false, false, nullptr, -10108, true,
         "::RECONNECT ERROR SET - sqlaexecute(comm & trans err) - [WRITE TRANS][SEND FAILED][NO CMD PENDING][NO CANCEL] "},
        {"send, write transaction with commands", "TRUE", false, 1, SEND, false, false, "INSERT INTO t VALUES (9)",
         -10807, true, lostCommand},
        {"send after forced cancel", "TRUE", false, 1, SEND, false, true, "INSERT INTO t VALUES (9)", -10807, true,
         lostCommand},
        {"receive, write transaction", "TRUE", false, 1, RECEIVE, false, false, "INSERT INTO t VALUES (9)", -10807,
         true, "::RECONNECT CONTEXT - sqlaexecute(comm & trans err) - [RECV FAILED] - NO RECONNECT ERROR "},
        {"receive, no transaction", "TRUE", false, 0, RECEIVE, false, false, "INSERT INTO t VALUES (9)", -10108, true,
         "::RECONNECT ERROR SET - sqlaexecute(comm err) - [NO WRITE TRANS][NO CANCEL] "},
        {"receive, auto-committed write", "TRUE", true, 0, RECEIVE, false, false, "INSERT INTO t VALUES (9)", -10807,
         true, "::RECONNECT CONTEXT - sqlaexecute(comm err) - [RECV FAILED][AUTOCOMMIT] - NO RECONNECT ERROR "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", k.reconnect}})) << errorText();
        exec("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
        for (int i = 0; i < k.priorWrites; ++i) ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (1)")) << execErrors();
        if (k.sql == nullptr) {
            // A write transaction that a read of another session started.
            KELDOR::ConnectionTesting::setPrimaryConnection(c, c.getPrimaryConnection());
            KELDOR::ConnectionTesting::transaction(c).onWriteTransactionStarted(c.getPrimaryConnection());
        }
        c.setAutoCommit(k.autocommit);
        KELDOR::ConnectionTesting::cancelWithDisconnect(c) = k.cancelWithDisconnect;
        const int before = c.getPhysicalConnections().getAnchorConnectionID();
        if (k.failure == SEND) primary()->breakConnection();
        else server.fault("close_after_read", "\"session\": " + std::to_string(lastSession()));
        const int flags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND |
                          (k.noReconnectFlag ? Connection::EXECUTE_NO_RECONNECT : 0);
        keldor::test::TraceCapture trace(runtime);
        trace.start("D");
        EXPECT_EQ(KELDOR_NOT_OK, exec(k.sql != nullptr ? k.sql : "INSERT INTO t VALUES (9)", flags));
        const std::string traced = trace.stop();
        EXPECT_EQ(1u, count(traced, "\n::COMMUNICATION ERROR - sqlaexecute - ")) << traced;
        EXPECT_EQ(1u, count(traced, "::RECONNECT CONTEXT - sqlaexecute(comm err) - EVALUATE RECONNECT - ")) << traced;
        const size_t decision = traced.find(k.decision);
        EXPECT_NE(std::string::npos, decision) << traced;
        if (decision != std::string::npos && k.decision[0] == ':') {
            // The error's time, then the connection's address.
            const std::string after = traced.substr(decision + std::strlen(k.decision), 29);
            EXPECT_TRUE(std::regex_match(after, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[0)")))
                << after;
        }
        EXPECT_EQ(k.expected, execError.getErrorCode()) << execErrors();
        EXPECT_EQ(k.expected, error()) << "the connection keeps a copy";
        EXPECT_EQ(k.failure == RECEIVE, receiveFailed);
        const int after = c.getPhysicalConnections().getAnchorConnectionID();
        EXPECT_EQ(k.reconnected, after != 0 && after != before) << before << " -> " << after;
        if (k.reconnected) {
            EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState());
        }
        KELDOR::ConnectionTesting::cancelWithDisconnect(c) = false;
        c.setAutoCommit(false);
        if (c.isConnected()) c.close(false, false, false);
    }
}

// A write that the server answered with a warning ran: when the session is
// lost before the next command goes out, the transaction's work is lost
// and the caller must hear so (-10807), as after a write without warning,
// never the "send again" of -10108.
TEST_F(ConnectionServicesTest, AWriteAnsweredWithAWarningCountsInItsTransaction) {
    for (bool warning : {false, true}) {
        SCOPED_TRACE(warning ? "write with a warning" : "plain write");
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
        ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE IF NOT EXISTS tw (a INTEGER)")) << execErrors();
        ASSERT_EQ(KELDOR_OK, c.commit());
        if (warning)
            server.fault("warning_only", "\"session\": " + std::to_string(lastSession()) + ", \"message_type\": 2");
        EXPECT_EQ(warning ? KELDOR_SUCCESS_WITH_INFO : KELDOR_OK, exec("INSERT INTO tw VALUES (1)")) << execErrors();
        ASSERT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
        primary()->breakConnection();
        EXPECT_EQ(KELDOR_NOT_OK, exec("INSERT INTO tw VALUES (2)"));
        EXPECT_EQ(-10807, execError.getErrorCode()) << execErrors();
        if (c.isConnected()) c.close(false, false, false);
    }
}

// A close whose commit or rollback the server refuses, or that runs out of
// memory, closes nothing: the connection stays in use, and a session it
// loses later is re-established as for any connection that is not closing.
TEST_F(ConnectionServicesTest, ACloseThatFailsLeavesTheConnectionAsItWas) {
    keldor::test::FaultAllocator faults;
    const auto made = connectionOn(faults);
    ASSERT_TRUE(made);
    Connection& f = *made;
    struct Case { const char* name; Connection& on; bool doCommit; int refusedMessageType; };
    for (const Case& k : {Case{"commit refused", c, true, 67}, Case{"rollback refused", c, false, 68},
                          Case{"commit out of memory", f, true, 0}}) {
        SCOPED_TRACE(k.name);
        ConnectProperties p(alloc());
        p.setProperty("RECONNECT", "TRUE", Ascii);
        ASSERT_EQ(KELDOR_OK, connectWith(k.on, p)) << errorOf(k.on);
        if (k.refusedMessageType != 0) {
            server.fault("error", "\"session\": " + std::to_string(lastSession()) + ", \"message_type\": " +
                                      std::to_string(k.refusedMessageType));
            EXPECT_EQ(KELDOR_NOT_OK, k.on.close(k.doCommit, false, false));
        } else {
            faults.failAt(1);
            EXPECT_THROW(k.on.close(k.doCommit, false, false), std::bad_alloc);
            faults.failAt(0);
        }
        ASSERT_TRUE(k.on.isConnected());
        const int before = k.on.getPhysicalConnections().getAnchorConnectionID();
        k.on.getPhysicalConnections().getConnection(k.on.getPrimaryConnection())->breakConnection();
        EXPECT_EQ(KELDOR_NOT_OK, execOn(k.on, "CREATE TABLE IF NOT EXISTS t (a INTEGER)"));
        EXPECT_EQ(-10108, execError.getErrorCode()) << execErrors();
        const int after = k.on.getPhysicalConnections().getAnchorConnectionID();
        EXPECT_TRUE(after != 0 && after != before) << before << " -> " << after;
        if (k.on.isConnected()) k.on.close(false, false, false);
    }
}

// A fatal server error ends a write transaction's session on a connection
// that reconnects, except in the commit or rollback of a close: that close
// decides itself, and a close that fails leaves the connection in use.
TEST_F(ConnectionServicesTest, AFatalReplyClosesTheSessionOnlyOutsideAClose) {
    struct Case { const char* name; int messageType; bool inClose; bool doCommit; };
    for (const Case& k : {Case{"fatal write", 2, false, false}, Case{"fatal commit of a close", 67, true, true},
                          Case{"fatal rollback of a close", 68, true, false}}) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
        ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE IF NOT EXISTS tf (a INTEGER)")) << execErrors();
        ASSERT_EQ(KELDOR_OK, exec("INSERT INTO tf VALUES (1)")) << execErrors();
        ASSERT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
        server.fault("error", "\"session\": " + std::to_string(lastSession()) + ", \"message_type\": " +
                                  std::to_string(k.messageType) + ", \"level\": 2");
        if (k.inClose) {
            EXPECT_EQ(KELDOR_NOT_OK, c.close(k.doCommit, false, false));
            EXPECT_TRUE(c.isConnected()) << "a close that fails closes nothing";
            EXPECT_EQ(KELDOR_OK, c.close(k.doCommit, false, false)) << errorText();
        } else {
            EXPECT_EQ(KELDOR_NOT_OK, exec("INSERT INTO tf VALUES (2)"));
            EXPECT_EQ(314, execError.getErrorCode()) << execErrors();
        }
        EXPECT_FALSE(c.isConnected());
    }
}

TEST_F(ConnectionServicesTest, ClosedSessionActionReconnectsAndTellsWhetherToResend) {
    struct Case {
        int writes;
        int expected;
    };
    for (const Case& k : {Case{0, -10108}, Case{1, 259}}) {
        SCOPED_TRACE(k.writes);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
        exec("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
        for (int i = 0; i < k.writes; ++i) ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (1)")) << execErrors();
        const int before = c.getPrimaryConnection();
        exec("INSERT INTO missing VALUES (1)");  // the error of "the exchange"
        c.clearError();
        EXPECT_EQ(KELDOR_NOT_OK, c.updateTransactionStatus(before, KELDOR::TA_CLOSE_SESSION, execError, receiveFailed));
        EXPECT_TRUE(receiveFailed);
        EXPECT_EQ(k.expected, execError.getErrorCode());
        EXPECT_EQ(k.expected, error());
        EXPECT_NE(before, c.getPhysicalConnections().getAnchorConnectionID());
        EXPECT_EQ(KELDOR::NO_TRANSACTION, c.getTransaction().getState());
        c.close(false, false, false);
    }
}

TEST_F(ConnectionServicesTest, ByIdZeroWithoutSessionReconnectsWithoutSending) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
    c.getPhysicalConnections().closeAll();
    EXPECT_EQ(KELDOR_NOT_OK, exec("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(-10108, execError.getErrorCode());
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(KELDOR_NOT_OK, exec("INSERT INTO t VALUES (1)", 0x42, 4711));
    EXPECT_EQ(-10821, execError.getErrorCode()) << "an unknown id is not reconnected";
}

// A reconnect that re-establishes the session reports no error: the
// isolation level comes back as the application last had it, from the
// connect property or from a change after the connect.
TEST_F(ConnectionServicesTest, AReconnectRestoresTheIsolationLevelWithoutAnError) {
    struct Case { const char* property; int changedTo; unsigned expected; };
    for (const Case& k : {Case{"2", -1, 2}, Case{"2", 3, 3}, Case{"1", 0, 0}}) {
        SCOPED_TRACE(std::string(k.property) + " -> " + std::to_string(k.changedTo));
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}, {"ISOLATIONLEVEL", k.property}})) << errorText();
        if (k.changedTo >= 0) {
            ASSERT_EQ(KELDOR_OK, c.setTransactionIsolation(static_cast<unsigned>(k.changedTo), false, false));
        }
        int newID = 0;
        EXPECT_EQ(KELDOR_OK, c.reconnect(c.getPrimaryConnection(), newID));
        EXPECT_EQ(0, error()) << errorText();
        EXPECT_EQ(k.expected, c.getTransactionIsolation());
        c.close(false, false, false);
    }
}

// Reconnects that find no server keep the level the application asked
// for apart from the level of a session: the session that comes at last,
// by a reconnect or by a connect of its own, is set to that level once.
TEST_F(ConnectionServicesTest, EveryNewSessionGetsTheLevelAfterFailedReconnects) {
    struct Case { int failedReconnects; bool explicitConnect; };
    for (const Case& k : {Case{0, false}, Case{1, false}, Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(std::to_string(k.failedReconnects) + (k.explicitConnect ? " then connect" : " then reconnect"));
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}, {"ISOLATIONLEVEL", "3"}})) << errorText();
        int newID = 0;
        for (int i = 0; i < k.failedReconnects; ++i) {
            server.control("\"cmd\": \"fault\", \"action\": \"close_before_read\", \"nth\": 0");
            EXPECT_EQ(KELDOR_NOT_OK, c.reconnect(c.getPrimaryConnection(), newID));
            ASSERT_FALSE(c.isConnected());
        }
        server.control("\"cmd\": \"clear_log\"");
        if (k.explicitConnect) {
            ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}, {"ISOLATIONLEVEL", "3"}})) << errorText();
        } else {
            ASSERT_EQ(KELDOR_OK, c.reconnect(c.getPrimaryConnection(), newID)) << errorText();
        }
        EXPECT_EQ(1u, count(log(), "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE")) << log();
        EXPECT_EQ(3u, c.getTransactionIsolation());
        c.close(false, false, false);
    }
}

// A reconnect short of memory at any of its allocations either brings the
// session back or fails with an error and no session; a connection left
// without a session keeps the application's isolation level, autocommit
// and "RECONNECT" for the reconnect that brings it back.
TEST_F(ConnectionServicesTest, AReconnectShortOfMemoryAtAnyStepKeepsTheSettings) {
    for (uint64_t at = 1;; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        keldor::test::FaultAllocator faults;
        bool hit = false;
        {
            const auto made = connectionOn(faults);
            ASSERT_TRUE(made);
            Connection& f = *made;
            ConnectProperties p(alloc());
            p.setProperty("RECONNECT", "TRUE", Ascii);
            p.setProperty("ISOLATIONLEVEL", "3", Ascii);
            ASSERT_EQ(KELDOR_OK, connectWith(f, p)) << errorOf(f);
            f.setAutoCommit(true);
            int newID = 0;
            faults.failAt(at);
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            EXPECT_NO_THROW(rc = f.reconnect(f.getPrimaryConnection(), newID));
            hit = faults.failureHit();
            faults.failAt(0);
            if (rc == KELDOR_NOT_OK) {
                EXPECT_NE(0, f.applicationCheckError().getErrorCode());
            }
            if (!f.isConnected()) {
                EXPECT_EQ(3u, f.getTransactionIsolation());
                EXPECT_TRUE(f.isAutoCommit());
                // "RECONNECT" still holds: the next request brings the
                // session back instead of finding none.
                EXPECT_EQ(KELDOR_NOT_OK, execOn(f, "CREATE TABLE IF NOT EXISTS t (a INTEGER)"));
                EXPECT_EQ(-10108, execError.getErrorCode()) << execErrors();
                EXPECT_TRUE(f.isConnected());
                EXPECT_EQ(3u, f.getTransactionIsolation());
            }
            if (f.isConnected()) f.close(false, false, false);
        }
        EXPECT_EQ(0u, faults.liveBlocks());
        if (!hit || ::testing::Test::HasFailure()) break;
    }
}

TEST_F(ConnectionServicesTest, SplitSendAndReceiveKeepSeveralRequestsInFlight) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE s (a INTEGER)")) << execErrors();
    ASSERT_EQ(KELDOR_OK, c.commit());
    const int ids[] = {c.getPrimaryConnection(), c.getOrOpenConnection(2), c.getOrOpenConnection(3)};
    for (int id : ids) ASSERT_NE(0, id);
    KELDOR::RequestPacket packets[3] = {KELDOR::RequestPacket(alloc()), KELDOR::RequestPacket(alloc()),
                                        KELDOR::RequestPacket(alloc())};
    const Connection::ExecutionFlags flags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED);
    c.setAutoCommit(true);
    for (int i = 0; i < 3; ++i) {
        c.getRequestPacket(packets[i], execError, 0);
        RequestSegment segment = packets[i].addSegment(MessageType_ExecuteDirect, true, false, c, ids[i], true);
        const std::string sql = "INSERT INTO s VALUES (" + std::to_string(i) + ")";
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.c_str(), static_cast<int>(sql.size()));
        segment.ClosePart(command);
        ASSERT_EQ(KELDOR_OK, c.sqlasend(ids[i], packets[i], flags, execError)) << execErrors();
    }
    for (int i = 2; i >= 0; --i) {
        KELDOR::ReplyPacket reply;
        ASSERT_EQ(KELDOR_OK, c.sqlareceive(ids[i], packets[i], reply, flags, MessageType_ExecuteDirect, true, execError))
            << execErrors();
    }
    const std::string rows = server.control("\"cmd\": \"log\"");
    EXPECT_EQ(3u, count(rows, "INSERT INTO s VALUES")) << rows;
    KELDOR::RequestPacket unused(alloc());
    KELDOR::ReplyPacket reply;
    EXPECT_EQ(KELDOR_NOT_OK, c.sqlareceive(0, unused, reply, flags, MessageType_ExecuteDirect, true, execError));
    EXPECT_EQ(-10821, execError.getErrorCode());
}

TEST_F(ConnectionServicesTest, FailedSplitReceiveInAWriteTransactionIsNotResent) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
    ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE s (a INTEGER)")) << execErrors();
    ASSERT_EQ(KELDOR_OK, exec("INSERT INTO s VALUES (1)")) << execErrors();
    ASSERT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
    const int id = c.getPrimaryConnection();
    KELDOR::RequestPacket packet(alloc());
    splitRequest(packet, id, "INSERT INTO s VALUES (2)");
    server.fault("close_after_read", "\"session\": " + std::to_string(lastSession()));
    const Connection::ExecutionFlags flags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED);
    ASSERT_EQ(KELDOR_OK, c.sqlasend(id, packet, flags, execError));
    KELDOR::ReplyPacket reply;
    EXPECT_EQ(KELDOR_NOT_OK, c.sqlareceive(id, packet, reply, flags, MessageType_ExecuteDirect, false, execError));
    EXPECT_EQ(-10807, execError.getErrorCode()) << execErrors();
}

// A lost session in either half of a split exchange: the distribution trace
// names the half that met it, in the communication error line and in the
// line of the decision, followed by the error's time and the connection.
TEST_F(ConnectionServicesTest, SplitHalvesNameThemselvesInTheDistributionTrace) {
    enum Failure { SEND, RECEIVE, SEND_WITHOUT_SESSION };
    struct Case {
        const char* name;
        Failure failure;
        int priorWrites;
        int expected;
        const char* communication;  // the communication error line, none when nothing was sent
        const char* decision;       // the decision's line, before its time
    };
    const Case cases[] = {
        {"send", SEND, 0, -10108, "\n::COMMUNICATION ERROR - sqlasend - ",
         "::RECONNECT ERROR SET - sqlasend(comm err) - [NO WRITE TRANS][NO CANCEL] "},
        {"receive", RECEIVE, 0, -10108, "\n::COMMUNICATION ERROR - sqlareceive - ",
         "::RECONNECT ERROR SET - sqlareceive(comm err) - [NO WRITE TRANS][NO CANCEL] "},
        {"receive in a write transaction", RECEIVE, 1, -10807, "\n::COMMUNICATION ERROR - sqlareceive - ",
         "::RECONNECT CONTEXT - sqlareceive(comm & trans err) - [RECV FAILED] - NO RECONNECT ERROR "},
        {"send without a session", SEND_WITHOUT_SESSION, 0, -10108, nullptr, "::RECONNECT ERROR SET - sqlasend - "},
    };
    const Connection::ExecutionFlags flags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
        exec("CREATE TABLE IF NOT EXISTS s (a INTEGER)");
        for (int i = 0; i < k.priorWrites; ++i) ASSERT_EQ(KELDOR_OK, exec("INSERT INTO s VALUES (1)")) << execErrors();
        int id = c.getPrimaryConnection();
        if (k.failure == SEND_WITHOUT_SESSION) {
            // A lost session whose reconnect the server refuses leaves the
            // connection without one.
            primary()->breakConnection();
            server.fault("close_before_read", "\"nth\": 0");
            keldor::test::TraceCapture lost(runtime);
            lost.start("D");
            EXPECT_EQ(KELDOR_NOT_OK, exec("INSERT INTO s VALUES (1)"));
            const std::string traced = lost.stop();
            const char* const failed =
                "::RECONNECT CONTEXT - sqlaexecute(comm err) - [RECONNECT FAILED] - NO RECONNECT ERROR ";
            EXPECT_EQ(1u, count(traced, failed)) << traced;
            EXPECT_EQ(-10807, execError.getErrorCode()) << execErrors();
            ASSERT_FALSE(c.getPhysicalConnections().isConnected());
            id = 0;
        }
        KELDOR::RequestPacket packet(alloc());
        splitRequest(packet, id, "INSERT INTO s VALUES (2)");
        if (k.failure == SEND) primary()->breakConnection();
        if (k.failure == RECEIVE) server.fault("close_after_read", "\"session\": " + std::to_string(lastSession()));
        keldor::test::TraceCapture trace(runtime);
        trace.start("D");
        KELDOR_Retcode rc = c.sqlasend(id, packet, flags, execError);
        if (k.failure == RECEIVE) {
            ASSERT_EQ(KELDOR_OK, rc) << execErrors();
            KELDOR::ReplyPacket reply;
            rc = c.sqlareceive(id, packet, reply, flags, MessageType_ExecuteDirect, false, execError);
        }
        const std::string traced = trace.stop();
        EXPECT_EQ(KELDOR_NOT_OK, rc);
        EXPECT_EQ(k.expected, execError.getErrorCode()) << execErrors();
        if (k.communication != nullptr) {
            EXPECT_EQ(1u, count(traced, k.communication)) << traced;
        }
        const size_t decision = traced.find(k.decision);
        ASSERT_NE(std::string::npos, decision) << traced;
        // The time, then the connection's address.
        const std::string after = traced.substr(decision + std::strlen(k.decision), 29);
        EXPECT_TRUE(std::regex_match(after, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[0)"))) << after;
        if (c.isConnected()) c.close(false, false, false);
    }
}

// A warning in the reply of an XA start or join is no failure: the start
// keeps the transaction (no rollback) and takes its token, the join makes
// the session a write member, as without the warning.
TEST_F(ConnectionServicesTest, DistributedStartAndJoinWithAWarningSucceed) {
    for (bool warning : {false, true}) {
        SCOPED_TRACE(warning ? "warnings" : "no warning");
        ASSERT_EQ(KELDOR_OK, connect()) << errorText();
        ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE IF NOT EXISTS xw (a INTEGER)")) << execErrors();
        ASSERT_EQ(KELDOR_OK, exec("INSERT INTO xw VALUES (1)")) << execErrors();
        ASSERT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
        int secondary = c.getOrOpenConnection(2);
        ASSERT_NE(0, secondary);
        const int primarySession = c.getPhysicalConnections().getConnection(c.getPrimaryConnection())
                                       ->getServerConnectionID() - 100000;
        const int secondarySession =
            c.getPhysicalConnections().getConnection(secondary)->getServerConnectionID() - 100000;
        if (warning) {
            server.fault("warning_only", "\"session\": " + std::to_string(primarySession) + ", \"message_type\": 5");
            server.fault("warning_only", "\"session\": " + std::to_string(secondarySession) + ", \"message_type\": 6");
        }
        server.control("\"cmd\": \"clear_log\"");
        execError.clear();
        EXPECT_EQ(KELDOR_OK, c.xaStart(execError)) << execErrors();
        EXPECT_FALSE(c.getTransaction().getToken().isEmpty());
        EXPECT_EQ(0u, count(log(), "\"Rollback\"")) << "the transaction goes on";
        EXPECT_EQ(KELDOR::WRITE_TRANSACTION, c.getTransaction().getState());
        EXPECT_EQ(KELDOR_OK, c.xaJoin(secondary, execError)) << execErrors();
        EXPECT_TRUE(c.getTransaction().isWriteTransactionParticipant(secondary));
        EXPECT_EQ(warning ? KELDOR::KELDOR_ERROR_SEVERITY_WARNING : KELDOR::KELDOR_ERROR_SEVERITY_NONE,
                  execError.getSeverity());
        c.close(false, false, false);
    }
}

TEST_F(ConnectionServicesTest, DistributedJoinFailsWithoutTokenOrAfterLosingEverySession) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    int secondary = c.getOrOpenConnection(2);
    ASSERT_NE(0, secondary);
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_NOT_OK, c.xaJoin(secondary, execError));
    EXPECT_EQ(-10921, execError.getErrorCode());
    EXPECT_EQ(0u, count(log(), "\"type\": \"request\""));

    // A write transaction with a token, whose joining session is lost at
    // every XA join: after three reconnected attempts the join fails.
    const int anchor = c.getPrimaryConnection();
    KELDOR::ConnectionTesting::transaction(c).onWriteTransactionStarted(anchor);
    const unsigned char token[4] = {1, 2, 3, 4};
    KELDOR::ConnectionTesting::transaction(c).setToken(anchor, token, sizeof token);
    // The server numbers its sessions from 1 and reports connection id 100000 + number.
    const int number = c.getPhysicalConnections().getConnection(secondary)->getServerConnectionID() - 100000;
    server.fault("close_after_read", "\"session\": " + std::to_string(number) + ", \"message_type\": 6");
    server.fault("close_after_read", "\"port\": 1, \"sessions\": 5, \"message_type\": 6");
    execError.clear();
    EXPECT_EQ(KELDOR_NOT_OK, c.xaJoin(secondary, execError));
    EXPECT_EQ(-10807, execError.getErrorCode()) << execErrors();
    EXPECT_EQ(3u, count(log(), "\"XA_Join\"")) << keldor::test::recordedErrors(execError) << "\n" << log();
    EXPECT_FALSE(c.getTransaction().isWriteTransactionParticipant(secondary));
}

// A join whose session is lost at every attempt, with one allocation of
// the join failing, at points spread over all of it: the join fails for
// the loss after its three attempts, or answers the shortage (a session
// that finds no memory to be opened again is no loss of the server's).
TEST_F(ConnectionServicesTest, AJoinShortOfMemoryAnswersTheShortageOrTheLoss) {
    keldor::test::FaultAllocator faults;
    {
        const auto made = connectedOn(faults);
        ASSERT_TRUE(made);
        Connection& f = *made;
        const int anchor = f.getPrimaryConnection();
        KELDOR::ConnectionTesting::transaction(f).onWriteTransactionStarted(anchor);
        const unsigned char token[4] = {1, 2, 3, 4};
        KELDOR::ConnectionTesting::transaction(f).setToken(anchor, token, sizeof token);
        // One join: 0 runs it without a failure and counts its allocations.
        auto join = [&](uint64_t at) {
            int secondary = f.getOrOpenConnection(2);
            ASSERT_NE(0, secondary) << errorOf(f);
            const int number = f.getPhysicalConnections().getConnection(secondary)->getServerConnectionID() - 100000;
            server.fault("close_after_read", "\"session\": " + std::to_string(number) + ", \"message_type\": 6");
            server.fault("close_after_read", "\"port\": 1, \"sessions\": 2, \"message_type\": 6");
            server.control("\"cmd\": \"clear_log\"");
            execError.clear();
            faults.failAt(at);
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            try {
                rc = f.xaJoin(secondary, execError);
            } catch (const ubxc::bad_alloc&) {
                // The session map passes a shortage of its copy on.
                faults.failAt(0);
                return;
            }
            faults.failAt(0);
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            if (execError.getErrorCode() == KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE) return;
            const std::string texts = keldor::test::recordedErrors(execError);
            EXPECT_EQ(-10807, execError.getErrorCode()) << texts;
            // Fewer attempts: a session that found no memory to be opened
            // again, which the errors after the loss name.
            if (count(log(), "\"XA_Join\"") != 3u) {
                EXPECT_NE(std::string::npos, texts.find("llocation failed")) << texts;
            }
        };
        const uint64_t before = faults.allocations();
        ASSERT_NO_FATAL_FAILURE(join(0));
        const uint64_t total = faults.allocations() - before;
        for (uint64_t at = 1; at <= total && !::testing::Test::HasFailure(); at += total / 12 + 1) {
            SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total));
            ASSERT_NO_FATAL_FAILURE(join(at));
        }
        f.close(false, false, false);
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

TEST_F(ConnectionServicesTest, StatementDropsWaitForTheAwaitedReply) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    KELDOR::StatementID id;
    std::memcpy(id.m_statementid, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    id.m_cstamp = c.getPrimaryConnection();
    KELDOR::StatementID gone = id;
    gone.m_cstamp = 4711;
    server.control("\"cmd\": \"clear_log\"");
    c.dropStatement(gone);
    // While a reply is awaited the drop is piled, then sent after that reply.
    KELDOR::ConnectionTesting::setCancellationPoint(c, true);
    c.dropStatement(id);
    KELDOR::ConnectionTesting::setCancellationPoint(c, false);
    EXPECT_EQ(1u, KELDOR::ConnectionTesting::statementPile(c).size());
    EXPECT_EQ(0u, count(log(), "DropStatementID")) << "an unknown session gets nothing";
    exec("CREATE TABLE d (a INTEGER)");
    EXPECT_TRUE(KELDOR::ConnectionTesting::statementPile(c).empty());
    const std::string requests = log();
    EXPECT_EQ(1u, count(requests, "\"DropStatementID\""));
    EXPECT_LT(requests.find("ExecuteDirect"), requests.find("DropStatementID"));
    EXPECT_EQ(0, error()) << "a drop never reports";

    KELDOR::ResultSetID cursor;
    cursor.m_cstamp = c.getPrimaryConnection();
    c.addKeepAliveReference(cursor);
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_OK, c.closeCursor(cursor, execError)) << execErrors();
    EXPECT_EQ(0u, count(log(), "CloseResultSet")) << "a LOB still reads from it";
    c.releaseKeepAliveReference(cursor);
    EXPECT_EQ(1u, count(log(), "\"CloseResultSet\""));
}

TEST_F(ConnectionServicesTest, CursorNamesAndResultValidity) {
    KELDOR::EncodedString name(alloc());
    c.getNextCursorName(name);
    EXPECT_STREQ("SQLCURS_1", name.buffer());
    c.getNextCursorName(name);
    EXPECT_STREQ("SQLCURS_2", name.buffer());
    const long now = static_cast<long>(c.getTransaction().getTransactionCount());
    EXPECT_TRUE(c.checkResultValidity(Connection::CURSOR_HOLD_OVER_COMMIT, now - 1));
    EXPECT_TRUE(c.checkResultValidity(Connection::CURSOR_CLOSE_ON_COMMIT, now));
    c.onCommit();
    EXPECT_FALSE(c.checkResultValidity(Connection::CURSOR_CLOSE_ON_COMMIT, now));

    // Threads asking at once never get the same number.
    constexpr int PerThread = 500;
    std::vector<std::string> names[2];
    auto take = [&](std::vector<std::string>& into) {
        KELDOR::EncodedString next(alloc());
        for (int i = 0; i < PerThread; ++i) {
            c.getNextCursorName(next);
            into.emplace_back(next.buffer());
        }
    };
    {
        // Joined also when this thread's names find no memory.
        std::jthread other(take, std::ref(names[1]));
        take(names[0]);
    }
    std::set<std::string> distinct(names[0].begin(), names[0].end());
    distinct.insert(names[1].begin(), names[1].end());
    EXPECT_EQ(2u * PerThread, distinct.size());
    EXPECT_EQ(1u, distinct.count("SQLCURS_" + std::to_string(2 + 2 * PerThread)));
}

TEST_F(ConnectionServicesTest, CursorCloseGoesOutOnlyWhileConnected) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    const KELDOR::ResultSetID cursor = cursorIdOn(c.getPrimaryConnection(), "\x11\x12\x13\x14\x15\x16\x17\x18");
    const KELDOR::StatementID statement =
        statementIdOn(c.getPrimaryConnection(), "\x21\x22\x23\x24\x25\x26\x27\x28");
    const unsigned closes = c.eventCount(Connection::DROPCURSORCOUNT_ENV);

    server.control("\"cmd\": \"clear_log\"");
    ASSERT_EQ(KELDOR_OK, c.closeCursor(cursor, execError)) << execErrors();
    std::string requests = log();
    EXPECT_EQ(1u, count(requests, "\"CloseResultSet\"")) << "no LOB holds it: closed at once";
    EXPECT_EQ(1u, count(requests, "\"ResultSetID\"")) << requests;
    EXPECT_EQ(closes + 1, c.eventCount(Connection::DROPCURSORCOUNT_ENV));
    EXPECT_EQ(0, error()) << "the connection's error stays clear";

    ASSERT_EQ(KELDOR_OK, c.close(false, false, false));
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_OK, c.dropCursor(cursor, execError));
    EXPECT_EQ(KELDOR_OK, c.closeCursor(cursor, execError)) << execErrors();
    c.dropStatement(statement);
    requests = log();
    EXPECT_EQ(0u, count(requests, "CloseResultSet")) << requests;
    EXPECT_EQ(0u, count(requests, "DropStatementID")) << requests;
    EXPECT_TRUE(KELDOR::ConnectionTesting::statementPile(c).empty());
}

// The call trace of a drop or close names the id it frees.
TEST_F(ConnectionServicesTest, TheCallTraceOfDropsAndClosesNamesTheirIds) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    const int primary = c.getPrimaryConnection();
    const KELDOR::ResultSetID cursor = cursorIdOn(primary, "\x61\x62\x63\x64\x65\x66\x67\x68");
    keldor::test::TraceCapture trace(runtime);
    trace.start("d:a");
    c.dropStatement(statementIdOn(primary, "\x51\x52\x53\x54\x55\x56\x57\x58"));
    c.closeCursor(cursor, execError);
    const std::string text = trace.stop();
    const std::string p = std::to_string(primary);
    EXPECT_NE(std::string::npos, text.find("statementid=STATEMENT[5152535455565758:" + p + "]")) << text;
    // Once for the close and once for the drop it makes.
    EXPECT_EQ(2u, count(text, "resultsetid=RESULT[6162636465666768:" + p + "]")) << text;
}

// The call trace of internal SQL names the session it runs on, and that of
// a cancel whether it is forced.
TEST_F(ConnectionServicesTest, TheCallTraceOfInternalSqlAndCancelNamesTheirArguments) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    const int primary = c.getPrimaryConnection();
    keldor::test::TraceCapture trace(runtime);
    trace.start("d:a");
    EXPECT_EQ(KELDOR_OK, c.setTransactionIsolation(2, false, false)) << errorText();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c.cancel(true)) << "nothing runs";
    const std::string text = trace.stop();
    EXPECT_NE(std::string::npos, text.find(">Connection::executeSqlInternal\nconnID=" + std::to_string(primary)))
        << text;
    EXPECT_NE(std::string::npos, text.find(">Connection::cancel\nforce=1")) << text;
}

// Destructors drop statement ids and close cursors: when memory runs out
// there, the drop is lost, the close fails with the shortage in the
// caller's error, and no exception leaves the connection.
TEST_F(ConnectionServicesTest, DropsSurviveAShortageOfMemory) {
    keldor::test::FaultAllocator faults;
    const auto made = connectedOn(faults);
    ASSERT_TRUE(made);
    Connection& f = *made;
    const KELDOR::StatementID id = statementIdOn(f.getPrimaryConnection(), "\x31\x32\x33\x34\x35\x36\x37\x38");
    const KELDOR::ResultSetID cursor = cursorIdOn(f.getPrimaryConnection(), "\x41\x42\x43\x44\x45\x46\x47\x48");

    KELDOR::ConnectionTesting::setCancellationPoint(f, true);
    faults.failFrom(1);
    EXPECT_NO_THROW(f.dropStatement(id)) << "the pile cannot grow";
    KELDOR::ConnectionTesting::setCancellationPoint(f, false);
    EXPECT_TRUE(KELDOR::ConnectionTesting::statementPile(f).empty());
    EXPECT_NO_THROW(f.dropStatement(id)) << "no request can be made";
    KELDOR::Error error{runtime.createSpinlock(alloc()), alloc()};
    KELDOR_Retcode rc = KELDOR_OK;
    EXPECT_NO_THROW(rc = f.closeCursor(cursor, error));
    EXPECT_TRUE(faults.failureHit());
    faults.failAt(0);
    EXPECT_EQ(KELDOR_NOT_OK, rc);
    EXPECT_EQ(-10760, error.getErrorCode());
    EXPECT_EQ(0, f.applicationCheckError().getErrorCode());
    EXPECT_EQ(KELDOR_OK, f.close(false, false, false));
}

// The drops piled while a reply was awaited go out after it; a shortage of
// memory at any step of that exchange leaves no exception and no piled id.
TEST_F(ConnectionServicesTest, PiledDropsSurviveAShortageOfMemoryAtEveryStep) {
    keldor::test::FaultAllocator faults;
    const auto made = connectedOn(faults);
    ASSERT_TRUE(made);
    Connection& f = *made;
    auto query = [&](uint64_t at) { return selectOneShortFrom(f, faults, at); };
    for (uint64_t at = 1;; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        // A failed exchange may have put the session on a new physical connection.
        const KELDOR::StatementID id = statementIdOn(f.getPrimaryConnection(), "\x51\x52\x53\x54\x55\x56\x57\x58");
        KELDOR::ConnectionTesting::setCancellationPoint(f, true);
        f.dropStatement(id);
        KELDOR::ConnectionTesting::setCancellationPoint(f, false);
        ASSERT_EQ(1u, KELDOR::ConnectionTesting::statementPile(f).size());
        EXPECT_NO_THROW(query(at));
        const bool hit = faults.failureHit();
        faults.failAt(0);
        if (!f.isConnected()) {
            ASSERT_EQ(KELDOR_OK, connectOther(f)) << errorOf(f);
        }
        // An exchange that failed before its reply leaves the drops to the
        // next one.
        ASSERT_EQ(KELDOR_OK, query(0)) << execErrors();
        EXPECT_TRUE(KELDOR::ConnectionTesting::statementPile(f).empty());
        if (!hit || ::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(KELDOR_OK, f.close(false, false, false));
}

// A request sent in pieces that runs out of memory on its way out leaves no
// request marked as running: a cancel afterwards finds nothing to cancel
// and counts no cancel.
TEST_F(ConnectionServicesTest, ARequestInPiecesShortOfMemoryLeavesNoRequestRunning) {
    keldor::test::FaultAllocator faults;
    std::string shortage;
    const auto made = connectedOn(faults);
    ASSERT_TRUE(made);
    Connection& f = *made;
    auto query = [&](uint64_t at) {
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        shortage.clear();
        try {
            rc = selectOneShortFrom(f, faults, at, true);
        } catch (const std::bad_alloc& e) {
            shortage = std::string("bad_alloc: ") + e.what();
        }
        faults.failAt(0);
        return rc;
    };
    // The request without a failed allocation succeeds, unless the heap
    // itself had none, which the message then says.
    ASSERT_EQ(KELDOR_OK, query(0)) << execErrors() << shortage;
    for (uint64_t at = 1;; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        query(at);
        const bool hit = faults.failureHit();
        const unsigned cancels = f.eventCount(Connection::CANCELCOUNT_ENV);
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, f.cancel(false));
        EXPECT_EQ(cancels, f.eventCount(Connection::CANCELCOUNT_ENV));
        if (!f.isConnected()) {
            ASSERT_EQ(KELDOR_OK, connectOther(f)) << errorOf(f);
        }
        if (!hit || ::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(KELDOR_OK, f.close(false, false, false));
}

// Cancel from another thread of a request that the server delays. The
// cancel's own logon may come with a warning: it is logged on all the same.
TEST_F(ConnectionServicesTest, CancelReachesTheBusySessionFromAnotherThread) {
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c.cancel(false)) << "nothing runs";
    struct Case {
        bool force;
        bool logonWarning;
    };
    for (const Case& k : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        const bool force = k.force;
        SCOPED_TRACE(force ? "forced" : k.logonWarning ? "logon with a warning" : "plain");
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
        exec("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
        ASSERT_EQ(KELDOR_OK, exec("INSERT INTO t VALUES (1)")) << execErrors();
        const int busy = primary()->getServerConnectionID();
        server.fault("delay", "\"seconds\": 3, \"session\": " + std::to_string(lastSession()));
        KELDOR_Retcode busyResult = KELDOR_OK;
        std::atomic<bool> finished{false};
        // Joined also when a check on this thread finds no memory.
        std::jthread worker([&] {
            busyResult = exec("INSERT INTO t VALUES (2)");
            finished = true;
        });
        waitForTheCancellationPoint(finished);
        if (k.logonWarning) server.fault("warning_only", "\"message_type\": 66");
        EXPECT_EQ(KELDOR_OK, c.cancel(force)) << keldor::test::allErrorTexts(c.applicationCheckError());
        worker.join();
        const std::string sent = std::string("ALTER SYSTEM ") + (force ? "DISCONNECT" : "CANCEL") + " SESSION '" +
                                 std::to_string(busy) + "'";
        EXPECT_NE(std::string::npos, log().find(sent)) << log();
        if (force) {
            // The dropped session ran a write transaction: nothing may be resent.
            EXPECT_EQ(KELDOR_NOT_OK, busyResult);
            EXPECT_EQ(-10807, execError.getErrorCode());
        } else {
            EXPECT_EQ(KELDOR_OK, busyResult) << "the test server lets the statement finish";
            EXPECT_FALSE(KELDOR::ConnectionTesting::cancelWithDisconnect(c));
        }
        if (c.isConnected()) c.close(false, false, false);
    }
}

// Close from another thread while a statement waits for its delayed reply:
// the statement ends with the server's reply, then close commits or rolls
// back as asked. A second connection sees which: the key the statement
// inserted collides there only when it was committed.
TEST_F(ConnectionServicesTest, CloseWaitsForTheRequestAnotherThreadRuns) {
    struct Case {
        bool doCommit;
        const char* insert;           // run again on the second connection
        int errorOnSecondConnection;  // 301: unique constraint violated
    };
    const Case cases[] = {
        {true, "INSERT INTO closing VALUES (1)", 301},
        {false, "INSERT INTO closing VALUES (2)", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.doCommit ? "commit" : "rollback");
        ASSERT_EQ(KELDOR_OK, connect()) << errorText();
        ASSERT_FALSE(c.isAutoCommit());
        ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE IF NOT EXISTS closing (a INTEGER PRIMARY KEY)")) << execErrors();
        server.fault("delay", "\"seconds\": 2, \"session\": " + std::to_string(lastSession()));
        KELDOR_Retcode busyResult = KELDOR_NOT_OK;
        std::atomic<bool> finished{false};
        // Joined also when the close finds no memory.
        std::jthread worker([&] {
            busyResult = exec(k.insert);
            finished = true;
        });
        waitForTheCancellationPoint(finished);
        const KELDOR_Retcode closed = c.close(k.doCommit, false, false);
        const int closeError = error();
        worker.join();
        EXPECT_EQ(KELDOR_OK, busyResult);
        EXPECT_EQ(0, execError.getErrorCode()) << execErrors();
        EXPECT_FALSE(receiveFailed);
        EXPECT_EQ(KELDOR_OK, closed);
        EXPECT_EQ(0, closeError);
        EXPECT_FALSE(c.isConnected());
        if (c.isConnected()) c.close(false, false, false);

        const auto made = connectedOn(alloc());
        ASSERT_TRUE(made);
        Connection& second = *made;
        EXPECT_EQ(KELDOR_OK, execOn(second, k.insert)) << execErrors();
        EXPECT_EQ(k.errorOnSecondConnection, execError.getErrorCode()) << execErrors();
        EXPECT_EQ(KELDOR_OK, second.close(false, false, false));
    }
}

}  // namespace
