// The result set's life: construction from what the statement parsed out of
// an execute reply, close and drop with the decision whether the server
// cursor needs a close request, the validity checks, the fetch and row-set
// sizes, and the plain accessors.
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

#include <algorithm>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

// The id of a result set without fetch information: all zero, stamp 0.
const ResultSetID& nilResultSetID() {
    static const ResultSetID nil{};
    return nil;
}

void writeCursorName(ubxc::basic_ostream<char>& s, const EncodedString& name) {
    const auto length = static_cast<uint64_t>(name.length());
    s << traceencodedstring{name.encoding(), name.buffer(), length, length};
}

template <class T>
void destroyOwned(T*& object, ubxc::allocator& allocator) {
    if (object == nullptr) return;
    object->~T();
    allocator.deallocate(object);
    object = nullptr;
}

}  // namespace

ResultSet::ResultSet(ResultSetOwner& statement, FetchInfo* fetchinfo, FetchChunk* firstchunk,
                     KELDOR_Statement::ResultSetType type, KELDOR_Statement::ConcurrencyType concurrency,
                     int64_t fetchsize, int64_t maxrows, bool empty, bool cursorclosed,
                     KELDOR_Statement::HoldabilityType holdability, int64_t transactioncount,
                     bool hascachedviewtimestamp, uint32_t cvts_maxage, uint64_t cvts_lastrefreshts,
                     bool hasworkloadreplayresulthash, const ubxc::string& wrctx_resulthash) try
    : RuntimeItem(statement.runtime(), statement.allocator()),
      ConnectionItem(statement.getConnection()),
      m_statement(statement),
      m_concurrency(concurrency),
      m_holdability(holdability),
      m_transactioncount(transactioncount),
      m_binding_type(0),
      m_parameters(statement.allocator()),
      m_empty(empty),
      m_fetchsize(fetchsize),
      m_safe_fetchsize(1),
      m_rowstatus(statement.allocator()),
      m_rowsetsize(1),
      m_rowsetsize_old(1),
      m_rowsetstartrow(1),
      m_rowset(nullptr),
      m_upd_rowset(nullptr),
      m_rowsinresultset(-1),
      m_fetchedrows(0),
      m_largestknownabspos(1),
      m_maxrows(maxrows),
      m_maxrowsoutsideresult(MAXROWS_OUTSIDE_RESULT_UNKNOWN),
      m_closed(false),
      m_cursorclosed(cursorclosed),
      m_positionstate(POSITION_BEFORE_FIRST),
      m_positionstateofchunk(POSITION_NOT_AVAILABLE),
      m_type(type),
      m_fetchinfo(fetchinfo),
      m_currentchunkvalid(false),
      m_currentchunk(nullptr),
      m_serverProcessingTime(0),
      m_fetcherror(false),
      m_recordFormat(KELDOR_ResultSet::ROW_WISE),
      m_hascachedviewts(hascachedviewtimestamp),
      m_cvts_maxage(cvts_maxage),
      m_cvts_lastrefreshts(cvts_lastrefreshts),
      m_hasworkloadreplayresulthash(hasworkloadreplayresulthash),
      m_wrctx_resulthash(wrctx_resulthash, statement.allocator()) {
    TracedCall call(traceController(), "ResultSet::ResultSet");
    initFetchSize();
    m_rowstatus.push_back(1);
    createRowSetObject();
    if (m_empty) {
        m_rowsinresultset = 0;
        // The reply found no row: a chunk handed over anyway is not used.
        destroyOwned(firstchunk, RuntimeItem::allocator());
    } else if (firstchunk != nullptr) {
        installFirstChunk(firstchunk);
    }
} catch (const ubxc::exception&) {
    // Ownership passed with the call: nothing may be left to the creator.
    // A chunk already installed was the last step, which does not throw
    // once it has taken the chunk.
    ubxc::allocator& allocator = statement.allocator();
    destroyOwned(fetchinfo, allocator);
    destroyOwned(firstchunk, allocator);
    throw;
}

ResultSet::~ResultSet() {
    TracedCall call(traceController(), "ResultSet::~ResultSet");
    releaseOwnedObjects();
}

void ResultSet::releaseOwnedObjects() {
    ubxc::allocator& allocator = RuntimeItem::allocator();
    destroyRowSetObject();
    destroyOwned(m_currentchunk, allocator);
    destroyOwned(m_fetchinfo, allocator);
}

