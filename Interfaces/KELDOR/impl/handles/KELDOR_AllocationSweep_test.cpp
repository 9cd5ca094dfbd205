// Allocation failure at every allocation point of the exported handles'
// calls: a table of representative calls, each run against the loopback
// test server with the 1st, 2nd, ... allocation failing, once through the
// runtime's allocator and once through the global operator new, until a run
// meets no failure. After each failing run: no exception left the call, the
// call reported the shortage (never success unless its effect is whole), no
// block of the runtime's allocator is left over, no lock is still held (the
// next calls on the same connection finish on another thread in bounded
// time), and the same call made again without failure gives the answer of
// a clean run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/FailureSweepTesting.hpp"
#include "Interfaces/KELDOR/impl/handles/KeyTextRowsTesting.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"
#include "api/Communication/Protocol/FdaParts.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"

// ---------------------------------------------------------------- failing operator new

namespace {
// The n-th operator new of the armed thread from arming fails; 0: none.
thread_local unsigned long t_newFailAt = 0;
// Advances only while t_newFailAt is not 0, because the test in operator new stops at its first
// half. Being thread-local, it leaves out what the server's threads and the workers of bounded()
// allocate.
thread_local unsigned long t_newCount = 0;
// Set by the failing allocation and left standing until the next arm(), so that disarm() can still
// read it after the failure has been switched off.
thread_local bool t_newHit = false;
} // namespace

// The program's global operator new, failing on request on the armed
// thread only (GCC cannot see that malloc pairs with free here).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // The comparison is for equality, so one allocation fails per arming and the later ones
    // succeed. With t_newFailAt at 3, the first two calls pass, the third throws, and the fourth
    // gets memory again, which lets the code under test run its own error handling.
    if (t_newFailAt != 0 && ++t_newCount == t_newFailAt) {
        t_newHit = true;
        throw std::bad_alloc();
    }
    // malloc(0) may answer null, while operator new must give a distinct pointer even for size 0,
    // so an empty request becomes one byte.
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    // A real shortage of the process heap throws without setting t_newHit. disarm() then reports
    // no hit, and sweepRow can tell this case from the failure it asked for.
    throw std::bad_alloc();
}
// The array form goes through the scalar one, so both kinds are counted once in the same sequence.
void* operator new[](std::size_t n) { return ::operator new(n); }
// Memory comes from malloc above, so the replaced delete forms must hand it to free. The sized
// forms below ignore the size for the same reason.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// SetUpTestSuite registers this pair with the loopback server; logOn and the row for connect()
// present the same pair.
constexpr const char* User = "ALLOCSWEEP";
constexpr const char* Password = "Alloc-Sweep-1";
using keldor::test::Ascii;
using keldor::test::UTF8;
// Handed to prepareSweepTables as the length of the stored LOB. The row that reads a LOB asks for
// 3 bytes at position 2998, which reach up to this length, so the two numbers have to change
// together.
constexpr int kBlobLength = 3000;
// What keyTextRows must give for alloc_keys after each row's sweep. The rows insert keys from 10
// upwards and their undo statements delete k >= 10, which leaves these three alone.
constexpr const char* kCommittedKeys = "1:one,2:two,3:three";

// A runtime whose global allocator is the fault-injecting test allocator:
// the environment, its connections and handles take their memory there.
// The allocator outlives the runtime, which frees its trace streams there.
struct FaultAllocatorFirst {
    // It sits in a base class of its own because bases are built in the order they are listed and
    // destroyed in reverse. As a plain member of FaultRuntime it would be destroyed before
    // TestRuntime, which still frees memory there.
    keldor::test::FaultAllocator faults{"handle sweep"};
};
// The order of the two bases matters: FaultAllocatorFirst has to stay in front of TestRuntime.
class FaultRuntime : public FaultAllocatorFirst, public keldor::test::TestRuntime {
public:
    // Hands out the same object that the fixture arms and whose live blocks it counts, so a
    // failure set through faults strikes the library's own requests.
    ubxc::allocator& global_allocator() override { return faults; }
};

// ---------------------------------------------------------------- the world of one row

// What the rows share: the logged-on connection of the sweep and the
// handles and buffers one row's scene builds and its teardown releases.
struct World {
    // Borrowed from the fixture, like environment; releaseAll touches neither pointer.
    keldor::test::LoopbackServer* server = nullptr;
    KELDOR_Environment* environment = nullptr;
    // Kept for the whole test: releaseAll clears its error but leaves the connection open, and
    // TearDown releases it.
    KELDOR_Connection* c = nullptr;
    KELDOR_Statement* admin = nullptr; // the rows' own SQL: effects and undo

    // A second connection for the rows that connect, close or disconnect, so that the sweep's own
    // connection and the admin statement survive them.
    KELDOR_Connection* other = nullptr;
    KELDOR_Statement* s = nullptr;
    KELDOR_PreparedStatement* ps = nullptr;
    KELDOR_BatchPreparedStatement* batch = nullptr;
    // Belongs to the statement it came from. releaseAll therefore just forgets the pointer once
    // that statement has been released.
    KELDOR_ResultSet* rs = nullptr;
    KELDOR_Statement* made = nullptr;          // a statement the call made
    // Untyped, because different rows keep different handle types here. An effect tests it for
    // null, compares it, or casts it back to the type its own call stored. It is not released
    // through this pointer.
    const void* got = nullptr;                 // a handle a call returned
    KELDOR_ItabReader* reader = nullptr;
    // Held by value and also bound by address as a parameter, so its place in World must not move
    // between bindParameter and the execution.
    KELDOR_LOB lob;

    // Bound by address, like the other scalars and arrays below: the library reads or fills them
    // when the statement executes, so they live in World and not in the scene function that binds
    // them.
    int key = 0;
    int out = 0;
    KELDOR_Length keyLength = 4;
    KELDOR_Length outLength = 0;
    // Marks a parameter whose value is not in memory at execution but follows piece by piece
    // through putData.
    KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
    // Three values for a batch of three, next to texts and textLengths. setBatchSize(3) relies on
    // all three arrays having three entries.
    int keys[3] = {31, 32, 33};
    // The row width of 4 equals the buffer length given to bindParameter, which is the step from
    // one value to the next. The longest text, "ccc", fills it together with its terminator.
    char texts[3][4] = {"a", "bb", "ccc"};
    // Lengths without the terminator, one for each entry of texts.
    KELDOR_Length textLengths[3] = {1, 2, 3};
    // Fixed room for text results, so that an armed call can receive text without allocating
    // anything of the test's own.
    char buffer[64] = {};
    KELDOR_Length length = 0;
    // Takes numeric answers, and also serves as the length output of calls that want a long long
    // pointer.
    long long number = 0;
    short index16 = 0;
    void* data = nullptr;
    bool flag = false;

    // Table transfer memory.
    KELDOR_ItabDescriptor table{};
    KELDOR_ShmDescriptor memory{};
    // The bytes that memory describes. tableTransfer assigns it before the descriptor takes its
    // address; resizing it afterwards would leave the descriptor pointing at freed storage.
    std::vector<unsigned char> area;
    // Holds pointers to this World's own table and memory, so a copy of a World would still refer
    // to the first one.
    ExecuteReadParamData_v0_0 readParams{};

