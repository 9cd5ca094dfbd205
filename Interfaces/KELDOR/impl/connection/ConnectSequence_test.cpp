// The connect sequence end to end against the loopback test server: host
// lists with a dead candidate, database-name redirection chains and their
// cap, connect time-outs, the topology of the CONNECT reply, a secondary
// connection to another volume, reconnect with the session cookie, and
// close while a request runs.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SilentListener.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::Connection;
using KELDOR::ConnectProperties;
using keldor::test::Ascii;
constexpr const char* User = "CONNUSER";
constexpr const char* Password = "Conn-Secret-1";
// Exactly 32 characters, because the tests copy 32 bytes of it into the cookie buffer without a
// terminator.
constexpr const char* Cookie = "c00k1e0123456789abcdef0123456789";

using keldor::test::alloc;

// A host list entry for the local machine. Tests join several with a semicolon or comma to offer
// more than one candidate.
std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// One server with three ports and one connection per test. The tests steer the server through
// control and fault, connect through the helpers, and read both the connection's state and the
// server's log.
class ConnectSequenceTest : public ::testing::Test {
protected:
    // The asserts stop a test before its body when the server or the test bed did not come up, so
    // later failures are about the connect itself.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        keldor::test::addServerUser(server, User, Password);
        ASSERT_TRUE(ok);
    }

    // Fixes everything but the hosts, properties and password, so a test shows only what it
    // varies.
    KELDOR_Retcode connect(const std::string& hosts, const ConnectProperties& properties, int* id = nullptr,
                           const char* password = Password) {
        return c.connect(hosts.c_str(), -3, "KELDOR", -3, User, -3, password, -3, Ascii, properties, id);
    }
    KELDOR_Retcode connect(const std::string& hosts) { return connect(hosts, ConnectProperties(alloc())); }
    ConnectProperties props(std::initializer_list<std::pair<const char*, const char*>> entries) {
        ConnectProperties p(alloc());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, Ascii);
        return p;
    }
    int error() { return bed.errorCode(); }
    std::string errorText() { return bed.errorText(); }
    // Every entry of the connection's error: a shortage the call met need
    // not be the current one.
    std::string allErrors() { return keldor::test::allErrorTexts(c.applicationCheckError()); }
    unsigned short anchorPort() { return bed.anchorPort(); }
    // The server's record of the messages it received, as text. Tests count or look for message
    // names in it to see what was really sent.
    std::string log() { return server.control("\"cmd\": \"log\""); }

    // Three ports, which the server reports as volumes 1 to 3: volume n is ports[n - 1].
    keldor::test::LoopbackServer server{3};
    // Must be declared before the references below, which are bound to its members.
    keldor::test::ConnectingTestBed bed;
    keldor::test::TestRuntime& runtime = bed.runtime;
    KELDOR::LocationManager& manager = bed.manager;
    bool& ok = bed.ok;
    Connection& c = bed.connection;
};

// A plain connect to the first port, followed through to what it leaves behind: the registered
// anchor, the topology taken from the reply and the features worked out from the connect options.
TEST_F(ConnectSequenceTest, ConnectTakesInTopologyAndOptions) {
    int id = 0;
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), ConnectProperties(alloc()), &id)) << errorText();
    EXPECT_TRUE(c.isConnected());
    // The ID handed out to the caller is the one the connection is registered under.
    EXPECT_EQ(id, c.getPhysicalConnections().getAnchorConnectionID());
    EXPECT_EQ(server.ports[0], anchorPort());
    EXPECT_STREQ(User, KELDOR::ConnectionTesting::properties(c).getProperty("CURRENTUSER"));
    // Every port of the server is a volume of the system's topology.
    for (unsigned volume = 1; volume <= 3; ++volume) {
        KELDOR::LocationPtr location;
        manager.getAddress(KELDOR::ConnectionTesting::systemIndex(c), volume, location);
        ASSERT_TRUE(location) << volume;
        // Volumes count from 1 and the array from 0, so volume 3 is expected at ports[2].
        EXPECT_EQ(server.ports[volume - 1], location->getPort());
    }
    // The first port is the master, which the slave test below relies on when it starts at
    // ports[1].
    EXPECT_EQ(1u, manager.getMasterVolumeID(KELDOR::ConnectionTesting::systemIndex(c)));
    ConnectProperties features(alloc());
    ASSERT_EQ(KELDOR_OK, c.getConnectionFeatures(features)) << errorText();
    EXPECT_EQ(hostPort(server.ports[0]), features.getProperty("CURRENTLYCONNECTEDSERVER"));
    EXPECT_STREQ("STATEMENT", features.getProperty("DISTRIBUTION"));
    EXPECT_EQ(std::to_string(c.getPhysicalConnections().getConnection(id)->getServerConnectionID()),
              features.getProperty("CONNECTIONID"));
    EXPECT_EQ(0, c.getKernelVersion());
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    EXPECT_FALSE(c.isConnected());
}

