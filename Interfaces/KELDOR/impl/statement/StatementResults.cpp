// The results of a statement's last execution: creating its result sets
// (fetch information, first chunk, result set), the cached view and
// workload replay values attached to them, the walk over several result
// sets, and the getters of the counts of the last reply.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"
#include "ubx/base/construct_in.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Destroys an object made on the allocator and sets the caller's pointer to null. Null is
// accepted, so the error paths below can call it for objects that were never made.
template <class T>
void destroyObject(T*& object, ubxc::allocator& allocator) {
    if (object == nullptr) return;
    object->~T();
    allocator.deallocate(object);
    object = nullptr;
}

}  // namespace

// Builds fetch information, first chunk and result set in that order, each depending on the one
// before. Translators that are not shared belong to this call from its start: they are gone after
// any failure, and the caller must not use them again. A refusal returns KELDOR_NOT_OK, while
// running out of memory is thrown on to the caller.
KELDOR_Retcode Statement::createResultSet(const ResultSetID& resultsetid, TranslatorCollection* translators,
                                          bool sharedtranslators, ResultSetPart& resultdata, bool rownotfound,
                                          bool cursorclosed, bool hascvtimestamp, uint32_t cvts_maxage,
                                          uint64_t cvts_lastrefreshts, bool haswrctxresulthash,
                                          const ubxc::basic_string<char>& wrctx_resulthash) {
    TracedCall call(m_connection->getEnvironment(), "Statement::createResultSet");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "resultsetid=" << resultsetid << ubxc::endl
           << "rownotfound=" << (rownotfound ? "true" : "false") << ubxc::endl;
    }
    // Until the fetch information holds them, translators not shared are
    // this call's to destroy.
    FetchInfo* fetchinfo = nullptr;
    try {
        // Room for the new entry first, so that appending cannot fail later.
        m_resultsets.reserve(m_resultsets.size() + 1);
        fetchinfo = ubxc::construct_in<FetchInfo>(allocator(), *this, resultsetid, translators, sharedtranslators);
    } catch (...) {
        // Shared translators belong to somebody else and are left alone.
        if (!sharedtranslators) destroyObject(translators, allocator());
        throw;
    }
    // A first rows part this client cannot read (columnar, or rows that do
    // not fit the columns) is refused before any chunk is built from it.
    if (!rownotfound && !resultdata.isEmpty() &&
        FetchChunk::checkResultPart(resultdata, fetchinfo, *this, m_error) != KELDOR_OK) {
        // This also ends the use of the translators, which the fetch information has held since it
        // was constructed; destroying them separately here would be wrong.
        destroyObject(fetchinfo, allocator());
        // No result set will close the server's cursor: close it here, as
        // the result set's close would, keeping the refusal as the error.
        if (!cursorclosed) m_connection->closeCursor(resultsetid, m_connection->applicationCheckError());
        return call.result(KELDOR_NOT_OK);
    }
    FetchChunk* firstchunk = nullptr;
    void* storage = nullptr;
    try {
        // With rownotfound the part skipped the check above, so the chunk is told to test it
        // itself. Otherwise it is told that the part has been accepted, and the test is not
        // repeated.
        firstchunk = ubxc::construct_in<FetchChunk>(
            allocator(), static_cast<RuntimeItem&>(*this), FetchChunk::TYPE_FIRST, int64_t(1), resultdata,
            resultsetid.m_cstamp, int64_t(m_maxrows), int64_t(-1), static_cast<FetchChunk*>(nullptr),
            fetchedRowCounter(), readSizeCounter(), fetchinfo,
            static_cast<int>(m_resultsettype),
            rownotfound ? FetchChunk::PartCheck::Test : FetchChunk::PartCheck::AlreadyAccepted);
        // Taken inside the same block, so that a failure still finds chunk and fetch information
        // under this call's control and destroys both.
        storage = allocator().allocate(sizeof(ResultSet));
    } catch (...) {
        destroyObject(firstchunk, allocator());
        destroyObject(fetchinfo, allocator());
        throw;
    }
    // An empty result gets no chunk; the one made here only counted.
    FetchChunk* handed = rownotfound ? nullptr : firstchunk;
    if (rownotfound) destroyObject(firstchunk, allocator());
    ResultSet* resultset = nullptr;
    try {
        // From here on the result set owns fetch information and chunk.
        resultset = new (storage) ResultSet(
            *this, fetchinfo, handed, m_resultsettype, m_resultsetconcurrency, static_cast<int64_t>(m_fetchsize),
            static_cast<int64_t>(m_maxrows), rownotfound, cursorclosed, m_resultsetholdability, m_transactioncount,
            hascvtimestamp, cvts_maxage, cvts_lastrefreshts, haswrctxresulthash, wrctx_resulthash);
    } catch (...) {
        // Only the raw storage is returned here. Fetch information and chunk are not destroyed
        // again, since they went over to the result set with the constructor call.
        allocator().deallocate(storage);
        throw;
    }
    m_resultsets.push_back(resultset);
    return call.result(KELDOR_OK);
}