    std::string host() const { return "127.0.0.1:" + std::to_string(server->ports[0]); }
    // For scenes, effects and SetUp, where no failure is armed: the host text and the property set
    // it builds may allocate. The row for connect() spells out its own call with values prepared
    // beforehand.
    KELDOR_Retcode logOn(KELDOR_Connection* connection) const {
        KELDOR_ConnectProperties properties;
        properties.setProperty("SCROLLABLERESULT", "TRUE");
        return connection->connect(host().c_str(), "KELDOR", User, Password, properties);
    }
    // The rows of a table as "k:t" in key order, read on the sweep's connection.
    std::string rowsOf(const char* name) {
        // The text is copied out before the result set is cleared, so the admin statement carries
        // no open result into the next step.
        const std::string all = keldor::test::keyTextRows(admin, name);
        admin->clearResultSet();
        return all;
    }
    void sql(const char* text) {
        // KELDOR_NO_DATA_FOUND is accepted because an undo may find nothing to delete, for example
        // after a refused insert. Other codes are added as test failures without a throw, so the
        // teardown that called this goes on.
        const KELDOR_Retcode rc = admin->execute(text);
        if (rc != KELDOR_OK && rc != KELDOR_NO_DATA_FOUND)
            ADD_FAILURE() << text << ": " << admin->error().getErrorCode() << " " << admin->error().getErrorText();
    }
    // A step of a row's scene that failed ends the test with the error it
    // reported: the row cannot be judged without its scene.
    static void failed(KELDOR_ConnectionItem* reporter, const char* what) {
        throw std::runtime_error(std::string("the scene's ") + what +
                                 " failed: " + keldor::test::errorsOf(reporter));
    }
    // Stricter than sql(): any code other than KELDOR_OK ends the scene, including one that merely
    // says no row was found.
    static void step(KELDOR_Retcode rc, KELDOR_ConnectionItem* reporter, const char* what) {
        if (rc != KELDOR_OK) failed(reporter, what);
    }
    // Gives the handle back, so that a scene can create, check and store it in one expression. The
    // error is read from the maker, as a null handle has none.
    template <class Handle>
    static Handle* required(Handle* handle, KELDOR_ConnectionItem* maker, const char* what) {
        if (handle == nullptr) failed(maker, what);
        return handle;
    }
    // A query over the three fixed keys on statement s, with its result set.
    void query(const char* text = "SELECT k, t FROM alloc_keys ORDER BY k") {
        // The statement is stored in s at once, so releaseAll finds it. The scroll type is set
        // before execute opens the result, since rows built on this scene move with absolute,
        // relative and previous.
        s = required(c->createStatement(), c, "createStatement");
        s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
        step(s->execute(text), s, "execute");
        rs = required(s->getResultSet(), s, "getResultSet");
    }
    // Column 1 and 2 of rs's current row as "k:t".
    std::string current() {
        // A failed read of column 1, for instance with the cursor on no row, becomes the text "no
        // row". The code of the second read is not looked at; t is zeroed first, so a failure
        // there shows as a missing text such as "2:".
        int k = 0;
        char t[32] = {};
        KELDOR_Length n = 0;
        if (rs->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false) != KELDOR_OK) return "no row";
        rs->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, true);
        return std::to_string(k) + ":" + t;
    }
    // The chunk in the table transfer area: its row count and first key.
    std::string chunk() const {
        // The header and the key are copied out with memcpy, as a plain byte area promises no
        // alignment for either type. The key is taken from the first bytes of the first line, at
        // table_seg_offset.
        KELDOR_ItabChunkMetadata h;
        std::memcpy(&h, area.data(), sizeof h);
        std::int32_t first = 0;
        // With no rows there is no line to read, so an empty chunk gives "0 from 0". A chunk with
        // keys 3 and 4 gives "2 from 3".
        if (h.row_cnt != 0) std::memcpy(&first, area.data() + h.table_seg_offset, sizeof first);
        return std::to_string(h.row_cnt) + " from " + std::to_string(first);
    }
    // Releases what the row's scene and call made; the sweep's connection stays.
    void releaseAll() {
        // The LOB handle goes first, since it was obtained from a result or parameter of a
        // statement released right below.
        lob = KELDOR_LOB();
        // Goes through the addresses of the members, so that each pointer is cleared in place and
        // a second releaseAll has nothing left to release.
        for (KELDOR_Statement** each : {&s, &made}) {
            if (*each != nullptr) c->releaseStatement(*each);
            *each = nullptr;
        }
        // Statements that a row took out of a batch, kept in ps or made, are released through the
        // connection like any others, and before the batch they came from.
        if (ps != nullptr) c->releaseStatement(ps);
        if (batch != nullptr) c->releaseStatement(batch);
        if (other != nullptr) environment->releaseConnection(other);
        ps = nullptr;
        batch = nullptr;
        other = nullptr;
        // rs, reader and got point to things owned by the handles just released, so they are
        // dropped without a call of their own.
        rs = nullptr;
        reader = nullptr;
        got = nullptr;
        // An error left on the connection by a failing run must not show up in what errorsOf(c)
        // reports for the next one.
        c->clearError();
    }
};

// ---------------------------------------------------------------- rows

// What a call reports (a reporter of null: the handle has no error of its
// own to read, as the environment and the batch prepared statement).
using keldor::test::Reply;
using keldor::test::retcode;
using keldor::test::Silent;
// A call that makes a handle refused when it gave none.
Reply handle(const void* made, KELDOR_ConnectionItem* reporter) { return {made == nullptr, reporter}; }

// One call of a public method: the scene it needs (built without failures),
// the call itself (the only code run with failures armed: it allocates
// nothing of the test's own), and its effect read afterwards, compared with
// the effect of a clean run. The teardown releases every handle the World
// lists, then runs undo.
struct Row {
    // Printed in messages and searched for the text of ALLOCATION_SWEEP_ROW, so a changed wording
    // also changes what that filter finds.
    const char* method;
    // Runs before arm(). A failure here throws through step, required or failed and is not judged
    // as a result of the call.
    std::function<void(World&)> scene;
    std::function<Reply(World&)> call;
    // Runs unarmed and before the teardown, so it may allocate and use the handles the call made.
    // After a refusal caused by the armed failure it is skipped, as there is no whole effect to
    // compare.
    std::function<std::string(World&)> effect;
    // SQL run on the admin statement once the handles are released; null when the call changes
    // nothing in the tables.
    const char* undo = nullptr;
    // A connect reports every failure of its attempt as a failed connect
    // (-10709, the runtime's or the logon method's reason in its text).
    bool refusedAsConnectFailure = false;
    // Beyond its first kDenseRuns allocation points, every stride-th one:
    // for long calls (a whole logon) whose every point costs a session.
    unsigned long stride = 1;
};

// The allocation points every row sweeps one by one, whatever its stride:
// those of the handle and of the call's first request.
constexpr unsigned long kDenseRuns = 24;

void none(World&) {}
void statement(World& w) { w.s = World::required(w.c->createStatement(), w.c, "createStatement"); }
void prepared(World& w) { w.ps = World::required(w.c->createPreparedStatement(), w.c, "createPreparedStatement"); }
// Leaves an insert of 40:forty ready to execute. Both parameters point into World, and the key is
// above 10, where the undo finds it.
void insertPrepared(World& w) {
    prepared(w);
    World::step(w.ps->prepare("INSERT INTO alloc_keys (k, t) VALUES (?, ?)"), w.ps, "prepare");
    w.key = 40;
    std::strcpy(w.buffer, "forty");
    // Tells the library to take the text up to its terminator, so the length needs no counting
    // here.
    w.length = KELDOR_IND_NTS;
    World::step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false), w.ps, "bindParameter");
    World::step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length, sizeof w.buffer, false), w.ps,
                "bindParameter");
}
void querying(World& w) { w.query(); }
// Starts relative moves from row 1: relative(2) then lands on row 3, and current() gives
// "3:three".
void onFirstRow(World& w) {
    w.query();
    World::step(w.rs->next(), w.rs, "next");
}
// Reads the stored LOB with k = 1. The row that writes a LOB uses k = 2 and removes k >= 2, so
// this one stays.
void onLOB(World& w) {
    w.query("SELECT b FROM alloc_lobs WHERE k = 1");
    World::step(w.rs->next(), w.rs, "next");
}
// The LOB of the first row's column, got into w.lob.
void holdingLOB(World& w) {
    onLOB(w);
    // The handle stays tied to the result set of query(), so s and rs have to live as long as
    // w.lob is used.
    World::step(w.rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &w.lob, &w.length, sizeof w.lob, false), w.rs, "getObject");
}
// A write transaction open on the sweep's connection, and its end.
void openTransaction(World& w) {
    // Autocommit goes off before the insert; otherwise the row would be committed at once and
    // commit() or rollback() would have nothing to decide.
    w.c->setAutoCommit(false);
    w.sql("INSERT INTO alloc_keys VALUES (10, 'ten')");
}
std::string closeTransaction(World& w) {
    // Tells the two outcomes apart: after a commit this rollback finds nothing to take back and
    // 10:ten is listed, after a rollback it is gone. When the call was refused this effect is
    // skipped and autocommit stays off; the clean run made right afterwards passes here and turns
    // it on again.
    w.c->rollback();
    w.c->setAutoCommit(true);
    return w.rowsOf("alloc_keys");
}
// A statement whose last execution the server refused, and one that updated two rows.
void failedStatement(World& w) {
    statement(w);
    // The return code is left unread because the refusal is what the scene wants: its error has to
    // stay on the statement for nextError().
    w.s->execute("SELECT * FROM alloc_no_such_table");
}
void updated(World& w) {
    statement(w);
    // Setting t to itself leaves the data as it was, so the row needs no undo, while keys 1 and 2
    // still count as affected.
    World::step(w.s->execute("UPDATE alloc_keys SET t = t WHERE k <= 2"), w.s, "execute");
}
void anotherConnection(World& w) {
    // The environment has no error to read, so a null answer is thrown directly instead of going
    // through required().
    w.other = w.environment->createConnection();
    if (w.other == nullptr) throw std::runtime_error("the scene's createConnection answered null");
}
// The rows for close() and disconnect() use this session. Their effect logs on again with the same
// handle, which shows that it is still usable after the session ended.
void anotherLoggedOn(World& w) {
    anotherConnection(w);
    World::step(w.logOn(w.other), w.other, "connect");
}
void tableTransfer(World& w) {
    prepared(w);
    World::step(w.ps->prepare("SELECT k, t FROM alloc_table ORDER BY k"), w.ps, "prepare");
    // Static, because table.flist keeps the bare pointer and the call reads it after this function
    // has returned.
    static const KELDOR_FieldDescriptor fields[] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}};
    // The scene runs many times on one World, so the descriptor starts from zero each time and
    // keeps nothing a former call wrote into it.
    w.table = KELDOR_ItabDescriptor{};
    w.table.lsize = keldor::test::kItabChunkLineSize;
    w.table.flist = fields;
    w.table.fcnt = 2;
    // Room for the header and five lines, as many as alloc_table has rows. The area is zeroed on
    // each pass, so a chunk from an earlier run cannot pass for the result of this one.
    w.area.assign(sizeof(Communication::Protocol::ChunkMetadata) + 5 * keldor::test::kItabChunkLineSize, 0);
    w.memory = KELDOR_ShmDescriptor{-1, w.area.data(), 0, w.area.size(), 0};
    // Points to the table and memory set up just above; a row that later changes w.memory changes
    // what this refers to as well.
    w.readParams = ExecuteReadParamData_v0_0{{0, 0}, &w.table, &w.memory};
}

