// Direct execution of SQL text: the execute-direct request with its command
// and command info parts, the exchange with its resend after a
// re-established session, the return code, and the reset of the previous
// results.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Sends SQL text to the server and turns the reply into a return code and results. The public
// execute converts the application's text to the travel encoding and hands it to the inner
// execute, which checks it, drops the previous results and goes through sendSQL, which sizes the
// packet, and sendCommand, which fills it and runs the exchange. When the exchange reports a
// re-established session, the inner execute sends the text again as long as isRepeatableCommand
// permits it. The steps share m_error: its code decides about the repeat and the final return
// code.
constexpr int SERVER_NUMERIC_OVERFLOW = 314;
constexpr int CLIENT_NUMERIC_OVERFLOW = -10811;
constexpr int SESSION_RECONNECTED = -10108;
// Room the request keeps beside the SQL text for the other parts.
constexpr uint64_t REQUEST_OVERHEAD = 51200;

void traceArgument(TracedCall& call, const char* name, const EncodedString& text) {
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << name << "="
           << traceencodedstring{text.encoding(), text.buffer(), static_cast<uint64_t>(text.length()), 1000}
           << ubxc::endl;
    }
}

template <class V>
void traceArgument(TracedCall& call, const char* name, const V& value) {
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << name << "=" << value << ubxc::endl;
}

// The forced reconnect trace line of execute.
void traceReconnect(const Statement& statement, const char* what) {
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(&statement, TRACE_DISTRIBUTION)) {
        *os << "::RECONNECT CONTEXT - Statement::execute - " << what << " " << currenttime << ubxc::endl;
    }
}

// The parenthesis is included so that isQuery also recognises "(SELECT ...". A leading SQL comment
// is not skipped, and such a text does not count as a query.
bool isSpaceOrParenthesis(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '(';
}

}  // namespace

// Runs one text in up to MAX_EXECUTION_PASSES exchanges. The checks of the text come before
// resetResults, so a refused text leaves the result sets of the previous run in place. internal
// suppresses just the SQL trace; recycle is traced and has no other effect here.
KELDOR_Retcode Statement::execute(const EncodedString& sql, bool recycle, bool internal, bool forReconnect) {
    TracedCall call(m_connection->getEnvironment(), "Statement::execute");
    // Covers the whole call, repeats included. sendSQL takes another one on the same connection,
    // so holds have to nest.
    RequestHold hold(*m_connection);
    traceArgument(call, "sql", sql);
    traceArgument(call, "recycle", recycle ? "true" : "false");
    if (!internal) traceExecuteDirect(sql);
    // Whatever refuses this text reports alone, not after the last run's errors.
    clearError();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    clearReconnectState();
    countEvent(EXECUTECOUNT_STMT);
    if (sql.length() == 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_EMPTY_SQL_STATEMENT);
        return call.result(KELDOR_NOT_OK);
    }
    // The server ends a command at a NUL: the text after it would be lost.
    if (sql.containsNul()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_TEXT_CONTAINS_NUL_S, "SQL command");
        return call.result(KELDOR_NOT_OK);
    }
    if (resetResults(true) != KELDOR_OK) return call.result(KELDOR_NOT_OK);

    int clientConnectionID = m_connection->getPrimaryConnection();
    ReplyPacket replypacket;
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    // Each further pass needs a session the connection re-established; the
    // passes are bounded so that a server that drops every session cannot
    // keep the caller here for ever.
    for (int pass = 1; pass <= MAX_EXECUTION_PASSES; ++pass) {
        if (pass > 1 && m_error.getErrorCode() == SESSION_RECONNECTED &&
            m_connection->getTransactionIsolation() > 1) {
            traceReconnect(*this, "[ISO >=2]");
            return call.result(KELDOR_NOT_OK);
        }
        // A further pass runs the text on the session the connection
        // re-established: the statement is no longer the reconnect's.
        if (pass > 1) clearReconnectState();
        replypacket.release();
        // Starts false in each pass, as isRepeatableCommand judges the latest exchange alone.
        bool receiveFailed = false;
        rc = sendSQL(clientConnectionID, sql, replypacket, m_error,
                     Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_DIRECT),
                     receiveFailed, forReconnect);
        if (rc != KELDOR_NOT_OK || m_error.getErrorCode() != SESSION_RECONNECTED) break;
        // On a refusal the reconnect error stays in m_error, and the caller learns that the text
        // was not repeated.
        if (!isRepeatableCommand(receiveFailed, sql)) {
            traceReconnect(*this, "[NOT REPEATCMD]");
            break;
        }
        if (pass == MAX_EXECUTION_PASSES) break;
        traceReconnect(*this, "[REPEATCMD]");
        // Read again because the reconnect may have changed the primary connection. 0 has to stop
        // here: sendCommand takes 0 as a request to look up the primary itself.
        clientConnectionID = m_connection->getPrimaryConnection();
        if (clientConnectionID == 0) return call.result(KELDOR_NOT_OK);
    }

    // What m_error holds outranks the code of the exchange: a warning gives
    // KELDOR_SUCCESS_WITH_INFO, 314 or -10811 gives KELDOR_OVERFLOW, other codes give
    // KELDOR_NOT_OK.
    if (m_error.getErrorCount() != 0 && m_error.getErrorCode() != 0) {
        const int code = m_error.getErrorCode();
        if (m_error.isWarning()) {
            rc = KELDOR_SUCCESS_WITH_INFO;
        } else if (code == SERVER_NUMERIC_OVERFLOW || code == CLIENT_NUMERIC_OVERFLOW) {
            rc = KELDOR_OVERFLOW;
        } else {
            rc = KELDOR_NOT_OK;
        }
    }
    if (KELDOR_Succeeded(rc)) {
        const KELDOR_Retcode parsed = parseResult(replypacket, nullptr);
        if (parsed != KELDOR_OK) rc = parsed;
    }
    replypacket.release();
    return call.result(rc);
}

