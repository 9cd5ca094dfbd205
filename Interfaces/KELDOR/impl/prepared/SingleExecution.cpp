// Single execution of a prepared statement: the physical connection for
// row 0 and a statement id valid there, the checks before sending, the
// Execute request with one row of parameters, the exchange with its bounded
// resend after a re-established session, and the reading of the reply.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/prepared/ExecuteRequestCopy.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedRepeatRule.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/transport/Location.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr int SingleExecutionReconnected = -10108;
constexpr int SingleExecutionConnectionDown = -10807;
constexpr unsigned SingleExecutionInputScale = 64;

bool singleExecutionInput(const Conversion::Translator* translator) {
    return translator != nullptr && (translator->mode() == ParameterMode_input ||
                                     translator->mode() == ParameterMode_inoutput);
}

void singleExecutionTraceReconnect(const PreparedStatement& statement, const char* what) {
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(&statement, TRACE_DISTRIBUTION)) {
        *os << what << currenttime << " [" << static_cast<const void*>(&statement) << "]"
            << ubxc::endl;
    }
}

void singleExecutionTraceSql(ubxc::basic_ostream<char>* os, const EncodedString& sql) {
    if (os == nullptr) return;
    *os << "SQL COMMAND : "
        << traceencodedstring{sql.encoding(), sql.buffer(), static_cast<uint64_t>(sql.length()),
                              static_cast<uint64_t>(sql.length())}
        << ubxc::endl
        << "ENCODING    : " << sql.encoding() << ubxc::endl;
}

// The row status of a single row from the first value of the reply's
// rows-affected part (the server's -3 failed / -2 uncounted swapped); the
// count itself is the reply parser's.
void singleExecutionRowStatus(PreparedStatement& statement, ReplyPacket& reply) {
    const Communication::Protocol::ReplySegment segment = reply.GetFirstSegment();
    if (segment.isEmpty()) return;
    const Part part = segment.FindPart(PartKind_RowsAffected);
    if (part.isEmpty() || part.getArgumentCount() < 1 || !part.holds(0, 4)) return;
    const int value = part.getInt4(0);
    if (value == -3)
        statement.recordRowStatus(0, KELDOR_EXECUTE_FAILED);
    else if (value == -2)
        statement.recordRowStatus(0, KELDOR_SUCCESS_NO_INFO);
    else if (value >= 0)
        statement.recordRowStatus(0, value);
}

// A reply that describes the parameters again replaces the parse
// information's descriptions and translators for the next execution.
KELDOR_Retcode singleExecutionTakeParameterMetaData(ParseInfo& info, ReplyPacket& reply,
                                                    ConnectionItem& item, Error& error) {
    const Communication::Protocol::ReplySegment segment = reply.GetFirstSegment();
    if (segment.isEmpty()) return KELDOR_OK;
    const Part found = segment.FindPart(PartKind_ParameterMetaData);
    if (found.isEmpty()) return KELDOR_OK;
    const ParameterMetadataPart part(found);
    // Every entry is read before the old descriptions are replaced: a
    // malformed one leaves them as they were.
    const int entries = part.getArgumentCount();
    // The vector grows with the entries read: the count is the peer's and
    // is not trusted for a reservation.
    ubxc::vector<Communication::Protocol::ParameterMetaData> descriptions(info.allocator());
    for (int i = 0; i < entries; ++i) {
        Communication::Protocol::ParameterMetaData entry;
        if (!part.getParameterMetaData(i, entry)) {
            error.setRuntimeError(item, KELDOR_ERR_INVALID_REPLYPACKET);
            return KELDOR_NOT_OK;
        }
        descriptions.push_back(entry);
    }
    return info.replaceParameterDescriptions(descriptions, item, error) ? KELDOR_OK : KELDOR_NOT_OK;
}

}  // namespace

// ---------------------------------------------------------------- execute

// What one single execution carries from step to step.
struct PreparedStatement::SingleExecutionRun {
    ubxc::basic_ostream<char>* sqltrace = nullptr;
    int physConnId = 0;
    int execFlags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_DIRECT;
    StatementID statementid;
    // The volume that alone holds the rows of row 0, when routing found
    // one; the request is marked to run there locally only when it goes
    // on that volume's own session.
    unsigned localVolume = UnknownVolume;
    // A warning met on the way (preparing again, choosing the connection
    // again, the exchange, the table or stream data the reply asked for):
    // the result when the reply's own is OK.
    KELDOR_Retcode warning = KELDOR_OK;
    // The warning is the one of preparing again, which the reply's result
    // replaces.
    bool warningFromReprepare = false;
    bool haslobs = false;
    int quibItabParameter = -1;
    bool streamstruncated = false;
    bool autocommit = false;
    bool scrollInsensitive = false;

