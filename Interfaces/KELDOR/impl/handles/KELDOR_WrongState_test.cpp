// The exported handles' methods called where they must refuse: on a closed
// or disconnected connection, on a statement never prepared, on a result
// set or LOB after close, and with null buffers, negative lengths and
// indices outside the statement. Each row names the documented error the
// call must give; none may crash and none may report success.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

// The same pair is registered with the server in SetUpTestSuite and used by logOn, so a change
// here reaches both sides.
constexpr const char* User = "WRONGSTATEUSER";
constexpr const char* Password = "Wrong-State-1";

// The error text of the item whose outcome was taken last: a case that
// does not give its expected outcome shows why.
std::string lastErrorText;

// Besides returning the code, this keeps the item's text for the failure message in sweep. A null
// text becomes an empty string, because building a std::string from a null pointer is undefined.
std::string errorCodeOf(KELDOR_ConnectionItem* item) {
    const char* text = item->error().getErrorText();
    lastErrorText = text != nullptr ? text : "";
    return std::to_string(item->error().getErrorCode());
}

// "<return code> <error code of the item>", or "null <error code>" for a
// call that hands back a handle.
std::string outcome(KELDOR_Retcode code, KELDOR_ConnectionItem* item) {
    // The judged call is an argument of outcome, so it has finished before the body reads the
    // item's error. A refused commit that returns 1 with error -10821 gives "1 -10821"; a success
    // gives "0 0".
    return std::to_string(static_cast<int>(code)) + " " + errorCodeOf(item);
}
// Taken when the judged call returns a pointer, which converts to const void*. A handle handed
// back where none is expected reads "object 0" and so differs from a "null" row even if the codes
// agree.
std::string outcome(const void* handle, KELDOR_ConnectionItem* item) {
    return std::string(handle != nullptr ? "object" : "null") + " " + errorCodeOf(item);
}
// For calls judged by the return code alone. No item is read, so lastErrorText stays as sweep
// cleared it and a mismatch prints the case name without a reason.
std::string outcome(KELDOR_Retcode code) {
    return std::to_string(static_cast<int>(code));
}

// One row of a sweep. The call is stored and runs when sweep reaches the row, so its lambda may
// capture the test's local helpers by reference: they live until the test body ends.
struct Case {
    std::string name;
    std::string expected;
    std::function<std::string()> call;
};

