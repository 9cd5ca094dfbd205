// LOB parameters of an array execution: the write LOB and descriptor of
// each LOB value while the rows are filled, the LOB data that rides behind
// each row, and the write-LOB exchange that the reply of a request opens
// for the LOB data that did not fit, with the row counts that follow it.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

void batchLOBDestroy(Conversion::WriteLOB* writelob, ubxc::allocator& allocator) {
    if (writelob == nullptr) return;
    writelob->~WriteLOB();
    allocator.deallocate(writelob);
}

}  // namespace

KELDOR_Retcode PreparedStatement::growBatchRequestForFirstRow(
    RequestPacket& requestpacket, Communication::Protocol::RequestSegment& requestsegment,
    Communication::Protocol::ParametersPart& datapart) {
    // About doubling; at the largest packet resizeRequestPacket fails
    // with KELDOR_ERR_PACKET_EXHAUSTED.
    const uint64_t total = uint64_t(Communication::Protocol::layout::PacketHeaderSize) +
                           requestpacket.getVarpartSize();
    return resizeRequestPacket(requestpacket, requestsegment, datapart,
                               static_cast<unsigned>(total < 0xFFFFFFFFu ? total : 0xFFFFFFFFu));
}

KELDOR_Retcode PreparedStatement::batchFillLOBField(
    RequestPacket& requestpacket, Communication::Protocol::RequestSegment& requestsegment,
    Communication::Protocol::ParametersPart& datapart, Conversion::Translator& translator,
    Parameter& parameter, unsigned int index, long long row, bool firstRowOfCall,
    bool descriptorWritten, bool isThisRowLob) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::batchFillLOBField");
    traceBatchArgument(call, "index", index);
    traceBatchArgument(call, "row", row);
    ubxc::allocator& lobAllocator = m_connection->allocator();
    Conversion::WriteLOB* writelob = getWriteLOB(index + 1, row + 1);
    KELDOR_Retcode rc = KELDOR_OK;
    if (writelob != nullptr) {
        // A row continued after its data at execution keeps its descriptor.
        if (descriptorWritten) return call.result(KELDOR_OK);
        for (;;) {
            rc = writelob->putExecuteDescriptor(datapart, *this);
            if (rc != KELDOR_BUFFER_FULL || !firstRowOfCall) break;
            if (growBatchRequestForFirstRow(requestpacket, requestsegment, datapart) != KELDOR_OK)
                return call.result(KELDOR_NOT_OK);
        }
    } else {
        // A descriptor that does not fit the first row of a request would
        // leave the request empty and meet the same row again: the packet
        // grows as it does for values.
        bool bufferfull = false;
        for (;;) {
            writelob = translator.createWriteLOB(datapart, parameter, *this, m_error, row,
                                                 static_cast<KELDOR_Length>(m_bindingtype),
                                                 bufferfull, isThisRowLob);
            if (!bufferfull || !firstRowOfCall) break;
            if (growBatchRequestForFirstRow(requestpacket, requestsegment, datapart) != KELDOR_OK)
                return call.result(KELDOR_NOT_OK);
        }
        if (bufferfull) return call.result(KELDOR_BUFFER_FULL);
        if (writelob == nullptr || m_error) {
            batchLOBDestroy(writelob, lobAllocator);
            if (!m_error) m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        try {
            addWriteLOB(writelob);
        } catch (const ubxc::bad_alloc&) {
            batchLOBDestroy(writelob, lobAllocator);
            m_error.addMemoryAllocationFailed(1);
            return call.result(KELDOR_NOT_OK);
        }
    }
    if (m_error) return call.result(KELDOR_NOT_OK);
    if (rc == KELDOR_BUFFER_FULL) return call.result(KELDOR_BUFFER_FULL);
    return call.result(rc == KELDOR_OK ? KELDOR_OK : KELDOR_NOT_OK);
}

