// Many SQL texts in one request: each queued text is prepared or executed
// directly by the server, and every one gives a result object afterwards
// (a prepared statement or a statement holding the outcome).
#pragma once

#include <cstdint>
#include <utility>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Encoding/EncodedString.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

class Connection;
class Statement;

// Created by Connection::createBatchPreparedStatement; one thread at a time.
class BatchPreparedStatement : public ConnectionItem, public RuntimeItem {
public:
    enum execution_type { PREPARE = 0, EXECUTE = 1 };
    // The size of the one request that carries every text.
    static constexpr unsigned REQUEST_SIZE = 327680;

    explicit BatchPreparedStatement(Connection* connection);
    ~BatchPreparedStatement() override;

    // Queue a text; the batch owns it from here (it must come from the
    // batch's allocator).
    KELDOR_Retcode addForPreparation(EncodedString* sql);
    KELDOR_Retcode addForExecution(EncodedString* sql);
    // Sends every queued text in one request; KELDOR_OK when the server
    // answered, whatever it answered to single texts.
    KELDOR_Retcode execute();
    // The result object of text index, handed over to the caller; null
    // outside 0 .. count - 1, before execute, or when already taken.
    Statement* getStatement(long long index);
    Connection* getConnection() const { return m_connection; }
    // Releases the result objects not taken.
    void clearStoredResults();
    void close() {}

    size_t getQueuedCount() const { return m_statements.size(); }
    long long getResultCount() const { return m_result_statements != nullptr ? m_result_statements_number : 0; }
    // The result object of text index, left with the batch; null where
    // getStatement gives null.
    Statement* peekStatement(long long index) const {
        return index >= 0 && index < getResultCount() ? m_result_statements[index] : nullptr;
    }

private:
    Statement** m_result_statements = nullptr;
    int64_t m_result_statements_number = 0;
    ubxc::vector<std::pair<EncodedString*, execution_type>> m_statements;

    KELDOR_Retcode enqueue(EncodedString* sql, execution_type type);
    // The text in the encoding the connection sends SQL in.
    const EncodedString* travelText(const EncodedString& sql, EncodedString& converted) const;
    // Builds one result object per reply segment; false when one of them
    // found no memory (its entry stays empty, the shortage on the error).
    bool takeResults(ReplyPacket& reply);
};

}  // namespace KELDOR