// The server is shared by the whole suite, while the environment, connections and buffers are new
// for each test. Cases build their own objects through the helpers below, which throw on failure,
// so that a mismatch in sweep concerns the judged call and not its preparation.
class WrongState : public ::testing::Test {
protected:
    // The user has to exist before the first logOn, which SetUp already performs.
    static void SetUpTestSuite() {
        s_server = std::make_unique<keldor::test::LoopbackServer>(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() { s_server.reset(); }
    // The table outlives a test because the server does, so it is dropped and rebuilt here; IF
    // EXISTS covers the first test. Row 1 holds a BLOB of six bytes and row 2 one of two bytes,
    // and the LOB cases depend on the six. A failed ASSERT here skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        c = logOn();
        ASSERT_NE(nullptr, c);
        KELDOR_Statement* s = c->createStatement();
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        for (const char* sql : {"DROP TABLE IF EXISTS wrong_state", "CREATE TABLE wrong_state (k INTEGER, b BLOB)",
                                "INSERT INTO wrong_state VALUES (1, x'616263646566')",
                                "INSERT INTO wrong_state VALUES (2, x'6768')"})
            ASSERT_EQ(KELDOR_OK, s->execute(sql)) << sql << ": " << s->error().getErrorText();
        c->releaseStatement(s);
    }
    // Runs after a case has thrown as well, and covers connections that a case closed or
    // disconnected itself.
    void TearDown() override {
        for (KELDOR_Connection* each : connections) environment.releaseConnection(each);
    }

    // A connection logged on to the server, released with the test. A
    // failed logon ends the test with the reason, as no case can go on
    // without its connection.
    KELDOR_Connection* logOn() {
        // With no connection there is no item to ask for an error, so this message carries none.
        KELDOR_Connection* made = environment.createConnection();
        if (made == nullptr) throw std::runtime_error("createConnection answered null");
        // Recorded before connect, so that a connection whose logon fails is still released in
        // TearDown.
        connections.push_back(made);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        if (made->connect(host.c_str(), "KELDOR", User, Password) != KELDOR_OK) {
            const char* text = made->error().getErrorText();
            throw std::runtime_error("the logon failed: " + std::to_string(made->error().getErrorCode()) + " " +
                                     (text != nullptr ? text : ""));
        }
        return made;
    }
    // A step that sets a case up and fails ends the test with the error it
    // reported: the case cannot be judged without it.
    static void setUpStep(bool done, KELDOR_ConnectionItem* item, const char* step) {
        // An exception is used because the callers return values, where ASSERT macros cannot be
        // used. It also leaves sweep, so the remaining rows of that test do not run. The item
        // passed must be the one the step was called on, since its error is what gets reported.
        if (done) return;
        const char* text = item->error().getErrorText();
        throw std::runtime_error(std::string(step) + " failed: " + std::to_string(item->error().getErrorCode()) +
                                 " " + (text != nullptr ? text : ""));
    }
    // Passes the handle through so that creation and check fit in one expression. The error comes
    // from the maker, as a null handle has none to give.
    template <class Handle>
    static Handle* made(Handle* handle, KELDOR_ConnectionItem* maker, const char* step) {
        setUpStep(handle != nullptr, maker, step);
        return handle;
    }
    // A fresh connection's statement that ran the query.
    KELDOR_Statement* executed(KELDOR_Connection* on, const char* sql) {
        // A failed creation is reported by the connection, a failed execute by the statement.
        KELDOR_Statement* s = made(on->createStatement(), on, "createStatement");
        setUpStep(s->execute(sql) == KELDOR_OK, s, "execute");
        return s;
    }
    // A statement of a fresh connection that was then closed.
    KELDOR_PreparedStatement* onClosedConnection(const char* sqlToPrepare = nullptr) {
        // Without SQL the statement stays unprepared. Preparing has to come before close, because
        // afterwards it is refused with -10821. The connection object itself remains until
        // TearDown, so the statement can still be called.
        KELDOR_Connection* gone = logOn();
        KELDOR_PreparedStatement* ps = made(gone->createPreparedStatement(), gone, "createPreparedStatement");
        if (sqlToPrepare != nullptr) setUpStep(ps->prepare(sqlToPrepare) == KELDOR_OK, ps, "prepare");
        setUpStep(gone->close() == KELDOR_OK, gone, "close");
        return ps;
    }
    // A result set over both rows, positioned on the first.
    KELDOR_ResultSet* query(const char* sql = "SELECT k, b FROM wrong_state ORDER BY k") {
        // The order by k puts the row with the six-byte BLOB first. The two selected columns make
        // 1 and 2 the valid column numbers and 3 the first one past the end.
        KELDOR_Statement* s = executed(c, sql);
        KELDOR_ResultSet* rs = made(s->getResultSet(), s, "getResultSet");
        setUpStep(rs->next() == KELDOR_OK, rs, "next");
        return rs;
    }
    // The result set stood on a row before it was closed, so a refusal cannot come from a missing
    // position.
    KELDOR_ResultSet* closedQuery() {
        KELDOR_ResultSet* rs = query();
        rs->close();
        return rs;
    }
    // The BLOB of the first row as a LOB handle. A handle that could not be
    // made ends the test with the reason: its cases would judge the null
    // handle instead.
    KELDOR_LOB lobOf(KELDOR_ResultSet* rs) {
        // The LOB handle is itself the host variable: getObject fills it in, and its size is
        // passed as the buffer length. Column 2 is b, and the result set must already stand on a
        // row.
        KELDOR_LOB lob;
        KELDOR_Length indicator = 0;
        setUpStep(rs->getObject(2, KELDOR_HOSTTYPE_BLOB, &lob, &indicator, sizeof lob, false) == KELDOR_OK, rs,
                  "getObject of the BLOB");
        return lob;
    }

    // EXPECT rather than ASSERT, so one mismatch does not hide the rows after it.
    void sweep(const std::vector<Case>& cases) {
        for (const Case& each : cases) {
            // Cleared first, or a row that reads no item would print the error text of the row
            // before.
            lastErrorText.clear();
            // The message is streamed after the comparison has made the call, so it shows the text
            // that this call left behind.
            EXPECT_EQ(each.expected, each.call()) << each.name << ": " << lastErrorText;
        }
    }

    inline static std::unique_ptr<keldor::test::LoopbackServer> s_server;
    // Must stay declared before environment, which takes its address: members are constructed in
    // this order and destroyed in reverse.
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment{&runtime};
    std::vector<KELDOR_Connection*> connections;
    KELDOR_Connection* c = nullptr;
    // No row has k = 7, so a query bound to this value succeeds without finding anything.
    int value = 7;
    // The indicator that goes with value: four bytes, the size of an INT4.
    KELDOR_Length valueLength = 4;
    char buffer[16] = {};
    KELDOR_Length length = 0;
};

TEST_F(WrongState, ClosedConnection) {
    // A new connection for each call, which leaves c and its table untouched by the closing.
    auto closed = [this] {
        KELDOR_Connection* gone = logOn();
        setUpStep(gone->close() == KELDOR_OK, gone, "close");
        return gone;
    };
    // A disconnected connection is expected to give the same -10821 as a closed one.
    auto disconnected = [this] {
        KELDOR_Connection* gone = logOn();
        setUpStep(gone->disconnect() == KELDOR_OK, gone, "disconnect");
        return gone;
    };
    sweep({
        {"commit after close", "1 -10821", [&] { auto* x = closed(); return outcome(x->commit(), x); }},
        {"rollback after close", "1 -10821", [&] { auto* x = closed(); return outcome(x->rollback(), x); }},
        {"commit after disconnect", "1 -10821", [&] { auto* x = disconnected(); return outcome(x->commit(), x); }},
        {"Statement::execute after close", "1 -10821",
         [&] {
             KELDOR_Connection* gone = logOn();
             // The statement is made while the connection is open; the error is then expected on
             // the statement, not on the connection.
             KELDOR_Statement* s = made(gone->createStatement(), gone, "createStatement");
             setUpStep(gone->close() == KELDOR_OK, gone, "close");
             return outcome(s->execute("SELECT k FROM wrong_state"), s);
         }},
        {"prepare after close", "1 -10821",
         [&] {
             KELDOR_PreparedStatement* ps = onClosedConnection();
             return outcome(ps->prepare("SELECT k FROM wrong_state"), ps);
         }},
        {"execute of a statement prepared before close", "1 -10821",
         [&] {
             // Preparing succeeded earlier, so the expected code is that of the closed connection
             // and not -10210, the code for a statement without a prepare.
             KELDOR_PreparedStatement* ps = onClosedConnection("SELECT k FROM wrong_state");
             return outcome(ps->execute(), ps);
         }},
        {"getResultSet after close", "null -10821",
         [&] {
             KELDOR_PreparedStatement* ps = onClosedConnection("SELECT k FROM wrong_state");
             // The outcome of this execute is left to the row above. Here the error is read once
             // getResultSet has returned.
             ps->execute();
             return outcome(ps->getResultSet(), ps);
         }},
        {"next of a result set whose connection closed", "1",
         [&] {
             KELDOR_Connection* gone = logOn();
             KELDOR_Statement* s = executed(gone, "SELECT k FROM wrong_state");
             KELDOR_ResultSet* rs = made(s->getResultSet(), s, "getResultSet");
             setUpStep(gone->close() == KELDOR_OK, gone, "close");
             // Fixes the return code alone; which error the result set reports is left open.
             return outcome(rs->next());
         }},
    });
}

TEST_F(WrongState, UnpreparedStatement) {
    // A new statement per row, so no error or binding of an earlier row can show up in a later
    // one. Its connection is open, which leaves the missing prepare as the one thing wrong.
    auto fresh = [this] { return made(c->createPreparedStatement(), c, "createPreparedStatement"); };
    sweep({
        {"execute", "1 -10210", [&] { auto* ps = fresh(); return outcome(ps->execute(), ps); }},
        // Binding is checked against the statement only when it executes.
        {"bindParameter, then execute", "0 1 -10210",
         [&] {
             auto* ps = fresh();
             const KELDOR_Retcode bound = ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &value, &valueLength, 4, false);
             // A refused bind returns two fields instead of three, so the mismatch shows the
             // bind's own error and not that of the execute.
             if (bound != KELDOR_OK) return outcome(bound, ps);
             return outcome(bound) + " " + outcome(ps->execute(), ps);
         }},
        {"getParameterMetaData", "null 0", [&] { auto* ps = fresh(); return outcome(ps->getParameterMetaData(), ps); }},
        {"getResultSetMetaData", "null -10210",
         [&] { auto* ps = fresh(); return outcome(ps->getResultSetMetaData(), ps); }},
        {"getResultSet", "null 0", [&] { auto* ps = fresh(); return outcome(ps->getResultSet(), ps); }},
        {"getObject", "1 -10300",
         [&] {
             auto* ps = fresh();
             return outcome(ps->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &valueLength, 4, false), ps);
         }},
        {"putData", "1 -10201", [&] { auto* ps = fresh(); return outcome(ps->putData(&value, &valueLength), ps); }},
    });
}

