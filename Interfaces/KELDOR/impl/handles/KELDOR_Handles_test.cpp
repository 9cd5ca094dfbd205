// The exported handles: null and orphaned handles, the error handle's
// reading positions, exceptions turned into errors, the environment's
// connection list, the connection's statement list and table-type cache,
// and connect, transactions, schema, cancel, close and statement release
// against the loopback test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageTesting.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/NullHandle.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/TestCertificates.hpp"

namespace {

// The account that HandlesServerTest::SetUp registers on the test server. Logins with this pair
// succeed there; the wrong-password test keeps the user and sends another password.
constexpr const char* User = "APIUSER";
constexpr const char* Password = "Api-Secret-1";

using keldor::test::nullHandle;

// Reaches the record behind a handle by an unchecked downcast. The handle must have its storage:
// m_citem is null in a handle whose storage found no memory, and this would then bind a reference
// to nothing.
KELDOR_ConnectionItemStorageForConnection& recordOf(KELDOR_Connection* c) {
    return *static_cast<KELDOR_ConnectionItemStorageForConnection*>(c->m_citem);
}

// Dereferences without a check, so the record must still have its connection. Tests call it on
// handles they have already found to be made.
KELDOR::Connection& innerOf(KELDOR_Connection* c) { return *recordOf(c).getConnection(); }

// The same shortcut for statements, by way of the handle's m_cstmt record. The statement must not
// have been released yet.
KELDOR::Statement& innerOf(KELDOR_Statement* s) { return *s->m_cstmt->getStatement(); }

// The handles in the connection's statement list, oldest first.
std::vector<KELDOR_Statement*> listed(KELDOR_Connection* c) { return KELDOR::handles::StorageTesting::statementHandles(c); }

// A connection of an environment, given back to it at the end of the scope
// (also when an assertion ends the test early) unless released before.
class ListedConnection {
public:
    // Creation may give null, which is stored as it is, so a test has to check get() before it
    // uses the arrow. The environment is held by reference and must outlive this object: declare
    // it first in the same scope.
    explicit ListedConnection(KELDOR_Environment& environment)
        : m_environment(environment), m_connection(environment.createConnection()) {}
    // A copy would hold the same handle, and both destructors would then give it back to the
    // environment.
    ListedConnection(const ListedConnection&) = delete;
    ListedConnection& operator=(const ListedConnection&) = delete;
    ~ListedConnection() { release(); }
    KELDOR_Connection* get() const { return m_connection; }
    KELDOR_Connection* operator->() const { return m_connection; }
    // The member becomes null as the handle is handed over, so a second call, such as the
    // destructor's after an explicit release, passes only nullptr. The environment accepts that,
    // as the list test below checks.
    void release() { m_environment.releaseConnection(std::exchange(m_connection, nullptr)); }

private:
    KELDOR_Environment& m_environment;
    KELDOR_Connection* m_connection;
};

// Calls methods through a handle pointer that stands for no object. The expected answer depends on
// the return type: KELDOR_INVALID_OBJECT for return codes, and zero, false or nullptr for the
// rest. A live handle that merely lacks its connection answers KELDOR_NOT_OK instead, as later
// tests show.
TEST(NullHandle, EveryCheckedMethodReturnsItsNullValue) {
    KELDOR_Connection* c = nullHandle<KELDOR_Connection>();
    KELDOR_ConnectProperties props;
    // The calls run while this array is being initialised, in the order written. The loop
    // afterwards compares the stored codes and uses the method text to say which row failed.
    const struct {
        const char* method;
        KELDOR_Retcode rc;
    } retcodes[] = {
        {"connect(4 texts)", c->connect("h", "d", "u", "p")},
        {"connect(lengths)", c->connect("h", 1, "d", 1, "u", 1, "p", 1, KELDOR_StringEncodingType::Ascii, props)},
        {"connect(properties)", c->connect(props)},
        {"connect()", c->connect()},
        {"commit", c->commit()},
        {"rollback", c->rollback()},
        {"setTransactionIsolation", c->setTransactionIsolation(1)},
        {"getConnectionFeatures", c->getConnectionFeatures(props)},
        {"close", c->close()},
        {"commitWorkRelease", c->commitWorkRelease()},
        {"disconnect", c->disconnect()},
        {"cancel()", c->cancel()},
        {"cancel(force)", c->cancel(true)},
        {"nextError", nullHandle<KELDOR_ErrorHndl>()->nextError()},
    };
    for (const auto& row : retcodes) EXPECT_EQ(KELDOR_INVALID_OBJECT, row.rc) << row.method;
    EXPECT_EQ(0u, c->getTransactionIsolation());
    EXPECT_EQ(0, c->getTransactionStatus());
    EXPECT_FALSE(c->isDistributedTransaction());
    EXPECT_EQ(0, c->getKernelVersion());
    EXPECT_FALSE(c->isConnected());
    EXPECT_FALSE(c->isUnicodeDatabase());
    EXPECT_FALSE(c->isScrollableCursorSupported());
    EXPECT_FALSE(c->checkConnection());
    EXPECT_EQ(nullptr, c->getClientInfo());
    EXPECT_EQ(nullptr, nullHandle<KELDOR_Environment>()->createConnection());
    EXPECT_EQ(nullptr, nullHandle<KELDOR_Environment>()->getProfile());
    EXPECT_EQ(0u, nullHandle<KELDOR_Profile>()->getCounter(KELDOR_COMMITCOUNT));
    EXPECT_EQ(0, nullHandle<KELDOR_ErrorHndl>()->getErrorCode());
    // error() of a null handle is the process-wide out-of-memory handle.
    EXPECT_EQ(-10760, c->error().getErrorCode());
}

class HandlesTest : public ::testing::Test {
protected:
    // A fixture member, so it is destroyed after the environments a test body makes on its stack.
    // Those environments keep using it until their own end.
    keldor::test::TestRuntime runtime;

