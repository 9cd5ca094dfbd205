// The location manager: systems from host lists, connect candidate order
// and topology updates, as tables over a small landscape.
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/transport/TransportTesting.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace Communication::Protocol;
using KELDOR::LocationList;
using KELDOR::LocationManager;
using KELDOR::LocationPtr;

using keldor::test::alloc;

KELDOR::EncodedString ascii(const char* s) { return KELDOR::EncodedString(s, KELDOR_StringEncodingType::Ascii, alloc()); }

// "host:port" of each entry, separated by blanks.
std::string endpoints(const LocationList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i)
        out.append(i ? " " : "").append(list[i]->getHost().c_str()).append(":").append(std::to_string(list[i]->getPort()));
    return out;
}

struct Row {
    unsigned volume;
    const char* host;
    int port;
    bool master = false;
    bool standby = false;
    ServiceType service = ServiceType_IndexServer;
};

class LandscapeTest : public ::testing::Test {
protected:
    bool apply(unsigned system, const Row& row, LocationPtr* own = nullptr) {
        LocationManager::TopologyUpdateRecord r;
        r.volumeid = row.volume;
        r.host = reinterpret_cast<const unsigned char*>(row.host);
        r.hostLength = static_cast<uint32_t>(strlen(row.host));
        r.port = row.port;
        r.isMaster = row.master;
        r.isStandby = row.standby;
        r.serviceType = row.service;
        LocationPtr none;
        return manager.updateTopology(system, r, own ? *own : none);
    }

    // A system whose host-list location was taken over by the first row.
    unsigned systemOf(const std::vector<Row>& rows) {
        unsigned system = manager.getSystemIndex(ascii("seed:1"), ascii(""));
        LocationPtr seed;
        manager.getAddressByIndex(system, 0, seed);
        for (size_t i = 0; i < rows.size(); ++i) apply(system, rows[i], i == 0 ? &seed : nullptr);
        return system;
    }

    std::string candidates(unsigned system, const char* hostList, DistributionMode mode, bool avoidSlave = false) {
        LocationList list(alloc());
        manager.getLocationsList(system, ascii(hostList), list, mode, avoidSlave);
        return endpoints(list);
    }

    keldor::test::TestRuntime runtime;
    LocationManager manager{runtime};
};

