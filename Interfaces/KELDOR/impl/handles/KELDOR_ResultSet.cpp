// The exported result set handle with its row set and updatable row set
// handles: cursor moves, bindings and settings forwarded to the result set,
// and column access, which answers the fetch size and the meta columns of
// a cached view itself and hands a row set's error on to the result set.
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/ResultSetStorage.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"

using KELDOR::handles::isNull;

namespace {

// The column number that reads the result set's fetch size.
constexpr int kResultSetFetchSizeColumn = -10;

// The cast is unchecked, so it holds only for handles built over a result set, as the constructors
// below do. A null item stays null through it, and that is what the forwarders test.
KELDOR::ResultSet* resultSetOf(const KELDOR_ConnectionItem& handle) {
    return static_cast<KELDOR::ResultSet*>(KELDOR::handles::itemOf(handle));
}

// Forwards to the result set behind handle under the exception guard;
// `none` without one, `thrown` when the call throws.
template <class R, class Call>
R forwardResultSet(const KELDOR_ConnectionItem& handle, R none, std::type_identity_t<R> thrown, Call&& call) {
    // R is deduced from `none` alone, because std::type_identity_t takes `thrown` out of
    // deduction. That lets callers pass a typed null pointer for `none` and a plain nullptr for
    // `thrown`.
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    if (resultset == nullptr) return none;
    return KELDOR::handles::guarded(*resultset, thrown, [&]() -> R { return call(*resultset); });
}

// The counterpart for calls without a result. A handle with no result set skips the call, and the
// caller gets no return value to tell it so.
template <class Call>
void forwardResultSetVoid(const KELDOR_ConnectionItem& handle, Call&& call) {
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    if (resultset == nullptr) return;
    KELDOR::handles::guardedVoid(*resultset, [&] { call(*resultset); });
}

// The result set's fetch size as a 4-byte value. A buffer too small for it
// is refused instead of being overrun.
KELDOR_Retcode writeFetchSize(KELDOR::ResultSet& resultset, void* buffer, KELDOR_Length* lengthindicator,
                              KELDOR_Length size) {
    // Both refusals below are recorded on the result set itself, since no row set takes part in
    // this read.
    KELDOR::Error& error = resultset.applicationCheckError();
    // Tested ahead of the size, so a null buffer with size 0 is reported as a null parameter and
    // not as a short buffer.
    if (buffer == nullptr) {
        error.setRuntimeError(resultset, KELDOR::KELDOR_ERR_NULL_PARAMETERADDR_I, kResultSetFetchSizeColumn);
        return KELDOR_NOT_OK;
    }
    // A size of 3 is refused, with 4 and 3 as the last two message arguments, while a size of 4
    // passes. The length indicator is left untouched on either refusal.
    if (size < static_cast<KELDOR_Length>(sizeof(int32_t))) {
        error.setRuntimeError(resultset, KELDOR::KELDOR_ERR_OUTPUT_BUFFER_TOO_SHORT_ISSII, kResultSetFetchSizeColumn, "INT",
                              "INT4", static_cast<int>(sizeof(int32_t)), static_cast<int>(size));
        return KELDOR_NOT_OK;
    }
    // Narrowed to the 32 bits that the size check has made room for. setFetchSize on the handle
    // takes an int, so values set that way fit on platforms with a 32-bit int.
    const int32_t fetchsize = static_cast<int32_t>(resultset.getFetchSize());
    // Copied bytewise because the caller's buffer is a plain void pointer that need not be aligned
    // for an int32_t.
    std::memcpy(buffer, &fetchsize, sizeof fetchsize);
    if (lengthindicator != nullptr) *lengthindicator = sizeof fetchsize;
    return KELDOR_OK;
}

// Tells readColumn which handle the application called. It decides two things: whether the fetch
// size column is answered, and whether a truncation is handed on to the result set's error.
enum class ColumnAccessFrom { ResultSetHandle, RowSetHandle };

// One column of the current row into the caller's buffer, as both handles
// read it.
KELDOR_Retcode readColumn(const KELDOR_ConnectionItem& handle, ColumnAccessFrom from, int column,
                          KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size,
                          KELDOR_Length* startPosition, bool terminate) {
    // A handle without a result set yields KELDOR_INVALID_OBJECT and a throw yields KELDOR_NOT_OK.
    // Other codes come from the branch that answered the column.
    return forwardResultSet(
        handle, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [&](KELDOR::ResultSet& resultset) -> KELDOR_Retcode {
            // This test has to stay ahead of the meta column test: -10 is negative too, so on a
            // cached view connection it would otherwise go to getMetaColumnData. Through a row set
            // handle, or with a start position, -10 takes the ordinary path below. The host type
            // is not consulted here, as the value is written as a 4-byte integer.
            if (from == ColumnAccessFrom::ResultSetHandle && startPosition == nullptr &&
                column == kResultSetFetchSizeColumn)
                return writeFetchSize(resultset, buffer, lengthindicator, size);
            KELDOR::Connection* connection = resultset.getConnection();
            // On such a connection every negative column that gets this far is answered without
            // touching the row set, and neither the start position nor the terminate flag is
            // passed along. Column 0 and above, and negative columns on other connections, go on
            // to the row set.
            if (column < 0 && connection != nullptr && connection->isCachedViewTs())
                return resultset.getMetaColumnData(column, type, buffer, lengthindicator, size);
            KELDOR::RowSet* rowset = resultset.getRowSet();
            if (rowset == nullptr) return KELDOR_INVALID_OBJECT;
            // The row set takes its arguments in another order than this function: buffer and size
            // come before the type, and the start position follows the terminate flag.
            const KELDOR_Retcode rc =
                rowset->getObject(column, buffer, size, type, lengthindicator, terminate, startPosition, -1, false);
            // Truncation read through a row set handle returns its code but is not copied to the
            // result set. The same KELDOR_DATA_TRUNC read through the result set handle is handed
            // on, as is any other code than KELDOR_OK from either handle.
            const bool handOn = rc != KELDOR_OK && !(from == ColumnAccessFrom::RowSetHandle && rc == KELDOR_DATA_TRUNC);
            // The application reads errors through the result set handle.
            KELDOR::Error& resultError = resultset.applicationCheckError();
            // Copies only when the row set has an error to give and the result set has none yet,
            // so an error already recorded there is not overwritten.
            if (handOn && static_cast<bool>(rowset->error()) && !static_cast<bool>(resultError))
                resultError.assign(rowset->error());
            return rc;
        });
}

} // namespace

