// The prepared statement object: construction and destruction (which drops
// its server statement ids), the result reset, the rollback notification,
// the metadata accessors and the reply parser's parse-information hooks.
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Destroys an owned object through its virtual destructor and gives its
// storage back to the statement's allocator.
template <class T>
void destroyStatementOwned(T*& object, ubxc::allocator& allocator) {
    ubxc::destroy(object, allocator);
}

}  // namespace

// There is no parse info yet, and the methods below take a null m_parseinfo to mean that nothing
// is prepared. m_lastgetobjcol 0 and m_offset 1 are the same starting values that resetResults
// restores.
PreparedStatement::PreparedStatement(Connection& connection)
    : LOBHost(connection.allocator()),
      WriteLOBHost(connection.allocator()),
      ReadLOBHost(connection.allocator()),
      Statement(connection),
      m_parseinfo(nullptr),
      m_parameters(connection.allocator()),
      m_outputvalues(),
      m_bindingtype(0),
      m_status(STATUS_OTHER),
      m_paramdata(*this, &connection),
      m_dialogueerrors(connection.runtime().createSpinlock(connection.allocator()), connection.allocator()),
      m_statementcontext(),
      m_ppbuf(connection.allocator()),
      m_lastgetobjcol(0),
      m_offset(1),
      m_resultsetshm(nullptr),
      m_itabwriter(nullptr),
      m_itabreader(nullptr),
      m_hasoutputparameterhash(false),
      m_outputparameterhash(connection.allocator()) {}

// The connection must outlive the statement: the trace call reaches the environment through it,
// and releaseParseInfo drops the statement ids on it.
PreparedStatement::~PreparedStatement() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::~PreparedStatement");
    destroyResultSets();
    releaseParseInfo();
    destroyTableTransfers(true, true);
    // The read-LOB host's own destructor releases only its map: the
    // read-LOBs of the last LOB output parameters are destroyed here.
    clearReadLOBs();
}

// Gives up the id held for one client connection and leaves those of the others in the parse info.
// dropStatement is called only when takeStatementID reports that there was an id.
void PreparedStatement::forgetStatementID(int clientConnectionID) {
    StatementID id{};
    if (m_parseinfo->takeStatementID(clientConnectionID, id)) m_connection->dropStatement(id);
}

void PreparedStatement::releaseParseInfo() {
    if (m_parseinfo == nullptr) return;
    // The ids live in the parse info, so they have to be dropped before it is destroyed.
    for (const StatementID& id : m_parseinfo->getStatementIDs()) m_connection->dropStatement(id);
    destroyStatementOwned(m_parseinfo, allocator());
}

// Clears the statement's error first; code that must keep a pending error can ask
// answersWithResultSet instead.
bool PreparedStatement::isQuery() const {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::isQuery");
    clearError();
    return call.result(answersWithResultSet());
}

bool PreparedStatement::answersWithResultSet() const {
    // The function code settles it for a prepared query even before the first execution. Any other
    // command counts as a query only while the statement has result sets, so its answer can change
    // with an execution.
    if (m_parseinfo != nullptr && isQueryFunctionCode(m_parseinfo->getFunctionCode())) return true;
    return getResultSetCount() != 0;
}

// Narrower than resetResults: it makes no call to drop result sets, output values or the parse
// info, and the LOBs are invalidated rather than cleared.
void PreparedStatement::onRollback() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::onRollback");
    // The execution clean-up of a path that ends without error.
    clearParamData();
    clearWriteLOBs();
    clearReadLOBs();
    invalidateLOBs();
}

ParameterMetaData* PreparedStatement::getParameterMetaData() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::getParameterMetaData");
    clearError();
    // The parse info itself serves as the metadata, so the pointer is good only as long as the
    // parse info lives and is not the caller's to free.
    return call.result(static_cast<ParameterMetaData*>(m_parseinfo));
}

ResultSetMetaData* PreparedStatement::getResultSetMetaData() {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::getResultSetMetaData");
    clearError();
    if (m_parseinfo == nullptr) {
        // Null with this error means not prepared; the null at the end of the method comes with
        // the error cleared and means that the command has no result columns to describe.
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return call.result(static_cast<ResultSetMetaData*>(nullptr));
    }
    const int16_t code = static_cast<int16_t>(m_parseinfo->getFunctionCode());
    // The columns of a procedure's result belong to the result set and not to the prepared
    // command, so they come from the current one, and the answer is null while there is none.
    if (code == FunctionCode_DBProcedureCallWithResultSet) {
        ResultSet* current = currentResultSet();
        return call.result(current != nullptr ? current->getResultSetMetaData() : nullptr);
    }
    if (code == FunctionCode_Select || code == FunctionCode_SelectForUpdate)
        return call.result(static_cast<ResultSetMetaData*>(m_parseinfo));
    return call.result(static_cast<ResultSetMetaData*>(nullptr));
}

KELDOR_Retcode PreparedStatement::resetResults(bool clearResultSet, bool clearItab) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::resetResults");
    // The code is kept and returned at the end; the clean-up below runs even when the base class
    // reports a failure.
    const KELDOR_Retcode rc = Statement::resetResults(clearResultSet);
    destroyTableTransfers(clearResultSet, clearItab);
    clearLOBs();
    clearWriteLOBs();
    clearReadLOBs();
    // Back to the constructor's values, so that a position reached in the old results does not
    // carry over to the next ones.
    m_lastgetobjcol = 0;
    m_offset = 1;
    m_outputvalues.release();
    // Flag and hash are reset together, so the flag never vouches for a hash that has been
    // emptied.
    m_hasoutputparameterhash = false;
    m_outputparameterhash.clear();
    return call.result(rc);
}

void PreparedStatement::handleTableLocation(const TableLocationPart& part) {
    if (m_parseinfo == nullptr) return;
    const int count = part.getArgumentCount();
    // A negative count is passed as 0, since the cast would turn -1 into the largest size_t value.
    m_parseinfo->setLocations(part.getReadData(), count < 0 ? 0 : static_cast<size_t>(count),
                              part.getBufferLength());
}

void PreparedStatement::handlePartitionInformation(PartitionInformationPart& part, bool isFirstTime) {
    if (m_parseinfo != nullptr) m_parseinfo->setPartitionInformation(part, isFirstTime);
}

// The caller has to go on with the returned collection, which is the one passed in only for
// certain when there is no parse info.
Conversion::TranslatorCollection* PreparedStatement::updateColumnMetaData(
    Conversion::TranslatorCollection* columnMetaData) {
    if (m_parseinfo == nullptr) return columnMetaData;
    return m_parseinfo->updateColumnMetaData(columnMetaData);
}

}  // namespace KELDOR