TEST_F(LandscapeTest, HostListSyntax) {
    struct Case { const char* text; const char* parsed; };
    const Case cases[] = {
        {"hostA:30015, hostB:30115;;hostC", "hosta:30015 hostb:30115"},
        {"hostA", ""}, {"hostA:0", ""}, {"hostA:", ""}, {"hostA:abc", ""},
        {"hostA:65536", "hosta:0"}, {"hostA:-1", "hosta:65535"}, {"hostA:30015x", "hosta:30015"},
        {"[::1]:30015", ""}, {"::1:30015", ""},
        {"a:1 ,b:2", "a:1 b:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LocationList list(alloc());
        LocationManager::parseLocations(list, ubxc::basic_string<char>(c.text, alloc()), 0);
        EXPECT_EQ(c.parsed, endpoints(list));
    }
}

TEST_F(LandscapeTest, SystemsOfHostLists) {
    struct Case { const char* hosts; const char* sid; unsigned index; };
    const Case cases[] = {
        {"a:1,b:2", "", 1},
        {"a:1,b:2", "", 1},        // the same list again
        {"x:9,y:9,b:2", "", 1},    // matched by a later entry
        {"A:1", "", 1},            // host names are kept in lower case
        {"c:3", "", 2},
        {"", "ABC/07", 3},         // localhost:30715
        {"localhost:30715", "", 3},
        {"", "ABC", 4},            // localhost:30015
        {"", "ABC/xy", 4},
        {"hostA", "", 5},          // no usable entry: one shared empty system
        {"hostB;hostC:0", "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        SCOPED_TRACE(c.sid);
        EXPECT_EQ(c.index, manager.getSystemIndex(ascii(c.hosts), ascii(c.sid)));
    }
    EXPECT_EQ(5u, manager.systemCount());
    EXPECT_TRUE(manager.isVerified(5));
    EXPECT_FALSE(manager.isVerified(6));
    manager.reinitLocationCache();
    EXPECT_FALSE(manager.isVerified(1));
    EXPECT_EQ(1u, manager.getSystemIndex(ascii("c:3"), ascii("")));
    EXPECT_EQ(2u, manager.getSystemIndex(ascii("hostA"), ascii("")));
}

// Connects that name the same new host list at the same time all land in
// one system: a second system for the same hosts would never be found
// again, and what its connections learn would be lost.
TEST_F(LandscapeTest, ConcurrentFirstConnectsShareOneSystem) {
    constexpr int Threads = 6;
    for (int round = 0; round < 50; ++round) {
        manager.reinitLocationCache();
        std::atomic<int> ready{0};
        unsigned found[Threads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < Threads) std::this_thread::yield();
                found[t] = manager.getSystemIndex(ascii("shared-a:30015,shared-b:30015"), ascii(""));
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < Threads; ++t) ASSERT_EQ(1u, found[t]) << "round " << round;
        ASSERT_EQ(1u, manager.systemCount()) << "round " << round;
    }
}

TEST_F(LandscapeTest, QueriesOfOneSystem) {
    unsigned system = systemOf({{1, "x", 1}, {2, "m", 2, true, false, ServiceType_StatisticsServer}, {3, "n", 3, true}});
    EXPECT_EQ(3u, manager.getMasterVolumeID(system));
    EXPECT_EQ(0xFFFFFFFFu, manager.getMasterVolumeID(system + 1));
    EXPECT_TRUE(manager.isHostAvailable(system));
    EXPECT_FALSE(manager.isHostAvailable(0));
    LocationPtr l;
    manager.getAddress(system, 2, l);
    ASSERT_TRUE(l);
    EXPECT_STREQ("m", l->getHost().c_str());
    manager.getAddress(system, 7, l);
    EXPECT_FALSE(l);
    ubxc::basic_ostringstream<char> os(alloc());
    manager.dumpTopology(os, system);
    std::string table = os.c_str();
    EXPECT_NE(std::string::npos, table.find("        2        X             1       2   STATS m(m){m} 0x")) << table;
}

TEST_F(LandscapeTest, CandidateOrder) {
    struct Case { const char* name; std::vector<Row> rows; const char* hostList; DistributionMode mode; bool avoidSlave; std::vector<std::string> calls; };
    const Case cases[] = {
        {"unknown system: the host list", {}, "a:1,b:2", DistributionMode_Connection, false, {"a:1 b:2"}},
        {"rotation over three", {{1, "x", 1}, {2, "y", 2}, {3, "z", 3}}, "", DistributionMode_Connection, false,
         {"x:1 y:2 z:3", "y:2 z:3 x:1", "z:3 x:1 y:2", "x:1 y:2 z:3", "y:2 z:3 x:1"}},
        {"a standby is skipped once", {{1, "x", 1}, {2, "y", 2, false, false}, {3, "z", 3}}, "",
         DistributionMode_Connection, false, {"x:1 y:2 z:3", "z:3 x:1 y:2"}},
        {"without routing only masters and standbys", {{1, "x", 1, true}, {2, "y", 2}, {3, "z", 3, false, true}}, "",
         DistributionMode_Statement, false, {"x:1 z:3"}},
        {"with statement routing all index servers", {{1, "x", 1, true}, {2, "y", 2}}, "",
         DistributionMode_Statement_Connection, false, {"x:1 y:2", "y:2 x:1"}},
        {"known host list entry first, unknown last", {{1, "x", 1, true}, {2, "y", 2, true}}, "q:5,y:2",
         DistributionMode_Off, false, {"y:2 x:1 q:5"}},
        {"standby rows are unreachable, after unknown entries", {{1, "x", 1, true}, {2, "s", 2, false, true}}, "q:5",
         DistributionMode_Off, false, {"x:1 q:5 s:2"}},
        {"masters first, host list unused", {{1, "x", 1}, {2, "m", 2, true}}, "q:5", DistributionMode_Connection, true,
         {"m:2 x:1", "m:2 x:1"}},
        {"other services only when named", {{1, "x", 1, true}, {2, "t", 2, true, false, ServiceType_StatisticsServer}},
         "", DistributionMode_Connection, false, {"x:1 t:2"}},
        {"a single candidate is never rotated", {{1, "x", 1}}, "", DistributionMode_Connection, false, {"x:1", "x:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reinitLocationCache();
        unsigned system = c.rows.empty() ? 7 : systemOf(c.rows);
        if (std::string(c.name) == "a standby is skipped once") {
            LocationPtr y;
            manager.getAddress(system, 2, y);
            KELDOR::TransportTesting::makeStandby(*y);  // standby but reachable
        }
        if (std::string(c.name) == "other services only when named") {
            EXPECT_EQ("x:1", candidates(system, "", c.mode, c.avoidSlave));
            EXPECT_EQ("t:2 x:1", candidates(system, "t:2", DistributionMode_Off, false));
            continue;
        }
        for (const std::string& expected : c.calls) EXPECT_EQ(expected, candidates(system, c.hostList, c.mode, c.avoidSlave));
    }
}

TEST_F(LandscapeTest, TopologyRows) {
    unsigned system = manager.getSystemIndex(ascii("myhost:30015"), ascii(""));
    LocationPtr own;
    manager.getAddressByIndex(system, 0, own);
    ASSERT_TRUE(own);
    EXPECT_FALSE(apply(system + 1, {2, "srv1", 30015}, &own));

    EXPECT_TRUE(apply(system, {2, "srv1", 30015, true}, &own));
    EXPECT_STREQ("srv1", own->getHost().c_str());
    EXPECT_STREQ("myhost", own->getHostNameUsedForConnect().c_str());
    LocationList all(alloc());
    manager.getAllLocations(system, all);
    EXPECT_EQ("srv1:30015", endpoints(all));
    EXPECT_EQ(system, manager.getSystemIndex(ascii("myhost:30015"), ascii("")));

    struct Case { Row row; bool changed; const char* after; };
    const Case cases[] = {
        {{2, "srv1", 30015, true}, false, "srv1:30015"},
        {{2, "SRV1", 30015, true}, true, "srv1:30015"},
        {{3, "srv2", 30015, false, true}, true, "srv1:30015 srv2:30015"},
        {{3, "srv2", 30015, false, false}, false, "srv1:30015 srv2:30015"},
        {{2, "srv9", 30115, true}, true, "srv9:30115 srv2:30015"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.host);
        EXPECT_EQ(c.changed, apply(system, c.row));
        LocationList now(alloc());
        manager.getAllLocations(system, now);
        EXPECT_EQ(c.after, endpoints(now));
    }
    LocationPtr standby;
    manager.getAddress(system, 3, standby);
    EXPECT_FALSE(standby->isReachable());
    // The endpoint's old names left the map with the change of host.
    EXPECT_NE(system, manager.getSystemIndex(ascii("srv1:30015"), ascii("")));
    EXPECT_EQ(system, manager.getSystemIndex(ascii("srv9:30115"), ascii("")));
}

// A row without a volume id (the field left at its default) names no
// volume: it must neither rewrite a host-list location nor take the place
// of the session's own location.
TEST_F(LandscapeTest, RowWithoutVolumeChangesNothing) {
    unsigned system = manager.getSystemIndex(ascii("hosta:1,hostb:2"), ascii(""));
    LocationPtr own;
    manager.getAddressByIndex(system, 0, own);
    ASSERT_TRUE(own);
    const LocationPtr before = own;
    EXPECT_FALSE(apply(system, {KELDOR::UnknownVolume, "srva", 1}, &own));
    EXPECT_EQ(before.get(), own.get());
    EXPECT_FALSE(apply(system, {KELDOR::UnknownVolume, "other", 9}));
    LocationList all(alloc());
    manager.getAllLocations(system, all);
    EXPECT_EQ("hosta:1 hostb:2", endpoints(all));
    // A row that names its volume still takes over the session's location.
    EXPECT_TRUE(apply(system, {4, "srva", 1}, &own));
    EXPECT_EQ(4u, own->getVolumeID());
}

// A row may leave out any field of the topology information; the field
// then keeps the record's default. Whatever a session's own row leaves
// out, the session keeps a location of its system that is its own
// endpoint, and the user's other host-list entry stays as it was.
TEST_F(LandscapeTest, OwnRowMissingAnyField) {
    using Record = LocationManager::TopologyUpdateRecord;
    const Record defaults;
    static const unsigned char host[] = "srva";
    static const unsigned char tenant[] = "t1";
    // One case per option of a topology row (the protocol's list of them),
    // each left out in turn; `key` 0 leaves out nothing.
    const struct {
        int key;
        const char* field;
        void (*omit)(Record&, const Record&);
    } fields[] = {
        {0, "none", [](Record&, const Record&) {}},
        {TopologyInformation_VolumeID, "volume", [](Record& r, const Record& d) { r.volumeid = d.volumeid; }},
        {TopologyInformation_HostName, "host",
         [](Record& r, const Record& d) { r.host = d.host, r.hostLength = d.hostLength; }},
        {TopologyInformation_HostPortNumber, "port", [](Record& r, const Record& d) { r.port = d.port; }},
        {TopologyInformation_TenantName, "tenant",
         [](Record& r, const Record& d) { r.tenant = d.tenant, r.tenantLength = d.tenantLength; }},
        {TopologyInformation_IsMaster, "master", [](Record& r, const Record& d) { r.isMaster = d.isMaster; }},
        {TopologyInformation_IsStandby, "standby", [](Record& r, const Record& d) { r.isStandby = d.isStandby; }},
        {TopologyInformation_LoadFactor, "load factor",
         [](Record& r, const Record& d) { r.loadFactor = d.loadFactor; }},
        {TopologyInformation_ServiceType, "service type",
         [](Record& r, const Record& d) { r.serviceType = d.serviceType; }},
    };
    // The options no row of the table leaves out, each with its reason.
    const struct {
        int key;
        const char* reason;
    } excluded[] = {
        {TopologyInformation_IsCurrentSession, "what makes the row the session's own, the case itself"},
        {TopologyInformation_NetworkDomain_Deprecated, "no longer sent; the connection ignores it"},
        {TopologyInformation_AllIpAdresses_Deprecated, "no longer sent; the connection ignores it"},
        {TopologyInformation_AllHostNames_Deprecated, "no longer sent; the connection ignores it"},
    };
    for (int key = 1; key < TopologyInformation_Last; ++key) {
        int rows = 0;
        for (const auto& f : fields) rows += f.key == key;
        for (const auto& e : excluded) rows += e.key == key;
        EXPECT_EQ(1, rows) << "topology option " << key << " needs exactly one case or one exclusion";
    }
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        LocationManager m{runtime};
        const unsigned system = m.getSystemIndex(ascii("hosta:1,hostb:2"), ascii(""));
        LocationPtr own;
        m.getAddressByIndex(system, 0, own);
        ASSERT_TRUE(own);
        Record r;
        r.volumeid = 4;
        r.host = host;
        r.hostLength = 4;
        r.port = 1;
        r.tenant = tenant;
        r.tenantLength = 2;
        r.isMaster = true;
        r.isStandby = true;
        r.loadFactor = 0.5;
        r.serviceType = ServiceType_Other;
        r.isOwn = true;
        f.omit(r, defaults);
        m.updateTopology(system, r, own);
        ASSERT_TRUE(own);
        const std::string ownHost = own->getHost().c_str();
        const std::string rowHost = r.host != nullptr ? std::string(reinterpret_cast<const char*>(r.host), r.hostLength) : "";
        EXPECT_TRUE(ownHost == "hosta" || ownHost == rowHost)
            << ownHost;
        LocationList all(alloc());
        m.getAllLocations(system, all);
        bool listed = false;
        for (size_t i = 0; i < all.size(); ++i) listed |= all[i].get() == own.get();
        EXPECT_TRUE(listed) << endpoints(all);
        EXPECT_NE(std::string::npos, endpoints(all).find("hostb:2")) << endpoints(all);
    }
}

// A host-list location that the dictionary ties to a known topology
// location leaves the list with the next row, whichever row that is.
TEST_F(LandscapeTest, HostListLocationsMergeThroughTheDictionary) {
    unsigned first = manager.getSystemIndex(ascii("MyHost:30015"), ascii(""));
    LocationPtr own;
    manager.getAddressByIndex(first, 0, own);
    apply(first, {2, "srv1", 30015, true}, &own);
    // The capitals in the row differ from the lower-case user name: a mapping.
    unsigned second = manager.getSystemIndex(ascii("alias:30015,myhost:1"), ascii(""));
    ASSERT_NE(first, second);
    LocationPtr other;
    manager.getAddressByIndex(second, 0, other);
    apply(second, {5, "SRV1", 30015, true}, &other);
    apply(second, {6, "extra", 1});
    LocationList all(alloc());
    manager.getAllLocations(second, all);
    EXPECT_EQ("srv1:30015 extra:1", endpoints(all)) << "myhost:1 merged into srv1 (same host id)";
}

// A new system and a session's peer address show the topology with the
// debug trace on, in the SQL or distribution trace, followed by the host
// dictionary; asked directly, the table needs only the SQL or distribution
// trace, and no other trace shows it.
TEST_F(LandscapeTest, TopologyGoesToTheTrace) {
    enum Action { NewSystem, PeerAddress, Direct };
    struct Case { const char* options; Action action; bool table; bool dictionary; };
    const Case cases[] = {
        {"c:D", NewSystem, true, true},   {"c:a", NewSystem, true, true},  {"D", NewSystem, false, false},
        {"c", NewSystem, false, false},  {"c:D", PeerAddress, true, true}, {"D", PeerAddress, false, false},
        {"a", Direct, true, false},      {"D", Direct, true, false},      {"p", Direct, false, false},
    };
    keldor::test::TraceCapture trace(runtime);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.action));
        const std::string hostList = "h" + std::to_string(++round) + ":1";
        unsigned system = c.action == NewSystem ? 0 : manager.getSystemIndex(ascii(hostList.c_str()), ascii(""));
        trace.start(c.options);
        if (c.action == NewSystem) {
            system = manager.getSystemIndex(ascii(hostList.c_str()), ascii(""));
        } else if (c.action == PeerAddress) {
            LocationPtr location;
            manager.getAddressByIndex(system, 0, location);
            manager.setRemoteAddress(system, location, ubxc::basic_string<char>("10.0.0.1", alloc()));
        } else {
            manager.traceTopology(system);
        }
        const std::string text = trace.stop();

        ubxc::basic_ostringstream<char> table(alloc());
        manager.dumpTopology(table, system);
        ASSERT_NE(std::string::npos, std::string(table.c_str()).find("TOPOLOGY OF SYSTEM"));
        if (c.action == PeerAddress) {
            EXPECT_NE(std::string::npos, std::string(table.c_str()).find("[10.0.0.1]"));
        }
        EXPECT_EQ(c.table, text.find(table.c_str()) != std::string::npos) << text;
        EXPECT_EQ(c.dictionary, text.find(std::string(table.c_str()) + "HostDictionary map:\n") != std::string::npos)
            << text;
    }
}

