// One batch stream of an array execution (see BatchStream.hpp): execute
// requests of message type 13 for one physical connection, filled row by
// row through the parameter translators, exchanged one at a time.
#include "Interfaces/KELDOR/impl/prepared/BatchStream.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "api/Communication/Protocol/PacketTrace.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

namespace KELDOR {

namespace {

namespace proto = Communication::Protocol;

// send and receive pass the same flags, so both halves of an exchange run under the same rules on
// the connection given by m_clientconnectionid.
constexpr int BATCH_STREAM_EXECUTION_FLAGS = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED;
// Room a request keeps beside the parameters part for its headers and the
// parts the connection puts in front.
constexpr uint64_t BATCH_STREAM_REQUEST_MARGIN = 65536;
// The most bytes one value may take in the request per byte of its host
// value (UCS-2 text becomes up to three bytes of CESU-8 per two), plus the
// field header.
constexpr uint64_t BATCH_STREAM_VALUE_GROWTH = 3;
constexpr uint64_t BATCH_STREAM_FIELD_HEADER = 16;

// The argument count of a parameters or rows-affected part, either field.
int partCount(const proto::Part& part) { return part.isEmpty() ? 0 : part.getArgumentCount(); }

// Whether a rows-affected part claims one value per sent row and holds
// every value it claims.
bool countsEveryRow(const proto::RowsAffectedPart& part, std::size_t sent) {
    // Both tests are needed: for three rows sent, a part that claims 3 but holds 2 values is
    // refused, and so is one that claims 2. A negative claim turns into a huge number in the cast
    // and matches no real row count.
    const int claimed = partCount(part);
    return static_cast<std::size_t>(claimed) == sent && RowStatusCollection::valueCount(part) == claimed;
}

// The character width of a host type whose value is text, 0 for any other.
unsigned textUnit(KELDOR_HostType hosttype) {
    switch (hosttype) {
    case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_CESU8: case KELDOR_HOSTTYPE_OMS_ASCII:
        return 1;
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UTF16_BE:
    case KELDOR_HOSTTYPE_UTF16_LE:
        return 2;
    case KELDOR_HOSTTYPE_UCS4_BE: case KELDOR_HOSTTYPE_UCS4_LE: return 4;
    default: return 0;
    }
}

// The bytes of row `offset`'s host value that its translation reads: a
// text's length follows its indicator as the text inputs take it, whatever
// the bound buffer length; other values are as long as their binding says.
uint64_t hostValueBytes(const Parameter& parameter, KELDOR_Length offset, KELDOR_Length rowsize) {
    const unsigned unit = textUnit(parameter.getHostType());
    KELDOR_Length bytes = 0;
    if (unit == 0) {
        bytes = parameter.datalength(offset, rowsize);
    } else if (Conversion::textInputLength(static_cast<const unsigned char*>(parameter.data(offset, rowsize)),
                                           parameter.getLengthIndicator(offset, rowsize), parameter.getBytesLength(),
                                           parameter.isTerminated(), unit, bytes) != Conversion::TextLength::Ok) {
        bytes = 0;  // the translation refuses the value
    }
    // Lengths of zero or below count as no bytes, so the cast cannot turn a negative length into a
    // huge request size.
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

}  // namespace

// The base class is built first, which makes m_allocator and m_connection usable in the member
// initialisers. Row states live in two collections: m_currentstatus holds the rows of the request
// being filled or exchanged, m_totalstatus those of finished requests.
BatchStream::BatchStream(StatementExecutionContext& context, int clientconnectionid, bool autocommit)
    : ConnectionItem(context.getConnection()),
      m_context(context),
      m_clientconnectionid(clientconnectionid),
      m_requestpacket(*m_allocator),
      m_autocommit(autocommit),
      m_requestmessagetype(proto::MessageType_Nil),
      m_totalstatus(context.getStatement()->runtime(), *m_allocator),
      m_currentstatus(context.getStatement()->runtime(), *m_allocator),
      m_rowerror(context.getStatement()->runtime().createSpinlock(*m_allocator), *m_allocator) {
    // Holding the smart pointer keeps the connection map alive during the lookup. When the
    // connection is not in the map, m_volumeid keeps its initial value.
    ubxc::smart_ptr<ConnectionMap> snapshot = m_connection->getPhysicalConnections().getConnectionsRef();
    if (snapshot) {
        auto found = snapshot->find(m_clientconnectionid);
        if (found != snapshot->end() && found->second) m_volumeid = found->second->getVolumeID();
    }
}

BatchStream::~BatchStream() {
    if (m_overflowdata != nullptr) m_allocator->deallocate(m_overflowdata);
    resetPackets();
}

bool BatchStream::hasRows() const { return !m_parameterdata.isEmpty() && partCount(m_parameterdata) != 0; }

// No request at all does not count as full, so that putRow opens one instead of asking for an
// exchange.
bool BatchStream::isFull() const {
    if (m_parameterdata.isEmpty()) return false;
    return partCount(m_parameterdata) >= m_connection->getMaxNumberOfRecordsInBatch();
}

// Gives up the row being written without touching the committed ones. The bytes of an uncommitted
// row start at the part's buffer length, so with the offsets at zero the next row is written over
// them.
void BatchStream::resetRow() {
    m_parameterdata.m_fielddataoffset = 0;
    m_parameterdata.m_fieldsize = 0;
    m_parameterdata.m_rowOffset = 0;
    m_parameterdata.m_previousrowoffset = 0;
    m_parameterdata.m_previouslength = 0;
}

// Drops the request and the reply together. The request buffer is detached and returned to the
// packet's own allocator, and the segment and parameters part made from that packet are emptied
// with it. hasRows and isFull then answer false.
void BatchStream::resetPackets() {
    if (m_requestpacket.getRawPacket() != nullptr) {
        void* buffer = m_requestpacket.detach();
        if (buffer != nullptr) m_requestpacket.allocator().deallocate(buffer);
    }
    m_replypacket.release();
    m_segment = proto::RequestSegment();
    m_parameterdata = proto::ParametersPart();
}

// Builds an execute request up to an open, empty parameters part, which putRow fills and send
// closes. After the packet is obtained, each failure frees it again, so that a half-built request
// is not taken for a usable one. The callers pass a packetsize of 0 unless a row needs a packet of
// its own size.
KELDOR_Retcode BatchStream::initializeRequest(Error& error, unsigned packetsize) {
    PreparedStatement& statement = *m_context.getStatement();
    if (m_connection->getRequestPacket(m_requestpacket, error, packetsize) != KELDOR_OK) return KELDOR_NOT_OK;
    ParseInfo* parseinfo = statement.getParseInfo();
    if (parseinfo == nullptr) {
        error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        resetPackets();
        return KELDOR_NOT_OK;
    }
    // A zero m_cstamp means that the statement has no usable ID on this connection, so it is
    // prepared there before the request can name it.
    if (parseinfo->getStatementID(m_clientconnectionid).m_cstamp == 0) {
        // Preparing resets the statement's results, and with them the
        // workload figures of the replies this execution has already read.
        const WorkloadReplayContext gathered = statement.workloadReplayFigures();
        const KELDOR_Retcode rc = statement.reprepare(m_clientconnectionid, error);
        statement.addWorkloadReplayFigures(gathered);
        if (rc == KELDOR_SUCCESS_WITH_INFO) {
            // A prepare with warnings prepared the statement: the row goes
            // on, and the warnings go to the statement at the end as a
            // reply's do.
            m_context.addWarnings(error);
            // `error` is the stream's m_rowerror. Warnings left in it would be recorded together
            // with the row's own errors if the row failed later in putRow.
            error.clear();
        } else if (rc != KELDOR_OK) {
            resetPackets();
            return rc;
        }
        // The parse info is fetched again because preparing may have replaced it, and the stamp is
        // tested again because a request without a valid ID could not be executed.
        parseinfo = statement.getParseInfo();
        if (parseinfo == nullptr || parseinfo->getStatementID(m_clientconnectionid).m_cstamp == 0) {
            error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
            resetPackets();
            return KELDOR_NOT_OK;
        }
    }
    const StatementID& id = parseinfo->getStatementID(m_clientconnectionid);
    m_segment = m_requestpacket.addSegment(proto::MessageType_Execute, m_autocommit, false, *m_connection,
                                           m_clientconnectionid, true);
    if (m_segment.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        resetPackets();
        return KELDOR_NOT_OK;
    }
    if (m_context.getExecuteLocally()) m_segment.setCommandOption(proto::CommandOption_EXECUTE_LOCALLY);
    proto::StatementIDPart idpart(m_segment.AddPart(proto::PartKind_StatementID, 0));
    if (idpart.isEmpty() || idpart.addStatementID(id.m_statementid) != proto::PI_OK) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        resetPackets();
        return KELDOR_NOT_OK;
    }
    // The statement ID part is closed before the parameters part is added, since parts follow each
    // other in the segment and the parameters part has to stay open at its end.
    m_segment.ClosePart(idpart);
    m_segment.setCommitImmediately(m_autocommit);
    m_parameterdata = proto::ParametersPart(m_segment.addParametersPart());
    if (m_parameterdata.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        resetPackets();
        return KELDOR_NOT_OK;
    }
    resetRow();
    return KELDOR_OK;
}

// Works out the packet size for a row of about rowbytes bytes, rounded up to 4096 and capped at
// 0x7FFFFFFF. With a current size of 1048576, a row of 2000000 bytes gives 2065536 with the margin
// and 2068480 after rounding.
unsigned BatchStream::retrySize(uint64_t rowbytes) const {
    const uint64_t current = m_requestpacket.capacity() != 0 ? m_requestpacket.capacity() : m_connection->getPacketSize();
    uint64_t wanted = rowbytes + BATCH_STREAM_REQUEST_MARGIN;
    // An estimate no larger than the current size would repeat the same failure, so the size is
    // doubled instead. With a current size of 1048576, a row of 100000 bytes asks for 2097152.
    if (wanted <= current) wanted = current * 2;
    wanted = (wanted + 4095) & ~uint64_t{4095};
    return wanted > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<unsigned>(wanted);
}

// Adds one row to the open request, or opens a request first. Rows and parameters count from 1,
// while the translators take the row from 0. A startindex above 1 comes from continueRow, which
// has already put the values before it back. KELDOR_BUFFER_FULL means that the row is not in the
// request: the request has to be exchanged and the row resumed with continueRow. A row that fails
// is recorded in m_context and leaves the rows before it in place.
KELDOR_Retcode BatchStream::putRow(long long row, unsigned int startindex) {
    TracedCall call(m_connection->getEnvironment(), "BatchStream::putRow");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "row=" << row << ubxc::endl << "startindex=" << startindex << ubxc::endl;
    }
    m_rowerror.clear();
    PreparedStatement& statement = *m_context.getStatement();
    if (!hasRequest()) {
        // A row that did not fit an empty request gets one request sized for it.
        const unsigned size = m_oversizedrow == row ? retrySize(m_oversizedbytes) : 0;
        const KELDOR_Retcode rc = initializeRequest(m_rowerror, size);
        if (rc != KELDOR_OK) return call.result(handleRowError(row, m_rowerror, rc));
    } else if (isFull()) {
        // Index 1 says that no value of this row has been written, so nothing is saved and
        // continueRow starts the row from its first parameter.
        return call.result(handleBufferFull(row, 1));
    }
    ParseInfo& parseinfo = *statement.getParseInfo();
    const unsigned count = parseinfo.getInputParameterCount();
    const KELDOR_Length rowsize = static_cast<KELDOR_Length>(statement.getBindingType());
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    for (unsigned p = startindex; p <= count; ++p) {
        Conversion::Translator* translator = parseinfo.getParameterTranslatorDirectly(p);
        Parameter& parameter = const_cast<Parameter&>(statement.getParameter(p));
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        if (translator == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_PARAMETER_NOT_SET_I, static_cast<int>(p));
        } else if (parameter.opensLOBHandle(row - 1, rowsize)) {
            // A LOB handle is written only after the execution returns: the
            // row would be stored with an empty LOB.
            m_error.setRuntimeError(*this, KELDOR_ERR_LOB_ARRAY_UNSUPPORTED_I, static_cast<int>(p));
        } else {
            rc = translator->translateInput(m_parameterdata, parameter, *this, row - 1, rowsize, 64, false);
        }
        if (rc == KELDOR_BUFFER_FULL) return call.result(handleBufferFull(row, p));
        if (sqltrace != nullptr) {
            *sqltrace << TraceParameterData{static_cast<int>(p), &parameter, rc, true, nullptr, nullptr, row - 1,
                                            rowsize}
                      << ubxc::endl;
        }
        // Other results, such as KELDOR_DATA_TRUNC, let the row go on.
        if (rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW) {
            // The translator reports into this object's m_error. The errors are moved to
            // m_rowerror and m_error is cleared, so that the next row does not inherit them.
            m_rowerror.add(m_error);
            m_error.clear();
            return call.result(handleRowError(row, m_rowerror, rc));
        }
    }
    // When the commit finds no room, all values are already written. With three parameters the
    // index passed is 4, so after the values are restored the resumed loop runs no translation and
    // goes straight to the commit.
    if (m_parameterdata.commitCurrentRow() != proto::PI_OK) return call.result(handleBufferFull(row, count + 1));
    m_parameterdata.setArgumentCount(partCount(m_parameterdata) + 1);
    resetRow();
    // A row enters the status list after its commit, together with the raised argument count.
    // receive compares the server's count with this list, so a row missing from either one would
    // make a good reply look wrong.
    m_currentstatus.addRow(row);
    ++m_processed_rows;
    if (m_oversizedrow == row) m_oversizedrow = 0;
    return call.result(KELDOR_OK);
}

