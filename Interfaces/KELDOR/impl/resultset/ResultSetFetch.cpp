// The fetch commands (first chunk, next chunk, chunk around an absolute
// row), the reading of their replies, the installation of the chunk they
// bring and the bookkeeping of the result's row count.
#include <algorithm>
#include <limits>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// The first part that carries rows: classic, columnar or row-slot.
Part findRowsPart(const Communication::Protocol::ReplySegment& segment) {
    for (Segment::PartIterator it = segment.begin(); !it.atEnd(); ++it) {
        const PartKindEnum kind = it->getPartKind();
        if (kind == PartKind_ResultSet || kind == PartKind_ColumnResultSet || kind == PartKind_RowSlotImageResultSet)
            return *it;
    }
    return Part();
}

// True when the fetch information's error holds an error, not only warnings.
bool holdsError(Error& error) {
    return error.getErrorCount() > 0 && error.getErrorCode() != 0 &&
           error.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING;
}

FetchChunk::Type chunkTypeOf(ResultSet::FetchCommand command, long startrow) {
    switch (command) {
    case ResultSet::FetchCommand::First: return FetchChunk::TYPE_FIRST;
    case ResultSet::FetchCommand::Next: return FetchChunk::TYPE_RELATIVE_UP;
    case ResultSet::FetchCommand::Absolute: break;
    }
    return startrow >= 1 ? FetchChunk::TYPE_ABSOLUTE_UP : FetchChunk::TYPE_ABSOLUTE_DOWN;
}

}  // namespace

int64_t ResultSet::requestFetchSize() const {
    int64_t size = m_fetchsize;
    if (m_maxrows != 0 && m_maxrows < size) size = m_maxrows;
    // One request carries the size as a signed 32-bit value.
    return std::min(size, MAX_WIRE_FETCHSIZE);
}

KELDOR_Retcode ResultSet::fetchFirst() {
    TracedCall call(traceController(), "ResultSet::fetchFirst");
    if (m_type == KELDOR_Statement::FORWARD_ONLY && m_positionstateofchunk == POSITION_INSIDE) {
        // A forward-only first-chunk request is a FetchNext, which
        // continues the server cursor: once rows have been received it
        // would bring later rows labelled as rows 1 to n. A first chunk
        // without rows came from a reply that announced the result but not
        // its first rows: that reply was invalid, not the application's move.
        if (m_currentchunk != nullptr && m_currentchunk->getSize() == 0)
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        else
            assertNotForwardOnly();
        return call.result(KELDOR_NOT_OK);
    }
    ReplyPacket reply;
    const KELDOR_Retcode sent = m_type == KELDOR_Statement::FORWARD_ONLY
                                    ? m_fetchinfo->executeFetchNext(requestFetchSize(), reply)
                                    : m_fetchinfo->executeFetchFirst(requestFetchSize(), reply);
    if (auto* s = call.arguments()) *s << "rc=" << sent << ubxc::endl;
    return call.result(readFetchReply(FetchCommand::First, reply, 1));
}

KELDOR_Retcode ResultSet::fetchNextChunk() {
    TracedCall call(traceController(), "Result::fetchNextChunk");
    const long startrow = m_currentchunk != nullptr ? static_cast<long>(m_currentchunk->getEnd() + 1) : 1;
    ReplyPacket reply;
    const KELDOR_Retcode sent = m_fetchinfo->executeFetchNext(requestFetchSize(), reply);
    if (auto* s = call.arguments()) *s << "rc=" << sent << ubxc::endl;
    const KELDOR_Retcode rc = readFetchReply(FetchCommand::Next, reply, startrow);
    if (rc == KELDOR_NOT_OK) m_fetcherror = true;
    return call.result(rc);
}