// Adds a result set that carries only cached view times. It has no fetch information and no chunk,
// and is marked as without rows and with its cursor closed, so there is nothing to fetch and no
// server cursor behind it. Running out of memory is thrown to the caller.
KELDOR_Retcode Statement::addMetaResultSet(uint32_t cvts_maxage, uint64_t cvts_lastrefreshts) {
    TracedCall call(m_connection->getEnvironment(), "Statement::addMetaResultSet");
    // Room is made before the object exists, so that the push_back at the end needs no memory and
    // cannot lose the result set.
    m_resultsets.reserve(m_resultsets.size() + 1);
    void* storage = allocator().allocate(sizeof(ResultSet));
    ResultSet* resultset = nullptr;
    try {
        const ubxc::basic_string<char> nohash(allocator());
        resultset = new (storage) ResultSet(*this, nullptr, nullptr, m_resultsettype, m_resultsetconcurrency,
                                            static_cast<int64_t>(m_fetchsize), static_cast<int64_t>(m_maxrows), true,
                                            true, m_resultsetholdability, m_transactioncount, true, cvts_maxage,
                                            cvts_lastrefreshts, false, nohash);
    } catch (...) {
        // The constructor did not finish, so there is no object to destroy, only its storage to
        // give back.
        allocator().deallocate(storage);
        throw;
    }
    m_resultsets.push_back(resultset);
    return call.result(KELDOR_OK);
}

