// The connection handle's record: its statement list, along which the
// connection collects the counters of its live statements, and the release
// of every statement handle it still lists.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/runtime/LockedProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"

// Keeps the records of a connection's statements in a list and lets the connection reach the
// statements through it. The constructor gives the connection a pointer to the list; the
// ConnectionProfile methods return at once when that pointer is null, and otherwise walk the list
// under its lock and skip records without a statement. Records enter and leave through the locked
// helpers. On destruction the list is emptied, then withdrawn from the connection, and only then
// dismantled.
KELDOR_ConnectionItemStorageForConnection::KELDOR_ConnectionItemStorageForConnection(KELDOR::Connection* connection,
                                                                                     KELDOR_Connection* self)
    : KELDOR_ConnectionItemStorage(connection),
      KELDOR::ConnectionListItem(connection),
      m_statements(&connection->runtime()),
      m_self(self) {
    KELDOR::Runtime& runtime = connection->runtime();
    if (runtime.getConcurrencyModel() == KELDOR::Runtime::CONCURRENCY_MULTI_THREADED)
        KELDOR::createListLock(m_statements, runtime.global_allocator());
    // Comes last, so the connection sees the list only once it has its lock.
    connection->setStatementList(&m_statements);
}

KELDOR_ConnectionItemStorageForConnection::~KELDOR_ConnectionItemStorageForConnection() {
    releaseAllStatements();
    // Withdrawn before the list is dismantled, or a later walk by the connection would run over a
    // dead list.
    if (KELDOR::Connection* owner = getConnection()) owner->setStatementList(nullptr);
    // The runtime comes from the list because the connection may be null here.
    KELDOR::dismantleLocked(m_statements, m_statements.getRuntime()->global_allocator());
}

void KELDOR_ConnectionItemStorageForConnection::appendStatement(KELDOR_StatementStorage& record) {
    KELDOR::appendLocked(m_statements, record);
}

void KELDOR_ConnectionItemStorageForConnection::unlinkStatement(KELDOR_StatementStorage& record) {
    KELDOR::removeLocked(m_statements, record);
}

KELDOR_StatementStorage* KELDOR_ConnectionItemStorageForConnection::takeOldestStatement() {
    return KELDOR::takeFirstLocked(m_statements);
}

// Takes the first record anew on each turn, already unlinked, so no position in the list has to
// survive the destruction of a record.
void KELDOR_ConnectionItemStorageForConnection::releaseAllStatements() {
    KELDOR::Connection* owner = getConnection();
    // The list mutex is not held while a handle is destroyed or a statement
    // released.
    while (KELDOR_StatementStorage* record = takeOldestStatement()) {
        if (record->statementHandle() == nullptr) continue;
        // Read before the handle is destroyed, since the record is not to be used afterwards.
        KELDOR::Statement* statement = record->getStatement();
        void* handle = KELDOR::handles::destroyStatementHandle(*record);
        // Releasing the statement and freeing the handle's memory both go through the connection;
        // without one, the handle is only destroyed.
        if (owner == nullptr) continue;
        owner->releaseStatement(statement);
        owner->getAllocator()->deallocate(handle);
    }
}

namespace KELDOR {

void ConnectionProfile::collectCounters() {
    if (m_statements == nullptr) return;
    uint64_t large[LARGE_COUNTER_COUNT] = {};
    unsigned counts[COUNTER_COUNT] = {};
    {
        // The inner scope drops the list lock before addCounters() runs.
        MutexScope guard(*m_statements->getRuntime(), m_statements->getLock());
        m_statements->forEach([&](KELDOR_StatementStorage& record) {
            if (Statement* statement = record.getStatement()) statement->submitCounters(large, counts);
        });
    }
    addCounters(large, counts);
}

void ConnectionProfile::markStatementsReconnected() {
    if (m_statements == nullptr) return;
    MutexScope guard(*m_statements->getRuntime(), m_statements->getLock());
    m_statements->forEach([](KELDOR_StatementStorage& record) {
        if (Statement* statement = record.getStatement()) statement->onReconnect();
    });
}

void ConnectionProfile::tellStatementsRolledBack() {
    if (m_statements == nullptr) return;
    MutexScope guard(*m_statements->getRuntime(), m_statements->getLock());
    m_statements->forEach([](KELDOR_StatementStorage& record) {
        if (Statement* statement = record.getStatement()) statement->onRollback();
    });
}

} // namespace KELDOR
