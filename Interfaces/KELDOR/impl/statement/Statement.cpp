// The statement object: construction with its defaults, destruction with
// its result sets, the counters, the packet-level reply hand-over and the
// per-row status of a row array.
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// The row count starts at -1, meaning no count is known yet, so the first count setRowStatus
// receives replaces it instead of being added to it.
Statement::Statement(Connection& connection)
    : ResultSetOwner(connection),
      m_rowstatusarray(connection.allocator()),
      m_rowsaffected(-1),
      m_lastexecautocommit(false),
      m_serverProcessingTime(0),
      m_functioncode(FunctionCode_Nil),
      m_cursorname(connection.allocator()),
      m_resultsettype(KELDOR_Statement::FORWARD_ONLY),
      m_resultsetholdability(KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT),
      m_transactioncount(0),
      m_resultsetconcurrency(KELDOR_Statement::CONCUR_READ_ONLY),
      m_commandinfo_source(KELDOR_StringEncodingType::Ascii, connection.allocator()),
      m_commandinfo_line(0),
      m_commandinfo_state(COMMANDINFO_NOT_SET),
      m_fetchsize(MAX_FETCH_SIZE),
      m_maxrows(0),
      m_resultsets(connection.allocator()),
      m_resultset_index(0) {
    TracedCall call(connection.getEnvironment(), "Statement::Statement");
    connection.getNextCursorName(m_cursorname);
    // The row status array starts with one row, which reads as failed until an execution records
    // something else.
    m_rowstatusarray.push_back(KELDOR_EXECUTE_FAILED);
}

Statement::~Statement() {
    {
        TracedCall call(m_connection->getEnvironment(), "Statement::~Statement");
        // The list holds plain pointers, so its own destructor would free none of the result sets;
        // they have to be destroyed here, while the members are still alive.
        destroyResultSets();
    }
    destroyBatch();
}

// Although the index is kept, the emptied list makes currentResultSet return null for any index.
void Statement::destroyResultSets() {
    for (ResultSet*& resultset : m_resultsets) {
        if (resultset == nullptr) continue;
        // The close works on a live object, so it has to come before the destruction.
        dropResultSet(resultset);
        destroyResultSet(resultset);
        // The loop variable is a reference, so this clears the slot in the list itself, and no
        // dangling pointer stays there while later result sets are closed.
        resultset = nullptr;
    }
    m_resultsets.clear();
}

KELDOR_Retcode Statement::parseResult(ReplyPacket& replypacket, const TranslatorCollection* columnMetaData) {
    if (replypacket.getRawPacket() != nullptr) {
        Communication::Protocol::ReplySegment segment = replypacket.GetFirstSegment();
        if (!segment.isEmpty()) return parseResult(segment, replypacket.m_cstamp, columnMetaData);
    }
    // Reached both without a raw packet and with an empty first segment.
    m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
    return KELDOR_NOT_OK;
}

void Statement::addExecuteStatistic() {
    switch (m_functioncode) {
    case FunctionCode_Insert:
        countEvent(INSERTCOUNT_STMT);
        break;
    case FunctionCode_Delete:
        countEvent(DELETECOUNT_STMT);
        break;
    case FunctionCode_Select:
    case FunctionCode_SelectForUpdate:
        countEvent(SELECTCOUNT_STMT);
        break;
    case FunctionCode_DBProcedureCall:
    case FunctionCode_DBProcedureCallWithResultSet:
        countEvent(CALLDBPROCEDURECOUNT_STMT);
        break;
    default:
        break;
    }
}

// The index is not checked here, so the caller must keep it within the row status array.
void Statement::setRowStatus(long long index, long long rowstatus) {
    int& status = m_rowstatusarray[static_cast<size_t>(index)];
    if (rowstatus == -3) {  // the row failed
        status = KELDOR_EXECUTE_FAILED;
        return;
    }
    if (rowstatus == -2) {  // done, without a count
        status = KELDOR_SUCCESS_NO_INFO;
        ++m_rowsaffected;
        return;
    }
    // Other negative values leave both status and total untouched.
    if (rowstatus < 0) return;
    // A count too large for an int, such as 3000000000, is reported as success without a count,
    // yet the total below still receives it in full.
    status = rowstatus > 2147483647LL ? static_cast<int>(KELDOR_SUCCESS_NO_INFO) : static_cast<int>(rowstatus);
    // From -1, rows counting 3 and then 4 give totals of 3 and 7.
    m_rowsaffected = m_rowsaffected < 0 ? rowstatus : m_rowsaffected + rowstatus;
}

}  // namespace KELDOR
