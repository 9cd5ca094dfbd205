// Prepare: the prepare exchange with its repetition after a re-established
// session, the reading of the reply into the parse information, re-prepare
// on another physical connection and the fallback to direct execution.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr int PREPARE_SESSION_RECONNECTED = -10108;
// Repetitions of one prepare after the session was re-established.
constexpr int PREPARE_MAX_RETRIES = 3;
constexpr unsigned PARAMETER_ENTRY_BYTES = 16;
constexpr unsigned COLUMN_ENTRY_BYTES = 24;
constexpr unsigned NO_NAME_OFFSET = 0xFFFFFFFFu;

const char* const MdxRefusalTexts[] = {
    "general error: MDX query doesn't support prepared statement",
    "general error: MDX does not support prepared statements for this type of query",
};

// Whether count entries of entrybytes each lie within the part's data.
bool metadataEntriesFit(const Part& part, unsigned entrybytes) {
    const int count = part.getArgumentCount();
    return count >= 0 &&
           static_cast<uint64_t>(count) * entrybytes <= static_cast<uint64_t>(part.getBufferLength());
}

// Whether the parameter descriptions and their names fill the part: every
// entry whole, every name given within the part, and the names ending
// where the part's data ends. A row count that disagrees with the entries
// sent shifts the name area, which then no longer ends with a name.
bool parameterNamesFillTheirArea(const Part& part) {
    const ParameterMetadataPart parameters(part);
    const int count = part.getArgumentCount();
    uint64_t namesEnd = 0;
    for (int i = 0; i < count; ++i) {
        Communication::Protocol::ParameterMetaData entry;
        if (!parameters.getParameterMetaData(i, entry)) return false;
        if (entry.nameOffset == NO_NAME_OFFSET) continue;
        if (entry.name == nullptr) return false;
        namesEnd = std::max<uint64_t>(namesEnd, uint64_t(entry.nameOffset) + 1 + entry.nameLength);
    }
    return uint64_t(count) * PARAMETER_ENTRY_BYTES + namesEnd == part.getBufferLength();
}

}  // namespace

void PreparedStatement::traceReconnect(const char* context, const char* method, const char* reason) const {
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
        *os << context << "PreparedStatement::" << method << " - " << reason << " " << currenttime << ubxc::endl;
    }
}

