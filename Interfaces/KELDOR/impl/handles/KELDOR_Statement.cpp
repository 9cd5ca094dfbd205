// The exported statement handle: its records, direct execution, the
// handles of its result sets (made on first request, kept until the next
// execution) and the forwarding of its settings and queries. An exception
// of the statement becomes an error of the statement.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/handles/ResultSetStorage.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"

using KELDOR::handles::isNull;
using KELDOR::handles::statementOf;

// The record takes its allocator from the statement, so the statement must not be null; the
// handle's constructor returns early in that case.
KELDOR_StatementStorage::KELDOR_StatementStorage(KELDOR::Statement* statement, KELDOR_Statement* self, bool prepared)
    : m_allocator(statement->getAllocator()), m_prepared(prepared), m_self(self) {}

// The record keeps no statement pointer of its own. It asks its handle for the item on each call,
// so the two cannot disagree.
KELDOR::Statement* KELDOR_StatementStorage::getStatement() const {
    const KELDOR_Statement* handle = statementHandle();
    if (handle == nullptr) return nullptr;
    return static_cast<KELDOR::Statement*>(KELDOR::handles::itemOf(*handle));
}

// ---------------------------------------------------------------- records

void* KELDOR::handles::destroyStatementHandle(KELDOR_StatementStorage& record) {
    // A prepared handle has to be destroyed as its own type, so that its part is torn down before
    // the statement part. The pointer is held in a local because the destructor also frees the
    // record it came from. The returned address is that of the destroyed object, whose memory is
    // not freed here.
    if (KELDOR_PreparedStatement* prepared = record.preparedHandle()) {
        prepared->~KELDOR_PreparedStatement();
        return prepared;
    }
    KELDOR_Statement* handle = record.statementHandle();
    handle->~KELDOR_Statement();
    return handle;
}

// A plain statement differs from a prepared one only in the flag kept by its record.
KELDOR_Statement::KELDOR_Statement(KELDOR::Statement* statement) : KELDOR_Statement(statement, false) {}

// Without storage for the record the handle has none (m_cstmt null); the
// connection handle then gives the statement back and reports the shortage.
KELDOR_Statement::KELDOR_Statement(KELDOR::Statement* statement, bool prepared)
    : KELDOR_ConnectionItem(statement, false, nullptr), m_cstmt(nullptr), m_wrContext(nullptr) {
    // Must come before the allocator is fetched through the statement. The handle then has neither
    // item nor record, and its calls answer their failure values.
    if (statement == nullptr) return;
    ubxc::allocator& allocator = *statement->getAllocator();
    try {
        // The record is built in place in memory of the statement's allocator, so the destructor
        // has to run its destructor by hand and give the block back to the same allocator.
        void* block = allocator.allocate(sizeof(KELDOR_StatementStorage));
        m_cstmt = new (block) KELDOR_StatementStorage(statement, this, prepared);
    } catch (const std::bad_alloc&) {
        m_cstmt = nullptr;
    }
}

KELDOR_Statement::~KELDOR_Statement() {
    // Without a record there is nothing to destroy: the result set and table handles hang on the
    // record, and the workload replay handle is made with the record's allocator.
    if (m_cstmt == nullptr) return;
    m_cstmt->destroyDependentHandles();
    // Copied out first because the record that holds this pointer is destroyed before its block is
    // deallocated.
    ubxc::allocator* allocator = m_cstmt->allocator();
    if (m_wrContext != nullptr) {
        // This handle belongs to the statement handle rather than to the record's dependents, so
        // destroyDependentHandles does not touch it and it is destroyed here.
        KELDOR::handles::destroyHandle(*allocator, m_wrContext);
        m_wrContext = nullptr;
    }
    m_cstmt->~KELDOR_StatementStorage();
    allocator->deallocate(m_cstmt);
    m_cstmt = nullptr;
}

// Pushes the current handle onto the front of a linked list of earlier ones; there must be a
// current handle. After leaving result A and then B, the list reads B, A. The link is set before
// the head is overwritten, or the older handles would be lost.
void KELDOR_StatementStorage::retireCurrentResultSet() {
    KELDOR::handles::setNextEarlierResultSet(*m_resultset, m_previous_resultsets);
    m_previous_resultsets = m_resultset;
    m_resultset = nullptr;
}

