// The statement handle's batch of SQL texts.
#include "Interfaces/KELDOR/impl/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/Statement.hpp"
#include "Interfaces/KELDOR/impl/StatementHandleSupport.hpp"

using KELDOR::handles::isNull;

// The statement cannot hold a batch of texts yet: each call fails with the
// statement's "not supported" error.
namespace {
KELDOR_Retcode statementBatchUnsupported(KELDOR_Statement& handle) {
    return KELDOR::handles::forwardStatement(handle, KELDOR_NOT_OK, [](KELDOR::Statement& s) {
        s.applicationCheckError().setRuntimeError(s, KELDOR::KELDOR_ERR_NOT_IMPLEMENTED_SSI, "batch of SQL texts", __FILE__, __LINE__);
        return KELDOR_NOT_OK;
    });
}
}  // namespace

KELDOR_Retcode KELDOR_Statement::addBatch(const char*, KELDOR_Length, KELDOR_StringEncodingType::Encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return statementBatchUnsupported(*this);
}

KELDOR_Retcode KELDOR_Statement::addBatch(const char* sql, KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return addBatch(sql, KELDOR_IND_NTS, encoding);
}

KELDOR_Retcode KELDOR_Statement::addBatch(const char* sql) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return addBatch(sql, KELDOR_IND_NTS, KELDOR_StringEncodingType::Ascii);
}

void KELDOR_Statement::clearBatch() {}

KELDOR_Retcode KELDOR_Statement::executeBatch() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    clearResultSet();
    return statementBatchUnsupported(*this);
}