// ---------------------------------------------------------------- records

KELDOR_ResultSetStorage::KELDOR_ResultSetStorage(KELDOR_Statement* statement, KELDOR::ResultSet* resultset)
    : m_statement(statement), m_allocator(resultset->getAllocator()), m_rowset(resultset), m_upd_rowset(resultset) {}

// Builds the handle in two parts: the connection item in the base, and a storage record that holds
// the statement and the row set handles. A null m_cresult marks a handle whose record could not be
// made, and makeResultSetHandle tests for it.
KELDOR_ResultSet::KELDOR_ResultSet(KELDOR_Statement* statement, KELDOR::ResultSet* resultset)
    : KELDOR_ConnectionItem(resultset, false, nullptr), m_cresult(nullptr), m_wrContext(nullptr) {
    // Without a result set there is no allocator to take the record from, and without an item the
    // handle is already incomplete. The handle then keeps its null record.
    if (resultset == nullptr || m_citem == nullptr) return;
    ubxc::allocator& allocator = *resultset->getAllocator();
    void* block = nullptr;
    // Either the allocation or the record's constructor may throw std::bad_alloc. The exception
    // ends here, so running out of memory shows as a null m_cresult and not as a throw.
    try {
        block = allocator.allocate(sizeof(KELDOR_ResultSetStorage));
        m_cresult = new (block) KELDOR_ResultSetStorage(statement, resultset);
    } catch (const std::bad_alloc&) {
        // A non-null block means the constructor failed after the allocation succeeded. No record
        // exists to destroy in that case, so only the raw memory goes back.
        if (block != nullptr) allocator.deallocate(block);
        m_cresult = nullptr;
    }
}