KELDOR_Retcode PreparedStatement::prepare(const char* sql, KELDOR_Length length,
                                          KELDOR_StringEncodingType::Encoding encoding) {
    // A failed conversion of the text reports this call's error alone.
    clearError();
    try {
        EncodedString text(m_connection->isSendSqlInCESU8() ? KELDOR_StringEncodingType::CESU8
                                                          : KELDOR_StringEncodingType::UTF8,
                           allocator());
        if (!appendApplicationText(text, sql, length, encoding)) return KELDOR_NOT_OK;
        return prepare(text);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

KELDOR_Retcode PreparedStatement::prepare(const EncodedString& sql) {
    m_runtime.updateTraceFlags(AnyTraceEnabled);
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::prepare");
    RequestHold hold(*m_connection);
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_SQL)) {
        *os << ubxc::endl
            << "::PREPARE "
            << traceencodedstring{getCursorNameString().encoding(), getCursorNameString().buffer(),
                                  static_cast<uint64_t>(getCursorNameString().length()), 1000}
            << " " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "SQL COMMAND: "
            << traceencodedstring{sql.encoding(), sql.buffer(), static_cast<uint64_t>(sql.length()),
                                  static_cast<uint64_t>(sql.length())}
            << ubxc::endl
            << "ENCODING   : " << sql.encoding() << ubxc::endl;
    }
    // The check adds its error to the error object: an earlier call's
    // errors must not stand in front of it.
    clearError();
    if (assertOpen() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    countEvent(PREPARECOUNT_STMT);
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    for (int repetitions = 0;;) {
        clearReconnectState();
        clearError();
        rc = executePrepare(sql, false, 0, m_error);
        if (rc == KELDOR_OK || m_error.getErrorCount() == 0) break;
        if (m_error.getErrorCode() != PREPARE_SESSION_RECONNECTED) break;
        if (repetitions == PREPARE_MAX_RETRIES) {
            traceReconnect("::RECONNECT CONTEXT - ", "prepare", "[MAXRETRY]");
            break;
        }
        if (m_connection->getTransactionIsolation() > 1) {
            traceReconnect("::RECONNECT CONTEXT - ", "prepare", "[ISO >=2]");
            break;
        }
        ++repetitions;
        traceReconnect("::RECONNECT ERROR CLEARED - ", "prepare", "[ISO 0/1]");
    }
    recordFunctionCode(m_parseinfo != nullptr ? m_parseinfo->getFunctionCode() : FunctionCode_Nil);
    return call.result(rc);
}

KELDOR_Retcode PreparedStatement::executePrepare(const EncodedString& sql, bool reprepare, int clientConnectionID,
                                                 Error& prepareError) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executePrepare");
    if (sql.length() == 0) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_EMPTY_SQL_STATEMENT);
        return call.result(KELDOR_NOT_OK);
    }
    // The server ends a command at a NUL: the text after it would be lost.
    if (sql.containsNul()) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_TEXT_CONTAINS_NUL_S, "SQL command");
        return call.result(KELDOR_NOT_OK);
    }
    if (m_error.getErrorCount() != 0 && m_error.getErrorCode() == PREPARE_SESSION_RECONNECTED) {
        if (m_connection->getTransactionIsolation() > 1) {
            traceReconnect("::RECONNECT CONTEXT - ", "executePrepare", "[ISO >=2]");
            return call.result(KELDOR_NOT_OK);
        }
        traceReconnect("::RECONNECT CONTEXT - ", "executePrepare", "[ISO 0/1]");
    }

    if (reprepare) {
        resetResults(false, false);
        if (m_parseinfo != nullptr) forgetStatementID(clientConnectionID);
    } else {
        // A data-at-execution dialogue left waiting belongs to the text
        // prepared before: its request and the write LOBs that the reset
        // destroys must not be written to afterwards.
        endLeftDataAtExecution();
        resetResults(true, true);
        // The reset destroyed the LOB handles of the last execution: the
        // statement waits for their data no more, and binds again.
        endLOBHandleWait();
        releaseParseInfo();
    }

    ReplyPacket reply;
    bool receiveFailed = false;
    const Connection::ExecutionFlags flags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARE);
    const KELDOR_Retcode rc = sendSQL(clientConnectionID, sql, reply, prepareError, flags, receiveFailed, false);

    const bool failed = prepareError.getErrorCount() != 0 && prepareError.getErrorCode() != 0 &&
                        prepareError.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING;
    if (failed && isMDXError(prepareError)) {
        // Built before the current one goes: on a re-prepare the text is
        // the current parse information's own.
        ParseInfo* direct = nullptr;
        void* storage = nullptr;
        try {
            storage = allocator().allocate(sizeof(ParseInfo));
            direct = new (storage) ParseInfo(m_connection, sql, ParseInfo::MdxTag());
        } catch (const ubxc::bad_alloc&) {
            if (storage != nullptr) allocator().deallocate(storage);
            prepareError.clear();
            prepareError.addMemoryAllocationFailed(1);
            return call.result(KELDOR_NOT_OK);
        }
        // The ids prepared on other physical connections go with it.
        releaseParseInfo();
        m_parseinfo = direct;
        prepareError.clear();
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_SQL)) {
            *os << "CLIENT CONNECTION ID: " << (clientConnectionID != 0 ? clientConnectionID : reply.m_cstamp)
                << ubxc::endl
                << "STATEMENT IDENTIFIED FOR DIRECT EXECUTION" << ubxc::endl;
        }
        reply.release();
        return call.result(KELDOR_OK);
    }
    if (failed && !prepareError.isWarning()) {
        reply.release();
        return call.result(KELDOR_NOT_OK);
    }

    ReplySegment segment(reply.GetFirstSegment());
    if (reply.getRawPacket() == nullptr || segment.isEmpty()) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    if (!reprepare) {
        void* storage = nullptr;
        try {
            storage = allocator().allocate(sizeof(ParseInfo));
            m_parseinfo = new (storage)
                ParseInfo(m_connection, sql, static_cast<FunctionCodeEnum>(segment.getFunctionCode()));
        } catch (const ubxc::bad_alloc&) {
            if (storage != nullptr) allocator().deallocate(storage);
            prepareError.addMemoryAllocationFailed(1);
            return call.result(KELDOR_NOT_OK);
        }
    }
    if (m_parseinfo == nullptr) {
        // A re-prepare whose statement lost its parse information meanwhile.
        prepareError.setRuntimeError(*this, KELDOR_ERR_EMPTY_SQL_STATEMENT);
        return call.result(KELDOR_NOT_OK);
    }
    const int answered = reply.m_cstamp;
    KELDOR_Retcode rc2 = handlePrepareResult(segment, reprepare, answered, prepareError);
    // A prepare reply brings the statement's id. One without it answers
    // another request (a closed result set's reply has no part at all), and
    // whatever it describes is not this text.
    if (rc2 == KELDOR_OK && m_parseinfo->getStatementID(answered).m_cstamp == 0) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        rc2 = KELDOR_NOT_OK;
    }
    if (clientConnectionID == 0) clientConnectionID = answered;
    reply.release();
    if (rc2 != KELDOR_OK) {
        // An id the reply brought before the part that failed is dropped
        // too, or the server would keep that statement to the session's end.
        // A re-prepare records nothing before it fails: the ids other
        // physical connections use and the descriptions stay, and only
        // this connection remains without an id.
        if (!reprepare) releaseParseInfo();
        return call.result(rc2);
    }
    tracePrepared(clientConnectionID);
    return call.result(rc);
}