TraceController& ResultSet::traceController() const { return m_connection->getEnvironment(); }

void ResultSet::initFetchSize() {
    const int64_t property = m_connection->getFetchSize();
    if (property >= 1) {
        // The property is taken without the setter's limit, but one request
        // carries the size as a signed 32-bit value.
        m_fetchsize = std::min(property, MAX_WIRE_FETCHSIZE);
    } else if (m_fetchsize == MAX_FETCHSIZE && m_fetchinfo != nullptr) {
        limitFetchSize();
    }
}

void ResultSet::installFirstChunk(FetchChunk* firstchunk) {
    setCurrentFetchChunk(firstchunk);
    // The first rows are on the client before the first positioning.
    m_positionstate = POSITION_BEFORE_FIRST;
}

void ResultSet::limitFetchSize() {
    const ubxc::smart_ptr<ConnectionMap> connections = m_connection->getPhysicalConnections().getConnectionsRef();
    uint64_t packetsize = 1048576;
    if (connections && !connections->empty()) {
        const PhysicalConnectionPtr& lowest = connections->begin()->second;
        if (lowest) packetsize = lowest->getPacketSize();
    }
    m_fetchsize = m_fetchinfo->getEstimatedFetchSize(static_cast<std::size_t>(packetsize));
}

// ---------------------------------------------------------------- close

void ResultSet::close() { closeResultSet(true); }

void ResultSet::drop() { closeResultSet(false); }

void ResultSet::closeResultSet(bool publicClose) {
    TracedCall call(traceController(), publicClose ? "ResultSet::close" : "ResultSet::drop");
    if (publicClose) m_error.clear();
    if (assertOpen() != KELDOR_OK) return;
    if (m_closed) {
        if (publicClose) m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED);
        return;
    }
    closeRowSetLOBs();
    if (!m_cursorclosed) {
        if (mayServerHoldCursor() && isValidInTransaction()) {
            m_connection->closeCursor(getResultSetID(), m_error);
        }
        m_cursorclosed = true;
    }
    m_closed = true;
    m_parameters.clear();
    // The statuses go with the row set; one status stays. A larger storage
    // is given back for one of a single status; without memory for that the
    // old storage serves on, cut to one status: a close never fails for
    // memory (drop runs in destructors).
    if (m_rowstatus.capacity() > 1) {
        try {
            ubxc::vector<int> single(m_rowstatus.get_allocator());
            single.push_back(1);
            m_rowstatus.swap(single);
        } catch (const ubxc::bad_alloc&) {
        }
    }
    m_rowstatus.resize(1, 1);
    m_rowstatus[0] = 1;
    m_fetchedrows = 0; // the row set is gone with its statuses
    ubxc::allocator& allocator = RuntimeItem::allocator();
    destroyOwned(m_currentchunk, allocator);
    m_currentchunkvalid = false;
    destroyOwned(m_fetchinfo, allocator);
}

bool ResultSet::mayServerHoldCursor() const {
    // The server reports a cursor it closed itself: in the execute reply
    // (m_cursorclosed), in the part of the chunk received last, or in a
    // fetch reply without rows (recorded in m_cursorclosed as well). Every
    // other cursor may still be open on the server, whatever position the
    // result set has reached, so that none is left behind.
    if (m_fetchinfo == nullptr) return false;
    if (m_currentchunk != nullptr) return !m_currentchunk->isResultSetClosed();
    return true;
}

bool ResultSet::isValidInTransaction() const {
    return m_connection->checkResultValidity(static_cast<Connection::HoldabilityType>(m_holdability),
                                             static_cast<long>(m_transactioncount));
}

// ---------------------------------------------------------------- checks

KELDOR_Retcode ResultSet::assertNotClosed() {
    TracedCall call(traceController(), "ResultSet::assertNotClosed");
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    return call.result(assertOpenResult());
}

KELDOR_Retcode ResultSet::assertNotClosedWhileConnected() {
    TracedCall call(traceController(), "ResultSet::assertNotClosed");
    return call.result(assertOpenResult());
}

KELDOR_Retcode ResultSet::assertOpenResult() {
    if (m_closed) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED);
        return KELDOR_NOT_OK;
    }
    if (!isValidInTransaction()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED_TRANSACTIONEND);
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

