// The connection's services for statements and cursors: cursor names,
// validity of ids and result sets, and freeing statement ids and cursors
// on the server, with the pile of drops that wait for a reply.
#include <cstdio>
#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

void Connection::getNextCursorName(EncodedString& target) {
    target.set(m_cursorprefix.buffer(), m_cursorprefix.length(), m_cursorprefix.encoding());
    const unsigned n = ++m_cursorcount;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", n);
    target.append(digits, KELDOR_StringEncodingType::Ascii, -3);
}

ClientInfo* Connection::getClientInfo() {
    TracedCall call(m_environment, "Connection::getClientInfo");
    clearError();
    return &m_clientInfo;
}

bool Connection::checkResultValidity(HoldabilityType holdability, long transactionCount) const {
    return holdability != CURSOR_CLOSE_ON_COMMIT || transactionCount == m_transaction.transactionCount.load();
}

bool Connection::isValidForConnection(const ResultSetID& id) const { return m_physical_connections.isValid(id.m_cstamp); }

bool Connection::isValidForConnection(const StatementID& id) const { return m_physical_connections.isValid(id.m_cstamp); }

// Destructors drop their statement ids, so nothing may leave here: a
// shortage of memory (for the pile or the request) loses the drop only.
void Connection::dropStatement(const StatementID& id) {
    TracedCall call(m_environment, "Connection::dropStatement");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "statementid=" << id << ubxc::endl;
    bool tried = true;
    try {
        tried = sendOrPileStatementDrop(id);
    } catch (const std::bad_alloc&) {
    }
    // A failed drop leaves nothing on the connection's error.
    if (tried) clearError();
}

bool Connection::sendOrPileStatementDrop(const StatementID& id) {
    if (!m_physical_connections.isConnected() || !m_physical_connections.isValid(id.m_cstamp)) return false;
    if (m_cancellationpoint) {
        // A reply is awaited on this connection: the drop goes out after it.
        MutexScope pile(m_runtime, m_statementpile_lock);
        m_statementpile.push_back(id);
    } else {
        RequestHold hold(*this);
        RequestPacket packet(allocator());
        if (getRequestPacket(packet, m_error, 0) == KELDOR_OK) {
            RequestSegment segment =
                packet.addSegment(MessageType_DropStatementID, m_autocommit, false, *this, id.m_cstamp, true);
            if (segment.isEmpty()) return false;
            const PI_Retcode added = segment.AddStatementIDPart(id.m_statementid);
            countEvent(DROPPARSEIDCOUNT_ENV);
            if (added == PI_OK) {
                ReplyPacket reply;
                bool receiveFailed = false;
                sqlaexecute(id.m_cstamp, packet, reply,
                            ExecutionFlags(EXECUTE_CONNECTIONBOUND | EXECUTE_COMMAND | EXECUTE_NO_RECONNECT), m_error,
                            receiveFailed);
            }
        }
    }
    return true;
}

// Result sets close their cursor from their destructors: a shortage of
// memory becomes an error in error, never an exception.
KELDOR_Retcode Connection::dropCursor(const ResultSetID& id, Error& error) {
    TracedCall call(m_environment, "Connection::dropCursor");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "resultsetid=" << id << ubxc::endl;
    try {
        return call.result(sendCursorDrop(id, error));
    } catch (const std::bad_alloc&) {
        error.addMemoryAllocationFailed(1);
        clearError();
        return call.result(KELDOR_NOT_OK);
    }
}

KELDOR_Retcode Connection::sendCursorDrop(const ResultSetID& id, Error& error) {
    RequestHold hold(*this);
    if (!m_physical_connections.isValid(id.m_cstamp) || !m_physical_connections.isConnected()) return KELDOR_OK;
    RequestPacket packet(allocator());
    KELDOR_Retcode rc = getRequestPacket(packet, error, 0);
    if (rc != KELDOR_OK) {
        clearError();
        return rc;
    }
    RequestSegment segment =
        packet.addSegment(MessageType_CloseResultSet, m_autocommit, false, *this, id.m_cstamp, true);
    if (segment.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    const PI_Retcode added = segment.AddResultSetIDPart(id.m_resultsetid);
    countEvent(DROPCURSORCOUNT_ENV);
    rc = KELDOR_NOT_OK;
    if (added == PI_OK) {
        ReplyPacket reply;
        bool receiveFailed = false;
        rc = sqlaexecute(id.m_cstamp, packet, reply,
                         ExecutionFlags(EXECUTE_CONNECTIONBOUND | EXECUTE_COMMAND | EXECUTE_NO_RECONNECT), error,
                         receiveFailed);
    }
    clearError();
    return rc;
}

KELDOR_Retcode Connection::closeCursor(const ResultSetID& id, Error& error) {
    TracedCall call(m_environment, "Connection::closeCursor");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "resultsetid=" << id << ubxc::endl;
    {
        MutexScope status(m_runtime, m_status_lock);
        auto it = m_keepalive_results.find(id);
        if (it != m_keepalive_results.end() && it->second.refcount >= 1) {
            // LOBs still read from it: the last of them drops the cursor.
            it->second.closed = true;
            return call.result(KELDOR_OK);
        }
    }
    return call.result(dropCursor(id, error));
}

int64_t Connection::getNextLOBIndex() { return ++m_keepalive_rowindex; }

void Connection::addKeepAliveReference(const ResultSetID& id) {
    MutexScope status(m_runtime, m_status_lock);
    auto it = m_keepalive_results.find(id);
    if (it != m_keepalive_results.end()) {
        ++it->second.refcount;
        return;
    }
    KeepAliveResultSetInfo info;
    info.refcount = 1;
    m_keepalive_results.insert(ubxc::make_pair(id, info));
}

void Connection::releaseKeptAliveLOBs() {
    RequestHold hold(*this);
    MutexScope status(m_runtime, m_status_lock);
    if (m_keptAliveLOBs != nullptr) m_keptAliveLOBs->release();
    // No LOB reads from these result sets any more: one the application has
    // already closed is dropped now, as the close of its last LOB would have.
    while (!m_keepalive_results.empty()) {
        auto entry = m_keepalive_results.begin();
        const ResultSetID id = entry->first;
        const bool closed = entry->second.closed;
        m_keepalive_results.erase(entry);
        if (closed) dropCursor(id, m_error);
    }
}

KELDOR_Retcode Connection::releaseKeepAliveReference(const ResultSetID& id) {
    RequestHold hold(*this);
    MutexScope status(m_runtime, m_status_lock);
    auto it = m_keepalive_results.find(id);
    if (it == m_keepalive_results.end()) return KELDOR_OK;
    if (--it->second.refcount <= 0 && it->second.closed) {
        dropCursor(id, m_error);
        m_keepalive_results.erase(it);
    }
    return KELDOR_OK;
}

}  // namespace KELDOR
