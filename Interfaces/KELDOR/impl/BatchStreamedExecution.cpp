// The streamed array insert of a prepared statement: the same entry checks
// as the packet loop, then every row goes through the statement's array
// execution context, which routes and sends the rows itself.
#include "Interfaces/KELDOR/impl/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ext/handle.hpp"

#if __has_include("Interfaces/KELDOR/impl/StatementExecutionContext.hpp")
#include "Interfaces/KELDOR/impl/StatementExecutionContext.hpp"
// Defined only when the context's header is in the tree; it selects between the two bodies of
// executeBatch2.
#define KELDOR_BATCH_HAS_EXECUTION_CONTEXT 1
#endif

namespace KELDOR {

// Refusals before the context runs set an error, mark the rows failed and return KELDOR_NOT_OK. A
// one-row array takes execute() instead, and KELDOR_NEED_DATA leaves the batch open with its
// context kept in the statement.
KELDOR_Retcode PreparedStatement::executeBatch2() {
#ifndef KELDOR_BATCH_HAS_EXECUTION_CONTEXT
    // Without the array execution context in the tree the rows take the
    // packet loop, which serves every kind of statement.
    return executeBatch();
#else
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatch2");
    const long long rowarraysize = getRowArraySize();
    // An execution still waiting for data blocks a new one. Row statuses are touched only for real
    // arrays, as a single row has no batch bookkeeping here.
    if (m_status == STATUS_KEEP) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        if (rowarraysize > 1) {
            for (int& status : m_rowstatusarray) status = KELDOR_EXECUTE_FAILED;
            setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        }
        return call.result(KELDOR_NOT_OK);
    }
    // Done ahead of the one-row branch, so both routes start with cleared parameters.
    if (m_status == STATUS_LOBSCLOSED) clearParameters(false, true);
    // Leaves before the trace, the row statuses and the execution counter below, none of which
    // this function applies to a single row.
    if (rowarraysize == 1) return call.result(execute());
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (sqltrace != nullptr) {
        *sqltrace << ubxc::endl
                  << "::EXECUTE BATCH " << (m_connection->m_autocommit ? "WITH COMMIT " : " ")
                  << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                                        static_cast<uint64_t>(m_cursorname.length()), 1000}
                  << " " << currenttime << " [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl
                  << "BATCH SIZE: " << rowarraysize << ubxc::endl;
    }
    // Rows start out as failed, so any early return below already leaves the right statuses
    // behind.
    for (int& status : m_rowstatusarray) status = KELDOR_EXECUTE_FAILED;
    // The order matters: if resetting the results fails, assertOpen is not called at all.
    if (resetResults(false, true) != KELDOR_OK || assertOpen() != KELDOR_OK) {
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    // Has to precede the trace and the function code check, which both dereference m_parseinfo.
    if (m_parseinfo == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    // Counted before the statement kind is checked, so a batch refused below for its result set or
    // output parameters still counts as an execution.
    ++m_counter_4[EXECUTECOUNT_STMT];
    addExecuteStatistic();
    if (sqltrace != nullptr) {
        const EncodedString& sql = m_parseinfo->m_sql;
        *sqltrace << "SQL COMMAND: "
                  << traceencodedstring{sql.encoding(), sql.buffer(),
                                        static_cast<uint64_t>(sql.length()),
                                        static_cast<uint64_t>(sql.length())}
                  << ubxc::endl;
    }
    const Communication::Protocol::FunctionCodeEnum code = m_parseinfo->m_functioncode;
    // Statements that return a result set cannot run as a batch and are refused before anything is
    // sent.
    if (code == Communication::Protocol::FunctionCode_Select ||
        code == Communication::Protocol::FunctionCode_SelectForUpdate ||
        code == Communication::Protocol::FunctionCode_DBProcedureCallWithResultSet) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_RESULTSET);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    // From here on m_error holds only what this execution adds, which the check after the
    // context's construction depends on.
    clearError();
    if (m_parseinfo->m_outputparametercount > 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_OUTPUTPARAM);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    ubxc::smart_ptr<StatementExecutionContext> context;
    try {
        // The smart pointer owns the context, so every return below releases it unless the
        // statement keeps a reference.
        new (context, allocator()) StatementExecutionContext(this);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    // A constructor has no return code, so its failure shows up as an error on the statement.
    if (m_error) {
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode rc = context->processData(true);
    if (rc == KELDOR_NEED_DATA) {
        // Keeps the context alive past this call so the execution can go on once the data arrives;
        // the per-row error handling is skipped, as the batch has not ended.
        m_statementcontext = context;
        return call.result(rc);
    }
    if (rc != KELDOR_OK && rc != KELDOR_SUCCESS_WITH_INFO) traceErroneousBatchRows();
    // Runs for each final return code, success included, and gets the code to tell them apart.
    setErrorForEachBatchRowFailed(rc);
    return call.result(rc);
#endif
}

}  // namespace KELDOR