    // A connection handle that its environment no longer lists is the
    // application's: this frees it, also when an assertion ends the test.
    struct FreeOrphan {
        // A pointer rather than a reference keeps the deleter assignable, as std::unique_ptr needs
        // when it is itself assigned.
        keldor::test::TestRuntime* runtime;
        // Destructor and deallocation are separate steps because the handle's memory goes back to
        // the runtime's global allocator. A plain delete would hand the block to the ordinary
        // heap.
        void operator()(KELDOR_Connection* c) const {
            c->~KELDOR_Connection();
            runtime->global_allocator().deallocate(c);
        }
    };
    using OwnedOrphan = std::unique_ptr<KELDOR_Connection, FreeOrphan>;
    // Call this only once the environment is gone. While the environment still lists the
    // connection, it would release the handle too, and the handle would be freed twice.
    OwnedOrphan orphaned(KELDOR_Connection* c) { return OwnedOrphan(c, FreeOrphan{&runtime}); }
};

// The trace settings of an environment whose construction failed, and a
// properties handle whose map could not be made, do nothing: the settings
// of a working environment stay as they were.
TEST_F(HandlesTest, TraceSettingsWithoutAnEnvironmentOrAMapDoNothing) {
    // The null runtime is what makes this construction fail. The object still exists, and its
    // methods can be called.
    KELDOR_Environment failed(nullptr);
    KELDOR_Environment working(&runtime);
    ASSERT_NE(nullptr, working.getProfile()) << "the working environment was not built";
    KELDOR_ConnectProperties on, mapless;
    // The mark to watch: SQL is set to "1" on the working environment, and each round of the loop
    // reads it back to see that the call changed nothing.
    on.setProperty("SQL", "1");
    // The map is taken out by hand to imitate a handle that could not make one. The pointer is
    // kept so that it can be put back at the end.
    KELDOR::ConnectProperties* const map = mapless.m_prop;
    mapless.m_prop = nullptr;
    working.setTraceOptions(on);
    // The calls are stored as functions and not run here, so that the loop can run them one at a
    // time, check the settings after each and name the call that disturbed them.
    const struct {
        const char* call;
        std::function<void()> run;
    } calls[] = {
        {"failed setTracewriter", [&] { failed.setTracewriter(nullptr); }},
        {"failed getTraceOptions", [&] { failed.getTraceOptions(on); }},
        {"failed setTraceOptions", [&] { failed.setTraceOptions(on); }},
        {"getTraceOptions without a map", [&] { working.getTraceOptions(mapless); }},
        {"setTraceOptions without a map", [&] { working.setTraceOptions(mapless); }},
        {"failed, without a map", [&] { failed.setTraceOptions(mapless); }},
    };
    for (const auto& row : calls) {
        SCOPED_TRACE(row.call);
        row.run();
        // A fresh properties object each round: a value left from the round before could otherwise
        // hide a getTraceOptions that wrote nothing.
        KELDOR_ConnectProperties now;
        working.getTraceOptions(now);
        EXPECT_STREQ("1", now.getProperty("SQL"));
    }
    // Turns the setting off again before the environment ends, undoing the "1" set at the start.
    KELDOR_ConnectProperties off;
    off.setProperty("SQL", "0");
    working.setTraceOptions(off);
    // Gives the map back before mapless goes out of scope, so its destructor finds the pointer it
    // was built with. The checks above are non-fatal once the map is out, so this line is reached.
    mapless.m_prop = map;
}

// A connection handle, outside its environment's list, over a connection
// whose allocations fail on request; nothing of it may be left at the end.
// A bed that finds no memory for its parts ends the test as a shortage.
struct FaultyConnectionBed {
    // Builds in three steps: the environment, a library connection that allocates from faults,
    // then a handle over it. The connection is taken from the inner environment, so the handle
    // never enters the list and the bed must free both parts itself.
    explicit FaultyConnectionBed(keldor::test::TestRuntime& runtime) : environment(&runtime) {
        // An environment that could not be built has no record, so the record is tested before it
        // is asked for the inner environment.
        KELDOR::Environment* built = environment.m_eitem != nullptr ? environment.m_eitem->environment() : nullptr;
        if (built == nullptr) throw std::bad_alloc();
        connection = built->getConnection(faults);
        if (connection == nullptr) throw std::bad_alloc();
        handle = new (std::nothrow) KELDOR_Connection(connection);
        // Two shortages are possible here: no memory for the handle itself, which gives null, or a
        // handle that exists but has no storage. Both count as a failed bed.
        if (handle == nullptr || handle->m_citem == nullptr) {
            // The destructor does not run for an object whose constructor throws, so the parts
            // made so far are given back here. Deleting a null handle does nothing.
            delete handle;
            built->releaseConnection(connection);
            throw std::bad_alloc();
        }
    }
    // The handle goes first because it refers to the connection, then the connection itself. The
    // block count is taken last: before both are gone, it would still include their memory.
    ~FaultyConnectionBed() {
        delete handle;
        environment.m_eitem->environment()->releaseConnection(connection);
        EXPECT_EQ(0u, faults.liveBlocks());
    }