// Destroys the handles made for the last execution: the current result set, the chain of earlier
// ones, and the shared memory and table handles. Each pointer is nulled so that a later request
// makes a new handle instead of returning a destroyed one. Pointers the application still holds to
// them are invalid afterwards.
void KELDOR_StatementStorage::destroyDependentHandles() {
    ubxc::allocator& allocator = *m_allocator;
    KELDOR::handles::destroyHandle(allocator, m_resultset);
    m_resultset = nullptr;
    KELDOR_ResultSet* earlier = m_previous_resultsets;
    m_previous_resultsets = nullptr;
    while (earlier != nullptr) {
        // The link is stored in the handle itself, so it has to be read before that handle is
        // destroyed.
        KELDOR_ResultSet* next = KELDOR::handles::nextEarlierResultSet(*earlier);
        KELDOR::handles::destroyHandle(allocator, earlier);
        earlier = next;
    }
    KELDOR::handles::destroyHandle(allocator, m_resultsetshm);
    m_resultsetshm = nullptr;
    KELDOR::handles::destroyHandle(allocator, m_itabwriter);
    m_itabwriter = nullptr;
    KELDOR::handles::destroyHandle(allocator, m_itabreader);
    m_itabreader = nullptr;
}

// Runs before each direct execution and may also be called by the application. It removes the
// handles, not the statement's own results.
void KELDOR_Statement::clearResultSet() {
    if (isNull(this) || m_cstmt == nullptr) return;
    m_cstmt->destroyDependentHandles();
    // A prepared handle can also hold a description that belongs to one of the results, and it has
    // to let go of that as well.
    if (KELDOR_PreparedStatement* prepared = m_cstmt->preparedHandle())
        KELDOR::handles::forgetResultDescriptionOfResults(*prepared);
}

// ---------------------------------------------------------------- execution

KELDOR_Retcode KELDOR_Statement::execute(const char* sql, KELDOR_Length sqlLength,
                                         KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    KELDOR::Statement* statement = statementOf(*this);
    // A null handle gives KELDOR_INVALID_OBJECT, while a handle that exists without a statement
    // gives KELDOR_NOT_OK.
    if (statement == nullptr) return KELDOR_NOT_OK;
    return KELDOR::handles::guarded(*statement, KELDOR_NOT_OK, [&] {
        // The old handles go before the statement runs, since the execution replaces the results
        // they stand for. They are gone even when the new execution then fails.
        clearResultSet();
        return statement->execute(sql, sqlLength, encoding, true, false);
    });
}

KELDOR_Retcode KELDOR_Statement::execute(const char* sql, KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // KELDOR_IND_NTS in place of a length marks a terminated text.
    return execute(sql, KELDOR_IND_NTS, encoding);
}

KELDOR_Retcode KELDOR_Statement::execute(const char* sql) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Without an encoding argument the text is taken as Ascii.
    return execute(sql, KELDOR_IND_NTS, KELDOR_StringEncodingType::Ascii);
}

// ---------------------------------------------------------------- results

KELDOR_ResultSet* KELDOR_Statement::getResultSet() {
    if (isNull(this)) return nullptr;
    KELDOR::Statement* statement = statementOf(*this);
    if (statement == nullptr) return nullptr;
    // Repeated calls return the same handle until a move to another result retires it or an
    // execution destroys it.
    if (m_cstmt->currentResultSet() != nullptr) return m_cstmt->currentResultSet();
    return KELDOR::handles::guarded(*statement, static_cast<KELDOR_ResultSet*>(nullptr), [&]() -> KELDOR_ResultSet* {
        KELDOR::ResultSet* resultset = statement->getResultSet();
        // A statement without a result set, for example after an insert, gives null without an
        // error being added here. The null for a shortage below does add one, so the error tells
        // the two apart.
        if (resultset == nullptr) return nullptr;
        KELDOR_ResultSet* handle =
            KELDOR::handles::makeResultSetHandle(*m_cstmt->allocator(), this, resultset);
        if (handle == nullptr) {
            statement->applicationCheckError().addMemoryAllocationFailed(1);
            return nullptr;
        }
        // Stored only once it is complete, so a failed attempt leaves no current handle and the
        // next call tries again.
        m_cstmt->setCurrentResultSet(handle);
        return handle;
    });
}

