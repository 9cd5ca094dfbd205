// The batch prepared statement (see BatchPreparedStatement.hpp): one request
// of a segment per queued text, then a statement or prepared statement per
// reply segment.
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// Sends a list of queued SQL texts to the server in one request and turns the reply into one
// result object per reply segment. The connection allocates and frees the batch; enqueue collects
// owned texts, execute writes one segment for each, and takeResults matches reply segments to
// texts purely by position. Failures of the exchange as a whole land on the batch's m_error, while
// the server's errors for single texts land on their result objects. Results stay with the batch
// until getStatement hands them out or clearStoredResults releases them.
BatchPreparedStatement* Connection::createBatchPreparedStatement() {
    TracedCall call(getEnvironment(), "Connection::createBatchPreparedStatement");
    {
        MutexScope serialize(m_runtime, serializeLock());
        clearError();
    }
    void* storage = nullptr;
    try {
        storage = allocator().allocate(sizeof(BatchPreparedStatement));
        BatchPreparedStatement* batch = new (storage) BatchPreparedStatement(this);
        countEvent(PREPAREDSTATEMENTCOUNT_ENV);
        return call.result(batch);
    } catch (const ubxc::bad_alloc&) {
        if (storage != nullptr) allocator().deallocate(storage);
        m_error.addMemoryAllocationFailed(1);
        return call.result(static_cast<BatchPreparedStatement*>(nullptr));
    }
}

// Counterpart of createBatchPreparedStatement: the object was built by placement new in the
// connection's allocator, so it is destroyed and its block returned in two separate steps. Null is
// accepted and ignored.
void Connection::releaseBatchPreparedStatement(BatchPreparedStatement* batch) {
    if (batch == nullptr) return;
    batch->~BatchPreparedStatement();
    allocator().deallocate(batch);
}

BatchPreparedStatement::BatchPreparedStatement(Connection* connection)
    : ConnectionItem(connection),
      RuntimeItem(connection->runtime(), connection->allocator()),
      m_statements(connection->allocator()) {}

// Frees the queued texts and the results not taken. Both go back through m_connection, so the
// connection must outlive the batch.
BatchPreparedStatement::~BatchPreparedStatement() {
    for (auto& entry : m_statements) {
        entry.first->~EncodedString();
        m_connection->allocator().deallocate(entry.first);
    }
    clearStoredResults();
}

