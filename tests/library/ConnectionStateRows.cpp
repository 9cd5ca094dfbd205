// The rows of the connection-state sweep: pairs of public calls on two
// threads of one connection, each thread checking what it reads.
#include "ConnectionStateRows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Runtime.hpp"

namespace keldor::test::state {

const char* sweepServerUser() { return "STATESWEEP"; }
const char* sweepServerPassword() { return "State-Sweep-1"; }

SweepConnection::SweepConnection(std::initializer_list<std::pair<const char*, const char*>> properties) {
    for (const auto& [key, value] : properties) m_properties.emplace_back(key, value);
    char text[256] = {};
    KELDOR::Runtime* runtime = KELDOR::GetClientRuntime(text, sizeof text);
    if (runtime == nullptr) {
        m_failure = std::string("no client runtime: ") + text;
        return;
    }
    m_environment = new KELDOR_Environment(runtime);
    m_connection = m_environment->createConnection();
    if (m_connection == nullptr) m_failure = "no connection";
    else connect();
}

SweepConnection::~SweepConnection() {
    if (m_connection != nullptr) m_environment->releaseConnection(m_connection);
    delete m_environment;
}

bool SweepConnection::connect() {
    const char* server = std::getenv("KELDOR_STATE_SERVER");
    if (server == nullptr) {
        m_failure = "KELDOR_STATE_SERVER names no server";
        return false;
    }
    KELDOR_ConnectProperties properties;
    for (const auto& [key, value] : m_properties) properties.setProperty(key.c_str(), value.c_str());
    if (m_connection->connect(server, "KELDOR", sweepServerUser(), sweepServerPassword(), properties) != KELDOR_OK) {
        m_failure = std::string("logon failed: ") + m_connection->error().getErrorText();
        return false;
    }
    m_failure.clear();
    return true;
}

namespace {

using Members = std::vector<std::string>;

std::string str(long long n) { return std::to_string(n); }

// The error of an item as a sentence, for a failed call.
std::string failed(const char* what, KELDOR_ConnectionItem& item) {
    return std::string(what) + " failed: " + str(item.error().getErrorCode()) + " " + item.error().getErrorText();
}

// Runs sql on a statement of its own, released again; "" or the failure.
std::string run(KELDOR_Connection& c, const std::string& sql) {
    KELDOR_Statement* s = c.createStatement();
    if (s == nullptr) return failed("createStatement", c);
    const std::string outcome = s->execute(sql.c_str()) == KELDOR_OK ? "" : failed(sql.c_str(), *s);
    c.releaseStatement(s);
    return outcome;
}

// The first column of every row a query gives, as text; the failure in error.
std::vector<std::string> column(KELDOR_Statement& s, const std::string& sql, std::string& error) {
    std::vector<std::string> values;
    if (s.execute(sql.c_str()) != KELDOR_OK) {
        error = failed(sql.c_str(), s);
        return values;
    }
    KELDOR_ResultSet* rs = s.getResultSet();
    if (rs == nullptr) {
        error = "no result set";
        return values;
    }
    KELDOR_Retcode rc;
    while ((rc = rs->next()) == KELDOR_OK) {
        char text[64] = {};
        KELDOR_Length length = 0;
        if (rs->getObject(1, KELDOR_HOSTTYPE_ASCII, text, &length, sizeof text, true) != KELDOR_OK) {
            error = failed("getObject", *rs);
            return values;
        }
        values.emplace_back(text);
    }
    if (rc != KELDOR_NO_DATA_FOUND) error = failed("next", *rs);
    rs->close();
    return values;
}

// The row's tables, made afresh on c: a table name with its column list
// and the rows to insert.
void makeTable(KELDOR_Connection& c, const std::string& table, const std::string& columns,
               const std::vector<std::string>& rows) {
    ASSERT_EQ(run(c, "DROP TABLE IF EXISTS " + table), "");
    ASSERT_EQ(run(c, "CREATE TABLE " + table + " (" + columns + ")"), "");
    for (const std::string& values : rows) {
        ASSERT_EQ(run(c, "INSERT INTO " + table + " VALUES (" + values + ")"), "");
    }
    if (!c.getAutoCommit()) {
        ASSERT_EQ(c.commit(), KELDOR_OK);
    }
}

// The members every exchange of a request reaches: the sessions and their
// bookkeeping, the request buffer cache, the transaction record, the
// statement context and client info the request carries, and the counters.
const Members kExchange = {
    "Connection.m_physical_connections.m_connections",
    "Connection.m_physical_connections.m_connections_by_volume",
    "Connection.m_physical_connections.m_anchor_connection",
    "Connection.m_physical_connections.m_anchor_volume",
    "Connection.m_physical_connections.m_broken",
    "Connection.m_physical_connections.m_connections[]->m_lock",
    "Connection.m_physical_connections.m_connections[]->m_session_handle",
    "Connection.m_physical_connections.m_connections[]->m_packetcount",
    "Connection.m_physical_connections.m_connections[]->m_packetsize",
    "Connection.m_physical_connections.m_connections[]->m_last_sendtime",
    "Connection.m_physical_connections.m_connections[]->m_last_receivetime",
    "Connection.m_physical_connections.m_connections[]->m_last_sendtimestamp",
    "Connection.m_physical_connections.m_connections[]->m_last_receivetimestamp",
    "Connection.m_physical_connections.m_connections[]->m_abandoned",
    "Connection.m_physical_connections.m_connections[]->PhysicalSession::m_sendClientInfo",
    "Connection.m_physical_connections.m_connections[]->PhysicalSession::m_sendPrimaryChangedMessage",
    "Connection.m_executing_connection",
    "Connection.m_cachedpacket",
    "Connection.m_cancellationpoint",
    "Connection.m_statementcontext.m_data",
    "Connection.m_statementcontext.m_size",
    "Connection.m_statementcontext.m_space",
    "Connection.m_transaction.state",
    "Connection.m_transaction.primaryConnection",
    "Connection.m_transaction.readTransactionMembers",
    "Connection.m_transaction.writeTransactionMembers",
    "Connection.m_transaction.commandsInTransaction",
    "Connection.m_transaction.transactionCount",
    "Connection.m_clientinfo_names",
    "Connection.m_clientinfo_values",
    "Connection.ConnectionProfile::m_counter_4",
    "Connection.ConnectionProfile::m_counter_8",
};

// What a reconnect inside one thread's request writes while the other
// threads' calls read it: the logon data and the settings evaluated from
// the connect properties and the server's connect options, which it
// evaluates again; the sessions it opens; its own marks and time stamps.
const Members kReconnect = {
    "Connection.m_connection_reconnecting", "Connection.m_cancelWithDisconnect", "Connection.m_lastcommerr",
    "Connection.m_lastcommerr_time", "Connection.m_connect_time", "Connection.m_disconnect_time",
    "Connection.m_clientconnection_counter", "Connection.m_SID", "Connection.m_hostname",
    "Connection.m_databasename", "Connection.m_connecturi", "Connection.m_currentlocation",
    "Connection.m_sessioncookie", "Connection.m_ignored_server_warnings", "Connection.m_connecttimeout",
    "Connection.m_communicationtimeout", "Connection.m_nodeconnecttimeout", "Connection.m_avoidSlaveFirstConnection",
    "Connection.m_ignoretopology", "Connection.m_reconnect", "Connection.m_7bitascii", "Connection.m_chopblanks",
    "Connection.m_chopblanks_input", "Connection.m_spaceoption", "Connection.m_decfloatscale",
    "Connection.m_mapdatatypes", "Connection.m_disablequibtime", "Connection.m_simulate_nodatafound",
    "Connection.m_quibtimeformat", "Connection.m_quibvarcharmode", "Connection.m_ignoreunknownparts",
    "Connection.m_splitbatchcommands", "Connection.m_quibitabparameter", "Connection.m_fdaenabled",
    "Connection.m_decimalseparator", "Connection.m_splitbatchthreshold", "Connection.m_partitionselectionstrategy",
    "Connection.m_ddlautocommit", "Connection.m_preparenontransactional", "Connection.m_dataformatversion",
    "Connection.m_scrollableresultset", "Connection.m_clientinfo_nullvaluesupported", "Connection.m_spatialsupport",
    "Connection.m_implicitlobstreaming", "Connection.m_cachedviewts", "Connection.m_isServerBigEndian",
    "Connection.m_fetchsize", "Connection.m_emptyTimestampIsNull", "Connection.m_maxNumberOfRecordsInBatch",
    "Connection.m_sendSqlInCESU8", "Connection.m_systemindex", "Connection.m_distributionmode",
    "Connection.m_distribution_no_serversupport", "Connection.m_isassociatedwithconnection",
    "Connection.m_physical_connections.m_connections[]->m_location",
    "Connection.m_physical_connections.m_connections[]->m_own_location",
    "Connection.m_physical_connections.m_connections[]->m_sessionid",
    "Connection.m_physical_connections.m_connections[]->m_server_connection_id",
    "Connection.m_physical_connections.m_connections[]->m_communicationtimeout",
    "Connection.m_physical_connections.m_connections[]->m_connect_time",
    "Connection.m_physical_connections.m_connections[]->m_disconnect_time",
};

// Two statements run a query at once and each reads every row.
void twoQueries(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_keys", "k INTEGER", {"1", "2", "3", "4", "5"});
    for (int t = 0; t < 2; ++t) {
        run.add("query " + str(t), [](int) {
            KELDOR_Statement* s = c->createStatement();
            if (s == nullptr) return failed("createStatement", *c);
            std::string error;
            const std::vector<std::string> keys = column(*s, "SELECT k FROM cs_keys ORDER BY k", error);
            c->releaseStatement(s);
            if (!error.empty()) return error;
            return keys == std::vector<std::string>{"1", "2", "3", "4", "5"} ? std::string() : "other rows came";
        });
    }
    run.go();
}

// Two threads insert keys of their own and commit, with autocommit off; a
// commit of one ends the other's insert too. Every insert reported done is
// stored once, as a second connection counts.
void insertsAndCommits(RowRun& run) {
    static SweepConnection c;
    static std::atomic<long> inserted{0};
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_commits", "k INTEGER", {});
    c->setAutoCommit(false);
    for (int t = 0; t < 2; ++t) {
        run.add("inserts " + str(t), [t](int round) {
            const std::string sql = "INSERT INTO cs_commits VALUES (" + str(round * 2 + t) + ")";
            if (const std::string e = state::run(*c, sql); !e.empty()) return e;
            ++inserted;
            return c->commit() == KELDOR_OK ? std::string() : failed("commit", *c);
        });
    }
    run.go();
    ASSERT_EQ(c->commit(), KELDOR_OK);
    SweepConnection second;
    KELDOR_Statement* s = second->createStatement();
    std::string error;
    const std::vector<std::string> count = column(*s, "SELECT COUNT(*) FROM cs_commits", error);
    second->releaseStatement(s);
    EXPECT_EQ(error, "");
    EXPECT_EQ(count, std::vector<std::string>{str(inserted.load())});
}

// One thread switches autocommit while the other reads it and runs queries.
void autocommitSwitched(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_switch", "k INTEGER", {"1"});
    run.add("switch", [](int round) {
        c->setAutoCommit(round % 2 == 0);
        return std::string();
    });
    run.add("read", [](int) {
        c->getAutoCommit();
        return state::run(*c, "SELECT COUNT(*) FROM cs_switch");
    });
    run.go();
}

// One thread sets the isolation level while the other reads it and commits.
void isolationSet(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    run.add("set", [](int round) {
        return c->setTransactionIsolation(round % 2 == 0 ? 2 : 1) == KELDOR_OK ? std::string()
                                                                                : failed("setTransactionIsolation", *c);
    });
    run.add("read and commit", [](int round) {
        const unsigned level = c->getTransactionIsolation();
        if (level != 1 && level != 2) return "the isolation level reads " + str(level);
        const KELDOR_Retcode rc = round % 2 == 0 ? c->commit() : c->rollback();
        return rc == KELDOR_OK ? std::string() : failed("commit or rollback", *c);
    });
    run.go();
}

// One thread switches the SQL mode while the other reads timestamps, whose
// translator asks the mode when the result is described.
void sqlModeSwitched(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_times", "ts TIMESTAMP", {"'2024-02-29 12:34:56.125'"});
    run.add("switch", [](int round) {
        c->setSQLMode(round % 2 == 0 ? KELDOR_QEVK9 : KELDOR_INTERNAL);
        return std::string();
    });
    run.add("read", [](int) {
        KELDOR_Statement* s = c->createStatement();
        std::string error;
        const std::vector<std::string> value = column(*s, "SELECT ts FROM cs_times", error);
        c->releaseStatement(s);
        if (!error.empty()) return error;
        return value.size() == 1 && value[0].rfind("2024-02-29 12:34:56.125", 0) == 0 ? std::string()
                                                                                        : "another timestamp came";
    });
    run.go();
    c->setSQLMode(KELDOR_INTERNAL);
}

// One thread sets the current schema by SQL while the other reads it.
void currentSchema(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    ASSERT_EQ(run.threads(), 0u);
    static char initial[64] = {};
    long long length = 0;
    c->getCurrentSchema(initial, KELDOR_StringEncodingType::Ascii, sizeof initial, &length);
    run.add("set", [](int round) { return state::run(*c, round % 2 == 0 ? "SET SCHEMA CS_A" : "SET SCHEMA CS_B"); });
    run.add("read", [](int) {
        char schema[64] = {};
        long long n = 0;
        c->getCurrentSchema(schema, KELDOR_StringEncodingType::Ascii, sizeof schema, &n);
        const std::string seen = schema;
        return seen == initial || seen == "CS_A" || seen == "CS_B" ? std::string() : "the schema reads " + seen;
    });
    run.go();
}

// The BLOB of row k of cs_lobs: four bytes k.
std::string lobValue(int k) { return std::string(4, static_cast<char>(k)); }

// Reads the BLOB of key k, keeps it alive beyond its result set and reads it
// there; the failure, or "" with *handle the kept LOB.
std::string keepLOB(KELDOR_Statement& s, int k, KELDOR_LOB& handle) {
    if (s.execute(("SELECT b FROM cs_lobs WHERE k = " + str(k)).c_str()) != KELDOR_OK) return failed("query", s);
    KELDOR_ResultSet* rs = s.getResultSet();
    KELDOR_Length indicator = 0;
    if (rs == nullptr || rs->next() != KELDOR_OK) return "no row";
    if (rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &handle, &indicator, sizeof handle, false) != KELDOR_OK)
        return failed("getObject", *rs);
    if (handle.setKeepAlive(true) != KELDOR_OK) return failed("setKeepAlive", *rs);
    return "";
}

// The whole value of a LOB through each read of its handle, or the failure
// with the error's code; wrong when a read gives another LOB's value.
std::string readLOB(KELDOR_LOB& lob, const std::string& value, KELDOR_ConnectionItem& errors, int& code) {
    char piece[8] = {};
    char searched[4] = {};
    char pattern[1] = {value[0]};
    KELDOR_Length indicator = 0, found = 0;
    const char* failedStep =
        lob.getLength() != 4                                                                 ? "length"
        : lob.getData(piece, &indicator, 2, 1, false) != KELDOR_DATA_TRUNC                    ? "read"
        : lob.getData(piece + 2, &indicator, 2, false) != KELDOR_OK                           ? "read on"
        : lob.getPosition() != 5                                                             ? "position"
        : lob.getData(searched, &indicator, 4, 1, pattern, 1, &found, false) != KELDOR_OK    ? "search"
                                                                                             : nullptr;
    code = failedStep != nullptr ? errors.error().getErrorCode() : 0;
    if (failedStep != nullptr) return failedStep;
    return std::string(piece, 4) == value && found == 1 ? "" : "another LOB's value";
}

// Both threads keep LOBs of their own alive at the connection and read,
// search and close them there.
void keptLOBs(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_lobs", "k INTEGER, b BLOB", {"1, X'01010101'", "2, X'02020202'"});
    for (int t = 1; t <= 2; ++t) {
        run.add("LOBs " + str(t), [t](int) {
            KELDOR_Statement* s = c->createStatement();
            KELDOR_LOB lob;
            std::string outcome = keepLOB(*s, t, lob);
            int code = 0;
            if (outcome.empty()) outcome = readLOB(lob, lobValue(t), *c, code);
            if (outcome.empty()) {
                KELDOR_Length n = 1;
                char byte = 0;
                if (lob.putData(&byte, &n) != KELDOR_NOT_OK ||
                    lob.putData(&byte, &n, KELDOR_StringEncodingType::Ascii) != KELDOR_NOT_OK)
                    outcome = "a kept LOB took data";
                else if (lob.getPreferredDataSize() <= 0)
                    outcome = "no preferred size";
                else if (lob.close() != KELDOR_OK)
                    outcome = failed("close", *c);
            }
            c->releaseStatement(s);
            return outcome.empty() ? outcome : outcome + " (" + str(code) + ")";
        });
    }
    run.go();
}

// One thread reads a LOB kept alive while the other ends the transaction,
// which gives the kept LOBs up: a read gives the LOB's own value or fails
// with "Invalid LOB object", never another value.
void keptLOBAndCommit(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_lobs", "k INTEGER, b BLOB", {"1, X'01010101'", "2, X'02020202'"});
    run.add("reader", [](int round) {
        KELDOR_Statement* s = c->createStatement();
        KELDOR_LOB lob;
        const int k = 1 + round % 2;
        std::string outcome = keepLOB(*s, k, lob);
        for (int i = 0; outcome.empty() && i < 4; ++i) {
            int code = 0;
            const std::string read = readLOB(lob, lobValue(k), *c, code);
            if (read.empty()) continue;
            // The other thread's commit clears the connection's error too.
            if (code != -10318 && code != 0) outcome = read + " (" + str(code) + ")";
            break;
        }
        c->releaseStatement(s);
        return outcome;
    });
    run.add("transaction end", [](int round) {
        const KELDOR_Retcode rc = round % 2 == 0 ? c->commit() : c->rollback();
        return rc == KELDOR_OK ? std::string() : failed("commit or rollback", *c);
    });
    run.go();
}

// One thread cancels while the other runs queries: a cancel finds a request
// or none, and a query succeeds or fails, and its statement runs the next.
void cancelWhileQuerying(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_cancel", "k INTEGER", {"1", "2"});
    run.add("cancel", [](int) {
        const KELDOR_Retcode rc = c->cancel();
        return rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND ? std::string() : failed("cancel", *c);
    });
    run.add("query", [](int) {
        KELDOR_Statement* s = c->createStatement();
        std::string error;
        const std::vector<std::string> keys = column(*s, "SELECT k FROM cs_cancel ORDER BY k", error);
        c->releaseStatement(s);
        return error.empty() && keys != std::vector<std::string>{"1", "2"} ? "other rows came" : std::string();
    });
    run.go();
}

// One thread sets the client info while the other runs queries, whose
// requests carry it.
void clientInfoSet(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_info", "k INTEGER", {"1"});
    run.add("set", [](int round) {
        KELDOR_ClientInfo* info = c->getClientInfo();
        if (info == nullptr) return failed("getClientInfo", *c);
        info->setProperty("APPLICATIONUSER", round % 2 == 0 ? "ONE" : "TWO");
        const char* value = info->getProperty("APPLICATIONUSER", "");
        return std::strcmp(value, "ONE") == 0 || std::strcmp(value, "TWO") == 0 ? std::string()
                                                                                : "the client info reads " + std::string(value);
    });
    run.add("query", [](int) { return state::run(*c, "SELECT k FROM cs_info"); });
    run.go();
}

// Statements of every kind made, used and released on two threads.
void statementsMadeAndReleased(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_made", "k INTEGER", {"7"});
    run.add("statements", [](int) {
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) return failed("createStatement", *c);
        std::string error;
        const std::vector<std::string> keys = column(*s, "SELECT k FROM cs_made", error);
        c->releaseStatement(s);
        if (!error.empty()) return error;
        KELDOR_BatchPreparedStatement* batch = c->createBatchPreparedStatement();
        if (batch == nullptr) return failed("createBatchPreparedStatement", *c);
        c->releaseStatement(batch);
        return keys == std::vector<std::string>{"7"} ? std::string() : "other rows came";
    });
    run.add("prepared statements", [](int) {
        KELDOR_PreparedStatement* p = c->createPreparedStatement();
        if (p == nullptr) return failed("createPreparedStatement", *c);
        std::string outcome;
        int key = 7;
        KELDOR_Length length = 4;
        if (p->prepare("SELECT k FROM cs_made WHERE k = ?") != KELDOR_OK) outcome = failed("prepare", *p);
        else if (p->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &length, 4, false) != KELDOR_OK)
            outcome = failed("bindParameter", *p);
        else if (p->execute() != KELDOR_OK) outcome = failed("execute", *p);
        else if (p->getResultSet() == nullptr || p->getResultSet()->next() != KELDOR_OK) outcome = "no row";
        c->releaseStatement(p);
        return outcome;
    });
    run.go();
}