// With the debug trace on, ordering the candidates tells what it merged and
// moved; the call trace adds the entries it was given and returns.
TEST_F(LandscapeTest, CandidateOrderIsTraced) {
    keldor::test::TraceCapture trace(runtime);
    for (const char* options : {"c", "d", "D"}) {
        SCOPED_TRACE(options);
        manager.reinitLocationCache();
        unsigned system = systemOf({{1, "x", 1, true}, {2, "s", 2, false, true}});
        trace.start(options);
        LocationList list(alloc());
        manager.getLocationsList(system, ascii("q:5"), list, DistributionMode_Off, false);
        const std::string text = trace.stop();
        ASSERT_EQ("x:1 q:5 s:2", endpoints(list));

        auto id = [&](size_t i) {
            ubxc::basic_ostringstream<char> os(alloc());
            os << static_cast<const void*>(list[i].get());
            return std::string(os.c_str());
        };
        const bool entries = std::string(options) == "d";
        std::string expected = "locations passed in:\n";
        if (entries) expected += "l=" + id(1) + "\n";
        expected += "adding master or standby location " + id(0) + " to end\n";
        expected += "moving unreachable or unknown location " + id(1) + " to end \n";
        expected += "locations returned:\n";
        if (entries) expected += "l=" + id(0) + "\nl=" + id(1) + "\nl=" + id(2) + "\n";
        if (std::string(options) == "D") {
            EXPECT_EQ(std::string::npos, text.find("locations")) << text;
        } else {
            EXPECT_NE(std::string::npos, text.find(expected)) << text;
        }
    }
}

