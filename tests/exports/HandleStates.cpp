// The states of every handle class: see HandleStates.hpp.
#include "tests/exports/HandleStates.hpp"

#include <array>
#include <string>

namespace keldor::exports {

namespace {

template <class C>
using States = std::vector<HandleState<C>>;

// The item's own error handle.
template <class C>
KELDOR_ConnectionItem* itself(World&, C* handle) {
    return handle;
}
// A table reader or writer reports most failures on the prepared statement
// that handed it out, whose reads and writes it runs.
template <class C>
KELDOR_ConnectionItem* itsStatement(World&, C* handle) {
    return handle != nullptr ? handle->m_statementHandle : nullptr;
}
// A shared-memory result reports its failures on the statement of its read.
template <class C>
KELDOR_ConnectionItem* itsTableRead(World& w, C*) {
    return w.lastTableRead;
}
template <class C>
KELDOR_ConnectionItem* none(World&, C*) {
    return nullptr;
}

template <class C>
HandleState<C> nullHandle() {
    return {"null handle", StateKind::Null, [](World&) { return static_cast<C*>(nullptr); }, none<C>, ""};
}
template <class C>
HandleState<C> excluded(const char* name, const char* reason) {
    return {name, StateKind::Excluded, [](World&) { return static_cast<C*>(nullptr); }, none<C>, reason};
}

// Given-up states of classes whose handle object is itself let go of: a
// call through it reaches freed memory or whatever object the heap put
// there, which the contract makes the caller's fault.
constexpr const char* kReleased =
    "the handle goes with its object (released by the application): a handle made in its block is the new "
    "object's, and a call through the old one is the caller's fault";
constexpr const char* kNextExecution =
    "the handle goes with the statement's next execution, which lets go of every handle it handed out: a handle "
    "made in its block is the new execution's, and a call through the old one is the caller's fault";
constexpr const char* kLivesWithItsOwner =
    "the handle lives as long as the item that handed it out and always reads that item's own object; gone with "
    "the item, it is the caller's fault";

// The given-up state of a class whose handle object goes with its object.
template <class C>
HandleState<C> givenUpWithTheHandle(const char* name, const char* reason) {
    return excluded<C>((std::string(kGivenUpPrefix) + name).c_str(), reason);
}

constexpr const char* kOwnObject =
    "the application's own object: its methods test the library object behind it, not the handle, which the caller "
    "must pass";
constexpr const char* kLiveOnly = "its methods test neither the handle nor its object: the contract has it live";

}  // namespace

template <>
States<KELDOR_Environment> statesOf() {
    return {
        {"live", StateKind::Live, [](World& w) { return &w.environment(); }, none<KELDOR_Environment>, ""},
        nullHandle<KELDOR_Environment>(),
    };
}

template <>
States<KELDOR_Profile> statesOf() {
    return {
        {"of the environment", StateKind::Live, [](World& w) { return w.environment().getProfile(); }, none<KELDOR_Profile>, ""},
        {"without counters", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_Profile>(); }, none<KELDOR_Profile>, ""},
        nullHandle<KELDOR_Profile>(),
    };
}

template <>
States<KELDOR_ConnectProperties> statesOf() {
    return {
        {"live", StateKind::Live, [](World& w) { return w.own<KELDOR_ConnectProperties>(); }, none<KELDOR_ConnectProperties>, ""},
        excluded<KELDOR_ConnectProperties>("null handle", kOwnObject),
    };
}

template <>
States<KELDOR_ClientInfo> statesOf() {
    return {
        {"of a connection", StateKind::Live, [](World& w) { return w.loggedOn()->getClientInfo(); }, none<KELDOR_ClientInfo>, ""},
        {"without client info", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ClientInfo>(); }, none<KELDOR_ClientInfo>, ""},
        excluded<KELDOR_ClientInfo>("null handle", kOwnObject),
        givenUpWithTheHandle<KELDOR_ClientInfo>("its connection released, another made", kLivesWithItsOwner),
    };
}