// Undoes the constructor in reverse. A handle that never got its record owns nothing more and
// returns at once.
KELDOR_ResultSet::~KELDOR_ResultSet() {
    if (m_cresult == nullptr) return;
    // Fetched first, because the record that knows the allocator is destroyed before its own
    // memory is released.
    ubxc::allocator* allocator = m_cresult->allocator();
    // The replay context handle was made from this same allocator on first request, so the pointer
    // is still null if nobody asked for it.
    KELDOR::handles::destroyHandle(*allocator, m_wrContext);
    m_wrContext = nullptr;
    // The record was created by placement new, so its destructor is called by hand and its memory
    // returned separately. Row set and description handles given out earlier must not be used
    // after this.
    m_cresult->~KELDOR_ResultSetStorage();
    allocator->deallocate(m_cresult);
    m_cresult = nullptr;
}

// A row set handle refers to the same result set as the handle that gives it out, so a fetch or a
// position set through it acts on that shared result set and not on a copy.
KELDOR_RowSet::KELDOR_RowSet(KELDOR::ResultSet* resultset) : KELDOR_ConnectionItem(resultset, false, nullptr) {}
KELDOR_RowSet::~KELDOR_RowSet() = default;
KELDOR_UpdatableRowSet::KELDOR_UpdatableRowSet(KELDOR::ResultSet* resultset) : KELDOR_RowSet(resultset) {}
KELDOR_UpdatableRowSet::~KELDOR_UpdatableRowSet() = default;

namespace KELDOR::handles {

// Creates the handle through makeHandle, with a predicate that decides whether the result is
// complete. The statement and result set are passed on to the handle's constructor.
KELDOR_ResultSet* makeResultSetHandle(ubxc::allocator& allocator, KELDOR_Statement* statement,
                                      ResultSet* resultset) {
    // Complete only with the records of its row set handles too: a handle
    // part without storage is the out-of-memory handle, not a row set.
    return makeHandle<KELDOR_ResultSet>(
        allocator,
        [](KELDOR_ResultSet& h) {
            // The order matters: m_cresult must be known to be non-null before the row set handles
            // inside the record are looked at.
            return h.m_citem != nullptr && h.m_cresult != nullptr && h.m_cresult->rowSetHandle().m_citem != nullptr &&
                   h.m_cresult->updatableRowSetHandle().m_citem != nullptr;
        },
        statement, resultset);
}

namespace {
// Whether description is the one the result set still has.
bool describes(const KELDOR::ResultSet& resultset, const ResultSetMetaData* description) {
    // Compares identity, not content: the fetch info is viewed as its metadata base so that both
    // pointers have the same type. A result set without fetch info describes nothing, so the
    // answer is false even for a null description.
    const FetchInfo* fetchinfo = resultset.getFetchInfo();
    return fetchinfo != nullptr && static_cast<const ResultSetMetaData*>(fetchinfo) == description;
}

// Whether description belongs to one of the statement's result sets.
bool describesAResultOf(const Statement& statement, const ResultSetMetaData* description) {
    // One match is enough. A statement with no result sets never enters the loop, so a description
    // is then reported as belonging to none.
    for (size_t i = 0; i < statement.getResultSetCount(); ++i)
        if (describes(*statement.resultSetAt(i), description)) return true;
    return false;
}
}  // namespace

// Drops the metadata pointers held by the statement's handles once the result set they describe no
// longer has that description. It has to run after a close, since it compares against what each
// result set has at that moment. The description handles themselves stay in place and only their
// pointer is cleared, so a pointer the application holds to one remains usable.
void forgetDescriptionsOfClosedResults(KELDOR_Statement& handle) {
    KELDOR_StatementStorage* record = handle.m_cstmt;
    if (record == nullptr) return;
    auto forgetIfClosed = [](KELDOR_ResultSet* rs) {
        KELDOR::ResultSet* resultset = resultSetOf(*rs);
        if (rs->m_cresult == nullptr || resultset == nullptr) return;
        KELDOR_ResultSetMetaData& description = rs->m_cresult->resultSetMetaDataHandle();
        // Descriptions that still match are left alone, so closing one result set does not disturb
        // the others of the same statement.
        if (description.m_metadata != nullptr && !describes(*resultset, description.m_metadata))
            description.m_metadata = nullptr;
    };
    // The current result set has its own slot in the record and is visited first. The earlier ones
    // form a linked chain that is followed until a null link.
    if (record->currentResultSet() != nullptr) forgetIfClosed(record->currentResultSet());
    for (KELDOR_ResultSet* rs = record->earlierResultSets(); rs != nullptr; rs = nextEarlierResultSet(*rs))
        forgetIfClosed(rs);

    // The prepared statement keeps a description pointer of its own, which needs the same
    // treatment. Each link on the way to it may be missing, and then there is nothing to forget.
    KELDOR_PreparedStatement* prepared = record->preparedHandle();
    Statement* statement = statementOf(handle);
    if (prepared == nullptr || prepared->m_pcstmt == nullptr || statement == nullptr) return;
    // This pointer is not tied to one result set, so it is searched for among all result sets of
    // the statement.
    const ResultSetMetaData* described = prepared->m_pcstmt->resultSetMetaDataHandle().m_metadata;
    // A query's description is its parse info's, which closing leaves.
    if (described != nullptr && !describesAResultOf(*statement, described))
        forgetResultDescriptionOfResults(*prepared);
}

// The link lives in the storage record. A handle without one reads as the end of the chain, which
// lets a walk stop there.
KELDOR_ResultSet* nextEarlierResultSet(const KELDOR_ResultSet& handle) {
    return handle.m_cresult != nullptr ? handle.m_cresult->nextEarlierResultSet() : nullptr;
}

// Without a storage record there is nowhere to keep the link, so the call has no effect and gives
// no sign of it.
void setNextEarlierResultSet(KELDOR_ResultSet& handle, KELDOR_ResultSet* next) {
    if (handle.m_cresult != nullptr) handle.m_cresult->setNextEarlierResultSet(next);
}

}  // namespace KELDOR::handles