KELDOR_Retcode KELDOR_Statement::getMoreResults(MultipleResultSetIterationMode mode, bool useColumnBindings) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    KELDOR::Statement* statement = statementOf(*this);
    if (statement == nullptr) return KELDOR_NOT_OK;
    return KELDOR::handles::guarded(*statement, KELDOR_NOT_OK, [&] {
        // The statement moves first; the handles are then adjusted to wherever it stands, not to
        // what the return code says.
        const KELDOR_Retcode rc = statement->getMoreResults(mode, useColumnBindings);
        // The handle of the result left behind stays usable until the next
        // execution, whatever the mode did to its result. A move that
        // failed (its bindings not copied, a result not closed) has left
        // that result as well.
        KELDOR_ResultSet* current = m_cstmt->currentResultSet();
        // Compares the item behind the handle with the statement's current result. If they are
        // still the same object, no move took place and the handle stays. If no handle was ever
        // requested, there is nothing to retire, and getResultSet makes one when asked.
        if (current != nullptr &&
            KELDOR::handles::itemOf(*current) != static_cast<KELDOR::ConnectionItem*>(statement->currentResultSet())) {
            m_cstmt->retireCurrentResultSet();
            // The new handle is made at once after a successful move. Its result is ignored: a
            // shortage is recorded on the statement, the move still answers its own code, and a
            // later getResultSet tries again. After any other code the handle is left to that
            // later request.
            if (rc == KELDOR_OK) getResultSet();
        }
        // The mode may have closed results whose descriptions are held.
        KELDOR::handles::forgetDescriptionsOfClosedResults(*this);
        return rc;
    });
}

int64_t KELDOR_Statement::getRowsAffected() {
    if (isNull(this)) return 0;
    // The first fallback answers for a handle without a statement, the second for a call that
    // threw. Here both are 0, which is also a valid count, so only the statement's error shows a
    // failure.
    return KELDOR::handles::forwardStatement(*this, int64_t(0), int64_t(0),
                                             [](KELDOR::Statement& s) { return s.getRowsAffected(); });
}

const int* KELDOR_Statement::getRowStatus() {
    // The caller gets a pointer to read, so the failure codes need storage that outlives the call.
    // Each is a single int, so only the first element may be read in these cases.
    static const int invalid = KELDOR_INVALID_OBJECT;
    // A call that threw: the handle is whole and its error says why.
    static const int failed = KELDOR_NOT_OK;
    if (isNull(this)) return &invalid;
    return KELDOR::handles::forwardStatement(*this, &invalid, &failed,
                                             [](KELDOR::Statement& s) { return s.getRowStatus(); });
}

KELDOR_Length KELDOR_Statement::getBatchSize() {
    if (isNull(this)) return 0;
    // After a batch of two texts this gives 2, matching the two entries that getRowStatus points
    // to.
    return KELDOR::handles::forwardStatement(*this, KELDOR_Length(0), KELDOR_Length(0),
                                             [](KELDOR::Statement& s) { return s.getRowArraySize(); });
}

KELDOR_Retcode KELDOR_Statement::getLastInsertedKey(int index, KELDOR_HostType type, void* buffer,
                                                    KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                    bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // KELDOR_INVALID_OBJECT is kept for a null handle; a missing statement or an exception gives
    // KELDOR_NOT_OK. The caller's buffer and indicator are passed on unchanged.
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.getLastInsertedKey(index, type, buffer, lengthindicator, size, terminate);
    });
}

KELDOR_Retcode KELDOR_Statement::getTableName(char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                              KELDOR_Length size, KELDOR_Length* length) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.getTableName(buffer, encoding, size, length);
    });
}

KELDOR_Retcode KELDOR_Statement::getCursorName(char* buffer, KELDOR_StringEncodingType::Encoding encoding,
                                               KELDOR_Length size, KELDOR_Length* length) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.getCursorName(buffer, encoding, size, length);
    });
}

// The setters below have no null result of their own; they too test the
// handle rather than crash.
KELDOR_Retcode KELDOR_Statement::setCursorName(const char* name, KELDOR_Length length,
                                               KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.setCursorName(name, length, encoding);
    });
}

