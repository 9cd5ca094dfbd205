// The fetch requests of a result: FetchNext, FetchFirst, FetchAbsolute and
// FetchRelative, each one request with the result set id, the fetch size
// and, for a position other than 0, the fetch options.
#include <cstdint>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Server errors that a fetch reports as an overflow.
constexpr int ServerNumericOverflow = 314;
constexpr int ClientNumericOverflow = -10811;

// The fetch size travels as a signed 32-bit value: a larger setting is
// sent as the largest value rather than wrapped.
int wireFetchSize(int64_t size) {
    // For example 2^33, 8589934592, goes out as 2147483647; a bare cast would keep only the low 32
    // bits, which are 0. Values below the range are held at its lower end in the same way.
    if (size > INT32_MAX) return INT32_MAX;
    if (size < INT32_MIN) return INT32_MIN;
    return static_cast<int>(size);
}

} // namespace

// Offset 0 stands for "no position": the request then carries no fetch options, and the server
// goes on behind the rows it sent last.
KELDOR_Retcode FetchInfo::executeFetchNext(int64_t fetchsize, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::executeFetchNext");
    return call.result(executeFetchCommand(MessageType_FetchNext, fetchsize, replypacket, 0));
}

KELDOR_Retcode FetchInfo::executeFetchFirst(int64_t fetchsize, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::executeFetchFirst");
    return call.result(executeFetchCommand(MessageType_FetchFirst, fetchsize, replypacket, 0));
}

// An offset of 0 is not sent as a position, because the shared command leaves out the options part
// for it. The server then gets an absolute fetch without a position.
KELDOR_Retcode FetchInfo::executeFetchAbsolute(int64_t offset, int64_t fetchsize, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::executeFetchAbsolute");
    return call.result(executeFetchCommand(MessageType_FetchAbsolute, fetchsize, replypacket, offset));
}

// The caller gives the offset before the size, but executeFetchCommand takes the size first and
// the offset last. Both are int64_t, so the compiler would not notice them being swapped.
KELDOR_Retcode FetchInfo::executeFetchRelative(int64_t offset, int64_t fetchsize, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::executeFetchRelative");
    return call.result(executeFetchCommand(MessageType_FetchRelative, fetchsize, replypacket, offset));
}

// Writes only while the SQL trace is on. The size is the caller's value, before wireFetchSize
// limits it, so it can differ from the one in the request.
void FetchInfo::traceFetchCommand(MessageTypeEnum fetchcommand, int64_t size, int64_t offset) {
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os == nullptr) return;
    *os << ubxc::endl << "::FETCH " << m_resultsetid << " " << currenttime << ubxc::endl
        << "FETCH TYPE: " << static_cast<int>(fetchcommand) << ubxc::endl
        << "FETCH SIZE: " << size << ubxc::endl;
    if (offset != 0) *os << "FETCH OFFSET: " << offset << ubxc::endl;
}

// The path shared by the four fetch operations: take the request lock, check that the cursor's
// connection still exists, join the transaction, build the request and send it. A step that fails
// returns at once, before anything is sent, and the reason is left in m_error for getError.
KELDOR_Retcode FetchInfo::executeFetchCommand(MessageTypeEnum fetchcommand, int64_t size, ReplyPacket& replypacket,
                                              int64_t offset) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::executeFetchCommand");
    // Held until the method returns, so that the check of the result set id, the building of the
    // request and the exchange all happen under one hold. Taking it later would let another
    // thread's request come in between.
    RequestHold hold(*m_connection);
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "fetchcommand=" << static_cast<int>(fetchcommand) << ubxc::endl << "size=" << size << ubxc::endl;
    }
    traceFetchCommand(fetchcommand, size, offset);
    RequestPacket request(m_statement.allocator());
    // Counted ahead of the checks below, so a fetch that fails before its request is sent counts
    // as well.
    m_statement.countEvent(StatementProfile::FETCHCOUNT_STMT);

    Connection& connection = *m_connection;
    if (!connection.isValidForConnection(m_resultsetid)) {
        // The physical connection that holds the cursor has gone.
        m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_RECONNECTED);
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_SQL)) {
            *os << "::FETCH FAILURE - RESULT SET ID: " << m_resultsetid << " IS NOT VALID FOR CONNECTION " << "["
                << static_cast<const void*>(&connection) << "]" << " - MUST HAVE RECONNECTED" << ubxc::endl
                << "::RECONNECT ERROR SET - executeFetchCommand - " << currenttime << " " << "["
                << static_cast<const void*>(&connection) << "]" << ubxc::endl;
        }
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Retcode rc = connection.getRequestPacket(request, m_error, 0);
    if (rc != KELDOR_OK) return call.result(rc);
    // The stamp in the result set id leads to the physical connection that holds the cursor. The
    // id returned is used both for the segment and for the exchange, so the two cannot name
    // different connections; 0 means that joining failed.
    const ClientConnectionID id = connection.joinToCurrentTransaction(m_resultsetid.m_cstamp, false, m_error);
    if (id == 0) return call.result(KELDOR_NOT_OK);

    RequestSegment segment = request.addSegment(fetchcommand, connection.isAutoCommit(), false, connection, id, true);
    // A request that lacks one of its parts would be answered for the
    // wrong cursor or window: it is not sent.
    bool complete = !segment.isEmpty();
    // Each part is added only if the ones before it succeeded, in the order result set id, fetch
    // size, options. One failure therefore skips the rest and ends in the error below.
    if (complete) complete = segment.AddResultSetIDPart(m_resultsetid.m_resultsetid) == PI_OK;
    if (complete) complete = segment.addFetchSize(wireFetchSize(size)) == PI_OK;
    if (complete && offset != 0) complete = segment.addFetchOffset(static_cast<long>(offset)) == PI_OK;
    if (!complete) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }

    bool receiveFailed = false;
    rc = connection.sqlaexecute(id, request, replypacket,
                                Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                           Connection::EXECUTE_COMMAND),
                                m_error, receiveFailed);
    // An error decides the return code, whatever the exchange returned: 314 and -10811 become
    // KELDOR_OVERFLOW, other codes KELDOR_NOT_OK. A mere warning does not make m_error true, so
    // the exchange's own code, such as KELDOR_SUCCESS_WITH_INFO, is kept.
    if (m_error) {
        const int code = m_error.getErrorCode();
        rc = (code == ServerNumericOverflow || code == ClientNumericOverflow) ? KELDOR_OVERFLOW : KELDOR_NOT_OK;
    }
    return call.result(rc);
}

}  // namespace KELDOR