// One thread changes the transaction while the other asks the connection
// what it is: its status, features and settings, each a value it can be.
void gettersWhileTransacting(RowRun& run) {
    static SweepConnection c;
    static int kernel = 0;
    static bool unicode = false, scrollable = false;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_getters", "k INTEGER", {});
    kernel = c->getKernelVersion();
    unicode = c->isUnicodeDatabase();
    scrollable = c->isScrollableCursorSupported();
    c->setAutoCommit(false);
    run.add("transactions", [](int round) {
        if (const std::string e = state::run(*c, "INSERT INTO cs_getters VALUES (" + str(round) + ")"); !e.empty())
            return e;
        return c->commit() == KELDOR_OK ? std::string() : failed("commit", *c);
    });
    run.add("getters", [](int) {
        const int status = c->getTransactionStatus();
        if (status < KELDOR_Connection::NO_TRANSACTION || status > KELDOR_Connection::WRITE_TRANSACTION)
            return "the transaction status reads " + str(status);
        if (c->isDistributedTransaction()) return std::string("a distributed transaction appeared");
        if (c->getKernelVersion() != kernel || c->isUnicodeDatabase() != unicode ||
            c->isScrollableCursorSupported() != scrollable)
            return std::string("a setting of the logon changed");
        if (!c->isConnected() || !c->checkConnection()) return std::string("the connection reads closed");
        KELDOR_ConnectProperties features;
        return c->getConnectionFeatures(features) == KELDOR_OK ? std::string() : failed("getConnectionFeatures", *c);
    });
    run.go();
    EXPECT_EQ(c->commit(), KELDOR_OK);
}

