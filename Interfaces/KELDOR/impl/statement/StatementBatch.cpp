// A batch of SQL texts on a plain statement: texts are queued by addBatch
// and executeBatch runs each one directly, in order, gathering one status,
// the row counts, the server times and every failure.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

void releaseBatchText(EncodedString* text, ubxc::allocator& allocator) {
    if (text == nullptr) return;
    text->~EncodedString();
    allocator.deallocate(text);
}

}  // namespace

KELDOR_Retcode Statement::addBatch(const char* sql, long long sqllength, Encoding encoding) {
    TracedCall call(m_connection->getEnvironment(), "Statement::addBatch");
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::ADD BATCH STATEMENT " << currenttime << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl
            << "SQL COMMAND: " << keldor_traceencodedstring{encoding, sql, sqllength, 1000} << ubxc::endl;
    }
    clearError();
    EncodedString* text = nullptr;
    try {
        void* storage = allocator().allocate(sizeof(EncodedString));
        text = new (storage) EncodedString(sqlTravelEncoding(), allocator());
        if (sql == nullptr) {
            releaseBatchText(text, allocator());
            m_error.setRuntimeError(*this, KELDOR_ERR_STRING_CONVERSION);
            return call.result(KELDOR_NOT_OK);
        }
        if (!appendApplicationText(*text, sql, sqllength, encoding)) {
            releaseBatchText(text, allocator());
            return call.result(KELDOR_NOT_OK);
        }
        if (text->containsNul()) {
            releaseBatchText(text, allocator());
            m_error.setRuntimeError(*this, KELDOR_ERR_TEXT_CONTAINS_NUL_S, "SQL command");
            return call.result(KELDOR_NOT_OK);
        }
        // A text held in CESU-8 is never taken for a query (isQuery reads
        // ASCII, UTF-8 and UCS-2 only).
        if (isQuery(*text)) {
            releaseBatchText(text, allocator());
            m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_RESULTSET);
            return call.result(KELDOR_NOT_OK);
        }
        if (m_batchelements == nullptr) {
            void* list = allocator().allocate(sizeof(ubxc::vector<EncodedString*>));
            m_batchelements = new (list) ubxc::vector<EncodedString*>(allocator());
        }
        m_batchelements->push_back(text);
        text = nullptr;
    } catch (const ubxc::bad_alloc&) {
        releaseBatchText(text, allocator());
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    if (setRowArraySize(static_cast<KELDOR_Length>(m_batchelements->size())) != KELDOR_OK) {
        // Reported as not added, so not queued: it must not run with the batch.
        releaseBatchText(m_batchelements->back(), allocator());
        m_batchelements->pop_back();
        if (m_batchelements->empty()) destroyBatch();
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

KELDOR_Retcode Statement::executeBatch() {
    TracedCall call(m_connection->getEnvironment(), "Statement::executeBatch");
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::EXECUTE BATCH DIRECT "
            << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                                  static_cast<uint64_t>(m_cursorname.length()), 1000}
            << " " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "AUTCOMMIT   : " << (m_connection->isAutoCommit() ? "TRUE" : "FALSE") << ubxc::endl;
    }
    // What this call reports is its own, not the last execution's errors.
    clearError();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    clearReconnectState();
    if (m_batchelements == nullptr) return call.result(KELDOR_NO_DATA_FOUND);
    const size_t count = m_batchelements->size();
    if (count == 0) return call.result(KELDOR_NOT_OK);
    // A status of an earlier run no longer holds: a text that this run does
    // not reach (it stops when memory runs out) shows as failed.
    markAllRowsFailed();

    try {
        Error batchError(m_runtime.createSpinlock(allocator()), allocator());
        if (resetResults(true) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
        if (setRowArraySize(static_cast<KELDOR_Length>(count)) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
        WorkloadReplayContext workload;
        int64_t rowTotal = 0;
        int64_t timeTotal = 0;
        bool someSucceeded = false;
        for (size_t i = 0; i < count; ++i) {
            // A text that fails before its request is sent has no figures:
            // those of the text before must not count for it again.
            m_serverProcessingTime = 0;
            m_workloadReplayContext.clear();
            const KELDOR_Retcode rc = execute(*(*m_batchelements)[i], false, false, false);
            // A text answered with warnings only has run: it counts as done,
            // and its warnings stay with the batch's messages.
            if (KELDOR_Succeeded(rc) || rc == KELDOR_NO_DATA_FOUND) {
                someSucceeded = true;
                if (rc == KELDOR_SUCCESS_WITH_INFO) batchError.add(m_error);
                if (m_rowsaffected < 0) {
                    m_rowstatusarray[i] = KELDOR_SUCCESS_NO_INFO;
                } else {
                    m_rowstatusarray[i] = static_cast<int>(m_rowsaffected);
                    rowTotal += m_rowsaffected;
                }
            } else {
                batchError.add(m_error);
                m_rowstatusarray[i] = KELDOR_EXECUTE_FAILED;
                clearError();
            }
            timeTotal = addProcessingTime(timeTotal, m_serverProcessingTime);
            workload += m_workloadReplayContext;
        }
        m_serverProcessingTime = timeTotal;
        m_workloadReplayContext = workload;
        m_rowsaffected = rowTotal;
        if (batchError.getErrorCount() != 0) {
            m_error.assign(batchError);
        } else {
            clearError();
        }
        return call.result(someSucceeded ? KELDOR_OK : KELDOR_NOT_OK);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

KELDOR_Retcode Statement::clearBatch() {
    TracedCall call(m_connection->getEnvironment(), "Statement::clearBatch");
    clearError();
    destroyBatch();
    setRowArraySize(1);
    return call.result(KELDOR_OK);
}

void Statement::destroyBatch() {
    if (m_batchelements == nullptr) return;
    for (EncodedString* text : *m_batchelements) releaseBatchText(text, allocator());
    m_batchelements->~vector();
    allocator().deallocate(m_batchelements);
    m_batchelements = nullptr;
}

void Statement::addServerProcessingTime(int64_t time) {
    m_serverProcessingTime = addProcessingTime(m_serverProcessingTime, time);
}

}  // namespace KELDOR
