// Environments over a runtime: connections created and released, counters
// moved from connections to environments to the process profile exactly
// once, and the environment list under the runtime's lock.
#include "Interfaces/KELDOR/impl/environment/Environment.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::ConnectionProfile;
using KELDOR::Environment;

class EnvironmentTest : public ::testing::Test {
protected:
    uint64_t counter(KELDOR_ProfileCountValues index) { return runtime.profile().getCounter(index); }

    keldor::test::TestRuntime runtime;
};

// A released connection's counts reach its environment; a destroyed
// environment's reach the runtime's profile.
TEST_F(EnvironmentTest, CountersFlowUpwardsOnce) {
    auto environment = std::make_unique<Environment>(&runtime);
    KELDOR::Connection* connection = environment->getConnection();
    ASSERT_NE(nullptr, connection);
    connection->countEvent(ConnectionProfile::COMMITCOUNT_ENV, 3);
    connection->addSize(ConnectionProfile::RECEIVESIZE_ENV, 5000000000ull);
    environment->releaseConnection(connection);
    EXPECT_EQ(3u, environment->eventCount(ConnectionProfile::COMMITCOUNT_ENV));
    EXPECT_EQ(1u, environment->eventCount(ConnectionProfile::CONNECTIONCOUNT_ENV));

    environment.reset();
    EXPECT_EQ(3u, counter(KELDOR_COMMITCOUNT));
    EXPECT_EQ(1u, counter(KELDOR_CONNECTIONCOUNT));
    EXPECT_EQ(5000000000ull, counter(KELDOR_RECEIVESIZE));
    runtime.profile().collect();
    runtime.profile().collect();
    EXPECT_EQ(3u, counter(KELDOR_COMMITCOUNT));
}

// collect moves the counts of live environments and of the connections
// their owner lists; a second collect finds nothing new.
TEST_F(EnvironmentTest, CollectTakesLiveCountsOnce) {
    Environment first(&runtime);
    Environment second(&runtime);
    KELDOR::ProfileList<KELDOR::ConnectionListItem> connections(&runtime);
    KELDOR::Connection* connection = first.getConnection();
    ASSERT_NE(nullptr, connection);
    KELDOR::ConnectionListItem item(connection);
    connections.append(item);
    first.setConnectionList(&connections);
    connection->countEvent(ConnectionProfile::FETCHCOUNT_ENV, 7);
    second.countEvent(ConnectionProfile::FETCHCOUNT_ENV, 2);
    second.countEvent(ConnectionProfile::DISTRIBUTEDTRANSCOUNT_ENV, 4);

    runtime.profile().collect();
    EXPECT_EQ(9u, counter(KELDOR_FETCHCOUNT));
    EXPECT_EQ(4u, counter(KELDOR_DISTRIBUTEDTRANSCOUNT));
    EXPECT_EQ(1u, counter(KELDOR_CONNECTIONCOUNT));  // counted by the constructor
    runtime.profile().collect();
    EXPECT_EQ(9u, counter(KELDOR_FETCHCOUNT));
    EXPECT_EQ(0u, connection->eventCount(ConnectionProfile::FETCHCOUNT_ENV));

    connections.remove(item);
    first.releaseConnection(connection);
}

// Allocation counters 0 and 1 are cleared by a collect that finds an
// environment; reset clears everything, uncollected counts included.
TEST_F(EnvironmentTest, CollectWithoutEnvironmentsAndReset) {
    runtime.profile().counters()[KELDOR_ALLOCATECOUNT] = 11;
    runtime.profile().counters()[KELDOR_DEALLOCATECOUNT] = 12;
    runtime.profile().collect();
    EXPECT_EQ(11u, counter(KELDOR_ALLOCATECOUNT));
    {
        Environment environment(&runtime);
        environment.countEvent(ConnectionProfile::SQLERRORCOUNT_ENV, 1);
        runtime.profile().collect();
        EXPECT_EQ(0u, counter(KELDOR_ALLOCATECOUNT));
        EXPECT_EQ(0u, counter(KELDOR_DEALLOCATECOUNT));
        EXPECT_EQ(1u, counter(KELDOR_SQLERRORCOUNT));
        environment.countEvent(ConnectionProfile::SQLERRORCOUNT_ENV, 5);
        runtime.profile().reset();
        for (int i = 0; i < KELDOR_PROFILE_MAX; ++i) EXPECT_EQ(0u, counter(static_cast<KELDOR_ProfileCountValues>(i)));
        EXPECT_EQ(0u, environment.eventCount(ConnectionProfile::SQLERRORCOUNT_ENV));
    }
}