TEST_F(ConnectSequenceTest, DistributionTraceOfAConnectedConnection) {
    int id = 0;
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), ConnectProperties(alloc()), &id)) << errorText();
    ubxc::basic_ostringstream<char> os(alloc());
    // The trace is written into a string stream, so its lines can be compared as text.
    c.distTrace(os);
    // A stream whose buffer found no memory is bad and holds part of the text.
    if (!os.good()) throw std::bad_alloc();
    const std::string text = os.c_str();
    // Each line is looked for on its own, so the order of these is left open; the block after the
    // loop is compared in one piece because there the order counts.
    for (const std::string& line : {std::string("  LAST KNOWN STATE    : CONNECTED\n"),
                                   "  CLIENT CONNECTION ID: " + std::to_string(id) + "\n",
                                   "  PRIMARY CONNECTION ID: " + std::to_string(id) + "\n",
                                   std::string("  ISOLATION LEVEL     : READ COMMITTED (1)\n"),
                                   std::string("  DISTRIBUTION MODE   : STATEMENT\n"),
                                   std::string("  # PHYSICAL CONNS    : 1\n"), std::string("==END CONNECTION TRACE\n")})
        EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    // The transaction and the statements, right after the distribution.
    EXPECT_NE(std::string::npos, text.find("  IGNORE TOPOLOGY?    : NO\n"
                                           "  TRANSACTION STATUS  : NO TRANSACTION\n"
                                           "  DISTRIBUTED TRANS?  : NO\n"
                                           "  # OF STATEMENTS     : 0\n"))
        << text;
    // The statements are those of the connection handle's list.
    KELDOR::ProfileList<KELDOR_StatementStorage> statements(&runtime);
    // With two list items the count must rise from the 0 seen above to 2, which shows that the
    // number comes from the list and is not fixed.
    KELDOR::ProfileListItem<KELDOR_StatementStorage> first, second;
    statements.append(first);
    statements.append(second);
    c.setStatementList(&statements);
    ubxc::basic_ostringstream<char> again(alloc());
    c.distTrace(again);
    // The list is a local variable, so it must be taken off the connection before it goes out of
    // scope.
    c.setStatementList(nullptr);
    if (!again.good()) throw std::bad_alloc();
    EXPECT_NE(std::string::npos, std::string(again.c_str()).find("  # OF STATEMENTS     : 2\n")) << again.c_str();
}

TEST_F(ConnectSequenceTest, ADeadCandidateIsSkipped) {
    keldor::test::SilentListener dead;
    // The port has to be read while the listener is open; afterwards it serves as an address where
    // nothing listens.
    const int deadPort = dead.port();
    dead.close();  // the port now refuses connects
    // The first candidate fails to open and the loop over the locations moves on within the same
    // attempt, so no restart is needed.
    ASSERT_EQ(KELDOR_OK, connect(hostPort(deadPort) + ";" + hostPort(server.ports[1]))) << errorText();
    EXPECT_EQ(server.ports[1], anchorPort());
}

// Both candidates refuse. No database name is set, so there is no second attempt with a renewed
// cache, and the error a location left is kept in place of the general code.
TEST_F(ConnectSequenceTest, NoCandidateAnswers) {
    keldor::test::SilentListener a, b;
    const int portA = a.port(), portB = b.port();
    a.close();
    b.close();
    EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(portA) + "," + hostPort(portB)));
    EXPECT_EQ(-10709, error());
    EXPECT_NE(std::string::npos, errorText().find("Connection failed")) << errorText();
    EXPECT_FALSE(c.isConnected());
}