template <>
States<KELDOR_ErrorHndl> statesOf() {
    return {
        {"of a failed execution", StateKind::Live,
         [](World& w) {
             KELDOR_Statement* s = w.statement();
             s->execute("SELECT * FROM sweep_no_such_table");
             return &s->error();
         },
         none<KELDOR_ErrorHndl>, ""},
        {"of a clean connection", StateKind::Other, [](World& w) { return &w.loggedOn()->error(); }, none<KELDOR_ErrorHndl>, ""},
        {"without error", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ErrorHndl>(); }, none<KELDOR_ErrorHndl>, ""},
        excluded<KELDOR_ErrorHndl>("null handle", kOwnObject),
        givenUpWithTheHandle<KELDOR_ErrorHndl>("its item released, another made", kLivesWithItsOwner),
    };
}

template <>
States<KELDOR_ConnectionItem> statesOf() {
    return {
        {"a connection", StateKind::Live, [](World& w) -> KELDOR_ConnectionItem* { return w.loggedOn(); }, itself<KELDOR_ConnectionItem>, ""},
        {"a statement", StateKind::Other, [](World& w) -> KELDOR_ConnectionItem* { return w.statement(); }, itself<KELDOR_ConnectionItem>, ""},
        {"a connection whose environment is gone", StateKind::NoStorage,
         [](World& w) -> KELDOR_ConnectionItem* { return w.orphaned(); }, itself<KELDOR_ConnectionItem>, ""},
        nullHandle<KELDOR_ConnectionItem>(),
        givenUpWithTheHandle<KELDOR_ConnectionItem>("released, another made", kReleased),
    };
}

template <>
States<KELDOR_Connection> statesOf() {
    return {
        {"logged on", StateKind::Live, [](World& w) { return w.loggedOn(); }, itself<KELDOR_Connection>, ""},
        {"with a LOB kept alive", StateKind::Other,
         [](World& w) {
             w.keptAliveLOB(2);
             return w.lastConnection;
         },
         itself<KELDOR_Connection>, ""},
        {"never opened", StateKind::Other, [](World& w) { return w.neverOpened(); }, itself<KELDOR_Connection>, ""},
        {"closed", StateKind::Other, [](World& w) { return w.closed(); }, itself<KELDOR_Connection>, ""},
        {"its environment gone", StateKind::NoStorage, [](World& w) { return w.orphaned(); }, itself<KELDOR_Connection>, ""},
        {"over no connection", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_Connection>(nullptr); },
         itself<KELDOR_Connection>, ""},
        nullHandle<KELDOR_Connection>(),
        givenUpWithTheHandle<KELDOR_Connection>("released, another made", kReleased),
    };
}

template <>
States<KELDOR_Statement> statesOf() {
    return {
        {"on the connection", StateKind::Live, [](World& w) { return w.statement(); }, itself<KELDOR_Statement>, ""},
        {"after a query", StateKind::Other,
         [](World& w) {
             KELDOR_Statement* s = w.statement();
             s->execute(kKeysQuery);
             return s;
         },
         itself<KELDOR_Statement>, ""},
        {"on a connection never opened", StateKind::Other, [](World& w) { return w.statement(w.sharedNeverOpened()); },
         itself<KELDOR_Statement>, ""},
        {"on a closed connection", StateKind::Other, [](World& w) { return w.statement(w.sharedClosed()); },
         itself<KELDOR_Statement>, ""},
        {"over no statement", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_Statement>(nullptr); },
         itself<KELDOR_Statement>, ""},
        nullHandle<KELDOR_Statement>(),
        givenUpWithTheHandle<KELDOR_Statement>("released, another made", kReleased),
    };
}

