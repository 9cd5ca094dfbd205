// The physical connection set: lookups by id and volume, anchor, abandoned
// sessions, and its copy-on-write maps under concurrent readers and writers.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::PhysicalConnection;
using KELDOR::PhysicalConnectionPtr;

using keldor::test::alloc;

class PhysicalConnectionSetTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:
    // A session whose location has volume `volume` (all ones: none learned).
    PhysicalConnectionPtr session(int id, unsigned volume) {
        const char* host = "h";
        KELDOR::LocationPtr location;
        new (location, alloc()) KELDOR::Location(host, host + 1, static_cast<unsigned short>(id), alloc());
        location->setVolumeID(volume);
        PhysicalConnectionPtr p;
        new (p, alloc())
            PhysicalConnection(id, &connection, connection.getHostname(), manager, 1, location, error, services);
        return p;
    }

};

TEST_F(PhysicalConnectionSetTest, NewSetIsEmpty) {
    KELDOR::PhysicalConnectionSet set(&connection, alloc());
    EXPECT_FALSE(set.isConnected());
    EXPECT_FALSE(set.getConnection(1));
    EXPECT_EQ(1048576u, set.getPacketSize());
    EXPECT_EQ(0, set.getConnectionByVolumeID(5));
    EXPECT_EQ(0xFFFFFFFFu, set.getVolumeID(1));
    ubxc::basic_ostringstream<char> os(alloc());
    set.distTrace(os);
    EXPECT_STREQ(" PHYSICAL CONNECTION SET TRACE\n  ANCHOR CONNECTION ID: 0\n  ANCHOR VOLUME ID    : 4294967295\n"
                 "  # PHYSICAL CONNS    : 0\n", os.c_str());
}