    void noteWarning() {
        warning = KELDOR_SUCCESS_WITH_INFO;
        warningFromReprepare = false;
    }
};

KELDOR_Retcode PreparedStatement::execute() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::execute");
    RequestHold hold(*m_connection);
    if (ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL)) {
        *sqltrace << ubxc::endl
                  << "::EXECUTE " << (m_connection->isAutoCommit() ? "WITH COMMIT " : "")
                  << traceencodedstring{getCursorNameString().encoding(), getCursorNameString().buffer(),
                                        static_cast<uint64_t>(getCursorNameString().length()), 1000}
                  << " " << currenttime << " [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl;
    }
    // Every error of this call goes into a cleared error object, the
    // connection check's too.
    clearError();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (m_parseinfo == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return call.result(KELDOR_NOT_OK);
    }
    countEvent(EXECUTECOUNT_STMT);
    endLeftDataAtExecution();
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    try {
        restoreRowZeroStatus();
        rc = runSingleExecution();
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        clearLOBs();
        clearWriteLOBs();
        rc = KELDOR_NOT_OK;
    }
    // Row 0 reads as done from before the request goes, and the execute
    // reply's count comes before the LOB data the server may still refuse
    // (the row is then not stored): a failed execution (a refused or
    // unreadable reply, refused LOB data, a failure before or while
    // sending) must not leave it reading as a success.
    if (endsFailed(rc)) failRow(0);
    return call.result(rc);
}

KELDOR_Retcode PreparedStatement::runSingleExecution() {
    SingleExecutionRun run;
    run.sqltrace = get_tracestream(this, TRACE_SQL);
    // An execution that ends before its request goes leaves the transaction
    // record as a failed reply would: it joined its session to the
    // transaction for a request that this call never sends. One that waits
    // for data at execution is no exception: the dialogue chooses a session
    // again and sends a request of its own there. A write transaction open
    // before the execution stays open.
    const bool writeTransactionWasOpen = m_connection->getTransaction().getState() == WRITE_TRANSACTION;
    auto unsent = [this, writeTransactionWasOpen](KELDOR_Retcode rc) {
        m_connection->settleUnsentCommand(writeTransactionWasOpen);
        return rc;
    };
    routeSingleExecution(run);
    if (run.physConnId == 0) return unsent(KELDOR_NOT_OK);
    if (m_parseinfo->isExecDirectOnly()) return executeDirectOnly(run);
    KELDOR_Retcode rc = chooseExecutionStatementID(run);
    if (rc != KELDOR_OK) return unsent(rc);
    rc = checkParametersBeforeSend(run);
    if (rc != KELDOR_OK) return unsent(rc);
    ReplyPacket reply;
    RequestPacket request(allocator());
    RequestSegment segment;
    rc = buildExecuteRequest(run, request, segment);
    if (rc != KELDOR_OK) return unsent(rc);
    bool answered = false;
    rc = exchangeExecuteRequest(run, request, segment, reply, answered);
    if (!answered) return rc;
    rc = readExecuteReply(run, reply);
    if (rc != KELDOR_OK || run.warningFromReprepare) return rc;
    return run.warning;
}

void PreparedStatement::routeSingleExecution(SingleExecutionRun& run) {
    // The volume of row 0 when the table is partitioned, else the
    // connection's own rules.
    if (m_parseinfo->hasPartitioningParameter()) {
        unsigned volumeid = 0xFFFFFFFFu;
        bool localonly = false;
        const ParseInfo::Bindings bindings{m_parameters.empty() ? nullptr : &m_parameters[0], m_parameters.size()};
        if (m_parseinfo->computeVolumeID(volumeid, bindings, 0, static_cast<std::size_t>(m_bindingtype), m_ppbuf,
                                         localonly) == KELDOR_OK) {
            run.physConnId = m_parseinfo->selectPhysicalConnection(volumeid, m_error);
            if (localonly) run.localVolume = volumeid;
            // The session of the row's volume could not join the open
            // transaction (a refused or failed XA start or join, a shortage
            // of memory) and left its error: the execution fails with it.
            // Another session in its place would run the write beside a join
            // the record does not know of, or after a failed start rolled the
            // transaction back, and its success would hide that.
            if (run.physConnId == 0 && m_error) return;
        }
    }
    if (run.physConnId == 0) run.physConnId = m_parseinfo->selectPhysicalConnection(m_error);
}

