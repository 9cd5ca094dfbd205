// The table writer: chunk accounting, the requests of both layouts, the
// compressed chunk part and the check of the row counts the server returns.
#include "Interfaces/KELDOR/impl/itab/VersionedItabWriter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/FDAUtilities.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaPrinters.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabCallTrace.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"

namespace KELDOR {

namespace CPW = Communication::Protocol;

namespace {

// Flat allowance that requestSize() adds to the writer's own parts before it compares the sum with
// the connection's packet size.
constexpr unsigned itabWriterRequestBase = 500;
// Room for a client info that is due on the physical connection.
constexpr unsigned itabWriterClientInfoRoom = 102400;
// The smallest offset a table segment may have, and the smallest memory area write() accepts,
// since the header is copied out of the area before anything else about the chunk is known.
constexpr uint64_t itabWriterHeaderSize = sizeof(FdaChunkHeader_v0_0);

// The chunk's segments lie within its memory area.
bool itabWriterChunkFits(const FdaChunkHeader_v0_0& h, uint64_t areaSize) {
    // Comparing the size with the space left after the offset avoids the sum of offset and size,
    // which could wrap around for 64-bit values. With an area of 100 bytes, offset 90 and size 20
    // fail because only 10 bytes are left. An empty segment passes whatever its offset is.
    auto fits = [areaSize](uint64_t offset, uint64_t size) {
        return size == 0 || (offset <= areaSize && size <= areaSize - offset);
    };
    // The table offset is checked on its own as well, even for an empty table segment, because
    // addChunkPart() copies that many bytes from the chunk's start and then writes a full header
    // over them.
    return h.table_seg_offset >= itabWriterHeaderSize && h.table_seg_offset <= areaSize &&
           fits(h.table_seg_offset, h.table_seg_size) && fits(h.box_seg_offset, h.box_seg_size) &&
           fits(h.string_seg_offset, h.string_seg_size);
}

}  // namespace

// The parameter data stays the caller's: the writer keeps only the pointer and reads it again on
// each write(), so it must outlive the calls. A null pointer is accepted here and checked in the
// write methods.
template <typename V>
VersionedItabWriter<V>::VersionedItabWriter(PreparedStatement& statement, V* fdaParamData, bool isLocalOperation)
    : ItabWriter(statement.getConnection(), statement.runtime(), statement.allocator()),
      m_statement(statement),
      m_itabMetadata(nullptr),
      m_fdaParamData(fdaParamData),
      m_alreadyTransferredRows(0),
      m_isLocalOperation(isLocalOperation),
      m_isInitialRequest(true),
      m_serverProcessingTime(0) {}

template <typename V>
VersionedItabWriter<V>::~VersionedItabWriter() {
    // Only the pointer is dropped; the parameter data is not freed, as the writer does not own it.
    m_fdaParamData = nullptr;
}

// Returns the row count the server has to confirm, or 0 while the table is still being sent.
// Chunks of 100, 100 and 50 rows, with only the last one complete, give 0, 0 and 250. A complete
// table without rows also gives 0, so exchange() then skips the check of the counts.
template <typename V>
uint32_t VersionedItabWriter<V>::accountChunk(const FdaChunkHeader_v0_0& h, bool resetRowsAffected) {
    // Both flags are needed to end the table: a chunk whose box data is complete but whose string
    // data is not still counts as an intermediate one.
    if (!(h.box_complete && h.string_complete)) {
        m_alreadyTransferredRows += h.row_cnt;
        m_statement.clearRowStatuses();
        if (resetRowsAffected) m_statement.recordRowsAffected(0);
        return 0;
    }
    // The table's last chunk: the server confirms the rows of the earlier
    // chunks and of this one.
    const uint32_t batch = m_alreadyTransferredRows + h.row_cnt;
    // The sum starts again at zero, so that a table written later through the same writer does not
    // include these rows.
    m_alreadyTransferredRows = 0;
    m_statement.growRowStatuses(batch);
    return batch;
}

// Checks that hold for both request layouts, made before any request is built. On success it has
// filled in the physical connection and the statement id, which the sizing and the building of the
// request depend on.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::checkStatement(int& physConnId, StatementID& statementId,
                                                      bool sharedMemoryLayout) {
    Error& stmtError = m_statement.statementError();
    // Has to come first: the trace output and the function code check below dereference the parse
    // info.
    if (m_statement.getParseInfo() == nullptr) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return KELDOR_NOT_OK;
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::EXECUTE ITAB WRITE " << (m_connection->isAutoCommit() ? "WITH COMMIT " : "")
            << m_statement.getParseInfo()->getSQL() << " " << currenttime << " ["
            << static_cast<const void*>(&m_statement) << "]" << ubxc::endl
            << "BATCH SIZE: " << m_statement.rowStatusCount() << ubxc::endl;
    }
    const KELDOR_Retcode rc = m_statement.selectPhysicalConnectionAndStatementId(physConnId, statementId, stmtError);
    if (!KELDOR_Succeeded(rc)) return rc;
    // A statement that returns a result set is refused, as is one with output parameters further
    // down; exchange() reads only row counts and processing time from the reply.
    if (isQueryFunctionCode(m_statement.getParseInfo()->getFunctionCode())) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_SQLCMD_RESULTSET);
        return KELDOR_NOT_OK;
    }
    // Only write(shm) passes true here. The layout used by write() does not look at bound
    // parameters.
    if (sharedMemoryLayout && m_statement.getBoundParameterCount() != 0) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_INPARAMS_BOUND);
        return KELDOR_NOT_OK;
    }
    if (m_statement.getParseInfo()->getOutputParameterCount() != 0) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_SQLCMD_OUTPUTPARAM);
        return KELDOR_NOT_OK;
    }
    // Errors left from earlier calls must go, because exchange() turns any error still set on the
    // statement into a failure even when the server call itself succeeded.
    stmtError.clear();
    return KELDOR_OK;
}

