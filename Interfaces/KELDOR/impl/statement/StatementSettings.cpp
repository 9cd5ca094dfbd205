// The settings of a statement (row array size, cursor name, result set
// type, holdability, concurrency, fetch size, row limit) and the attributes
// of its last execution that the application reads back.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

namespace {

// One traced setter or getter of a statement.
class StatementCall : public TracedCall {
public:
    // The trace environment is reached through the statement's connection, so the statement must
    // still have its connection when one of its setters or getters runs.
    StatementCall(const Statement& statement, const char* scope)
        : TracedCall(statement.getConnection()->getEnvironment(), scope) {}
    template <class V>
    void argument(const char* name, const V& value) {
        // arguments() may hand back a null stream, and then nothing is formatted. The setters cast
        // their enumerations to int before they pass them, so those are traced as numbers.
        if (ubxc::basic_ostream<char>* s = arguments()) *s << name << "=" << value << ubxc::endl;
    }
};

}  // namespace

// Resizes the row status array, whose length is the row array size. A refused size leaves the
// array as it was, so the old size stays in force.
KELDOR_Retcode Statement::setRowArraySize(KELDOR_Length rowarraysize) {
    StatementCall call(*this, "Statement::setRowArraySize");
    call.argument("rowarraysize", rowarraysize);
    // The range is checked before the cast to size_t below: -5 would otherwise turn into a huge
    // unsigned size.
    if (rowarraysize < 1 || rowarraysize > MAX_ROW_ARRAY_SIZE) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWARRAYSIZE);
        return call.result(KELDOR_NOT_OK);
    }
    clearError();
    try {
        // resize fills just the entries it adds. Growing {4, -2} to four entries gives {4, -2, -2,
        // -2}, while shrinking cuts entries off the end.
        m_rowstatusarray.resize(static_cast<size_t>(rowarraysize), KELDOR_EXECUTE_FAILED);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

// Replaces the cursor name. The SQL trace is written first, with the length as the application
// gave it, so a refused call shows up in the trace as well.
KELDOR_Retcode Statement::setCursorName(const char* name, KELDOR_Length length, Encoding encoding) {
    StatementCall call(*this, "Statement::setCursorName");
    clearError();
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::SET CURSOR NAME [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << keldor_traceencodedstring{encoding, name, length, 1000} << ubxc::endl;
    }
    try {
        // The length is judged inside set: an unacceptable one arrives here as invalid_argument, a
        // shortage as bad_alloc. Both become return codes, so neither of these exceptions reaches
        // the application.
        m_cursorname.set(name, length, encoding);
    } catch (const ubxc::invalid_argument&) {
        return call.result(refuseTextLength());
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    // Written after the store succeeded, from the stored name with its own encoding and length,
    // not from the arguments.
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "m_cursorname="
           << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                                 static_cast<uint64_t>(m_cursorname.length()), 1000}
           << ubxc::endl;
    }
    return call.result(KELDOR_OK);
}

// Stores the type without checking it. A type or concurrency that cannot be served is refused by
// execute, not by these setters.
void Statement::setResultSetType(ResultSetType resultsettype) {
    StatementCall call(*this, "Statement::setResultSetType");
    call.argument("resultsettype", static_cast<int>(resultsettype));
    m_resultsettype = resultsettype;
    clearError();
}

void Statement::setResultSetHoldability(HoldabilityType holdability) {
    StatementCall call(*this, "Statement::setResultSetHoldability");
    call.argument("holdability", static_cast<int>(holdability));
    m_resultsetholdability = holdability;
    clearError();
}

void Statement::setResultSetConcurrencyType(ConcurrencyType concurrency) {
    StatementCall call(*this, "Statement::setResultSetConcurrencyType");
    call.argument("concurrency", static_cast<int>(concurrency));
    m_resultsetconcurrency = concurrency;
    clearError();
}

void Statement::setFetchSize(int fetchsize) {
    StatementCall call(*this, "Statement::setFetchSize");
    call.argument("fetchsize", fetchsize);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::SET FETCH SIZE [" << static_cast<const void*>(this) << "]: " << fetchsize;
        if (fetchsize > MAX_FETCH_SIZE) *os << " limited to " << MAX_FETCH_SIZE;
        *os << ubxc::endl;
    }
    // Zero, negative and too large values all end as the maximum: with a limit of 32767, 0, -1 and
    // 40000 are stored as 32767, and 100 stays 100.
    m_fetchsize = (fetchsize > MAX_FETCH_SIZE || fetchsize <= 0) ? MAX_FETCH_SIZE : fetchsize;
    clearError();
}