KELDOR_Retcode KELDOR_Statement::setCommandInfo(const char* text, KELDOR_Length length, int lineNumber) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // The length is not checked against what a request can carry: a text of 65541 bytes is
    // accepted here, and the next execution fails instead.
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.setCommandInfo(text, length, lineNumber);
    });
}

// ---------------------------------------------------------------- settings

KELDOR_Statement::ResultSetType KELDOR_Statement::getResultSetType() {
    if (isNull(this)) return FORWARD_ONLY;
    // The fallback is a valid setting too, so FORWARD_ONLY alone does not prove that the statement
    // was asked.
    return KELDOR::handles::forwardStatement(*this, FORWARD_ONLY, FORWARD_ONLY,
                                             [](KELDOR::Statement& s) { return s.resultSetTypeSetting(); });
}

void KELDOR_Statement::setResultSetType(ResultSetType type) {
    if (isNull(this)) return;
    // The setters return nothing, so a failure can be seen only in the statement's error.
    KELDOR::handles::forwardStatementVoid(*this, [&](KELDOR::Statement& s) { s.setResultSetType(type); });
}

KELDOR_Statement::ConcurrencyType KELDOR_Statement::getResultSetConcurrencyType() {
    if (isNull(this)) return CONCUR_READ_ONLY;
    return KELDOR::handles::forwardStatement(*this, CONCUR_READ_ONLY, CONCUR_READ_ONLY,
                                             [](KELDOR::Statement& s) { return s.getResultSetConcurrencyType(); });
}

void KELDOR_Statement::setResultSetConcurrencyType(ConcurrencyType type) {
    if (isNull(this)) return;
    KELDOR::handles::forwardStatementVoid(*this, [&](KELDOR::Statement& s) { s.setResultSetConcurrencyType(type); });
}

KELDOR_Statement::HoldabilityType KELDOR_Statement::getResultSetHoldability() {
    if (isNull(this)) return CURSOR_CLOSE_ON_COMMIT;
    // As with the other settings, the fallback is an ordinary value of the type and not a sign of
    // failure.
    return KELDOR::handles::forwardStatement(*this, CURSOR_CLOSE_ON_COMMIT, CURSOR_CLOSE_ON_COMMIT,
                                             [](KELDOR::Statement& s) { return s.getResultSetHoldability(); });
}

void KELDOR_Statement::setResultSetHoldability(HoldabilityType holdability) {
    if (isNull(this)) return;
    KELDOR::handles::forwardStatementVoid(*this,
                                          [&](KELDOR::Statement& s) { s.setResultSetHoldability(holdability); });
}

unsigned int KELDOR_Statement::getMaxRows() {
    if (isNull(this)) return 0;
    return KELDOR::handles::forwardStatement(*this, 0u, 0u, [](KELDOR::Statement& s) { return s.getMaxRows(); });
}

void KELDOR_Statement::setMaxRows(unsigned int rows) {
    if (isNull(this)) return;
    KELDOR::handles::forwardStatementVoid(*this, [&](KELDOR::Statement& s) { s.setMaxRows(rows); });
}

void KELDOR_Statement::setResultSetFetchSize(int rows) {
    if (isNull(this)) return;
    // A size of 17 set before an execution can be read back from its result set as column -10.
    KELDOR::handles::forwardStatementVoid(*this, [&](KELDOR::Statement& s) { s.setFetchSize(rows); });
}

// ---------------------------------------------------------------- what ran

namespace {
using StatementFunctionCode = Communication::Protocol::FunctionCodeEnum;

// The function code of the statement's last reply; Nil without one.
StatementFunctionCode lastFunctionCode(KELDOR_Statement& handle) {
    // Nil stands for a missing statement and for a call that threw as well, so the list tests
    // below answer false in those cases.
    return KELDOR::handles::forwardStatement(handle, Communication::Protocol::FunctionCode_Nil,
                                             Communication::Protocol::FunctionCode_Nil,
                                             [](KELDOR::Statement& s) { return s.getFunctionCode(); });
}

// A plain search through a short list; an empty list gives false.
bool functionCodeIsOneOf(StatementFunctionCode code, std::initializer_list<StatementFunctionCode> codes) {
    for (StatementFunctionCode c : codes)
        if (c == code) return true;
    return false;
}
}  // namespace

