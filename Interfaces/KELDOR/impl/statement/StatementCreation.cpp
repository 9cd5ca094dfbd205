// The connection's creation of its plain and prepared statements and the
// release of either.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

template <class S>
S* Connection::newStatementObject(const char* traceName, int counter) {
    TracedCall call(getEnvironment(), traceName);
    {
        MutexScope serialize(m_runtime, serializeLock());
        clearError();
    }
    void* storage = nullptr;
    try {
        storage = allocator().allocate(sizeof(S));
        S* statement = new (storage) S(*this);
        ++m_counter_4[counter];
        return call.result(statement);
    } catch (const ubxc::bad_alloc&) {
        if (storage != nullptr) allocator().deallocate(storage);
        m_error.addMemoryAllocationFailed(1);
        return call.result(static_cast<S*>(nullptr));
    }
}

Statement* Connection::createStatement() {
    return newStatementObject<Statement>("Connection::createStatement", STATEMENTCOUNT_ENV);
}

PreparedStatement* Connection::createPreparedStatement() {
    return newStatementObject<PreparedStatement>("Connection::createPreparedStatement", PREPAREDSTATEMENTCOUNT_ENV);
}

void Connection::releaseStatement(Statement* statement) {
    TracedCall call(getEnvironment(), "Connection::releaseStatement");
    if (statement == nullptr) return;
    uint64_t large[LARGE_COUNTER_COUNT] = {};
    unsigned counts[COUNTER_COUNT] = {};
    statement->submitCounters(large, counts);
    addCounters(large, counts);
    statement->~Statement();
    allocator().deallocate(statement);
}

}  // namespace KELDOR