template <>
States<KELDOR_PreparedStatement> statesOf() {
    return {
        {"prepared insert", StateKind::Live, [](World& w) { return w.prepared(kInsert); }, itself<KELDOR_PreparedStatement>, ""},
        {"never prepared", StateKind::Other, [](World& w) { return w.prepared(nullptr); }, itself<KELDOR_PreparedStatement>, ""},
        {"prepared and bound", StateKind::Other,
         [](World& w) {
             KELDOR_PreparedStatement* ps = w.prepared(kInsert);
             ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, w.hold(7), w.length(4), 4, false);
             ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, w.hold(std::array<char, 4>{'s', 'w', 'p', 0})->data(), w.length(KELDOR_IND_NTS), 4, false);
             return ps;
         },
         itself<KELDOR_PreparedStatement>, ""},
        // Its text given at execution: the statement has asked for that
        // value, which putData takes.
        {kAskingForAValueAtExecution, StateKind::Other,
         [](World& w) -> KELDOR_PreparedStatement* {
             KELDOR_PreparedStatement* ps = w.prepared(kInsert);
             ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, w.hold(7), w.length(4), 4, false);
             ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, w.hold(short{2}), w.length(KELDOR_IND_DATA_AT_EXEC), 0, false);
             short index = 0;
             void* address = nullptr;
             if (ps->execute() != KELDOR_NEED_DATA || ps->nextParameter(index, address) != KELDOR_NEED_DATA || index != 2)
                 return nullptr;
             return ps;
         },
         itself<KELDOR_PreparedStatement>, ""},
        {"prepared query", StateKind::Other, [](World& w) { return w.prepared("SELECT k, t FROM sweep_keys WHERE k > ?"); },
         itself<KELDOR_PreparedStatement>, ""},
        {"prepared table query", StateKind::Other, [](World& w) { return w.prepared(kKeysQuery); },
         itself<KELDOR_PreparedStatement>, ""},
        {"never prepared, on a connection never opened", StateKind::Other,
         [](World& w) { return w.prepared(nullptr, w.sharedNeverOpened()); }, itself<KELDOR_PreparedStatement>, ""},
        {"on a closed connection", StateKind::Other,
         [](World& w) {
             KELDOR_Connection* c = w.loggedOn();
             KELDOR_PreparedStatement* ps = w.prepared(kInsert, c);
             c->close();
             return ps;
         },
         itself<KELDOR_PreparedStatement>, ""},
        {"over no statement", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_PreparedStatement>(nullptr); },
         itself<KELDOR_PreparedStatement>, ""},
        nullHandle<KELDOR_PreparedStatement>(),
        givenUpWithTheHandle<KELDOR_PreparedStatement>("released, another made", kReleased),
    };
}

template <>
States<KELDOR_BatchPreparedStatement> statesOf() {
    return {
        {"of a connection", StateKind::Live, [](World& w) { return w.batch(w.loggedOn()); }, none<KELDOR_BatchPreparedStatement>, ""},
        {"of a closed connection", StateKind::Other, [](World& w) { return w.batch(w.sharedClosed()); },
         none<KELDOR_BatchPreparedStatement>, ""},
        excluded<KELDOR_BatchPreparedStatement>("over no statement", kLiveOnly),
        excluded<KELDOR_BatchPreparedStatement>("null handle", kLiveOnly),
        givenUpWithTheHandle<KELDOR_BatchPreparedStatement>("released, another made", kReleased),
    };
}