// A row that tells the volume of the session's host-list location: the SQL
// trace notes the update, the debug trace the new host mapping, the host
// dictionary and the takeover of the host-list location.
TEST_F(LandscapeTest, TopologyRowsAreTraced) {
    keldor::test::TraceCapture trace(runtime);
    for (const char* options : {"c:a", "a", "D"}) {
        SCOPED_TRACE(options);
        manager.reinitLocationCache();
        unsigned system = manager.getSystemIndex(ascii("seed:1"), ascii(""));
        LocationPtr seed;
        manager.getAddressByIndex(system, 0, seed);
        LocationPtr own = seed;
        trace.start(options);
        ASSERT_TRUE(apply(system, {4, "x", 1, true}, &own));
        const std::string text = trace.stop();
        ASSERT_NE(seed.get(), own.get());

        // The stream writes booleans as digits.
        const std::string update = "UPDATE FOR LOCATION: 1\n";
        // The takeover shows both locations as they were before it.
        const std::string debug = "updateTopology volumeID for host x was INVALID, now 4\n"
                                  "Adding/Updating mapping from hostid 1 to topology host x location host seed\n"
                                  "HostDictionary map:\n    seed maps to 1\n    x maps to 1\n"
                                  "call x:1 [x].updateFromInitial seed:1 [seed]\n";
        const std::string o(options);
        EXPECT_EQ(o != "D", text.find(update) != std::string::npos) << text;
        EXPECT_EQ(o == "c:a", text.find(debug) != std::string::npos) << text;
    }
}

