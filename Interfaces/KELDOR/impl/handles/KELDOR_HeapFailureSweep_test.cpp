// Failure of every heap request of representative handle calls whose memory
// comes from the C library's heap (connect properties, the socket's buffers,
// the LOB host): each call runs against the loopback test server with the
// n-th malloc or operator new of this program failing (the preloaded failing
// heap), for every n until a run meets no failure. After each failing run:
// no exception left the call, the call reported the shortage (-10760 or
// HY001; a connect, as any failure of its attempt, -10709) or gave the
// answer of a clean run, no heap block is left over and the same call made
// again gives the clean run's answer. A connect makes some 130 requests, so
// every one of them is failed in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/FailureSweepTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ConnectProperties.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/FailingHeapControls.hpp"

namespace {

constexpr const char* User = "HEAPSWEEP";
constexpr const char* Password = "Heap-Sweep-1";
constexpr int kBlobLength = 100000;

// A test runtime that keeps no list of the errors it was told of: the
// sweep counts every block the calls leave.
class QuietRuntime : public keldor::test::TestRuntime {
public:
    bool incrementErrorCounter(int) override { return false; }
};

// The handles and buffers of one row: its scene builds them, the teardown
// releases them; the sweep's logged-on connection stays.
struct World {
    keldor::test::LoopbackServer* server = nullptr;
    KELDOR_Environment* environment = nullptr;
    KELDOR_Connection* c = nullptr;
    KELDOR_Statement* admin = nullptr;

    KELDOR_Connection* other = nullptr;
    KELDOR_Statement* s = nullptr;
    KELDOR_PreparedStatement* ps = nullptr;
    KELDOR_ResultSet* rs = nullptr;
    KELDOR_LOB lob;
    // Made by the call in room of the test's own.
    std::optional<KELDOR_ConnectProperties> properties;

    int key = 0;
    KELDOR_Length keyLength = 4;
    KELDOR_Length length = 0;
    // What the call read, kept in fixed room: the test asks the heap for
    // nothing while the failure is armed.
    char buffer[256] = {};

    std::string host() const { return "127.0.0.1:" + std::to_string(server->ports[0]); }
    void releaseAll() {
        lob = KELDOR_LOB();
        if (s != nullptr) c->releaseStatement(s);
        if (ps != nullptr) c->releaseStatement(ps);
        if (other != nullptr) environment->releaseConnection(other);
        properties.reset();
        s = nullptr;
        ps = nullptr;
        rs = nullptr;
        other = nullptr;
        std::memset(buffer, 0, sizeof buffer);
        c->clearError();
    }
};

using keldor::test::Reply;
using keldor::test::retcode;
using keldor::test::Silent;

// One call: its scene (built without failures), the call (the only code run
// with the failure armed), its answer read afterwards, and how its table
// changes are undone.
struct Row {
    const char* name;
    std::function<void(World&)> scene;
    std::function<Reply(World&)> call;
    std::function<std::string(World&)> answer;
    const char* undo = nullptr;
    // Another answer a run short of memory may give, as documented.
    const char* degraded = nullptr;
    // A connect reports every failure of its attempt as a failed connect
    // (-10709, the runtime's or the logon method's reason in its text).
    bool refusedAsConnectFailure = false;
};

void none(World&) {}
void anotherConnection(World& w) { w.other = w.environment->createConnection(); }
void statement(World& w) { w.s = w.c->createStatement(); }
void onLOBRow(World& w) {
    statement(w);
    w.s->execute("SELECT b FROM heap_lobs WHERE k = 1");
    w.rs = w.s->getResultSet();
    w.rs->next();
}
void lobInsert(World& w) {
    w.ps = w.c->createPreparedStatement();
    w.ps->prepare("INSERT INTO heap_lobs (k, b) VALUES (?, ?)");
    w.key = 2;
    w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false);
    w.ps->bindParameter(2, KELDOR_HOSTTYPE_BLOB, &w.lob, nullptr, sizeof w.lob, false);
}