// Converts first, so that length and encoding errors are reported before the previous results are
// touched. The handler also covers a shortage of memory that leaves the inner execute.
KELDOR_Retcode Statement::execute(const char* sql, long long sqlLength, Encoding encoding, bool recycleObjects,
                                  bool forReconnect) {
    // A text that cannot be copied reports alone, not after the last run's
    // errors.
    clearError();
    try {
        EncodedString text(sqlTravelEncoding(), allocator());
        if (!appendApplicationText(text, sql, sqlLength, encoding)) return KELDOR_NOT_OK;
        return execute(text, recycleObjects, false, forReconnect);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

KELDOR_Retcode Statement::sendSQL(const EncodedString& sql, ReplyPacket& replypacket,
                                  const Connection::ExecutionFlags& flags, bool& receiveFailed, bool forReconnect) {
    return sendSQL(0, sql, replypacket, m_error, flags, receiveFailed, forReconnect);
}

// Refuses result set kinds that are not supported before a packet is built, then sizes and obtains
// the packet for sendCommand. Errors go to executionError, which need not be the statement's own
// m_error.
KELDOR_Retcode Statement::sendSQL(int clientConnectionID, const EncodedString& sql, ReplyPacket& replypacket,
                                  Error& executionError, const Connection::ExecutionFlags& flags,
                                  bool& receiveFailed, bool forReconnect) {
    TracedCall call(m_connection->getEnvironment(), "Statement::sendSQL");
    RequestHold hold(*m_connection);
    traceArgument(call, "sql", sql);
    traceArgument(call, "flags", flags.m_flags);
    const char* refused = nullptr;
    int line = 0;
    // An updatable result set is refused first, whatever its scroll type. line is taken in the
    // branch, so that the error points to the check that failed and not to the common exit.
    if (m_resultsetconcurrency == KELDOR_Statement::CONCUR_UPDATABLE) {
        refused = "CONCUR_UPDATABLE";
        line = __LINE__;
    } else if (m_resultsettype == KELDOR_Statement::SCROLL_SENSITIVE ||
               (m_resultsettype == KELDOR_Statement::SCROLL_INSENSITIVE &&
                !m_connection->isScrollableResultSetSupported())) {
        refused = "SCROLLABLE RESULT";
        line = __LINE__;
    }
    if (refused != nullptr) {
        executionError.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, refused, KELDOR_SOURCE_PATH, line);
        return call.result(KELDOR_NOT_OK);
    }
    try {
        RequestPacket requestpacket(allocator());
        // A text of unknown length is one the conversion below refuses.
        const long long textBytes = sql.byteLengthInEncoding(sqlTravelEncoding());
        unsigned size = 0;
        if (!commandPacketSize(textBytes > 0 ? static_cast<uint64_t>(textBytes) : 0, m_connection->getPacketSize(),
                               size)) {
            executionError.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
            return call.result(KELDOR_NOT_OK);
        }
        if (m_connection->getRequestPacket(requestpacket, executionError, size) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        return call.result(sendCommand(clientConnectionID, requestpacket, sql, flags, replypacket, executionError,
                                       receiveFailed, forReconnect));
    } catch (const ubxc::bad_alloc&) {
        executionError.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// Decides whether a text needs a larger packet than the usual one. With 100000 bytes available, a
// text of 40000 needs 91200 and packetSize stays 0; one of 60000 needs 111200, which becomes
// packetSize. The limit is tested by subtracting the overhead from the maximum, because adding it
// to a huge textBytes could wrap around.
bool Statement::commandPacketSize(uint64_t textBytes, uint64_t available, unsigned& packetSize) {
    packetSize = 0;
    if (textBytes > MaxRequestPacketSize - REQUEST_OVERHEAD) return false;
    const uint64_t needed = textBytes + REQUEST_OVERHEAD;
    if (needed > available) packetSize = static_cast<unsigned>(needed);
    return true;
}

// Builds one segment from the command part and, if set, the command info part, then runs the
// exchange. The checks before the exchange return without sending anything.
KELDOR_Retcode Statement::sendCommand(int clientConnectionID, RequestPacket& requestpacket, const EncodedString& sql,
                                      const Connection::ExecutionFlags& givenflags, ReplyPacket& replypacket,
                                      Error& executionError, bool& receiveFailed, bool forReconnect) {
    TracedCall call(m_connection->getEnvironment(), "Statement::sendCommand");
    traceArgument(call, "clientConnectionID", clientConnectionID);
    if (requestpacket.getRawPacket() == nullptr || requestpacket.capacity() == 0) {
        executionError.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (clientConnectionID == 0) clientConnectionID = m_connection->getPrimaryConnection();
    const bool prepare = givenflags.has(Connection::EXECUTE_PREPARE);
    const bool autocommit = m_connection->isAutoCommit();
    RequestSegment segment = requestpacket.addSegment(
        prepare ? MessageType_Prepare : MessageType_ExecuteDirect, autocommit,
        requestsScrollInsensitive(),
        *m_connection, clientConnectionID, true);
    if (segment.isEmpty()) {
        executionError.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_resultsetholdability == KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT || prepare)
        segment.setCommandOption(CommandOption_HOLD_CURSORS_OVER_COMMIT);

    // The text goes as it is when it is in the travel encoding already.
    const Encoding travel = sqlTravelEncoding();
    // Points at the caller's text or at converted, which is declared outside the branch so that it
    // lives until the bytes are copied into the part.
    const EncodedString* text = &sql;
    EncodedString converted(travel, allocator());
    if (sql.encoding() != travel) {
        if (!converted.append(sql)) {
            executionError.setRuntimeError(*this, KELDOR_ERR_STRING_CONVERSION);
            return call.result(KELDOR_NOT_OK);
        }
        text = &converted;
    }
    Part command = segment.AddPart(PartKind_Command, 0);
    const uint64_t bytes = static_cast<uint64_t>(text->length());
    // The order matters: the part must exist before its room is computed, and the length must fit
    // that room before it is narrowed to int.
    if (command.isEmpty() || bytes > command.getBufferSize() - command.getBufferLength() ||
        command.AddArgument(text->buffer(), static_cast<int>(bytes)) != PI_OK) {
        executionError.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
        return call.result(KELDOR_NOT_OK);
    }
    segment.ClosePart(command);

    // Sending does not reset the state, so the info goes with later commands too until
    // setCommandInfo clears it.
    if (m_commandinfo_state == COMMANDINFO_SET) {
        CommandInfoPart info(segment.AddPart(PartKind_CommandInfo, 0));
        if (info.isEmpty() ||
            info.addCommandInfo(m_commandinfo_source.buffer(), static_cast<unsigned>(m_commandinfo_source.length()),
                                m_commandinfo_line) != PI_OK) {
            executionError.setRuntimeError(*this, KELDOR_ERR_PACKET_EXHAUSTED);
            return call.result(KELDOR_NOT_OK);
        }
        segment.ClosePart(info);
    }
    segment.setCommitImmediately(autocommit);
    m_lastexecautocommit = autocommit;
    const KELDOR_Retcode rc = m_connection->sqlaexecute(clientConnectionID, requestpacket, replypacket, givenflags,
                                                        executionError, receiveFailed, nullptr, forReconnect);
    m_transactioncount = m_connection->getTransaction().getTransactionCount();
    return call.result(rc);
}

// Stores a source text and line number that sendCommand attaches to commands. A null text is
// refused without an error entry, and that test comes first, so clearing with length -1 needs a
// non-null pointer as well.
KELDOR_Retcode Statement::setCommandInfo(const char* commandinfo, long long commandinfolength, int linenumber) {
    TracedCall call(m_connection->getEnvironment(), "Statement::setCommandInfo");
    if (commandinfo == nullptr) return call.result(KELDOR_NOT_OK);
    try {
        if (commandinfolength == -1) {
            m_commandinfo_source.clear(KELDOR_StringEncodingType::Ascii);
            m_commandinfo_line = 0;
            m_commandinfo_state = COMMANDINFO_NOT_SET;
            return call.result(KELDOR_OK);
        }
        // The application's text is traced whole: ASCII text from the
        // public interface takes no length limit.
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
            *os << ubxc::endl
                << "::SET COMMAND INFO "
                << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                                      static_cast<uint64_t>(m_cursorname.length()), 1000}
                << " " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
                << "JOB:LINE: "
                << keldor_traceencodedstring{KELDOR_StringEncodingType::Ascii, commandinfo, commandinfolength, 1000}
                << ":" << linenumber << ubxc::endl;
        }
        m_commandinfo_source.set(commandinfo, commandinfolength, KELDOR_StringEncodingType::Ascii);
        m_commandinfo_line = linenumber;
        // Set last: the state must not claim an info whose text could not be stored. The handlers
        // below reset it, so a call that fails there also drops the info set earlier.
        m_commandinfo_state = COMMANDINFO_SET;
        return call.result(KELDOR_OK);
    } catch (const ubxc::invalid_argument&) {
        m_commandinfo_state = COMMANDINFO_NOT_SET;
        return call.result(refuseTextLength());
    } catch (const ubxc::bad_alloc&) {
        m_commandinfo_state = COMMANDINFO_NOT_SET;
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// Decides whether a text may run a second time on the new session. The tests go from what forbids
// a repeat outright to what depends on whether the server may have run the text.
bool Statement::isRepeatableCommand(bool receiveFailed, const EncodedString& sql) const {
    // Earlier writes of the transaction went with the old session; repeating this text alone would
    // leave them out.
    if (m_connection->getTransaction().getState() == WRITE_TRANSACTION) return false;
    if (m_connection->getTransactionIsolation() >= 2) return false;
    // Not sent, or answered in full: the server did not run it.
    if (!receiveFailed) return true;
    if (isQuery(sql)) return true;
    if (m_connection->isDDLAutoCommit()) return false;
    // The reply was lost, so the text may have run. Under autocommit its effect may be permanent,
    // and an INSERT sent again could add its row twice; without autocommit, the uncommitted work
    // ended with the session.
    if (m_connection->isAutoCommit()) return false;
    return true;
}

// Matches the keyword in any letter case after leading spaces and parentheses: " (SELECT 1" counts
// as a query, a text that begins with WITH does not.
bool Statement::isQuery(const EncodedString& sql) {
    // The width and byte order of one code unit of the text's encoding.
    int width = 0;
    bool bigEndian = false;
    switch (sql.encoding()) {
    case KELDOR_StringEncodingType::Ascii:
    case KELDOR_StringEncodingType::UTF8:
        width = 1;
        break;
    case KELDOR_StringEncodingType::UCS2BE:
        width = 2;
        bigEndian = true;
        break;
    case KELDOR_StringEncodingType::UCS2LE:
        width = 2;
        break;
    // Encodings not listed answer false, and the commit modes then decide about the repeat.
    default:
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sql.buffer());
    // An incomplete code unit at the end is dropped by the division: 7 bytes of UCS2 give 3 units.
    const size_t units = static_cast<size_t>(sql.length()) / static_cast<size_t>(width);
    auto unit = [&](size_t i) -> uint32_t {
        const unsigned char* u = p + i * static_cast<size_t>(width);
        if (width == 1) return u[0];
        return bigEndian ? (static_cast<uint32_t>(u[0]) << 8 | u[1]) : (static_cast<uint32_t>(u[1]) << 8 | u[0]);
    };
    size_t i = 0;
    while (i < units && isSpaceOrParenthesis(unit(i))) ++i;
    static const char keyword[] = "select";
    for (size_t k = 0; k < 6; ++k, ++i) {
        if (i >= units) return false;
        uint32_t c = unit(i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<unsigned char>(keyword[k])) return false;
    }
    return true;
}

// Puts the statement back to the state before a run. A result set that fails to close does not
// stop the work: the rest is closed, destroyed and reset as well, and the failure shows in the
// return code.
KELDOR_Retcode Statement::resetResults(bool clearResultSet) {
    TracedCall call(m_connection->getEnvironment(), "Statement::resetResults");
    traceArgument(call, "clearResultSet", clearResultSet ? "true" : "false");
    clearReconnectState();
    bool closed = true;
    if (clearResultSet) {
        for (ResultSet*& resultset : m_resultsets) {
            if (resultset == nullptr) continue;
            // closeResultSet stands left of the && operator, so it is called even after an earlier
            // failure.
            closed = closeResultSet(resultset) && closed;
            destroyResultSet(resultset);
            resultset = nullptr;
        }
        m_resultsets.clear();
        m_resultset_index = 0;
    }
    m_rowsaffected = 0;
    m_lastexecautocommit = false;
    m_workloadReplayContext.clear();
    return call.result(closed ? KELDOR_OK : KELDOR_NOT_OK);
}

KELDOR_Retcode Statement::refuseTextLength() {
    m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, 0);
    return KELDOR_NOT_OK;
}

// False means that m_error holds the reason. A shortage of memory is not caught here and reaches
// the handler in execute.
bool Statement::appendApplicationText(EncodedString& text, const char* sql, long long length, Encoding encoding) {
    try {
        if (text.append(sql, encoding, length)) return true;
    } catch (const ubxc::invalid_argument&) {
        refuseTextLength();
        return false;
    }
    m_error.setRuntimeError(*this, KELDOR_ERR_STRING_CONVERSION);
    return false;
}

// sendSQL and sendCommand have to agree on this choice: the packet is sized for this encoding and
// filled in it.
KELDOR_StringEncodingType::Encoding Statement::sqlTravelEncoding() const {
    return m_connection->isSendSqlInCESU8() ? KELDOR_StringEncodingType::CESU8 : KELDOR_StringEncodingType::UTF8;
}

// The command is passed with its full length, unlike the cursor name with its 1000, so long texts
// make long traces.
void Statement::traceExecuteDirect(const EncodedString& sql) const {
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os == nullptr) return;
    *os << ubxc::endl
        << "::EXECUTE DIRECT "
        << traceencodedstring{m_cursorname.encoding(), m_cursorname.buffer(),
                              static_cast<uint64_t>(m_cursorname.length()), 1000}
        << " " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
        << "AUTCOMMIT   : " << (m_connection->isAutoCommit() ? "TRUE" : "FALSE") << ubxc::endl
        << "SQL COMMAND : "
        << traceencodedstring{sql.encoding(), sql.buffer(), static_cast<uint64_t>(sql.length()),
                              static_cast<uint64_t>(sql.length())}
        << ubxc::endl;
}

}  // namespace KELDOR