// The call trace records the manager's calls, nested, with their arguments
// and results; without it they write nothing.
TEST_F(LandscapeTest, CallsAreTraced) {
    keldor::test::TraceCapture trace(runtime);
    for (const char* options : {"d", "c"}) {
        SCOPED_TRACE(options);
        manager.reinitLocationCache();
        trace.start(options);
        unsigned system = manager.getSystemIndex(ascii("a:1"), ascii(""));
        LocationPtr location;
        manager.getAddress(system, 9, location);
        manager.getAddressByIndex(system, 0, location);
        apply(system, {4, "a", 1, true});
        apply(system + 1, {4, "a", 1, true});
        const std::string text = trace.stop();
        const std::string expected =
            ">LocationManager::getSystemIndex\n<=0\n"
            ">LocationManager::addSystem\n>LocationManager::traceTopology\n<\n<\n"
            ">LocationManager::getAddress\nsystemIndex=1\nvolumeid=9\n<\n"
            ">LocationManager::getAddressByIndex\nsystemIndex=1\nlocationIndex=0\n<\n"
            ">LocationManager::updateTopology\n>LocationManager::SystemInfo::updateTopology\n"
            ">LocationManager::SystemInfo::updateTopology\n<\n>LocationManager::SystemInfo::updateHosts\n<\n<\n<=true\n"
            ">LocationManager::updateTopology\n<=false\n";
        if (std::string(options) == "d") {
            EXPECT_NE(std::string::npos, text.find(expected)) << text;
        } else {
            EXPECT_EQ(std::string::npos, text.find(">LocationManager")) << text;
        }
    }
}

}  // namespace