// Both threads offer the connection a table-type cache: the first stays.
void tableTypes(RowRun& run) {
    static SweepConnection c;
    static int caches[2];
    static std::atomic<void*> first{nullptr};
    ASSERT_EQ(c.failure(), "");
    for (int t = 0; t < 2; ++t) {
        run.add("cache " + str(t), [t](int) {
            c->setTableTypes(&caches[t]);
            void* kept = c->getTableTypes();
            return kept != nullptr && sameForEveryThread(first, kept) ? std::string() : "another cache stayed";
        });
    }
    run.go();
}

// Both threads make calls fail on the connection and read its error, which
// each failure sets, and clear it.
void connectionErrors(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    for (int t = 0; t < 2; ++t) {
        run.add("errors " + str(t), [](int) {
            if (c->setTransactionIsolation(9) != KELDOR_NOT_OK) return std::string("level 9 was taken");
            const int code = c->error().getErrorCode();
            c->clearError();
            return code == -10101 || code == 0 ? std::string() : "the error reads " + str(code);
        });
    }
    run.go();
}

// One thread cancels the queries of another while a third closes the
// connection: a cancel finds a request or none, or says that there is no
// session any more, and a query reads its rows or fails once closed.
void cancelWhileClosing(RowRun& run) {
    static SweepConnection c;
    static std::atomic<bool> closed{false};
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_cancel_close", "k INTEGER", {"1"});
    run.add("query", [](int) {
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) return closed ? std::string() : failed("createStatement", *c);
        std::string error;
        const std::vector<std::string> keys = column(*s, "SELECT k FROM cs_cancel_close", error);
        c->releaseStatement(s);
        return error.empty() && keys != std::vector<std::string>{"1"} ? "other rows came" : std::string();
    });
    run.add("cancel", [](int) {
        const KELDOR_Retcode rc = c->cancel();
        if (rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) return std::string();
        return closed ? std::string() : failed("cancel", *c);
    });
    run.add("close", [](int round) {
        if (round != 4) return std::string();
        closed = true;
        return c->close() == KELDOR_OK ? std::string() : failed("close", *c);
    });
    run.go();
}

