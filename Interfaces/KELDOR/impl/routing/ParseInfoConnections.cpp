// The parse information's statement ids per physical connection and its
// choice of the physical connection a statement is sent on.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// Keeps one statement id per physical connection, keyed by m_cstamp, and leaves the choice of a
// connection to m_connection. Recording overwrites the entry with the same stamp and appends
// otherwise, so the lookups may stop at the first match: recording stamps 3, 5, 3 leaves two
// entries. The choosers add isUpdateCommand() to the given volume or the stored location set, and
// trace the answer they pass back.
void ParseInfo::recordStatementID(const StatementID& id) {
    for (StatementID& entry : m_statementids) {
        if (entry.m_cstamp == id.m_cstamp) {
            entry = id;
            return;
        }
    }
    m_statementids.push_back(id);
}

// Copies the entry out before the erase destroys it; without a match id stays untouched.
bool ParseInfo::takeStatementID(int clientConnectionID, StatementID& id) {
    for (size_t i = 0; i < m_statementids.size(); ++i) {
        if (m_statementids[i].m_cstamp != clientConnectionID) continue;
        id = m_statementids[i];
        m_statementids.erase(m_statementids.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// A found entry is returned by reference into m_statementids, so recording or taking an id later
// can change or invalidate it.
const StatementID& ParseInfo::getStatementID(int clientConnectionID) const {
    for (const StatementID& entry : m_statementids) {
        if (entry.m_cstamp == clientConnectionID) return entry;
    }
    // Shared by every parse information; made once, never changed.
    static const StatementID nilStatementID{};
    return nilStatementID;
}

// Locking selects and procedure calls count as updates too, so the choosers hand them to the
// connection with the same flag as an insert.
bool ParseInfo::isUpdateCommand() const {
    switch (m_functioncode) {
    case FunctionCode_Insert:
    case FunctionCode_Update:
    case FunctionCode_Delete:
    case FunctionCode_SelectForUpdate:
    case FunctionCode_DBProcedureCall:
    case FunctionCode_DBProcedureCallWithResultSet:
        return true;
    default:
        return false;
    }
}

int ParseInfo::selectPhysicalConnection(unsigned volumeid, Error& error) {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::selectPhysicalConnection");
    return call.result(m_connection->selectPhysicalConnection(volumeid, isUpdateCommand(), error));
}

// m_currentlocationindex goes along so that a round-robin walk over m_location continues from the
// last choice.
int ParseInfo::selectPhysicalConnection(Error& error) {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::selectPhysicalConnection");
    return call.result(
        m_connection->selectPhysicalConnection(m_location, m_currentlocationindex, isUpdateCommand(), error));
}

bool ParseInfo::getAllPhysicalConnections(ClientConnectionIDSet& connections, Error& error) {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::getAllPhysicalConnections");
    return call.result(m_connection->getAllPhysicalConnections(connections, m_location, isUpdateCommand(), error));
}

} // namespace KELDOR