KELDOR_Retcode PreparedStatement::batchFillRowLOBData(Communication::Protocol::ParametersPart& datapart,
                                                      bool& lobtruncated) {
    const KELDOR_Retcode rc = handleLOBsForExecute(datapart, true, true);
    if (rc == KELDOR_DATA_TRUNC) {
        lobtruncated = true;
        return KELDOR_OK;
    }
    // A LOB given at execution sends its data with the application's pieces.
    if (rc == KELDOR_OK || rc == KELDOR_NEED_DATA) return KELDOR_OK;
    if (!m_error) m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode PreparedStatement::writeWaitingRowBatchLOBs(ReplyPacket& replypacket) {
    m_paramdata.status = DataAtExecuteDescriptor::WRITELOB;
    const KELDOR_Retcode rc =
        handleLOBWrite(replypacket, m_paramdata.requestpacket, m_paramdata.requestsegment,
                       m_paramdata.writelobpart, false, false, false);
    if (rc != KELDOR_OK) return clearParamForReturn(KELDOR_NOT_OK);
    m_paramdata.needrowstatus = true;
    return KELDOR_OK;
}

KELDOR_Retcode PreparedStatement::writeCountedBatchLOBs(ReplyPacket& replypacket, long long firstrecord,
                                                        long long endrow, bool serverErrors,
                                                        bool handlelobwrite, int64_t rowsaffectedBefore) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::writeCountedBatchLOBs");
    if (!m_parseinfo->hasLOB()) return call.result(KELDOR_OK);
    if (!m_paramdata.m_parameters.empty()) {
        if (!handlelobwrite) return call.result(KELDOR_OK);
        return call.result(writeWaitingRowBatchLOBs(replypacket));
    }
    KELDOR_Retcode rc;
    if (serverErrors) {
        // The failed rows' errors stay; what the LOB exchange reports on
        // top of them is not the rows' own.
        Error scratch(runtime().createSpinlock(allocator()), allocator());
        rc = handleLOBWrite(replypacket, scratch, true);
    } else {
        rc = handleLOBWrite(replypacket, m_error, false);
    }
    if (replypacket.getRawPacket() != nullptr) {
        Communication::Protocol::ReplySegment segment = replypacket.GetFirstSegment();
        if (!segment.FindPart(Communication::Protocol::PartKind_RowsAffected).isEmpty()) {
            // The counts again, from the reply that ended the LOB data; the
            // rows' affected total counts them once.
            recordRowsAffected(rowsaffectedBefore);
            applyRowsAffected(*this, m_error, segment, firstrecord, endrow);
        }
    }
    return call.result(rc);
}

KELDOR_Retcode PreparedStatement::writeBatchLOBsBeforeCount(ReplyPacket& replypacket, long long inputcursor,
                                                            long long firstrecord, bool& breakexecution,
                                                            bool handlelobwrite) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::writeBatchLOBsBeforeCount");
    if (!m_paramdata.m_parameters.empty()) {
        if (m_parseinfo->hasLOB() && handlelobwrite)
            if (writeWaitingRowBatchLOBs(replypacket) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
        return call.result(KELDOR_OK);
    }
    if (!m_parseinfo->hasLOB()) return call.result(KELDOR_OK);
    // A LOB handle's data comes from the application only after the
    // execute returns, while the server waits for it to count the rows.
    for (size_t i = 0; i < m_parameters.size(); ++i) {
        if (isLOBHandleHostType(m_parameters[i].getHostType())) {
            m_error.setRuntimeError(*this, KELDOR_ERR_LOB_ARRAY_UNSUPPORTED_I, static_cast<int>(i + 1));
            return call.result(clearParamForReturn(KELDOR_NOT_OK));
        }
    }
    bool gotReply = false;
    KELDOR_Retcode rc = handleLOBWrite(replypacket, m_error, false, &gotReply);
    // The reply of the last write-LOB request carries the rows' counts.
    if (rc == KELDOR_OK)
        return call.result(
            evalBatchReply(replypacket, inputcursor, firstrecord, false, breakexecution, handlelobwrite));
    if (gotReply && replypacket.getRawPacket() != nullptr)
        rc = evalBatchReply(replypacket, inputcursor, firstrecord, false, breakexecution, handlelobwrite);
    return call.result(clearParamForReturn(rc));
}

void PreparedStatement::setIdsOfLastRowBinaryLOBs(ReplyPacket& replypacket) {
    for (const Parameter& parameter : m_parameters) {
        if (!parameter.isLastRowLob() || parameter.getHostType() != KELDOR_HOSTTYPE_BINARY) continue;
        if (ubxc::basic_ostream<char>* debug = get_tracestream(this, TRACE_DEBUG))
            *debug << "last row might have been converted to LOB from Binary. try to find locator ids "
                      "in WriteLOBReply and set them to opened WriteLOBs"
                   << ubxc::endl;
        setWriteLOBIdsFromReply(replypacket);
        return;
    }
}

}  // namespace KELDOR