// Copies the chunk into the message with its segments packed one after the other, whatever gaps
// they had in memory. The caller must have passed the header through chunkIsSendable() first,
// since the copies here rely on its offsets and sizes without checking them again.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::addChunkPart(CPW::RequestSegment& segment, const FdaShmDescriptor_v0_0& area) {
    const unsigned char* chunk = static_cast<const unsigned char*>(area.shmPtr) + area.shmOffset;
    FdaChunkHeader_v0_0 h;
    // The header is copied rather than accessed through a cast pointer, so the chunk may start at
    // any alignment.
    std::memcpy(&h, chunk, sizeof h);
    Error& stmtError = m_statement.statementError();
    CPW::ChunkPartItab part(segment.addPart(CPW::PartKind_Itab_ResultChunk));
    unsigned long* lengthField = nullptr;
    unsigned char* out = nullptr;
    // The upper bound of what the part can need; the length really used is known only after the
    // segments are written. A reserve that does not fit in 32 bits is refused.
    const uint64_t reserve = serialized_chunk_size(h) - 8;
    if (part.isEmpty() || reserve > 0xFFFFFFFFu || part.initializeChunkDataBuffer(reserve, lengthField, out) != CPW::PI_OK) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_PACKET_EXHAUSTED);
        return KELDOR_NOT_OK;
    }
    // Everything in front of the table segment goes over unchanged, which is the header and any
    // bytes between it and the table.
    uint64_t written = h.table_seg_offset;
    std::memcpy(out, chunk, written);
    written += serializeChunkSegments(chunk, h, out + written);
    FdaChunkHeader_v0_0 sent = h;
    // The header in the message must describe the packed order of table, box and string, not the
    // order in the caller's memory. With a table at offset 200 of size 40, a box segment of 10 and
    // a string segment of 5, the box offset becomes 240 and the string offset 250. An empty
    // segment gets offset 0.
    sent.box_seg_offset = h.box_seg_size != 0 ? h.table_seg_offset + h.table_seg_size : 0;
    sent.string_seg_offset = h.string_seg_size != 0 ? h.table_seg_offset + h.table_seg_size + h.box_seg_size : 0;
    std::memcpy(out, &sent, sizeof sent);
    // Gives back the reserved bytes that were not used, before the part is closed and its final
    // length counts in the segment.
    part.ShrinkLength(static_cast<unsigned>(reserve - written));
    *lengthField = written;
    part.setArgumentCount(1);
    segment.ClosePart(part);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) traceItabInputChunk(*os, h, chunk, true);
    return KELDOR_OK;
}