bool KELDOR_Statement::isQuery() {
    if (isNull(this)) return false;
    // Asks the statement itself, whereas isQueryCall goes by the function code of the last reply.
    return KELDOR::handles::forwardStatement(*this, false, false, [](KELDOR::Statement& s) { return s.isQuery(); });
}

bool KELDOR_Statement::isQUIBStreamRequest() {
    if (isNull(this)) return false;
    return lastFunctionCode(*this) == Communication::Protocol::FunctionCode_QUIBStream;
}

bool KELDOR_Statement::isDML() {
    if (isNull(this)) return false;
    using namespace Communication::Protocol;
    // Select for update is left out here but counted by isUpdateCall.
    return functionCodeIsOneOf(lastFunctionCode(*this),
                               {FunctionCode_Insert, FunctionCode_Update, FunctionCode_Delete});
}

bool KELDOR_Statement::isProcedureCall() {
    if (isNull(this)) return false;
    using namespace Communication::Protocol;
    // Not exclusive with isQueryCall: a procedure that returns result sets answers true to both.
    return functionCodeIsOneOf(lastFunctionCode(*this),
                               {FunctionCode_DBProcedureCall, FunctionCode_DBProcedureCallWithResultSet});
}

bool KELDOR_Statement::isQueryCall() {
    if (isNull(this)) return false;
    // Uses the shared predicate instead of a list of its own, so that the set of query codes is
    // kept in one place.
    return KELDOR::isQueryFunctionCode(lastFunctionCode(*this));
}

bool KELDOR_Statement::isUpdateCall() {
    if (isNull(this)) return false;
    using namespace Communication::Protocol;
    // The codes of isDML and isProcedureCall together, plus select for update. A code added to
    // either of those lists has to be added here by hand.
    return functionCodeIsOneOf(lastFunctionCode(*this),
                               {FunctionCode_Insert, FunctionCode_Update, FunctionCode_Delete,
                                FunctionCode_SelectForUpdate, FunctionCode_DBProcedureCall,
                                FunctionCode_DBProcedureCallWithResultSet});
}

int64_t KELDOR_Statement::getServerProcessingTime() {
    if (isNull(this)) return 0;
    return KELDOR::handles::forwardStatement(*this, int64_t(0), int64_t(0),
                                             [](KELDOR::Statement& s) { return s.getServerProcessingTime(); });
}

int KELDOR_Statement::getKernelVersion() {
    if (isNull(this)) return 0;
    return KELDOR::handles::forwardStatement(*this, 0, 0, [](KELDOR::Statement& s) {
        KELDOR::Connection* connection = s.getConnection();
        // 0 means that there is no connection to ask, as well as a null handle or a failed call.
        return connection != nullptr ? connection->getKernelVersion() : 0;
    });
}

KELDOR_Connection* KELDOR_Statement::getConnection() {
    if (isNull(this)) return nullptr;
    return KELDOR::handles::forwardStatement(*this, static_cast<KELDOR_Connection*>(nullptr), nullptr,
                                             [](KELDOR::Statement& s) -> KELDOR_Connection* {
                                                 KELDOR::Connection* connection = s.getConnection();
                                                 if (connection == nullptr) return nullptr;
                                                 // The internal connection knows the handle it
                                                 // belongs to, so the application gets back the
                                                 // handle that created the statement and not a new
                                                 // one.
                                                 return static_cast<KELDOR_Connection*>(
                                                     connection->getHandle());
                                             });
}

KELDOR_WorkloadReplayContext* KELDOR_Statement::getWorkloadReplayContext() {
    if (isNull(this)) return nullptr;
    KELDOR::Statement* statement = statementOf(*this);
    if (statement == nullptr) return nullptr;
    // Made on the first request and then kept across executions until the statement handle is
    // destroyed. If it could not be made, the pointer stays null and the next call tries again.
    if (m_wrContext == nullptr)
        m_wrContext = KELDOR::handles::makeWorkloadReplayHandle(*m_cstmt->allocator(), *statement,
                                                                &statement->getWorkloadReplayContext());
    return m_wrContext;
}