    // Members are destroyed in reverse order, so the environment outlives the allocator. The
    // connection's blocks live in faults, which is why the destructor's body has to release it
    // before the members go.
    KELDOR_Environment environment;
    keldor::test::FaultAllocator faults;
    KELDOR::Connection* connection = nullptr;
    KELDOR_Connection* handle = nullptr;
};

// A handle whose storage finds no memory is the out-of-memory handle: its
// constructor throws nothing, and the connection stays as it was.
TEST_F(HandlesTest, AHandleWithoutStorageIsTheOutOfMemoryHandle) {
    FaultyConnectionBed bed(runtime);
    // Arms the next allocation made through faults to fail. The bed was built before this, so its
    // own parts are unaffected.
    bed.faults.failAt(1);
    std::unique_ptr<KELDOR_Connection> storageless;
    EXPECT_NO_THROW(storageless = std::make_unique<KELDOR_Connection>(bed.connection));
    // The flag is read while the failure is still armed, and failAt(0) then ends the injection, so
    // the calls below run with memory available. Without a hit the test would prove nothing, hence
    // the assertion.
    const bool hit = bed.faults.failureHit();
    bed.faults.failAt(0);
    ASSERT_TRUE(hit);
    ASSERT_NE(nullptr, storageless);
    EXPECT_EQ(nullptr, storageless->m_citem);
    EXPECT_EQ(-10760, storageless->error().getErrorCode());
    // KELDOR_NOT_OK and not KELDOR_INVALID_OBJECT: the handle object exists and only its storage
    // is missing.
    EXPECT_EQ(KELDOR_NOT_OK, storageless->commit());
    // The bed's own handle refers to the same connection, so it shows that the failed second
    // handle did no harm to it.
    EXPECT_TRUE(bed.handle->checkConnection());
}

// Destroying an environment does not free the connection handles it made. They stay callable but
// report failure, and their memory passes to the application, here to OwnedOrphan.
TEST_F(HandlesTest, AConnectionLeftByItsEnvironmentReportsOutOfMemory) {
    auto environment = std::make_unique<KELDOR_Environment>(&runtime);
    KELDOR_Connection* first = environment->createConnection();
    KELDOR_Connection* second = environment->createConnection();
    if (first == nullptr || second == nullptr) {
        // One of the two may exist, so both are given back before the test fails. Releasing the
        // null one has no effect.
        environment->releaseConnection(first);
        environment->releaseConnection(second);
        FAIL() << "a connection was not made";
    }
    EXPECT_TRUE(first->checkConnection());
    environment.reset();
    // Ownership is taken straight after the environment has ended, before any check can leave the
    // test, so neither handle is lost.
    const OwnedOrphan left[] = {orphaned(first), orphaned(second)};
    for (const OwnedOrphan& owned : left) {
        KELDOR_Connection* c = owned.get();
        EXPECT_FALSE(c->checkConnection());
        EXPECT_EQ(KELDOR_NOT_OK, c->commit());
        EXPECT_EQ(KELDOR_NOT_OK, c->connect("h", "d", "u", "p"));
        EXPECT_EQ(0u, c->getTransactionIsolation());
        EXPECT_EQ(KELDOR_NOT_OK, c->cancel());
        EXPECT_EQ(0, c->getTransactionStatus());
        EXPECT_FALSE(c->isDistributedTransaction());
        // The setters return nothing, so their effect is read back: autocommit stays false
        // although true was asked for. For setSQLMode the test is that the call returns at all.
        c->setAutoCommit(true);
        EXPECT_FALSE(c->getAutoCommit());
        c->setSQLMode(KELDOR_ORACLE);
        // The error is fetched after the whole row of calls, and it is the shortage error, the
        // same one a null handle gives, with its text and SQL state.
        KELDOR_ErrorHndl& error = c->error();
        EXPECT_EQ(-10760, error.getErrorCode());
        EXPECT_STREQ("Memory allocation failed.", error.getErrorText());
        EXPECT_STREQ("HY001", error.getSQLState());
    }
}

// The list is circular, with a head that is not an entry itself: head.next is the oldest
// connection, head.previous the newest, and in an empty list both point back to the head.
TEST_F(HandlesTest, CreateAndReleaseKeepTheConnectionListInOrder) {
    KELDOR_Environment environment(&runtime);
    auto& list = environment.m_eitem->connectionList();
    ListedConnection a{environment};
    ListedConnection b{environment};
    ASSERT_TRUE(a.get() && b.get()) << "a connection was not made";
    // The two casts matter for the comparison. The first goes from the stored base pointer down to
    // the full record, the second up to its list part, whose address may differ from the one in
    // m_citem.
    ASSERT_EQ(static_cast<KELDOR::ProfileListItem<KELDOR::ConnectionListItem>*>(
                  static_cast<KELDOR_ConnectionItemStorageForConnection*>(a->m_citem)),
              list.getHead().next);
    // With two entries the one after the first must also be the last. Together with the check
    // before, this puts a first and b second.
    EXPECT_EQ(list.getHead().next->next, list.getHead().previous);
    a.release();
    b.release();
    // Both directions are checked, since an entry could be unlinked from one chain and remain in
    // the other.
    EXPECT_EQ(&list.getHead(), list.getHead().next);
    EXPECT_EQ(&list.getHead(), list.getHead().previous);
    environment.releaseConnection(nullptr);
}

TEST_F(HandlesTest, ErrorHandleReadsAnUnstoredErrorAndStopsAtTheTotal) {
    KELDOR_Environment environment(&runtime);
    ListedConnection c{environment};
    ASSERT_NE(nullptr, c.get());
    // With no error set, nextError finds nothing and the position stays at 0. The SQL state then
    // reads "0000" and the handle converts to false.
    KELDOR_ErrorHndl& empty = c->error();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, empty.nextError());
    EXPECT_EQ(0u, empty.m_error->getPosition());
    EXPECT_STREQ("0000", empty.getSQLState());
    EXPECT_FALSE(empty);