KELDOR_Retcode PreparedStatement::executeDirectOnly(SingleExecutionRun& run) {
    singleExecutionTraceSql(run.sqltrace, m_parseinfo->getSQL());
    if (resetResults(true, true) != KELDOR_OK) return KELDOR_NOT_OK;
    endLOBHandleWait();
    clearError();
    ReplyPacket reply;
    bool receiveFailed = false;
    const KELDOR_Retcode sent = sendSQL(run.physConnId, m_parseinfo->getSQL(), reply, m_error,
                                        Connection::ExecutionFlags(run.execFlags), receiveFailed, false);
    if (sent == KELDOR_NOT_OK || sent == KELDOR_OVERFLOW) return sent;
    const KELDOR_Retcode parsed = parseResult(reply, nullptr);
    return parsed != KELDOR_OK ? parsed : sent;
}

KELDOR_Retcode PreparedStatement::chooseExecutionStatementID(SingleExecutionRun& run) {
    // Prepared there first when the physical connection has no id yet.
    run.statementid = m_parseinfo->getStatementID(run.physConnId);
    if (run.statementid.m_cstamp == 0) {
        const KELDOR_Retcode prepared = reprepare(run.physConnId, m_error);
        if (prepared == KELDOR_SUCCESS_WITH_INFO) {
            run.warning = KELDOR_SUCCESS_WITH_INFO;
            run.warningFromReprepare = true;
        } else if (prepared != KELDOR_OK) {
            const bool reconnected = m_error.getErrorCode() == SingleExecutionReconnected;
            const bool writeTransaction = m_connection->getTransaction().getState() == WRITE_TRANSACTION;
            if (reconnected && writeTransaction) {
                singleExecutionTraceReconnect(*this,
                                              "::RECONNECT CONTEXT - PreparedStatement::execute - [WRITE TRANS] ");
            }
            if (!reconnected || writeTransaction) return prepared;
        }
        run.statementid = m_parseinfo->getStatementID(run.physConnId);
    }

    singleExecutionTraceSql(run.sqltrace, m_parseinfo->getSQL());
    if (resetResults(true, true) != KELDOR_OK) return KELDOR_NOT_OK;
    endLOBHandleWait();
    const int pending = m_error.getErrorCode();
    if (pending == SingleExecutionConnectionDown) return KELDOR_NOT_OK;
    clearError();
    if (pending == SingleExecutionReconnected) {
        singleExecutionTraceReconnect(*this, "::RECONNECT ERROR CLEARED - PreparedStatement::execute - [REPREPARED] ");
    }

    if (!m_connection->isValidForConnection(run.statementid)) {
        run.physConnId = 0;
        run.warning = selectPhysicalConnectionAndStatementId(run.physConnId, run.statementid, m_error);
        if (!KELDOR_Succeeded(run.warning)) return run.warning;
        run.warningFromReprepare = false;
    }
    if (run.sqltrace != nullptr) *run.sqltrace << "STATEMENTID    : " << run.statementid << ubxc::endl;
    recordRowStatus(0, KELDOR_SUCCESS_NO_INFO);
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::checkParametersBeforeSend(SingleExecutionRun& run) {
    ubxc::basic_ostream<char>* sqltrace = run.sqltrace;
    const unsigned parametercount = m_parseinfo->getParameterCount();
    if (sqltrace != nullptr && m_parseinfo->getInputParameterCount() != 0) {
        *sqltrace << "INPUT PARAMETERS" << ubxc::endl
                  << "APPLICATION" << ubxc::endl
                  << TraceParameterDataHeading << ubxc::endl;
    }
    for (unsigned i = 0; i < parametercount; ++i) {
        const Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(i + 1);
        if (!singleExecutionInput(translator)) continue;
        if (i >= m_parameters.size()) {
            m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(i + 1));
            return KELDOR_NOT_OK;
        }
        const Parameter& parameter = m_parameters[i];
        if (parameter.getLengthIndicator() != nullptr && Parameter::isDataAtExecute(*parameter.getLengthIndicator())) {
            m_status = STATUS_PARAMDATA;
            if (sqltrace != nullptr)
                *sqltrace << TraceParameterData{static_cast<int>(i + 1), &parameter, KELDOR_NEED_DATA, true,
                                                nullptr, nullptr, 0, 0}
                          << ubxc::endl;
            return KELDOR_NEED_DATA;
        }
        if (parameter.isLOBType()) run.haslobs = true;
        if (parameter.getHostType() == KELDOR_HOSTTYPE_QUIB_ITAB) {
            if (run.quibItabParameter != -1) {
                m_error.setRuntimeError(*this, KELDOR_ERR_ONLY_ONE_QUIB_ITAB_SUPPORTED);
                return KELDOR_NOT_OK;
            }
            run.quibItabParameter = static_cast<int>(i);
        }
    }
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::buildExecuteRequest(SingleExecutionRun& run, RequestPacket& request,
                                                      RequestSegment& segment) {
    if (m_connection->getRequestPacket(request, m_error, 0) != KELDOR_OK || request.getRawPacket() == nullptr)
        return KELDOR_NOT_OK;
    run.autocommit = m_connection->isAutoCommit();
    run.scrollInsensitive = requestsScrollInsensitive();
    segment = request.addSegment(MessageType_Execute, run.autocommit, run.scrollInsensitive, *m_connection,
                                 run.physConnId, false);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    // The connection may keep the request on another session (updates not
    // distributed, the volume's session not to be had, a statement
    // prepared again elsewhere): a session that does not hold the rows
    // must not be told to run it on its own data alone.
    if (run.localVolume != UnknownVolume &&
        m_connection->getPhysicalConnections().getConnectionByVolumeID(run.localVolume) == run.physConnId)
        run.execFlags |= Connection::EXECUTE_LOCALONLY;
    if ((run.execFlags & Connection::EXECUTE_LOCALONLY) != 0) segment.setCommandOption(CommandOption_EXECUTE_LOCALLY);
    segment.setCommitImmediately(run.autocommit);
    recordAutocommitOfExecution(run.autocommit);
    if (segment.AddStatementIDPart(run.statementid.m_statementid) != PI_OK) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    if (m_parseinfo->getInputParameterCount() == 0) return KELDOR_OK;
    return addExecuteParameters(run, request, segment);
}

KELDOR_Retcode PreparedStatement::addExecuteParameters(SingleExecutionRun& run, RequestPacket& request,
                                                       RequestSegment& segment) {
    ParametersPart datapart(segment.addParametersPart());
    // A request without its parameters would run the statement with
    // whatever the server makes of the missing values.
    if (datapart.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        recordRowStatus(0, KELDOR_EXECUTE_FAILED);
        return KELDOR_NOT_OK;
    }
    KELDOR_Retcode rc = executeFillDirectData(datapart, run.streamstruncated, run.haslobs, 1, segment, request);
    if (rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW) {
        clearLOBs();
        clearWriteLOBs();
        return rc;
    }
    segment.ClosePart(datapart);
    if (addLOBFlagsPart(request, segment, run.streamstruncated) != KELDOR_OK) {
        clearLOBs();
        clearWriteLOBs();
        return KELDOR_NOT_OK;
    }
    if (run.quibItabParameter != -1) {
        rc = writeItabParameter(request, segment, static_cast<unsigned>(run.quibItabParameter));
        if (rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW) {
            clearLOBs();
            clearWriteLOBs();
            return rc;
        }
    }
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::exchangeExecuteRequest(SingleExecutionRun& run, RequestPacket& request,
                                                         RequestSegment& segment, ReplyPacket& reply,
                                                         bool& answered) {
    // A request the server may not have seen, or one whose repetition
    // changes nothing, goes again on a newly chosen physical connection, a
    // bounded number of times.
    const Connection::ExecutionFlags sendFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED);
    ubxc::vector<unsigned char> keptRequest(allocator());
    for (int pass = 1;; ++pass) {
        request.addStatementContextPart(segment, *m_connection);
        // The reply is received into the request's own buffer, and one
        // cut off half-way has overwritten part of it: a request that may
        // go again after a lost reply is kept aside before it is sent.
        const bool keep = isRepeatableCommand(true);
        if (keep) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(request.getRawPacket());
            keptRequest.clear();
            keptRequest.insert(keptRequest.end(), bytes,
                               bytes + layout::PacketHeaderSize + request.getVarpartLength());
        }
        bool receiveFailed = false;
        const KELDOR_Retcode rc = m_connection->sqlaexecute(run.physConnId, request, reply, sendFlags, m_error,
                                                            receiveFailed, nullptr, false);
        if (rc == KELDOR_SUCCESS_WITH_INFO) run.noteWarning();
        if (KELDOR_Succeeded(rc)) {
            answered = true;
            return KELDOR_OK;
        }
        const bool validPacket = request.getRawPacket() != nullptr;
        const bool reconnected = m_error.getErrorCode() == SingleExecutionReconnected;
        const bool repeatable = isRepeatableCommand(receiveFailed) && (keep || !receiveFailed);
        if (reconnected) {
            if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
                *os << "::RECONNECT CONTEXT - PreparedStatement::execute " << currenttime << ubxc::endl
                    << "  SEND/RECV ERROR: " << (receiveFailed ? "RECV" : "SEND") << ubxc::endl
                    << "  VALID PACKET   : " << (validPacket ? "TRUE" : "FALSE") << ubxc::endl
                    << "  REPEATABLE CMD : " << (repeatable ? "TRUE" : "FALSE") << ubxc::endl;
            }
        }
        if (validPacket && reconnected && repeatable && pass < MAX_EXECUTION_PASSES) {
            Error kept(m_runtime.createSpinlock(allocator()), allocator());
            kept.assign(m_error);
            run.physConnId = 0;
            run.warning = selectPhysicalConnectionAndStatementId(run.physConnId, run.statementid, m_error);
            if (!KELDOR_Succeeded(run.warning)) return run.warning;
            const Communication::Protocol::RequestPacket source(
                keep ? reinterpret_cast<RawPacket*>(keptRequest.data()) : request.getRawPacket());
            if (copyExecuteRequest(*m_connection, run.physConnId, run.statementid, run.autocommit,
                                   run.scrollInsensitive, source, request) != KELDOR_OK) {
                m_error.assign(kept);
                return KELDOR_NOT_OK;
            }
            segment = request.getFirstSegment();
            run.warningFromReprepare = false;
            continue;
        }
        clearLOBs();
        clearWriteLOBs();
        recordRowStatus(0, KELDOR_EXECUTE_FAILED);
        return m_error.getReturnCode();
    }
}