// The listener is there but never answers, so only the stopwatch can end the connect.
TEST_F(ConnectSequenceTest, ConnectTimeoutStopsASilentServer) {
    keldor::test::SilentListener silent;
    const auto start = std::chrono::steady_clock::now();
    // With one candidate and no node limit, the open gets what is left of the 400 ms, and the
    // time-out comes from that one open.
    EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(silent.port()), props({{"CONNECTTIMEOUT", "400"}})));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(-10709, error());
    EXPECT_EQ("Connect failed (connect timeout expired)", errorText());
    // Far above the 400 ms, so a slow machine passes while a connect that ignores the limit does
    // not.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// Only the node limit is set: the silent candidate costs up to 300 ms, and the next one starts
// with a stopwatch of its own. If the limit covered the whole list, the second open would have no
// time left.
TEST_F(ConnectSequenceTest, NodeTimeoutMovesOnToTheNextCandidate) {
    keldor::test::SilentListener silent;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KELDOR_OK, connect(hostPort(silent.port()) + ";" + hostPort(server.ports[0]),
                                 props({{"NODECONNECTTIMEOUT", "300"}})))
        << errorText();
    EXPECT_EQ(server.ports[0], anchorPort());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The server's answer decides: a slave in QEVK9 mode, a distribution mode
// that switches connection routing, a data format the engine lacks, and
// no distribution at all.
TEST_F(ConnectSequenceTest, Qevk9ModeRefusesASlaveAndGoesToTheMaster) {
    // Starts at the second port, a slave. The first logon succeeds there but is given up, the flag
    // to avoid slaves is set, and the second attempt ends at the master.
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[1]), props({{"SQLMODE", "QEVK9"}}))) << errorText();
    EXPECT_EQ(server.ports[0], anchorPort());
    EXPECT_TRUE(KELDOR::ConnectionTesting::isAvoidSlaveFirstConnection(c));
    EXPECT_EQ(Connection::KELDOR_QEVK9, c.getClientSqlMode());
}

// The first logon finds a distribution mode other than the one the connection had and forces a
// restart; the second finds both sides in agreement and stays.
TEST_F(ConnectSequenceTest, MismatchingDistributionModeRestartsOnce) {
    server.control("\"cmd\": \"set\", \"connect_options\": {\"15\": [3, 3]}");
    // Cleared after the setup and before the connect, so the log holds only the messages of this
    // connect.
    server.control("\"cmd\": \"clear_log\"");
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]))) << errorText();
    EXPECT_EQ(Communication::Protocol::DistributionMode_Statement_Connection, c.getDistributionMode());
    EXPECT_STREQ("ALL", KELDOR::ConnectionTesting::properties(c).getProperty("DISTRIBUTION"));
    const std::string text = log(), logon = "\"message_type_name\": \"Connect\"";
    size_t logons = 0;
    // Counts the hits by searching on from one character after the last one.
    for (size_t at = text.find(logon); at != std::string::npos; at = text.find(logon, at + 1)) ++logons;
    // One logon for the mismatch and one after it. A third would mean that the new mode was not
    // kept over the restart.
    EXPECT_EQ(2u, logons);
}

// The server offers data format 3 at most and names no distribution. Asking for 4 must fail after
// the logon, while asking for 2 connects with distribution off.
TEST_F(ConnectSequenceTest, ServerAnswersDecideDataFormatAndDistribution) {
    server.control("\"cmd\": \"set\", \"connect_options\": {\"16\": [3, 3], \"15\": null}");
    EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(server.ports[0]), props({{"DATAFORMATSUPPORT", "4"}})));
    // The detailed text shows that the error of the option check is passed on and not replaced by
    // a general one.
    EXPECT_EQ("Maximum supported data format 3 is less than client requested 4", errorText());
    EXPECT_FALSE(c.isConnected());

    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), props({{"DATAFORMATSUPPORT", "2"}}))) << errorText();
    ConnectProperties features(alloc());
    ASSERT_EQ(KELDOR_OK, c.getConnectionFeatures(features)) << errorText();
    EXPECT_STREQ("OFF", features.getProperty("DISTRIBUTION"));
    EXPECT_STREQ("1", features.getProperty("DISTRIBUTION_NO_SERVER_SUPPORT"));
}

