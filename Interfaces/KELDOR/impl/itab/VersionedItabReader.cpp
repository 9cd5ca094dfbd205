// The table reader's object, its requests (execute and next chunk, through
// the connection or a shared-memory area) and the dispatch of its reads.
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"

#include <cstring>
#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabCallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// The one error code that lets the client-memory executeItab send its request again. Another
// failure ends the execute at once.
constexpr int itabReaderReconnected = -10108;
// Counts the first try too: failures of tries 1, 2 and 3 may be repeated, while a failure of try 4
// goes back to the caller.
constexpr int itabReaderMaxExecutions = 4;

// An area too small for the chunk metadata could take no reply: refused
// before the query runs, which would leave its cursor open on the server
// once for every further try. The error is the one a reply would meet.
bool itabReaderAreaHoldsMetadata(PreparedStatement& statement, const FdaShmDescriptor_v0_0& area) {
    if (ItabChunkLanding::holdsChunkMetadata(area.shmSize)) return true;
    statement.statementError().setRuntimeError(statement, KELDOR_ERR_ITAB_ASSERTION_ERROR_S,
                                               "Data size exceeds shared memory size");
    return false;
}

// The 24-byte shared-memory part of a request.
ItabShmData itabReaderShmData(const FdaShmDescriptor_v0_0& shmDesc, bool isLocalOperation) {
    // Both branches set the same four fields, so the part has the same shape for either transport.
    ItabShmData data{};
    if (isLocalOperation) {
        data.transportType = TRANSPORT_SHM;
        data.shmId = shmDesc.shmId;
        data.shmLength = shmDesc.shmSize;
        data.shmOffset = shmDesc.shmOffset;
    } else {
        data.transportType = TRANSPORT_SOCK;
        // Over the socket there is no segment the server could attach to, so the id is -1 and the
        // offset 0. The length is still the real size of the area.
        data.shmId = -1;
        data.shmLength = shmDesc.shmSize;
        data.shmOffset = 0;
    }
    return data;
}

// False means the part could not be added, filled or closed. The callers answer it with an
// invalid-packet error and do not send the request.
bool itabReaderAddShmPart(RequestSegment& segment, const FdaShmDescriptor_v0_0& shmDesc, bool isLocalOperation) {
    ItabShmPart part(segment.addPart(PartKind_Itab_SHM));
    if (part.isEmpty()) return false;
    const ItabShmData data = itabReaderShmData(shmDesc, isLocalOperation);
    if (part.setShmData(data) != PI_OK) return false;
    part.setArgumentCount(1);
    return segment.ClosePart(part) == PI_OK;
}

// lsize, bsize, sref, xsref, bref, fcnt, target field count, the fields.
bool itabReaderAddTableMetadataPart(RequestSegment& segment, const FdaItabDescriptor_v0_0& metadata,
                                    uint32_t targetFields) {
    ItabMetadataPart part(segment.addPart(PartKind_Itab_Metadata));
    if (part.isEmpty()) return false;
    // The count travels in 2 bytes, the same width as fcnt just before it.
    const uint16_t targets = static_cast<uint16_t>(targetFields);
    // Each field entry takes 16 bytes. With fcnt 3 the list is 48 bytes after the fixed
    // 4+4+8+8+8+2+2 = 36 bytes, 84 in all.
    const unsigned fieldBytes = 16u * metadata.fcnt;
    // The order of the calls is the order of the bytes in the part, and the lengths are the widths
    // sent, so neither can change without changing the message. The chain stops at the first value
    // that does not fit.
    bool ok = part.AddData(&metadata.lsize, 4) == PI_OK && part.AddData(&metadata.bsize, 4) == PI_OK &&
              part.AddData(&metadata.initial_sref, 8) == PI_OK &&
              part.AddData(&metadata.initial_xsref, 8) == PI_OK &&
              part.AddData(&metadata.initial_bref, 8) == PI_OK && part.AddData(&metadata.fcnt, 2) == PI_OK &&
              part.AddData(&targets, 2) == PI_OK;
    // A table without fields sends no list, and then flist may be null. With a nonzero fcnt a null
    // list fails the part instead of being read.
    if (ok && fieldBytes != 0) ok = metadata.flist != nullptr && part.AddData(metadata.flist, fieldBytes) == PI_OK;
    if (!ok) return false;
    part.setArgumentCount(1);
    return segment.ClosePart(part) == PI_OK;
}

}  // namespace