TEST_F(PhysicalConnectionSetTest, VolumesMapToTheLatestSession) {
    for (unsigned volume : {7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(volume);
        KELDOR::PhysicalConnectionSet set(&connection, alloc());
        auto first = session(1, volume), second = session(2, volume);
        set.addAnchorConnection(first);
        set.addConnection(second);
        EXPECT_EQ(2, set.getConnectionByVolumeID(volume));
        EXPECT_TRUE(first->isAbandoned());
        EXPECT_FALSE(second->isAbandoned());
        EXPECT_TRUE(set.isValid(1));
        EXPECT_EQ(2, set.getFirstAvailableConnection());
        EXPECT_EQ(1, set.getAnchorConnectionID());
        EXPECT_EQ(volume, set.getAnchorVolumeID());

        auto snapshot = set.getConnectionsRef();
        set.removeConnection(2);
        EXPECT_EQ(0, set.getConnectionByVolumeID(volume));
        EXPECT_FALSE(set.isValid(2));
        EXPECT_EQ(2u, snapshot->size()) << "a reader's snapshot keeps its sessions";
        set.closeAll();
        EXPECT_EQ(0, set.getAnchorConnectionID());
        EXPECT_FALSE(set.isValid(1));
    }
}

// Writers add and remove sessions while readers look them up: every lookup
// sees a consistent map, and no change of one writer is lost.
// An anchor that could not be added (no memory for the map copies) leaves
// the old anchor in place: the anchor is always a session of the set.
TEST_F(PhysicalConnectionSetTest, FailedAnchorLeavesTheOldAnchor) {
    keldor::test::FaultAllocator maps;
    KELDOR::PhysicalConnectionSet set(&connection, maps);
    auto first = session(1, 7), second = session(2, 8);
    set.addAnchorConnection(first);
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
        maps.failAt(n);
        try {
            set.addAnchorConnection(second);
            maps.failAt(0);
            break;
        } catch (const ubxc::bad_alloc&) {
            ++failures;
            EXPECT_EQ(1, set.getAnchorConnectionID());
            EXPECT_EQ(7u, set.getAnchorVolumeID());
            EXPECT_FALSE(set.isValid(2));
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(2, set.getAnchorConnectionID());
    EXPECT_EQ(8u, set.getAnchorVolumeID());
}

// Closing all sessions needs no memory: with every allocation refused it
// still empties the set, so no closed session answers for it afterwards,
// and the set can be filled again.
TEST_F(PhysicalConnectionSetTest, CloseAllEmptiesTheSetWithoutMemory) {
    keldor::test::FaultAllocator maps;
    KELDOR::PhysicalConnectionSet set(&connection, maps);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        set.addAnchorConnection(session(1, 7));
        set.addConnection(session(2, 8));
        maps.failFrom(1);
        EXPECT_NO_THROW(set.closeAll());
        maps.failAt(0);
        EXPECT_FALSE(set.isValid(1));
        EXPECT_FALSE(set.isValid(2));
        EXPECT_EQ(0, set.getConnectionByVolumeID(7));
        EXPECT_EQ(0, set.getFirstAvailableConnection());
        EXPECT_EQ(0, set.getAnchorConnectionID());
    }
}

TEST_F(PhysicalConnectionSetTest, CopyOnWriteUnderConcurrency) {
    KELDOR::PhysicalConnectionSet set(&connection, alloc());
    constexpr int writers = 3, perWriter = 40, readers = 3;
    std::vector<std::vector<PhysicalConnectionPtr>> sessions(writers);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i) sessions[w].push_back(session(1 + w * perWriter + i, static_cast<unsigned>(w * perWriter + i)));
    std::atomic<bool> done{false};
    std::atomic<long> lookups{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            while (!done.load()) {
                for (int id = 1; id <= writers * perWriter; ++id) {
                    PhysicalConnectionPtr p = set.getConnection(id);
                    if (p) {
                        EXPECT_EQ(id, p->getClientConnectionID());
                    }
                    int byVolume = set.getConnectionByVolumeID(static_cast<unsigned>(id - 1));
                    if (byVolume != 0) {
                        EXPECT_EQ(id, byVolume);
                    }
                }
                set.isConnected();
                ++lookups;
            }
        });
    }
    std::vector<std::thread> writerThreads;
    for (int w = 0; w < writers; ++w) {
        writerThreads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) set.addConnection(sessions[w][i]);
            for (int i = 0; i < perWriter; i += 2) set.removeConnection(sessions[w][i]->getClientConnectionID());
        });
    }
    for (auto& t : writerThreads) t.join();
    done = true;
    for (auto& t : threads) t.join();
    KELDOR::ClientConnectionIDSet ids(alloc());
    set.getClientConnectionIDs(ids);
    EXPECT_EQ(static_cast<size_t>(writers * perWriter / 2), ids.size());
    EXPECT_GT(lookups.load(), 0);
}

// Anchoring and closing all sessions write their lines to the distribution
// trace (with the SQL trace too), the call records to the call trace, and
// nothing to an unrelated trace.
TEST_F(PhysicalConnectionSetTest, AnchorAndCloseAllAreTraced) {
    const std::string distribution =
        "ADDING ANCHOR CONNECTION\n"
        "INTERNAL ERROR: ADDING ANCHOR CONNECTION; REPLACING EXISTING ANCHOR!\n"
        "::CLOSE ALL PHYSICAL CONNECTIONS TIME\n"
        "CLOSING SERVER CONNECTION ID: -1\n"
        "CLOSING SERVER CONNECTION ID: -1\n";
    const std::string calls =
        ">PhysicalConnectionSet::addAnchorConnection\n<\n"
        ">PhysicalConnectionSet::addAnchorConnection\n<\n"
        ">PhysicalConnectionSet::closeAll\n<\n";
    struct Case { const char* options; std::string expected; };
    const Case cases[] = {{"D", distribution}, {"a", distribution}, {"d", calls}, {"p", ""}};
    keldor::test::TraceCapture trace(runtime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        trace.start(c.options);
        {
            KELDOR::PhysicalConnectionSet set(&connection, alloc());
            set.addAnchorConnection(session(1, 7));
            set.addAnchorConnection(session(2, 8));
            set.closeAll();
        }
        // The time of day varies; its form is date, time and microseconds.
        std::string text = keldor::test::replaceAll(
            trace.stop(), "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}", "TIME");
        EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
        if (c.expected.empty()) {
            EXPECT_EQ(std::string::npos, text.find("ANCHOR")) << text;
        }
    }
}

}  // namespace