TEST_F(ConnectSequenceTest, DatabaseNameRedirectionChain) {
    // Port 0 sends the query to port 1 and port 1 to port 2, which has no step of its own and so
    // counts as the right server.
    server.control("\"cmd\": \"set\", \"redirect_steps\": {\"TENANT\": {\"0\": 1, \"1\": 2}}");
    // Two redirections bring the restart counter to 2, well within the four allowed.
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), props({{"DATABASENAME", "TENANT"}}))) << errorText();
    EXPECT_EQ(server.ports[2], anchorPort());
    // Each redirection rewrites the host name, so the connection ends with the last target and not
    // with the host the caller gave.
    EXPECT_EQ(hostPort(server.ports[2]), std::string(c.getHostname().buffer()));
}

// A reply to the database name query that carries a warning answers the
// query all the same: the connect follows it to the port it names.
TEST_F(ConnectSequenceTest, ARedirectionAnsweredWithAWarningIsFollowed) {
    server.control("\"cmd\": \"set\", \"redirect_steps\": {\"WARNED\": {\"0\": 1}}");
    // The fault turns the reply to the query into one with a warning, which must not be taken for
    // a failed query and end in a cache restart.
    server.fault("warning_only", "\"message_type\": 82, \"sessions\": 3");
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), props({{"DATABASENAME", "WARNED"}}))) << errorText();
    EXPECT_EQ(server.ports[1], anchorPort());
    // Makes sure the fault was really used; without it the test would pass on an ordinary reply.
    EXPECT_NE(std::string::npos, log().find("warning_only"));
}

TEST_F(ConnectSequenceTest, RedirectionsAreCapped) {
    // Each port sends the query on to the next: the fifth redirection fails.
    server.control("\"cmd\": \"set\", \"redirect_steps\": {\"CYCLE\": {\"0\": 1, \"1\": 2, \"2\": 0}}");
    server.control("\"cmd\": \"clear_log\"");
    EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(server.ports[0]), props({{"DATABASENAME", "CYCLE"}})));
    EXPECT_EQ("Connect failed (no reachable host left)", errorText());
    EXPECT_FALSE(c.isConnected());
    const std::string text = log();
    size_t queries = 0;
    const std::string query = "\"message_type_name\": \"DBConnectInfo\"";
    for (size_t at = text.find(query); at != std::string::npos; at = text.find(query, at + 1)) ++queries;
    // The queries go to ports 0, 1, 2, 0 and 1. The first four answers are followed and raise the
    // counter to 4; the fifth is refused.
    EXPECT_EQ(5u, queries) << text;
}

// The server would redirect this name, but with the property set the query is left out, so the
// logon stays at the first port.
TEST_F(ConnectSequenceTest, IgnoreTopologyRefusesNoQueryIsSent) {
    server.control("\"cmd\": \"set\", \"redirect_steps\": {\"ELSEWHERE\": {\"0\": 1}}");
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]),
                                 props({{"DATABASENAME", "ELSEWHERE"}, {"IGNORETOPOLOGY", "1"}})))
        << errorText();
    EXPECT_EQ(server.ports[0], anchorPort());
    // The port alone would not tell a skipped query from an ignored answer, so the log is searched
    // for the query as well.
    EXPECT_EQ(std::string::npos, log().find("\"DBConnectInfo\""));
}

TEST_F(ConnectSequenceTest, WrongPasswordLeavesNothingConnected) {
    // Plants a cookie, so the test can see the failed logon remove it.
    std::memcpy(KELDOR::ConnectionTesting::sessionCookie(c).getCookie(), Cookie, 32);
    EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(server.ports[0]), ConnectProperties(alloc()), nullptr, "wrong"));
    EXPECT_NE(0, error());
    EXPECT_FALSE(c.isConnected());
    // A connect that ends before the logon (a shortage) keeps the cookie.
    EXPECT_EQ(0u, c.getSessionCookie().getCookieLength()) << allErrors();
}

