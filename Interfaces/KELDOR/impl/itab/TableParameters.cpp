// A table bound as a statement parameter: its description and first chunk in
// the execute request, the further chunks the server asks for one reply at
// a time, and the error replies that end such an exchange.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/ExchangeErrorReply.hpp"
#include "Interfaces/KELDOR/impl/itab/FDAUtilities.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaPrinters.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"

namespace KELDOR {

namespace TP = Communication::Protocol;

namespace {

// The callback gets a buffer of this size, and its last byte is overwritten with a terminator, so
// at most 255 characters of the application's text reach the error.
constexpr std::size_t tableParameterErrorTextSize = 256;
constexpr const char* tableParameterNotFound = "QUIB ITAB parameter not found";

// The table a parameter is bound to: its data, or what its data points to
// when it is bound by address; null when nothing is bound.
KELDOR_QUIB_ITAB* tableParameterBound(const Parameter& parameter) {
    if (parameter.getBoundData() == nullptr) return nullptr;
    // The pointer is read anew on each call, so the application may rebind between chunks by
    // changing it. It may itself be null, which callers treat like an unbound parameter.
    if (parameter.isAddrBound()) return *reinterpret_cast<KELDOR_QUIB_ITAB**>(parameter.getBoundData());
    return reinterpret_cast<KELDOR_QUIB_ITAB*>(parameter.getBoundData());
}

// The chunk's header lies in its memory area and each segment within it.
bool tableParameterChunkInside(const FdaChunkHeader_v0_0& h, uint64_t areaSize) {
    // The offset is compared first, so areaSize - offset cannot wrap, and no sum is formed that
    // could overflow. With 72 row bytes at offset 64, an area of 136 passes (72 <= 72) and one of
    // 135 fails (72 > 71). An empty segment passes with whatever offset it has; writeItabData
    // zeroes the box and string offsets in that case.
    auto within = [areaSize](uint64_t offset, uint64_t size) {
        return size == 0 || (offset <= areaSize && size <= areaSize - offset);
    };
    // The row segment's offset is checked even without rows, because writeItabData copies all
    // bytes before it as the chunk's prefix. Below sizeof h, the rewritten header would run over
    // the first rows in the request.
    return h.table_seg_offset >= sizeof h && h.table_seg_offset <= areaSize &&
           within(h.table_seg_offset, h.table_seg_size) && within(h.box_seg_offset, h.box_seg_size) &&
           within(h.string_seg_offset, h.string_seg_size);
}

}  // namespace

// ---------------------------------------------------------------- the execute request

KELDOR_Retcode PreparedStatement::writeItabParameter(RequestPacket& requestpacket, TP::RequestSegment& segment,
                                                     unsigned int parameterIndex) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::writeItabParameter");
    if (auto* s = call.arguments()) *s << "parameterIndex=" << parameterIndex << ubxc::endl;
    if (!m_connection->isQuibItabParameter()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "QUIB ITAB Parameter", KELDOR_SOURCE_PATH,
                                __LINE__);
        return call.result(KELDOR_NOT_OK);
    }
    // parameterIndex counts from 0, while messages and the trace show it from 1. An index past the
    // bound parameters ends in the same error as a parameter bound to nothing.
    KELDOR_QUIB_ITAB* table =
        parameterIndex < m_parameters.size() ? tableParameterBound(m_parameters[parameterIndex]) : nullptr;
    if (table == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I, static_cast<int>(parameterIndex + 1));
        return call.result(KELDOR_NOT_OK);
    }
    // Only layout 0.0 is accepted, and this is settled before the table's descriptors are
    // followed.
    if (table->major != 0 || table->minor != 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_UNSUPPORTED_PROT_VERSION_II, static_cast<int>(table->major),
                                static_cast<int>(table->minor));
        return call.result(KELDOR_NOT_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "ITAB PARAMETER " << parameterIndex + 1 << ubxc::endl << *table;
    if (table->itabDescriptor == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, "table descriptor is null");
        return call.result(KELDOR_NOT_OK);
    }
    checkQuibTargetFieldConsistency(*table->itabDescriptor);
    // The field list is copied into the request: a count without a list
    // would be read from address 0.
    if (table->itabDescriptor->fcnt != 0 && table->itabDescriptor->flist == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, "field list is null");
        return call.result(KELDOR_NOT_OK);
    }
    if (table->memoryDescriptor == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, "memory descriptor is null");
        return call.result(KELDOR_NOT_OK);
    }
    // The description goes only with the execute, ahead of the first chunk; handleItabWrite later
    // sends data alone. Both writers dereference the descriptors without checking them, so the
    // null checks above must stay in front.
    KELDOR_Retcode rc = writeItabDescription(segment, *table);
    if (rc == KELDOR_OK) rc = writeItabData(requestpacket, segment, *table, true);
    return call.result(rc);
}