// With reconnects on, one thread cancels by force, which drops the busy
// session, while two others query: a query reads its rows, or fails with
// the session it lost and runs again on the session the reconnect brings.
void reconnectWhileQuerying(RowRun& run) {
    static SweepConnection c({{"RECONNECT", "TRUE"}});
    static std::atomic<long> lost{0};
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_reconnect", "k INTEGER", {"1", "2"});
    for (int t = 0; t < 2; ++t) {
        run.add("query " + str(t), [](int) {
            KELDOR_Statement* s = c->createStatement();
            if (s == nullptr) return failed("createStatement", *c);
            // The server counts before it answers, so that the query is
            // still running when a forced cancel's own logon is done, however
            // the threads are scheduled on a loaded machine.
            std::string error;
            const std::vector<std::string> keys =
                column(*s,
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                       "SELECT k FROM cs_reconnect WHERE k <= (SELECT COUNT(*) FROM n) ORDER BY k",
                       error);
            c->releaseStatement(s);
            if (!error.empty()) ++lost;
            return error.empty() && keys != std::vector<std::string>{"1", "2"} ? "other rows came" : std::string();
        });
    }
    run.add("forced cancel", [](int) {
        // A cancel that meets the reconnect of the session it dropped fails
        // (its error on the connection, which the queries clear again).
        const KELDOR_Retcode rc = c->cancel(true);
        return rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND || rc == KELDOR_NOT_OK ? std::string()
                                                                                  : "cancel gave " + str(rc);
    });
    run.go();
    EXPECT_GT(lost.load(), 0) << "no cancel dropped a session";
    EXPECT_TRUE(c->isConnected() || c.connect()) << c.failure();
}