// ---------------------------------------------------------------- result set: moves

KELDOR_Retcode KELDOR_ResultSet::next() {
    // Tested before forwarding, which reads through the handle. The code is the same as for a
    // handle without a result set, so callers need not tell the two apart.
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [](KELDOR::ResultSet& r) { return r.next(); });
}

KELDOR_Retcode KELDOR_ResultSet::previous() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [](KELDOR::ResultSet& r) { return r.previous(); });
}

KELDOR_Retcode KELDOR_ResultSet::first() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [](KELDOR::ResultSet& r) { return r.first(); });
}

KELDOR_Retcode KELDOR_ResultSet::last() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [](KELDOR::ResultSet& r) { return r.last(); });
}

// The row is passed on as given. No range check happens here, so zero, negative and too large
// values are for the result set to judge, and the same goes for the offset of relative.
KELDOR_Retcode KELDOR_ResultSet::absolute(long row) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [&](KELDOR::ResultSet& r) { return r.absolute(row); });
}

KELDOR_Retcode KELDOR_ResultSet::relative(long offset) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [&](KELDOR::ResultSet& r) { return r.relative(offset); });
}

// ---------------------------------------------------------------- result set: columns

KELDOR_Retcode KELDOR_ResultSet::getObject(int column, KELDOR_HostType type, void* buffer,
                                           KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // The null start position is what makes the fetch size column reachable: column -10 through
    // this overload reads the fetch size.
    return readColumn(*this, ColumnAccessFrom::ResultSetHandle, column, type, buffer, lengthindicator, size, nullptr,
                      terminate);
}

KELDOR_Retcode KELDOR_ResultSet::getObject(int column, KELDOR_HostType type, void* buffer,
                                           KELDOR_Length* lengthindicator, KELDOR_Length size,
                                           KELDOR_Length* startPosition, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // With a real start position, column -10 is not answered as the fetch size. Passing a null one
    // makes this call equal to the overload without it.
    return readColumn(*this, ColumnAccessFrom::ResultSetHandle, column, type, buffer, lengthindicator, size,
                      startPosition, terminate);
}

