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
// The result set the case read last (the host of its LOBs and metadata).
template <class C>
KELDOR_ConnectionItem* lastResult(World& w, C*) {
    return w.lastResult;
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

template <>
States<KELDOR_LOB> statesOf() {
    return {
        {"a BLOB of a result row", StateKind::Live, [](World& w) { return w.lob(2); }, lastResult<KELDOR_LOB>, ""},
        {"an NCLOB of a result row", StateKind::Other, [](World& w) { return w.lob(3); }, lastResult<KELDOR_LOB>, ""},
        {"closed", StateKind::Other,
         [](World& w) {
             KELDOR_LOB* lob = w.lob(2);
             lob->close();
             return lob;
         },
         lastResult<KELDOR_LOB>, ""},
        {"its result closed", StateKind::Other,
         [](World& w) {
             KELDOR_LOB* lob = w.lob(2);
             w.lastResult->close();
             return lob;
         },
         lastResult<KELDOR_LOB>, ""},
        {"its row left", StateKind::Other,
         [](World& w) {
             KELDOR_LOB* lob = w.lob(2);
             w.lastResult->next();
             return lob;
         },
         lastResult<KELDOR_LOB>, ""},
        {"never read", StateKind::NoStorage, [](World& w) { return w.own<KELDOR_LOB>(); }, none<KELDOR_LOB>, ""},
        nullHandle<KELDOR_LOB>(),
        {std::string(kGivenUpPrefix) + "its row left, the next row's LOB read", StateKind::GivenUp,
         [](World& w) { return w.lobOfRowLeft(); }, lastResult<KELDOR_LOB>, ""},
        {std::string(kGivenUpPrefix) + "kept alive and ended by a commit, another kept alive", StateKind::GivenUp,
         [](World& w) { return w.lobKeptPastCommit(); },
         [](World& w, KELDOR_LOB*) -> KELDOR_ConnectionItem* { return w.lastConnection; }, ""},
    };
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