// A call that reads the handle's state: it has nothing to report, its
// answer (a number, so that the call allocates nothing of the test's own)
// is its effect.
Row reading(const char* method, void (*scene)(World&), std::function<long long(World&)> read) {
    // As the reply carries no refusal, sweepRow compares the answer with the oracle even when the
    // armed failure was met: reading state must give the same number with or without memory. A
    // bool arrives as 0 or 1.
    return {method, scene,
            [read](World& w) {
                w.number = read(w);
                return Silent;
            },
            [](World& w) { return std::to_string(w.number); }};
}
// A call that moves the cursor of rs or reports on it: its code and the row reached.
Row moving(const char* method, void (*scene)(World&), std::function<KELDOR_Retcode(World&)> move) {
    // A refused move is reported on rs. A successful one is judged by the row the cursor stands
    // on, not just by its code.
    return {method, scene, [move](World& w) { return retcode(move(w), w.rs); },
            [](World& w) { return w.current(); }};
}

std::string rcText(KELDOR_Retcode rc) { return std::to_string(static_cast<int>(rc)); }
// Serves as the effect of the inserting rows and again in sweep() to check that the committed rows
// are unchanged.
std::string keys(World& w) { return w.rowsOf("alloc_keys"); }

// The lists rely on the order of Row's members: the trailing values are undo,
// refusedAsConnectFailure and stride, and a row that leaves them out gets null, false and 1.
std::vector<Row> environmentAndConnectionRows() {
    return {
        {"KELDOR_Environment::createConnection()", none,
         [](World& w) {
             // With a null reporter, sweepRow can check that the call refused but not which error
             // it gave. The effect logs on with the new connection to show that it works.
             w.other = w.environment->createConnection();
             return handle(w.other, nullptr);
         },
         [](World& w) { return w.other != nullptr ? rcText(w.logOn(w.other)) : "null"; }},
        {"KELDOR_Environment::setTraceOptions(const KELDOR_ConnectProperties&)", none,
         [](World& w) {
             // Built on the first pass, which is a clean run in sweep(), so constructing it does
             // not count among the armed allocation points. The static objects in the calls below
             // work the same way.
             static KELDOR_ConnectProperties options;
             options.setProperty("SQL", "0");
             w.environment->setTraceOptions(options);
             return Silent;
         },
         [](World& w) {
             KELDOR_ConnectProperties options;
             w.environment->getTraceOptions(options);
             const char* sql = options.getProperty("SQL");
             return std::string(sql != nullptr ? sql : "null");
         }},
        {"KELDOR_Profile::collectCounters()", none,
         [](World& w) {
             // The effect reports just whether the count is at least 1. The exact number may
             // differ between runs and would make the oracle unrepeatable.
             w.environment->getProfile()->collectCounters();
             return Silent;
         },
         [](World& w) { return std::to_string(w.environment->getProfile()->getCounter(KELDOR_CONNECTIONCOUNT) >= 1); }},
        {"KELDOR_Connection::connect(const char*, const char*, const char*, const char*, "
         "const KELDOR_ConnectProperties&)",
         anotherConnection,
         [](World& w) {
             // Property set and host text are both made in the first clean run, so the armed runs
             // sweep connect() itself and not the test's preparation for it.
             static KELDOR_ConnectProperties properties;
             static const std::string host = w.host();
             return retcode(w.other->connect(host.c_str(), "KELDOR", User, Password, properties), w.other);
         },
         [](World& w) {
             // Shows that the session can run a statement, beyond what isConnected() says. q is
             // not listed in World, so it is released here and not by the teardown.
             KELDOR_Statement* q = w.other->createStatement();
             const std::string outcome = std::to_string(w.other->isConnected()) + " " + rcText(q->execute("SELECT 1"));
             w.other->releaseStatement(q);
             return outcome;
         },
         nullptr, true, 4},
        {"KELDOR_Connection::commit()", openTransaction, [](World& w) { return retcode(w.c->commit(), w.c); },
         closeTransaction, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_Connection::rollback()", openTransaction, [](World& w) { return retcode(w.c->rollback(), w.c); },
         closeTransaction, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_Connection::setTransactionIsolation(unsigned)", none,
         [](World& w) { return retcode(w.c->setTransactionIsolation(3), w.c); },
         [](World& w) {
             // The level is read first and then set back to 1, so later rows do not run under the
             // level 3 this call chose.
             const std::string level = std::to_string(w.c->getTransactionIsolation());
             w.c->setTransactionIsolation(1);
             return level;
         }},
        {"KELDOR_Connection::getConnectionFeatures(KELDOR_ConnectProperties&)", none,
         [](World& w) {
             static KELDOR_ConnectProperties features;
             const KELDOR_Retcode rc = w.c->getConnectionFeatures(features);
             w.flag = w.host() == features.getProperty("CURRENTLYCONNECTEDSERVER", "");
             return retcode(rc, w.c);
         },
         [](World& w) { return std::to_string(w.flag); }},
        {"KELDOR_Connection::getCurrentSchema(char*, KELDOR_StringEncodingType::Encoding, long long, long long*)",
         none,
         [](World& w) {
             // Cleared in the call itself, so that text from an earlier run cannot be mistaken for
             // this answer. The method returns no code here, so the row is judged by buffer and
             // length alone.
             std::memset(w.buffer, 0, sizeof w.buffer);
             w.c->getCurrentSchema(w.buffer, UTF8, sizeof w.buffer, &w.number);
             return Silent;
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.number); }},
        {"KELDOR_Connection::checkConnection()", none,
         [](World& w) {
             w.flag = w.c->checkConnection();
             // handle() does no more than test for null, so the address of w merely says "not
             // refused"; a false answer becomes a refusal read from the connection.
             return handle(w.flag ? &w : nullptr, w.c);
         },
         [](World& w) { return std::to_string(w.flag); }},
        {"KELDOR_Connection::createStatement()", none,
         [](World& w) {
             // Kept in made, which releaseAll releases. The effect executes a query on it, since a
             // non-null pointer alone would not show a usable statement.
             w.made = w.c->createStatement();
             return handle(w.made, w.c);
         },
         [](World& w) { return w.made != nullptr ? rcText(w.made->execute("SELECT 1")) : "null"; }},
        {"KELDOR_Connection::createPreparedStatement()", none,
         [](World& w) {
             w.ps = w.c->createPreparedStatement();
             return handle(w.ps, w.c);
         },
         [](World& w) { return w.ps != nullptr ? rcText(w.ps->prepare("SELECT 1")) : "null"; }},
        {"KELDOR_Connection::createBatchPreparedStatement()", none,
         [](World& w) {
             w.batch = w.c->createBatchPreparedStatement();
             return handle(w.batch, w.c);
         },
         [](World& w) {
             return w.batch != nullptr ? rcText(w.batch->addForExecution("SELECT 1", -3, Ascii)) : "null";
         }},
        {"KELDOR_Connection::releaseStatement(KELDOR_PreparedStatement*)", insertPrepared,
         [](World& w) {
             w.ps->execute();
             w.c->releaseStatement(w.ps);
             // The statement is gone, and a pointer left here would make releaseAll release it a
             // second time.
             w.ps = nullptr;
             return Silent;
         },
         [](World& w) { return rcText(w.c->commit()) + " " + keys(w); }, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_Connection::getClientInfo()", none,
         [](World& w) {
             // The pointer goes to got, which is not released: the call hands out an object of the
             // connection, not a new handle for the row to give back.
             KELDOR_ClientInfo* info = w.c->getClientInfo();
             w.got = info;
             return handle(info, w.c);
         },
         [](World& w) { return std::to_string(w.got != nullptr); }},
        {"KELDOR_ClientInfo::setProperty(const char*, const char*)", none,
         [](World& w) {
             w.c->getClientInfo()->setProperty("APPLICATION", "sweep");
             return Silent;
         },
         [](World& w) {
             const char* value = w.c->getClientInfo()->getProperty("APPLICATION");
             return std::string(value != nullptr ? value : "null");
         }},
        {"KELDOR_Connection::close()", anotherLoggedOn,
         [](World& w) { return retcode(w.other->close(), w.other); },
         [](World& w) { return std::to_string(w.other->isConnected()) + " " + rcText(w.logOn(w.other)); }},
        {"KELDOR_Connection::disconnect()", anotherLoggedOn,
         [](World& w) { return retcode(w.other->disconnect(), w.other); },
         [](World& w) { return std::to_string(w.other->isConnected()) + " " + rcText(w.logOn(w.other)); }},
        {"KELDOR_ErrorHndl::getErrorText()", statement,
         [](World& w) {
             // Here the server's refusal is the expected course, so any other code counts as a
             // refused reply. The text must name the missing table; if a shortage replaced it, the
             // reply is refused and s's errors are checked for that shortage.
             if (w.s->execute("SELECT * FROM alloc_no_such_table") != KELDOR_NOT_OK) return Reply{true, w.s};
             KELDOR_ErrorHndl& error = w.s->error();
             w.flag = std::strstr(error.getErrorText(), "alloc_no_such_table") != nullptr;
             return Reply{!w.flag, w.s};
         },
         [](World& w) { return std::to_string(w.flag); }},
    };
}