void PreparedStatement::tracePrepared(int clientConnectionID) const {
    ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_SQL);
    if (os == nullptr || m_parseinfo == nullptr) return;
    *os << "CLIENT CONNECTION ID: " << clientConnectionID << ubxc::endl
        << "STATEMENT ID: " << m_parseinfo->getStatementID(clientConnectionID) << ubxc::endl
        << sqltraceparameter{m_parseinfo} << ubxc::endl
        << sqltracecolumn{m_parseinfo} << ubxc::endl
        << sqltracelocation{m_parseinfo};
}

KELDOR_Retcode PreparedStatement::adoptPrepareReply(const EncodedString& sql, ReplySegment& replysegment,
                                                    int clientConnectionID, Error& prepareError) {
    void* place = nullptr;
    try {
        place = allocator().allocate(sizeof(ParseInfo));
        m_parseinfo =
            new (place) ParseInfo(m_connection, sql, static_cast<FunctionCodeEnum>(replysegment.getFunctionCode()));
        const KELDOR_Retcode rc = handlePrepareResult(replysegment, false, clientConnectionID, prepareError);
        // A reply read only in part prepares nothing: the statement is not
        // left with some of its descriptions, as if they were all.
        if (rc != KELDOR_OK) releaseParseInfo();
        return rc;
    } catch (const ubxc::bad_alloc&) {
        if (place != nullptr && m_parseinfo == nullptr) allocator().deallocate(place);
        applicationCheckError().addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

KELDOR_Retcode PreparedStatement::handlePrepareResult(ReplySegment& replysegment, bool reprepare,
                                                      int clientConnectionID, Error& prepareError) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::handlePrepareResult");
    if (m_parseinfo == nullptr) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return call.result(KELDOR_NOT_OK);
    }
    try {
        ubxc::vector<PartitionInformationPart> partitions(allocator());
        KELDOR_Retcode rc = KELDOR_OK;
        // The id and each description come once: a second part of a kind
        // would override what the first gave.
        bool seenID = false, seenParameters = false, seenColumns = false;
        for (Segment::PartIterator it = replysegment.begin(); !it.atEnd(); ++it) {
            const Part& part = *it;
            const PartKind kind = part.getPartKind();
            bool* seen = kind == PartKind_StatementID          ? &seenID
                         : kind == PartKind_ParameterMetaData ? &seenParameters
                         : kind == PartKind_ResultSetMetadata ? &seenColumns
                                                              : nullptr;
            if (seen != nullptr && std::exchange(*seen, true)) {
                prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                return call.result(KELDOR_NOT_OK);
            }
            switch (kind) {
            case PartKind_StatementID: {
                StatementID id;
                if (StatementIDPart(part).getStatementID(id.m_statementid) != PI_OK) {
                    prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                    return call.result(KELDOR_NOT_OK);
                }
                id.m_cstamp = clientConnectionID;
                m_parseinfo->recordStatementID(id);
                if (reprepare) return call.result(KELDOR_OK);
                break;
            }
            case PartKind_TableLocation:
                if (!reprepare && partitions.empty()) {
                    const int count = part.getArgumentCount();
                    m_parseinfo->setLocations(part.getReadData(), count < 0 ? 0 : static_cast<size_t>(count),
                                              part.getBufferLength());
                }
                break;
            case PartKind_PartitionInformation:
                if (!reprepare) partitions.push_back(PartitionInformationPart(part));
                break;
            case PartKind_ParameterMetaData:
                if (reprepare) break;
                if (!metadataEntriesFit(part, PARAMETER_ENTRY_BYTES)) {
                    prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                    return call.result(KELDOR_NOT_OK);
                }
                if (!parameterNamesFillTheirArea(part)) {
                    prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                    return call.result(KELDOR_NOT_OK);
                }
                for (int i = 0, n = part.getArgumentCount(); i < n; ++i) {
                    Communication::Protocol::ParameterMetaData entry;
                    ParameterMetadataPart(part).getParameterMetaData(i, entry);
                    if (!m_parseinfo->addParameter(entry, *this, prepareError)) rc = KELDOR_NOT_OK;
                }
                break;
            case PartKind_ResultSetMetadata:
                if (reprepare) break;
                if (!metadataEntriesFit(part, COLUMN_ENTRY_BYTES)) {
                    prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                    return call.result(KELDOR_NOT_OK);
                }
                for (int i = 0, n = part.getArgumentCount(); i < n; ++i) {
                    Communication::Protocol::ResultSetMetaData entry;
                    if (!ResultSetMetaDataPart(part).getColumnMetaData(i, entry) || !entry.namesLieWithinPart()) {
                        prepareError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                        return call.result(KELDOR_NOT_OK);
                    }
                    if (!m_parseinfo->addColumn(entry, *this, prepareError)) rc = KELDOR_NOT_OK;
                }
                break;
            default:
                break;
            }
        }
        for (size_t i = 0; i < partitions.size(); ++i) m_parseinfo->setPartitionInformation(partitions[i], i == 0);
        return call.result(rc);
    } catch (const ubxc::bad_alloc&) {
        prepareError.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

KELDOR_Retcode PreparedStatement::reprepare(int clientConnectionID, Error& prepareError) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::reprepare");
    RequestHold hold(*m_connection);
    if (m_parseinfo == nullptr) {
        prepareError.setRuntimeError(*this, KELDOR_ERR_EMPTY_SQL_STATEMENT);
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(executePrepare(m_parseinfo->getSQL(), true, clientConnectionID, prepareError));
}

bool PreparedStatement::isMDXError(const Error& err) {
    if (err.getErrorCount() == 0 || err.getErrorCode() != 2) return false;
    const char* text = err.getErrorText();
    if (text == nullptr) return false;
    for (const char* refusal : MdxRefusalTexts)
        if (std::strcmp(text, refusal) == 0) return true;
    return false;
}

}  // namespace KELDOR