std::vector<Row> rows() {
    return {
        {"KELDOR_ConnectProperties setProperty and getProperty", none,
         [](World& w) {
             w.properties.emplace();
             w.properties->setProperty("CURRENTSCHEMA", "HEAPSWEEP");
             std::snprintf(w.buffer, sizeof w.buffer, "%s", w.properties->getProperty("CURRENTSCHEMA", "absent"));
             return Silent;
         },
         [](World& w) { return std::string(w.buffer); },
         nullptr,
         // A property the map had no room for is absent.
         "absent"},
        {"KELDOR_ConnectProperties setProperty over a value",
         [](World& w) {
             w.properties.emplace();
             w.properties->setProperty("CURRENTSCHEMA", "EARLIER");
         },
         [](World& w) {
             w.properties->setProperty("CURRENTSCHEMA", "LATER");
             std::snprintf(w.buffer, sizeof w.buffer, "%s", w.properties->getProperty("CURRENTSCHEMA", "absent"));
             return Silent;
         },
         [](World& w) { return std::string(w.buffer); },
         nullptr,
         // A change that failed leaves the map as it was.
         "EARLIER"},
        {"KELDOR_Connection::connect with properties", anotherConnection,
         [](World& w) {
             static const std::string host = w.host();
             KELDOR_ConnectProperties properties;
             properties.setProperty("CURRENTSCHEMA", User);
             properties.setProperty("SCROLLABLERESULT", "TRUE");
             return retcode(w.other->connect(host.c_str(), "KELDOR", User, Password, properties), w.other);
         },
         [](World& w) {
             KELDOR_Statement* q = w.other->createStatement();
             const std::string outcome = std::to_string(w.other->isConnected()) + " " +
                                         std::to_string(static_cast<int>(q->execute("SELECT 1")));
             w.other->releaseStatement(q);
             return outcome;
         },
         nullptr, nullptr, true},
        {"KELDOR_Statement::execute and KELDOR_ResultSet::next over the socket", statement,
         [](World& w) {
             KELDOR_Retcode rc = w.s->execute("SELECT k, t FROM heap_keys ORDER BY k");
             if (rc != KELDOR_OK) return retcode(rc, w.s);
             KELDOR_ResultSet* rs = w.s->getResultSet();
             if (rs == nullptr) return retcode(KELDOR_NOT_OK, w.s);
             size_t used = 0;
             while ((rc = rs->next()) == KELDOR_OK) {
                 int k = 0;
                 char t[32] = {};
                 KELDOR_Length n = 0;
                 if ((rc = rs->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false)) != KELDOR_OK) break;
                 if ((rc = rs->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, true)) != KELDOR_OK) break;
                 used += std::snprintf(w.buffer + used, sizeof w.buffer - used, "%d:%s,", k, t);
             }
             return retcode(rc == KELDOR_NO_DATA_FOUND ? KELDOR_OK : rc, rs);
         },
         [](World& w) { return std::string(w.buffer); }},
        {"KELDOR_ResultSet::getObject as LOB and KELDOR_LOB::getData", onLOBRow,
         [](World& w) {
             KELDOR_Retcode rc = w.rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &w.lob, &w.length, sizeof w.lob, false);
             if (rc != KELDOR_OK) return retcode(rc, w.rs);
             KELDOR_Length n = 0;
             return retcode(w.lob.getData(w.buffer, &n, 40, kBlobLength - 50, false), w.rs);
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.lob.getLength()); }},
        {"KELDOR_LOB::putData and close", lobInsert,
         [](World& w) { return retcode(keldor::test::putAbcd(w.ps, w.lob), w.ps); },
         [](World& w) { return keldor::test::firstBinary(w.admin, "SELECT b FROM heap_lobs WHERE k = 2"); },
         "DELETE FROM heap_lobs WHERE k >= 2"},
    };
}

class HeapFailureSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!keldor::test::FailingHeapControls().loaded()) return;
        // The server's interpreter does not inherit the failing heap.
        ::unsetenv("LD_PRELOAD");
        s_server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
        ASSERT_TRUE(s_server->running());
        // This program: the library, linked in, and the test.
        ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&keldor::test::errorsOf)), 0);
        heap.track(1);
        runtime.emplace();
        environment = new KELDOR_Environment(&*runtime);
        w.server = s_server;
        w.environment = environment;
        w.c = environment->createConnection();
        ASSERT_NE(nullptr, w.c);
        KELDOR_ConnectProperties properties;
        ASSERT_EQ(KELDOR_OK, w.c->connect(w.host().c_str(), "KELDOR", User, Password, properties))
            << w.c->error().getErrorText();
        w.admin = w.c->createStatement();
        ASSERT_NE(nullptr, w.admin);
        keldor::test::prepareSweepTables(*w.c, *w.admin, "heap", kBlobLength);
    }
    void TearDown() override {
        if (environment == nullptr) return;
        w.releaseAll();
        if (w.c != nullptr) environment->releaseConnection(w.c);
        delete environment;
        runtime.reset();
        heap.track(0);
    }

    struct Run {
        char seen[512] = {};
        bool hit = false;
        bool escaped = false;
        long long left = 0;
    };
    // The row's scene, call (with the n-th heap request failing; 0: none),
    // answer and teardown; left counts the blocks the run added to the
    // program's live ones (the books are kept from SetUp on, so that a block
    // a cache gives up and one it takes in its place cancel out).
    Run run(const Row& row, std::uint64_t n) {
        Run r;
        const size_t before = heap.live();
        row.scene(w);
        Reply reply{false, nullptr};
        heap.failAt(n);
        try {
            reply = row.call(w);
        } catch (...) {
            r.escaped = true;
        }
        r.hit = heap.hit() != 0;
        heap.failAt(0);
        {
            std::string seen;
            if (reply.refused) {
                const std::string errors = reply.reporter != nullptr ? keldor::test::errorsOf(reply.reporter) : "";
                const bool connectFailure = row.refusedAsConnectFailure && errors.find("-10709/") == 0;
                seen = keldor::test::reportsShortage(errors) || connectFailure ? "shortage" : "refused " + errors;
            } else if (!r.escaped) {
                seen = row.answer(w);
            }
            std::snprintf(r.seen, sizeof r.seen, "%s", seen.c_str());
        }
        w.releaseAll();
        if (row.undo != nullptr) w.admin->execute(row.undo);
        w.admin->clearResultSet();
        r.left = static_cast<long long>(heap.live()) - static_cast<long long>(before);
        return r;
    }

    void sweep(const Row& row) {
        // Two clean runs: the first fills the connection's caches.
        run(row, 0);
        const Run clean = run(row, 0);
        ASSERT_EQ(0, clean.left) << row.name << ": a clean run leaves blocks";
        const int failuresBefore = keldor::test::failedExpectations();
        size_t failing = 0;
        // HEAP_SWEEP_AT=n starts the sweep at the n-th request.
        const char* at = std::getenv("HEAP_SWEEP_AT");
        for (std::uint64_t n = at != nullptr ? std::strtoull(at, nullptr, 10) : 1; n < 100000; ++n) {
            const std::string where = std::string(row.name) + ", heap request " + std::to_string(n) + " failing";
            const Run r = run(row, n);
            EXPECT_FALSE(r.escaped) << where << ": an exception left the call";
            EXPECT_EQ(0, r.left) << where << ": blocks left behind";
            if (!r.hit) {
                EXPECT_STREQ(clean.seen, r.seen) << where << ": untouched run";
                std::printf("%-70s %5zu failing runs\n", row.name, failing);
                return;
            }
            ++failing;
            const std::string seen = r.seen;
            if (!r.escaped && seen != "shortage") {
                EXPECT_TRUE(seen == clean.seen || (row.degraded != nullptr && seen == row.degraded))
                    << where << ": answered " << seen << " (clean: " << clean.seen << ")";
            }
            EXPECT_STREQ(clean.seen, run(row, 0).seen) << where << ": the same call again";
            if (keldor::test::failedExpectations() > failuresBefore) return; // the first fault of a row is enough
        }
        ADD_FAILURE() << row.name << ": the sweep did not end";
    }
    inline static keldor::test::LoopbackServer* s_server = nullptr;
    keldor::test::FailingHeapControls heap;
    std::optional<QuietRuntime> runtime;
    KELDOR_Environment* environment = nullptr;
    World w;
};

TEST_F(HeapFailureSweep, RepresentativeCallsUnderEveryHeapFailure) {
    // HEAP_SWEEP_ROW=text runs only the rows whose name holds text.
    const char* only = std::getenv("HEAP_SWEEP_ROW");
    for (const Row& row : rows())
        if (only == nullptr || std::strstr(row.name, only) != nullptr) sweep(row);
}

} // namespace