std::vector<Row> statementRows() {
    return {
        {"KELDOR_Statement::execute(const char*)", statement,
         [](World& w) { return retcode(w.s->execute("INSERT INTO alloc_keys VALUES (10, 'ten')"), w.s); },
         keys, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_Statement::getResultSet()", statement,
         [](World& w) {
             // The code of execute is not tested by itself: if it failed, getResultSet has no
             // result to give, and the refusal is read from the same statement s.
             w.s->execute("SELECT k, t FROM alloc_keys ORDER BY k");
             w.rs = w.s->getResultSet();
             return handle(w.rs, w.s);
         },
         [](World& w) {
             if (w.rs == nullptr) w.rs = w.s->getResultSet();
             return w.rs != nullptr && w.rs->next() == KELDOR_OK ? w.current() : "null";
         }},
        {"KELDOR_Statement::executeBatch()", statement,
         [](World& w) {
             // The first code that is not KELDOR_OK is the one reported, and executeBatch is
             // skipped then. A batch that holds just its first text is thus dropped with the
             // statement, and neither key 20 nor 21 is inserted.
             KELDOR_Retcode rc = w.s->addBatch("INSERT INTO alloc_keys VALUES (20, 'twenty')");
             if (rc == KELDOR_OK) rc = w.s->addBatch("INSERT INTO alloc_keys VALUES (21, 'twenty-one')");
             return retcode(rc == KELDOR_OK ? w.s->executeBatch() : rc, w.s);
         },
         keys, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_Statement::setCursorName(const char*, KELDOR_Length, KELDOR_StringEncodingType::Encoding)",
         statement,
         [](World& w) {
             // Setting and reading back are both in the armed call, so the sweep covers the
             // allocation points of both; the effect then needs just the buffer.
             const KELDOR_Retcode rc = w.s->setCursorName("ALLOCCURSOR", -3, Ascii);
             if (rc != KELDOR_OK) return retcode(rc, w.s);
             std::memset(w.buffer, 0, sizeof w.buffer);
             return retcode(w.s->getCursorName(w.buffer, UTF8, sizeof w.buffer, &w.length), w.s);
         },
         [](World& w) { return std::string(w.buffer); }},
        {"KELDOR_Statement::getMoreResults(MultipleResultSetIterationMode, bool)", statement,
         [](World& w) {
             // The call must leave a second result set behind the first. Its ? is a parameter of
             // the procedure that this row leaves unbound.
             const KELDOR_Retcode rc = w.s->execute("CALL result_sets(2, ?)");
             if (rc != KELDOR_OK) return retcode(rc, w.s);
             w.got = w.s->getResultSet();
             if (w.got == nullptr) return handle(nullptr, w.s);
             // The first result is kept open, so its address stays in use. The effect can then
             // take a different pointer as proof of a different result set.
             return retcode(w.s->getMoreResults(KELDOR_Statement::KEEP_CURRENT_RESULT, false), w.s);
         },
         [](World& w) {
             KELDOR_ResultSet* next = w.s->getResultSet();
             return std::to_string(next != nullptr && next != w.got);
         },
         nullptr, false, 3},
        {"KELDOR_Statement::getWorkloadReplayContext()", statement,
         [](World& w) {
             if (w.s->execute("SELECT 1") != KELDOR_OK) return handle(nullptr, w.s);
             KELDOR_WorkloadReplayContext* context = w.s->getWorkloadReplayContext();
             w.got = context;
             return handle(context, w.s);
         },
         [](World& w) { return std::to_string(w.got != nullptr); }},
        {"KELDOR_PreparedStatement::prepare(const char*)", prepared,
         [](World& w) { return retcode(w.ps->prepare("INSERT INTO alloc_keys (k, t) VALUES (?, ?)"), w.ps); },
         [](World& w) { return std::to_string(w.ps->getParameterMetaData()->getParameterCount()); }},
        {"KELDOR_PreparedStatement::bindParameter(unsigned int, KELDOR_HostType, void*, KELDOR_Length*, "
         "KELDOR_Length, bool)",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("INSERT INTO alloc_keys (k, t) VALUES (?, ?)"), w.ps, "prepare");
         },
         [](World& w) {
             // The values are set inside the call, next to the bindings that point to them. The
             // effect executes the insert, so a binding that reported success but was incomplete
             // would show in the rows as something other than 41:forty-one.
             w.key = 41;
             std::strcpy(w.buffer, "forty-one");
             w.length = KELDOR_IND_NTS;
             KELDOR_Retcode rc = w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false);
             if (rc == KELDOR_OK)
                 rc = w.ps->bindParameter(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length, sizeof w.buffer, false);
             return retcode(rc, w.ps);
         },
         [](World& w) { return rcText(w.ps->execute()) + " " + keys(w); }, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_PreparedStatement::execute()", insertPrepared,
         [](World& w) { return retcode(w.ps->execute(), w.ps); }, keys, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_PreparedStatement::setBatchSize(KELDOR_Length) and execute()",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("INSERT INTO alloc_keys (k, t) VALUES (?, ?)"), w.ps, "prepare");
             // Binds the start of an array, not a single value; 4 is the distance between entries.
             // Integers need no length array, so that pointer is null.
             World::step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, w.keys, nullptr, 4, false), w.ps,
                         "bindParameter");
             World::step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, w.texts, w.textLengths, 4, false), w.ps,
                         "bindParameter");
         },
         [](World& w) {
             // The size equals the three entries of keys, texts and textLengths. A larger one
             // would make execute read past their ends.
             const KELDOR_Retcode rc = w.ps->setBatchSize(3);
             return retcode(rc != KELDOR_OK ? rc : w.ps->execute(), w.ps);
         },
         keys, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_PreparedStatement::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool)",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("CALL add_one(?, ?)"), w.ps, "prepare");
             w.key = 7;
             World::step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false), w.ps,
                         "bindParameter");
             // The output arrives twice: in w.out through this binding, and in w.number through
             // getObject after the execution. The effect prints both, so they can be compared with
             // the oracle side by side.
             World::step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_INT4, &w.out, &w.outLength, 4, false), w.ps,
                         "bindParameter");
         },
         [](World& w) {
             w.out = 0;
             const KELDOR_Retcode rc = w.ps->execute();
             if (rc != KELDOR_OK) return retcode(rc, w.ps);
             // An INT4 fills four of the eight bytes, so the rest has to be zero beforehand or an
             // old value would remain in the number.
             w.number = 0;
             return retcode(w.ps->getObject(2, KELDOR_HOSTTYPE_INT4, &w.number, &w.length, 8, false), w.ps);
         },
         [](World& w) { return std::to_string(w.out) + " " + std::to_string(w.number); }},
        {"KELDOR_PreparedStatement::getParameterMetaData()",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("CALL add_one(?, ?)"), w.ps, "prepare");
         },
         [](World& w) {
             KELDOR_ParameterMetaData* parameters = w.ps->getParameterMetaData();
             w.got = parameters;
             if (parameters == nullptr) return handle(nullptr, w.ps);
             std::memset(w.buffer, 0, sizeof w.buffer);
             // The metadata object is asked for the name, but a failure is read from the prepared
             // statement it belongs to.
             return retcode(parameters->getParameterName(2, w.buffer, UTF8, sizeof w.buffer, &w.number), w.ps);
         },
         [](World& w) { return std::string(w.buffer); }},
        {"KELDOR_PreparedStatement::getResultSetMetaData()",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("SELECT k, t AS label FROM alloc_keys"), w.ps, "prepare");
         },
         [](World& w) {
             KELDOR_ResultSetMetaData* columns = w.ps->getResultSetMetaData();
             if (columns == nullptr) return handle(nullptr, w.ps);
             std::memset(w.buffer, 0, sizeof w.buffer);
             return retcode(columns->getColumnName(2, w.buffer, UTF8, sizeof w.buffer, &w.number), w.ps);
         },
         [](World& w) { return std::string(w.buffer); }},
        {"KELDOR_PreparedStatement::nextParameter(short&, void*&) and putData(void*, KELDOR_Length*)",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("INSERT INTO alloc_keys (k, t) VALUES (?, ?)"), w.ps, "prepare");
             w.key = 60;
             World::step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false), w.ps,
                         "bindParameter");
             // The data pointer is null because atExecution announces that the text comes later;
             // 32 is the room declared for it.
             World::step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, nullptr, &w.atExecution, 32, false), w.ps,
                         "bindParameter");
         },
         [](World& w) {
             // The code passes from step to step: execute answers KELDOR_NEED_DATA, the first
             // nextParameter opens parameter 2, two putData calls deliver "six" and "ty!", and the
             // last nextParameter completes the insert of 60:sixty!. A step that fails changes rc,
             // and the steps after it are skipped.
             KELDOR_Retcode rc = w.ps->execute();
             if (rc == KELDOR_NEED_DATA) rc = w.ps->nextParameter(w.index16, w.data);
             for (const char* piece : {"six", "ty!"}) {
                 // Set anew for each piece, since putData receives a pointer to it and could
                 // change it.
                 KELDOR_Length n = 3;
                 if (rc == KELDOR_NEED_DATA && w.ps->putData(const_cast<char*>(piece), &n) != KELDOR_OK)
                     rc = KELDOR_NOT_OK;
             }
             if (rc == KELDOR_NEED_DATA) rc = w.ps->nextParameter(w.index16, w.data);
             return retcode(rc, w.ps);
         },
         keys, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_PreparedStatement::executeItab(void*, bool) and KELDOR_ItabReader::read(unsigned int)",
         tableTransfer,
         [](World& w) {
             // Three steps can run short of memory: the execution, getting the reader and the read
             // of 3 of the five rows. The first two report on the prepared statement, and so does
             // the read.
             const KELDOR_Retcode rc = w.ps->executeItab(&w.readParams, false);
             if (rc != KELDOR_OK) return retcode(rc, w.ps);
             w.reader = w.ps->getItabReader();
             if (w.reader == nullptr) return handle(nullptr, w.ps);
             return retcode(w.reader->read(3), w.ps);
         },
         [](World& w) {
             KELDOR_ItabChunkMetadata h;
             std::memcpy(&h, w.area.data(), sizeof h);
             return std::to_string(h.row_cnt);
         }},
        // A read into shared memory: the first chunk comes with the
        // execute, the next from the result.
        {"KELDOR_PreparedStatement::executeItab(KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, unsigned int, bool) "
         "and KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor&, unsigned int, bool)",
         [](World& w) {
             tableTransfer(w);
             // Replaces the id of -1 that tableTransfer gave; address and size still describe the
             // same area.
             w.memory.shmId = 999;
         },
         [](World& w) {
             const KELDOR_Retcode rc = w.ps->executeItab(w.memory, w.table, 2, false);
             // The execute asks for 2 of the five rows, so KELDOR_DATA_TRUNC is a good outcome
             // here too. Other codes are turned into KELDOR_NOT_OK, so they reach retcode as a
             // plain refusal.
             if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return retcode(KELDOR_NOT_OK, w.ps);
             KELDOR_ResultSetShm* result = w.ps->getResultSetShm();
             w.got = result;
             if (result == nullptr) return handle(nullptr, w.ps);
             // The next chunk is written into the same area, so the effect sees the second one:
             // after keys 1 and 2 come 3 and 4, which chunk() gives as "2 from 3".
             return retcode(result->nextChunk(w.memory, 2, false), result);
         },
         [](World& w) {
             // got was stored from this very type in the call above, which is what makes the cast
             // valid.
             auto* result = static_cast<KELDOR_ResultSetShm*>(const_cast<void*>(w.got));
             const KELDOR_ItabChunkMetadata* last = result != nullptr ? result->getResultMetadata() : nullptr;
             return w.chunk() + " " + std::to_string(last != nullptr);
         }},
        {"KELDOR_BatchPreparedStatement::execute()",
         [](World& w) {
             // Two kinds of entry in one batch: the first is just prepared, the second is executed
             // at once. Index 0 in the call is the prepared one.
             w.batch = World::required(w.c->createBatchPreparedStatement(), w.c, "createBatchPreparedStatement");
             w.batch->addForPreparation("SELECT k FROM alloc_keys WHERE k > ?", -3, Ascii);
             w.batch->addForExecution("INSERT INTO alloc_keys VALUES (70, 'seventy')", -3, UTF8);
         },
         // The error of a single text belongs to the statement of its entry.
         [](World& w) {
             const KELDOR_Retcode rc = w.batch->execute();
             if (rc != KELDOR_OK) return retcode(rc, nullptr);
             // Kept in ps, so the effect can use it and releaseAll releases it before the batch.
             w.ps = w.batch->getPreparedStatement(0);
             if (w.ps == nullptr) return handle(nullptr, nullptr);
             return Reply{w.ps->error().getErrorCode() != 0, w.ps};
         },
         [](World& w) {
             // Covers both entries: the parameter count of the prepared query, 1, and the inserted
             // row, as in "1 1:one,2:two,3:three,70:seventy".
             const std::string count =
                 w.ps != nullptr ? std::to_string(w.ps->getParameterMetaData()->getParameterCount()) : "null";
             return count + " " + keys(w);
         },
         "DELETE FROM alloc_keys WHERE k >= 10", false, 3},
        {"KELDOR_BatchPreparedStatement::addForExecution(const char*, KELDOR_Length, "
         "KELDOR_StringEncodingType::Encoding)",
         [](World& w) { w.batch = w.c->createBatchPreparedStatement(); },
         [](World& w) {
             // Nothing reaches the table yet. The effect executes the batch and so shows whether
             // the text was taken in whole.
             return retcode(w.batch->addForExecution("INSERT INTO alloc_keys VALUES (71, 'x')", -3, UTF8), nullptr);
         },
         [](World& w) { return rcText(w.batch->execute()) + " " + keys(w); }, "DELETE FROM alloc_keys WHERE k >= 10"},
        {"KELDOR_BatchPreparedStatement::getStatement(unsigned int)",
         [](World& w) {
             w.batch = World::required(w.c->createBatchPreparedStatement(), w.c, "createBatchPreparedStatement");
             w.batch->addForExecution("INSERT INTO alloc_keys VALUES (72, 'y')", -3, UTF8);
             // Executed in the scene, so that the armed part consists of getStatement alone.
             w.batch->execute();
         },
         [](World& w) {
             w.made = w.batch->getStatement(0);
             return handle(w.made, nullptr);
         },
         [](World& w) { return std::to_string(w.made != nullptr && w.made->isDML()); },
         "DELETE FROM alloc_keys WHERE k >= 10"},
    };
}