// reset clears the process profile while environments of other threads
// hand it their counts as they go: each releases a connection that counted
// a commit, and the environment goes. Every count lands before or after a
// reset's clearing, never in the middle of it.
TEST_F(EnvironmentTest, ResetWhileEnvironmentsGo) {
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int k = 0; k < 200; ++k) runtime.profile().reset();
    });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                Environment scratch(&runtime);
                KELDOR::Connection* connection = scratch.getConnection();
                ASSERT_NE(nullptr, connection);
                connection->countEvent(ConnectionProfile::COMMITCOUNT_ENV, 1);
                scratch.releaseConnection(connection);
            }
        });
    for (auto& t : threads) t.join();
    runtime.profile().reset();
    EXPECT_EQ(0u, counter(KELDOR_COMMITCOUNT));
}

TEST(ProfileNames, ByIndex) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "ALLOCATECOUNT"}, {3, "COMMITCOUNT"},     {7, "SENDSIZE"},      {18, "PARSINFOMISSCOUNT"},
        {31, "DATAREADSIZE"}, {35, "DISTRIBUTEDTRANSCOUNT"}, {36, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, KELDOR::profilecountvalues_tostr(static_cast<KELDOR_ProfileCountValues>(c.first)));
}

// Whichever allocation fails, getConnection either gives a connection or
// throws the allocator's exception, and nothing is left behind.
TEST_F(EnvironmentTest, FailedAllocationsLeaveNothing) {
    Environment environment(&runtime);
    keldor::test::FaultAllocator fa;
    keldor::test::failEachAllocationInTurn(fa, 200, [&](keldor::test::AllocationPoint& point) {
        KELDOR::Connection* connection = nullptr;
        point.failing([&] {
            try {
                connection = environment.getConnection(fa);
            } catch (const ubxc::exception&) {
                EXPECT_EQ(nullptr, connection);
            }
        });
        if (connection != nullptr) environment.releaseConnection(connection);
        EXPECT_EQ(0u, fa.liveBlocks());
    });
}

// The trace settings read into properties whose memory runs out at each
// request in turn: the properties hold the whole answer or stay as they
// were, never a part of the settings.
TEST_F(EnvironmentTest, TraceOptionsAreReadWholeOrNotAtAll) {
    Environment environment(&runtime);
    KELDOR::ConnectProperties on(runtime.global_allocator());
    on.put("SQL", "1");
    environment.setTraceOptions(on);
    keldor::test::FaultAllocator fa;
    keldor::test::failEachAllocationInTurn(fa, 200, [&](keldor::test::AllocationPoint& point) {
        KELDOR::ConnectProperties read(fa);
        read.put("KEPT", "x");
        bool failed = false;
        point.failing([&] {
            try {
                environment.getTraceOptions(read);
            } catch (const ubxc::exception&) {
                failed = true;
            }
        });
        if (failed) {
            EXPECT_EQ(1u, read.size());
            EXPECT_STREQ("x", read.getProperty("KEPT"));
        } else {
            EXPECT_EQ(nullptr, read.getProperty("KEPT"));
            EXPECT_STREQ("1", read.getProperty("SQL"));
            EXPECT_STREQ("0", read.getProperty("DEBUG"));
        }
    });
    KELDOR::ConnectProperties off(runtime.global_allocator());
    off.put("SQL", "0");
    environment.setTraceOptions(off);
}

// Environments of several threads join and leave the runtime's list under
// its lock.
TEST_F(EnvironmentTest, ListedFromConstructionToDestruction) {
    auto count = [&] {
        int n = 0;
        runtime.environments().forEach([&](Environment&) { ++n; });
        return n;
    };
    EXPECT_EQ(0, count());
    {
        Environment one(&runtime);
        EXPECT_EQ(1, count());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                for (int k = 0; k < 50; ++k) Environment scratch(&runtime);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, count());
    }
    EXPECT_EQ(0, count());
}

// The root call frame an environment opens on the thread that creates it.
class EnvironmentRootFrameTest : public EnvironmentTest {
protected:
    void TearDown() override { KELDOR::AnyTraceEnabled = false; }

    // A traced call of the calling thread, as every traced method makes it.
    void tracedCall(const char* scope) {
        KELDOR::CallStackInfo frame;
        KELDOR::trace_enter(&controller, frame, scope, KELDOR::TRACE_CALL);
    }
    // The innermost open frame of the calling thread.
    KELDOR::CallStackInfo* currentFrame() { return runtime.getTaskTraceContext()->currentEntry; }
    size_t count(const std::string& text, const std::string& record) {
        size_t n = 0;
        for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) ++n;
        return n;
    }

    keldor::test::TestController controller{runtime};
};

