// The connection object without a server: construction and its failures,
// reset, clone, release and the session cookie, counters, close and
// features while unconnected, the distribution trace, and the topology of
// a reply (index servers, standby, port forwarding).
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::Connection;
using namespace Communication::Protocol;
using keldor::test::Ascii;

using keldor::test::alloc;

// The error of a connection, code and text, for assertion messages.
std::string errorOf(const Connection& connection) {
    // The text may be null, and appending a null pointer to a std::string is undefined, hence the
    // fallback.
    const char* text = connection.applicationCheckError().getErrorText();
    return std::to_string(connection.applicationCheckError().getErrorCode()) + " " + (text != nullptr ? text : "");
}

// A runtime that cannot create its n-th mutex.
class MutexFailingRuntime : public keldor::test::TestRuntime {
public:
    // The calls are counted from 1, so the default failAt of 0 matches none of them and the
    // runtime behaves like its base.
    bool createMutex(void*& mutex, ubxc::allocator& a) override {
        if (++created == failAt) {
            // The handle is cleared as well, so that cleanup cannot take an old value for a mutex
            // that was created.
            mutex = nullptr;
            return false;
        }
        return keldor::test::TestRuntime::createMutex(mutex, a);
    }
    int created = 0;
    int failAt = 0;
};

class ConnectionTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:
    // A connection that could not be built says why: every test needs it.
    void SetUp() override { ASSERT_TRUE(ok) << errorOf(c); }

    // Must be declared before the connection, whose constructor takes it by reference. Declared
    // after it, the initializer would run later and overwrite a reported failure with true.
    bool ok = true;
    Connection c{controller, runtime, alloc(), ok, &manager, &services};

    // The text is copied into the returned string before the stream that owns it goes out of
    // scope.
    std::string traceOf(Connection& x) {
        ubxc::basic_ostringstream<char> os(alloc());
        x.distTrace(os);
        return os.c_str();
    }
};

TEST_F(ConnectionTest, ConstructionStartsUnconnectedAndCounts) {
    ASSERT_TRUE(ok);
    EXPECT_FALSE(c.isConnected());
    // Counted by the construction itself, as nothing has connected yet.
    EXPECT_EQ(1u, c.eventCount(Connection::CONNECTIONCOUNT_ENV));
    EXPECT_STREQ("SQLCURS_", KELDOR::ConnectionTesting::cursorPrefix(c).buffer());
    EXPECT_EQ(1u, c.getTransactionIsolation());
    EXPECT_EQ(0x7FFF, c.getMaxNumberOfRecordsInBatch());
    EXPECT_EQ(Connection::STRATEGY_SELECTONE, KELDOR::ConnectionTesting::partitionSelectionStrategy(c));
    EXPECT_TRUE(c.isSimulateNoDataFound() && c.isSplitBatchCommands() && c.isCachedViewTs());
}