// Steps after the logon that fail, by an error or by an exception, leave
// no session registered: the connect reported failure.
TEST_F(ConnectSequenceTest, AFailureAfterTheLogonLeavesNothingConnected) {
    // Long enough for the connect to refuse it as a schema name, so the failure comes after the
    // logon has succeeded.
    const std::string tooLongSchema(128, 'S');
    struct Case { const char* key; const char* value; int error; };
    for (const Case& k : {Case{"CURRENTSCHEMA", tooLongSchema.c_str(), -10709},
                          Case{"SESSIONVARIABLE:", "nameless", -10910}}) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(KELDOR_NOT_OK, connect(hostPort(server.ports[0]), props({{k.key, k.value}})));
        // A different code per case shows that each connect failed for the intended reason.
        EXPECT_EQ(k.error, error()) << allErrors();
        EXPECT_FALSE(c.isConnected());
        // An anchor ID of 0 means that no session is registered any more.
        EXPECT_EQ(0, c.getPhysicalConnections().getAnchorConnectionID());
    }
}

// A second session is opened to volume 2 beside the anchor on volume 1 and then reused, while a
// second open of the anchor's own volume is refused.
TEST_F(ConnectSequenceTest, SecondaryConnectionToAnotherVolume) {
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]))) << errorText();
    // Set after the connect, so the secondary connection is the one that must be marked to send
    // it.
    c.clientInfoRecord().setProperty("APPLICATION", "conn-test", Ascii);
    const int id = c.getOrOpenConnection(2);
    ASSERT_NE(0, id);
    auto secondary = c.getPhysicalConnections().getConnection(id);
    ASSERT_TRUE(secondary);
    EXPECT_EQ(server.ports[1], secondary->getLocation()->getPort());
    EXPECT_TRUE(secondary->m_sendClientInfo);
    EXPECT_NE(-1, secondary->getServerConnectionID());
    // Asking again for the same volume must find the open connection and not log on a second time.
    EXPECT_EQ(id, c.getOrOpenConnection(2));
    // The server's own list confirms a session on its second port, not just an entry on the client
    // side.
    EXPECT_NE(std::string::npos, server.control("\"cmd\": \"sessions\"").find("\"port_index\": 1"));

    KELDOR::Error attempt(runtime.createSpinlock(alloc()), alloc());
    // Volume 1 is where the anchor sits, so the open answers 0 and writes its reason to the error
    // object passed in.
    EXPECT_EQ(0, c.openConnection(1, attempt));
    EXPECT_STREQ("Connection failed (reconnect:Cannot reconnect anchor connection)", attempt.getErrorText());
}

// An error object that already holds the failure of an earlier attempt
// (as when the first candidate volume of a statement cannot be opened) does
// not keep the next volume from being opened.
TEST_F(ConnectSequenceTest, AnEarlierFailureInTheErrorDoesNotStopASecondaryOpen) {
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]))) << errorText();
    struct Case {
        unsigned failedVolume;
        int failure;
    };
    // Two ways to fail first: volume 1 belongs to the anchor, and volume 9 is not among the
    // server's three.
    for (const Case& k : {Case{1, -10709}, Case{9, -10709}}) {
        SCOPED_TRACE(k.failedVolume);
        KELDOR::Error attempt(runtime.createSpinlock(alloc()), alloc());
        EXPECT_EQ(0, c.openConnection(k.failedVolume, attempt));
        EXPECT_EQ(k.failure, attempt.getErrorCode());
        // The same error object is passed on purpose, with the first failure still in it. An open
        // that judged success by that object would stop here.
        const int id = c.openConnection(2, attempt);
        EXPECT_NE(0, id) << keldor::test::allErrorTexts(attempt);
        auto secondary = c.getPhysicalConnections().getConnection(id);
        ASSERT_TRUE(secondary);
        EXPECT_EQ(server.ports[1], secondary->getLocation()->getPort());
    }
}

