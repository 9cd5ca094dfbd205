// Array execution of a prepared statement: the choice between single,
// streamed and packet-loop execution, and the packet loop itself, which
// sends the bound rows in as few Execute requests as the packet and the
// server's row limit allow and keeps one status and one error per row.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// ---- selector
// --------------------------------------------------------------------------------------

KELDOR_Retcode PreparedStatement::executeBatchSelector() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatchSelector");
    RequestHold hold(*m_connection);
    // The errors an execution reports are its own, never an earlier call's.
    clearError();
    clearWorkloadReplayContext();
    const uint32_t inputcount = m_parseinfo != nullptr ? m_parseinfo->getInputParameterCount() : 0;
    if (inputcount > 0 && m_parameters.size() < inputcount) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I,
                                static_cast<int>(m_parameters.size() + 1));
        return call.result(KELDOR_NOT_OK);
    }
    if (!m_connection->isSplitBatchCommands()) return call.result(executeBatch());
    // No row statuses (a table write left none) is the bound row alone.
    const long long rowarraysize = getRowArraySize();
    if (rowarraysize <= 1) return call.result(execute());
    if (m_parseinfo == nullptr || m_parseinfo->hasLOB() ||
        m_parseinfo->getFunctionCode() != Communication::Protocol::FunctionCode_Insert ||
        m_connection->isAutoCommit())
        return call.result(executeBatch());
    if (inputcount == 0) return call.result(executeBatchStreamed());
    // Data at execution in any row keeps the rows in the packet loop, which
    // can stop and wait for the application's data.
    for (uint32_t i = 0; i < inputcount; ++i)
        if (m_parameters[i].isDataAtExecute(0, static_cast<KELDOR_Length>(m_bindingtype)))
            return call.result(executeBatch());
    for (uint32_t i = 0; i < inputcount; ++i)
        for (long long r = 1; r < rowarraysize; ++r)
            if (m_parameters[i].isDataAtExecute(r, static_cast<KELDOR_Length>(m_bindingtype)))
                return call.result(executeBatch());
    return call.result(executeBatchStreamed());
}

// ---- packet loop
// -----------------------------------------------------------------------------------

// The entry of both batch paths: a statement still waiting for LOB data
// refuses; one row is a single execution; otherwise the trace, the rows
// marked failed until their replies say otherwise, the results reset and
// the execute counted. False, with `rc` the call's result, when the call
// ends here.
bool PreparedStatement::openBatchExecution(long long rowarraysize, ubxc::basic_ostream<char>* sqltrace,
                                           KELDOR_Retcode& rc) {
    rc = KELDOR_NOT_OK;
    clearError();
    endLeftDataAtExecution();
    if (m_status == STATUS_KEEP) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        if (rowarraysize > 1) {
            markAllRowsFailed();
            setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        }
        return false;
    }
    if (m_status == STATUS_LOBSCLOSED) clearParameters(false, true);
    if (rowarraysize <= 1) {
        rc = execute();
        return false;
    }
    if (sqltrace != nullptr) {
        *sqltrace << ubxc::endl
                  << "::EXECUTE BATCH " << (m_connection->isAutoCommit() ? "WITH COMMIT " : " ")
                  << traceencodedstring{getCursorNameString().encoding(), getCursorNameString().buffer(),
                                        static_cast<uint64_t>(getCursorNameString().length()), 1000}
                  << " " << currenttime << " [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl
                  << "BATCH SIZE: " << rowarraysize << ubxc::endl;
    }
    markAllRowsFailed();
    if (resetResults(false, true) != KELDOR_OK || assertOpen() != KELDOR_OK) {
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return false;
    }
    if (m_parseinfo == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return false;
    }
    countEvent(EXECUTECOUNT_STMT);
    addExecuteStatistic();
    rc = KELDOR_OK;
    return true;
}

// The statement both batch paths run: its SQL text in the trace, and a
// query or a statement with output parameters refused (every row failed).
bool PreparedStatement::acceptBatchStatement(ubxc::basic_ostream<char>* sqltrace) {
    if (sqltrace != nullptr) {
        const EncodedString& sql = m_parseinfo->getSQL();
        *sqltrace << "SQL COMMAND: "
                  << traceencodedstring{sql.encoding(), sql.buffer(),
                                        static_cast<uint64_t>(sql.length()),
                                        static_cast<uint64_t>(sql.length())}
                  << ubxc::endl;
    }
    if (isQueryFunctionCode(m_parseinfo->getFunctionCode())) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_RESULTSET);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return false;
    }
    clearError();
    if (m_parseinfo->getOutputParameterCount() > 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_OUTPUTPARAM);
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return false;
    }
    return true;
}