// ---------------------------------------------------------------- object

template <typename V>
VersionedItabReader<V>::VersionedItabReader(PreparedStatement& statement, bool hasLobs, bool isLocalOperation,
                                            V* fdaParamData)
    : ItabReader(statement.getConnection(), statement.runtime(), statement.allocator()),
      m_statement(statement),
      m_itabMetadata(nullptr),
      m_fdaParamData(fdaParamData),
      m_resultmetadata(nullptr),
      m_resultsetid(nullptr),
      m_initialTargetFieldsCount(0),
      m_fetchedSize(0),
      m_isLocalOperation(isLocalOperation),
      m_hasLobs(hasLobs),
      m_state(INITIAL),
      m_hasWorkloadReplayResultHash(false),
      m_wrctxResultHash(statement.allocator()),
      m_serverProcessingTime(0) {
    // Built by placement new in memory of the statement's allocator, so a plain delete must not be
    // used on it: the destructor ends the object and returns the memory in two steps.
    m_resultsetid = new (statement.allocator().allocate(sizeof(ResultSetID))) ResultSetID();
}

// Delegates to the parameter-data constructor with a null pointer, which sets up the shared
// members, and then fills in the two values that only this form has. m_fdaParamData stays null for
// the whole life of such a reader.
template <typename V>
VersionedItabReader<V>::VersionedItabReader(PreparedStatement& statement, FdaItabDescriptor_v0_0& itabMetadata,
                                            unsigned int initialTargetFieldCount, bool hasLobs,
                                            bool isLocalOperation)
    : VersionedItabReader(statement, hasLobs, isLocalOperation, static_cast<V*>(nullptr)) {
    m_itabMetadata = &itabMetadata;
    m_initialTargetFieldsCount = initialTargetFieldCount;
}

// Sends nothing to the server itself: the cursor is closed in close(), which needs m_resultsetid
// and so has to run before this. The memory goes back through m_statement, so the statement must
// outlive the reader.
template <typename V>
VersionedItabReader<V>::~VersionedItabReader() {
    m_resultsetid->~ResultSetID();
    m_statement.allocator().deallocate(m_resultsetid);
    m_fdaParamData = nullptr;
}

// The branch is chosen at compile time because V may be int, which has no shm_descr member: with
// an ordinary if the int reader would not compile.
template <typename V>
FdaShmDescriptor_v0_0* VersionedItabReader<V>::parameterArea() const {
    if constexpr (HasParamData) {
        return m_fdaParamData != nullptr ? m_fdaParamData->shm_descr : nullptr;
    } else {
        return nullptr;
    }
}

// After close() the parameter-data reader gets null here, and its shared-memory read is refused if
// it still has to execute. The descriptor reader keeps its table, as close() does not touch
// m_itabMetadata.
template <typename V>
FdaItabDescriptor_v0_0* VersionedItabReader<V>::tableDescriptor() const {
    if constexpr (HasParamData) {
        return m_fdaParamData != nullptr ? m_fdaParamData->itab_descr : nullptr;
    } else {
        return m_itabMetadata;
    }
}

template <typename V>
FdaChunkHeader_v0_0* VersionedItabReader<V>::getResultMetadata() {
    // The same bytes seen through the application's type, so the two structures must keep one
    // layout. The result is null as long as no chunk metadata has been set.
    return reinterpret_cast<FdaChunkHeader_v0_0*>(m_resultmetadata);
}

template <typename V>
void VersionedItabReader<V>::clearWorkloadReplayResultHash() {
    // Text and flag are reset together, so that the flag does not announce a hash that is gone.
    m_wrctxResultHash.clear();
    m_hasWorkloadReplayResultHash = false;
}