// Writes the table's description, its memory descriptor and its field list as one part. The
// application's addresses travel along unchanged as plain values.
KELDOR_Retcode PreparedStatement::writeItabDescription(TP::RequestSegment& segment, KELDOR_QUIB_ITAB& table) {
    TP::FdaRequestMetadata part(segment.addPart(TP::PartKind_Fda_Request_Metadata));
    const KELDOR_ItabDescriptor& descriptor = *table.itabDescriptor;
    // The application's field list has the wire layout (FdaTypes.hpp).
    const auto* fields = reinterpret_cast<const TP::FdaFieldDescription*>(descriptor.flist);
    if (part.isEmpty() ||
        part.writeItabDescription(fdaWireForm<TP::FdaTableDescription>(descriptor),
                                  fdaWireForm<TP::FdaShmDescription>(*table.memoryDescriptor), fields) != TP::PI_OK) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    // The count is of tables described, not of fields: it stays 1 however long the field list is.
    part.setArgumentCount(1);
    segment.ClosePart(part);
    return KELDOR_OK;
}

// Serves both the first chunk, from writeItabParameter, and each later one, from handleItabWrite.
// Both callers make sure that memoryDescriptor is not null. Failures set m_error but are not told
// to the server here; that is left to the caller.
KELDOR_Retcode PreparedStatement::writeItabData(RequestPacket& requestpacket, TP::RequestSegment& segment,
                                                KELDOR_QUIB_ITAB& table, bool firstChunk) {
    const KELDOR_ShmDescriptor& area = *table.memoryDescriptor;
    const unsigned char* chunk = static_cast<const unsigned char*>(area.shmPtr);
    FdaChunkHeader_v0_0 h{};
    // Every byte sent is read from the application's memory area: the
    // header and the segments it names must lie within it.
    if (chunk == nullptr || area.shmSize < sizeof h) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return KELDOR_NOT_OK;
    }
    // shmSize counts from this point and not from shmPtr, so the header's offsets can be compared
    // with it directly.
    chunk += area.shmOffset;
    // The checks and all size calculations below use this one local copy of the header, and memcpy
    // makes no demand on the alignment of the application's memory.
    std::memcpy(&h, chunk, sizeof h);
    if (!tableParameterChunkInside(h, area.shmSize)) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return KELDOR_NOT_OK;
    }
    TP::ChunkPartItab part(segment.addPart(TP::PartKind_Itab_ResultChunk));
    if (part.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    // The reserve counts 8 bytes on top of the chunk data, which is why the buffer request and the
    // final shrink both subtract 8.
    const uint64_t reserve = serialized_chunk_size(h);
    // The missing size is passed on as an unsigned int. Without this limit, a reserve of
    // 0x100000010 with no free bytes would be cut to a growth of 16.
    if (reserve > 0xFFFFFFFFu) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        return KELDOR_NOT_OK;
    }
    // The packet grows only by what is missing: with 1000 bytes free and a reserve of 1500, by
    // 500. The output pointer is fetched after this step, so none is held across the growth.
    const unsigned freeBytes = part.getBufferSize() - part.getBufferLength();
    if (freeBytes < reserve &&
        resizeRequestPacket(requestpacket, segment, part, static_cast<unsigned>(reserve - freeBytes)) != KELDOR_OK)
        return KELDOR_NOT_OK;
    unsigned long* lengthField = nullptr;
    unsigned char* out = nullptr;
    if (part.initializeChunkDataBuffer(reserve - 8, lengthField, out) != TP::PI_OK) {
        m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        return KELDOR_NOT_OK;
    }
    // Copies everything ahead of the rows, including bytes the application keeps between header
    // and row segment. The header itself is overwritten below.
    std::memcpy(out, chunk, h.table_seg_offset);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) traceItabInputChunk(*os, h, chunk, false);

    // Row, box and string segments in this order; an empty one is left out.
    const uint64_t written = h.table_seg_offset + serializeChunkSegments(chunk, h, out + h.table_seg_offset);
    // The application may leave any offset on an empty segment, such as 999; the server gets 0
    // instead. The change is made on a copy, so neither h nor the application's memory is altered.
    FdaChunkHeader_v0_0 copied = h;
    if (h.box_seg_size == 0) copied.box_seg_offset = 0;
    if (h.string_seg_size == 0) copied.string_seg_offset = 0;
    std::memcpy(out, &copied, sizeof copied);

    // Gives back what was reserved but not used. written covers prefix and segments, for example
    // 64 + 48 = 112, and must not exceed reserve - 8, or the unsigned difference would wrap.
    part.ShrinkLength(static_cast<unsigned>(reserve - 8 - written));
    *lengthField = written;
    part.setArgumentCount(1);
    // tableComplete is read after the callback has run, so it describes the chunk being sent. A
    // table that fits in one chunk carries both marks on its execute.
    if (table.tableComplete) part.setAttributes(TP::PartAttr_LastPacket);
    if (firstChunk) part.setAttributes(TP::PartAttr_FirstPacket);
    segment.ClosePart(part);
    return KELDOR_OK;
}