KELDOR_Retcode ResultSet::assertValid() {
    TracedCall call(traceController(), "ResultSet::assertValid");
    if (m_fetcherror) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED_FETCHERROR);
        return call.result(KELDOR_NOT_OK);
    }
    if (assertOpenNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    if (m_closed) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED);
        return call.result(KELDOR_NOT_OK);
    }
    if (!isValidInTransaction()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_RESULTSET_IS_CLOSED_TRANSACTIONEND);
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

// ---------------------------------------------------------------- settings

KELDOR_Retcode ResultSet::setFetchSize(int64_t fetchsize) {
    TracedCall call(traceController(), "ResultSet::setFetchSize");
    if (auto* s = call.arguments()) *s << "fetchsize=" << fetchsize << ubxc::endl;
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    if (fetchsize < 0) return call.result(KELDOR_NOT_OK);
    // 0 asks for the default; larger values are taken as the largest.
    const int64_t size = fetchsize == 0 ? MAX_FETCHSIZE : std::min(fetchsize, MAX_FETCHSIZE);
    if (size != m_fetchsize) {
        forceFetchCommand();
        m_fetchsize = size;
        if (m_safe_fetchsize > size) m_safe_fetchsize = size;
    }
    return call.result(KELDOR_OK);
}

int64_t ResultSet::getFetchSize() {
    TracedCall call(traceController(), "ResultSet::getFetchSize");
    return call.result(static_cast<long>(m_fetchsize));
}

void ResultSet::forceFetchCommand() {
    TracedCall call(traceController(), "ResultSet::forceFetchFromCommand");
    // A forward-only result keeps reading the chunk it holds; the new size
    // applies from its next request on.
    if (m_type != KELDOR_Statement::FORWARD_ONLY) m_currentchunkvalid = false;
}

KELDOR_Retcode ResultSet::setRowSetSize(uint32_t rowsetsize) {
    refreshTraceFlags();
    TracedCall call(traceController(), "ResultSet::setRowSetSize");
    if (auto* s = call.arguments()) *s << "rowsetsize=" << rowsetsize << ubxc::endl;
    m_error.clear();
    const KELDOR_Retcode rc = setRowSetSizeInternal(rowsetsize, m_error);
    if (rc == KELDOR_OK) writeSettingTrace("::SET ROWSET SIZE ", "SIZE:", m_rowsetsize, nullptr);
    return call.result(rc);
}

KELDOR_Retcode ResultSet::setRowSetSizeInternal(uint32_t rowsetsize, Error& error) {
    TracedCall call(traceController(), "ResultSet::setRowSetSize");
    if (auto* s = call.arguments()) *s << "rowsetsize=" << rowsetsize << ubxc::endl;
    if (rowsetsize == 0) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWSETSIZE);
        return call.result(KELDOR_NOT_OK);
    }
    m_rowsetsize_old = m_rowsetsize;
    m_rowsetsize = rowsetsize;
    // A smaller row set has exactly one status per row, also when no fill
    // has written the statuses of the larger one yet.
    // The rows fetched beyond it leave the row set with their statuses, so
    // that the count callers read the statuses by stays within the array.
    if (rowsetsize < m_rowsetsize_old || rowsetsize < m_rowstatus.size()) {
        try {
            m_rowstatus.resize(rowsetsize, 1);
        } catch (const ubxc::bad_alloc&) {
            m_error.addMemoryAllocationFailed(1);
            return call.result(KELDOR_NOT_OK);
        }
        m_fetchedrows = std::min(m_fetchedrows, rowsetsize);
    }
    return call.result(KELDOR_OK);
}

uint32_t ResultSet::getRowSetSize() {
    TracedCall call(traceController(), "ResultSet::getRowSetSize");
    writeSettingTrace("::GET ROWSET SIZE ", "SIZE:", m_rowsetsize, nullptr);
    m_error.clear();
    if (assertValid() != KELDOR_OK) return static_cast<uint32_t>(call.result(0L));
    return static_cast<uint32_t>(call.result(static_cast<long>(m_rowsetsize)));
}

// ---------------------------------------------------------------- accessors

ResultSetMetaData* ResultSet::getResultSetMetaData() {
    TracedCall call(traceController(), "ResultSet::getResultSetMetaData");
    m_error.clear();
    if (assertNotClosed() != KELDOR_OK) return call.result(static_cast<ResultSetMetaData*>(nullptr));
    return m_fetchinfo != nullptr ? static_cast<ResultSetMetaData*>(m_fetchinfo) : nullptr;
}

