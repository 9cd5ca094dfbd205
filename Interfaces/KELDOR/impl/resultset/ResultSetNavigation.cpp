// Moving the cursor: the public moves (next, previous, first, last,
// absolute, relative, and before the first row), the row number, the positioning steps beneath them
// that serve a move from the current chunk or call a fetch command, and the
// row-set fill loop.
#include <limits>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

namespace KELDOR {

namespace {

// A row moved by a distance, held at the ends of the range of row numbers:
// a row beyond them lies outside every result all the same, on the side
// the distance points to.
long movedRow(int64_t row, long distance) {
    constexpr long highest = std::numeric_limits<long>::max();
    constexpr long lowest = std::numeric_limits<long>::min();
    if (distance > 0 && row > highest - distance) return highest;
    if (distance < 0 && row < lowest - distance) return lowest;
    return static_cast<long>(row + distance);
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool ResultSet::hasUsableChunk() const {
    return m_positionstateofchunk == POSITION_INSIDE && m_currentchunkvalid && m_currentchunk != nullptr;
}

bool ResultSet::chunkShortcut(long row) {
    if (!hasUsableChunk()) return false;
    if (row == 1 && !m_currentchunk->containsRow(1)) return false;
    if (!m_currentchunk->setRow(row)) return false;
    m_positionstate = POSITION_INSIDE;
    return true;
}

void ResultSet::updateRowSetStart() {
    if (m_currentchunk != nullptr) m_rowsetstartrow = m_currentchunk->getLogicalPos();
}

KELDOR_Retcode ResultSet::endOfDataSignal() {
    // Set for the SQL trace and its stop-on-error rule, then withdrawn: the
    // caller sees only the return code.
    m_error.setRuntimeError(*this, KELDOR_ERR_ROW_NOT_FOUND);
    m_error.clear();
    return KELDOR_NO_DATA_FOUND;
}

void ResultSet::writeMoveTrace(const char* header, const long* argument) {
    ubxc::basic_ostream<char>* s = sqlTraceStream();
    if (s == nullptr) return;
    *s << ubxc::endl << header;
    if (argument != nullptr) *s << *argument << ") ";
    writeCursorAndAddress(*s);
    *s << " " << currenttime << ubxc::endl;
}

void ResultSet::prepareMove(bool keepRowSetSize) {
    if (!keepRowSetSize) m_rowsetsize_old = m_rowsetsize;
    resetRowSetOffset();
}

// ---------------------------------------------------------------- checks

KELDOR_Retcode ResultSet::assertPositionInside() {
    if (m_positionstate == POSITION_INSIDE) return KELDOR_OK;
    m_error.setRuntimeError(*this, m_positionstate == POSITION_BEFORE_FIRST ? KELDOR_ERR_RESULTSET_BEFOREFIRST
                                                                            : KELDOR_ERR_RESULTSET_AFTERLAST);
    return KELDOR_NOT_OK;
}

KELDOR_Retcode ResultSet::assertNotForwardOnly() {
    TracedCall call(traceController(), "ResultSet::assertNotForwardOnly");
    if (m_type != KELDOR_Statement::FORWARD_ONLY) return call.result(KELDOR_OK);
    m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_FORWARD_ONLY);
    return call.result(KELDOR_NOT_OK);
}

KELDOR_Retcode ResultSet::beforeFirst() {
    TracedCall call(traceController(), "ResultSet::beforeFirst");
    if (assertNotForwardOnly() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    const KELDOR_Retcode rc = assertNotClosed();
    if (rc != KELDOR_OK) return call.result(rc);
    m_positionstate = POSITION_BEFORE_FIRST;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode ResultSet::afterLast() {
    TracedCall call(traceController(), "ResultSet::afterLast");
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    const KELDOR_Retcode rc = assertNotClosed();
    if (rc != KELDOR_OK) return call.result(rc);
    m_positionstate = POSITION_AFTER_LAST;
    return call.result(KELDOR_OK);
}

int64_t ResultSet::getInternalRowNumber() const {
    if (m_positionstate == POSITION_BEFORE_FIRST || m_currentchunk == nullptr) return 0;
    return m_currentchunk->getLogicalPos();
}

// ---------------------------------------------------------------- positioning steps

KELDOR_Retcode ResultSet::executeFetchFirst() {
    TracedCall call(traceController(), "ResultSet::executeFetchFirst");
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    if (m_empty) {
        m_positionstate = POSITION_AFTER_LAST;
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    // From after the last row a scrollable result asks for row 1 again; a
    // forward-only one can only be served by a chunk that still holds it.
    if (m_positionstate == POSITION_AFTER_LAST && hasUsableChunk() && m_type != KELDOR_Statement::FORWARD_ONLY)
        return call.result(fetchFirst());
    if (chunkShortcut(1)) return call.result(KELDOR_OK);
    return call.result(fetchFirst());
}

KELDOR_Retcode ResultSet::executeFetchNext() {
    TracedCall call(traceController(), "ResultSet::executeFetchNext");
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    if (m_empty) {
        m_positionstate = POSITION_AFTER_LAST;
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    if (m_positionstate == POSITION_BEFORE_FIRST) {
        if (chunkShortcut(1)) return call.result(KELDOR_OK);
        return call.result(fetchFirst());
    }
    if (m_positionstate == POSITION_AFTER_LAST) {
        // Past the end nothing follows, whether or not the chunk is valid.
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    if (hasUsableChunk()) {
        if (m_currentchunk->move(static_cast<int64_t>(m_rowsetsize))) return call.result(KELDOR_OK);
        if (m_currentchunk->isLast()) {
            m_positionstate = POSITION_AFTER_LAST;
            return call.result(KELDOR_NO_DATA_FOUND);
        }
        return call.result(fetchNextChunk());
    }
    // On a row whose chunk a new fetch size invalidated: continue with the
    // row after the current one (fetching row 1 again would repeat rows).
    return call.result(stepPastInvalidChunk());
}

KELDOR_Retcode ResultSet::stepPastInvalidChunk() {
    const int64_t current = getInternalRowNumber();
    const auto step = static_cast<int64_t>(m_rowsetsize);
    if (current > 0) return executeFetchAbsolute(static_cast<long>(current + step));
    if (current < 0) {
        const int64_t target = current + step;
        if (target < 0) return executeFetchAbsolute(static_cast<long>(target));
        m_positionstate = POSITION_AFTER_LAST;
        return KELDOR_NO_DATA_FOUND;
    }
    return fetchFirst();
}

KELDOR_Retcode ResultSet::executeFetchAbsolute(long row) {
    TracedCall call(traceController(), "ResultSet::executeFetchAbsolute");
    if (auto* s = call.arguments()) *s << "row=" << row << ubxc::endl;
    KELDOR_Retcode rc = assertValid();
    if (rc != KELDOR_OK) return call.result(rc);
    rc = assertNotForwardOnly();
    if (rc != KELDOR_OK) return call.result(rc);
    if (row == 0) return call.result(KELDOR_NO_DATA_FOUND);
    if (m_empty) {
        m_positionstate = row > 0 ? POSITION_AFTER_LAST : POSITION_BEFORE_FIRST;
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    if (row > 0) {
        if (m_maxrows != 0 && row > m_maxrows) {
            m_positionstate = POSITION_AFTER_LAST;
            m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_AFTERLAST);
            return call.result(KELDOR_NOT_OK);
        }
        if (isRowsInResultSetKnown() && row > m_rowsinresultset) {
            m_positionstate = POSITION_AFTER_LAST;
            return call.result(KELDOR_NO_DATA_FOUND);
        }
    } else if (isRowsInResultSetKnown()) {
        const int64_t inverted = row + 1 + m_rowsinresultset;
        if (inverted > 0) return call.result(executeFetchAbsolute(static_cast<long>(inverted)));
        m_positionstate = POSITION_BEFORE_FIRST;
        return call.result(KELDOR_NO_DATA_FOUND);
    } else if (m_maxrows != 0 && row < -m_maxrows) {
        m_positionstate = POSITION_BEFORE_FIRST;
        return call.result(KELDOR_NO_DATA_FOUND);
    } else if (m_maxrows != 0) {
        // The server counts from the end of its whole result, which may
        // reach beyond the row limit: find out first whether the limit's
        // row exists. When it does, the row count becomes the limit and the
        // row is counted from there; when not, the server's end is the end.
        rc = executeFetchAbsolute(static_cast<long>(m_maxrows));
        if (rc == KELDOR_NOT_OK) return call.result(rc);
        if (isRowsInResultSetKnown()) return call.result(executeFetchAbsolute(row));
    }
    if (chunkShortcut(row)) return call.result(KELDOR_OK);
    return call.result(fetchAbsolute(row));
}

KELDOR_Retcode ResultSet::executeFetchRelative(long relativePos) {
    TracedCall call(traceController(), "ResultSet::executeFetchRelative");
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    if (m_empty) {
        m_positionstate = POSITION_AFTER_LAST;
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    const int64_t internalRow = getInternalRowNumber();
    if (auto* s = call.arguments())
        *s << "relativePos=" << relativePos << ubxc::endl << "internalRow=" << internalRow << ubxc::endl;
    if (m_positionstate == POSITION_BEFORE_FIRST && relativePos < 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_BEFOREFIRST);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_positionstate == POSITION_AFTER_LAST && relativePos > 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_AFTERLAST);
        return call.result(KELDOR_NOT_OK);
    }
    // After the last row the move counts back from behind the last row:
    // the chunk's current row is then only the row the cursor last stood
    // on, or any row when the end was known without a request.
    if (m_positionstate == POSITION_AFTER_LAST) return call.result(executeFetchAbsolute(relativePos));
    const int64_t target = movedRow(internalRow, relativePos);
    if (internalRow > 0) {
        if (target > 0) return call.result(executeFetchAbsolute(static_cast<long>(target)));
        m_positionstate = POSITION_BEFORE_FIRST;
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    if (internalRow == 0) return call.result(executeFetchAbsolute(relativePos));
    if (target < 0) return call.result(executeFetchAbsolute(static_cast<long>(target)));
    m_positionstate = POSITION_AFTER_LAST;
    return call.result(KELDOR_NO_DATA_FOUND);
}

KELDOR_Retcode ResultSet::executeFetchPrevious() {
    TracedCall call(traceController(), "ResultSet::executeFetchPrevious");
    const KELDOR_Retcode rc = assertNotClosed();
    if (rc != KELDOR_OK) return call.result(rc);
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (m_positionstate == POSITION_AFTER_LAST) return call.result(executeFetchAbsolute(-1));
    return call.result(executeFetchRelative(-1));
}

KELDOR_Retcode ResultSet::executeFetchLast() {
    TracedCall call(traceController(), "ResultSet::executeFetchLast");
    return call.result(KELDOR_NOT_OK);
}

// ---------------------------------------------------------------- public moves

KELDOR_Retcode ResultSet::next() {
    TracedCall call(traceController(), "ResultSet::next");
    writeMoveTrace("::FETCH NEXT ", nullptr);
    m_error.clear();
    const KELDOR_Retcode valid = assertNotClosed();
    if (valid != KELDOR_OK) return call.result(valid);
    if (m_positionstate != POSITION_BEFORE_FIRST) {
        // Rows left behind by a forward-only cursor cannot be read again:
        // their LOB handles are given up.
        if (m_type == KELDOR_Statement::FORWARD_ONLY)
            closeAndClearRowSetLOBs();
        else
            clearRowSetLOBs();
    }
    // A forward step moves by the size of the row set the cursor stands
    // on; a size set since applies to the row set reached.
    const uint32_t currentRowSetSize = m_rowsetsize;
    m_rowsetsize = m_rowsetsize_old;
    prepareMove(true);
    const KELDOR_Retcode rc = nextStep();
    if (rc == KELDOR_OK) updateRowSetStart();
    m_rowsetsize = currentRowSetSize;
    m_rowsetsize_old = currentRowSetSize;
    return call.result(rc);
}

KELDOR_Retcode ResultSet::nextStep() {
    if (m_rowsetsize <= 1) return executeFetchNext();
    if (m_positionstate == POSITION_BEFORE_FIRST)
        return m_type == KELDOR_Statement::FORWARD_ONLY ? executeFetchNext() : executeFetchFirst();
    if (m_positionstate == POSITION_AFTER_LAST) {
        const KELDOR_Retcode rc = afterLast();
        return rc == KELDOR_OK ? endOfDataSignal() : rc;
    }
    const int64_t target = m_rowsetstartrow + m_rowsetsize;
    if (m_type != KELDOR_Statement::FORWARD_ONLY) {
        // Counted from the end, a row set reaching row 0 or beyond has
        // passed the last row (as for relative moves).
        if (m_rowsetstartrow < 0 && target >= 0) {
            m_positionstate = POSITION_AFTER_LAST;
            return endOfDataSignal();
        }
        return executeFetchAbsolute(static_cast<long>(target));
    }
    if (m_currentchunk == nullptr) return executeFetchNext();
    if (m_currentchunk->setRow(target)) return KELDOR_OK;
    if (target - 1 == m_currentchunk->getEnd()) return executeFetchNext();
    if (m_currentchunk->isLast()) {
        m_positionstate = POSITION_AFTER_LAST;
        return endOfDataSignal();
    }
    assertNotForwardOnly();
    return KELDOR_NOT_OK;
}

KELDOR_Retcode ResultSet::previous() {
    TracedCall call(traceController(), "ResultSet::previous");
    writeMoveTrace("::FETCH PREVIOUS ", nullptr);
    m_error.clear();
    clearRowSetLOBs();
    prepareMove(false);
    KELDOR_Retcode rc;
    if (m_rowsetsize <= 1) {
        rc = executeFetchPrevious();
    } else if (m_positionstate == POSITION_BEFORE_FIRST || m_rowsetstartrow == 1) {
        rc = beforeFirst();
        return call.result(rc == KELDOR_OK ? endOfDataSignal() : rc);
    } else if (m_positionstate == POSITION_AFTER_LAST) {
        return call.result(previousRowSetFromAfterLast());
    } else if (m_rowsetstartrow < 1) {
        rc = executeFetchAbsolute(static_cast<long>(m_rowsetstartrow - m_rowsetsize));
    } else if (m_rowsetstartrow <= static_cast<int64_t>(m_rowsetsize)) {
        m_rowsetstartrow = 1;
        return call.result(executeFetchFirst());
    } else {
        rc = executeFetchAbsolute(static_cast<long>(m_rowsetstartrow - m_rowsetsize));
    }
    if (rc == KELDOR_OK) updateRowSetStart();
    return call.result(rc);
}

KELDOR_Retcode ResultSet::previousRowSetFromAfterLast() {
    // The row set that ends at the last row, as the single-row previous
    // reaches the last row; a result shorter than one row set starts at 1.
    const KELDOR_Retcode rc = executeFetchAbsolute(-static_cast<long>(m_rowsetsize));
    if (rc == KELDOR_OK) {
        updateRowSetStart();
        return rc;
    }
    if (rc == KELDOR_NO_DATA_FOUND && m_positionstate == POSITION_BEFORE_FIRST && !m_empty) {
        m_rowsetstartrow = 1;
        return executeFetchFirst();
    }
    return rc;
}

KELDOR_Retcode ResultSet::first() {
    TracedCall call(traceController(), "ResultSet::first");
    writeMoveTrace("::FETCH FIRST ", nullptr);
    m_error.clear();
    clearRowSetLOBs();
    prepareMove(false);
    // A refused move (a forward-only cursor past row 1) leaves the cursor
    // where it was, so the row set keeps its start for later relative moves.
    const int64_t previousstart = m_rowsetstartrow;
    m_rowsetstartrow = 1;
    const KELDOR_Retcode rc = executeFetchFirst();
    if (rc != KELDOR_OK) m_rowsetstartrow = previousstart;
    return call.result(rc);
}

KELDOR_Retcode ResultSet::last() {
    TracedCall call(traceController(), "ResultSet::last");
    writeMoveTrace("::FETCH LAST ", nullptr);
    m_error.clear();
    clearRowSetLOBs();
    prepareMove(false);
    return call.result(executeFetchLast());
}

KELDOR_Retcode ResultSet::absolute(long row) {
    TracedCall call(traceController(), "ResultSet::absolute");
    writeMoveTrace("::FETCH ABSOLUTE(", &row);
    m_error.clear();
    const KELDOR_Retcode valid = assertNotClosed();
    if (valid != KELDOR_OK) return call.result(valid);
    clearRowSetLOBs();
    prepareMove(false);
    const KELDOR_Retcode rc = executeFetchAbsolute(row);
    if (rc == KELDOR_OK) updateRowSetStart();
    return call.result(rc);
}

KELDOR_Retcode ResultSet::relative(long relativePos) {
    TracedCall call(traceController(), "ResultSet::relative");
    writeMoveTrace("::FETCH RELATIVE(", &relativePos);
    m_error.clear();
    const KELDOR_Retcode valid = assertNotClosed();
    if (valid != KELDOR_OK) return call.result(valid);
    clearRowSetLOBs();
    prepareMove(false);
    if (m_type == KELDOR_Statement::FORWARD_ONLY) return call.result(relativeForwardOnly(relativePos));
    KELDOR_Retcode rc;
    if (m_rowsetsize <= 1) {
        rc = executeFetchRelative(relativePos);
    } else if (m_positionstate == POSITION_BEFORE_FIRST) {
        if (relativePos <= 0) return call.result(endOfDataSignal());
        rc = executeFetchAbsolute(relativePos);
    } else if (m_positionstate == POSITION_AFTER_LAST) {
        if (relativePos >= 0) return call.result(endOfDataSignal());
        rc = executeFetchAbsolute(relativePos);
    } else {
        const int64_t target = movedRow(m_rowsetstartrow, relativePos);
        if (m_rowsetstartrow > 0 && target < 1) {
            m_positionstate = POSITION_BEFORE_FIRST;
            return call.result(endOfDataSignal());
        }
        if (m_rowsetstartrow < 0 && target >= 0) {
            m_positionstate = POSITION_AFTER_LAST;
            return call.result(endOfDataSignal());
        }
        rc = executeFetchAbsolute(static_cast<long>(target));
    }
    if (rc == KELDOR_OK) updateRowSetStart();
    return call.result(rc);
}

KELDOR_Retcode ResultSet::moveBeforeFirst() {
    TracedCall call(traceController(), "ResultSet::moveBeforeFirst");
    m_error.clear();
    const KELDOR_Retcode valid = assertNotClosed();
    if (valid != KELDOR_OK) return call.result(valid);
    clearRowSetLOBs();
    prepareMove(false);
    const KELDOR_Retcode rc = beforeFirst();
    return call.result(rc == KELDOR_OK ? endOfDataSignal() : rc);
}

KELDOR_Retcode ResultSet::relativeForwardOnly(long relativePos) {
    if (relativePos < 0) {
        assertNotForwardOnly();
        return KELDOR_NOT_OK;
    }
    if (m_positionstate == POSITION_AFTER_LAST) {
        const KELDOR_Retcode rc = afterLast();
        return rc == KELDOR_OK ? endOfDataSignal() : rc;
    }
    if (m_positionstate == POSITION_BEFORE_FIRST) {
        // Row n counted from before the first row: reach row 1, then walk
        // on as from a row. A distance of 0 stays where it is.
        if (relativePos == 0) return endOfDataSignal();
        const KELDOR_Retcode rc = executeFetchNext();
        if (rc != KELDOR_OK) return rc;
        updateRowSetStart();
        if (relativePos == 1) return KELDOR_OK;
        return walkForward(movedRow(m_rowsetstartrow, relativePos - 1));
    }
    return walkForward(movedRow(m_rowsetstartrow, relativePos));
}

KELDOR_Retcode ResultSet::walkForward(int64_t target) {
    for (;;) {
        if (m_currentchunk == nullptr) return endOfDataSignal();
        if (m_currentchunk->setRow(target)) {
            m_positionstate = POSITION_INSIDE;
            updateRowSetStart();
            return KELDOR_OK;
        }
        if (m_currentchunk->isLast()) {
            m_positionstate = POSITION_AFTER_LAST;
            return endOfDataSignal();
        }
        const KELDOR_Retcode rc = fetchNextChunk();
        if (rc != KELDOR_OK) return rc;
    }
}

int64_t ResultSet::getRowNumber() {
    TracedCall call(traceController(), "ResultSet::getRowNumber");
    m_error.clear();
    if (assertValid() != KELDOR_OK || m_positionstate != POSITION_INSIDE) return call.result(0L);
    int64_t row = getInternalRowNumber();
    if (row < 0) {
        // A chunk counted from the end: once the row count is known, an
        // absolute move renumbers it from the start.
        getRowsInResult();
        executeFetchAbsolute(static_cast<long>(row));
        row = getInternalRowNumber();
    }
    return call.result(static_cast<long>(row));
}

// ---------------------------------------------------------------- row-set fill

KELDOR_Retcode ResultSet::fetch() {
    TracedCall call(traceController(), "ResultSet::fetch");
    refreshTraceFlags();
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    closeRowSetReadLOBs();
    KELDOR_Retcode rc = assertPositionInside();
    if (rc != KELDOR_OK) return call.result(rc);
    if (m_currentchunk == nullptr || !m_currentchunk->setRow(m_rowsetstartrow)) {
        if (m_type == KELDOR_Statement::FORWARD_ONLY) {
            assertNotForwardOnly();
            return call.result(KELDOR_NOT_OK);
        }
        rc = executeFetchAbsolute(static_cast<long>(m_rowsetstartrow));
        if (rc == KELDOR_NOT_OK) return call.result(rc);
        if (rc == KELDOR_NO_DATA_FOUND) {
            m_fetchedrows = 0;
            m_error.setRuntimeError(*this, KELDOR_ERR_ROW_NOT_FOUND);
            return call.result(KELDOR_NO_DATA_FOUND);
        }
    }
    uint32_t count = rowsLeftInChunk(m_rowsetsize);
    rc = fillRowsWithData(1, count);
    if (rc == KELDOR_NOT_OK) return call.result(rc);
    m_fetchedrows = count;
    if (count == 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ROW_NOT_FOUND);
        return call.result(KELDOR_NO_DATA_FOUND);
    }
    while (m_fetchedrows < m_rowsetsize && m_currentchunk != nullptr && !m_currentchunk->isLast()) {
        const int64_t start = m_rowsetstartrow;
        if (start > 0 && isRowsInResultSetKnown() && start + m_fetchedrows > m_rowsinresultset) break;
        if (start < 0 && start + m_fetchedrows >= 0) break;
        const KELDOR_Retcode moved = m_type == KELDOR_Statement::FORWARD_ONLY
                                         ? executeFetchNext()
                                         : executeFetchAbsolute(static_cast<long>(start + m_fetchedrows));
        if (moved == KELDOR_NO_DATA_FOUND) {
            m_error.clear();
            rc = KELDOR_OK;
            break;
        }
        if (moved == KELDOR_NOT_OK) return call.result(moved);
        const uint32_t done = m_fetchedrows;
        count = rowsLeftInChunk(m_rowsetsize - done);
        rc = fillRowsWithData(done + 1, count);
        if (rc == KELDOR_NOT_OK) return call.result(rc);
        m_fetchedrows += count;
    }
    return call.result(rc);
}

uint32_t ResultSet::rowsLeftInChunk(uint32_t wanted) const {
    if (m_currentchunk == nullptr) return 0;
    const int64_t left = m_currentchunk->getSize() - m_currentchunk->getCurrentOffset();
    if (left <= 0) return 0;
    return left < static_cast<int64_t>(wanted) ? static_cast<uint32_t>(left) : wanted;
}

}  // namespace KELDOR