// Handles a row for which the request has no room. If the request already holds rows, the finished
// values of this row are saved and KELDOR_BUFFER_FULL asks the caller for an exchange. If it holds
// none, the row is tried again here and the result is that of putRow. The two methods call each
// other, but m_oversizedrow ends this: the second time the same row fails in an empty request, it
// becomes an error row.
KELDOR_Retcode BatchStream::handleBufferFull(long long row, unsigned int parameterindex) {
    TracedCall call(m_connection->getEnvironment(), "BatchStream::handleBufferFull");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "row=" << row << ubxc::endl << "parameterindex=" << parameterindex << ubxc::endl;
    }
    if (partCount(m_parameterdata) == 0) {
        // Not even an empty request holds the row: exchanging requests
        // without it would never make room. It is put once more, whole, in
        // a request sized for it; when that does not hold it either, it fails.
        resetRow();
        // The small request has to go before putRow is called again, because putRow picks a size
        // for the packet only when it has no request.
        resetPackets();
        if (m_oversizedrow == row) {
            m_oversizedrow = 0;
            m_rowerror.clear();
            m_rowerror.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
            return call.result(handleRowError(row, m_rowerror, KELDOR_NOT_OK));
        }
        m_oversizedrow = row;
        m_oversizedbytes = 0;
        PreparedStatement& statement = *m_context.getStatement();
        const unsigned count = statement.getParseInfo()->getInputParameterCount();
        for (unsigned p = 1; p <= count; ++p) {
            const uint64_t bytes = hostValueBytes(statement.getParameter(p), row - 1,
                                                  static_cast<KELDOR_Length>(statement.getBindingType()));
            // This is a generous estimate and not an exact size: a value of 10000 host bytes is
            // given 30016.
            m_oversizedbytes += bytes * BATCH_STREAM_VALUE_GROWTH + BATCH_STREAM_FIELD_HEADER;
        }
        return call.result(putRow(row, 1));
    }
    m_overflowindex = 0;
    m_overflowsize = 0;
    // With index 1 there is no finished value, so m_overflowindex stays 0. From index 2 on, the
    // values before parameterindex are kept and translation resumes at that parameter.
    if (parameterindex >= 2) {
        m_overflowindex = parameterindex;
        m_overflowsize = m_parameterdata.m_rowOffset;
        if (m_overflowspace < m_overflowsize) {
            if (m_overflowdata != nullptr) m_allocator->deallocate(m_overflowdata);
            // Pointer and size are cleared before the new allocation. If that throws, the
            // destructor does not free the old buffer a second time.
            m_overflowdata = nullptr;
            m_overflowspace = 0;
            m_overflowdata = static_cast<unsigned char*>(m_allocator->allocate(m_overflowsize));
            m_overflowspace = m_overflowsize;
        }
        // The row is not committed, so its bytes start at the part's buffer length. They are
        // copied out now because the exchange ends in resetPackets, which frees the request
        // buffer.
        const unsigned char* rowstart = m_parameterdata.getReadData(m_parameterdata.getBufferLength());
        if (m_overflowsize != 0) std::memcpy(m_overflowdata, rowstart, m_overflowsize);
    }
    resetRow();
    return call.result(KELDOR_BUFFER_FULL);
}