    // Two errors counted, one stored.
    KELDOR::Connection& connection = *static_cast<KELDOR::Connection*>(c->m_citem->item());
    // The first error is stored with its own code; the second is only added to the count. The
    // total is thus 2 while a single entry can be read.
    connection.applicationCheckError().setRuntimeError(connection, KELDOR::KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
    connection.applicationCheckError().addMemoryAllocationFailed(1);
    KELDOR_ErrorHndl& error = c->error();
    const int stored = error.getErrorCode();
    EXPECT_NE(0, stored);
    EXPECT_NE(-10760, stored);
    EXPECT_TRUE(error);
    // Position moves from 0 to 1. That is below the total of 2 but beyond the one stored entry, so
    // the handle answers with the out-of-memory code, text and state.
    EXPECT_EQ(KELDOR_OK, error.nextError());
    EXPECT_EQ(-10760, error.getErrorCode());
    EXPECT_STREQ("Memory allocation failed.", error.getErrorText());
    EXPECT_STREQ("HY001", error.getSQLState());
    EXPECT_TRUE(error);
    // The first of these calls moves the position from 1 to 2, the total, and the second leaves it
    // there. Repeated calls at the end therefore cannot run past it.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, error.nextError());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, error.nextError());
    EXPECT_EQ(2u, error.m_error->getPosition());
    // At the total there is no current error, so code, text and state read as empty and the handle
    // is false again, although two errors are still counted.
    EXPECT_EQ(0, error.getErrorCode());
    EXPECT_STREQ("", error.getErrorText());
    EXPECT_STREQ("0000", error.getSQLState());
    EXPECT_FALSE(error);
    // A handle made on its own, without a connection's error behind it, gives an empty state,
    // unlike the "0000" of an error that is merely clear.
    EXPECT_STREQ("", KELDOR_ErrorHndl().getSQLState());
    c.release();
}

TEST_F(HandlesTest, AnExceptionInsideTheLibraryBecomesAnError) {
    // A connection whose allocations (its error's among them) fail on request.
    FaultyConnectionBed bed(runtime);
    KELDOR::Connection* connection = bed.connection;
    keldor::test::FaultAllocator& faults = bed.faults;
    KELDOR_Connection* c = bed.handle;
    // Checked before the failures begin, so that a later KELDOR_NOT_OK comes from the shortage and
    // not from a connection that was unusable from the start.
    ASSERT_TRUE(c->checkConnection());
    // An error set before: the calls clear it, then find no memory.
    connection->applicationCheckError().setRuntimeError(*connection, KELDOR::KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
    // The plus sign turns each capture-free lambda into a plain function pointer. Without it the
    // three would have different types and could not share one initializer list.
    for (auto call : {+[](KELDOR_Connection* h) { return h->commit(); },
                      +[](KELDOR_Connection* h) { return h->rollback(); },
                      +[](KELDOR_Connection* h) { return h->close(); }}) {
        // The shortage lasts through the whole call, so recording the error must also manage
        // without memory. It is lifted before the error is read.
        faults.failFrom(1);
        // Starts as KELDOR_OK so that a call that throws, and so assigns nothing, also fails the
        // comparison below.
        KELDOR_Retcode rc = KELDOR_OK;
        EXPECT_NO_THROW(rc = call(c));
        EXPECT_TRUE(faults.failureHit());
        faults.failAt(0);
        EXPECT_EQ(KELDOR_NOT_OK, rc);
        EXPECT_EQ(-10760, c->error().getErrorCode()) << c->error().getErrorText();
        // A count of 1 shows both halves: the earlier error was cleared when the call began, and
        // the shortage was recorded once. In the second and third rounds the earlier error is the
        // -10760 of the round before.
        EXPECT_EQ(1u, connection->applicationCheckError().getErrorCount()) << c->error().getErrorText();
    }

    // A property map refuses an empty key by throwing; the handle keeps it inside.
    KELDOR_ConnectProperties props;
    EXPECT_NO_THROW(props.setProperty("", "x"));
    EXPECT_EQ(nullptr, props.getProperty(""));
}

TEST_F(HandlesTest, EnvironmentConstants) {
    KELDOR_Environment environment(&runtime);
    EXPECT_STREQ("libKELDORZRN 1.00.120.112.1538422909", KELDOR_Environment::getLibraryVersion());
    // The caller provides the record and the call fills it. One range is expected, with major,
    // lowest minor and highest minor all 0.
    VersionIdRanges ranges{};
    VersionIdRanges* out = &ranges;
    environment.getSupportedFdaVersions(out);
    ASSERT_EQ(1u, ranges.count);
    EXPECT_EQ(0, ranges.versionIdRanges[0].major);
    EXPECT_EQ(0, ranges.versionIdRanges[0].minorMin);
    EXPECT_EQ(0, ranges.versionIdRanges[0].minorMax);
    // Without a record of the caller's there is nothing to fill.
    VersionIdRanges* none = nullptr;
    environment.getSupportedFdaVersions(none);
    EXPECT_EQ(nullptr, none);
    KELDOR_Profile* profile = environment.getProfile();
    ASSERT_NE(nullptr, profile);
    // Resets first, so the zero read next does not depend on what building the environment may
    // have counted.
    profile->resetCounters();
    EXPECT_EQ(0u, profile->getCounter(KELDOR_COMMITCOUNT));
    EXPECT_EQ(0u, profile->getCounter(KELDOR_PROFILE_MAX));
}

TEST_F(HandlesTest, ConnectWithoutArgumentsIsNotSupported) {
    KELDOR_Environment environment(&runtime);
    ListedConnection c{environment};
    ASSERT_NE(nullptr, c.get());
    // The handle is live, so the refusal is KELDOR_NOT_OK; the same call on a null handle gives
    // KELDOR_INVALID_OBJECT.
    EXPECT_EQ(KELDOR_NOT_OK, c->connect());
    c.release();
}

TEST_F(HandlesTest, NullAndOrphanedConnectionsMakeNoStatement) {
    KELDOR_Connection* none = nullHandle<KELDOR_Connection>();
    EXPECT_EQ(nullptr, none->createStatement());
    // The cast gives the null pointer a type. Batch handles are also passed to releaseStatement in
    // these tests, and a bare nullptr would not say which kind is meant.
    none->releaseStatement(static_cast<KELDOR_Statement*>(nullptr));
    // The runtime's address serves as some non-null pointer. What counts is that it is not
    // remembered, so the getter still gives null.
    none->setTableTypes(&runtime);
    EXPECT_EQ(nullptr, none->getTableTypes());

    auto own = std::make_unique<KELDOR_Environment>(&runtime);
    KELDOR_Connection* made = own->createConnection();
    ASSERT_NE(nullptr, made);
    own.reset();
    // Taken over as soon as the environment is gone, so the handle is freed whatever the checks
    // below find.
    OwnedOrphan orphan = orphaned(made);
    EXPECT_EQ(nullptr, orphan->createStatement());
    EXPECT_EQ(-10760, orphan->error().getErrorCode());
    EXPECT_STREQ("HY001", orphan->error().getSQLState());
    orphan->setTableTypes(&runtime);
    EXPECT_EQ(nullptr, orphan->getTableTypes());
}

TEST_F(HandlesTest, StatementsAreListedInCreationOrderAndReleasedWithTheirConnection) {
    KELDOR_Environment environment(&runtime);
    ListedConnection c{environment};
    ASSERT_NE(nullptr, c.get());
    // Three statements, so that the release of b takes one out of the middle of the list and both
    // neighbours have to be joined again.
    KELDOR_Statement* a = c->createStatement();
    ASSERT_NE(nullptr, a) << c->error().getErrorText();
    KELDOR_Statement* b = c->createStatement();
    ASSERT_NE(nullptr, b) << c->error().getErrorText();
    KELDOR_Statement* d = c->createStatement();
    ASSERT_NE(nullptr, d) << c->error().getErrorText();
    EXPECT_EQ((std::vector<KELDOR_Statement*>{a, b, d}), listed(c.get()));
    // A plain statement has no prepared handle, and its record leads back to the handle that owns
    // it.
    EXPECT_EQ(nullptr, a->m_cstmt->preparedHandle());
    EXPECT_EQ(a, a->m_cstmt->statementHandle());
    EXPECT_EQ(&innerOf(c.get()), innerOf(a).getConnection());
    // Each statement has its own error behind error().
    EXPECT_NE(&a->error(), &b->error());
    EXPECT_EQ(0, a->error().getErrorCode());

    c->releaseStatement(b);
    EXPECT_EQ((std::vector<KELDOR_Statement*>{a, d}), listed(c.get()));
    c->releaseStatement(static_cast<KELDOR_Statement*>(nullptr));
    // Neither kind of null release may disturb the list; a and d are still needed below.
    c->releaseStatement(nullHandle<KELDOR_Statement>());

    // The counts of made statements and those of released ones reach the
    // profile through the connection.
    innerOf(d).countEvent(KELDOR::Statement::EXECUTECOUNT_STMT, 4);
    // These 4 executions are handed on before resetCounters runs, so they do not appear in the
    // totals checked afterwards. Those begin with e.
    c->releaseStatement(d);
    KELDOR_Profile* profile = environment.getProfile();
    ASSERT_NE(nullptr, profile);
    // Counting starts from zero here. Only e is made after it, so the statement count is 1, and
    // e's 3 executions are the first to be added.
    profile->resetCounters();
    KELDOR_Statement* e = c->createStatement();
    ASSERT_NE(nullptr, e) << c->error().getErrorText();
    innerOf(e).countEvent(KELDOR::Statement::EXECUTECOUNT_STMT, 3);
    c->releaseStatement(e);
    // e no longer exists when the counters are collected, so its numbers must have been passed on
    // when it was released.
    profile->collectCounters();
    EXPECT_EQ(1u, profile->getCounter(KELDOR_STATEMENTCOUNT));
    EXPECT_EQ(3u, profile->getCounter(KELDOR_EXECUTECOUNT));
    // A live statement's counts are collected along the statement list.
    innerOf(a).countEvent(KELDOR::Statement::EXECUTECOUNT_STMT, 5);
    profile->collectCounters();
    // The 3 of the released e plus the 5 of the live a. Collecting moves a's count into the
    // profile and leaves 0 behind, so another collection would not add the 5 again.
    EXPECT_EQ(8u, profile->getCounter(KELDOR_EXECUTECOUNT));
    EXPECT_EQ(0u, innerOf(a).eventCount(KELDOR::Statement::EXECUTECOUNT_STMT)) << "each count arrives once";

    // a is still listed: releasing the connection releases it.
    c.release();
    // The head pointing to itself means an empty list: the connection was removed even though it
    // still had a statement.
    const auto& connections = environment.m_eitem->connectionList();
    EXPECT_EQ(&connections.getHead(), connections.getHead().next);
}

TEST_F(HandlesTest, AStatementOfAnotherConnectionIsLeftAlone) {
    KELDOR_Environment environment(&runtime);
    ListedConnection first{environment};
    ListedConnection second{environment};
    ASSERT_TRUE(first.get() && second.get()) << "a connection was not made";
    KELDOR_Statement* s = first->createStatement();
    ASSERT_NE(nullptr, s) << first->error().getErrorText();
    // The wrong connection is asked on purpose. The statement must stay in first's list, where the
    // proper release further down still finds it.
    second->releaseStatement(s);
    EXPECT_EQ(std::vector<KELDOR_Statement*>{s}, listed(first.get()));
    EXPECT_TRUE(listed(second.get()).empty());
    first->releaseStatement(s);
    EXPECT_TRUE(listed(first.get()).empty());
    first.release();
    second.release();
}

// A runtime whose global allocator keeps books on its blocks and which
// records the mutexes locked while recording is on. The allocator outlives
// the runtime, which frees its trace streams there.
struct BookedAllocatorFirst {
    // Held in a base class, not as a member of OwnershipRuntime. Bases are built in the order
    // listed and destroyed in reverse, so a base placed before TestRuntime outlives it, while a
    // member would be destroyed first.
    keldor::test::FaultAllocator booked{"ownership"};
};
class OwnershipRuntime : public BookedAllocatorFirst, public keldor::test::TestRuntime {
public:
    // Sends the allocations an environment makes through this runtime to the booked allocator,
    // which can then tell its own blocks from foreign ones.
    ubxc::allocator& global_allocator() override { return booked; }
    // The mutex is noted before the attempt to lock it, whatever the result. Otherwise the call
    // behaves as in TestRuntime.
    bool lockMutex(void* mutex) override {
        if (recording) locked.push_back(mutex);
        return keldor::test::TestRuntime::lockMutex(mutex);
    }
    bool recording = false;
    std::vector<void*> locked;
};

// Two environments, each on its own runtime, with a connection each: what
// one owns must stay out of the other's lists, locks and allocator.
class HandleOwnership : public ::testing::Test {
protected:
    // The order of these members is needed. Destruction runs backwards: the connections go back to
    // their environments first, then the environments end, and the runtimes they use go last.
    OwnershipRuntime ownerRuntime;
    OwnershipRuntime otherRuntime;
    KELDOR_Environment ownerEnvironment{&ownerRuntime};
    KELDOR_Environment otherEnvironment{&otherRuntime};
    ListedConnection owner{ownerEnvironment};
    ListedConnection other{otherEnvironment};

    // The connections are already made as members by now. The check stands here because a failure
    // in SetUp keeps the test body from running with a null handle.
    void SetUp() override { ASSERT_TRUE(owner.get() && other.get()) << "a connection was not made"; }
    // Runs before the members are destroyed, so it covers their creation and the test body. Frees
    // made by the fixture's own clean-up come later and are not part of these counts.
    void TearDown() override {
        EXPECT_EQ(0u, ownerRuntime.booked.foreignFrees());
        EXPECT_EQ(0u, otherRuntime.booked.foreignFrees());
    }
};

// Another environment's release leaves a connection alone: its own
// environment still lists it, under a list mutex the other never takes,
// and the connection handle stays usable.
TEST_F(HandleOwnership, AConnectionOfAnotherEnvironmentIsLeftAlone) {
    auto& list = ownerEnvironment.m_eitem->connectionList();
    // Without a mutex there would be nothing to look for among the recorded locks, and the check
    // on locking would mean nothing.
    ASSERT_NE(nullptr, list.getLock()) << "the test runtime is multi-threaded";

    // Recording covers just the foreign release. Locks taken while the connection was created
    // would otherwise be mistaken for ones taken by this call.
    ownerRuntime.recording = true;
    otherEnvironment.releaseConnection(owner.get());
    ownerRuntime.recording = false;

    // The owner's list holds a single connection, so if it had been removed the head would point
    // to itself.
    const bool ownerListChanged = list.getHead().next == &list.getHead();
    const std::vector<void*>& locked = ownerRuntime.locked;
    const bool ownerLockTaken = std::find(locked.begin(), locked.end(), list.getLock()) != locked.end();
    // Worded as an implication: a change is reported here only if the list's mutex was not taken,
    // and the next line reports a change of either kind.
    EXPECT_FALSE(ownerListChanged && !ownerLockTaken) << "the owner's list changed without its mutex";
    // Fatal on purpose: had the connection been released, the owner->error() call below would use
    // a freed handle.
    ASSERT_FALSE(ownerListChanged) << "the connection was released by an environment it does not belong to";
    EXPECT_EQ(list.getHead().next, list.getHead().previous);
    EXPECT_EQ(0, owner->error().getErrorCode());
}

// A batch handle given to another connection's release stays with its own
// connection, which releases it later.
TEST_F(HandleOwnership, ABatchOfAnotherConnectionIsLeftAlone) {
    // The batch belongs to owner, whose blocks come from ownerRuntime's allocator. If other
    // released it, the blocks would go to otherRuntime's, which counts them as foreign.
    KELDOR_BatchPreparedStatement* batch = owner->createBatchPreparedStatement();
    ASSERT_NE(nullptr, batch) << owner->error().getErrorText();
    other->releaseStatement(batch);
    EXPECT_EQ(0u, otherRuntime.booked.foreignFrees());
    // The proper release comes after the refused one; it needs the batch to be whole and still
    // listed with owner.
    owner->releaseStatement(batch);
}

// Every allocation of the creation fails in turn: the call gives null with
// the shortage on the connection's error, lists nothing and leaks nothing.
TEST_F(HandlesTest, CreationFailsCleanlyAtEveryAllocation) {
    FaultyConnectionBed bed(runtime);
    KELDOR_Connection* c = bed.handle;
    ASSERT_TRUE(c->checkConnection());
    // A cleared error holds no block: the sweep counts those of the calls.
    c->clearError();
    ASSERT_EQ(0, c->error().getErrorCode()) << c->error().getErrorText();
    size_t failed = 0;
    // The lambda runs again and again with a different allocation failing, so each run must leave
    // the connection as it found it: nothing listed and the error cleared. Otherwise the
    // allocations would shift from one run to the next.
    const size_t points = keldor::test::sweepAllocationFailures(bed.faults, [&] {
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) {
            // A shortage of the heap beneath the fault allocator changes the
            // points of the sweep; it ends the test with its error.
            ASSERT_TRUE(bed.faults.failureHit()) << c->error().getErrorText();
            ++failed;
            EXPECT_EQ(-10760, c->error().getErrorCode());
            // The statement must not be in the list after a failure, even if the allocation that
            // failed came late in its making.
            EXPECT_TRUE(listed(c).empty());
            c->clearError();
            ASSERT_EQ(0, c->error().getErrorCode()) << c->error().getErrorText();
            return;
        }
        // A run that gets its statement must list exactly that one, then releases it so that
        // nothing stays behind for the bed's final block count.
        EXPECT_EQ(std::vector<KELDOR_Statement*>{s}, listed(c));
        c->releaseStatement(s);
    });
    EXPECT_GE(points, 3u) << "statement, handle and its two records";
    // Guards against a sweep that passes without testing anything: at least three runs must have
    // ended in a null statement.
    EXPECT_GE(failed, 3u);
}

TEST_F(HandlesTest, TheFirstTableTypeCacheStays) {
    KELDOR_Environment environment(&runtime);
    ListedConnection c{environment};
    ASSERT_NE(nullptr, c.get());
    // The two integers only provide distinct addresses. The cache pointer is handed back as it was
    // given, so their values do not matter.
    int first = 1;
    int second = 2;
    EXPECT_EQ(nullptr, c->getTableTypes());
    c->setTableTypes(&first);
    c->setTableTypes(&second);
    // The second call is ignored and does not replace the pointer, so whoever received the first
    // cache can go on using it.
    EXPECT_EQ(&first, c->getTableTypes());
    c.release();
}

class HandlesServerTest : public HandlesTest {
protected:
    // Registers the user and makes a connection handle but does not connect, so each test chooses
    // its own login, or none.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" + Password +
                       "\"");
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
    }
    // GoogleTest also runs this when SetUp failed, in which case c may still be null;
    // releaseConnection accepts that.
    void TearDown() override { environment.releaseConnection(c); }
    std::string host() const { return "127.0.0.1:" + std::to_string(server.ports[0]); }
    // The library connection behind the handle, to run SQL on until
    // statement handles exist.
    KELDOR::Connection& inner() {
        return *static_cast<KELDOR_ConnectionItemStorageForConnection*>(c->m_citem)->getConnection();
    }
    KELDOR_Retcode run(const char* sql) {
        return inner().executeSqlInternal(inner(), sql, inner().getPrimaryConnection(), false);
    }
    // Every entry of the connection's error, where run() puts its failures:
    // a shortage a reply met need not be the first.
    std::string runErrors() { return keldor::test::allErrorTexts(inner().applicationCheckError()); }
    std::string log() { return server.control("\"cmd\": \"log\""); }
    void clearLog() { server.control("\"cmd\": \"clear_log\""); }
    // Asks the server for its counters, so the number reflects what the server holds open and not
    // what the client believes.
    long openServerCursors() {
        return keldor::test::memberValue(server.control("\"cmd\": \"counters\""), "open_cursors");
    }
    // Runs SQL through the library statement behind the handle, with the length passed explicitly.
    // Failures are read from the statement's own error, not the connection's.
    static KELDOR_Retcode query(KELDOR_Statement* s, const std::string& sql) {
        return innerOf(s).execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::Ascii,
                                  true, false);
    }
    // Counts plain text matches. The search resumes one character after the start of each match,
    // so overlapping ones count too: "aa" occurs twice in "aaa".
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Declared before the environment and so destroyed after it: the server is still there while
    // the environment shuts down. The runtime, in the base class, outlives both.
    keldor::test::LoopbackServer server{1};
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* c = nullptr;
};