KELDOR_Retcode KELDOR_ResultSet::bindColumn(unsigned int index, KELDOR_HostType type, void* buffer,
                                            KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [&](KELDOR::ResultSet& r) {
        return r.bindColumn(index, type, buffer, lengthindicator, size, terminate);
    });
}

KELDOR_Retcode KELDOR_ResultSet::bindColumn(unsigned int index, KELDOR_HostType type, void* buffer,
                                            KELDOR_Length* lengthindicator, KELDOR_Length* positionindicator,
                                            KELDOR_Length size, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Differs from the other overload by the position indicator, which stands between the length
    // indicator and the size.
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [&](KELDOR::ResultSet& r) {
        return r.bindColumn(index, type, buffer, lengthindicator, positionindicator, size, terminate);
    });
}

KELDOR_Retcode KELDOR_ResultSet::clearColumns() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [](KELDOR::ResultSet& r) { return r.clearColumns(); });
}

KELDOR_Retcode KELDOR_ResultSet::setBindingType(size_t size) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK,
                            [&](KELDOR::ResultSet& r) { return r.setBindingType(size); });
}

// ---------------------------------------------------------------- result set: settings and state

void KELDOR_ResultSet::setRowSetSize(unsigned int rows) {
    if (isNull(this)) return;
    // Nothing is returned, so a caller cannot tell from the call itself whether the setting was
    // applied.
    forwardResultSetVoid(*this, [&](KELDOR::ResultSet& r) { r.setRowSetSize(rows); });
}

unsigned int KELDOR_ResultSet::getRowSetSize() {
    if (isNull(this)) return 0;
    // A result of 0 also stands for a null handle, a missing result set and a call that threw.
    return forwardResultSet(*this, 0u, 0u, [](KELDOR::ResultSet& r) { return r.getRowSetSize(); });
}

void KELDOR_ResultSet::setFetchSize(int rows) {
    if (isNull(this)) return;
    // Widened to the 64-bit type before it is passed on. The value can be read back through
    // getObject with column -10.
    forwardResultSetVoid(*this, [&](KELDOR::ResultSet& r) { r.setFetchSize(static_cast<int64_t>(rows)); });
}

int64_t KELDOR_ResultSet::getResultCount() {
    if (isNull(this)) return 0;
    // As with the other counters, 0 is ambiguous: it may be the real count or the answer for a
    // missing result set or a throw.
    return forwardResultSet(*this, int64_t(0), int64_t(0), [](KELDOR::ResultSet& r) { return r.getResultCount(); });
}

int64_t KELDOR_ResultSet::getRowNumber() {
    if (isNull(this)) return 0;
    return forwardResultSet(*this, int64_t(0), int64_t(0), [](KELDOR::ResultSet& r) { return r.getRowNumber(); });
}

void KELDOR_ResultSet::close() {
    if (isNull(this)) return;
    // The close comes first because the cleanup below asks which descriptions the result sets
    // still have. Run earlier, it would find this one still matching and keep the pointer.
    forwardResultSetVoid(*this, [](KELDOR::ResultSet& r) { r.close(); });
    // The cleanup covers all result sets of the statement, not just this one, and does not depend
    // on how the close went. A handle made without a statement skips it.
    if (m_cresult != nullptr && m_cresult->statementHandle() != nullptr)
        KELDOR::handles::forgetDescriptionsOfClosedResults(*m_cresult->statementHandle());
}

bool KELDOR_ResultSet::isClosed() {
    if (isNull(this)) return true;
    // A missing result set or a throw counts as closed, so code that checks this before reading
    // does not go on with an unusable handle.
    return forwardResultSet(*this, true, true, [](KELDOR::ResultSet& r) { return r.isClosed(); });
}