TEST_F(WrongState, BadParameterArguments) {
    // The SQL has one parameter marker, so 1 is the valid index and 2 is already past the last.
    auto prepared = [this] {
        KELDOR_PreparedStatement* ps = made(c->createPreparedStatement(), c, "createPreparedStatement");
        setUpStep(ps->prepare("SELECT k FROM wrong_state WHERE k = ?") == KELDOR_OK, ps, "prepare");
        return ps;
    };
    // A parameter bound as the case's set-up; the case judges what follows.
    auto bound = [](KELDOR_PreparedStatement* ps, KELDOR_HostType type, void* data, KELDOR_Length* indicator,
                    KELDOR_Length size) {
        // A good result is required even for a null buffer or a bad indicator, since those cases
        // expect the refusal from execute. A negative size is refused by bindParameter itself and
        // therefore does not go through here.
        setUpStep(ps->bindParameter(1, type, data, indicator, size, false) == KELDOR_OK, ps, "bindParameter");
    };
    sweep({
        {"bindParameter index 0", "1 -10300",
         [&] {
             auto* ps = prepared();
             return outcome(ps->bindParameter(0, KELDOR_HOSTTYPE_INT4, &value, &valueLength, 4, false), ps);
         }},
        {"bindParameter index past the last, then execute", "0 0 0 0",
         [&] {
             auto* ps = prepared();
             // Parameter 1 has to be bound, or the execute would fail with -10304 as in the last
             // row of this test.
             bound(ps, KELDOR_HOSTTYPE_INT4, &value, &valueLength, 4);
             // Kept in a string first, because the operands of + may be evaluated in either order
             // and the bind must precede the execute. The first "0 0" is this bind, the second the
             // execute.
             const std::string past =
                 outcome(ps->bindParameter(2, KELDOR_HOSTTYPE_INT4, &value, &valueLength, 4, false), ps);
             return past + " " + outcome(ps->execute(), ps);
         }},
        {"bindParameter negative size", "1 -10306",
         [&] {
             auto* ps = prepared();
             return outcome(ps->bindParameter(1, KELDOR_HOSTTYPE_ASCII, buffer, &length, -5, false), ps);
         }},
        {"execute with a negative length indicator", "1 -10307",
         [&] {
             auto* ps = prepared();
             // The binding holds a pointer to this local, which lives until execute has returned.
             // The bind accepts -77, and the execute reports it as -10307.
             KELDOR_Length bad = -77;
             bound(ps, KELDOR_HOSTTYPE_ASCII, buffer, &bad, sizeof buffer);
             return outcome(ps->execute(), ps);
         }},
        {"execute with a null buffer", "1 -10305",
         [&] {
             auto* ps = prepared();
             // The indicator announces four bytes, so the null pointer is not excused by an empty
             // value.
             bound(ps, KELDOR_HOSTTYPE_INT4, nullptr, &valueLength, 4);
             return outcome(ps->execute(), ps);
         }},
        {"execute with no parameter bound", "1 -10304",
         [&] {
             auto* ps = prepared();
             return outcome(ps->execute(), ps);
         }},
    });
}