// Resumes, in a new request, the row that handleBufferFull put aside, after the full request has
// been exchanged. Without saved values the row simply starts again. If the rest does not fit
// either, the new request still holds no committed row, so handleBufferFull puts the whole row
// again from parameter 1 in a larger packet.
KELDOR_Retcode BatchStream::continueRow(long long row) {
    TracedCall call(m_connection->getEnvironment(), "BatchStream::continueRow");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "row=" << row << ubxc::endl;
    if (!hasOverflow()) return call.result(putRow(row, 1));
    m_rowerror.clear();
    // The saved leading values need a request with room for them.
    const uint64_t defaultsize = m_connection->getPacketSize();
    // With a default packet of 1048576 bytes, up to 983040 saved bytes go into an ordinary
    // request, and anything above that gets a packet of its own size.
    const unsigned size = m_overflowsize + BATCH_STREAM_REQUEST_MARGIN > defaultsize ? retrySize(m_overflowsize) : 0;
    const KELDOR_Retcode rc = initializeRequest(m_rowerror, size);
    if (rc != KELDOR_OK) {
        // The row is given up, so its saved values must not be put in front of a later row.
        m_overflowindex = 0;
        return call.result(handleRowError(row, m_rowerror, rc));
    }
    if (m_parameterdata.addRawData(m_overflowdata, m_overflowsize) != proto::PI_OK) {
        m_overflowindex = 0;
        m_rowerror.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        return call.result(handleRowError(row, m_rowerror, KELDOR_NOT_OK));
    }
    // resetRow would be wrong here: it also clears m_rowOffset, which tells how many bytes of the
    // open row are already written.
    m_parameterdata.m_fielddataoffset = 0;
    m_parameterdata.m_fieldsize = 0;
    const unsigned p = m_overflowindex;
    // The index is cleared before putRow runs, because putRow may fail to find room again and
    // handleBufferFull then sets the saved state anew.
    m_overflowindex = 0;
    return call.result(putRow(row, p));
}