int32_t ResultSet::getColumnCount() const {
    return m_fetchinfo != nullptr ? static_cast<int32_t>(m_fetchinfo->getColumnCount()) : 0;
}

const ResultSetID& ResultSet::getResultSetID() const {
    return m_fetchinfo != nullptr ? m_fetchinfo->getResultSetID() : nilResultSetID();
}

const EncodedString& ResultSet::getCursorName() const { return m_statement.getCursorNameString(); }

int64_t ResultSet::getResultCount() {
    TracedCall call(traceController(), "ResultSet::getResultCount");
    writeSettingTrace("::GET RESULT COUNT ", "COUNT:", m_rowsinresultset, nullptr);
    m_error.clear();
    if (assertValid() != KELDOR_OK) return call.result(0L);
    return call.result(static_cast<long>(m_rowsinresultset));
}

int64_t ResultSet::getServerProcessingTime() {
    TracedCall call(traceController(), "ResultSet::getServerProcessingTime");
    writeSettingTrace("::GET SERVER PROCESSING TIME ", "TIME:", m_serverProcessingTime, " usec");
    m_error.clear();
    if (assertValid() != KELDOR_OK) return call.result(0L);
    return call.result(static_cast<long>(m_serverProcessingTime));
}

const WorkloadReplayContext& ResultSet::getWorkloadReplayContext() {
    TracedCall call(traceController(), "ResultSet::getWorkloadReplayContext");
    writeSettingTrace("::GET WORKLOAD REPLAY CONTEXT ", nullptr, 0, nullptr);
    call.emptyResult();
    return m_workloadReplayContext;
}

const int* ResultSet::getRowStatus() {
    TracedCall call(traceController(), "ResultSet::getRowStatus");
    m_error.clear();
    return call.result(static_cast<const int*>(m_rowstatus.data()));
}

RowSet* ResultSet::getRowSet() {
    TracedCall call(traceController(), "ResultSet::getRowSet");
    m_error.clear();
    if (assertValid() != KELDOR_OK) return call.result(static_cast<RowSet*>(nullptr));
    return m_concurrency == KELDOR_Statement::CONCUR_READ_ONLY ? m_rowset : updatableRowSetAsRowSet();
}

int64_t ResultSet::getDefaultRow() {
    TracedCall call(traceController(), "ResultSet::getDefaultRow");
    if (m_currentchunk != nullptr) return call.result(static_cast<long>(m_currentchunk->getLogicalPos()));
    return call.result(static_cast<long>(m_rowsetstartrow));
}

uint32_t ResultSet::getFetchedRows() {
    TracedCall call(traceController(), "ResultSet::getFetchedRows");
    writeSettingTrace("::GET FETCHED ROWS: ", "ROWS:", m_fetchedrows, nullptr);
    return static_cast<uint32_t>(call.result(static_cast<long>(m_fetchedrows)));
}

void ResultSet::refreshTraceFlags() {
    bool traceEnabled = false;
    m_runtime.updateTraceFlags(traceEnabled);
}

void ResultSet::writeSettingTrace(const char* header, const char* valueText, int64_t value, const char* unit) {
    ubxc::basic_ostream<char>* s = sqlTraceStream();
    if (s == nullptr) return;
    *s << ubxc::endl << header;
    writeCursorAndAddress(*s);
    *s << ubxc::endl;
    if (valueText == nullptr) return;
    *s << valueText << value;
    if (unit != nullptr) *s << unit;
    *s << ubxc::endl;
}

ubxc::basic_ostream<char>* ResultSet::sqlTraceStream() const {
    const TraceTarget target = traceTargetOf(static_cast<const ConnectionItem*>(this));
    if (target.flags == nullptr || (target.flags->flags & TRACE_SQL) == 0) return nullptr;
    return get_tracestream(static_cast<const ConnectionItem*>(this), TRACE_SQL);
}

void ResultSet::writeCursorAndAddress(ubxc::basic_ostream<char>& s) const {
    writeCursorName(s, getCursorName());
    s << " ";
    s << getResultSetID();
    s << " [" << static_cast<const void*>(this) << "]";
}

}  // namespace KELDOR
