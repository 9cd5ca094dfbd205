// The connection object without a server: construction and its failures,
// reset, clone, release and the session cookie, counters, close and
// features while unconnected, the distribution trace, and the topology of
// a reply (index servers, standby, port forwarding).
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::Connection;
using namespace Communication::Protocol;
constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;

ubxc::allocator& alloc() { return ubxc::allocator::internal_global_allocator(); }

// A runtime that cannot create its n-th mutex.
class MutexFailingRuntime : public keldor::test::TestRuntime {
public:
    bool createMutex(void*& mutex, ubxc::allocator& a) override {
        if (++created == failAt) {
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
    bool ok = true;
    Connection c{controller, runtime, alloc(), ok, &manager, &services};

    std::string traceOf(Connection& x) {
        ubxc::basic_ostringstream<char> os(alloc());
        x.distTrace(os);
        return os.c_str();
    }
};

TEST_F(ConnectionTest, ConstructionStartsUnconnectedAndCounts) {
    ASSERT_TRUE(ok);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(1u, c.m_counter_4[Connection::CONNECTIONCOUNT_ENV]);
    EXPECT_STREQ("SQLCURS_", c.m_cursorprefix.buffer());
    EXPECT_EQ(1, c.m_isolationlevel);
    EXPECT_EQ(0x7FFF, c.m_maxNumberOfRecordsInBatch);
    EXPECT_EQ(Connection::STRATEGY_SELECTONE, c.m_partitionselectionstrategy);
    EXPECT_TRUE(c.m_simulate_nodatafound && c.m_splitbatchcommands && c.m_cachedviewts);
}

TEST(ConnectionConstruction, AMissingMutexFailsConstruction) {
    MutexFailingRuntime runtime;
    runtime.failAt = 4;
    keldor::test::TestController controller(runtime);
    bool ok = true;
    Connection c(controller, runtime, alloc(), ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(-10760, c.applicationCheckError().getErrorCode());
    EXPECT_EQ(0u, c.m_counter_4[Connection::CONNECTIONCOUNT_ENV]);
}

TEST_F(ConnectionTest, CloneKeepsSystemAndDistributionAndIsNotCounted) {
    c.m_systemindex = 7;
    c.m_distributionmode = DistributionMode_Statement;
    bool cloneOk = true;
    Connection clone(&c, cloneOk);
    EXPECT_TRUE(cloneOk);
    EXPECT_EQ(7u, clone.m_systemindex);
    EXPECT_EQ(DistributionMode_Statement, clone.m_distributionmode);
    EXPECT_EQ(0u, clone.m_counter_4[Connection::CONNECTIONCOUNT_ENV]);
}

TEST_F(ConnectionTest, InitResetsFlagsAndOptionallyTheConnectData) {
    c.m_properties.setProperty("A", "1", Ascii);
    c.m_username.set("U", -3, Ascii);
    c.m_connecttimeout = 5;
    c.m_chopblanks = c.m_fdaenabled = c.m_autocommit = true;
    c.m_isolationlevel = 3;
    c.m_cachedviewts = false;  // not reset by init
    void* packet = alloc().allocate(64);
    c.m_cachedpacket = packet;
    c.init(true, false, false);
    EXPECT_FALSE(c.m_chopblanks || c.m_fdaenabled || c.m_autocommit);
    EXPECT_EQ(1, c.m_isolationlevel);
    EXPECT_FALSE(c.m_cachedviewts);
    EXPECT_EQ(nullptr, c.m_cachedpacket.load());
    EXPECT_TRUE(c.m_properties.containsProperty("A"));
    EXPECT_EQ(5u, c.m_connecttimeout);
    c.init(true, true, false);
    EXPECT_TRUE(c.m_properties.empty());
    EXPECT_EQ(0, c.m_username.length());
    EXPECT_EQ(0u, c.m_connecttimeout);
}

TEST_F(ConnectionTest, ReleaseKeepsTheCookieOnlyForAReconnect) {
    std::memcpy(c.m_sessioncookie.getCookie(), "0123456789abcdef0123456789abcdef", 32);
    c.release(false, true);
    EXPECT_EQ(32u, c.getSessionCookie().getCookieLength());
    c.release(false, false);
    EXPECT_EQ(0u, c.getSessionCookie().getCookieLength());
}

TEST_F(ConnectionTest, SessionContextHandling) {
    struct Case { DistributionMode mode; bool associated; bool expected; };
    const Case cases[] = {{DistributionMode_Off, false, false}, {DistributionMode_Connection, false, false},
                          {DistributionMode_Statement, false, true}, {DistributionMode_Statement_Connection, false, true},
                          {DistributionMode_Off, true, true}};
    for (const Case& k : cases) {
        c.m_distributionmode = k.mode;
        c.m_isassociatedwithconnection = k.associated;
        EXPECT_EQ(k.expected, c.isSessionContextHandlingNecessary()) << k.mode << k.associated;
    }
}

TEST_F(ConnectionTest, CountersAreSubmittedOnce) {
    c.m_counter_4[Connection::COMMITCOUNT_ENV] = 3;
    c.m_counter_8[Connection::SENDSIZE_ENV] = 100;
    uint64_t large[Connection::LARGE_COUNTER_COUNT] = {};
    unsigned counts[Connection::COUNTER_COUNT] = {};
    c.submitCounters(large, counts);
    c.submitCounters(large, counts);
    EXPECT_EQ(3u, counts[Connection::COMMITCOUNT_ENV]);
    EXPECT_EQ(100u, large[Connection::SENDSIZE_ENV]);
    EXPECT_EQ(1u, counts[Connection::CONNECTIONCOUNT_ENV]);
}

TEST_F(ConnectionTest, UnconnectedCloseFeaturesAndTrace) {
    EXPECT_EQ(KELDOR_NOT_OK, c.close(false, false, false));
    EXPECT_EQ(-10821, c.applicationCheckError().getErrorCode());
    EXPECT_STREQ("Session not connected", c.applicationCheckError().getErrorText());

    c.m_properties.setProperty("CURRENTUSER", "ME", Ascii);
    c.m_properties.setProperty("RECONNECT", "1", Ascii);
    c.m_properties.setProperty("OTHER", "x", Ascii);
    KELDOR::ConnectProperties features(alloc());
    EXPECT_EQ(KELDOR_NOT_OK, c.getConnectionFeatures(features));
    EXPECT_STREQ("ME", features.getProperty("CURRENTUSER"));
    EXPECT_STREQ("1", features.getProperty("RECONNECT"));
    EXPECT_FALSE(features.containsProperty("OTHER"));
    EXPECT_FALSE(features.containsProperty("DISTRIBUTION"));

    const std::string text = traceOf(c);
    EXPECT_NE(std::string::npos, text.find("  LAST KNOWN STATE    : DISCONNECTED\n")) << text;
    EXPECT_NE(std::string::npos, text.find("==END CONNECTION TRACE")) << text;
    EXPECT_EQ(0, c.getKernelVersion());
}

TEST_F(ConnectionTest, UrlConnectIsRefused) {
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
        bool ok = true;
        Connection c(controller, runtime, alloc(), ok);
    }
    EXPECT_NE(std::string::npos, trace.stop().find("::RELEASE CONNECTION "));
}

// A CONNECT reply's topology with rows of (volume, port, own, service type).
class TopologyTest : public ConnectionTest {
protected:
    struct Row { int volume; int port; bool own; int serviceType; };

    test::MessageBuffer buffer{1 << 16};
    ReplyPacket packet{buffer.raw(), 1 << 16};

    KELDOR::ReplySegment reply(const std::vector<Row>& rows) {
        ReplySegment segment = packet.AddSegment(false);
        TopologyInformationPart part(segment.addTopologyInformationPart());
        for (const Row& r : rows)
            EXPECT_EQ(PI_OK, part.addHostInfo(r.volume, "db1", 3, r.port, "T", 1, 1.0, r.volume == 1, false, r.own,
                                              r.serviceType));
        segment.ClosePart(part);
        return KELDOR::ReplySegment(segment);
    }
    KELDOR::PhysicalConnectionPtr session(unsigned short port) {
        c.m_systemindex = manager.getSystemIndex(KELDOR::EncodedString("db1:30015", Ascii, alloc()),
                                                 KELDOR::EncodedString("", Ascii, alloc()));
        KELDOR::LocationList locations(alloc());
        manager.getLocationsList(c.m_systemindex, KELDOR::EncodedString("db1:30015", Ascii, alloc()), locations,
                                 DistributionMode_Off, false);
        locations[0]->setPort(port);
        KELDOR::PhysicalConnectionPtr p;
        new (p, alloc()) KELDOR::PhysicalConnection(1, &c, c.m_hostname, manager, static_cast<int>(c.m_systemindex),
                                                    locations[0], error, services);
        return p;
    }
};

TEST_F(TopologyTest, RowsReachTheLocationManager) {
    auto p = session(30015);
    auto segment = reply({{1, 30015, true, ServiceType_IndexServer}, {2, 30016, false, ServiceType_IndexServer},
                          {3, 30017, false, ServiceType_StatisticsServer}});
    int numIndexServers = -1;
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_EQ(2, numIndexServers);
    EXPECT_EQ(1u, p->getVolumeID());
    EXPECT_EQ(1u, manager.getMasterVolumeID(c.m_systemindex));
    KELDOR::LocationPtr second;
    manager.getAddress(c.m_systemindex, 2, second);
    ASSERT_TRUE(second);
    EXPECT_EQ(30016, second->getPort());
}

TEST_F(TopologyTest, AStandbyAnsweringFailsTheCall) {
    auto p = session(30015);
    auto segment = reply({{0, 30015, true, ServiceType_IndexServer}});
    int numIndexServers = 0;
    EXPECT_EQ(KELDOR_NOT_OK, c.updateTopology(p, segment, numIndexServers));
}

TEST_F(TopologyTest, PortForwardingDisablesTopologyAndDistribution) {
    auto p = session(40000);  // the client reaches the server through another port
    c.m_distributionmode = DistributionMode_Statement;
    auto segment = reply({{1, 30015, true, ServiceType_IndexServer}, {2, 30016, false, ServiceType_IndexServer}});
    int numIndexServers = 0;
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_TRUE(c.m_ignoretopology);
    EXPECT_EQ(DistributionMode_Off, c.m_distributionmode);
    EXPECT_STREQ("1", c.m_properties.getProperty("IGNORETOPOLOGY"));
    EXPECT_STREQ("OFF", c.m_properties.getProperty("DISTRIBUTION"));
    KELDOR::LocationPtr second;
    manager.getAddress(c.m_systemindex, 2, second);
    EXPECT_FALSE(second);
    // Ignored from now on: the count stays as it was.
    numIndexServers = 9;
    EXPECT_EQ(KELDOR_OK, c.updateTopology(p, segment, numIndexServers));
    EXPECT_EQ(9, numIndexServers);
}

}  // namespace