std::vector<Row> stateRows() {
    using S = KELDOR_Statement;
    return {
        reading("KELDOR_Profile::getCounter(KELDOR_ProfileCountValues)", none,
                [](World& w) { return w.environment->getProfile()->getCounter(KELDOR_CONNECTIONCOUNT) >= 1; }),
        reading("KELDOR_Connection::isConnected()", none, [](World& w) { return w.c->isConnected(); }),
        reading("KELDOR_Connection::isUnicodeDatabase()", none, [](World& w) { return w.c->isUnicodeDatabase(); }),
        reading("KELDOR_Connection::isScrollableCursorSupported()", none,
                [](World& w) { return w.c->isScrollableCursorSupported(); }),
        reading("KELDOR_Connection::getKernelVersion()", none, [](World& w) { return w.c->getKernelVersion(); }),
        reading("KELDOR_Connection::getAutoCommit()", none, [](World& w) { return w.c->getAutoCommit(); }),
        {"KELDOR_Connection::getTransactionStatus()", openTransaction,
         [](World& w) {
             // The scene left a write transaction open, and the effect has to end it through
             // closeTransaction, or the next row would start inside it.
             w.number = w.c->getTransactionStatus();
             return Silent;
         },
         [](World& w) { return std::to_string(w.number) + " " + closeTransaction(w); },
         "DELETE FROM alloc_keys WHERE k >= 10"},
        reading("KELDOR_Connection::isDistributedTransaction()", none,
                [](World& w) { return w.c->isDistributedTransaction(); }),
        reading("KELDOR_Connection::getTransactionIsolation()", none,
                [](World& w) { return w.c->getTransactionIsolation(); }),
        reading("KELDOR_Connection::cancel()", none, [](World& w) { return w.c->cancel(); }),
        reading("KELDOR_ErrorHndl::nextError()", failedStatement,
                [](World& w) { return w.s->error().nextError(); }),
        reading("KELDOR_Statement::isQuery()", querying, [](World& w) { return w.s->isQuery(); }),
        reading("KELDOR_Statement::getRowsAffected()", updated, [](World& w) { return w.s->getRowsAffected(); }),
        reading("KELDOR_Statement::getResultSetType()", querying, [](World& w) { return w.s->getResultSetType(); }),
        {"KELDOR_Statement::setMaxRows(unsigned int)", statement,
         [](World& w) {
             // Set before execute so that it applies to this query. The table holds three keys,
             // and the effect must show 1.
             w.s->setMaxRows(1);
             KELDOR_Retcode rc = w.s->execute("SELECT k FROM alloc_keys");
             if (rc == KELDOR_OK) w.rs = w.s->getResultSet();
             // A missing result set is made a refusal, which keeps the loop below from calling
             // next() on null.
             if (rc == KELDOR_OK && w.rs == nullptr) rc = KELDOR_NOT_OK;
             for (w.number = 0; rc == KELDOR_OK && w.rs->next() == KELDOR_OK;) ++w.number;
             return retcode(rc, w.s);
         },
         [](World& w) { return std::to_string(w.number); }},
        reading("KELDOR_Statement::setResultSetHoldability(HoldabilityType)", statement,
                [](World& w) {
                    // Sets the value and reads it back in one call, so the effect is the
                    // holdability the statement really holds.
                    w.s->setResultSetHoldability(S::CURSOR_HOLD_OVER_COMMIT);
                    return w.s->getResultSetHoldability();
                }),
        reading("KELDOR_Statement::getConnection()", statement, [](World& w) { return w.s->getConnection() == w.c; }),
        {"KELDOR_Statement::clearResultSet()", querying,
         [](World& w) {
             // The old rs must not be used once its result is cleared. It is overwritten at once
             // by asking the statement again, and the effect checks whether that result has a row.
             w.s->clearResultSet();
             w.rs = w.s->getResultSet();
             return handle(w.rs, w.s);
         },
         [](World& w) { return std::to_string(w.rs != nullptr && w.rs->next() == KELDOR_OK); }},
        reading("KELDOR_ResultSet::getResultCount()", querying, [](World& w) { return w.rs->getResultCount(); }),
        reading("KELDOR_ResultSet::getRowNumber()", onFirstRow, [](World& w) { return w.rs->getRowNumber(); }),
        reading("KELDOR_ResultSet::isUpdatable()", querying, [](World& w) { return w.rs->isUpdatable(); }),
        reading("KELDOR_ResultSet::getStatement()", querying, [](World& w) { return w.rs->getStatement() == w.s; }),
        reading("KELDOR_ResultSet::getRecordFormat()", querying, [](World& w) { return w.rs->getRecordFormat(); }),
        reading("KELDOR_ResultSet::hasWorkloadReplayResultHash()", querying,
                [](World& w) { return w.rs->hasWorkloadReplayResultHash(); }),
        {"KELDOR_ResultSet::getWorkloadReplayContext()", querying,
         [](World& w) {
             w.got = w.rs->getWorkloadReplayContext();
             return handle(w.got, w.rs);
         },
         [](World& w) { return std::to_string(w.got != nullptr); }},
        reading("KELDOR_ResultSetMetaData::getColumnType(int)", querying,
                [](World& w) { return w.rs->getResultSetMetaData()->getColumnType(2); }),
        reading("KELDOR_ResultSetMetaData::getPrecision(int)", querying,
                [](World& w) { return w.rs->getResultSetMetaData()->getPrecision(2); }),
        reading("KELDOR_ResultSetMetaData::isNullable(int)", querying,
                [](World& w) { return w.rs->getResultSetMetaData()->isNullable(1); }),
        reading("KELDOR_LOB::getLength()", holdingLOB, [](World& w) { return w.lob.getLength(); }),
        reading("KELDOR_LOB::getPreferredDataSize()", holdingLOB,
                [](World& w) { return w.lob.getPreferredDataSize(); }),
        reading("KELDOR_WorkloadReplayContext::getCpuTime()", querying,
                [](World& w) { return w.s->getWorkloadReplayContext()->getCpuTime(); }),
        reading("KELDOR_ConnectProperties::getProperty(const char*, const char*)", none,
                [](World&) {
                    static KELDOR_ConnectProperties properties;
                    properties.setProperty("A", "1");
                    const char* value = properties.getProperty("A", "none");
                    // Copied before eraseProperty, as value points to text held by properties.
                    // Erasing makes each run start without the entry, so setProperty does the same
                    // work every time. The effect shows the character as a number, 49 for '1'.
                    const char first = value != nullptr ? value[0] : '\0';
                    properties.eraseProperty("A");
                    return first;
                }),
    };
}