KELDOR_Retcode PreparedStatement::readExecuteReply(SingleExecutionRun& run, ReplyPacket& reply) {
    // The server's numeric overflow is KELDOR_OVERFLOW, as direct execution
    // and data at execution return it.
    if (m_error) return m_error.getReturnCode();
    if (isItabWrite(reply)) {
        const KELDOR_Retcode served = handleItabWrite(run.statementid, reply);
        if (served == KELDOR_SUCCESS_WITH_INFO)
            run.noteWarning();
        else if (served != KELDOR_OK)
            return served;
    }
    if (singleExecutionTakeParameterMetaData(*m_parseinfo, reply, *this, m_error) != KELDOR_OK) return KELDOR_NOT_OK;
    const TranslatorCollection* columns =
        isQueryFunctionCode(m_parseinfo->getFunctionCode()) ? &m_parseinfo->getColumnMetaData() : nullptr;
    const FunctionCodeEnum functioncode = m_parseinfo->getFunctionCode();
    if (functioncode == FunctionCode_DBProcedureCall || functioncode == FunctionCode_DBProcedureCallWithResultSet)
        return readProcedureCallReply(run, reply, columns);
    return readStatementReply(run, reply, columns);
}

KELDOR_Retcode PreparedStatement::readStatementReply(SingleExecutionRun& run, ReplyPacket& reply,
                                                     const TranslatorCollection* columns) {
    KELDOR_Retcode rc = parseResult(reply, columns);
    if (rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) singleExecutionRowStatus(*this, reply);
    if (rc == KELDOR_OK && !answersWithResultSet()) rc = fillOutputParameters(reply);
    // A server that counts the rows only once their LOB data is complete
    // makes an insert look like "no data found" here; its LOB data must
    // still go, and the final count decides. Truncated output parameters
    // leave the LOB data to go as well, and stay the result when it went.
    const bool countFollowsLOBs = rc == KELDOR_NO_DATA_FOUND && !answersWithResultSet();
    if ((rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC || countFollowsLOBs) && (run.streamstruncated || run.haslobs)) {
        const KELDOR_Retcode lobrc = writeLOBsAfterExecute(reply, run.streamstruncated, run.haslobs);
        if (lobrc != KELDOR_OK || (countFollowsLOBs && rowsAffectedCount() != 0)) rc = lobrc;
    }
    if (!run.haslobs) clearWriteLOBs();
    return rc;
}