KELDOR_Retcode ResultSet::fetchAbsolute(long row) {
    TracedCall call(traceController(), "ResultSet::fetchAbsoluteForward");
    const int64_t maxKnownEnd = lastKnownRow();
    if (auto* s = call.arguments()) *s << "maxKnownEnd=" << maxKnownEnd << ubxc::endl;
    const int64_t size = requestFetchSize();
    int64_t start = row;
    // Near the known end the window is moved back so that it ends at the
    // last known row and still holds the row: the following backward moves
    // are then served from the chunk. Only a size that has been seen to
    // come back whole is trusted for that.
    if (row > 0 && row > maxKnownEnd - size && size <= m_safe_fetchsize) start = maxKnownEnd - (size - 1);
    if (start < 1 && row > 0) start = 1;
    const KELDOR_Retcode rc = fetchWindow(call, start, size);
    if (rc != KELDOR_OK || start == row) return call.result(rc);
    // A window moved back begins before the row asked for: the cursor goes
    // to that row. A reply the server cut short (it limits the bytes of
    // one reply) may end before it: the row is then asked for itself.
    if (m_currentchunk->setRow(row)) return call.result(KELDOR_OK);
    return call.result(fetchWindow(call, row, size));
}

KELDOR_Retcode ResultSet::fetchWindow(TracedCall& call, int64_t start, int64_t size) {
    ReplyPacket reply;
    const KELDOR_Retcode sent = m_fetchinfo->executeFetchAbsolute(start, size, reply);
    if (auto* s = call.arguments()) *s << "rc=" << sent << ubxc::endl;
    return readFetchReply(FetchCommand::Absolute, reply, static_cast<long>(start));
}

int64_t ResultSet::lastKnownRow() const {
    if (m_maxrows == 0)
        return isRowsInResultSetKnown() ? m_rowsinresultset : std::numeric_limits<int64_t>::max();
    return isRowsInResultSetKnown() ? std::min(m_rowsinresultset, m_maxrows) : m_maxrows;
}

KELDOR_Retcode ResultSet::readFetchReply(FetchCommand command, ReplyPacket& reply, long startrow) {
    Error& fetchError = m_fetchinfo->getError();
    if (holdsError(fetchError)) {
        m_error.assign(fetchError);
        reply.release();
        return KELDOR_NOT_OK;
    }
    Communication::Protocol::ReplySegment segment = reply.GetFirstSegment();
    if (segment.isEmpty()) {
        m_error.addMemoryAllocationFailed(1);
        reply.release();
        return KELDOR_NOT_OK;
    }
    if (command == FetchCommand::Next) {
        m_workloadReplayContext.retrieveWorkloadReplayContext(segment, true);
        m_serverProcessingTime = addProcessingTime(m_serverProcessingTime, serverProcessingTimeOf(segment));
        if (appendResultHashes(segment, m_wrctx_resulthash)) m_hasworkloadreplayresulthash = true;
    } else if (command == FetchCommand::First && m_type == KELDOR_Statement::FORWARD_ONLY) {
        if (appendResultHashes(segment, m_wrctx_resulthash)) m_hasworkloadreplayresulthash = true;
    }
    Part rows = findRowsPart(segment);
    if (rows.isEmpty()) {
        m_error.addMemoryAllocationFailed(1);
        reply.release();
        return KELDOR_NOT_OK;
    }
    // "Row not found" on a part holding rows, or a last part announcing a
    // next one, leaves no telling which is true.
    if (!FetchChunk::hasConsistentAttributes(rows)) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        reply.release();
        return KELDOR_NOT_OK;
    }
    if (rows.hasAttribute(PartAttr_Row_not_found)) {
        noRowOutcome(command, startrow, rows);
        reply.release();
        return KELDOR_NO_DATA_FOUND;
    }
    // A part this client cannot read (columnar data, a row count its data
    // cannot hold) is refused rather than installed as an empty chunk, and
    // so is a part without rows that does not say no row was found: as a
    // chunk it would put the cursor on a row that does not exist.
    if (rows.getArgumentCount() <= 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        reply.release();
        return KELDOR_NOT_OK;
    }
    if (FetchChunk::checkResultPart(rows, m_fetchinfo, *this, m_error) != KELDOR_OK) {
        reply.release();
        return KELDOR_NOT_OK;
    }
    FetchChunk* chunk = nullptr;
    void* storage = nullptr;
    try {
        storage = RuntimeItem::allocator().allocate(sizeof(FetchChunk));
        ResultSetPart resultsetpart(rows);
        chunk = new (storage) FetchChunk(
            m_statement, chunkTypeOf(command, startrow), startrow, resultsetpart, reply.m_cstamp, m_maxrows,
            m_rowsinresultset, m_currentchunk, m_statement.fetchedRowCounter(),
            m_statement.readSizeCounter(), m_fetchinfo,
            static_cast<int>(m_type), FetchChunk::PartCheck::AlreadyAccepted);
    } catch (const ubxc::bad_alloc&) {
        if (storage != nullptr) RuntimeItem::allocator().deallocate(storage);
        m_error.addMemoryAllocationFailed(1);
        reply.release();
        return KELDOR_NOT_OK;
    }
    reply.release();
    setCurrentFetchChunk(chunk);
    return KELDOR_OK;
}