TEST_F(HandlesServerTest, ConnectCommitRollbackClose) {
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    EXPECT_TRUE(c->isConnected());
    EXPECT_TRUE(c->isUnicodeDatabase());
    EXPECT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, c->rollback()) << c->error().getErrorText();
    KELDOR_ConnectProperties features;
    ASSERT_EQ(KELDOR_OK, c->getConnectionFeatures(features)) << c->error().getErrorText();
    // The empty default keeps the comparison defined if the property is missing: host() is then
    // compared with "" instead of a null pointer.
    EXPECT_EQ(host(), features.getProperty("CURRENTLYCONNECTEDSERVER", ""));
    KELDOR_ClientInfo* info = c->getClientInfo();
    ASSERT_NE(nullptr, info);
    info->setProperty("APPLICATION", "handles test");
    EXPECT_STREQ("handles test", info->getProperty("APPLICATION"));
    EXPECT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
    EXPECT_FALSE(c->isConnected());
}

TEST_F(HandlesServerTest, ClientInfoInAnyEncodingTravelsWithTheNextRequest) {
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    // "e" with acute accent then U+1F600, in each encoding a value is stored in.
    const struct {
        // U+1F600 is the surrogate pair D83D DE00. CESU8 encodes each half in three bytes, UTF8
        // the whole character in four, and the swapped UCS2 form puts the low byte first. That
        // form contains zero bytes, hence the explicit length of 6. The Ascii row has only the one
        // byte E9.
        std::string bytes;
        KELDOR_StringEncodingType::Encoding encoding;
    } values[] = {
        {"\xC3\xA9\xED\xA0\xBD\xED\xB8\x80", KELDOR_StringEncodingType::CESU8},
        {"\xC3\xA9\xF0\x9F\x98\x80", KELDOR_StringEncodingType::UTF8},
        {std::string("\xE9\0\x3D\xD8\x00\xDE", 6), KELDOR_StringEncodingType::UCS2Swapped},
        {"\xE9", KELDOR_StringEncodingType::Ascii},
    };
    for (const auto& value : values) {
        // The length is passed in bytes because the UCS2 value has a zero as its second byte and
        // would end there if read as a C string.
        c->getClientInfo()->setProperty("APPLICATION", value.bytes.data(), static_cast<long long>(value.bytes.size()),
                                        value.encoding);
        // Each value needs a request of its own, since the client information is sent along with
        // the next one. The server must accept the request in each of the encodings.
        EXPECT_EQ(KELDOR_OK, run("SELECT 1")) << value.encoding << ": " << c->error().getErrorCode();
    }
}