KELDOR_Retcode PreparedStatement::readProcedureCallReply(SingleExecutionRun& run, ReplyPacket& reply,
                                                         const TranslatorCollection* columns) {
    if (isQUIBStreamPacket(reply)) {
        const KELDOR_Retcode served = handleQUIBStreams(reply);
        if (served == KELDOR_SUCCESS_WITH_INFO)
            run.noteWarning();
        else if (served != KELDOR_OK)
            return served;
    }
    KELDOR_Retcode rc = parseResult(reply, columns);
    if (rc == KELDOR_OK && run.haslobs) {
        m_error.setRuntimeError(*this, KELDOR_ERR_LOB_UNSUPPORTED);
        return KELDOR_NOT_OK;
    }
    if (rc == KELDOR_OK && run.streamstruncated) {
        rc = handleLOBWrite(reply, m_error, true);
        if (rc != KELDOR_OK) return rc;
        rc = parseResult(reply, columns);
        if (rc != KELDOR_OK) return rc;
    }
    if (rc == KELDOR_OK) rc = fillOutputParameters(reply);
    return rc;
}

// ---------------------------------------------------------------- shared steps

KELDOR_Retcode PreparedStatement::performPreExecutionOperations() {
    TracedCall call(m_connection->getEnvironment(),
                    "PreparedStatement::performPreExecutionOperations");
    clearError();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (m_parseinfo == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return call.result(KELDOR_NOT_OK);
    }
    countEvent(EXECUTECOUNT_STMT);
    // As for execute: a dialogue left waiting ends before the reset
    // destroys its LOBs.
    endLeftDataAtExecution();
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    singleExecutionTraceSql(sqltrace, m_parseinfo->getSQL());
    if (resetResults(true, true) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (m_error.getErrorCode() == SingleExecutionConnectionDown) return call.result(KELDOR_NOT_OK);
    clearError();
    try {
        restoreRowZeroStatus();
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    recordRowStatus(0, KELDOR_SUCCESS_NO_INFO);
    if (sqltrace != nullptr && m_parseinfo->getInputParameterCount() != 0) {
        *sqltrace << "INPUT PARAMETERS" << ubxc::endl
                  << "APPLICATION" << ubxc::endl
                  << TraceParameterDataHeading << ubxc::endl;
    }
    return call.result(KELDOR_OK);
}

void PreparedStatement::restoreRowZeroStatus() {
    if (rowStatusCount() == 0) growRowStatuses(1);
}

KELDOR_Retcode PreparedStatement::selectPhysicalConnectionAndStatementId(int& physicalConnectionId,
                                                                         StatementID& statementId,
                                                                         Error& selectError) {
    TracedCall call(m_connection->getEnvironment(),
                    "PreparedStatement::selectPhysicalConnectionAndStatementId");
    // The execution that asked ends here, before its request goes: the
    // transaction record is left as its failed reply would leave it.
    const bool writeTransactionWasOpen = m_connection->getTransaction().getState() == WRITE_TRANSACTION;
    auto unsent = [&](KELDOR_Retcode rc) {
        m_connection->settleUnsentCommand(writeTransactionWasOpen);
        return call.result(rc);
    };
    // At most three reprepares, each on a newly chosen physical connection,
    // while the sessions keep being re-established outside a write transaction.
    for (int failedReprepares = 0;;) {
        physicalConnectionId = m_parseinfo->selectPhysicalConnection(selectError);
        if (physicalConnectionId == 0) return unsent(KELDOR_NOT_OK);
        statementId = m_parseinfo->getStatementID(physicalConnectionId);
        if (statementId.m_cstamp != 0) return call.result(KELDOR_OK);
        const KELDOR_Retcode rc = reprepare(physicalConnectionId, selectError);
        if (KELDOR_Succeeded(rc)) {
            statementId = m_parseinfo->getStatementID(physicalConnectionId);
            if (statementId.m_cstamp == 0) {
                selectError.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
                return unsent(KELDOR_NOT_OK);
            }
            return call.result(rc);
        }
        const bool reconnected = m_error.getErrorCode() == SingleExecutionReconnected ||
                                 selectError.getErrorCode() == SingleExecutionReconnected;
        if (!reconnected || m_connection->getTransaction().getState() == WRITE_TRANSACTION ||
            ++failedReprepares >= 3)
            return unsent(rc);
        singleExecutionTraceReconnect(
            *this,
            "::RECONNECT CONTEXT - PreparedStatement::selectPhysicalConnectionAndStatementId"
            " - [NO WRITE TRANS], REPREPARING... ");
    }
}

bool PreparedStatement::isRepeatableCommand(bool receiveFailed) const {
    const FunctionCodeEnum code =
        m_parseinfo != nullptr ? m_parseinfo->getFunctionCode() : Statement::getFunctionCode();
    return isRepeatablePreparedCommand(*m_connection, code, receiveFailed);
}

KELDOR_Retcode PreparedStatement::copyRequestPacket(int connectionid,
                                                    const StatementID& statementid,
                                                    RequestPacket& requestpacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::copyRequestPacket");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "connectionid=" << connectionid << ubxc::endl
           << "statementid=" << statementid << ubxc::endl;
    const bool scrollInsensitive = requestsScrollInsensitive();
    return call.result(copyExecuteRequest(*m_connection, connectionid, statementid,
                                          m_connection->isAutoCommit(), scrollInsensitive,
                                          requestpacket, requestpacket));
}

KELDOR_Retcode PreparedStatement::copyPart(RequestSegment& segment, Part& part) {
    return copyRequestPart(segment, part);
}

void PreparedStatement::setRowsAffected(ReplySegment& segment, long long begin, long long end) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::setRowsAffected");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "begin=" << begin << ubxc::endl << "end=" << end << ubxc::endl;
    applyRowsAffected(*this, m_error, segment, begin, end);
}

KELDOR_Retcode PreparedStatement::clearParamForReturn(KELDOR_Retcode rc) {
    clearParamData();
    clearWriteLOBs();
    clearReadLOBs();
    invalidateLOBs();
    return rc;
}

// ---------------------------------------------------------------- one row of parameters

KELDOR_Retcode PreparedStatement::executeFillDirectData(ParametersPart& datapart,
                                                        bool& streamstruncated, bool haslobs,
                                                        unsigned int startindex,
                                                        RequestSegment& requestsegment,
                                                        RequestPacket& requestpacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeFillDirectData");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "haslobs=" << (haslobs ? "true" : "false") << ubxc::endl
           << "startindex=" << startindex << ubxc::endl;
    if (datapart.isEmpty()) return call.result(KELDOR_NOT_OK);
    streamstruncated = false;
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    const unsigned parametercount = m_parseinfo->getParameterCount();
    bool dae_register = startindex == 1;
    bool dae_found = false;           // a LOB parameter waiting for its data was passed
    bool lob_found = false;           // a LOB handle value was written into the row
    bool dae_integral_found = false;  // a non-LOB parameter waiting for its data was seen
    auto failRow = [&](KELDOR_Retcode rc) {
        recordRowStatus(0, KELDOR_EXECUTE_FAILED);
        return call.result(rc);
    };
    // A LOB handle and data at execution cannot share a row: the handle's
    // write-LOB exchange and the dialogue would both own the row's LOB data.
    auto refuseDataAtExecute = [&](unsigned index) {
        m_error.setRuntimeError(*this, KELDOR_ERR_DATA_AT_EXECUTE_NOT_ALLOWED_I, static_cast<int>(index));
        return failRow(KELDOR_NOT_OK);
    };
    try {
        for (unsigned i = startindex; i <= parametercount; ++i) {
            Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(i);
            if (!singleExecutionInput(translator)) continue;
            if (i > m_parameters.size()) {
                m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(i));
                return call.result(KELDOR_NOT_OK);
            }
            Parameter& parameter = m_parameters[i - 1];
            if (parameter.getLengthIndicator() != nullptr &&
                Parameter::isDataAtExecute(*parameter.getLengthIndicator())) {
                if (!translator->isLOBType()) dae_integral_found = true;
                if (lob_found) return refuseDataAtExecute(i);
                // The rest of the row comes with the data-at-execution dialogue.
                if (dae_register) {
                    for (unsigned j = i; j <= parametercount && j <= m_parameters.size(); ++j) {
                        const Parameter& later = m_parameters[j - 1];
                        if (j > i && isLOBHandleHostType(later.getHostType())) return refuseDataAtExecute(j);
                        if (later.getLengthIndicator() == nullptr ||
                            !Parameter::isDataAtExecute(*later.getLengthIndicator()))
                            continue;
                        const Conversion::Translator* t =
                            m_parseinfo->getParameterTranslatorDirectly(j);
                        // An output parameter takes no value: its indicator
                        // only receives the length of the result.
                        if (!singleExecutionInput(t)) continue;
                        if (t->isLOBType())
                            m_paramdata.addLOBParameter(j);
                        else
                            m_paramdata.addParameter(j);
                    }
                    dae_register = false;
                }
                // While only LOBs wait, a waiting LOB gets its descriptor and
                // the row goes on; any other waiting value ends the row here.
                if (dae_integral_found) return call.result(KELDOR_OK);
                dae_found = true;
                if (createWriteLOBForFill(*translator, datapart, parameter) != KELDOR_OK)
                    return failRow(KELDOR_NOT_OK);
                parameter.setProcessed(true);
                continue;
            }
            KELDOR_Retcode rc = translator->translateInput(datapart, parameter, *this, 0, 0,
                                                           SingleExecutionInputScale, false);
            while (rc == KELDOR_BUFFER_FULL) {
                // About doubling, up to the largest request the wire carries.
                const uint64_t size = uint64_t(requestpacket.getVarpartSize()) + 32 + 32;
                if (growRequestPacket(requestpacket, requestsegment, datapart, size,
                                      MaxRequestPacketSize, *this, m_error) != KELDOR_OK)
                    return failRow(KELDOR_NOT_OK);
                rc = translator->translateInput(datapart, parameter, *this, 0, 0,
                                                SingleExecutionInputScale, false);
            }
            if (sqltrace != nullptr)
                *sqltrace << TraceParameterData{static_cast<int>(i),
                                                &parameter,
                                                rc,
                                                true,
                                                nullptr,
                                                nullptr,
                                                0,
                                                0}
                          << ubxc::endl;
            if (rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW) return failRow(rc);
            if (isLOBHandleHostType(parameter.getHostType())) {
                if (dae_found) {
                    m_error.setRuntimeError(*this, KELDOR_ERR_LOB_NOT_ALLOWED_I, static_cast<int>(i));
                    return failRow(KELDOR_NOT_OK);
                }
                lob_found = true;
            }
            if (translator->isLOBType() &&
                createWriteLOBForFill(*translator, datapart, parameter) != KELDOR_OK)
                return failRow(KELDOR_NOT_OK);
            parameter.setProcessed(true);
        }
    } catch (const ubxc::bad_alloc&) {
        // A row that found no memory is not sent: it failed, as a row
        // refused for its values does.
        m_error.addMemoryAllocationFailed(1);
        return failRow(KELDOR_NOT_OK);
    }
    datapart.setArgumentCount(1);
    datapart.commitCurrentRow();
    if (!writeLOBs().empty()) {
        // As much LOB data as fits rides behind the row; the rest follows
        // the execute in write-LOB requests.
        const bool stmtCtxPresent =
            !requestsegment.FindPart(Communication::Protocol::PartKind_StatementContext).isEmpty();
        const KELDOR_Retcode lobrc = handleLOBsForExecute(datapart, stmtCtxPresent, false);
        streamstruncated = lobrc == KELDOR_DATA_TRUNC;
        if (lobrc != KELDOR_OK && lobrc != KELDOR_DATA_TRUNC) return call.result(lobrc);
    }
    addSize(DATAWRITESIZE_STMT, datapart.getBufferLength());
    return call.result(KELDOR_OK);
}

}  // namespace KELDOR