// The secondary logon is judged by its own reply, whatever the caller's
// error object held before: a logon answered with an error adds no
// connection, one answered with warnings only adds it (and answers 0).
TEST_F(ConnectSequenceTest, ASecondaryLogonIsJudgedByItsOwnReply) {
    using Communication::Protocol::ErrorLevel_Error;
    using Communication::Protocol::ErrorLevel_Warning;
    // One row pairs what the error object holds beforehand with the reply the server will give.
    // The column added depends on the reply alone, in all four combinations.
    struct Case {
        const char* name;
        const char* held;  // what the caller's error object starts with
        Communication::Protocol::ErrorLevelEnum heldLevel;
        const char* fault;
        int messageType;
        bool added;
    };
    const Case cases[] = {
        {"an error after a held warning", "held warning", ErrorLevel_Warning, "error", 65, false},
        {"a warning after a held error", "held error", ErrorLevel_Error, "warning_only", 66, true},
        {"an error after a held error", "held error", ErrorLevel_Error, "error", 65, false},
        {"a warning after a held warning", "held warning", ErrorLevel_Warning, "warning_only", 66, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts with a fresh anchor and closes it at the end, so a secondary connection
        // kept in one case cannot be found in the next.
        ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]))) << errorText();
        KELDOR::Error attempt(runtime.createSpinlock(alloc()), alloc());
        attempt.addSQLError(k.heldLevel == ErrorLevel_Warning ? 1000 : 2000, k.heldLevel, 0, "01000", k.held,
                            std::strlen(k.held), Ascii);
        server.fault(k.fault, "\"message_type\": " + std::to_string(k.messageType));
        // The answer is 0 whether or not the connection was kept, so the lookup by volume has to
        // tell the two apart.
        EXPECT_EQ(0, c.openConnection(2, attempt));
        const int held = c.getPhysicalConnections().getConnectionByVolumeID(2);
        if (k.added) {
            EXPECT_NE(0, held) << "the warned logon's connection is kept; "
                               << keldor::test::allErrorTexts(attempt);
            // The kept connection is used from now on: the same ID comes back and no second logon
            // is made.
            EXPECT_EQ(held, c.getOrOpenConnection(2));
        } else {
            EXPECT_EQ(0, held) << "the refused logon's connection is not used";
        }
        // A logon that never reached the server leaves its fault queued:
        // it must not meet the next case's logon.
        server.control("\"cmd\": \"clear_faults\"");
        EXPECT_EQ(KELDOR_OK, c.close(false, false, false)) << allErrors();
    }
}

// The server drops the session and reconnect must build a new one that offers the cookie, takes
// over as anchor and gets back the isolation level and autocommit of the old one.
TEST_F(ConnectSequenceTest, ReconnectWithTheSessionCookie) {
    int id = 0;
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), ConnectProperties(alloc()), &id)) << errorText();
    // The cookie a logon handed out, known to the server.
    std::memcpy(KELDOR::ConnectionTesting::sessionCookie(c).getCookie(), Cookie, 32);
    struct utsname host;
    ::uname(&host);
    // Registers the cookie for this user, host and process, so that the server knows it when the
    // logon offers it.
    server.control(std::string("\"cmd\": \"register_cookie\", \"user\": \"") + User + "\", \"cookie\": \"" + Cookie +
                   "\", \"host\": \"" + host.nodename + "\", \"pid\": " + std::to_string(::getpid()));
    // Different from the level 1 a connect uses by default, so a reconnect that forgot to restore
    // it would be noticed.
    KELDOR::ConnectionTesting::setIsolationLevel(c, 3);
    c.setAutoCommit(true);
    // Without this the search for the cookie could hit the registration above and not the logon.
    server.control("\"cmd\": \"clear_log\"");
    server.fault("close_before_read", "\"session\": 1");  // the server drops the session

    int newId = 0;
    ASSERT_EQ(KELDOR_OK, c.reconnect(id, newId)) << errorText();
    // The reconnect takes a new client connection ID, so callers must go on with newId; the old
    // one no longer finds a connection.
    EXPECT_NE(id, newId);
    EXPECT_FALSE(c.getPhysicalConnections().getConnection(id));
    EXPECT_EQ(newId, c.getPhysicalConnections().getAnchorConnectionID());
    EXPECT_EQ(3u, c.getTransactionIsolation());
    EXPECT_TRUE(c.isAutoCommit());
    // The cookie survives the reconnect but not the close at the end, which leaves its length at
    // 0.
    EXPECT_EQ(32u, c.getSessionCookie().getCookieLength());
    EXPECT_NE(std::string::npos, log().find(Cookie)) << "the logon did not offer the cookie";

    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    EXPECT_EQ(0u, c.getSessionCookie().getCookieLength());
}

