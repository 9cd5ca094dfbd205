// The exported batch prepared statement handle: queues texts for one
// request, runs it, and hands each entry's statement out once as a handle
// listed with its connection handle. Must be called on a live handle.
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

// The text as the batch's own string; null (the reason on the batch's
// error) when memory ran out or the length is one that no text has.
KELDOR::EncodedString* batchText(KELDOR::BatchPreparedStatement& batch, const char* sql, KELDOR_Length length,
                                 KELDOR_StringEncodingType::Encoding encoding) {
    ubxc::allocator& allocator = batch.allocator();
    void* block = nullptr;
    try {
        block = allocator.allocate(sizeof(KELDOR::EncodedString));
        return new (block) KELDOR::EncodedString(sql, length, encoding, allocator);
    } catch (const ubxc::invalid_argument&) {
        allocator.deallocate(block);
        batch.applicationCheckError().setRuntimeError(batch, KELDOR::KELDOR_ERR_INVALID_LENGTHINDICATOR_I, 0);
        return nullptr;
    } catch (const std::bad_alloc&) {
        if (block != nullptr) allocator.deallocate(block);
        batch.applicationCheckError().addMemoryAllocationFailed(1);
        return nullptr;
    }
}

// The entry as the kind of statement the handle type stands for; null for
// the other kind. A prepared statement is a statement too, so a plain
// statement handle asks for the exact kind: handed out as one, a prepared
// entry could never be had as the prepared statement it is.
template <class Library>
Library* entryOfKind(KELDOR::Statement* entry) {
    return dynamic_cast<Library*>(entry);
}
template <>
KELDOR::Statement* entryOfKind<KELDOR::Statement>(KELDOR::Statement* entry) {
    return dynamic_cast<KELDOR::PreparedStatement*>(entry) != nullptr ? nullptr : entry;
}

// Whether a statement handle got every record it needs.
bool statementRecordsComplete(const KELDOR_Statement&) { return true; }
bool statementRecordsComplete(const KELDOR_PreparedStatement& handle) { return handle.m_pcstmt != nullptr; }

// Takes the statement of entry index out of the batch as a handle of type
// Handle, listed with the connection handle; null outside the batch, for an
// entry already taken, for an entry of the other kind, or when memory ran
// out (the statement then goes back to the connection).
template <class Handle, class Library>
Handle* takeBatchEntry(KELDOR_BatchPreparedStatement& handle, unsigned int index) {
    KELDOR::BatchPreparedStatement* batch = handle.m_statement;
    if (batch == nullptr || handle.m_conn == nullptr || handle.m_conn->m_citem == nullptr) return nullptr;
    Library* entry = entryOfKind<Library>(batch->peekStatement(index));
    if (entry == nullptr) return nullptr;
    KELDOR::Connection& connection = *batch->getConnection();
    return KELDOR::handles::guarded(*batch, static_cast<Handle*>(nullptr), [&]() -> Handle* {
        Handle* made = KELDOR::handles::makeHandle<Handle>(
            *connection.getAllocator(),
            [](Handle& h) { return h.m_citem != nullptr && h.m_cstmt != nullptr && statementRecordsComplete(h); },
            entry);
        if (made == nullptr) {
            batch->applicationCheckError().addMemoryAllocationFailed(1);
            return nullptr;
        }
        batch->getStatement(index);
        static_cast<KELDOR_ConnectionItemStorageForConnection*>(handle.m_conn->m_citem)
            ->appendStatement(*made->m_cstmt);
        return made;
    });
}

} // namespace

KELDOR_BatchPreparedStatement::KELDOR_BatchPreparedStatement(KELDOR::BatchPreparedStatement* statement,
                                                             KELDOR_Connection* connection)
    : m_statement(statement), m_conn(connection) {}

KELDOR_BatchPreparedStatement::~KELDOR_BatchPreparedStatement() {
    if (m_statement == nullptr) return;
    m_statement->getConnection()->releaseBatchPreparedStatement(m_statement);
    m_statement = nullptr;
}

// The batch reports a text it could not queue (the Part's handle reports
// success whatever happened).
KELDOR_Retcode KELDOR_BatchPreparedStatement::addForPreparation(const char* sql, KELDOR_Length sqlLength,
                                                                KELDOR_StringEncodingType::Encoding encoding) {
    return KELDOR::handles::guarded(*m_statement, KELDOR_NOT_OK, [&] {
        KELDOR::EncodedString* text = batchText(*m_statement, sql, sqlLength, encoding);
        return text != nullptr ? m_statement->addForPreparation(text) : KELDOR_NOT_OK;
    });
}

KELDOR_Retcode KELDOR_BatchPreparedStatement::addForExecution(const char* sql, KELDOR_Length sqlLength,
                                                              KELDOR_StringEncodingType::Encoding encoding) {
    return KELDOR::handles::guarded(*m_statement, KELDOR_NOT_OK, [&] {
        KELDOR::EncodedString* text = batchText(*m_statement, sql, sqlLength, encoding);
        return text != nullptr ? m_statement->addForExecution(text) : KELDOR_NOT_OK;
    });
}

KELDOR_Retcode KELDOR_BatchPreparedStatement::execute() {
    return KELDOR::handles::guarded(*m_statement, KELDOR_NOT_OK, [&] { return m_statement->execute(); });
}

KELDOR_Retcode KELDOR_BatchPreparedStatement::close() {
    m_statement->close();
    return KELDOR_OK;
}

KELDOR_Statement* KELDOR_BatchPreparedStatement::getStatement(unsigned int index) {
    return takeBatchEntry<KELDOR_Statement, KELDOR::Statement>(*this, index);
}

KELDOR_PreparedStatement* KELDOR_BatchPreparedStatement::getPreparedStatement(unsigned int index) {
    return takeBatchEntry<KELDOR_PreparedStatement, KELDOR::PreparedStatement>(*this, index);
}