// Both request layouts call this before they size the request and before addChunkPart() copies
// anything, so a header that points outside its area ends the call with nothing sent.
template <typename V>
bool VersionedItabWriter<V>::chunkIsSendable(const FdaChunkHeader_v0_0& h, const FdaShmDescriptor_v0_0& area) {
    // The client reads the chunk only when it travels in the message.
    if (m_isLocalOperation || itabWriterChunkFits(h, area.shmSize)) return true;
    m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
    return false;
}

// Sends the finished request and evaluates the reply. The row counts are looked at only for the
// table's last chunk, when accountChunk() returns the total for all of its chunks.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::exchange(RequestPacket& request, int physConnId, unsigned flags,
                                                const FdaChunkHeader_v0_0& h, bool resetRowsAffected,
                                                bool readProcessingTime) {
    Error& stmtError = m_statement.statementError();
    ReplyPacket reply;
    bool receiveFailed = false;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(physConnId, request, reply, Connection::ExecutionFlags(flags),
                                                        stmtError, receiveFailed, nullptr, false);
    // Left before accountChunk(), so the rows of a chunk that failed are not added to the sum, and
    // the writer stays in the same initial or follow-up state as before.
    if (!KELDOR_Succeeded(rc)) {
        m_statement.clearParamData();
        return rc;
    }
    const uint32_t batchSize = accountChunk(h, resetRowsAffected);
    if (batchSize != 0) {
        CPW::ReplySegment first = reply.GetFirstSegment();
        if (readProcessingTime)
            m_serverProcessingTime = addProcessingTime(m_serverProcessingTime, serverProcessingTimeOf(first));
        CPW::Part counts = first.FindPart(CPW::PartKind_RowsAffected);
        if (counts.isEmpty()) return m_statement.clearParamForReturn(KELDOR_NOT_OK);
        const int count = counts.getArgumentCount();
        // The server must return one count for each row of the whole table, not just of the last
        // chunk. For chunks of 100, 100 and 50 rows, 250 entries are expected, and any other
        // number is reported together with the expected one.
        if (count != static_cast<int>(batchSize)) {
            stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, count,
                                      static_cast<int>(batchSize));
            return m_statement.clearParamForReturn(KELDOR_NOT_OK);
        }
        KELDOR::ReplySegment segment(first);
        m_statement.setRowsAffected(segment, 0, count);
    }
    // Reached only when the exchange went through and the counts matched. From here on requests
    // are sent as InsertNextItab and leave out the table description.
    m_isInitialRequest = false;
    // An error recorded on the statement while the reply was evaluated makes the call fail
    // although the return code was good.
    return stmtError ? KELDOR_NOT_OK : rc;
}

// The result is an estimate that must not be too small, since the parts are added to a request of
// fixed size. Own parts of 136 bytes give 636, or 103036 when client info is due, and the
// connection's packet size is used if it is larger.
template <typename V>
uint64_t VersionedItabWriter<V>::requestSize(uint64_t ownParts, int physConnId) {
    uint64_t size = itabWriterRequestBase + ownParts;
    const PhysicalSession* session = m_connection->findSession(physConnId);
    if (session != nullptr && session->m_sendClientInfo) size += itabWriterClientInfoRoom;
    // At least a request of the connection's size, as every other request:
    // the parts the connection adds (statement context, client info) need
    // room besides the writer's own.
    return std::max<uint64_t>(size, m_connection->getPacketSize());
}

