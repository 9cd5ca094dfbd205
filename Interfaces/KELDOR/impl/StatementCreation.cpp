// The connection's creation and release of its plain statements.
#include "Interfaces/KELDOR/impl/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/Connection.hpp"
#include "Interfaces/KELDOR/impl/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/Statement.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// Creates statements in memory from the connection's allocator and takes them back. A statement
// from createStatement has to return through releaseStatement, which destroys it and frees its
// memory to that allocator; null is accepted there.
Statement* Connection::createStatement() {
    TracedCall call(m_environment, "Connection::createStatement");
    {
        MutexScope serialize(m_runtime, m_serialize_conn);
        clearError();
    }
    void* storage = nullptr;
    try {
        storage = allocator().allocate(sizeof(Statement));
        Statement* statement = new (storage) Statement(*this);
        ++m_counter_4[STATEMENTCOUNT_ENV];
        return call.result(statement);
    } catch (const ubxc::bad_alloc&) {
        // Storage is set here only if the constructor threw, so the raw memory is freed without a
        // destructor call.
        if (storage != nullptr) allocator().deallocate(storage);
        m_error.addMemoryAllocationFailed(1);
        return call.result(static_cast<Statement*>(nullptr));
    }
}

void Connection::releaseStatement(Statement* statement) {
    TracedCall call(m_environment, "Connection::releaseStatement");
    if (statement == nullptr) return;
    // The counters must be handed over before the destructor ends the statement's life.
    statement->submitCounters(m_counter_8, m_counter_4);
    statement->~Statement();
    allocator().deallocate(statement);
}

}  // namespace KELDOR