TEST_F(HandlesServerTest, AWrongPasswordIsReadThroughTheErrorHandle) {
    KELDOR_ConnectProperties props;
    EXPECT_EQ(KELDOR_NOT_OK, c->connect(host().c_str(), "KELDOR", User, "wrong", props));
    // The reference is kept across the second connect below, where it supplies the failure text.
    KELDOR_ErrorHndl& error = c->error();
    EXPECT_TRUE(error);
    EXPECT_NE(0, error.getErrorCode());
    EXPECT_STRNE("", error.getErrorText());
    // An SQL state from a real failure has five characters, unlike the four-character "0000" of a
    // clear error.
    EXPECT_EQ(5u, std::string(error.getSQLState()).size()) << error.getErrorCode() << " " << error.getErrorText();
    EXPECT_FALSE(c->isConnected());
    // The next call starts with a clear error.
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password, props)) << error.getErrorText();
    EXPECT_EQ(0, c->error().getErrorCode());
    EXPECT_EQ(KELDOR_OK, c->disconnect()) << c->error().getErrorText();
}

// A refused server certificate reaches the application through the error
// handle with the reason: expired, unknown issuer or another host's name.
TEST_F(HandlesServerTest, ATlsRefusalSaysWhyThroughTheErrorHandle) {
    keldor::test::TestCertificates pki;
    struct Case {
        const char* certificate;
        const char* host;
        const char* reason;
    };
    // The first two use a name the host check would not complain about in the reason expected, so
    // the certificate itself is refused. The third connects by address, and the name comparison is
    // what fails.
    const Case cases[] = {
        {"expired", "localhost", "(certificate has expired)"},
        {"untrusted", "localhost", "(unable to get local issuer certificate)"},
        {"server", "127.0.0.1", "host name '127.0.0.1' does not match"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.certificate);
        // Switches the running server to the certificate and key of this case before the connect,
        // so one server and one port serve all three.
        server.control(std::string("\"cmd\": \"set\", \"tls\": {\"cert\": \"") + pki.path(std::string(k.certificate) + ".pem") +
                       "\", \"key\": \"" + pki.path(std::string(k.certificate) + ".key") + "\"}");
        KELDOR_ConnectProperties props;
        props.setProperty("ENCRYPT", "TRUE");
        props.setProperty("sslCryptoProvider", "openssl");
        props.setProperty("sslKeyStore", pki.path("client_store.pem").c_str());
        props.setProperty("sslTrustStore", pki.path("ca.pem").c_str());
        const std::string node = std::string(k.host) + ":" + std::to_string(server.ports[0]);
        EXPECT_EQ(KELDOR_NOT_OK, c->connect(node.c_str(), "KELDOR", User, Password, props));
        const std::string text = c->error().getErrorText();
        // Looks for the reason inside the text, because the message may say more around it.
        EXPECT_NE(std::string::npos, text.find(k.reason)) << text;
        EXPECT_FALSE(c->isConnected());
    }
}