template <typename V>
void VersionedItabReader<V>::close() {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::close");
    // Either condition means that the server has already closed the cursor at the last chunk:
    // FINISHED on the client-memory path, m_sharedMemoryEnded on the shared-memory path. An error
    // of the close itself can be seen only in the statement's error, as this method returns
    // nothing.
    if (m_state != FINISHED && !m_sharedMemoryEnded)
        m_connection->closeCursor(*m_resultsetid, m_statement.statementError());
    // From here parameterArea() returns null, so a later client-memory read is refused before it
    // can touch the application's memory.
    m_fdaParamData = nullptr;
}

// ---------------------------------------------------------------- reads

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::read(unsigned int maxFetchSize) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader<ExecuteReadParamData_v0_0>::read");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "maxFetchSize=" << maxFetchSize << ubxc::endl;
    // Tested before the area, so a finished reader still answers "no data" after close() has
    // dropped its parameter data. The row count is set to 0 so that the count of the previous
    // chunk is not taken for this read.
    if (m_state == FINISHED) {
        m_statement.recordRowsAffected(0);
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    // Without a memory area no reply could be laid anywhere: refuse before
    // the server runs the query (the descriptor reader reads only through
    // the shared-memory path; a closed reader has dropped its area).
    FdaShmDescriptor_v0_0* area = parameterArea();
    if (area == nullptr || area->shmPtr == nullptr) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    if (!itabReaderAreaHoldsMetadata(m_statement, *area)) return call.result(KELDOR_NOT_OK);
    // This path goes by m_state: INITIAL runs the query, and since FINISHED has returned above,
    // what remains is IN_PROCESS, which asks for the next chunk of the open result.
    if (m_state == INITIAL) return call.result(executeItab(maxFetchSize));
    return call.result(fetchNextChunk(maxFetchSize));
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::read(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize) {
    // Each chunk is laid, and its metadata read, at the caller's mapping
    // of the area: without one, refuse before the server is asked.
    if (shmDesc.shmPtr == nullptr) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return KELDOR_NOT_OK;
    }
    if (!itabReaderAreaHoldsMetadata(m_statement, shmDesc)) return KELDOR_NOT_OK;
    // The shared-memory path goes by the metadata pointer, not by m_state: once a chunk has set
    // it, the query has run and further calls fetch. The size and mapping checks above apply to
    // every call, because the caller may pass a different area each time.
    if (m_resultmetadata != nullptr) return fetchNextChunk(shmDesc, maxFetchSize, m_isLocalOperation);
    FdaItabDescriptor_v0_0* metadata = tableDescriptor();
    // Reached by a parameter-data reader that was closed or whose parameter data name no table.
    // There is nothing to describe the target with, so no request is built.
    if (metadata == nullptr) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return KELDOR_NOT_OK;
    }
    return executeItab(shmDesc, *metadata, maxFetchSize, m_isLocalOperation);
}

// ---------------------------------------------------------------- requests

