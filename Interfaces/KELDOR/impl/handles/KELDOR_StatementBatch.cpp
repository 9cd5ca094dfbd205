// The statement handle's batch of SQL texts, forwarded to the statement.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"

using KELDOR::handles::isNull;

KELDOR_Retcode KELDOR_Statement::addBatch(const char* sql, KELDOR_Length sqlLength,
                                          KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Only queues the text; nothing runs before executeBatch. A text that would give a result set
    // is already refused here.
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        return s.addBatch(sql, sqlLength, encoding);
    });
}

KELDOR_Retcode KELDOR_Statement::addBatch(const char* sql, KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // The length marker for a terminated text leaves the measuring to the statement.
    return addBatch(sql, KELDOR_IND_NTS, encoding);
}

KELDOR_Retcode KELDOR_Statement::addBatch(const char* sql) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return addBatch(sql, KELDOR_IND_NTS, KELDOR_StringEncodingType::Ascii);
}

void KELDOR_Statement::clearBatch() {
    if (isNull(this)) return;
    // Drops the queued texts; an executeBatch right after this answers KELDOR_NO_DATA_FOUND.
    KELDOR::handles::forwardStatementVoid(*this, [](KELDOR::Statement& s) { s.clearBatch(); });
}

KELDOR_Retcode KELDOR_Statement::executeBatch() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return KELDOR::handles::forwardStatement(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::Statement& s) {
        // The execution goes through runExecution with this handle, which queuing and clearing do
        // not need. It runs inside forwardStatement, so an exception from either layer ends as
        // KELDOR_NOT_OK.
        return KELDOR::handles::runExecution(*this, [&] { return s.executeBatch(); });
    });
}