// Logs the connection on again by each form of connect and off again by
// each way of closing, one after the other; the forms without a server
// node are refused.
void logOnAndOffEveryWay(KELDOR_Connection& c) {
    const char* server = std::getenv("KELDOR_STATE_SERVER");
    const char* user = sweepServerUser();
    const char* password = sweepServerPassword();
    const auto ascii = KELDOR_StringEncodingType::Ascii;
    KELDOR_ConnectProperties none;
    const long long serverLength = static_cast<long long>(std::strlen(server));
    const long long userLength = static_cast<long long>(std::strlen(user));
    const long long passwordLength = static_cast<long long>(std::strlen(password));
    if (c.isConnected()) {
        EXPECT_EQ(c.close(), KELDOR_OK);
    }
    EXPECT_EQ(c.connect(server, "KELDOR", user, password, ascii), KELDOR_OK);
    EXPECT_EQ(c.commitWorkRelease(), KELDOR_OK);
    EXPECT_EQ(c.connect(server, serverLength, "KELDOR", 6, user, userLength, password, passwordLength, ascii, none),
              KELDOR_OK);
    EXPECT_EQ(c.disconnect(), KELDOR_OK);
    EXPECT_EQ(c.connect(server, "KELDOR", user, password, none), KELDOR_OK);
    EXPECT_EQ(c.close(), KELDOR_OK);
    EXPECT_EQ(c.connect(server, serverLength, "KELDOR", 6, user, userLength, password, passwordLength, ascii),
              KELDOR_OK);
    EXPECT_EQ(c.close(), KELDOR_OK);
    EXPECT_EQ(c.connect(server, "KELDOR", user, password, ascii, none), KELDOR_OK);
    EXPECT_EQ(c.close(), KELDOR_OK);
    EXPECT_EQ(c.connect(server, "KELDOR", user, password), KELDOR_OK);
    EXPECT_NE(c.connect(), KELDOR_OK);
    EXPECT_NE(c.connect(none), KELDOR_OK);
    EXPECT_NE(c.connect("", 0, "", 0, ascii, none), KELDOR_OK);
}