// However an environment goes, its creating thread is left with no frame of
// it and traces on; the root's exit record "<" comes on the creating thread
// only.
TEST_F(EnvironmentRootFrameTest, CreatingThreadKeepsNoFrameOfAGoneEnvironment) {
    struct Case {
        const char* name;
        std::function<void(Environment*)> destroy;
        size_t exitRecords;  // the constructor's, the probe's and what destroy writes
    };
    const std::vector<Case> cases = {
        {"on the creating thread", [](Environment* e) { delete e; }, 3},
        {"inside a traced call",
         [this](Environment* e) {
             KELDOR::CallStackInfo frame;
             KELDOR::trace_enter(&controller, frame, "Host::call", KELDOR::TRACE_CALL);
             delete e;
         },
         4},
        {"on another thread", [](Environment* e) { std::thread([e] { delete e; }).join(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keldor::test::TraceCapture trace(runtime);
        trace.start("d");
        ASSERT_EQ(nullptr, currentFrame());
        c.destroy(new Environment(&runtime));
        EXPECT_EQ(nullptr, currentFrame());
        tracedCall("Probe::call");
        EXPECT_EQ(nullptr, currentFrame());
        const std::string text = trace.stop();
        EXPECT_NE(std::string::npos, text.find(">Probe::call\n<\n")) << text;
        EXPECT_EQ(c.exitRecords, count(text, "<\n")) << text;
    }
}

// getConnection traces the connection it returns. The switch that lets a
// call trace can be on while the thread gets no trace context (flags
// removed since it was refreshed, or a thread that is ending): the calls
// then trace nothing and do their work.
TEST_F(EnvironmentRootFrameTest, GetConnectionWithAndWithoutATraceContext) {
    keldor::test::TraceCapture trace(runtime);
    trace.start("d");
    Environment environment(&runtime);
    for (bool withContext : {true, false}) {
        SCOPED_TRACE(withContext);
        if (!withContext) runtime.removeTraceFlags(~0u);
        ASSERT_TRUE(KELDOR::AnyTraceEnabled);
        ASSERT_EQ(withContext, runtime.getTaskTraceContext() != nullptr);
        KELDOR::Connection* connection = environment.getConnection();
        ASSERT_NE(nullptr, connection);
        environment.releaseConnection(connection);
    }
    EXPECT_EQ(2u, environment.eventCount(ConnectionProfile::CONNECTIONCOUNT_ENV));
    const std::string text = trace.stop();
    EXPECT_EQ(1u, count(text, ">Environment::getConnection\n")) << text;
    EXPECT_EQ(1u, count(text, "\n<=0x")) << text;  // the connection returned
    EXPECT_EQ(1u, count(text, ">Environment::releaseConnection\n")) << text;
}

// A runtime that lets a test see and hold up the requests for its mutexes.
class GatedRuntime : public keldor::test::TestRuntime {
public:
    bool lockMutex(void* mutex) override {
        if (onLock) onLock(mutex);
        return TestRuntime::lockMutex(mutex);
    }
    std::function<void(void*)> onLock;  // set before other threads start
};

enum class Role { None, Collector, Owner };
thread_local Role tlsRole = Role::None;

// The owner of a connection list withdraws and frees it while a collect on
// another thread is about to walk it: the withdrawal waits for that walk.
TEST(EnvironmentConnectionList, WithdrawnAfterARunningCollect) {
    GatedRuntime runtime;
    Environment environment(&runtime);
    auto connections = std::make_unique<KELDOR::ProfileList<KELDOR::ConnectionListItem>>(&runtime);
    void* listLock = nullptr;
    runtime.createMutex(listLock, runtime.global_allocator());
    connections->setLock(listLock);
    environment.setConnectionList(connections.get());

    std::promise<void> collectorAtList, resumeCollector, ownerWaitsOrIsDone;
    std::shared_future<void> resume = resumeCollector.get_future().share();
    std::once_flag ownerReported;
    auto reportOwner = [&] { std::call_once(ownerReported, [&] { ownerWaitsOrIsDone.set_value(); }); };
    runtime.onLock = [&](void* mutex) {
        if (tlsRole == Role::Collector && mutex == listLock) {
            collectorAtList.set_value();
            resume.wait();
        } else if (tlsRole == Role::Owner && mutex == runtime.environments().getLock()) {
            reportOwner();
        }
    };
    std::thread collector([&] {
        tlsRole = Role::Collector;
        runtime.profile().collect();
    });
    collectorAtList.get_future().wait();
    std::thread owner([&] {
        tlsRole = Role::Owner;
        environment.setConnectionList(nullptr);
        connections.reset();
        runtime.destroyMutex(listLock, runtime.global_allocator());
        reportOwner();
    });
    ownerWaitsOrIsDone.get_future().wait();
    resumeCollector.set_value();
    collector.join();
    owner.join();
    runtime.onLock = nullptr;
}

// An environment destroyed at exit on its creating thread, after that
// thread's trace context went, closes its root frame without it.
TEST(EnvironmentAtExit, StaticEnvironmentOfTheExitingThread) {
    keldor::test::ScratchDirectory dir;
    const pid_t child = ::fork();
    if (child == 0) {
        static keldor::test::TestRuntime runtime;
        runtime.traceWriter().setFileName(dir.path("exit.txt").c_str());
        runtime.setTraceOptions("d");
        runtime.updateTraceFlags(KELDOR::AnyTraceEnabled);
        static Environment environment(&runtime);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, dir.read("exit.txt").find(">Environment::Environment\n<\n"));
}

} // namespace