std::vector<Row> resultSetRows() {
    return {
        moving("KELDOR_ResultSet::first()", querying, [](World& w) { return w.rs->first(); }),
        moving("KELDOR_ResultSet::relative(long)", onFirstRow, [](World& w) { return w.rs->relative(2); }),
        {"KELDOR_ResultSet::next()", querying,
         [](World& w) {
             // Two moves in one call: from before the first row to row 2, which current() gives as
             // "2:two". If the first fails, its code is reported.
             KELDOR_Retcode rc = w.rs->next();
             if (rc == KELDOR_OK) rc = w.rs->next();
             return retcode(rc, w.rs);
         },
         [](World& w) { return w.current(); }},
        {"KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool)",
         onFirstRow,
         [](World& w) {
             std::memset(w.buffer, 0, sizeof w.buffer);
             return retcode(w.rs->getObject(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length, sizeof w.buffer, true),
                            w.rs);
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.length); }},
        {"KELDOR_ResultSet::absolute(long) and previous()", querying,
         [](World& w) {
             // Goes to row 3 and one back, so the effect is "2:two"; a failed absolute skips
             // previous().
             KELDOR_Retcode rc = w.rs->absolute(3);
             if (rc == KELDOR_OK) rc = w.rs->previous();
             return retcode(rc, w.rs);
         },
         [](World& w) { return w.current(); }},
        {"KELDOR_ResultSet::getResultSetMetaData()", querying,
         [](World& w) {
             // Stored for the effect, which asks it for the column count, 2 for the query over k
             // and t. It goes with its result set and is not released by the row.
             KELDOR_ResultSetMetaData* columns = w.rs->getResultSetMetaData();
             w.got = columns;
             return handle(columns, w.rs);
         },
         [](World& w) {
             auto* columns = static_cast<KELDOR_ResultSetMetaData*>(const_cast<void*>(w.got));
             return columns != nullptr ? std::to_string(columns->getColumnCount()) : "null";
         }},
        {"KELDOR_ResultSet::getRowSet() and KELDOR_RowSet::fetch()", querying,
         [](World& w) {
             // The size is set before the row set is asked for, and next() places the cursor
             // before fetch takes rows from there, here rows 1 and 2. The count is read in the
             // call, while these rows are current.
             w.rs->setRowSetSize(2);
             KELDOR_RowSet* rows = w.rs->getRowSet();
             if (rows == nullptr) return handle(nullptr, w.rs);
             const KELDOR_Retcode rc = w.rs->next();
             if (rc != KELDOR_OK) return retcode(rc, w.rs);
             const KELDOR_Retcode fetched = rows->fetch();
             w.number = rows->getRowsAffected();
             return retcode(fetched, w.rs);
         },
         [](World& w) { return std::to_string(w.number); }},
        {"KELDOR_RowSet::fetch() and getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool)",
         querying,
         [](World& w) {
             w.rs->setRowSetSize(2);
             KELDOR_RowSet* rows = w.rs->getRowSet();
             if (rows == nullptr) return handle(nullptr, w.rs);
             // Cursor move, fetch and getObject share one rc, so the first refusal is reported and
             // the steps after it do not run. The buffer is cleared in between, so a skipped
             // getObject leaves it empty.
             KELDOR_Retcode rc = w.rs->next();
             if (rc == KELDOR_OK) rc = rows->fetch();
             std::memset(w.buffer, 0, sizeof w.buffer);
             if (rc == KELDOR_OK)
                 rc = rows->getObject(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length, sizeof w.buffer, true);
             return retcode(rc, w.rs);
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.length); }},
        {"KELDOR_ResultSet::getUpdatableRowSet() and KELDOR_UpdatableRowSet::fetch()", querying,
         [](World& w) {
             w.rs->setRowSetSize(2);
             KELDOR_UpdatableRowSet* rows = w.rs->getUpdatableRowSet();
             if (rows == nullptr) return handle(nullptr, w.rs);
             // Starts at row 2, so two rows take in the last one. The text is read through the
             // updatable row set, while the effect reads the row count through getRowSet().
             KELDOR_Retcode rc = w.rs->absolute(2);
             if (rc == KELDOR_OK) rc = rows->fetch();
             std::memset(w.buffer, 0, sizeof w.buffer);
             if (rc == KELDOR_OK)
                 rc = rows->getObject(2, KELDOR_HOSTTYPE_UTF8, w.buffer, &w.length, sizeof w.buffer, true);
             return retcode(rc, w.rs);
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.rs->getRowSet()->getRowsAffected()); }},
        {"KELDOR_ResultSet::bindColumn(unsigned int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool)",
         querying,
         [](World& w) {
             // The column is bound before the cursor moves, and the row set's fetch is what fills
             // w.out. The row set size is not raised here, since w.out has room for a single
             // value.
             w.out = 0;
             KELDOR_Retcode rc = w.rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, &w.out, &w.outLength, 4, false);
             if (rc == KELDOR_OK) rc = w.rs->next();
             if (rc == KELDOR_OK) rc = w.rs->getRowSet() != nullptr ? w.rs->getRowSet()->fetch() : KELDOR_NOT_OK;
             return retcode(rc, w.rs);
         },
         [](World& w) { return std::to_string(w.out); }},
        {"KELDOR_ResultSet::close()", querying, [](World& w) {
             // close() returns nothing to judge, so the effect asks isClosed() and then reads the
             // table, which shows that the connection still works.
             w.rs->close();
             return Silent;
         },
         [](World& w) { return std::to_string(w.rs->isClosed()) + " " + keys(w); }},
        {"KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool) as LOB",
         onLOB,
         [](World& w) {
             // Lets go of any handle from before, so getObject writes into an empty one.
             w.lob = KELDOR_LOB();
             const KELDOR_Retcode rc = w.rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &w.lob, &w.length, sizeof w.lob, false);
             if (rc != KELDOR_OK) return retcode(rc, w.rs);
             std::memset(w.buffer, 0, sizeof w.buffer);
             KELDOR_Length n = 0;
             const KELDOR_Retcode read = w.lob.getData(w.buffer, &n, 3, 2998, false);
             // The LOB handle has no error of its own to pass as reporter; what its calls refuse
             // is read from the result set it came from.
             return retcode(read, w.rs);
         },
         [](World& w) { return std::string(w.buffer) + " " + std::to_string(w.lob.getLength()); }},
        {"KELDOR_LOB::putData(void*, KELDOR_Length*) and close()",
         [](World& w) {
             prepared(w);
             World::step(w.ps->prepare("INSERT INTO alloc_lobs (k, b) VALUES (?, ?)"), w.ps, "prepare");
             w.key = 2;
             World::step(w.ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &w.key, &w.keyLength, 4, false), w.ps,
                         "bindParameter");
             // Binds the address of w.lob. The call below puts a new handle into the same place
             // before executing, so the binding stays valid.
             World::step(w.ps->bindParameter(2, KELDOR_HOSTTYPE_BLOB, &w.lob, nullptr, sizeof w.lob, false), w.ps,
                         "bindParameter");
         },
         [](World& w) {
             w.lob = KELDOR_LOB();
             return retcode(keldor::test::putAbcd(w.ps, w.lob), w.ps);
         },
         [](World& w) { return keldor::test::firstBinary(w.admin, "SELECT b FROM alloc_lobs WHERE k = 2"); },
         "DELETE FROM alloc_lobs WHERE k >= 2"},
    };
}