// One thread closes the connection while the other runs queries on it: a
// query before the close reads its rows, one after it fails. Then the ways
// of logging on and off, one after the other.
void closeWhileQuerying(RowRun& run) {
    static SweepConnection c;
    static std::atomic<bool> closed{false};
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_close", "k INTEGER", {"1", "2"});
    run.add("close", [](int round) {
        if (round != 2) return std::string();
        const KELDOR_Retcode rc = c->close();
        closed = true;
        return rc == KELDOR_OK ? std::string() : failed("close", *c);
    });
    run.add("query", [](int) {
        const bool before = !closed.load();
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) return closed ? std::string() : failed("createStatement", *c);
        std::string error;
        const std::vector<std::string> keys = column(*s, "SELECT k FROM cs_close ORDER BY k", error);
        c->releaseStatement(s);
        if (before && error.empty() && keys != std::vector<std::string>{"1", "2"}) return std::string("other rows");
        return before || !error.empty() || closed ? std::string() : "a query after the close ran";
    });
    run.go();
    logOnAndOffEveryWay(*c);
}

// Every public call of the connection and of its LOB handles on one
// connection: one thread makes the connection's calls in turn while the
// other keeps LOBs alive and queries; then the ways of logging on and off.
// ThreadSanitizer's deadlock detector sees the order of the locks that each
// call takes, and reports two calls that take two of them in opposite order.
void everyCallInTurn(RowRun& run) {
    static SweepConnection c;
    ASSERT_EQ(c.failure(), "");
    makeTable(*c, "cs_lobs", "k INTEGER, b BLOB", {"1, X'01010101'", "2, X'02020202'"});
    run.add("connection calls", [](int round) {
        KELDOR_ConnectProperties features;
        char schema[64];
        long long n = 0;
        static int cache;
        switch (round % 16) {
        case 0: return c->commit() == KELDOR_OK ? std::string() : failed("commit", *c);
        case 1: return c->rollback() == KELDOR_OK ? std::string() : failed("rollback", *c);
        case 2: c->setAutoCommit(round % 32 == 2); return std::string();
        case 3: return c->setTransactionIsolation(1 + round % 2) == KELDOR_OK ? std::string() : failed("isolation", *c);
        case 4: c->setSQLMode(KELDOR_INTERNAL); return std::string();
        case 5: c->getCurrentSchema(schema, KELDOR_StringEncodingType::Ascii, sizeof schema, &n); return std::string();
        case 6: return c->getConnectionFeatures(features) == KELDOR_OK ? std::string() : failed("features", *c);
        case 7: {
            const KELDOR_Retcode rc = c->cancel(false);
            return rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND ? std::string() : failed("cancel", *c);
        }
        case 8: return c->getClientInfo() != nullptr ? std::string() : failed("getClientInfo", *c);
        case 9: c->setTableTypes(&cache); return c->getTableTypes() == &cache ? std::string() : "another cache";
        case 10: {
            const int status = c->getTransactionStatus();
            return status >= 0 && status <= 2 && !c->isDistributedTransaction() ? std::string()
                                                                                 : "the transaction reads " + str(status);
        }
        case 11:
            return c->isConnected() && c->checkConnection() && c->getTransactionIsolation() >= 1
                       ? std::string()
                       : "the connection reads closed";
        case 12:
            c->getAutoCommit();
            c->getKernelVersion();
            c->isUnicodeDatabase();
            c->isScrollableCursorSupported();
            return std::string();
        case 13: c->error(); c->clearError(); return std::string();
        case 14: {
            KELDOR_PreparedStatement* p = c->createPreparedStatement();
            KELDOR_BatchPreparedStatement* b = c->createBatchPreparedStatement();
            c->releaseStatement(p);
            c->releaseStatement(b);
            return p != nullptr && b != nullptr ? std::string() : failed("statements", *c);
        }
        default: return state::run(*c, "SELECT k FROM cs_lobs");
        }
    });
    run.add("LOBs and queries", [](int round) {
        KELDOR_Statement* s = c->createStatement();
        KELDOR_LOB lob;
        const int k = 1 + round % 2;
        std::string outcome = keepLOB(*s, k, lob);
        int code = 0;
        if (outcome.empty()) outcome = readLOB(lob, lobValue(k), *c, code);
        if (outcome.empty() || code == -10318 || code == 0) {
            KELDOR_Length one = 1;
            char byte = 0;
            lob.putData(&byte, &one);
            lob.putData(&byte, &one, KELDOR_StringEncodingType::Ascii);
            lob.getPreferredDataSize();
            lob.close();
            outcome.clear();
        }
        c->releaseStatement(s);
        return outcome.empty() ? outcome : outcome + " (" + str(code) + ")";
    });
    run.go();
    logOnAndOffEveryWay(*c);
}

}  // namespace