// Records a row that was not put into a request. It goes to m_context and not to m_currentstatus,
// so it does not disturb the count expected from the server. The request stays usable for the next
// row, and the caller gets back the code it passed in.
KELDOR_Retcode BatchStream::handleRowError(long long row, const Error& error, KELDOR_Retcode rc) {
    m_context.addErrorRow(row, error);
    resetRow();
    return rc;
}

// Marks the open request as the last one of this stream. This has to happen before send, which
// closes the parameters part, and it does nothing when no request is open.
void BatchStream::finish() {
    if (!m_parameterdata.isEmpty()) m_parameterdata.setAttributes(proto::PartAttr_LastPacket);
}

// Closes the request and sends it without waiting for the reply. On success the packet and the row
// list are kept, because receive needs both. On failure the rows of the request take the send
// error, their states are merged and the packets are freed, so no receive is due.
KELDOR_Retcode BatchStream::send() {
    TracedCall call(m_connection->getEnvironment(), "BatchStream::send");
    m_context.updateChunkLength(static_cast<uint32_t>(partCount(m_parameterdata)));
    if (!m_segment.isEmpty() && !m_parameterdata.isEmpty()) m_segment.ClosePart(m_parameterdata);
    // The type is remembered here because receive has to pass it along with the packet when it
    // reads the reply.
    m_requestmessagetype = m_segment.isEmpty() ? proto::MessageType_Nil : m_segment.getMessageType();
    Error sendError(m_context.getStatement()->runtime().createSpinlock(*m_allocator), *m_allocator);
    const KELDOR_Retcode rc = m_connection->sqlasend(m_clientconnectionid, m_requestpacket,
                                                     Connection::ExecutionFlags(BATCH_STREAM_EXECUTION_FLAGS), sendError);
    if (KELDOR_Succeeded(rc)) {
        m_receivepending = true;
        return call.result(rc);
    }
    handlePacketError(rc, sendError);
    mergeRowStatus();
    resetPackets();
    return call.result(KELDOR_NOT_OK);
}