// ---------------------------------------------------------------- the sweep

// Runs fn on another thread and waits at most a bounded time for it: a
// lock left held by a failing call shows as a call that does not finish.
// That cannot be recovered from, so the program ends with the row's name.
void bounded(const std::string& what, const std::function<void()>& fn) {
    // The worker fulfils this promise as its last step. Waiting on the future allows a time limit,
    // which std::thread::join does not offer.
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // Captures by reference, which holds because this function does not return before the worker
    // is joined. Failures armed through operator new belong to the calling thread and do not reach
    // this one.
    std::thread worker([&] {
        fn();
        finished.set_value();
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish: a lock is still held\n", what.c_str());
        std::fflush(stderr);
        // Leaves without running destructors: that of the still joinable thread would call
        // std::terminate, and others might wait for the very lock that is held. The message is
        // flushed first for that reason.
        std::_Exit(1);
    }
    worker.join();
}

using keldor::test::errorsOf;

// True when the item's errors include the shortage of memory, or a failed
// connect whose runtime error is the foundation's allocation failure
// (1000002), which is how a connect reports what failed while a session was
// being opened.
bool reportsShortage(const std::string& errors) {
    // Both marks are required for the second form. A failed connect with some other reason in its
    // text does not count as a shortage here, though sweepRow has a wider rule for rows marked
    // refusedAsConnectFailure.
    return keldor::test::reportsShortage(errors) ||
           (errors.find("-10709/") != std::string::npos && errors.find("[1000002]") != std::string::npos);
}

// The two ways memory is requested: through the runtime's allocator or through the program's
// operator new. Each has its own counter, and one is armed at a time.
enum class Channel { Allocator, OperatorNew };

// The server lives for the whole suite; runtime, environment, connection and tables are made new
// for each test. sweep() takes an oracle from clean runs of a row, then sweepRow() repeats scene,
// armed call, judgement, teardown and a clean run for one failure number after another. State
// carries over between runs through the connection and tables, so each teardown has to bring them
// back.
class AllocationSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        // A plain pointer, because TearDown has to delete it at a fixed moment: after its
        // connection is released, but before the allocator's final count is read.
        environment = new KELDOR_Environment(&runtime);
        w.server = s_server;
        w.environment = environment;
        w.c = environment->createConnection();
        ASSERT_NE(nullptr, w.c);
        ASSERT_EQ(KELDOR_OK, w.logOn(w.c)) << w.c->error().getErrorText();
        w.admin = w.c->createStatement();
        ASSERT_NE(nullptr, w.admin) << keldor::test::errorsOf(w.c);
        // Makes the tables that the rows name with the prefix "alloc". The extra statements fill
        // alloc_table from a recursive query with five rows, from (1, 'w1') to (5, 'w5').
        keldor::test::prepareSweepTables(*w.c, *w.admin, "alloc", kBlobLength,
                                         {"DROP TABLE IF EXISTS alloc_table",
                                          "CREATE TABLE alloc_table (k INTEGER, t NVARCHAR(10))",
                                          "INSERT INTO alloc_table WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                          "SELECT i + 1 FROM n WHERE i < 5) SELECT i, 'w' || i FROM n"});
    }
    void TearDown() override {
        // From the inside out: the row's handles, the connection, then the environment. The count
        // of foreign frees comes last, so it takes in what the environment gives back on deletion.
        w.releaseAll();
        if (w.c != nullptr) environment->releaseConnection(w.c);
        delete environment;
        EXPECT_EQ(0u, runtime.faults.foreignFrees());
    }

    // The row's scene, call and effect without failures, then its teardown.
    std::string cleanRun(const Row& row) {
        row.scene(w);
        // The effect is read before the teardown, because it uses the handles that the teardown
        // releases.
        const std::string seen = outcome(row, row.call(w));
        teardown(row);
        return seen;
    }
    // What a run shows: the refusal with its errors, if any, and the effect.
    std::string outcome(const Row& row, const Reply& reply) {
        // The reporter's errors are read before the effect runs, since the effect makes further
        // calls that could replace them. As the refusal is part of the text, a refused run cannot
        // equal the oracle of a run that succeeded.
        const std::string refusal =
            reply.refused ? "refused " + (reply.reporter != nullptr ? errorsOf(reply.reporter) : std::string()) : "";
        return refusal + row.effect(w);
    }
    void teardown(const Row& row) {
        // The handles go before the undo runs, so the SQL does not meet their open results. The
        // admin statement it runs on is not among them.
        w.releaseAll();
        if (row.undo != nullptr) w.sql(row.undo);
    }
    void arm(Channel channel, unsigned long n) {
        if (channel == Channel::Allocator) {
            runtime.faults.failAt(n);
        } else {
            // Count and hit mark are reset before the failure number is set, so counting starts
            // from zero with the first operator new of the call.
            t_newCount = 0;
            t_newHit = false;
            t_newFailAt = n;
        }
    }
    // Disarms; true when the armed failure was met.
    bool disarm(Channel channel) {
        if (channel == Channel::Allocator) {
            // Read before failAt(0), so that switching the failure off cannot disturb the answer.
            const bool hit = runtime.faults.failureHit();
            runtime.faults.failAt(0);
            return hit;
        }
        t_newFailAt = 0;
        return t_newHit;
    }

    // Sweeps one row through one channel; returns the number of failing runs.
    size_t sweepRow(const Row& row, Channel channel, const std::string& oracle, size_t baseline) {
        const char* through = channel == Channel::Allocator ? "allocator" : "operator new";
        size_t failing = 0;
        // Compared with the count after each run, so that the row stops at its own first fault and
        // not because an earlier row had failed.
        const int failuresBefore = keldor::test::failedExpectations();
        bool retrying = false;
        // For a call with 7 allocation points, runs 1 to 7 fail, run 8 meets nothing, and the
        // result is 7. Past run 24 the stride applies: with stride 4 and 30 points the runs are 1
        // to 24, 28 and 32, so 25 of them fail. A retry leaves n as it is. The bound of 5000 stops
        // a sweep that would not end.
        for (unsigned long n = 1; n < 5000; n += retrying ? 0 : (n < kDenseRuns ? 1 : row.stride)) {
            // Remembers that this pass is already the second try of the same point, so it is
            // judged whatever happens and not repeated again.
            const bool again = retrying;
            retrying = false;
            // Built before arm(), because putting the text together allocates and would use up the
            // failure.
            const std::string where = std::string(row.method) + ", " + through + " failure " + std::to_string(n);
            row.scene(w);
            Reply reply{false, nullptr};
            bool escaped = false;
            // From here to disarm() nothing but the call may allocate on this thread; the scene
            // and the messages stay outside.
            arm(channel, n);
            try {
                reply = row.call(w);
            } catch (...) {
                // Just noted here and reported after disarm(), since the report itself needs
                // memory.
                escaped = true;
            }
            const bool hit = disarm(channel);
            EXPECT_FALSE(escaped) << where << ": an exception left the call";
            // A refusal that the armed failure did not cause comes from a
            // shortage of the process heap beneath the test's channels: the
            // point runs once more, when that shortage has passed.
            const bool beneath = !hit && !escaped && reply.refused && !again;
            // What follows runs on another thread: a lock the failing call
            // left held stops it.
            bounded(where, [&] {
                // An escaped exception has been reported already, and a shortage beneath will be
                // tried again, so neither has an effect worth comparing. Both still go through the
                // teardown below.
                if (escaped || beneath) {
                } else if (!hit || !reply.refused) {
                    // A clean run, or a shortage the call absorbed: the effect is whole.
                    EXPECT_EQ(oracle, outcome(row, reply)) << where << (hit ? ": reported success" : "");
                } else if (reply.reporter != nullptr) {
                    // Reached when the armed failure led to a refusal with a reporter. With a null
                    // reporter there is no error to read, and the refusal itself is accepted.
                    const std::string errors = errorsOf(reply.reporter);
                    // A logon payload the client could not build or read
                    // for want of memory is the shortage, not a damaged packet.
                    const bool connectFailure = row.refusedAsConnectFailure && errors.find("-10709/") == 0 &&
                                                errors.find("invalid authentication packet") == std::string::npos;
                    // Merely refusing is not enough: the errors must name the shortage, or, in a
                    // row marked for it, begin with the connect failure and not blame a damaged
                    // packet.
                    EXPECT_TRUE(reportsShortage(errors) || connectFailure) << where << ": reported " << errors;
                }
                // Part of the bounded work, because releasing handles and the undo are calls on
                // the same connection and would also stop at a lock left held.
                teardown(row);
            });
            // Read after the worker has been joined and the row torn down, so the count must be
            // back at exactly the baseline.
            EXPECT_EQ(baseline, runtime.faults.liveBlocks()) << where << ": blocks left behind";
            if (beneath) {
                retrying = true;
                continue;
            }
            // The call finished without reaching its n-th allocation, so with n above the last
            // point there is nothing left to fail. The effect was still compared above.
            if (!hit) return failing;
            ++failing;
            // The object is whole: the call made again without failures.
            bounded(where + ", made again", [&] { EXPECT_EQ(oracle, cleanRun(row)) << where << ", made again"; });
            // Checks the count a second time, because a block that the failing run left in a
            // damaged handle or cache may show just when the connection is used again.
            EXPECT_EQ(baseline, runtime.faults.liveBlocks()) << where << ", made again: blocks left behind";
            if (keldor::test::failedExpectations() > failuresBefore) return failing; // the first fault of a row is enough
        }
        ADD_FAILURE() << row.method << ": the sweep did not end";
        return failing;
    }

    // ALLOCATION_SWEEP_ROW=text runs only the rows whose method holds text.
    void sweep(const std::vector<Row>& rows) {
        // When the variable is not set, the pointer is null and no row is skipped.
        const char* only = std::getenv("ALLOCATION_SWEEP_ROW");
        for (const Row& row : rows) {
            if (only != nullptr && std::strstr(row.method, only) == nullptr) continue;
            // Two clean runs: the first fills the connection's caches, the
            // second gives the oracle and the allocator's baseline.
            cleanRun(row);
            // A shortage of the process heap beneath the test's channels
            // strikes one run at most: the oracle is the first of two equal
            // runs in a row.
            std::string oracle = cleanRun(row);
            // Taken right after the teardown of the oracle's run, so both describe the same state
            // of the connection.
            size_t baseline = runtime.faults.liveBlocks();
            std::string again = cleanRun(row);
            // When two runs differ, the later one becomes the oracle, with its own baseline, and
            // another run is made. With the run that fills the caches this comes to at most five
            // clean runs.
            for (int tries = 0; tries < 2 && again != oracle; ++tries) {
                oracle = again;
                baseline = runtime.faults.liveBlocks();
                again = cleanRun(row);
            }
            // The failing runs are compared with this text, so an effect that varies by itself
            // would make them meaningless. The assertion leaves sweep(), and the rows after it are
            // not run.
            ASSERT_EQ(oracle, again) << row.method << ": a clean run is not repeatable";
            ASSERT_EQ(baseline, runtime.faults.liveBlocks()) << row.method << ": a clean run leaves blocks";
            // Both sweeps use the same oracle and baseline, which holds because each run ends with
            // the teardown and a clean run follows each failing one.
            const size_t allocator = sweepRow(row, Channel::Allocator, oracle, baseline);
            const size_t news = sweepRow(row, Channel::OperatorNew, oracle, baseline);
            // Every row leaves the committed rows as it found them: the
            // next rows' oracles are taken over the same data.
            // Read twice when the first read differs: the read itself may
            // meet a shortage beneath the test's channels.
            std::string committed = keys(w);
            if (committed != kCommittedKeys) committed = keys(w);
            // An assertion, so the remaining rows are skipped: they would take their oracles from
            // changed data.
            ASSERT_EQ(kCommittedKeys, committed) << row.method << ": the table's rows changed";
            // The method is cut or padded to 100 characters, followed by the failing runs for each
            // channel. With a stride above 1 these are runs, not allocation points.
            std::printf("%-100.100s %5zu %5zu\n", row.method, allocator, news);
        }
    }

    inline static keldor::test::LoopbackServer* s_server = nullptr;
    // Declared before w and so destroyed after it: the LOB handle inside w must not outlive the
    // runtime. The environment that uses it is deleted earlier, in TearDown.
    FaultRuntime runtime;
    KELDOR_Environment* environment = nullptr;
    World w;
};