// A peer address that is also a name of the location (a host list that
// names the server by its address) stays registered when a later session
// reports another address: the system is found again by that name.
TEST_F(LandscapeTest, PeerAddressThatIsTheHostNameStaysKnown) {
    const unsigned system = manager.getSystemIndex(ascii("10.0.0.1:30015"), ascii(""));
    LocationPtr location;
    manager.getAddressByIndex(system, 0, location);
    ASSERT_TRUE(location);
    manager.setRemoteAddress(system, location, ubxc::basic_string<char>("10.0.0.1", alloc()));
    manager.setRemoteAddress(system, location, ubxc::basic_string<char>("10.0.0.2", alloc()));
    EXPECT_EQ(system, manager.getSystemIndex(ascii("10.0.0.1:30015"), ascii("")));
    EXPECT_EQ(system, manager.getSystemIndex(ascii("10.0.0.2:30015"), ascii("")));
    EXPECT_EQ(1u, manager.systemCount());
}

// An address that a session reports again after another one is the
// location's address once more: the system is found by it.
TEST_F(LandscapeTest, PeerAddressThatComesBackIsKnownAgain) {
    const unsigned system = manager.getSystemIndex(ascii("srv1:30015"), ascii(""));
    LocationPtr location;
    manager.getAddressByIndex(system, 0, location);
    ASSERT_TRUE(location);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.1"})
        manager.setRemoteAddress(system, location, ubxc::basic_string<char>(address, alloc()));
    EXPECT_EQ(system, manager.getSystemIndex(ascii("10.0.0.1:30015"), ascii("")));
    EXPECT_EQ(1u, manager.systemCount());
}