// Allocates the request and opens its one segment. The message type depends on m_isInitialRequest:
// the first request executes the statement with the table, the later ones only add further chunks
// to it.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::openRequest(RequestPacket& request, uint64_t size, int physConnId,
                                                   CPW::RequestSegment& segment) {
    // getRequestPacket() takes the size as unsigned, so a larger value would be cut off by the
    // cast below and yield a packet too small for the chunk.
    if (size > 0xFFFFFFFFu) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_PACKET_EXHAUSTED);
        return KELDOR_NOT_OK;
    }
    if (m_connection->getRequestPacket(request, m_statement.statementError(), static_cast<unsigned>(size)) !=
            KELDOR_OK ||
        request.getRawPacket() == nullptr)
        return KELDOR_NOT_OK;
    const bool autocommit = m_connection->isAutoCommit();
    segment = request.addSegment(m_isInitialRequest ? CPW::MessageType_ExecuteItab : CPW::MessageType_InsertNextItab,
                                 autocommit, false, *m_connection, physConnId, true);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    // Follows the connection's autocommit mode, read once above so that the segment and this flag
    // agree.
    segment.setCommitImmediately(autocommit);
    return KELDOR_OK;
}

// Layout for a prepared statement: statement id, on the first request the metadata part built by
// the reader class, then the chunk itself unless the operation is local. The chunk is taken from
// the parameter data's descriptor, which write(shm, header) replaces for the duration of its call.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::write() {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabWriter::write");
    RequestHold hold(m_connection);
    Error& stmtError = m_statement.statementError();
    // The parameter data must name what this request needs: a chunk for the
    // message, a table descriptor for the first request.
    FdaShmDescriptor_v0_0* area = m_fdaParamData != nullptr ? m_fdaParamData->shm_descr : nullptr;
    if (area == nullptr || area->shmPtr == nullptr || area->shmSize < itabWriterHeaderSize ||
        (m_isInitialRequest && m_fdaParamData->itab_descr == nullptr)) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    int physConnId = 0;
    StatementID statementId;
    KELDOR_Retcode rc = checkStatement(physConnId, statementId, false);
    if (rc != KELDOR_OK) return call.result(rc);
    FdaChunkHeader_v0_0 h;
    // This copy serves the whole call: the fit check, the sizing and the row accounting after the
    // exchange.
    std::memcpy(&h, static_cast<unsigned char*>(area->shmPtr) + area->shmOffset, sizeof h);
    if (!chunkIsSendable(h, *area)) return call.result(KELDOR_NOT_OK);

    uint64_t ownParts = m_isLocalOperation ? 0 : serialized_chunk_size(h);
    // Room for the metadata part, growing by 16 bytes per field: a table with 3 fields adds 88 +
    // 48 = 136 bytes.
    if (m_isInitialRequest) ownParts += 88 + 16 * m_fdaParamData->itab_descr->fcnt;
    const uint64_t size = requestSize(ownParts, physConnId);
    RequestPacket request(m_statement.allocator());
    CPW::RequestSegment segment;
    if (openRequest(request, size, physConnId, segment) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (segment.AddStatementIDPart(statementId.m_statementid) != CPW::PI_OK) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_isInitialRequest) {
        ExecuteReadParamData_v0_0 description{m_fdaParamData->version, m_fdaParamData->itab_descr, area};
        if (!VersionedItabReader<ExecuteReadParamData_v0_0>::createFdaRequestMetadataPart(
                segment, m_isLocalOperation, description)) {
            stmtError.setRuntimeError(m_statement, KELDOR_ERR_PACKET_EXHAUSTED);
            return call.result(KELDOR_NOT_OK);
        }
    }
    if (!m_isLocalOperation) {
        rc = addChunkPart(segment, *area);
        if (rc != KELDOR_OK) return call.result(rc);
    }
    const unsigned flags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED;
    return call.result(exchange(request, physConnId, flags, h, true, true));
}