// ---------------------------------------------------------------- the server's requests

bool PreparedStatement::isItabWrite(const ReplyPacket& replypacket) const {
    // A reply without a packet or a segment counts as no chunk request, which also ends the loop
    // in handleItabWrite.
    if (replypacket.getRawPacket() == nullptr) return false;
    const TP::ReplySegment first = replypacket.GetFirstSegment();
    return !first.isEmpty() && first.getFunctionCode() == TP::FunctionCode_ItabWrite;
}

// Expects a reply that already asks for a chunk. Each round finds the parameter, lets the
// application refill its memory, sends the chunk and receives the next reply into the same packet.
// A table of 10, 10 and 5 rows sends the first 10 with the execute and takes two rounds here.
KELDOR_Retcode PreparedStatement::handleItabWrite(const StatementID& statementid, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handleItabWrite");
    const bool scrollInsensitive = requestsScrollInsensitive();
    const Connection::ExecutionFlags flags(Connection::EXECUTE_STREAMCONTEXT | Connection::EXECUTE_COMMAND);
    // Each failure once the server waits for a chunk is told to it, so
    // that it ends its side of the exchange.
    auto fail = [&]() {
        // m_error must be set before this runs, since it is what the server is told. The call
        // fails whatever becomes of the error reply.
        sendItabError(replypacket);
        return call.result(KELDOR_NOT_OK);
    };
    do {
        RequestPacket request(allocator());
        KELDOR_Retcode rc = m_connection->getRequestPacket(request, m_error, 0);
        if (rc != KELDOR_OK) return call.result(rc);
        // The chunk must go to the connection that asked for it. The stamp is saved now because
        // the reply is released before the send.
        const int physicalConnection = replypacket.m_cstamp;
        TP::RequestSegment segment = request.addSegment(TP::MessageType_ExecQidNextItab, m_connection->isAutoCommit(),
                                                        scrollInsensitive, *m_connection, physicalConnection, true);
        if (segment.isEmpty() || segment.AddStatementIDPart(statementid.m_statementid) != TP::PI_OK) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
            return fail();
        }

        // The 1-based number of the parameter whose next chunk is wanted.
        // Only the segment's counted parts are read: what lies behind them
        // is not a part.
        const TP::ReplySegment asking = replypacket.GetFirstSegment();
        // Stays 0 when no part names a parameter or its value is shorter than 4 bytes; the range
        // test below then rejects it.
        int number = 0;
        for (TP::Segment::PartIterator it = asking.begin(); !it.atEnd(); ++it) {
            const TP::Part part = *it;
            if (part.getPartKind() != TP::PartKind_Itab_Parameter) continue;
            if (part.getArgumentCount() != 1) {
                m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "multiple itab parameters",
                                        KELDOR_SOURCE_PATH, __LINE__);
                return fail();
            }
            number = part.holds(0, 4) ? part.getInt4(0) : 0;
        }
        // The server names the parameter; only one bound as a table is
        // called back, never data of another type taken for a table.
        KELDOR_QUIB_ITAB* table = nullptr;
        // The number is tested for being positive before the cast and before 1 is subtracted for
        // the index. In a call with two parameters, 1 and 2 pass the range test and 3 does not.
        if (number > 0 && static_cast<std::size_t>(number) <= m_parameters.size() &&
            m_parameters[number - 1].getHostType() == KELDOR_HOSTTYPE_QUIB_ITAB)
            table = tableParameterBound(m_parameters[number - 1]);
        if (table == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INTERNAL_ERROR_S, tableParameterNotFound);
            return fail();
        }
        // Checked only here, since the callback is not needed until the server asks for a further
        // chunk.
        if (table->callback.writeChunk == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, "callback is null");
            return fail();
        }
        char text[tableParameterErrorTextSize] = {};
        // The application lays the next chunk and may move its memory or change the descriptor.
        // The descriptor is therefore checked after the call, and writeItabData reads address and
        // size afresh.
        if (table->callback.writeChunk(number, table, text, sizeof text) != KELDOR_OK) {
            // The application need not end its text within the buffer.
            text[sizeof text - 1] = '\0';
            // The buffer starts zeroed, so a callback that fails without writing a text is
            // recognised by its first byte.
            m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_CALLBACK_FAILED_S,
                                    text[0] != '\0' ? text : "No error message");
            return fail();
        }
        if (table->memoryDescriptor == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, "memory descriptor is null");
            return fail();
        }
        // On failure the partly built request is dropped unsent, and the error reply takes its
        // place.
        if (writeItabData(request, segment, *table, false) != KELDOR_OK) return fail();

        // The segment read above belongs to this reply and must not be used from here on;
        // parameter number and connection have been copied out.
        replypacket.release();
        bool receiveFailed = false;
        rc = m_connection->sqlaexecute(physicalConnection, request, replypacket, flags, m_error, receiveFailed,
                                       nullptr, false);
        // Here the exchange itself failed, so no error reply is attempted and the caller gets the
        // original code.
        if (!KELDOR_Succeeded(rc)) return call.result(rc);
        // The exchange can succeed and still leave an error in m_error, which ends the loop; a
        // warning does not.
        if (m_error && !m_error.isWarning()) return call.result(KELDOR_NOT_OK);
    } while (isItabWrite(replypacket));
    // The packet still holds the first reply that asked for no chunk, for the caller to evaluate.
    return call.result(KELDOR_OK);
}

// ---------------------------------------------------------------- error replies

KELDOR_Retcode PreparedStatement::sendError(TP::MessageTypeEnum messageType, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::sendError");
    return call.result(sendExchangeErrorReply(*this, m_error, messageType, replypacket));
}

// Tells the server the client's error, then takes over the error the server answers with. If the
// exchange fails, it returns before that step, so m_error is not replaced by an answer that never
// came.
KELDOR_Retcode PreparedStatement::sendItabError(ReplyPacket& replypacket) {
    const KELDOR_Retcode rc = sendError(TP::MessageType_ExecQidNextItab, replypacket);
    if (rc != KELDOR_OK) return rc;
    // The answer is read into an error of its own, so that one without an error code leaves the
    // client's error in place.
    Error answered(m_runtime.createSpinlock(allocator()), allocator());
    ReplyErrors sink(answered, *this, m_connection->replyErrorSettings());
    ReplySegment(replypacket.GetFirstSegment()).getSQLError(sink, allocator());
    if (answered && answered.getErrorCode() != 0) m_error.assign(answered);
    return rc;
}

}  // namespace KELDOR