// Reads the reply to the last send and turns it into row states. `abort` is set when the exchange
// failed or the reply cannot be matched to the rows sent. It stays false when the server reports
// errors in a readable reply, although the result is then KELDOR_NOT_OK. Every way out merges the
// row states and frees the packets, leaving the stream ready for a new request.
KELDOR_Retcode BatchStream::receive(bool& abort) {
    TracedCall call(m_connection->getEnvironment(), "BatchStream::receive");
    abort = false;
    PreparedStatement& statement = *m_context.getStatement();
    Error replyError(statement.runtime().createSpinlock(*m_allocator), *m_allocator);
    if (!m_receivepending) {
        replyError.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        handlePacketError(KELDOR_NOT_OK, replyError);
        mergeRowStatus();
        resetPackets();
        abort = true;
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Retcode rc = m_connection->sqlareceive(m_clientconnectionid, m_requestpacket, m_replypacket,
                                                  Connection::ExecutionFlags(BATCH_STREAM_EXECUTION_FLAGS),
                                                  m_requestmessagetype, m_autocommit, replyError);
    // Cleared before the result is looked at, so one successful send allows one receive, whether
    // or not that receive succeeds.
    m_receivepending = false;
    // A reply with warnings only is a usable reply: its rows ran, and the
    // warnings go to the statement at the end. A warning listed before row
    // errors leaves a reply whose failed rows take those errors.
    if (rc == KELDOR_SUCCESS_WITH_INFO) {
        if (!replyError.hasErrorAboveWarning()) m_context.addWarnings(replyError);
        rc = KELDOR_OK;
    }
    if (rc != KELDOR_OK) {
        handlePacketError(rc, replyError);
        mergeRowStatus();
        resetPackets();
        abort = true;
        return call.result(KELDOR_NOT_OK);
    }
    ReplySegment segment(m_replypacket.GetFirstSegment());
    KELDOR_Retcode result = rc;
    if (segment.isEmpty()) {
        replyError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        result = handlePacketError(KELDOR_NOT_OK, replyError);
        abort = true;
    } else {
        statement.addWorkloadReplayFigures(segment);
        // With an error in the reply, the counts are used to tell which rows it hit, and the
        // strict comparison with the rows sent is made only for replies without one.
        const bool failed = replyError.hasErrorAboveWarning();
        bool rowsAffectedSeen = false;
        bool partitionSeen = false;
        for (auto it = segment.begin(); !it.atEnd(); ++it) {
            const proto::Part& part = *it;
            switch (part.getPartKind()) {
            case proto::PartKind_RowsAffected: {
                const proto::RowsAffectedPart values(part);
                rowsAffectedSeen = true;
                if (failed) {
                    m_currentstatus.updateRowsAffected(values, replyError, *this);
                    result = KELDOR_NOT_OK;
                } else if (countsEveryRow(values, m_currentstatus.sentRows())) {
                    m_currentstatus.updateRowsAffected(values);
                    result = KELDOR_OK;
                } else {
                    // The count claimed when it is not the rows sent, else
                    // the values the part holds.
                    const int claimed = partCount(values);
                    // For ten rows sent, a claim of 8 is reported as 8 against 10. A claim of 10
                    // with only 7 values held is reported as 7 against 10, since repeating the
                    // claim would show two equal numbers.
                    const int count = static_cast<size_t>(claimed) != m_currentstatus.sentRows()
                                          ? claimed
                                          : RowStatusCollection::valueCount(values);
                    replyError.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, count,
                                               static_cast<int>(m_currentstatus.sentRows()));
                    result = handlePacketError(KELDOR_NOT_OK, replyError);
                    abort = true;
                }
                break;
            }
            case proto::PartKind_StatementContext:
                break;
            case proto::PartKind_PartitionInformation: {
                proto::PartitionInformationPart info(part);
                // The flag is true for the first partition part of a reply and false for further
                // ones. Once such a part was seen, a table location that comes after it is
                // ignored.
                statement.handlePartitionInformation(info, !partitionSeen);
                partitionSeen = true;
                break;
            }
            case proto::PartKind_TableLocation:
                if (!partitionSeen) statement.handleTableLocation(proto::TableLocationPart(part));
                break;
            default:
                if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_DEBUG))
                    *os << "Unhandled part kind: "
                        << proto::EnumContainer<proto::PartKindEnum>{part.getPartKind()} << ubxc::endl;
                break;
            }
        }
        statement.addServerProcessingTime(serverProcessingTimeOf(segment));
        // This is decided after the loop because the counts may stand behind other parts. Without
        // them nothing tells which rows failed, so the error is applied to the request's rows as a
        // whole.
        if (failed && !rowsAffectedSeen) result = handlePacketError(KELDOR_NOT_OK, replyError);
        if (!failed && !rowsAffectedSeen) {
            // A reply without errors counts the rows it ran; one without
            // the counts was damaged on the way, as one without a segment.
            replyError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
            result = handlePacketError(KELDOR_NOT_OK, replyError);
            abort = true;
        }
    }
    // The packets are released last, as the segment and the parts read above lie in the reply
    // packet.
    mergeRowStatus();
    resetPackets();
    return call.result(result);
}