void ResultSet::noRowOutcome(FetchCommand command, long startrow, const Part& rows) {
    clearCurrentFetchChunk();
    // A reply without rows may still say that the server closed the cursor;
    // with no chunk left to remember it, the result set keeps it, so that
    // close sends no request for a cursor the server has already released.
    const bool forwardOnlyWithoutLOBs = m_type == KELDOR_Statement::FORWARD_ONLY && !m_fetchinfo->hasLOBColumn();
    if (rows.hasAttribute(PartAttr_ResultSetClosed) ||
        (rows.hasAttribute(PartAttr_LastPacket) && forwardOnlyWithoutLOBs))
        m_cursorclosed = true;
    if (command == FetchCommand::Absolute) {
        m_positionstate = startrow > 0 ? POSITION_AFTER_LAST : POSITION_BEFORE_FIRST;
        return;
    }
    m_empty = true;
    m_positionstate = POSITION_AFTER_LAST;
}

// ---------------------------------------------------------------- chunk installation

KELDOR_Retcode ResultSet::setCurrentFetchChunk(FetchChunk* chunk) {
    TracedCall call(traceController(), "FetchChunk::setCurrentFetchChunk");
    if (auto* s = call.arguments()) *s << "fetchchunk=" << static_cast<const void*>(chunk) << ubxc::endl;
    if (chunk == nullptr) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    clearCurrentFetchChunk();
    m_positionstateofchunk = POSITION_INSIDE;
    m_positionstate = POSITION_INSIDE;
    m_currentchunk = chunk;
    m_safe_fetchsize = std::min(m_fetchsize, std::max<int64_t>(chunk->getSize(), m_safe_fetchsize));
    updateRowsInResultSet();
    m_currentchunkvalid = true;
    return call.result(registerOpenLOBsOfFetchChunk());
}

void ResultSet::clearCurrentFetchChunk() {
    TracedCall call(traceController(), "ResultSet::clearCurrentChunk");
    if (m_currentchunk != nullptr) {
        m_currentchunk->~FetchChunk();
        RuntimeItem::allocator().deallocate(m_currentchunk);
        m_currentchunk = nullptr;
    }
    m_currentchunkvalid = false;
}

void ResultSet::setRowsInResultSet(long rows) {
    TracedCall call(traceController(), "ResultSet::setRowsInResultSet");
    m_rowsinresultset = rows;
    if (m_maxrows > 0 && m_maxrows < rows) m_rowsinresultset = m_maxrows;
}

void ResultSet::updateRowsInResultSet() {
    TracedCall call(traceController(), "ResultSet::updateRowsInResultSet");
    if (isRowsInResultSetKnown() || m_currentchunk == nullptr) return;
    FetchChunk& chunk = *m_currentchunk;
    const bool forward = chunk.isForward();
    auto learn = [&](int64_t rows) {
        setRowsInResultSet(static_cast<long>(rows));
        chunk.setRowsInResultSet(m_rowsinresultset);
    };
    if (chunk.isLast()) {
        if (chunk.isFirst())
            learn(chunk.getSize());
        else if (forward)
            learn(chunk.getEnd());
        return;
    }
    if (forward)
        m_largestknownabspos = std::max(m_largestknownabspos, chunk.getEnd());
    else if (chunk.isFirst())
        learn(-chunk.getStart());
}

KELDOR_Retcode ResultSet::getRowsInResult() {
    TracedCall call(traceController(), "ResultSet::getRowsInResult");
    return call.result(KELDOR_NOT_OK);
}

}  // namespace KELDOR