bool KELDOR_ResultSet::isUpdatable() {
    if (isNull(this)) return false;
    return forwardResultSet(*this, false, false, [](KELDOR::ResultSet& r) { return r.isUpdatable(); });
}

KELDOR_ResultSet::RecordFormat KELDOR_ResultSet::getRecordFormat() {
    if (isNull(this)) return ROW_WISE;
    return forwardResultSet(*this, ROW_WISE, ROW_WISE, [](KELDOR::ResultSet& r) { return r.getRecordFormat(); });
}

KELDOR_Statement* KELDOR_ResultSet::getStatement() {
    // Answered from the storage record without going to the result set, so it does not depend on
    // the result set being open. The statement may be null if the handle was made without one.
    if (isNull(this) || m_cresult == nullptr) return nullptr;
    return m_cresult->statementHandle();
}

KELDOR_RowSet* KELDOR_ResultSet::getRowSet() {
    if (isNull(this) || m_cresult == nullptr) return nullptr;
    // A closed result set yields null. Otherwise the caller gets the handle kept in the storage
    // record: the same address on each call, owned by this handle and not to be freed by the
    // caller.
    return forwardResultSet(*this, static_cast<KELDOR_RowSet*>(nullptr), nullptr, [&](KELDOR::ResultSet& r) {
        return r.assertNotClosed() == KELDOR_OK ? &m_cresult->rowSetHandle() : nullptr;
    });
}

KELDOR_UpdatableRowSet* KELDOR_ResultSet::getUpdatableRowSet() {
    if (isNull(this) || m_cresult == nullptr) return nullptr;
    return forwardResultSet(*this, static_cast<KELDOR_UpdatableRowSet*>(nullptr), nullptr,
                            [&](KELDOR::ResultSet& r) -> KELDOR_UpdatableRowSet* {
                                // Returning before clearError keeps whatever error the closed
                                // check recorded available to the application.
                                if (r.assertNotClosed() != KELDOR_OK) return nullptr;
                                // Only this getter clears the result set's error on success.
                                // getRowSet leaves an earlier error in place.
                                r.clearError();
                                return &m_cresult->updatableRowSetHandle();
                            });
}

KELDOR_ResultSetMetaData* KELDOR_ResultSet::getResultSetMetaData() {
    if (isNull(this) || m_cresult == nullptr) return nullptr;
    return forwardResultSet(*this, static_cast<KELDOR_ResultSetMetaData*>(nullptr), nullptr,
                            [&](KELDOR::ResultSet& r) -> KELDOR_ResultSetMetaData* {
                                KELDOR::ResultSetMetaData* metadata = r.getResultSetMetaData();
                                if (metadata == nullptr) return nullptr;
                                // Stored again on each call, because
                                // forgetDescriptionsOfClosedResults may have cleared it or the
                                // result set may have a new description. The returned handle is
                                // the same object each time.
                                m_cresult->resultSetMetaDataHandle().m_metadata = metadata;
                                return &m_cresult->resultSetMetaDataHandle();
                            });
}

int64_t KELDOR_ResultSet::getServerProcessingTime() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, int64_t(0), int64_t(0),
                            [](KELDOR::ResultSet& r) { return r.getServerProcessingTime(); });
}

KELDOR_WorkloadReplayContext* KELDOR_ResultSet::getWorkloadReplayContext() {
    if (isNull(this) || m_cresult == nullptr) return nullptr;
    KELDOR::ResultSet* resultset = resultSetOf(*this);
    if (resultset == nullptr) return nullptr;
    // Made on first request and reused afterwards, with the destructor releasing it. If creation
    // gives null, the next call tries again.
    if (m_wrContext == nullptr)
        m_wrContext = KELDOR::handles::makeWorkloadReplayHandle(*m_cresult->allocator(), *resultset,
                                                                &resultset->getWorkloadReplayContext());
    return m_wrContext;
}

bool KELDOR_ResultSet::hasWorkloadReplayResultHash() {
    if (isNull(this)) return false;
    return forwardResultSet(*this, false, false, [](KELDOR::ResultSet& r) { return r.hasWorkloadReplayResultHash(); });
}