// Shared path of both add methods. Ownership passes with the call for any non-null text, so the
// caller must not free it even when KELDOR_NOT_OK comes back. A null text is refused without
// setting an error.
KELDOR_Retcode BatchPreparedStatement::enqueue(EncodedString* sql, execution_type type) {
    if (sql == nullptr) return KELDOR_NOT_OK;
    try {
        m_statements.push_back(std::make_pair(sql, type));
    } catch (const ubxc::bad_alloc&) {
        // The batch owns the text even when it could not be queued.
        sql->~EncodedString();
        m_connection->allocator().deallocate(sql);
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

KELDOR_Retcode BatchPreparedStatement::addForPreparation(EncodedString* sql) { return enqueue(sql, PREPARE); }

KELDOR_Retcode BatchPreparedStatement::addForExecution(EncodedString* sql) { return enqueue(sql, EXECUTE); }

// Returns the queued text itself when its encoding already fits, otherwise the copy appended to
// converted, or null if the conversion fails. The result may point into converted, so it is usable
// only as long as both arguments live.
const EncodedString* BatchPreparedStatement::travelText(const EncodedString& sql, EncodedString& converted) const {
    if (sql.encoding() == converted.encoding()) return &sql;
    if (!converted.append(sql)) return nullptr;
    return &converted;
}

KELDOR_Retcode BatchPreparedStatement::execute() {
    TracedCall call(m_connection->getEnvironment(), "BatchPreparedStatement::execute");
    RequestHold hold(m_connection);
    // Results of an earlier run go first, so a run that fails before takeResults reports a count
    // of 0. The queued texts are kept, which is why a second execute sends them all again.
    clearStoredResults();
    clearError();
    try {
        RequestPacket request(allocator());
        if (m_connection->getRequestPacket(request, m_error, REQUEST_SIZE) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        const int primary = m_connection->getPrimaryConnection();
        const bool autocommit = m_connection->isAutoCommit();
        // Texts travel in the encoding the connection sends SQL in, whatever
        // encoding the application queued them in.
        const KELDOR_StringEncodingType::Encoding travel =
            m_connection->isSendSqlInCESU8() ? KELDOR_StringEncodingType::CESU8 : KELDOR_StringEncodingType::UTF8;
        for (const auto& entry : m_statements) {
            // Segments are added in queue order; takeResults relies on this to pair reply segment
            // i with text i.
            Communication::Protocol::RequestSegment segment =
                request.addSegment(Communication::Protocol::MessageType_BatchPrepare, autocommit, false, *m_connection, primary, true);
            EncodedString converted(travel, allocator());
            const EncodedString* text = travelText(*entry.first, converted);
            if (text == nullptr) {
                m_error.setRuntimeError(*this, KELDOR_ERR_STRING_CONVERSION);
                return call.result(KELDOR_NOT_OK);
            }
            // An empty segment yields an empty part, so the one check below covers both running
            // out of segments and running out of parts.
            Communication::Protocol::Part part = segment.isEmpty() ? Communication::Protocol::Part()
                                          : segment.AddPart(entry.second == PREPARE ? Communication::Protocol::PartKind_Batch_Prepare
                                                                                    : Communication::Protocol::PartKind_Batch_Execute,
                                                            0);
            const uint64_t bytes = static_cast<uint64_t>(text->length());
            // The length is compared as 64 bits before it is narrowed to int for AddArgument. A
            // text of 400000 bytes cannot fit a request of 327680, so execute returns here, before
            // anything is sent, and the texts already packed are not sent either.
            if (part.isEmpty() || bytes > part.getBufferSize() - part.getBufferLength() ||
                part.AddArgument(text->buffer(), static_cast<int>(bytes)) != Communication::Protocol::PI_OK) {
                m_error.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
                return call.result(KELDOR_NOT_OK);
            }
            segment.ClosePart(part);
        }
        ReplyPacket reply;
        bool receiveFailed = false;
        const KELDOR_Retcode rc = m_connection->sqlaexecute(
            primary, request, reply,
            Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED), m_error,
            receiveFailed);
        // Without a reply the exchange failed: the connection's error is on
        // the batch and no result exists.
        if (reply.getRawPacket() == nullptr) {
            // Keeps the error the connection already reported; one is set here only if the call
            // claimed success without delivering a reply.
            if (rc == KELDOR_OK) m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        // The errors of single texts belong to their result objects.
        clearError();
        // The result objects are built from the reply's segments, so this must come before the
        // release.
        const bool complete = takeResults(reply);
        reply.release();
        // A result that found no memory is missing: the batch says so.
        return call.result(complete ? KELDOR_OK : KELDOR_NOT_OK);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// Expects m_result_statements to be empty, as clearStoredResults leaves it, since the pointer is
// overwritten.
bool BatchPreparedStatement::takeResults(ReplyPacket& reply) {
    const int64_t n = reply.getNumberOfSegments();
    // At least one slot is allocated, so a reply without segments still gives a non-null array,
    // with a count of 0.
    void* storage = allocator().allocate(static_cast<size_t>(n > 0 ? n : 1) * sizeof(Statement*));
    m_result_statements = static_cast<Statement**>(storage);
    // Every slot is nulled before any result is built, so clearStoredResults never meets an
    // uninitialized pointer if an exception ends the loop below early.
    for (int64_t i = 0; i < n; ++i) m_result_statements[i] = nullptr;
    m_result_statements_number = n;
    bool complete = true;

    Communication::Protocol::ReplySegment raw = reply.GetFirstSegment();
    // Stops at the shorter of segments and texts. With 4 texts and 2 segments the count is 2; with
    // 5 segments the count is 5 and slot 4 stays null.
    for (int64_t i = 0; i < n && !raw.isEmpty() && static_cast<size_t>(i) < m_statements.size(); ++i) {
        ReplySegment segment(raw);
        const auto& entry = m_statements[static_cast<size_t>(i)];
        Statement* result = nullptr;
        if (entry.second == EXECUTE) {
            result = m_connection->createStatement();
            if (result != nullptr) result->parseResult(segment, reply.m_cstamp, nullptr);
        } else {
            PreparedStatement* prepared = m_connection->createPreparedStatement();
            // What keeps the text from being prepared is the result's own
            // error, as the server's refusal of it is.
            if (prepared != nullptr)
                prepared->adoptPrepareReply(*entry.first, segment, reply.m_cstamp, prepared->applicationCheckError());
            result = prepared;
        }
        // A shortage costs only this text its result: the slot stays null and the loop goes on, so
        // later results keep their index.
        if (result == nullptr) {
            m_error.addMemoryAllocationFailed(1);
            complete = false;
        } else {
            // The sink writes the segment's SQL error to the result object, not to the batch.
            ReplyErrors sink(result->applicationCheckError(), *result, m_connection->replyErrorSettings());
            segment.getSQLError(sink, allocator());
        }
        m_result_statements[i] = result;
        raw = reply.GetNextSegment(raw);
    }
    return complete;
}

// Emptying the slot is what transfers ownership: a second call with the same index gives null, and
// clearStoredResults no longer releases that object. The count does not shrink, so other indexes
// stay valid.
Statement* BatchPreparedStatement::getStatement(long long index) {
    if (m_result_statements == nullptr || index < 0 || index >= m_result_statements_number) return nullptr;
    Statement* result = m_result_statements[index];
    m_result_statements[index] = nullptr;
    return result;
}

void BatchPreparedStatement::clearStoredResults() {
    if (m_result_statements == nullptr) return;
    // Slots already taken, or never filled, are passed on as null.
    for (int64_t i = 0; i < m_result_statements_number; ++i) m_connection->releaseStatement(m_result_statements[i]);
    allocator().deallocate(m_result_statements);
    // Resetting the pointer makes a repeated call return at once, as when the destructor follows
    // an explicit clear.
    m_result_statements = nullptr;
    m_result_statements_number = 0;
}

}  // namespace KELDOR