template <typename V>
bool VersionedItabReader<V>::createFdaRequestMetadataPart(RequestSegment& segment, bool isLocalOperation,
                                                          ExecuteReadParamData_v0_0& fdaParamData) {
    FdaRequestMetadata part(segment.addPart(PartKind_Fda_Request_Metadata));
    if (part.isEmpty()) return false;
    // The descriptors' byte images (padding included), then the fields.
    const FdaItabDescriptor_v0_0* table = fdaParamData.itab_descr;
    const FdaShmDescriptor_v0_0* shm = fdaParamData.shm_descr;
    // Without a table descriptor there is no field list either, which also keeps table from being
    // dereferenced in the condition below.
    const unsigned fieldBytes = table != nullptr ? 16u * table->fcnt : 0u;
    // Zeroed descriptors take the place of absent ones, so both images are always present and the
    // field list starts at the same offset.
    const FdaShmDescriptor_v0_0 noShm{};
    const FdaItabDescriptor_v0_0 noTable{};
    // The preamble announces the length of everything after it, so it must equal the sum of the
    // appends: both descriptors plus 16 bytes a field, that is 32 bytes more for 2 fields. The
    // appends follow in fixed order, memory area, table, fields, and the first one that fails
    // makes the whole part fail.
    if (part.setPreamble(isLocalOperation ? TRANSPORT_SHM : TRANSPORT_SOCK, fdaWireForm(fdaParamData.version),
                         sizeof noShm + sizeof noTable + fieldBytes) != PI_OK ||
        part.appendSerializedMetadata(shm != nullptr ? shm : &noShm, sizeof noShm) != PI_OK ||
        part.appendSerializedMetadata(table != nullptr ? table : &noTable, sizeof noTable) != PI_OK ||
        (fieldBytes != 0 && (table->flist == nullptr ||
                             part.appendSerializedMetadata(table->flist, fieldBytes) != PI_OK)))
        return false;
    part.setArgumentCount(1);
    segment.ClosePart(part);
    return true;
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::openExecuteRequest(RequestPacket& request, int& physConnId,
                                                          StatementID& statementId) {
    // A prepare that failed (for memory, say) leaves no parse info to route by.
    if (m_statement.getParseInfo() == nullptr) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return KELDOR_NOT_OK;
    }
    // An OK result with no raw packet behind it is treated as a failure too, since the segments
    // are written into that packet.
    if (m_connection->getRequestPacket(request, m_error, 0) != KELDOR_OK || request.getRawPacket() == nullptr)
        return KELDOR_NOT_OK;
    const KELDOR_Retcode rc = m_statement.selectPhysicalConnectionAndStatementId(physConnId, statementId, m_error);
    // The callers continue on KELDOR_OK alone, so a mere warning from the choice of the connection
    // is turned into OK. Passed on unchanged, it would end an execute that could run.
    return rc == KELDOR_SUCCESS_WITH_INFO ? KELDOR_OK : rc;
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::addExecuteSegment(RequestPacket& request, int physConnId,
                                                         const StatementID& statementId, RequestSegment& segment,
                                                         bool& streamstruncated) {
    // Starts the segment for the physical connection chosen before, the same one the request is
    // later sent on. The statement id goes in first, then the parameters; the caller appends its
    // own parts after them.
    segment = request.addSegment(MessageType_ExecuteItab, m_connection->isAutoCommit(), false, *m_connection,
                                 physConnId, true);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    if (segment.AddStatementIDPart(statementId.m_statementid) != PI_OK) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    return addParameters(request, segment, streamstruncated);
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::executeFailed() {
    // LOBs gathered while the parameters were filled belong to the execute that failed, so both
    // sets are dropped before the result is returned.
    m_statement.clearLOBs();
    m_statement.clearWriteLOBs();
    // The execute did not run: row 0 failed, and no row is counted. A
    // table write of the statement may have left no row status.
    if (m_statement.rowStatusCount() != 0) m_statement.recordRowStatus(0, KELDOR_EXECUTE_FAILED);
    // The result is taken from the statement's error, so the failed exchange must have recorded
    // its error there before this is called.
    return m_statement.statementError().getReturnCode();
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::addParameters(RequestPacket& request, RequestSegment& segment,
                                                     bool& streamstruncated) {
    // A query without input parameters gets no parameters part at all, and the request is complete
    // without it.
    if (m_statement.getParseInfo()->getInputParameterCount() == 0) return KELDOR_OK;
    ParametersPart datapart(segment.addParametersPart());
    if (datapart.isEmpty()) return KELDOR_OK;
    // The 1 limits this to the first row of bound parameters. streamstruncated is handed back
    // through the callers to finishExecute, which completes the LOB data once the reply has been
    // parsed.
    const KELDOR_Retcode rc =
        m_statement.executeFillDirectData(datapart, streamstruncated, m_hasLobs, 1, segment, request);
    // The part is left unclosed here, which does no harm because the caller gives up the request
    // on a result other than OK.
    if (!KELDOR_Succeeded(rc)) {
        m_statement.clearLOBs();
        m_statement.clearWriteLOBs();
        return rc;
    }
    segment.ClosePart(datapart);
    return KELDOR_OK;
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::finishExecute(ReplyPacket& reply, KELDOR_Retcode parsed,
                                                     bool streamstruncated) {
    KELDOR_Retcode rc = parsed;
    // LOB data is written only after the reply parsed as OK; another parse result passes through
    // unchanged. A truncated stream needs this even without m_hasLobs, but the LOBs are kept open
    // only for a reader that has them.
    if (rc == KELDOR_OK && (streamstruncated || m_hasLobs)) {
        rc = m_statement.handleLOBWrite(reply, m_error, true, nullptr);
        if (rc == KELDOR_OK && m_hasLobs) m_statement.keepLOBsOpen();
    }
    // Runs after a failed parse or LOB write too, so a reader without LOBs leaves no pending
    // writes on the statement.
    if (!m_hasLobs) m_statement.clearWriteLOBs();
    return rc;
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::executeItab(unsigned int maxFetchSize) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader<V>::executeItab");
    // Declared outside the loop, so one hold spans all tries, from the first packet to the parsed
    // reply.
    RequestHold hold(m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "maxFetchSize=" << maxFetchSize << ubxc::endl
           << "m_isLocalOperation=" << m_isLocalOperation << ubxc::endl;
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::EXECUTE SELECT ITAB " << m_statement.getCursorNameString() << " " << currenttime << " ["
            << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
    Error& stmtError = m_statement.statementError();
    // Packets, connection id and statement id are declared inside the loop: a repeated try starts
    // from an empty request and chooses its connection and statement id again, since those of the
    // last try may not outlive a reconnect.
    for (int attempt = 1;; ++attempt) {
        ReplyPacket reply;
        RequestPacket request(m_statement.allocator());
        int physConnId = 0;
        StatementID statementId;
        KELDOR_Retcode rc = openExecuteRequest(request, physConnId, statementId);
        if (rc != KELDOR_OK) return call.result(rc);
        RequestSegment segment;
        bool streamstruncated = false;
        rc = addExecuteSegment(request, physConnId, statementId, segment, streamstruncated);
        if (rc != KELDOR_OK) return call.result(rc);
        // A request cut short here would reach the server as a damaged
        // message, which ends the session: refuse it before it is sent.
        if constexpr (HasParamData) {
            // Compiled only for the reader with parameter data, as an int could not be passed
            // here. The pointer is dereferenced unchecked: read() has already found an area
            // through it, and a direct caller of executeItab must make sure of the same.
            if (!createFdaRequestMetadataPart(segment, m_isLocalOperation, *m_fdaParamData)) {
                stmtError.setRuntimeError(m_statement, KELDOR_ERR_PACKET_EXHAUSTED);
                m_statement.clearLOBs();
                m_statement.clearWriteLOBs();
                return call.result(KELDOR_NOT_OK);
            }
        }
        if (segment.addFetchSize(static_cast<int>(maxFetchSize)) != PI_OK) {
            stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }

        bool receiveFailed = false;
        const KELDOR_Retcode exchanged = m_connection->sqlaexecute(
            physConnId, request, reply,
            Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND),
            stmtError, receiveFailed, nullptr, false);
        if (KELDOR_Succeeded(exchanged)) {
            // An error other than a warning (also one counted without
            // details, such as a failed allocation) ends the read.
            if (stmtError) return call.result(KELDOR_NOT_OK);
            // The reply is parsed first, as the argument, and its result decides whether
            // finishExecute writes LOB data.
            const KELDOR_Retcode done = finishExecute(reply, parseResult(reply), streamstruncated);
            // A warning from the exchange survives when the rest went well: exchanged =
            // KELDOR_SUCCESS_WITH_INFO with done = KELDOR_OK returns the warning, while a done of
            // KELDOR_NO_DATA_FOUND is returned in its place.
            return call.result(done == KELDOR_OK ? exchanged : done);
        }
        // All three must hold for another try. The statement itself judges whether the command may
        // run twice, and is told whether the failure came while receiving, as by then the server
        // may already have worked on the request.
        if (stmtError.getErrorCode() == itabReaderReconnected && m_statement.isRepeatableCommand(receiveFailed) &&
            attempt < itabReaderMaxExecutions) {
            // The old error has to go before the next try: left in place, the check after a
            // successful exchange would see it and end the read.
            stmtError.clear();
            continue;
        }
        return call.result(executeFailed());
    }
}

// Unlike the client-memory form this makes a single try: a failed exchange, a reconnect included,
// goes straight to executeFailed(). The area and the table travel as two separate parts instead of
// one combined metadata part.
template <typename V>
KELDOR_Retcode VersionedItabReader<V>::executeItab(FdaShmDescriptor_v0_0& shmDesc, FdaItabDescriptor_v0_0& metadata,
                                                   unsigned int maxFetchSize, bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::deprecated_executeItab");
    RequestHold hold(m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        traceItabShmDescriptor(*s, shmDesc);
        *s << "maxFetchSize=" << maxFetchSize << ubxc::endl << "isLocalOperation=" << isLocalOperation << ubxc::endl;
        traceItabTableDescriptor(*s, "metadata", metadata);
    }
    Error& stmtError = m_statement.statementError();
    ReplyPacket reply;
    RequestPacket request(m_statement.allocator());
    int physConnId = 0;
    StatementID statementId;
    KELDOR_Retcode rc = openExecuteRequest(request, physConnId, statementId);
    if (rc != KELDOR_OK) return call.result(rc);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::EXECUTE SELECT ITAB " << m_statement.getCursorNameString() << " " << currenttime << " ["
            << static_cast<const void*>(this) << "]" << ubxc::endl
            << "STATEMENT ID: ";
        // Prints two digits a byte, high half first: the byte 60 (0x3C) gives "3C".
        static const char itabReaderHexDigits[] = "0123456789ABCDEF";
        for (unsigned char b : statementId.m_statementid)
            *os << itabReaderHexDigits[b >> 4] << itabReaderHexDigits[b & 15];
        *os << ubxc::endl;
    }
    RequestSegment segment;
    bool streamstruncated = false;
    rc = addExecuteSegment(request, physConnId, statementId, segment, streamstruncated);
    if (rc != KELDOR_OK) return call.result(rc);
    // Evaluated left to right, so the parts stand in the order memory area, fetch size, table
    // metadata. The first that fails stops the rest, and the incomplete request is not sent.
    if (!itabReaderAddShmPart(segment, shmDesc, isLocalOperation) ||
        segment.addFetchSize(static_cast<int>(maxFetchSize)) != PI_OK ||
        !itabReaderAddTableMetadataPart(segment, metadata, m_initialTargetFieldsCount)) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }

    bool receiveFailed = false;
    rc = m_connection->sqlaexecute(physConnId, request, reply,
                                   Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                              Connection::EXECUTE_PREPARED),
                                   stmtError, receiveFailed, nullptr, false);
    // A reply with warnings only carries the first chunk like any other:
    // dropping it would lose the chunk and run the query again on the next
    // read.
    if (!KELDOR_Succeeded(rc)) return call.result(executeFailed());
    // An error that is more than a warning ends the read even though the exchange succeeded, and
    // the reply is then not parsed.
    if (stmtError) return call.result(KELDOR_NOT_OK);
    const KELDOR_Retcode done = finishExecute(reply, parseResult(shmDesc, reply), streamstruncated);
    // As in the other form, a warning from the exchange is kept unless parsing or the LOB step has
    // a result of its own to report.
    return call.result(done == KELDOR_OK ? rc : done);
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::fetchNextChunk(unsigned int maxFetchSize) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::fetchNextChunk");
    RequestHold hold(m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "maxFetchSize=" << maxFetchSize << ubxc::endl
           << "m_isLocalOperation=" << m_isLocalOperation << ubxc::endl;
    }
    ReplyPacket reply;
    bool answered = false;
    // The null descriptor leaves out the shared-memory part: the area was already described to the
    // server in the metadata part of the execute.
    KELDOR_Retcode rc = requestNextChunk(reply, nullptr, maxFetchSize, m_isLocalOperation, answered);
    if (answered) {
        const KELDOR_Retcode parsed = parseResult(reply);
        // The parse result replaces rc only when it is not OK, so a warning that came with the
        // chunk still reaches the caller.
        if (parsed != KELDOR_OK) rc = parsed;
    }
    return call.result(rc);
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::fetchNextChunk(FdaShmDescriptor_v0_0& shmDesc, unsigned int maxFetchSize,
                                                      bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::fetchNextChunk");
    RequestHold hold(m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        traceItabShmDescriptor(*s, shmDesc);
        *s << "isLocalOperation=" << isLocalOperation << ubxc::endl;
    }
    // Answers without asking the server when no chunk has arrived yet or the last one was marked
    // as the final one. After that mark the cursor is closed on the server, and a further fetch
    // would have nothing to read.
    if (m_resultmetadata == nullptr || m_resultmetadata->lastRow != 0) return call.result(KELDOR_NO_DATA_FOUND);
    ReplyPacket reply;
    bool answered = false;
    KELDOR_Retcode rc = requestNextChunk(reply, &shmDesc, maxFetchSize, isLocalOperation, answered);
    if (answered) {
        const KELDOR_Retcode parsed = parseResult(shmDesc, reply);
        if (parsed != KELDOR_OK) rc = parsed;
    }
    return call.result(rc);
}

template <typename V>
KELDOR_Retcode VersionedItabReader<V>::requestNextChunk(ReplyPacket& reply, const FdaShmDescriptor_v0_0* shmDesc,
                                                        unsigned int maxFetchSize, bool isLocalOperation,
                                                        bool& answered) {
    // Set first, so that each early return below tells the caller to leave the empty reply alone.
    answered = false;
    if (assertOpen() != KELDOR_OK) return KELDOR_NOT_OK;
    Error& stmtError = m_statement.statementError();
    RequestPacket request(m_statement.allocator());
    KELDOR_Retcode rc = m_connection->getRequestPacket(request, stmtError, 0);
    if (rc != KELDOR_OK) return rc;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "::READ SHM CHUNK " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "RESULTSET ID: " << static_cast<const void*>(m_resultsetid) << ubxc::endl;
    }
    // The connection that delivered the result set, on both paths.
    const int ccid = m_resultsetid->getClientConnectionID();
    RequestSegment segment =
        request.addSegment(MessageType_FetchNextItab, m_connection->isAutoCommit(), false, *m_connection, ccid, true);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    // The result set id tells the server which open result to continue. The shared-memory part is
    // added only for a caller that passed a descriptor, and the short-circuit keeps the null
    // pointer from being dereferenced.
    if (segment.AddResultSetIDPart(m_resultsetid->m_resultsetid) != PI_OK ||
        (shmDesc != nullptr && !itabReaderAddShmPart(segment, *shmDesc, isLocalOperation)) ||
        segment.addFetchSize(static_cast<int>(maxFetchSize)) != PI_OK) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    bool receiveFailed = false;
    rc = m_connection->sqlaexecute(
        ccid, request, reply,
        Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND), stmtError,
        receiveFailed, nullptr, false);
    // With an error answered stays false, so the reply is not parsed even if the exchange itself
    // succeeded.
    if (stmtError) return stmtError.getReturnCode();
    // A warning counts as success here, so its chunk is parsed and not lost; rc carries the
    // warning on to the caller.
    answered = KELDOR_Succeeded(rc);
    return rc;
}

// The member bodies are in source files, not in the header, so the types for V are fixed by these
// two lines and the matching extern declarations. An instantiation covers only members defined in
// its own source file, so a new V needs the same line where the reply methods are defined.
template class VersionedItabReader<int>;
template class VersionedItabReader<ExecuteReadParamData_v0_0>;

}  // namespace KELDOR
