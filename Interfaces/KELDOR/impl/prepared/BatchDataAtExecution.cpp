// Data at execution in an array execution: the packet loop stopped at a row
// that waits for the application's values and parked its open Execute
// request in the descriptor; nextParameter hands out the waiting row's
// parameters, and after the last one the row is completed and the rows
// after it are filled and sent until the next waiting row or the end.
#include <climits>

#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using Communication::Protocol::ParametersPart;
using Communication::Protocol::RequestSegment;

struct PreparedStatement::OpenBatchRequest {
    explicit OpenBatchRequest(ubxc::allocator& allocator) : packet(allocator) {}
    RequestPacket packet;
    RequestSegment segment;
    ParametersPart datapart;
    int connectionid = 0;
    long long inputcursor = 0;  // the row being filled; the rows before it are complete
    long long firstrecord = 0;  // the first row of the request
    bool streamstruncated = false;
};

namespace {

bool batchLOBParameter(ParseInfo& parseinfo, unsigned number) {
    const Conversion::Translator* translator = parseinfo.getParameterTranslatorDirectly(number);
    return translator != nullptr && translator->isLOBType();
}

bool batchLastInputParameter(ParseInfo& parseinfo, unsigned number) {
    for (unsigned i = number + 1; i <= parseinfo.getParameterCount(); ++i) {
        const Conversion::Translator* translator = parseinfo.getParameterTranslatorDirectly(i);
        if (translator != nullptr && (translator->mode() == Communication::Protocol::ParameterMode_input ||
                                      translator->mode() == Communication::Protocol::ParameterMode_inoutput))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the open request

void PreparedStatement::takeOpenBatchRequest(OpenBatchRequest& open) {
    DataAtExecuteDescriptor& d = m_paramdata;
    if (d.requestpacket.getRawPacket() != nullptr) moveRequestPacket(d.requestpacket, open.packet);
    open.segment = d.requestsegment;
    open.datapart = d.datapart;
    open.connectionid = d.clientconnectionid;
    open.inputcursor = d.inputcursor;
    open.firstrecord = d.firstrecord;
    open.streamstruncated = d.streamstruncated;
    d.requestsegment = RequestSegment();
    d.datapart = ParametersPart();
}

KELDOR_Retcode PreparedStatement::parkOpenBatchRequest(OpenBatchRequest& open, int& parameterindex,
                                                       void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    moveRequestPacket(open.packet, d.requestpacket);
    d.requestsegment = open.segment;
    d.datapart = open.datapart;
    d.clientconnectionid = open.connectionid;
    open.segment = RequestSegment();
    open.datapart = ParametersPart();
    // The fill left STATUS_PARAMDATA_BATCH. The batch form is called
    // directly, not through the dispatcher, which would clear the warnings
    // of the requests sent in this call.
    return nextParameterParamDataBatch(parameterindex, parameterdata);
}

KELDOR_Retcode PreparedStatement::handOutBatchParameter(int& parameterindex, void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    const unsigned number = d.m_parameters[static_cast<size_t>(d.m_index)];
    parameterindex = static_cast<int>(number);
    parameterdata = number <= m_parameters.size()
                        ? m_parameters[number - 1].data(d.inputcursor, static_cast<KELDOR_Length>(m_bindingtype))
                        : nullptr;
    if (d.status != DataAtExecuteDescriptor::EXECUTE || static_cast<unsigned>(d.m_index) != d.m_numintegrals ||
        !batchLOBParameter(*m_parseinfo, number))
        return KELDOR_NEED_DATA;
    // The first LOB value: the row is complete up to its LOB data, which
    // follows the committed row; the LOBs bound directly go first, and one
    // that does not fit sends the request before any piece is put.
    if (commitRowWithLOBData(d.datapart, d.streamstruncated) != KELDOR_OK) return failBatchRequest(KELDOR_NOT_OK);
    if (d.streamstruncated) {
        const KELDOR_Retcode sent = sendWaitingRowForLOBData();
        if (sent != KELDOR_OK) return sent;
    }
    return KELDOR_NEED_DATA;
}

KELDOR_Retcode PreparedStatement::commitRowWithLOBData(ParametersPart& datapart, bool& streamstruncated) {
    datapart.commitCurrentRow();
    for (Conversion::WriteLOB* writelob : writeLOBs()) {
        if (writelob == nullptr || writelob->isFinished() || streamstruncated) continue;
        // A LOB given at execution answers that its data comes from the
        // application; the LOBs after it still go.
        const KELDOR_Retcode rc = writelob->transferStream(datapart, *this, true, true, true);
        if (rc == KELDOR_DATA_TRUNC) {
            streamstruncated = true;
        } else if (rc != KELDOR_OK && rc != KELDOR_NEED_DATA) {
            if (!m_error) m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
            return KELDOR_NOT_OK;
        }
    }
    return KELDOR_OK;
}

// ---------------------------------------------------------------- sending

KELDOR_Retcode PreparedStatement::sendOpenBatchRequest(OpenBatchRequest& open, long long endrow,
                                                       const char* countName) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::sendOpenBatchRequest");
    markBatchRequestRows(open.datapart, open.firstrecord, endrow, getRowArraySize(), open.firstrecord == 0);
    traceBatchArgument(call, countName, open.datapart.getArgumentCount());
    open.segment.ClosePart(open.datapart);
    addSize(DATAWRITESIZE_STMT, open.datapart.getBufferLength());
    bool breakexecution = false;
    KELDOR_Retcode rc = executeBatchSendCommand(open.packet, open.segment, open.connectionid, endrow,
                                                open.firstrecord, open.streamstruncated, breakexecution, true);
    if (rc == KELDOR_SUCCESS_WITH_INFO) {
        // The rows ran: the batch goes on and ends with the warning's result.
        m_dialogueresult = KELDOR_SUCCESS_WITH_INFO;
        rc = KELDOR_OK;
    }
    if (rc != KELDOR_OK) return call.result(failBatchRequest(rc));
    if (m_error && breakexecution) return call.result(failBatchRequest(KELDOR_NOT_OK));
    m_dialogueerrors.add(m_error);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::sendWaitingRowForLOBData() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::sendWaitingRowForLOBData");
    DataAtExecuteDescriptor& d = m_paramdata;
    OpenBatchRequest open(allocator());
    takeOpenBatchRequest(open);
    open.streamstruncated = true;
    d.streamstruncated = true;
    // The reply's evaluation opens the write-LOB stage of the waiting row
    // (descriptor WRITELOB) in the descriptor's request packet.
    const KELDOR_Retcode rc = sendOpenBatchRequest(open, d.inputcursor + 1, "m_paramdata.datapart.getArgumentCount()");
    if (rc != KELDOR_OK) return call.result(rc);
    // Row statuses are final here only when the server reported errors; a
    // server that counts after the LOB data leaves them open.
    const size_t row = static_cast<size_t>(d.inputcursor);
    if (d.status != DataAtExecuteDescriptor::WRITELOB ||
        (m_error && row < rowStatusCount() && rowStatusAt(row) == KELDOR_EXECUTE_FAILED)) {
        // The server refused the waiting row: its LOBs have no locators and
        // the application's data has nowhere to go. The errors of the
        // requests before, this reply's included, stay in front.
        const bool refused = static_cast<bool>(m_error);
        m_error.assign(m_dialogueerrors);
        if (!refused) m_error.setRuntimeError(*this, KELDOR_ERR_MISSING_LOCATOR_ID);
        traceErroneousBatchRows();
        setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
        return call.result(clearParamForReturn(KELDOR_NOT_OK));
    }
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::failBatchFill(const OpenBatchRequest& open) {
    Error failure(runtime().createSpinlock(allocator()), allocator());
    failure.assign(m_error);
    m_error.assign(m_dialogueerrors);
    const long long complete = open.inputcursor > open.firstrecord ? open.inputcursor - open.firstrecord : 0;
    addAbortedRowErrors(*this, m_error, static_cast<uint64_t>(complete));
    m_error.add(failure);
    traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
    return clearParamForReturn(KELDOR_NOT_OK);
}

KELDOR_Retcode PreparedStatement::failBatchRequest(KELDOR_Retcode rc) {
    m_dialogueerrors.add(m_error);
    m_error.assign(m_dialogueerrors);
    traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(rc);
    return clearParamForReturn(rc);
}

KELDOR_Retcode PreparedStatement::failDataAtExecution(KELDOR_Retcode rc) {
    const bool batch = m_status == STATUS_PARAMDATA_BATCH || m_status == STATUS_PUTDATA_BATCH;
    return batch ? failBatchRequest(rc) : clearParamForReturn(rc);
}

void PreparedStatement::keepDialogueWarning() {
    const bool dialogue = m_status == STATUS_PUTDATA || m_status == STATUS_PUTDATA_BATCH;
    if (!dialogue || !m_error.isWarning() || m_error.hasErrorAboveWarning()) return;
    m_dialogueresult = KELDOR_SUCCESS_WITH_INFO;
    m_dialogueerrors.add(m_error);
    m_error.clear();
}

KELDOR_Retcode PreparedStatement::failBatchForMemory() {
    // What the step had put into the error object is incomplete: the
    // shortage stands for it.
    m_error.assign(m_dialogueerrors);
    m_error.addMemoryAllocationFailed(1);
    traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(KELDOR_NOT_OK);
    return clearParamForReturn(KELDOR_NOT_OK);
}

KELDOR_Retcode PreparedStatement::continueBatchRows(OpenBatchRequest& open, bool sendfirst, int& parameterindex,
                                                    void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::continueBatchRows");
    const long long rowarraysize = getRowArraySize();
    const unsigned maxrecords = static_cast<unsigned>(m_connection->getMaxNumberOfRecordsInBatch());
    for (;;) {
        if (sendfirst) {
            const KELDOR_Retcode sent = sendOpenBatchRequest(open, open.inputcursor);
            if (sent != KELDOR_OK) return call.result(sent);
        }
        sendfirst = true;
        if (open.inputcursor >= rowarraysize) break;
        open.firstrecord = open.inputcursor;
        open.streamstruncated = false;
        StatementID statementid;
        open.connectionid = 0;
        const KELDOR_Retcode selected = selectPhysicalConnectionAndStatementId(open.connectionid, statementid, m_error);
        if (selected == KELDOR_SUCCESS_WITH_INFO) m_dialogueresult = KELDOR_SUCCESS_WITH_INFO;
        else if (selected != KELDOR_OK) return call.result(failBatchRequest(selected));
        const KELDOR_Retcode initialised = executeBatchInitPacket(open.packet, statementid, open.segment,
                                                                  open.datapart, false, open.connectionid, m_error);
        if (initialised != KELDOR_OK) return call.result(failBatchRequest(initialised));
        unsigned errorindex = 0;
        const KELDOR_Retcode filled =
            executeBatchFillData(open.packet, open.segment, open.datapart, open.inputcursor, open.firstrecord, 0, 0,
                                 maxrecords, open.streamstruncated, errorindex, m_error);
        if (filled == KELDOR_NEED_DATA)
            return call.result(parkOpenBatchRequest(open, parameterindex, parameterdata));
        if (filled != KELDOR_OK) return call.result(failBatchFill(open));
    }
    // The batch is complete: its result is that of its requests.
    KELDOR_Retcode rc = m_dialogueresult;
    m_error.assign(m_dialogueerrors);
    if (m_error) rc = KELDOR_NOT_OK;
    traceErroneousBatchRows();
    setErrorForEachBatchRowFailed(rc);
    return call.result(clearParamForReturn(rc));
}

// ---------------------------------------------------------------- the waiting row

KELDOR_Retcode PreparedStatement::completeWaitingRowInRequest(int& parameterindex, void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    const unsigned current = d.m_parameters[static_cast<size_t>(d.m_index)];
    // The parameter after the current one (0-based), or 0 when the row
    // needs nothing more in the parameters part.
    const unsigned nextexecindex =
        batchLOBParameter(*m_parseinfo, current) || batchLastInputParameter(*m_parseinfo, current) ? 0 : current;
    OpenBatchRequest open(allocator());
    takeOpenBatchRequest(open);
    // The row's values are all given: the reply of its request is read as
    // that of any row, not as one still waiting for LOB data.
    d.clear();
    if (nextexecindex == 0) {
        // LOB values bound directly in the row ride behind it.
        if (commitRowWithLOBData(open.datapart, open.streamstruncated) != KELDOR_OK)
            return failBatchRequest(KELDOR_NOT_OK);
        ++open.inputcursor;
    }
    if (!open.streamstruncated && (nextexecindex != 0 || open.inputcursor < getRowArraySize())) {
        unsigned errorindex = 0;
        const KELDOR_Retcode filled = executeBatchFillData(
            open.packet, open.segment, open.datapart, open.inputcursor, open.firstrecord, nextexecindex, 0,
            static_cast<unsigned>(m_connection->getMaxNumberOfRecordsInBatch()), open.streamstruncated, errorindex,
            m_error);
        if (filled == KELDOR_NEED_DATA) return parkOpenBatchRequest(open, parameterindex, parameterdata);
        if (filled != KELDOR_OK) return failBatchFill(open);
    }
    return continueBatchRows(open, true, parameterindex, parameterdata);
}

KELDOR_Retcode PreparedStatement::completeWaitingRowAfterWriteLOB(int& parameterindex, void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    Conversion::WriteLOB* writelob = d.lastwritelob;
    ReplyPacket reply;
    bool sent = false;
    if (writelob != nullptr && !writelob->isFinished()) {
        if (d.requestpacket.getRawPacket() == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "lob close but no write lob",
                                    KELDOR_SOURCE_PATH, __LINE__);
            return failBatchRequest(KELDOR_NOT_OK);
        }
        const KELDOR_Retcode ended = d.writelobpart.isEmpty() || d.writelobpart.getBufferLength() == 0
                                         ? writelob->setDataEnd(d.writelobpart, *this)
                                         : writelob->setLastDataForLOBWrite(d.writelobpart);
        if (ended != KELDOR_OK) return failBatchRequest(ended);
        d.requestsegment.ClosePart(d.writelobpart);
        const KELDOR_Retcode rc = sendDataAtExecutionWriteLOB(reply);
        if (!KELDOR_Succeeded(rc)) return failBatchRequest(rc);
        if (rc == KELDOR_SUCCESS_WITH_INFO) m_dialogueresult = KELDOR_SUCCESS_WITH_INFO;
        if (m_error) return failBatchRequest(m_error.getReturnCode());
        sent = true;
    }
    // A server that counts the rows only after their LOB data names them in
    // the last write-LOB reply; one that counted them at once sends none.
    long long claimed = 0, carried = 0;
    if (d.needrowstatus && sent && countRowsAffected(reply.GetFirstSegment(), claimed, carried) && claimed != 0) {
        bool breakexecution = false;
        const KELDOR_Retcode rc =
            evalBatchReply(reply, d.inputcursor + 1, d.firstrecord, false, breakexecution, false);
        if (rc != KELDOR_OK) return failBatchRequest(rc);
        if (m_error && breakexecution) return failBatchRequest(KELDOR_NOT_OK);
    }
    m_dialogueerrors.add(m_error);
    reply.release();
    OpenBatchRequest open(allocator());
    open.inputcursor = d.inputcursor + 1;
    d.clear();
    return continueBatchRows(open, false, parameterindex, parameterdata);
}

// ---------------------------------------------------------------- the application's calls

// A step that runs out of memory may have lost the open request: the
// dialogue cannot go on, so the batch ends instead of staying open.
template <class Step>
KELDOR_Retcode PreparedStatement::runBatchDataStep(TracedCall& call, Step step) {
    try {
        return call.result(step());
    } catch (const ubxc::bad_alloc&) {
        return call.result(failBatchForMemory());
    }
}

KELDOR_Retcode PreparedStatement::nextParameterParamDataBatch(int& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameterParamDataBatch");
    return runBatchDataStep(call, [&] { return nextParameterParamDataBatchStep(parameterindex, parameterdata); });
}

KELDOR_Retcode PreparedStatement::nextParameterPutDataBatch(int& parameterindex, void*& parameterdata) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::nextParameterPutdataDataBatch");
    return runBatchDataStep(call, [&] { return nextParameterPutDataBatchStep(parameterindex, parameterdata); });
}

KELDOR_Retcode PreparedStatement::nextParameterParamDataBatchStep(int& parameterindex, void*& parameterdata) {
    m_status = STATUS_PUTDATA_BATCH;
    const KELDOR_Retcode chosen = chooseFirstParameter(parameterindex);
    if (chosen != KELDOR_OK) return chosen;
    return handOutBatchParameter(parameterindex, parameterdata);
}

KELDOR_Retcode PreparedStatement::nextParameterPutDataBatchStep(int& parameterindex, void*& parameterdata) {
    DataAtExecuteDescriptor& d = m_paramdata;
    unsigned current = 0;
    const KELDOR_Retcode closed = closeServedParameter(true, current);
    if (closed != KELDOR_OK) return closed;

    if (static_cast<size_t>(d.m_index) + 1 == d.m_parameters.size()) {
        if (ubxc::basic_ostream<char>* debug = get_tracestream(this, TRACE_DEBUG)) *debug << "last=true" << ubxc::endl;
        return d.status == DataAtExecuteDescriptor::EXECUTE
                   ? completeWaitingRowInRequest(parameterindex, parameterdata)
                   : completeWaitingRowAfterWriteLOB(parameterindex, parameterdata);
    }
    if (ubxc::basic_ostream<char>* debug = get_tracestream(this, TRACE_DEBUG)) *debug << "last=false" << ubxc::endl;
    const unsigned nextnumber = d.m_parameters[static_cast<size_t>(d.m_index) + 1];
    const bool currentLOB = batchLOBParameter(*m_parseinfo, current);
    const bool nextLOB = batchLOBParameter(*m_parseinfo, nextnumber);
    if (d.status == DataAtExecuteDescriptor::WRITELOB) {
        // The LOB just put ends in its write-LOB request before the next one
        // begins, as in a single row.
        const KELDOR_Retcode sent = writeLOBForLateBinding(true);
        if (sent != KELDOR_OK) return failBatchRequest(sent);
    }
    if (currentLOB || d.status == DataAtExecuteDescriptor::WRITELOB) {
        // From one LOB value to the next: the row's values are all written.
        const KELDOR_Retcode chosen = d.next(parameterindex, m_error, *this);
        if (chosen != KELDOR_OK) return failBatchRequest(chosen == KELDOR_NO_DATA_FOUND ? KELDOR_NOT_OK : chosen);
        return handOutBatchParameter(parameterindex, parameterdata);
    }
    if (nextnumber > m_parameters.size() ||
        !m_parameters[nextnumber - 1].isDataAtExecute(d.inputcursor, static_cast<KELDOR_Length>(m_bindingtype))) {
        // Its indicator changed after execute: the row would be written with
        // a value the application then puts again.
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NO_DATA_EXPECTED);
        return failBatchRequest(KELDOR_NOT_OK);
    }
    // The row goes on up to the next waiting integral value; before the
    // first waiting LOB it is written to its end, the LOBs' descriptors
    // included, so that their data can follow the complete row.
    OpenBatchRequest open(allocator());
    takeOpenBatchRequest(open);
    unsigned errorindex = 0;
    const KELDOR_Retcode filled = executeBatchFillData(
        open.packet, open.segment, open.datapart, open.inputcursor, open.firstrecord, current,
        nextLOB ? UINT_MAX : nextnumber, static_cast<unsigned>(m_connection->getMaxNumberOfRecordsInBatch()),
        open.streamstruncated, errorindex, m_error);
    if (filled == KELDOR_NEED_DATA) return parkOpenBatchRequest(open, parameterindex, parameterdata);
    if (filled != KELDOR_OK) return failBatchFill(open);
    // The fill ended the row without stopping at the next waiting
    // parameter: the rows it wrote are complete, so they are sent and the
    // batch goes on from there rather than asking for data it cannot name.
    d.clear();
    return continueBatchRows(open, true, parameterindex, parameterdata);
}

}  // namespace KELDOR