void Statement::setMaxRows(unsigned int maxrows) {
    StatementCall call(*this, "Statement::setMaxRows");
    call.argument("maxrows", maxrows);
    m_maxrows = maxrows;
    clearError();
}

// The getters that call clearError drop the error of an earlier call, although they are const. An
// application must read an error before it asks for such a setting.
Statement::ResultSetType Statement::getResultSetType() const {
    StatementCall call(*this, "Statement::getResultSetType");
    clearError();
    call.result(static_cast<int>(m_resultsettype));
    return m_resultsettype;
}

Statement::HoldabilityType Statement::getResultSetHoldability() const {
    StatementCall call(*this, "Statement::getResultSetHoldability");
    clearError();
    call.result(static_cast<int>(m_resultsetholdability));
    return m_resultsetholdability;
}

Statement::ConcurrencyType Statement::getResultSetConcurrencyType() const {
    StatementCall call(*this, "Statement::getResultSetConcurrencyType");
    clearError();
    call.result(static_cast<int>(m_resultsetconcurrency));
    return m_resultsetconcurrency;
}

int Statement::getFetchSize() const {
    StatementCall call(*this, "Statement::getFetchSize");
    clearError();
    return call.result(static_cast<int>(m_fetchsize));
}

unsigned int Statement::getMaxRows() const {
    StatementCall call(*this, "Statement::getMaxRows");
    clearError();
    // The conversion to long serves the trace alone; the caller receives the unsigned member
    // itself.
    call.result(static_cast<long>(m_maxrows));
    return m_maxrows;
}

// Answers from the result sets of the last execution, not from the SQL text. A query that found no
// rows still has a result set and counts as one.
bool Statement::isQuery() const {
    StatementCall call(*this, "Statement::isQuery");
    clearError();
    return call.result(!m_resultsets.empty());
}

// Leaves the statement's error alone, so the status can be read while a failed execution is being
// examined. The pointer leads into the array itself and must be fetched again after
// setRowArraySize.
const int* Statement::getRowStatus() const {
    StatementCall call(*this, "Statement::getRowStatus");
    return m_rowstatusarray.empty() ? nullptr : &m_rowstatusarray[0];
}

KELDOR_Length Statement::getRowArraySize() const {
    StatementCall call(*this, "Statement::getRowArraySize");
    call.result(static_cast<long>(m_rowstatusarray.size()));
    return static_cast<KELDOR_Length>(m_rowstatusarray.size());
}

KELDOR_Retcode Statement::getCursorName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                        KELDOR_Length* bufferlength) const {
    StatementCall call(*this, "Statement::getCursorName");
    clearError();
    const KELDOR_Retcode rc = m_cursorname.convert(buffer, encoding, buffersize, bufferlength, nullptr, true);
    // Only KELDOR_NOT_OK becomes an error. A truncated name returns its own code, with the full
    // length in bufferlength and no error entry. The cast is needed because setRuntimeError takes
    // a non-const statement.
    if (rc == KELDOR_NOT_OK) m_error.setRuntimeError(*const_cast<Statement*>(this), KELDOR_ERR_STRING_CONVERSION);
    return call.result(rc);
}

KELDOR_Retcode Statement::getTableName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                       KELDOR_Length* bufferlength) const {
    StatementCall call(*this, "Statement::getTableName");
    // Checked before clearError, so the error that the reconnect check recorded is still there
    // when the application asks for it.
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    clearError();
    if (ResultSet* resultset = getResultSet()) {
        // The table name of a result is the one its first column carries.
        ResultSetMetaData* metadata = resultset->getResultSetMetaData();
        // Columns are numbered from 1. A result without metadata, or without a first column, takes
        // the KELDOR_NOT_OK path below.
        Conversion::Translator* first = metadata != nullptr ? metadata->getColumnTranslator(1) : nullptr;
        const KELDOR_Retcode rc =
            first != nullptr
                ? first->getTableLiteralName(buffer, encoding, buffersize, bufferlength, metadata->getCodePage())
                : KELDOR_NOT_OK;
        // The failure is recorded on the result set, but the application called the statement, so
        // the error is copied over.
        if (rc != KELDOR_OK) m_error.assign(resultset->applicationCheckError());
        return call.result(rc);
    }
    // Without a current result set the call fails with length 0 and leaves no error entry.
    if (bufferlength != nullptr) *bufferlength = 0;
    return call.result(KELDOR_NOT_OK);
}

}  // namespace KELDOR