const char* KELDOR_ResultSet::getWorkloadReplayResultHash() {
    if (isNull(this)) return nullptr;
    // Null marks a missing result set or a throw, which keeps those cases apart from an empty hash
    // string.
    return forwardResultSet(*this, static_cast<const char*>(nullptr), nullptr,
                            [](KELDOR::ResultSet& r) { return r.getWorkloadReplayResultHash().c_str(); });
}

void KELDOR_ResultSet::clearWorkloadReplayResultHash() {
    if (isNull(this)) return;
    forwardResultSetVoid(*this, [](KELDOR::ResultSet& r) { r.clearWorkloadReplayResultHash(); });
}

// ---------------------------------------------------------------- row sets

KELDOR_Retcode KELDOR_RowSet::fetch() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [](KELDOR::ResultSet& r) {
        // The row set is looked up on each call and not remembered in the handle, so the handle
        // follows whichever one the result set has now. Having none is reported as
        // KELDOR_INVALID_OBJECT, a throw as KELDOR_NOT_OK.
        KELDOR::RowSet* rowset = r.getRowSet();
        return rowset != nullptr ? rowset->fetch() : KELDOR_INVALID_OBJECT;
    });
}

KELDOR_Retcode KELDOR_RowSet::setPos(unsigned int position) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardResultSet(*this, KELDOR_INVALID_OBJECT, KELDOR_NOT_OK, [&](KELDOR::ResultSet& r) {
        KELDOR::RowSet* rowset = r.getRowSet();
        return rowset != nullptr ? rowset->setPos(position) : KELDOR_INVALID_OBJECT;
    });
}

KELDOR_Retcode KELDOR_RowSet::getObject(int column, KELDOR_HostType type, void* buffer,
                                        KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Marked as coming from the row set handle, so column -10 has no fetch size meaning here and a
    // truncation is reported by the return code without being copied to the result set.
    return readColumn(*this, ColumnAccessFrom::RowSetHandle, column, type, buffer, lengthindicator, size, nullptr,
                      terminate);
}

KELDOR_Retcode KELDOR_RowSet::getObject(int column, KELDOR_HostType type, void* buffer,
                                        KELDOR_Length* lengthindicator, KELDOR_Length size,
                                        KELDOR_Length* startPosition, bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return readColumn(*this, ColumnAccessFrom::RowSetHandle, column, type, buffer, lengthindicator, size,
                      startPosition, terminate);
}

const int* KELDOR_RowSet::getRowStatus() {
    // Static because its address is returned and must outlive the call. Each of the two values is
    // a single int and not an array with one status per row, so only the first element may be read
    // after a failure.
    static const int invalid = KELDOR_INVALID_OBJECT;
    // A call that threw: the handle is whole and its error says why.
    static const int failed = KELDOR_NOT_OK;
    if (isNull(this)) return &invalid;
    return forwardResultSet(*this, &invalid, &failed, [](KELDOR::ResultSet& r) { return r.getRowStatus(); });
}

unsigned int KELDOR_RowSet::getRowsAffected() {
    if (isNull(this)) return 0;
    // The number reported is the count of rows fetched, as the result set keeps it, not a count of
    // changed rows.
    return forwardResultSet(*this, 0u, 0u, [](KELDOR::ResultSet& r) { return r.getFetchedRows(); });
}

// Changing rows through a row set is not supported.
KELDOR_Retcode KELDOR_UpdatableRowSet::insertRow(unsigned int) { return KELDOR_INVALID_OBJECT; }
KELDOR_Retcode KELDOR_UpdatableRowSet::updateRow(unsigned int) { return KELDOR_INVALID_OBJECT; }
KELDOR_Retcode KELDOR_UpdatableRowSet::deleteRow(unsigned int) { return KELDOR_INVALID_OBJECT; }
// Like the three calls above, it answers without looking at the handle, so no error is recorded,
// and the buffer and length indicator stay untouched.
KELDOR_Retcode KELDOR_UpdatableRowSet::putData(void*, KELDOR_Length*) { return KELDOR_INVALID_OBJECT; }