TEST(ConnectionConstruction, AMissingMutexFailsConstruction) {
    MutexFailingRuntime runtime;
    // Three mutexes are created before the failure, so the constructor has to cope with being only
    // partly set up.
    runtime.failAt = 4;
    keldor::test::TestController controller(runtime);
    bool ok = true;
    Connection c(controller, runtime, alloc(), ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(-10760, c.applicationCheckError().getErrorCode());
    // A connection that failed to build is not counted.
    EXPECT_EQ(0u, c.eventCount(Connection::CONNECTIONCOUNT_ENV));
}

TEST_F(ConnectionTest, CloneKeepsSystemAndDistributionAndIsNotCounted) {
    // Values unlike those of a new connection, so the checks below can only hold if the clone took
    // them over.
    KELDOR::ConnectionTesting::systemIndex(c) = 7;
    KELDOR::ConnectionTesting::setDistributionMode(c, DistributionMode_Statement);
    bool cloneOk = true;
    Connection clone(&c, cloneOk);
    ASSERT_TRUE(cloneOk) << errorOf(clone);
    EXPECT_EQ(7u, KELDOR::ConnectionTesting::systemIndex(clone));
    EXPECT_EQ(DistributionMode_Statement, clone.getDistributionMode());
    // The clone starts with its own counters and does not count itself, so the pair adds up to one
    // connection.
    EXPECT_EQ(0u, clone.eventCount(Connection::CONNECTIONCOUNT_ENV));
}

// A reconnect's init keeps the connect data and the settings, which the
// reconnect evaluates again while other threads read them; a close's init
// resets both.
TEST_F(ConnectionTest, InitResetsTheConnectDataAndTheSettingsUnlessReconnecting) {
    KELDOR::ConnectionTesting::properties(c).setProperty("A", "1", Ascii);
    KELDOR::ConnectionTesting::username(c).set("U", -3, Ascii);
    KELDOR::ConnectionTesting::connectTimeout(c) = 5;
    KELDOR::ConnectionTesting::setChopBlanks(c, true);
    KELDOR::ConnectionTesting::fdaEnabled(c) = true;
    c.setAutoCommit(true);
    KELDOR::ConnectionTesting::setIsolationLevel(c, 3);
    KELDOR::ConnectionTesting::setCachedViewTs(c, false);  // not reset by init
    // The test does not free this block: taking it out of the cache and giving it back is left to
    // the connection.
    void* packet = alloc().allocate(64);
    KELDOR::ConnectionTesting::cachedPacket(c) = packet;
    // The second argument is the one that differs between the two init calls: false keeps the
    // connect data and the settings, true resets them. The cached packet is dropped even when they
    // are kept.
    c.init(true, false, false);
    EXPECT_TRUE(c.isChopBlanks() && KELDOR::ConnectionTesting::fdaEnabled(c) && c.isAutoCommit());
    // The asked isolation level is kept with the connect data, for the
    // session a reconnect brings; without a session it is the one reported.
    EXPECT_EQ(3u, c.getTransactionIsolation());
    EXPECT_FALSE(c.isCachedViewTs());
    EXPECT_EQ(nullptr, KELDOR::ConnectionTesting::cachedPacket(c).load());
    EXPECT_TRUE(KELDOR::ConnectionTesting::properties(c).containsProperty("A"));
    EXPECT_EQ(5u, KELDOR::ConnectionTesting::connectTimeout(c));
    c.init(true, true, false);
    EXPECT_FALSE(c.isChopBlanks() || KELDOR::ConnectionTesting::fdaEnabled(c) || c.isAutoCommit());
    EXPECT_TRUE(KELDOR::ConnectionTesting::properties(c).empty());
    EXPECT_EQ(0, KELDOR::ConnectionTesting::username(c).length());
    EXPECT_EQ(0u, KELDOR::ConnectionTesting::connectTimeout(c));
    // Back at 1, the level a new connection reports, because the asked level went with the connect
    // data.
    EXPECT_EQ(1u, c.getTransactionIsolation());
    EXPECT_FALSE(c.isCachedViewTs()) << "set by each logon, not reset";
}

TEST_F(ConnectionTest, ReleaseKeepsTheCookieOnlyForAReconnect) {
    // Only the 32 bytes are written and no length is set, so the length checked below follows from
    // the content.
    std::memcpy(KELDOR::ConnectionTesting::sessionCookie(c).getCookie(), "0123456789abcdef0123456789abcdef", 32);
    // The second argument decides about the cookie. The keeping call has to come first, since the
    // other one clears what both look at.
    c.release(false, true);
    EXPECT_EQ(32u, c.getSessionCookie().getCookieLength());
    c.release(false, false);
    EXPECT_EQ(0u, c.getSessionCookie().getCookieLength());
}

TEST_F(ConnectionTest, SessionContextHandling) {
    struct Case { DistributionMode mode; bool associated; bool expected; };
    // Either reason is enough: a distribution mode that includes statements, or the association
    // alone. The last row shows the association with distribution off.
    const Case cases[] = {{DistributionMode_Off, false, false}, {DistributionMode_Connection, false, false},
                          {DistributionMode_Statement, false, true}, {DistributionMode_Statement_Connection, false, true},
                          {DistributionMode_Off, true, true}};
    for (const Case& k : cases) {
        KELDOR::ConnectionTesting::setDistributionMode(c, k.mode);
        KELDOR::ConnectionTesting::setAssociatedWithConnection(c, k.associated);
        EXPECT_EQ(k.expected, c.isSessionContextHandlingNecessary()) << k.mode << k.associated;
    }
}

TEST_F(ConnectionTest, CountersAreSubmittedOnce) {
    c.countEvent(Connection::COMMITCOUNT_ENV, 3);
    c.addSize(Connection::SENDSIZE_ENV, 100);
    // Zeroed because submitCounters adds to what the arrays hold.
    uint64_t large[Connection::LARGE_COUNTER_COUNT] = {};
    unsigned counts[Connection::COUNTER_COUNT] = {};
    c.submitCounters(large, counts);
    // The second call must add nothing. Without a reset after the first, the commit count would
    // end at 6 instead of 3; if the call assigned instead of adding, it would end at 0.
    c.submitCounters(large, counts);
    EXPECT_EQ(3u, counts[Connection::COMMITCOUNT_ENV]);
    EXPECT_EQ(100u, large[Connection::SENDSIZE_ENV]);
    // The count made by the construction is submitted along with the others.
    EXPECT_EQ(1u, counts[Connection::CONNECTIONCOUNT_ENV]);
}

TEST_F(ConnectionTest, UnconnectedCloseFeaturesAndTrace) {
    EXPECT_EQ(KELDOR_NOT_OK, c.close(false, false, false));
    EXPECT_EQ(-10821, c.applicationCheckError().getErrorCode());
    EXPECT_STREQ("Session not connected", c.applicationCheckError().getErrorText());

    KELDOR::ConnectionTesting::properties(c).setProperty("CURRENTUSER", "ME", Ascii);
    KELDOR::ConnectionTesting::properties(c).setProperty("RECONNECT", "1", Ascii);
    KELDOR::ConnectionTesting::properties(c).setProperty("OTHER", "x", Ascii);
    KELDOR::ConnectProperties features(alloc());
    // The call reports failure and still fills the features from the connect properties, so
    // callers get both the error and the values.
    EXPECT_EQ(KELDOR_NOT_OK, c.getConnectionFeatures(features));
    // The close's error, then the features' own: no other.
    ASSERT_EQ("Session not connected; Session not connected", keldor::test::allErrorTexts(c.applicationCheckError()));
    EXPECT_STREQ("ME", features.getProperty("CURRENTUSER"));
    EXPECT_STREQ("1", features.getProperty("RECONNECT"));
    // Only selected properties are handed out, and one that was not set, such as DISTRIBUTION, is
    // not made up.
    EXPECT_FALSE(features.containsProperty("OTHER"));
    EXPECT_FALSE(features.containsProperty("DISTRIBUTION"));

    const std::string text = traceOf(c);
    EXPECT_NE(std::string::npos, text.find("  LAST KNOWN STATE    : DISCONNECTED\n")) << text;
    EXPECT_NE(std::string::npos, text.find("==END CONNECTION TRACE")) << text;
    // Without a session there is no server version to report, and the answer is 0.
    EXPECT_EQ(0, c.getKernelVersion());
}

TEST_F(ConnectionTest, UrlConnectIsRefused) {
    // Refused before any connect is tried, so the connection stays usable and unconnected.
    EXPECT_EQ(KELDOR_NOT_OK, c.connect("omra:remote://h:1/", -3, "", -3, Ascii, KELDOR::ConnectProperties(alloc())));
    EXPECT_EQ(-10808, c.applicationCheckError().getErrorCode());
    EXPECT_STREQ("Connect with a connect URL and command is not supported", c.applicationCheckError().getErrorText());
    EXPECT_FALSE(c.isConnected());
}

TEST(ConnectionRelease, AnUnconnectedConnectionTracesItsRelease) {
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller(runtime);
    keldor::test::TraceCapture trace(runtime);
    trace.start("s:a");
    {
        // The inner block ends the connection before the trace is stopped and read; its release
        // line is written by the destructor.
        bool ok = true;
        Connection c(controller, runtime, alloc(), ok);
    }
    EXPECT_NE(std::string::npos, trace.stop().find("::RELEASE CONNECTION "));
}

// An error that has no memory left to be cleared goes with its connection:
// the destructor lets the shortage out no more than clearError may.
TEST(ConnectionRelease, AnErrorWithoutMemoryToClearGoesWithTheConnection) {
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller(runtime);
    keldor::test::FaultAllocator fa;
    {
        bool ok = true;
        Connection c(controller, runtime, fa, ok);
        ASSERT_TRUE(ok) << errorOf(c);
        // The error is stored while memory is still available. Only then do allocations begin to
        // fail, so the shortage meets the destructor at the end of the block and not the setup.
        c.applicationCheckError().addMemoryAllocationFailed(1);
        fa.failFrom(1);
    }
    // Reaching this line is part of the test: an exception leaving the destructor would have ended
    // the program.
    fa.failAt(0);
    // Everything must have been given back although allocations were failing, the stored error
    // included.
    EXPECT_EQ(0u, fa.liveBlocks());
}

// A CONNECT reply's topology with rows of (volume, port, own, service type).
class TopologyTest : public ConnectionTest {
protected:
    // A volume of 1 also marks the row as the master when the reply is built, and 0 stands for a
    // standby.
    struct Row { int volume; int port; bool own; int serviceType; };

    // 65536 bytes, declared before the packet because the packet is built on this memory and must
    // not outlive it.
    test::MessageBuffer buffer{1 << 16};
    ReplyPacket packet{buffer.raw(), 1 << 16};

    // Writes one segment with a single topology part into the packet of the fixture and wraps it
    // for reading. The result points into that packet, so it is valid only as long as the fixture.
    KELDOR::ReplySegment reply(const std::vector<Row>& rows) {
        ReplySegment segment = packet.AddSegment(false);
        TopologyInformationPart part(segment.addTopologyInformationPart());
        for (const Row& r : rows)
            EXPECT_EQ(PI_OK, part.addHostInfo(r.volume, "db1", 3, r.port, "T", 1, 1.0, r.volume == 1, false, r.own,
                                              r.serviceType));
        // The part has to be closed before the segment is wrapped, so that its rows are complete
        // for the reader.
        segment.ClosePart(part);
        return KELDOR::ReplySegment(segment);
    }
    // Builds a physical connection to db1:30015 without a server. The system index is stored in
    // the connection first, because updateTopology passes that same index to the manager.
    KELDOR::PhysicalConnectionPtr session(unsigned short port) {
        KELDOR::ConnectionTesting::systemIndex(c) = manager.getSystemIndex(KELDOR::EncodedString("db1:30015", Ascii, alloc()),
                                                 KELDOR::EncodedString("", Ascii, alloc()));
        KELDOR::LocationList locations(alloc());
        manager.getLocationsList(KELDOR::ConnectionTesting::systemIndex(c), KELDOR::EncodedString("db1:30015", Ascii, alloc()), locations,
                                 DistributionMode_Off, false);
        // Overrides the port taken from the host text. With 30015 nothing changes; with 40000 the
        // client's port differs from the one the server reports, as behind port forwarding.
        locations[0]->setPort(port);
        KELDOR::PhysicalConnectionPtr p;
        new (p, alloc()) KELDOR::PhysicalConnection(1, &c, c.getHostname(), manager, static_cast<int>(KELDOR::ConnectionTesting::systemIndex(c)),
                                                    locations[0], error, services);
        return p;
    }
};

TEST_F(TopologyTest, RowsReachTheLocationManager) {
    auto p = session(30015);
    // Only the first two rows are index servers, so the expected count is 2 of 3.
    auto segment = reply({{1, 30015, true, ServiceType_IndexServer}, {2, 30016, false, ServiceType_IndexServer},
                          {3, 30017, false, ServiceType_StatisticsServer}});
    // Starts at a value no count can have, which shows that the call resets it before counting.
    int numIndexServers = -1;
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_EQ(2, numIndexServers);
    // The own row gave the physical connection its volume.
    EXPECT_EQ(1u, p->getVolumeID());
    EXPECT_EQ(1u, manager.getMasterVolumeID(KELDOR::ConnectionTesting::systemIndex(c)));
    KELDOR::LocationPtr second;
    // The row of the other host is checked through the manager, the only place where it is kept.
    manager.getAddress(KELDOR::ConnectionTesting::systemIndex(c), 2, second);
    ASSERT_TRUE(second);
    EXPECT_EQ(30016, second->getPort());
}

TEST_F(TopologyTest, AStandbyAnsweringFailsTheCall) {
    auto p = session(30015);
    // The port matches the session's, so the port check lets the row pass and the volume of 0
    // alone makes the call fail.
    auto segment = reply({{0, 30015, true, ServiceType_IndexServer}});
    int numIndexServers = 0;
    EXPECT_EQ(KELDOR_NOT_OK, c.updateTopology(p, segment, numIndexServers));
}

TEST_F(TopologyTest, PortForwardingDisablesTopologyAndDistribution) {
    auto p = session(40000);  // the client reaches the server through another port
    // Switched on beforehand, so that finding it off afterwards is a real change.
    KELDOR::ConnectionTesting::setDistributionMode(c, DistributionMode_Statement);
    // The own row says 30015 while the session uses 40000. It comes first, so the call ends before
    // the second row is read.
    auto segment = reply({{1, 30015, true, ServiceType_IndexServer}, {2, 30016, false, ServiceType_IndexServer}});
    int numIndexServers = 0;
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_TRUE(KELDOR::ConnectionTesting::isIgnoreTopology(c));
    EXPECT_EQ(DistributionMode_Off, c.getDistributionMode());
    EXPECT_STREQ("1", KELDOR::ConnectionTesting::properties(c).getProperty("IGNORETOPOLOGY"));
    EXPECT_STREQ("OFF", KELDOR::ConnectionTesting::properties(c).getProperty("DISTRIBUTION"));
    KELDOR::LocationPtr second;
    // Volume 2 was in the reply but must not be known to the manager, since no record of such a
    // reply is applied.
    manager.getAddress(KELDOR::ConnectionTesting::systemIndex(c), 2, second);
    EXPECT_FALSE(second);
    // Ignored from now on: the count stays as it was.
    numIndexServers = 9;
    // The same segment can be passed again: the call now returns before it looks at it.
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_EQ(9, numIndexServers);
}

}  // namespace