std::vector<ConnectionRow> connectionRows() {
    const std::string c = "KELDOR_Connection::", lob = "KELDOR_LOB::";
    auto with = [](Members members, const Members& more) {
        members.insert(members.end(), more.begin(), more.end());
        return members;
    };
    return {
        {"connection: two statements query at once", kExchange,
         {c + "createStatement/0", c + "releaseStatement/1"}, twoQueries},
        {"connection: inserts and commits on two threads", kExchange,
         {c + "commit/0", c + "setAutoCommit/1", c + "getAutoCommit/0"}, insertsAndCommits},
        {"connection: autocommit switched while another thread queries", {"Connection.m_autocommit"},
         {c + "setAutoCommit/1", c + "getAutoCommit/0"}, autocommitSwitched},
        {"connection: isolation level set while another thread commits",
         {"Connection.m_isolationlevel", "Connection.m_requestedisolation"},
         {c + "setTransactionIsolation/1", c + "getTransactionIsolation/0", c + "commit/0", c + "rollback/0"},
         isolationSet},
        {"connection: SQL mode switched while another thread reads timestamps", {"Connection.m_client_sqlmode"},
         {c + "setSQLMode/1"}, sqlModeSwitched},
        {"connection: current schema read while another thread sets it",
         {"Connection.m_currentschema", "Connection.m_currentschema_reported"}, {c + "getCurrentSchema/4"},
         currentSchema},
        {"connection: LOBs kept alive on two threads",
         {"Connection.m_keptAliveLOBs->LOBHost::m_lobs", "Connection.m_keptAliveLOBs->LOBHost::m_lastnumber",
          "Connection.m_keptAliveLOBs->ReadLOBHost::m_readlobs", "Connection.m_keptAliveLOBs->ReadLOBHost::m_lastkey",
          "Connection.m_keptAliveLOBs->ReadLOBHost::m_lastresult", "Connection.m_keptAliveLOBs->m_lastreadlob",
          "Connection.m_keptAliveLOBs->m_offset", "Connection.m_keepalive_results", "Connection.m_keepalive_rowindex"},
         {lob + "getData/4", lob + "getData/5", lob + "getData/8", lob + "getLength/0", lob + "getPosition/0",
          lob + "putData/2", lob + "putData/3", lob + "setKeepAlive/1", lob + "close/0",
          lob + "getPreferredDataSize/0"},
         keptLOBs},
        {"connection: a kept-alive LOB read while another thread ends the transaction",
         {"Connection.m_keptAliveLOBs->LOBHost::m_lobs", "Connection.m_keepalive_results"},
         {lob + "getData/4", lob + "setKeepAlive/1", c + "commit/0", c + "rollback/0"}, keptLOBAndCommit},
        {"connection: cancel while another thread queries",
         {"Connection.m_cancellationpoint", "Connection.m_executing_connection"}, {c + "cancel/0"},
         cancelWhileQuerying},
        {"connection: client info set while another thread queries",
         {"Connection.m_clientInfo.ConnectProperties::m_properties", "Connection.m_clientinfo_names",
          "Connection.m_clientinfo_values",
          "Connection.m_physical_connections.m_connections[]->PhysicalSession::m_sendClientInfo"},
         {c + "getClientInfo/0"}, clientInfoSet},
        {"connection: statements of every kind made and released on two threads",
         with(kExchange, {"Connection.m_statementpile", "Connection.m_cursorcount", "Connection.m_accumulate_parseids"}),
         {c + "createStatement/0", c + "createPreparedStatement/0", c + "createBatchPreparedStatement/0",
          c + "releaseStatement/1"},
         statementsMadeAndReleased},
        {"connection: getters while another thread ends transactions",
         {"Connection.m_transaction.state", "Connection.m_transaction.token", "Connection.m_kernelversion"},
         {c + "getTransactionStatus/0", c + "isDistributedTransaction/0", c + "getKernelVersion/0",
          c + "isUnicodeDatabase/0", c + "isScrollableCursorSupported/0", c + "isConnected/0",
          c + "checkConnection/0", c + "getConnectionFeatures/1", c + "commit/0"},
         gettersWhileTransacting},
        {"connection: table-type caches offered by two threads", {"Connection.m_TableTypeCache"},
         {c + "setTableTypes/1", c + "getTableTypes/0"}, tableTypes},
        {"connection: errors of the connection set by two threads",
         {"Connection.ConnectionItem::m_error.m_error_details", "Connection.ConnectionItem::m_error.m_total_errors",
          "Connection.ConnectionItem::m_error.m_it_position"},
         {c + "setTransactionIsolation/1", "KELDOR_ConnectionItem::error/0", "KELDOR_ConnectionItem::clearError/0"},
         connectionErrors},
        {"connection: cancel while another thread queries and a third closes",
         {"Connection.m_properties.m_properties", "Connection.m_username", "Connection.m_password",
          "Connection.m_cancelWithDisconnect"},
         {c + "cancel/0", c + "close/0"}, cancelWhileClosing},
        {"connection: a forced cancel drops the session of queries that reconnect",
         with(kExchange, kReconnect), {c + "cancel/1"}, reconnectWhileQuerying},
        {"connection: close while another thread queries",
         with(kExchange, {"Connection.m_connection_closing"}),
         {c + "close/0", c + "commitWorkRelease/0", c + "disconnect/0", c + "connect/0", c + "connect/1",
          c + "connect/4", c + "connect/5", c + "connect/6", c + "connect/9", c + "connect/10"},
         closeWhileQuerying},
        {"connection: every public call on one connection",
         {"Connection.m_sqlaexecute_lock", "Connection.m_status_lock", "Connection.m_serialize_conn",
          "Connection.m_statementpile_lock", "Connection.m_packetcache_lock", "Connection.m_spinlock",
          "Connection.m_executing_connection_lock", "Connection.m_physical_connections.m_spinlock",
          "Connection.ConnectionItem::m_error.m_error_details_lock", "Connection.m_clientInfo.m_lock",
          "Connection.m_rng_lock"},
         {c + "commit/0", c + "rollback/0", c + "setAutoCommit/1", c + "getAutoCommit/0",
          c + "setTransactionIsolation/1", c + "getTransactionIsolation/0", c + "getTransactionStatus/0",
          c + "isDistributedTransaction/0", c + "setSQLMode/1", c + "getCurrentSchema/4", c + "getKernelVersion/0",
          c + "isConnected/0", c + "isUnicodeDatabase/0", c + "isScrollableCursorSupported/0",
          c + "getConnectionFeatures/1", c + "cancel/1", c + "getClientInfo/0", c + "setTableTypes/1",
          c + "getTableTypes/0", c + "checkConnection/0", c + "createStatement/0", c + "createPreparedStatement/0",
          c + "createBatchPreparedStatement/0", c + "releaseStatement/1", c + "close/0", c + "commitWorkRelease/0",
          c + "disconnect/0", c + "connect/0", c + "connect/1", c + "connect/4", c + "connect/5", c + "connect/6",
          c + "connect/9", c + "connect/10", "KELDOR_ConnectionItem::error/0", "KELDOR_ConnectionItem::clearError/0",
          lob + "getData/4", lob + "getData/5", lob + "getData/8", lob + "getLength/0", lob + "getPosition/0",
          lob + "putData/2", lob + "putData/3", lob + "setKeepAlive/1", lob + "close/0",
          lob + "getPreferredDataSize/0"},
         everyCallInTurn},
    };
}

}  // namespace keldor::test::state
