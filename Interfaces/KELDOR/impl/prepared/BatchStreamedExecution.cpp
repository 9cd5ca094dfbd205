// The streamed array insert of a prepared statement: the same entry checks
// as the packet loop, then every row goes through the statement's array
// execution context, which routes and sends the rows itself.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ext/handle.hpp"

#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"

namespace KELDOR {

KELDOR_Retcode PreparedStatement::executeBatchStreamed() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatchStreamed");
    const long long rowarraysize = getRowArraySize();
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    KELDOR_Retcode opened = KELDOR_OK;
    if (!openBatchExecution(rowarraysize, sqltrace, opened)) return call.result(opened);
    if (!acceptBatchStatement(sqltrace)) return call.result(KELDOR_NOT_OK);
    ubxc::smart_ptr<StatementExecutionContext> context;
    try {
        new (context, allocator()) StatementExecutionContext(this);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_error) {
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode rc = context->processData(true);
    if (rc == KELDOR_NEED_DATA) {
        m_statementcontext = context;
        return call.result(rc);
    }
    if (!KELDOR_Succeeded(rc)) traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(rc);
    return call.result(rc);
}

}  // namespace KELDOR