// Applies one error to the rows of the current request. The code passed in is not used, and the
// result is KELDOR_NOT_OK whatever it was.
KELDOR_Retcode BatchStream::handlePacketError(KELDOR_Retcode, const Error& err) {
    m_currentstatus.expand(err, *this);
    return KELDOR_NOT_OK;
}

// Moves the finished request's rows into the total and empties the current list. Without the
// second step, the rows sent would still include the old ones at the next reply, and its count
// would not match.
void BatchStream::mergeRowStatus() {
    m_totalstatus.merge(m_currentstatus);
    m_currentstatus.forgetRows();
}

// Ends a stream whose current request still has rows without a result, giving them the error for
// rows stopped by an earlier failure. After a completed receive the current list is empty and
// nothing happens.
void BatchStream::abort() {
    if (m_currentstatus.empty()) return;
    Error aborted(m_context.getStatement()->runtime().createSpinlock(*m_allocator), *m_allocator);
    aborted.setRuntimeError(*this, KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR);
    handlePacketError(KELDOR_NOT_OK, aborted);
    mergeRowStatus();
    resetPackets();
}

// Hands out the merged states only, so the last request must have gone through receive, a failed
// send or abort before. Rows refused while filling are not among them, because handleRowError gave
// those to m_context.
void BatchStream::collectStatus(RowStatusCollection::StatusMap& rowinfo, RowStatusCollection::ErrorMap& errors,
                                bool& oomDetected) {
    m_totalstatus.collect(rowinfo, errors, oomDetected);
}

}  // namespace KELDOR