// GoogleTest builds a new fixture for each test, so every group of rows starts with its own
// runtime, connection and freshly prepared tables.
TEST_F(AllocationSweep, EnvironmentConnectionAndErrorHandles) { sweep(environmentAndConnectionRows()); }

TEST_F(AllocationSweep, StatementPreparedAndBatchHandles) { sweep(statementRows()); }

TEST_F(AllocationSweep, ResultSetRowSetMetadataAndLOBHandles) { sweep(resultSetRows()); }

TEST_F(AllocationSweep, CallsThatReadAHandlesState) { sweep(stateRows()); }

// A LOB search that runs out of memory reports the shortage as its error,
// also when an earlier call left its error on the LOB's result set: that
// error is not the search's. A search that meets no failure answers as
// without one.
TEST_F(AllocationSweep, ASearchShortOfMemoryDoesNotReportAnEarlierCallsError) {
    // The rows' scene is used outside a sweep here; TearDown releases what it made.
    holdingLOB(w);
    unsigned char pattern[] = {0x05};
    KELDOR_Length found = 0;
    // Uses a fixed pattern and output from the enclosing scope, so the armed stretch contains no
    // allocation by the test. The search starts at position 1.
    auto search = [&] { return w.lob.getData(nullptr, nullptr, 0, 1, pattern, sizeof pattern, &found, false); };
    const KELDOR_Retcode clean = search();
    // Both answers are fine, as the test does not depend on whether the byte occurs in the LOB;
    // the armed runs are just held against this one.
    ASSERT_TRUE(clean == KELDOR_OK || clean == KELDOR_NO_DATA_FOUND) << errorsOf(w.rs);
    const KELDOR_Length cleanFound = found;
    for (const Channel channel : {Channel::Allocator, Channel::OperatorNew}) {
        unsigned long n = 1;
        for (; n < 1000; ++n) {
            const std::string where =
                std::string(channel == Channel::Allocator ? "allocator" : "operator new") + " failure " +
                std::to_string(n);
            // A search without its pattern is refused before anything is
            // sent and leaves its error on the result set.
            ASSERT_EQ(KELDOR_NOT_OK, w.lob.getData(nullptr, nullptr, 0, 1, nullptr, 1, &found, false)) << where;
            // Makes sure that the old error really is there. Without it the run would say nothing
            // about whether the search hides or repeats it.
            ASSERT_NE(0, w.rs->error().getErrorCode()) << where;
            // The refused call above was given the same output, so it is reset and a position from
            // before cannot pass for the result of this search.
            found = 0;
            arm(channel, n);
            const KELDOR_Retcode rc = search();
            const bool hit = disarm(channel);
            // Covers a search that met no failure and one that coped with it; both must give the
            // clean code and position. The first ends the loop, the second goes on to the next
            // allocation point.
            if (!hit || rc != KELDOR_NOT_OK) {
                EXPECT_EQ(clean, rc) << where << ": " << errorsOf(w.rs);
                EXPECT_EQ(cleanFound, found) << where;
                if (!hit) break;
                continue;
            }
            // Takes the foremost error alone, not the whole list from errorsOf: a shortage that
            // stood behind the earlier call's error would otherwise be accepted.
            const std::string first =
                std::to_string(w.rs->error().getErrorCode()) + "/" + w.rs->error().getSQLState() + " ";
            EXPECT_TRUE(keldor::test::reportsShortage(first)) << where << ": reported " << errorsOf(w.rs);
        }
        // n stays below 1000 when the loop was left by its break, that is, when a search finally
        // met no failure.
        EXPECT_LT(n, 1000u) << "the sweep ended";
    }
}

} // namespace