KELDOR_Retcode PreparedStatement::executeBatch() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatch");
    RequestHold hold(*m_connection);
    const long long rowarraysize = getRowArraySize();
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    KELDOR_Retcode opened = KELDOR_OK;
    if (!openBatchExecution(rowarraysize, sqltrace, opened)) return call.result(opened);

    int phys_conn_id = 0;
    StatementID statementid;
    const bool writeTransactionWasOpen = m_connection->getTransaction().getState() == WRITE_TRANSACTION;
    KELDOR_Retcode batchrc =
        selectPhysicalConnectionAndStatementId(phys_conn_id, statementid, m_error);
    if (!KELDOR_Succeeded(batchrc)) {
        setErrorForEachBatchRowFailed(batchrc);
        return call.result(batchrc);
    }
    if (sqltrace != nullptr) *sqltrace << "STATEMENT ID: " << statementid << ubxc::endl;
    // A batch that fails before a request goes leaves the transaction record
    // as that request's failed reply would.
    if (!acceptBatchStatement(sqltrace)) {
        m_connection->settleUnsentCommand(writeTransactionWasOpen);
        return call.result(KELDOR_NOT_OK);
    }

    clearServerProcessingTime();
    const bool hasInput = m_parseinfo->getInputParameterCount() > 0;
    const unsigned maxrecords = static_cast<unsigned>(m_connection->getMaxNumberOfRecordsInBatch());
    RequestPacket requestpacket(allocator());
    Communication::Protocol::RequestSegment segment;
    Communication::Protocol::ParametersPart datapart;
    Error converror(runtime().createSpinlock(allocator()), allocator());
    Error collected_error(runtime().createSpinlock(allocator()), allocator());
    long long inputcursor = 0;
    bool breakexecution = false;

    // Every failing way out leaves the collected errors, the trace of the
    // uncounted rows and one error per failed row.
    auto failBatch = [&](KELDOR_Retcode rc, bool withCollected) {
        if (withCollected) m_error.assign(collected_error);
        traceErroneousBatchRows();
        setErrorForEachBatchRowFailed(rc);
        return call.result(rc);
    };
    // A request that fails before it is sent follows requests whose rows
    // the server may have refused: their errors stay in front of its own,
    // so that each failed row keeps the error that belongs to it.
    auto failBeforeSending = [&](KELDOR_Retcode rc) {
        collected_error.add(m_error);
        m_connection->settleUnsentCommand(writeTransactionWasOpen);
        return failBatch(rc, true);
    };

    while (inputcursor < rowarraysize) {
        const long long firstrecord = inputcursor;
        bool lobtruncated = false;
        const KELDOR_Retcode initrc = executeBatchInitPacket(
            requestpacket, statementid, segment, datapart, firstrecord == 0, phys_conn_id, m_error);
        if (initrc == KELDOR_SUCCESS_WITH_INFO)
            batchrc = KELDOR_SUCCESS_WITH_INFO;
        else if (initrc != KELDOR_OK)
            return failBeforeSending(initrc);

        if (hasInput) {
            const long long last_inputcursor = inputcursor;
            unsigned errorindex = 0;
            const KELDOR_Retcode conversion_rc =
                executeBatchFillData(requestpacket, segment, datapart, inputcursor, firstrecord, 0,
                                     0, maxrecords, lobtruncated, errorindex, m_error);
            if (conversion_rc == KELDOR_NEED_DATA) {
                // The open request waits in the data-at-execution state for
                // the application's data.
                moveRequestPacket(requestpacket, m_paramdata.requestpacket);
                m_paramdata.requestsegment = segment;
                m_paramdata.datapart = datapart;
                m_paramdata.clientconnectionid = phys_conn_id;
                m_dialogueresult = batchrc;
                m_dialogueerrors.assign(collected_error);
                traceErroneousBatchRows();
                return call.result(KELDOR_NEED_DATA);
            }
            if (conversion_rc != KELDOR_OK && inputcursor > last_inputcursor) {
                // The complete rows before the failed one still go.
                converror.assign(m_error);
                clearError();
            } else if (conversion_rc != KELDOR_OK) {
                batchrc = conversion_rc;
            }
            if (!KELDOR_Succeeded(batchrc)) {
                clearWriteLOBs();
                return failBeforeSending(batchrc);
            }
            segment.ClosePart(datapart);
        } else {
            // One request per row; the reply's errors must be its own.
            clearError();
            ++inputcursor;
        }
        addSize(DATAWRITESIZE_STMT, datapart.isEmpty() ? 0 : datapart.getBufferLength());

        const KELDOR_Retcode execrc =
            executeBatchSendCommand(requestpacket, segment, phys_conn_id, inputcursor, firstrecord,
                                    lobtruncated, breakexecution, true);
        collected_error.add(m_error);
        if (execrc == KELDOR_SUCCESS_WITH_INFO) {
            batchrc = KELDOR_SUCCESS_WITH_INFO;
        } else if (execrc != KELDOR_OK) {
            if (execrc != KELDOR_NEED_DATA) clearWriteLOBs();
            return failBatch(execrc, true);
        }
        if (converror) {
            collected_error.add(converror);
            return failBatch(KELDOR_NOT_OK, true);
        }
        if (breakexecution) break;
    }
    // Any error fails the batch, also one listed behind a warning.
    if (collected_error.hasErrorAboveWarning()) return failBatch(KELDOR_NOT_OK, true);
    // Each request emptied the error object: the warnings of every request,
    // not only the last one's, stand behind the batch's result.
    m_error.assign(collected_error);
    traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(batchrc);
    return call.result(batchrc);
}