// Layout that names the chunk's memory in a part of its own: statement id, shared memory data, on
// the first request the table metadata, then the chunk unless the operation is local. Unlike
// write(), it takes the chunk from the argument and sends the request as a command, without
// reading the processing time.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::write(FdaShmDescriptor_v0_0& shm) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabWriter::write_temp");
    RequestHold hold(m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) traceItabShmDescriptor(*s, shm);
    Error& stmtError = m_statement.statementError();
    // The first request describes the table: the parameter data's
    // descriptor, as the writer keeps none of its own.
    const FdaItabDescriptor_v0_0* table =
        m_itabMetadata != nullptr ? m_itabMetadata : (m_fdaParamData != nullptr ? m_fdaParamData->itab_descr : nullptr);
    if (shm.shmPtr == nullptr || shm.shmSize < itabWriterHeaderSize || (m_isInitialRequest && table == nullptr)) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    FdaChunkHeader_v0_0 h;
    std::memcpy(&h, static_cast<unsigned char*>(shm.shmPtr) + shm.shmOffset, sizeof h);
    if (ubxc::basic_ostream<char>* s = call.arguments()) traceItabChunkHeader(*s, h);
    int physConnId = 0;
    StatementID statementId;
    KELDOR_Retcode rc = checkStatement(physConnId, statementId, true);
    if (rc != KELDOR_OK) return call.result(rc);
    if (!chunkIsSendable(h, shm)) return call.result(KELDOR_NOT_OK);

    uint64_t ownParts = m_isLocalOperation ? 0 : serialized_chunk_size(h);
    // 36 is the sum of the fixed fields added to the metadata part below: 4 + 4 + 8 + 8 + 8 + 2 +
    // 2. Each entry of the field list takes 16 bytes more, so 3 fields need 84.
    if (m_isInitialRequest) ownParts += 36 + 16 * table->fcnt;
    const uint64_t size = requestSize(ownParts, physConnId);
    RequestPacket request(m_statement.allocator());
    CPW::RequestSegment segment;
    if (openRequest(request, size, physConnId, segment) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    CPW::ItabShmData shmData{};
    // A local operation sends only the place of the chunk in shared memory. Otherwise the id is -1
    // and the offset 0, as the chunk follows in the message, and only the length is taken from the
    // descriptor.
    shmData.transportType = m_isLocalOperation ? CPW::TRANSPORT_SHM : CPW::TRANSPORT_SOCK;
    shmData.shmId = m_isLocalOperation ? shm.shmId : -1;
    shmData.shmLength = shm.shmSize;
    shmData.shmOffset = m_isLocalOperation ? shm.shmOffset : 0;
    CPW::ItabShmPart shmPart;
    bool complete = segment.AddStatementIDPart(statementId.m_statementid) == CPW::PI_OK;
    if (complete) {
        shmPart = CPW::ItabShmPart(segment.addPart(CPW::PartKind_Itab_SHM));
        complete = !shmPart.isEmpty() && shmPart.setShmData(shmData) == CPW::PI_OK;
        if (complete) {
            shmPart.setArgumentCount(1);
            segment.ClosePart(shmPart);
        }
    }
    if (complete && m_isInitialRequest) {
        CPW::ItabMetadataPart part(segment.addPart(CPW::PartKind_Itab_Metadata));
        const int16_t targets = 0;
        // The order and widths of these fields are the part's layout, so they must not be
        // rearranged. The chain stops at the first field that does not fit, and a field count
        // above zero without a field list also fails.
        complete = !part.isEmpty() && part.AddData(&table->lsize, 4) == CPW::PI_OK && part.AddData(&table->bsize, 4) == CPW::PI_OK &&
                   part.AddData(&table->initial_sref, 8) == CPW::PI_OK && part.AddData(&table->initial_xsref, 8) == CPW::PI_OK &&
                   part.AddData(&table->initial_bref, 8) == CPW::PI_OK && part.AddData(&table->fcnt, 2) == CPW::PI_OK &&
                   part.AddData(&targets, 2) == CPW::PI_OK &&
                   (table->fcnt == 0 || (table->flist != nullptr &&
                                         part.AddData(table->flist, 16u * table->fcnt) == CPW::PI_OK));
        if (complete) {
            part.setArgumentCount(1);
            segment.ClosePart(part);
        }
    }
    if (!complete) {
        stmtError.setRuntimeError(m_statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (!m_isLocalOperation) {
        rc = addChunkPart(segment, shm);
        if (rc != KELDOR_OK) return call.result(rc);
    }
    const unsigned flags = Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND;
    return call.result(exchange(request, physConnId, flags, h, false, false));
}

// For callers that hold the header apart from the data. Joins both in one temporary buffer, so
// that write() finds the chunk in the form it expects, with the header at the start.
template <typename V>
KELDOR_Retcode VersionedItabWriter<V>::write(FdaShmDescriptor_v0_0& shm, FdaChunkHeader_v0_0& header) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabWriter::write");
    RequestHold hold(m_connection);
    // A size whose sum with the header wraps would allocate a small buffer
    // and copy the whole claimed size into it.
    if (m_fdaParamData == nullptr || shm.shmPtr == nullptr ||
        shm.shmSize > std::numeric_limits<uint64_t>::max() - itabWriterHeaderSize) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    // One buffer: the header, then the chunk data; offsets move by the header.
    const uint64_t size = shm.shmSize + itabWriterHeaderSize;
    unsigned char* buffer = static_cast<unsigned char*>(m_statement.allocator().allocate(size));
    std::memcpy(buffer, &header, itabWriterHeaderSize);
    std::memcpy(buffer + itabWriterHeaderSize, static_cast<unsigned char*>(shm.shmPtr) + shm.shmOffset, shm.shmSize);
    // The shift is made on a copy, which leaves the caller's header as it was. Offsets counted
    // from the start of the data now count from the start of the buffer: a table at 0 moves to the
    // header's size, the lowest offset itabWriterChunkFits() accepts.
    FdaChunkHeader_v0_0 shifted = header;
    shifted.table_seg_offset += itabWriterHeaderSize;
    shifted.string_seg_offset += itabWriterHeaderSize;
    shifted.box_seg_offset += itabWriterHeaderSize;
    std::memcpy(buffer, &shifted, sizeof shifted);
    // The caller's offset was already applied when the data was copied, so this descriptor starts
    // at 0 and its size covers header and data.
    FdaShmDescriptor_v0_0 temporary{shm.shmId, buffer, 0, size, shm.shmId >= 1000 ? 99 : shm.shmInstanceId};
    // The parameter data names the temporary descriptor only for this call,
    // and the buffer goes with it, also when write() leaves by an exception.
    struct TemporaryChunk {
        // Declared after the temporary descriptor and therefore destroyed before it, so the
        // parameter data has its old descriptor back before the temporary one ceases to exist.
        VersionedItabWriter& writer;
        FdaShmDescriptor_v0_0* kept;
        unsigned char* buffer;
        ~TemporaryChunk() {
            if (writer.m_fdaParamData != nullptr) writer.m_fdaParamData->shm_descr = kept;
            writer.m_statement.allocator().deallocate(buffer);
        }
    } restore{*this, m_fdaParamData->shm_descr, buffer};
    m_fdaParamData->shm_descr = &temporary;
    // The result is computed before the locals are destroyed, so the buffer and the descriptor
    // remain valid for the whole nested write().
    return call.result(write());
}

// The member templates are defined in this source file, so a further parameter data type needs its
// own instantiation here to be linkable from elsewhere.
template class VersionedItabWriter<ExecuteModifyParamData_v0_0>;

}  // namespace KELDOR
