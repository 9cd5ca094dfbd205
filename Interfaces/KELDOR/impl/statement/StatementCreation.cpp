// The connection's creation of its plain statements and the release of
// plain and prepared statements alike.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/statement/StatementObjectCreation.hpp"

namespace KELDOR {

Statement* Connection::createStatement() {
    return newStatementObject<Statement>("Connection::createStatement", STATEMENTCOUNT_ENV);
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