template <>
States<KELDOR_ResultSet> statesOf() {
    return {
        {"open", StateKind::Live, [](World& w) { return w.query(); }, itself<KELDOR_ResultSet>, ""},
        {"on its first row", StateKind::Other,
         [](World& w) {
             KELDOR_ResultSet* rs = w.query();
             rs->next();
             return rs;
         },
         itself<KELDOR_ResultSet>, ""},
        {"scrollable", StateKind::Other, [](World& w) { return w.query(kKeysQuery, true); }, itself<KELDOR_ResultSet>, ""},
        {"closed", StateKind::Other, [](World& w) { return w.closedQuery(); }, itself<KELDOR_ResultSet>, ""},
        {"of a closed connection", StateKind::Other,
         [](World& w) {
             KELDOR_Connection* c = w.loggedOn();
             KELDOR_ResultSet* rs = w.query(kKeysQuery, false, c);
             c->close();
             return rs;
         },
         itself<KELDOR_ResultSet>, ""},
        {"over no result", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ResultSet>(nullptr, nullptr); },
         itself<KELDOR_ResultSet>, "", true},
        nullHandle<KELDOR_ResultSet>(),
        givenUpWithTheHandle<KELDOR_ResultSet>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_RowSet> statesOf() {
    return {
        {"of an open result", StateKind::Live, [](World& w) { return w.query()->getRowSet(); }, itself<KELDOR_RowSet>, ""},
        {"of a result on its first row", StateKind::Other,
         [](World& w) {
             KELDOR_ResultSet* rs = w.query();
             rs->next();
             return rs->getRowSet();
         },
         itself<KELDOR_RowSet>, ""},
        {"of a closed result", StateKind::Other,
         [](World& w) {
             KELDOR_ResultSet* rs = w.query();
             KELDOR_RowSet* rows = rs->getRowSet();
             rs->close();
             return rows;
         },
         itself<KELDOR_RowSet>, ""},
        {"over no result", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_RowSet>(nullptr); }, itself<KELDOR_RowSet>, "",
         true},
        nullHandle<KELDOR_RowSet>(),
        givenUpWithTheHandle<KELDOR_RowSet>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_UpdatableRowSet> statesOf() {
    return {
        {"of an open result", StateKind::Live, [](World& w) { return w.query()->getUpdatableRowSet(); },
         itself<KELDOR_UpdatableRowSet>, ""},
        {"over no result", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_UpdatableRowSet>(nullptr); },
         itself<KELDOR_UpdatableRowSet>, "", true},
        nullHandle<KELDOR_UpdatableRowSet>(),
        givenUpWithTheHandle<KELDOR_UpdatableRowSet>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_ResultSetMetaData> statesOf() {
    return {
        {"of a result", StateKind::Live, [](World& w) { return w.query()->getResultSetMetaData(); },
         none<KELDOR_ResultSetMetaData>, ""},
        {"of a prepared query", StateKind::Other,
         [](World& w) { return w.prepared("SELECT k, t FROM sweep_keys WHERE k > ?")->getResultSetMetaData(); },
         none<KELDOR_ResultSetMetaData>, ""},
        {"of a closed result", StateKind::Other,
         [](World& w) {
             KELDOR_ResultSet* rs = w.query();
             KELDOR_ResultSetMetaData* columns = rs->getResultSetMetaData();
             rs->close();
             return columns;
         },
         none<KELDOR_ResultSetMetaData>, ""},
        {"without a description", StateKind::Null, [](World& w) { return w.own<KELDOR_ResultSetMetaData>(); },
         none<KELDOR_ResultSetMetaData>, ""},
        nullHandle<KELDOR_ResultSetMetaData>(),
        {std::string(kGivenUpPrefix) + "its result closed, another result described", StateKind::GivenUp,
         [](World& w) { return w.columnsOfClosedResult(); }, none<KELDOR_ResultSetMetaData>, ""},
    };
}

template <>
States<KELDOR_ParameterMetaData> statesOf() {
    return {
        {"of a prepared insert", StateKind::Live, [](World& w) { return w.prepared(kInsert)->getParameterMetaData(); },
         none<KELDOR_ParameterMetaData>, ""},
        {"without a description", StateKind::Null, [](World& w) { return w.own<KELDOR_ParameterMetaData>(); },
         none<KELDOR_ParameterMetaData>, ""},
        nullHandle<KELDOR_ParameterMetaData>(),
        {std::string(kGivenUpPrefix) + "its statement prepared again, not handed out again", StateKind::GivenUp,
         [](World& w) { return w.parametersOfStatementPreparedAgain(); }, none<KELDOR_ParameterMetaData>, ""},
    };
}

namespace {

// The exported functions that hand out a LOB handle: each takes a host
// type and a buffer that a LOB host type makes a LOB handle of, or (kept
// alive) rewrites the handle to name another LOB.
constexpr const char* kResultGetObject = "KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kResultGetObjectFrom =
    "KELDOR_ResultSet::getObject(int, KELDOR_HostType, void*, long long*, long long, long long*, bool)";
constexpr const char* kRowSetGetObject = "KELDOR_RowSet::getObject(int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kRowSetGetObjectFrom =
    "KELDOR_RowSet::getObject(int, KELDOR_HostType, void*, long long*, long long, long long*, bool)";
constexpr const char* kBindColumn = "KELDOR_ResultSet::bindColumn(unsigned int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kBindColumnWithPosition =
    "KELDOR_ResultSet::bindColumn(unsigned int, KELDOR_HostType, void*, long long*, long long*, long long, bool)";
constexpr const char* kSetKeepAlive = "KELDOR_LOB::setKeepAlive(bool)";
constexpr const char* kOutputGetObject =
    "KELDOR_PreparedStatement::getObject(int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kBindParameter =
    "KELDOR_PreparedStatement::bindParameter(unsigned int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kBindParameterWithScale =
    "KELDOR_PreparedStatement::bindParameter(unsigned int, KELDOR_HostType, void*, long long*, long long, int, int, bool)";
constexpr const char* kBindParameterAddr =
    "KELDOR_PreparedStatement::bindParameterAddr(unsigned int, KELDOR_HostType, void*, long long*, long long, bool)";
constexpr const char* kBindParameterAddrForReplay =
    "KELDOR_PreparedStatement::bindParameterAddrWorkloadReplay(unsigned int, KELDOR_HostType, void*, long long*, long long, "
    "bool, bool)";

using Binding = World::LOBBinding;

// The LOB columns of sweep_lobs and sweep_lob_rows.
struct LOBColumn {
    const char* value;
    int column;
};
constexpr LOBColumn kLOBColumns[] = {{"a BLOB", 2}, {"an NCLOB", 3}, {"a CLOB", 4}};

// The item the maker of the case's LOB named.
KELDOR_ConnectionItem* lobErrors(World& w, KELDOR_LOB*) {
    return w.lobErrors;
}

HandleState<KELDOR_LOB> lobState(std::string name, StateKind kind, const char* source, std::function<KELDOR_LOB*(World&)> make,
                                 bool sweepsEdges = false, std::function<std::string(World&, KELDOR_LOB*)> holds = nullptr) {
    return {std::move(name), kind, std::move(make), lobErrors, "", false, source, sweepsEdges, std::move(holds)};
}

// The LOB make hands out, once step has run on it.
std::function<KELDOR_LOB*(World&)> after(std::function<KELDOR_LOB*(World&)> make,
                                         std::function<void(World&, KELDOR_LOB*)> step) {
    return [make, step](World& w) {
        KELDOR_LOB* lob = make(w);
        step(w, lob);
        return lob;
    };
}

// Everything the handle reads from its start, in pieces of 1000 bytes.
std::string readWhole(KELDOR_LOB& lob, KELDOR_Retcode& rc) {
    std::string read;
    char piece[1001];
    KELDOR_Length got = 0;
    rc = lob.getData(piece, &got, 1000, 1, false);
    while (rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) {
        read.append(piece, static_cast<std::size_t>(got < 0 || got > 1000 ? 1000 : got));
        if (rc == KELDOR_OK) break;
        rc = lob.getData(piece, &got, 1000, false);
    }
    return read;
}

// The handle reads `value` whole, and getLength counts it.
std::function<std::string(World&, KELDOR_LOB*)> reads(std::string value, KELDOR_Length length) {
    return [value, length](World& w, KELDOR_LOB* lob) -> std::string {
        KELDOR_Retcode rc = KELDOR_OK;
        const std::string read = readWhole(*lob, rc);
        const std::string error = w.lobErrors != nullptr ? w.lobErrors->error().getErrorText() : "";
        if (rc != KELDOR_OK) return "the read ended with " + std::to_string(static_cast<int>(rc)) + ": " + error;
        if (read != value) return "read " + std::to_string(read.size()) + " bytes that are not the value's " + std::to_string(value.size());
        if (lob->getLength() != length) return "getLength gave " + std::to_string(lob->getLength()) + ", not " + std::to_string(length);
        return "";
    };
}
std::function<std::string(World&, KELDOR_LOB*)> readsColumn(int column) {
    return reads(World::lobValue(column), static_cast<KELDOR_Length>(World::lobValue(column).size()));
}

// Data written through the handle and the handle closed: the statement's
// row holds it, read back on the same connection.
std::function<std::string(World&, KELDOR_LOB*)> writes(int column) {
    return [column](World& w, KELDOR_LOB* lob) -> std::string {
        char data[] = "0123456789";
        KELDOR_Length length = 10;
        if (lob->putData(data, &length) != KELDOR_OK || lob->close() != KELDOR_OK)
            return std::string("the write failed: ") + w.lastWrite->error().getErrorText();
        static const char* const names[] = {"", "", "b", "c", "d"};
        const std::string select = std::string("SELECT ") + names[column] + " FROM sweep_lob_rows WHERE k = 1";
        KELDOR_ResultSet* rs = w.query(select.c_str(), false, w.lastConnection);
        if (rs == nullptr || rs->next() != KELDOR_OK) return "the row written was not found";
        KELDOR_LOB back;
        KELDOR_Length indicator = 0;
        if (rs->getObject(1, World::lobHostType(column), &back, &indicator, sizeof back, false) != KELDOR_OK)
            return std::string("the row's LOB was not read: ") + rs->error().getErrorText();
        KELDOR_Retcode rc = KELDOR_OK;
        const std::string read = readWhole(back, rc);
        return read == "0123456789" ? "" : "the row holds \"" + read + "\", not what was written";
    };
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& lobSourcesWithoutState() {
    static const std::vector<std::pair<std::string, std::string>> left = {
        {"KELDOR_ReadRowValue(KELDOR_ResultSet&, int, KELDOR_HostType, void*, long long*, long long)",
         "the whole-row read refuses a LOB column (getObject reads it) and converts other columns into plain buffers"},
        {"KELDOR_Statement::getLastInsertedKey(int, KELDOR_HostType, void*, long long*, long long, bool)",
         "not implemented: it refuses every call, whatever the host type, with the not-implemented error"},
    };
    return left;
}

template <>
States<KELDOR_LOB> statesOf() {
    using Step = std::function<void(World&, KELDOR_LOB*)>;
    const auto blob = [](World& w) { return w.lob(2); };
    const auto keptBlob = [](World& w) { return w.keptAliveLOB(2); };
    const auto blobToWrite = [](World& w) { return w.writeLOB(2); };
    const Step readToItsEnd = [](World&, KELDOR_LOB* lob) {
        KELDOR_Retcode rc = KELDOR_OK;
        readWhole(*lob, rc);
    };
    const Step close = [](World&, KELDOR_LOB* lob) { lob->close(); };
    const Step closeItsResult = [](World& w, KELDOR_LOB*) { w.lastResult->close(); };
    const Step closeItsConnection = [](World& w, KELDOR_LOB*) { w.lastConnection->close(); };
    States<KELDOR_LOB> states = {
        lobState("a BLOB of a result row", StateKind::Live, kResultGetObject, blob, false, readsColumn(2)),
        lobState("closed", StateKind::Other, kResultGetObject, after(blob, close)),
        lobState("read to its end", StateKind::Other, kResultGetObject, after(blob, readToItsEnd)),
        lobState("its result closed", StateKind::Other, kResultGetObject, after(blob, closeItsResult)),
        lobState("its row left", StateKind::Other, kResultGetObject,
                 after(blob, [](World& w, KELDOR_LOB*) { w.lastResult->next(); })),
        lobState("its connection closed", StateKind::Other, kResultGetObject,
                 after(
                     [](World& w) {
                         w.lastConnection = w.loggedOn();
                         return w.lob(2, false, false, w.lastConnection);
                     },
                     closeItsConnection)),
        {"never read", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_LOB>(); }, none<KELDOR_LOB>, ""},
        nullHandle<KELDOR_LOB>(),
        lobState(std::string(kGivenUpPrefix) + "its row left, the next row's LOB read", StateKind::GivenUp, kResultGetObject,
                 [](World& w) { return w.lobOfRowLeft(); }),

        // Kept alive: the connection's LOB services read it, past its result.
        lobState("kept alive: read to its end", StateKind::Other, kSetKeepAlive, after(keptBlob, readToItsEnd)),
        lobState("kept alive: closed", StateKind::Other, kSetKeepAlive, after(keptBlob, close)),
        lobState("kept alive: its result closed", StateKind::Other, kSetKeepAlive, after(keptBlob, closeItsResult), false,
                 readsColumn(2)),
        lobState("kept alive: its statement run again", StateKind::Other, kSetKeepAlive,
                 after(keptBlob, [](World& w, KELDOR_LOB*) { w.lastResult->getStatement()->execute(kKeysQuery); }), false,
                 readsColumn(2)),
        lobState("kept alive: its connection closed", StateKind::Other, kSetKeepAlive, after(keptBlob, closeItsConnection)),
        lobState("kept alive: ended by a commit", StateKind::Other, kSetKeepAlive,
                 after(keptBlob, [](World& w, KELDOR_LOB*) { w.lastConnection->commit(); })),
        lobState(std::string(kGivenUpPrefix) + "kept alive and ended by a commit, another kept alive", StateKind::GivenUp,
                 kSetKeepAlive, [](World& w) { return w.lobKeptPastCommit(); }),

        // Output parameters of a procedure call.
        lobState("an NCLOB output parameter", StateKind::Other, kOutputGetObject, [](World& w) { return w.outputLOB(2); }, true,
                 reads(World::outputValue(2), 3000 + 750)),
        lobState("a BLOB output parameter", StateKind::Other, kOutputGetObject, [](World& w) { return w.outputLOB(3); }, true,
                 reads(World::outputValue(3), 3000)),
        lobState("an output parameter read to its end", StateKind::Other, kOutputGetObject,
                 after([](World& w) { return w.outputLOB(3); }, readToItsEnd)),
        lobState("an output parameter closed", StateKind::Other, kOutputGetObject,
                 after([](World& w) { return w.outputLOB(3); }, close)),
        lobState("an output parameter, its connection closed", StateKind::Other, kOutputGetObject,
                 after(
                     [](World& w) {
                         w.lastConnection = w.loggedOn();
                         return w.outputLOB(3, w.lastConnection);
                     },
                     closeItsConnection)),
        lobState("an output parameter, its statement run again", StateKind::Other, kOutputGetObject,
                 after([](World& w) { return w.outputLOB(3); },
                       [](World& w, KELDOR_LOB*) { static_cast<KELDOR_PreparedStatement*>(w.lobErrors)->execute(); })),

        // LOB parameters written after the execution.
        lobState("to write: written and closed", StateKind::Other, kBindParameter,
                 after(blobToWrite,
                       [](World&, KELDOR_LOB* lob) {
                           char data[] = "abc";
                           KELDOR_Length length = 3;
                           lob->putData(data, &length);
                           lob->close();
                       })),
        lobState("to write: its connection closed", StateKind::Other, kBindParameter, after(blobToWrite, closeItsConnection)),
        lobState("to write: its statement run again", StateKind::Other, kBindParameter,
                 after(blobToWrite, [](World& w, KELDOR_LOB*) { w.lastWrite->execute(); })),
        lobState("to write: bound with precision and scale", StateKind::Other, kBindParameterWithScale,
                 [](World& w) { return w.writeLOB(2, Binding::ValueWithScale); }, false, writes(2)),
        lobState("to write: bound by address", StateKind::Other, kBindParameterAddr,
                 [](World& w) { return w.writeLOB(2, Binding::Address); }, false, writes(2)),
        lobState("to write: bound by address for replay", StateKind::Other, kBindParameterAddrForReplay,
                 [](World& w) { return w.writeLOB(2, Binding::AddressForReplay); }, false, writes(2)),
    };
    // Each column type read by each getObject and bindColumn, kept alive
    // by setKeepAlive and by its indicator, and written: the arguments'
    // edges are swept on each type read, kept alive and written.
    for (const LOBColumn& c : kLOBColumns) {
        const int column = c.column;
        const std::string value = c.value;
        if (column != 2)
            states.push_back(lobState(value + " of a result row", StateKind::Other, kResultGetObject,
                                      [column](World& w) { return w.lob(column); }, true, readsColumn(column)));
        states.push_back(lobState(value + " read from a position", StateKind::Other, kResultGetObjectFrom,
                                  [column](World& w) { return w.lob(column, true); }, false, readsColumn(column)));
        states.push_back(lobState(value + " of the row set", StateKind::Other, kRowSetGetObject,
                                  [column](World& w) { return w.lobOfRowSet(column, false); }, false, readsColumn(column)));
        states.push_back(lobState(value + " of the row set read from a position", StateKind::Other, kRowSetGetObjectFrom,
                                  [column](World& w) { return w.lobOfRowSet(column, true); }, false, readsColumn(column)));
        states.push_back(lobState(value + " of a bound column", StateKind::Other, kBindColumn,
                                  [column](World& w) { return w.boundColumnLOB(column, false); }, false, readsColumn(column)));
        states.push_back(lobState(value + " of a bound column with a position", StateKind::Other, kBindColumnWithPosition,
                                  [column](World& w) { return w.boundColumnLOB(column, true); }, false, readsColumn(column)));
        states.push_back(lobState("kept alive: " + value, StateKind::Other, kSetKeepAlive,
                                  [column](World& w) { return w.keptAliveLOB(column); }, true, readsColumn(column)));
        states.push_back(lobState("kept alive by its indicator: " + value, StateKind::Other, kResultGetObject,
                                  [column](World& w) { return w.lob(column, false, true, w.loggedOn()); }, false,
                                  readsColumn(column)));
        states.push_back(lobState("to write: " + value, StateKind::Other, kBindParameter,
                                  [column](World& w) { return w.writeLOB(column); }, true, writes(column)));
    }
    return states;
}

template <>
States<KELDOR_ItabReader> statesOf() {
    return {
        {"a table read", StateKind::Live, [](World& w) { return w.tableReader(); }, itsStatement<KELDOR_ItabReader>, ""},
        {"over no reader", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ItabReader>(nullptr); }, none<KELDOR_ItabReader>, ""},
        excluded<KELDOR_ItabReader>("null handle", "the table reader tests its reader, not the handle: the handle must be live"),
        givenUpWithTheHandle<KELDOR_ItabReader>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_ItabWriter> statesOf() {
    return {
        {"a table write", StateKind::Live, [](World& w) { return w.tableWriter(); }, itsStatement<KELDOR_ItabWriter>, ""},
        {"over no writer", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ItabWriter>(nullptr); }, none<KELDOR_ItabWriter>, ""},
        excluded<KELDOR_ItabWriter>("null handle", "the table writer tests its writer, not the handle: the handle must be live"),
        givenUpWithTheHandle<KELDOR_ItabWriter>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_ResultSetShm> statesOf() {
    return {
        {"a shared-memory read", StateKind::Live, [](World& w) { return w.sharedMemoryResult(); }, itsTableRead<KELDOR_ResultSetShm>, ""},
        {"over no result", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_ResultSetShm>(nullptr); }, none<KELDOR_ResultSetShm>, ""},
        excluded<KELDOR_ResultSetShm>("null handle", "the shared-memory result tests its result, not the handle: the handle must be live"),
        givenUpWithTheHandle<KELDOR_ResultSetShm>("its statement run again", kNextExecution),
    };
}

template <>
States<KELDOR_WorkloadReplayContext> statesOf() {
    return {
        {"of a statement", StateKind::Live, [](World& w) { return w.statement()->getWorkloadReplayContext(); },
         none<KELDOR_WorkloadReplayContext>, ""},
        {"without a context", StateKind::Null, [](World& w) { return w.own<KELDOR_WorkloadReplayContext>(); },
         none<KELDOR_WorkloadReplayContext>, ""},
        nullHandle<KELDOR_WorkloadReplayContext>(),
        givenUpWithTheHandle<KELDOR_WorkloadReplayContext>("its statement released, another made", kLivesWithItsOwner),
    };
}

}  // namespace keldor::exports