TEST_F(WrongState, ResultSetAfterCloseAndBadColumns) {
    sweep({
        {"next after close", "1 -10500", [&] { auto* rs = closedQuery(); return outcome(rs->next(), rs); }},
        {"absolute after close", "1 -10500",
         [&] { auto* rs = closedQuery(); return outcome(rs->absolute(1), rs); }},
        {"getObject after close", "-10909 -10500",
         [&] {
             // The two numbers differ on purpose: getObject itself returns -10909, while the
             // result set's error is -10500, the same as for next and absolute.
             auto* rs = closedQuery();
             return outcome(rs->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false), rs);
         }},
        {"getRowSet after close", "null -10500",
         [&] { auto* rs = closedQuery(); return outcome(rs->getRowSet(), rs); }},
        {"getObject column 0", "1 -10310",
         [&] {
             auto* rs = query();
             return outcome(rs->getObject(0, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false), rs);
         }},
        {"getObject column past the end", "1 -10310",
         [&] {
             auto* rs = query();
             return outcome(rs->getObject(3, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false), rs);
         }},
        {"getObject negative column", "1 -10310",
         [&] {
             // Negative columns are not refused as a group: -7 is unknown and gives -10310, but
             // -10 in the next row is accepted as a column.
             auto* rs = query();
             return outcome(rs->getObject(-7, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false),
                            rs);
         }},
        {"getObject fetch size column, short buffer", "1 -10401",
         [&] {
             auto* rs = query();
             // Two bytes are offered for a four-byte INT4. The expected -10401 concerns the
             // buffer, which shows that column -10 itself was recognised.
             short small = 0;
             return outcome(rs->getObject(-10, KELDOR_HOSTTYPE_INT4, &small, &length, 2, false), rs);
         }},
        {"getObject null buffer", "1 -10305",
         [&] {
             auto* rs = query();
             return outcome(rs->getObject(1, KELDOR_HOSTTYPE_INT4, nullptr, &length, 4, false), rs);
         }},
        {"getObject negative size", "1 -10306",
         [&] {
             auto* rs = query();
             return outcome(rs->getObject(1, KELDOR_HOSTTYPE_ASCII, buffer, &length, -1, false),
                            rs);
         }},
        {"RowSet::getObject column past the end", "1 -10310",
         [&] {
             auto* rs = query();
             // The call is made on the row set, but its error is read from the result set it
             // belongs to.
             return outcome(rs->getRowSet()->getObject(9, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false),
                            rs);
         }},
        {"absolute 0", "1 -10503", [&] { auto* rs = query(); return outcome(rs->absolute(0), rs); }},
    });
}