TEST_F(ConnectSequenceTest, CloseEndsTheSessionWhileARequestIsMarkedRunning) {
    int id = 0;
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), ConnectProperties(alloc()), &id)) << errorText();
    auto anchor = c.getPhysicalConnections().getConnection(id);
    // Sets or clears only the mark of a running request; no request is really sent, so the server
    // has nothing to answer.
    auto setRunning = [&](bool running) {
        if (running) KELDOR::ConnectionTesting::markRequestRunning(c, anchor);
        else KELDOR::ConnectionTesting::clearRunningRequest(c);
    };
    // The mark of a running request (for cancel) does not stop close. The
    // finisher is joined however the close ends (a shortage throws).
    setRunning(true);
    // A jthread joins in its destructor, so the thread cannot outlive the variables its lambda
    // refers to when the test leaves early.
    std::jthread finisher([&] {
        // Long enough for the close below to begin while the mark is still set.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        setRunning(false);
    });
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    finisher.join();
    EXPECT_FALSE(c.isConnected());
    // Close waits for another thread's request however long it runs, and
    // keeps its result: ConnectionServicesTest.CloseWaitsForTheRequestAnotherThreadRuns.
}

TEST_F(ConnectSequenceTest, IsolationLevelIsAppliedAfterLogon) {
    struct Case { const char* level; unsigned expected; };
    // "7" is cut to the highest level 3, "0x2" is read as hexadecimal, and an empty value ends at
    // level 1.
    for (const Case& k : {Case{"7", 3}, Case{"0x2", 2}, Case{"", 1}}) {
        SCOPED_TRACE(k.level);
        // Each round connects on a connection that is still connected, so the previous session is
        // closed first.
        ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]), props({{"ISOLATIONLEVEL", k.level}}))) << errorText();
        EXPECT_EQ(k.expected, c.getTransactionIsolation());
    }
}

// The second connect goes to another port without a close in between. The old session must be gone
// from the list and the anchor must sit on the new port.
TEST_F(ConnectSequenceTest, ConnectingAgainClosesTheOldSession) {
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[0]))) << errorText();
    const int first = c.getPhysicalConnections().getAnchorConnectionID();
    ASSERT_EQ(KELDOR_OK, connect(hostPort(server.ports[1]))) << errorText();
    // The first ID finds nothing any more, so the old session was removed and not kept beside the
    // new one.
    EXPECT_FALSE(c.getPhysicalConnections().getConnection(first));
    EXPECT_EQ(server.ports[1], anchorPort());
}

// A connect that finds no memory for its copy of the properties reports the
// shortage, not the error an earlier call left.
TEST(ConnectWithoutMemory, ReportsTheShortageNotAnEarlierError) {
    keldor::test::FaultAllocator fa;
    // The bed allocates through the fault allocator, so its failures hit the connection's own
    // memory, while the properties below come from the ordinary one.
    keldor::test::ConnectingTestBed bed(fa);
    ASSERT_TRUE(bed.ok);
    // Leaves a known error, -10104, in the connection. The connect must clear it before it copies
    // the properties, or it would still be there when the copy fails.
    EXPECT_EQ(KELDOR_NOT_OK, bed.connection.evaluateKey("SQLOPT"));
    ASSERT_EQ(-10104, bed.errorCode());
    ConnectProperties properties(alloc());
    properties.setProperty("KEY", "SQLOPT", Ascii);
    // Switched on only now, after the bed and the properties have been built, so the first
    // allocation to fail belongs to the connect.
    fa.failFrom(1);
    const KELDOR_Retcode rc =
        bed.connection.connect("127.0.0.1:1", -3, "KELDOR", -3, User, -3, Password, -3, Ascii, properties, nullptr);
    fa.failAt(0);
    EXPECT_EQ(KELDOR_NOT_OK, rc);
    // The memory error and not the -10104 from before. The address with port 1 plays no part,
    // since the connect ends before a location is tried.
    EXPECT_EQ(-10760, bed.errorCode()) << bed.errorText();
}

}  // namespace