KELDOR_Retcode PreparedStatement::executeBatchInitPacket(
    RequestPacket& requestpacket, const StatementID& statementid,
    Communication::Protocol::RequestSegment& segment,
    Communication::Protocol::ParametersPart& datapart, bool firstpacket, int clientConnectionId,
    Error& error) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatchInitPacket");
    if (m_connection->getRequestPacket(requestpacket, error, 0) != KELDOR_OK)
        return call.result(KELDOR_NOT_OK);
    const bool autocommit = m_connection->isAutoCommit();
    segment = requestpacket.addSegment(Communication::Protocol::MessageType_Execute, autocommit,
                                       requestsScrollInsensitive(),
                                       *m_connection, clientConnectionId, true);
    if (segment.isEmpty() ||
        segment.AddStatementIDPart(statementid.m_statementid) != Communication::Protocol::PI_OK) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    segment.setCommitImmediately(autocommit);
    recordAutocommitOfExecution(autocommit);
    datapart = Communication::Protocol::ParametersPart();
    if (m_parseinfo->getInputParameterCount() == 0) return call.result(KELDOR_OK);
    datapart = Communication::Protocol::ParametersPart(segment.addParametersPart());
    if (datapart.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        return call.result(KELDOR_NOT_OK);
    }
    if (firstpacket) datapart.setAttributes(Communication::Protocol::PartAttr_FirstPacket);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::resizeRequestPacket(
    RequestPacket& packet, Communication::Protocol::RequestSegment& segment,
    Communication::Protocol::Part& part, unsigned int sizeToAdd) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::resizeRequestPacket");
    // A doubling that would pass the largest packet stops at it; once the
    // packet is that large, the growth fails with KELDOR_ERR_PACKET_EXHAUSTED.
    const uint64_t current =
        uint64_t(Communication::Protocol::layout::PacketHeaderSize) + packet.getVarpartSize();
    const uint64_t add = batchPacketGrowth(current, sizeToAdd, MaxRequestPacketSize);
    return call.result(
        growRequestPacket(packet, segment, part, add, MaxRequestPacketSize, *this, m_error));
}

KELDOR_Retcode PreparedStatement::executeBatchSendCommand(
    RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
    int clientConnectionId, long long inputcursor, long long firstrecord, bool lobtruncated,
    bool& breakexecution, bool handlelobwrite) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatchSendCommand");
    traceBatchArgument(call, "inputcursor", inputcursor);
    traceBatchArgument(call, "firstrecord", firstrecord);
    traceBatchArgument(call, "lobtruncated", lobtruncated ? "true" : "false");
    traceBatchArgument(call, "rowsinrequest", inputcursor - firstrecord);
    segment.setCommitImmediately(m_connection->isAutoCommit());
    ReplyPacket replypacket;
    bool receiveFailed = false;
    const KELDOR_Retcode rc =
        m_connection->sqlaexecute(clientConnectionId, requestpacket, replypacket,
                                  Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND +
                                                             Connection::EXECUTE_PREPARED),
                                  m_error, receiveFailed, nullptr, false);
    recordTransactionCount(m_connection->getTransaction().getTransactionCount());
    KELDOR_Retcode result;
    if (KELDOR_Succeeded(rc)) {
        // A reply with warnings only still counts the rows: it is evaluated
        // as any other, and the warning is the result when nothing failed.
        result = evalBatchReply(replypacket, inputcursor, firstrecord, lobtruncated, breakexecution,
                                handlelobwrite);
        if (result == KELDOR_OK) result = rc;
    } else {
        result = clearParamForReturn(KELDOR_NOT_OK);
    }
    replypacket.release();
    return call.result(result);
}

void PreparedStatement::setErrorForEachBatchRowFailed(KELDOR_Retcode rc) {
    padErrorsForFailedRows(*this, m_error, rowStatuses(), rc);
}

void PreparedStatement::traceErroneousBatchRows() {
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        traceRowsWithoutCount(*os, rowStatuses());
}

}  // namespace KELDOR