TEST_F(WrongState, LOBHandle) {
    sweep({
        {"getData after its result set closed", "1",
         [&] {
             auto* rs = query();
             // Fetched while the result set is open, so the later refusal is due to the close and
             // not to a failed fetch.
             KELDOR_LOB lob = lobOf(rs);
             rs->close();
             return outcome(lob.getData(buffer, &length, 4, 1, false));
         }},
        {"getData null buffer, positive size", "1",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             return outcome(lob.getData(nullptr, &length, 4, 1, false));
         }},
        {"getData negative size", "1",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             return outcome(lob.getData(buffer, &length, -4, 1, false));
         }},
        {"getData position 0 reads from the start", "2",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             // Four of the six bytes are asked for, and 2 is expected rather than 0. Position 1
             // gives the same 2 in the null indicator row, so 0 and 1 are treated alike.
             return outcome(lob.getData(buffer, &length, 4, 0, false));
         }},
        {"getData negative position", "100",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             // A negative position is expected to give 100, not the 1 that a negative size gives.
             return outcome(lob.getData(buffer, &length, 4, -3, false));
         }},
        {"getData null indicator is optional", "2",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             return outcome(lob.getData(buffer, nullptr, 4, 1, false));
         }},
        {"getData null pattern", "1",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             KELDOR_Length found = 0;
             // The longer overload takes a pattern, its length and a place for the position found.
             // The length of 2 is valid, so the null pattern is the one bad argument; the next row
             // reverses this with a real pattern and length -2.
             return outcome(lob.getData(buffer, &length, 4, 1, nullptr, 2, &found, false));
         }},
        {"getData negative pattern length", "1",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             KELDOR_Length found = 0;
             return outcome(lob.getData(buffer, &length, 4, 1, buffer, -2, &found, false));
         }},
        {"putData on a LOB read from a query", "1",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             // Buffer and length are both usable, which leaves the origin of the LOB as the reason
             // for the refusal.
             KELDOR_Length n = 2;
             return outcome(lob.putData(buffer, &n));
         }},
        {"getData after close", "-10909",
         [&] {
             KELDOR_LOB lob = lobOf(query());
             // Closing the LOB itself gives -10909, whereas closing its result set in the first
             // row gives 1.
             lob.close();
             return outcome(lob.getData(buffer, &length, 4, 1, false));
         }},
    });
}

}  // namespace