TEST_F(HandlesServerTest, AutocommitOffKeepsTheTransactionUntilCommitOrRollback) {
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    // Done before autocommit is switched off and before the log is cleared, so the table's
    // creation affects neither the transaction status nor the counts below.
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE t (a INTEGER)")) << runErrors();
    c->setAutoCommit(false);
    EXPECT_FALSE(c->getAutoCommit());
    EXPECT_EQ(KELDOR_Connection::NO_TRANSACTION, c->getTransactionStatus());

    clearLog();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO t VALUES (1)")) << runErrors();
    // The write opened a transaction on the client side as well; commit has to take the status
    // back to NO_TRANSACTION.
    EXPECT_EQ(KELDOR_Connection::WRITE_TRANSACTION, c->getTransactionStatus());
    EXPECT_FALSE(c->isDistributedTransaction());
    ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_Connection::NO_TRANSACTION, c->getTransactionStatus());
    std::string requests = log();
    EXPECT_EQ(1u, count(requests, "\"message_type_name\": \"Commit\"")) << requests;
    // No request asked for an immediate commit. Both logged requests, the insert and the commit
    // message, carry the flag as 0, which gives the 2 on the next line.
    EXPECT_EQ(0u, count(requests, "\"commit_immediately\": 1")) << requests;
    EXPECT_EQ(2u, count(requests, "\"commit_immediately\": 0")) << "the insert and the commit";

    clearLog();
    // A second write, to open a new transaction for rollback. The log was cleared, so the single
    // Rollback counted below belongs to it.
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO t VALUES (2)")) << runErrors();
    EXPECT_EQ(KELDOR_Connection::WRITE_TRANSACTION, c->getTransactionStatus());
    ASSERT_EQ(KELDOR_OK, c->rollback()) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_Connection::NO_TRANSACTION, c->getTransactionStatus());
    requests = log();
    EXPECT_EQ(1u, count(requests, "\"message_type_name\": \"Rollback\"")) << requests;

    // Autocommit on: the write asks the server to commit it at once.
    clearLog();
    c->setAutoCommit(true);
    EXPECT_TRUE(c->getAutoCommit());
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO t VALUES (3)")) << runErrors();
    // The server committed the row within the same request, so no transaction is left open and no
    // commit call is needed.
    EXPECT_EQ(KELDOR_Connection::NO_TRANSACTION, c->getTransactionStatus());
    requests = log();
    EXPECT_EQ(1u, count(requests, "\"commit_immediately\": 1")) << requests;
    EXPECT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
}

TEST_F(HandlesServerTest, DistributedTransactionFollowsTheToken) {
    EXPECT_FALSE(c->isDistributedTransaction());
    const unsigned char token[] = {1, 2, 3};
    KELDOR::Connection& connection = inner();
    // The token is set directly, without a server connection. Its bytes are arbitrary: the status
    // depends on whether a token is present, so clearing it must bring false back.
    KELDOR::ConnectionTesting::setTransactionToken(connection, token, sizeof token);
    EXPECT_TRUE(c->isDistributedTransaction());
    KELDOR::ConnectionTesting::clearTransactionToken(connection);
    EXPECT_FALSE(c->isDistributedTransaction());
}

TEST_F(HandlesServerTest, SchemaAndSqlModeClearTheErrorAndReadTheConnection) {
    KELDOR_ConnectProperties props;
    props.setProperty("CURRENTSCHEMA", "MYSCHEMA");
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password, props)) << c->error().getErrorText();
    char buffer[32];
    long long length = 0;
    // The reported length leaves out the terminator: "MYSCHEMA" gives 8, while the buffer holds 9
    // bytes with the closing zero that the string comparison relies on.
    c->getCurrentSchema(buffer, KELDOR_StringEncodingType::Ascii, sizeof buffer, &length);
    EXPECT_STREQ("MYSCHEMA", buffer);
    EXPECT_EQ(8, length);

    // A refused isolation level is a simple way to leave an error on the connection for the setter
    // to clear.
    EXPECT_EQ(KELDOR_NOT_OK, c->setTransactionIsolation(7));
    ASSERT_NE(0, c->error().getErrorCode());
    c->setSQLMode(KELDOR_ORACLE);
    EXPECT_EQ(0, c->error().getErrorCode()) << "the setter starts with a clear error";
    EXPECT_EQ(KELDOR_ORACLE, static_cast<int>(inner().getClientSqlMode()));
    EXPECT_EQ(KELDOR_OK, c->disconnect()) << c->error().getErrorText();
}