// Returns true only if both the maximum age and the last refresh could be read. Both outputs are
// set to 0 first, so a result set without an option part yields zeros and false.
bool Statement::getCachedViewTimestamp(CachedViewPartMap& rsmap, const ResultSetID& rsid, uint32_t& cvts_maxage,
                                       uint64_t& cvts_lrts) {
    cvts_maxage = 0;
    cvts_lrts = 0;
    bool found = false;
    auto it = rsmap.find(rsid);
    if (it != rsmap.end()) {
        unsigned maxage = 0;
        unsigned long lastrefresh = 0;
        if (it->second.getMaxAge(maxage) == PI_OK) {
            cvts_maxage = maxage;
            // The refresh time decides the result. If it cannot be read, the maximum age stays
            // filled in but the function returns false, so callers must go by the return value and
            // not by the numbers.
            found = it->second.getLastRefreshTimestamp(lastrefresh) == PI_OK;
            cvts_lrts = lastrefresh;
        }
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "CACHED VIEW TIMESTAMP ";
        if (found) *os << "SET - MAXAGE: " << cvts_maxage << " / LASTREFRESHTS: " << cvts_lrts << " ";
        else *os << "NOT SET ";
        *os << "[" << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
    return found;
}

// Collects every result hash of the part filed under this id into one text, separated by commas.
// The return value says whether there was such a part, not whether it held a hash: true with an
// empty text is possible.
bool Statement::retrieveWorkloadReplayResultHash(WorkloadReplayPartMap& wrmap, const ResultSetID& rsid,
                                                 ubxc::basic_string<char>& wrctx_resulthash) {
    // The caller reuses one string for all result sets of a reply, so the hash of the one before
    // must be removed first.
    wrctx_resulthash.clear();
    auto it = wrmap.find(rsid);
    const bool found = it != wrmap.end();
    if (found) {
        WorkloadReplayContextPart part = it->second;
        // Reading starts at the first line wherever the stored part was left. The loop below reads
        // the options of a line before it asks for the next, so the first line is not skipped.
        part.rewind();
        do {
            OptionValue option;
            while (part.readOption(option) == PI_OK) {
                // Other options of the replay context may stand between the hashes and are passed
                // over.
                if (option.key != WorkloadReplayContext_ResultHash) continue;
                // A value cut off or of no length reads as an empty text.
                if (!wrctx_resulthash.empty()) wrctx_resulthash.append(",");
                // Two values "ab" and "cd" give "ab,cd". An empty value after "ab" leaves "ab,",
                // while an empty value at the start adds nothing, because the comma is only
                // written once there is text.
                if (option.value != nullptr && option.length > 0)
                    wrctx_resulthash.append(reinterpret_cast<const char*>(option.value), option.length);
            }
        } while (part.nextLine() == PI_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "WORKLOAD REPLAY RESULT HASH " << (found ? "SET " : "NOT SET ") << "["
            << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
    return found;
}

// Moves on to the next result set and then closes earlier ones as the mode asks. The index may run
// one past the number of result sets: with two of them, calls return KELDOR_OK, then no data, and
// the index stops at 3.
KELDOR_Retcode Statement::getMoreResults(MultipleResultSetIterationMode iterationMode, bool useColumnBindings) {
    TracedCall call(m_connection->getEnvironment(), "Statement::getMoreResults");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "iterationMode=" << static_cast<int>(iterationMode) << ubxc::endl
           << "useColumnBindings=" << (useColumnBindings ? "true" : "false") << ubxc::endl;
    }
    try {
        clearError();
        ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
        if (sqltrace != nullptr) {
            *sqltrace << ubxc::endl
                      << "::GET MORE RESULTS (" << m_resultset_index << ") [" << static_cast<const void*>(this) << "]"
                      << ubxc::endl;
        }
        // Past the end the index is no longer raised, so repeated calls keep answering no data and
        // the index cannot run away.
        if (m_resultsets.empty() || m_resultset_index > m_resultsets.size()) {
            if (sqltrace != nullptr) *sqltrace << "*** NO DATA FOUND ***" << ubxc::endl;
            return call.result(KELDOR_NO_DATA_FOUND);
        }
        // Raised before anything is closed. From here on m_resultset_index - 1 is the result set
        // the caller is leaving.
        ++m_resultset_index;
        KELDOR_Retcode rc = KELDOR_NO_DATA_FOUND;
        if (m_resultset_index < m_resultsets.size()) {
            ResultSet* current = m_resultsets[m_resultset_index];
            if (useColumnBindings) {
                // The bindings are read from the previous result set, so this must happen before
                // the closing below.
                const KELDOR_Retcode copied =
                    current->copyBindInformation(*m_resultsets[m_resultset_index - 1], m_error);
                // On failure the index has already moved on, and the previous result set stays
                // open whatever the mode.
                if (copied != KELDOR_OK) return call.result(copied);
            }
            if (sqltrace != nullptr)
                *sqltrace << "RESULTSET ID: " << current->getResultSetID() << ubxc::endl;
            rc = KELDOR_OK;
        } else if (sqltrace != nullptr) {
            *sqltrace << "*** NO DATA FOUND ***" << ubxc::endl;
        }
        bool closed = true;
        if (iterationMode == KELDOR_Statement::CLOSE_CURRENT_RESULT) {
            // Stepping past the last result set still closes it: with two result sets the index is
            // then 2, and entry 1 is closed. At 3 there is nothing left to close.
            if (m_resultset_index <= m_resultsets.size()) closed = closeResultSet(m_resultsets[m_resultset_index - 1]);
        } else if (iterationMode == KELDOR_Statement::CLOSE_ALL_RESULTSETS) {
            // Closes everything before the new position and leaves the new current result set
            // open. The close call stands first in the condition, so one failure does not keep the
            // remaining result sets from being closed.
            for (size_t i = 0; i < m_resultset_index && i < m_resultsets.size(); ++i)
                closed = closeResultSet(m_resultsets[i]) && closed;
        }
        // A failed close outweighs the result of the step, although the index has moved on.
        return call.result(closed ? rc : KELDOR_NOT_OK);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// Returns the result set at the current position without moving it, or null if there is none, as
// after a statement without results or after getMoreResults has reached the end. The statement
// keeps hold of the object in its list.
ResultSet* Statement::getResultSet() const {
    m_runtime.updateTraceFlags(AnyTraceEnabled);
    TracedCall call(m_connection->getEnvironment(), "Statement::getResultSet");
    ResultSet* current = m_resultset_index < m_resultsets.size() ? m_resultsets[m_resultset_index] : nullptr;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::GET RESULT SET [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "CURSOR NAME : "
            << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                                  static_cast<uint64_t>(m_cursorname.length()), 1000}
            << " [" << static_cast<const void*>(current) << "]";
        if (current != nullptr) *os << ubxc::endl << "RESULTSET ID: " << current->getResultSetID();
        *os << ubxc::endl;
    }
    // An earlier error is cleared only when there is a result set to return. With null it stays
    // readable, so the caller can still find out why there is none.
    if (current != nullptr) clearError();
    return call.result(current);
}

// Returns the count stored by parseResult. It has an error path of its own, so a 0 may mean either
// no rows or a failed connection check.
int64_t Statement::getRowsAffected() const {
    TracedCall call(m_connection->getEnvironment(), "Statement::getRowsAffected");
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os != nullptr) *os << ubxc::endl << "::GET ROWS AFFECTED [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    // If the last execution did not commit by itself, the count is given out only while
    // assertNotReconnected agrees.
    if (!m_lastexecautocommit && assertNotReconnected() != KELDOR_OK) return 0;
    if (os != nullptr) *os << "ROWS: " << m_rowsaffected << ubxc::endl;
    call.result(static_cast<long>(m_rowsaffected));
    return m_rowsaffected;
}

// The value belongs to the last parsed reply. parseResult sets it to 0 first, so a reply without a
// statement context part reports 0 and not the time of an earlier one.
int64_t Statement::getServerProcessingTime() const {
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::GET SERVER PROCESSING TIME [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "TIME: " << m_serverProcessingTime << " usec" << ubxc::endl;
    }
    return m_serverProcessingTime;
}

// Returns a reference to the statement's own member, which the next parseResult fills anew. A
// caller that needs the values for longer must copy them.
const WorkloadReplayContext& Statement::getWorkloadReplayContext() const {
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::GET WORKLOAD REPLAY CONTEXT [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
    return m_workloadReplayContext;
}

// Ignores its arguments, writes nothing to the caller's buffers, and ends with the not implemented
// error in every case.
KELDOR_Retcode Statement::getLastInsertedKey(int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool) {
    TracedCall call(m_connection->getEnvironment(), "Statement::getLastInsertedKey");
    m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "GET LAST INSERTED KEY", KELDOR_SOURCE_PATH,
                            __LINE__);
    return call.result(KELDOR_NOT_OK);
}

// Closing may run out of memory (the close request, the error objects);
// the result set is then left as it is and destroyed all the same.
void Statement::dropResultSet(ResultSet* resultset) {
    try {
        resultset->drop();
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
    }
}

// Null and an already closed result set count as success, so closing twice does no harm. False is
// returned only when memory ran out, with the error recorded in m_error; getMoreResults turns that
// into KELDOR_NOT_OK.
bool Statement::closeResultSet(ResultSet* resultset) {
    if (resultset == nullptr || resultset->isClosed()) return true;
    try {
        resultset->close();
        return true;
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return false;
    }
}

// Only the local copy of the pointer is set to null. The entry in m_resultsets is not removed, so
// the caller must take it out or clear the list itself.
void Statement::destroyResultSet(ResultSet* resultset) { destroyObject(resultset, allocator()); }

}  // namespace KELDOR