TEST_F(HandlesServerTest, CancelReachesTheRequestAnotherThreadWaitsFor) {
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c->cancel()) << "nothing runs";
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c->cancel(true)) << "connected, but nothing runs";
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE t (a INTEGER)")) << runErrors();
    const std::string l = log();
    // The last session number in the log belongs to the latest request, the CREATE TABLE just run,
    // and so to the session the insert will use. The searched text is 11 characters long, hence
    // the + 11; stoi stops at the first character that is not a digit.
    const size_t at = l.rfind("\"session\": ");
    ASSERT_NE(std::string::npos, at);
    // Read before the worker starts, while no other thread is using the connection. The cancel
    // statement must name this number.
    const int busy =
        inner().getPhysicalConnections().getConnection(inner().getPrimaryConnection())->getServerConnectionID();
    // Holds back the reply on that session for three seconds, which leaves time to cancel while
    // the insert is still waiting.
    server.fault("delay", "\"seconds\": 3, \"session\": " + std::to_string(std::stoi(l.substr(at + 11))));
    KELDOR_Retcode busyResult = KELDOR_NOT_OK;
    std::thread worker([&] { busyResult = run("INSERT INTO t VALUES (1)"); });
    // A cancel sent before the request is waiting would find nothing running and give
    // KELDOR_NO_DATA_FOUND, as in the two checks above.
    while (!KELDOR::ConnectionTesting::isAtCancellationPoint(inner()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Not a fatal assertion: leaving the test here would destroy a joinable std::thread, which
    // ends the whole program.
    EXPECT_EQ(KELDOR_OK, c->cancel()) << c->error().getErrorText();
    // The worker writes busyResult, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(KELDOR_OK, busyResult) << "the test server lets the statement finish";
    const std::string sent = "ALTER SYSTEM CANCEL SESSION '" + std::to_string(busy) + "'";
    EXPECT_NE(std::string::npos, log().find(sent)) << log();
    EXPECT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
}

// A statement's open cursor is closed on the server when its handle is
// released, and the cursors of statements still listed when the connection
// is released.
TEST_F(HandlesServerTest, ReleasesCloseTheStatementsCursors) {
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    KELDOR_Statement* first = c->createStatement();
    ASSERT_NE(nullptr, first) << c->error().getErrorText();
    KELDOR_Statement* second = c->createStatement();
    ASSERT_NE(nullptr, second) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query(first, "CREATE TABLE sh_rows (k INTEGER)")) << first->error().getErrorText();
    // More rows than the server sends in one reply keep each cursor open.
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(KELDOR_OK, query(first, "INSERT INTO sh_rows VALUES (" + std::to_string(k) + ")"))
            << first->error().getErrorText();
    // The baseline is taken after the inserts, so the differences below come from the two SELECTs
    // alone.
    const long before = openServerCursors();
    ASSERT_EQ(KELDOR_OK, query(first, "SELECT k FROM sh_rows")) << first->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query(second, "SELECT k FROM sh_rows")) << second->error().getErrorText();
    ASSERT_EQ(before + 2, openServerCursors()) << log();

    clearLog();
    // Only first is released. One cursor must remain open, the one that belongs to second.
    c->releaseStatement(first);
    EXPECT_EQ(before + 1, openServerCursors());
    EXPECT_EQ(1u, count(log(), "\"CloseResultSet\""));

    // second is still listed and goes with its connection. The log was last cleared before first
    // was released, so the total of 2 is one close for each statement.
    environment.releaseConnection(c);
    // The old handle is gone, so c gets a new one. Otherwise TearDown would release the same
    // handle a second time.
    c = environment.createConnection();
    const std::string requests = log();
    EXPECT_EQ(2u, count(requests, "\"CloseResultSet\"")) << requests;
}

}  // namespace

namespace {

// A runtime whose n-th mutex fails to be made; it counts the mutexes made
// and not yet destroyed.
class MutexFailingRuntime : public keldor::test::TestRuntime {
public:
    bool createMutex(void*& mutex, ubxc::allocator& allocator) override {
        // Counts the attempt before comparing, so the first mutex is number 1 and a failAt of 0
        // matches none. The failing attempt is counted in made but not in live.
        if (++made == failAt) throw std::bad_alloc();
        const bool created = keldor::test::TestRuntime::createMutex(mutex, allocator);
        // Success alone is not enough: a call that leaves the mutex null has made nothing that
        // would later be destroyed.
        if (created && mutex != nullptr) ++live;
        return created;
    }
    bool destroyMutex(void*& mutex, ubxc::allocator& allocator) override {
        // Looks at the pointer before the base call, which receives it by reference and may change
        // it.
        if (mutex != nullptr) --live;
        return keldor::test::TestRuntime::destroyMutex(mutex, allocator);
    }

    int failAt = 0;
    int made = 0;
    int live = 0;
};

// An environment whose record cannot get its mutexes is made without one
// and leaves no mutex behind, whichever mutex fails.
TEST(EnvironmentHandleMutexes, ARecordThatCannotGetItsMutexesLeavesNone) {
    MutexFailingRuntime runtime;
    int mutexes = 0;
    {
        // A run without failures finds out how many mutexes an environment takes, so the loop
        // below needs no fixed number. The inner scope ends the environment before live is
        // checked.
        KELDOR_Environment counted(&runtime);
        ASSERT_NE(nullptr, counted.m_eitem);
        mutexes = runtime.made;
    }
    ASSERT_GT(mutexes, 0);
    ASSERT_EQ(0, runtime.live);
    // One round per mutex: with three mutexes, the first, second and third would fail in turn.
    // Starting made from 0 makes the numbering begin anew with each environment.
    for (int failing = 1; failing <= mutexes; ++failing) {
        SCOPED_TRACE(failing);
        runtime.made = 0;
        runtime.failAt = failing;
        {
            KELDOR_Environment environment(&runtime);
            // Without its record the environment cannot make connections, so null here shows that
            // the construction failed and that the object can still be called.
            EXPECT_EQ(nullptr, environment.createConnection());
        }
        EXPECT_EQ(0, runtime.live);
    }

    // The same for the mutexes a connection handle's making takes.
    KELDOR_Environment environment(&runtime);
    // This environment gets its mutexes although failAt is still set from the loop: made already
    // reached that number in the last round, so later attempts are numbered above it.
    ASSERT_NE(nullptr, environment.m_eitem);
    // The environment stays alive through the rest of the test, so its own mutexes are the level
    // that live has to return to, not 0.
    const int environmentMutexes = runtime.live;
    runtime.made = 0;
    runtime.failAt = 0;
    // Again a run without failures, to learn how many mutexes are made for one connection before
    // each of them is made to fail.
    KELDOR_Connection* connection = environment.createConnection();
    ASSERT_NE(nullptr, connection);
    environment.releaseConnection(connection);
    const int connectionMutexes = runtime.made;
    ASSERT_GT(connectionMutexes, 0);
    ASSERT_EQ(environmentMutexes, runtime.live);
    for (int failing = 1; failing <= connectionMutexes; ++failing) {
        SCOPED_TRACE(failing);
        runtime.made = 0;
        runtime.failAt = failing;
        KELDOR_Connection* c = environment.createConnection();
        EXPECT_EQ(nullptr, c);
        // Normally passes null, which does nothing. If a connection was made after all, it is
        // given back here, so that the count below shows only mutexes that were really left
        // behind.
        environment.releaseConnection(c);
        EXPECT_EQ(environmentMutexes, runtime.live);
    }
}

}  // namespace
