// Reading a reply's errors, statement context and transaction flags.
#include "api/Communication/Protocol/ClientReplyPacket.hpp"

#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

#include <new>

namespace KELDOR {

using namespace Communication::Protocol;

// Takes over a reply buffer. A non-null connection gets the buffer back on release; without one it
// goes to the allocator. The buffer must not be the one already held, since that one is given up
// first.
void ReplyPacket::adopt(void* buffer, unsigned size, ubxc::allocator* allocator, PacketCache* connection,
                        int cstamp) {
    // Has to come before the assignments, because release needs the old allocator, connection and
    // size to return the old buffer.
    release();
    rawPacket = static_cast<RawPacket*>(buffer);
    m_size = size;
    m_allocator = allocator;
    m_connection = connection;
    m_cstamp = cstamp;
}

void ReplyPacket::release() {
    // Without an allocator the buffer is not this packet's to free, and it is merely forgotten.
    if (m_allocator && rawPacket) {
        if (m_connection) m_connection->releasePacket(rawPacket, m_size);
        else m_allocator->deallocate(rawPacket);
    }
    packetEndianness = Endianness_LittleEndian;
    // Clearing the pointer makes a second release harmless.
    rawPacket = nullptr;
}

namespace {

// Turns a wire entry into a record for the sink. The message is not copied but points into the
// packet, so the record must not outlive the packet's buffer.
ReplyErrorDetails detailsOf(const ErrorEntry& entry) {
    ReplyErrorDetails details;
    details.errorcode = entry.code;
    // A level above the known range is reported as an ordinary error, so the cast does not produce
    // an unlisted value.
    details.severity = entry.level <= ErrorLevel_FatalError ? static_cast<ErrorLevelEnum>(entry.level)
                                                                  : ErrorLevel_Error;
    details.position = entry.position;
    if (entry.sqlState[0] != 0) std::memcpy(details.sqlstate, entry.sqlState, 5);
    details.message = reinterpret_cast<const char*>(entry.text);
    details.messageLength = entry.textLength;
    return details;
}

}  // namespace

// Passes the errors of an error segment to the sink and returns whether the reply counts as
// failed. Unreadable content still counts as failed; of the error segments, just a single ignored
// warning gives false.
bool ReplySegment::getSQLError(ReplyErrorSink& error, ubxc::allocator& allocator) const {
    if (getSegmentKind() != SegmentKind_Error) return false;
    const ErrorPart part(FindPart(PartKind_Error));
    if (part.isEmpty()) {
        error.setUnknownServerErrorMissing();
        return true;
    }
    bool stop = false;
    const int count = part.getArgumentCount();
    ErrorEntry entry;
    unsigned long next = 0;
    if (count == 1) {
        // The entry is checked to lie wholly within the part before it is
        // read; an error segment whose entry does not is still an error.
        if (!part.readEntry(0, entry, next)) {
            error.setUnknownServerErrorMissing();
            return true;
        }
        // Returns before anything is recorded, counted or traced.
        if (entry.level == ErrorLevel_Warning && error.isIgnoredServerWarning(entry.code)) return false;
        ReplyErrorDetails details = detailsOf(entry);
        // Copies the state even if it starts with a zero byte, a case that detailsOf skips.
        std::memcpy(details.sqlstate, entry.sqlState, 5);
        error.addSQLError(details, error.sendsSqlInCESU8() ? KELDOR_StringEncodingType::CESU8
                                                           : KELDOR_StringEncodingType::UTF8);
        stop = error.incrementErrorCounter(entry.code);
    } else {
        // At most one record per whole entry of the part (each takes 24 bytes or more).
        const unsigned long limit = part.getBufferLength() / 24 + 1;
        ReplyErrorDetails* list = static_cast<ReplyErrorDetails*>(allocator.allocateNoThrow(limit * sizeof(ReplyErrorDetails)));
        if (!list) {
            error.addMemoryAllocationFailed();
            return true;
        }
        std::size_t kept = 0;
        int read = 0;
        unsigned long offset = 0;
        // The offset moves on in the loop header, so the continue for an ignored warning still
        // advances. Ignored entries count as read but not as kept.
        for (; read < count && kept < limit && part.readEntry(offset, entry, next); ++read, offset = next) {
            if (entry.level == ErrorLevel_Warning && error.isIgnoredServerWarning(entry.code)) continue;
            // The list is raw memory from the allocator, so each record is constructed in place
            // instead of assigned.
            new (&list[kept++]) ReplyErrorDetails(detailsOf(entry));
            stop = error.incrementErrorCounter(entry.code);
        }
        // An error segment of which not one entry could be read (none
        // announced, or the first one cut off) is still an error; only
        // entries read and then ignored leave the collection empty.
        if (read == 0) error.setUnknownServerErrorMissing();
        else error.addErrorCollection(list, kept);
        allocator.deallocate(list);
    }
    // Tracing comes before the stop, so the error that ends the trace is still written to it.
    error.traceSqlErrors();
    if (stop) error.stopTraceWriting();
    return true;
}

// Walks the options until it finds a sequence info with bytes and copies it into info. If there is
// none, info keeps its former content.
void ReplySegment::getStatementContext(StatementContextInfo& info) const {
    OptionsPartBase part(FindPart(PartKind_StatementContext));
    if (part.isEmpty()) return;
    for (;;) {
        const unsigned offset = part.currentOffset();
        // Four bytes are the option header: key, type and a two-byte length. They must lie within
        // the part before the key is read.
        if (part.holds(offset, 4) && part.getInt1(static_cast<int>(offset)) == StatementContext_StatementSequenceInfo) {
            const short length = part.getInt2(static_cast<int>(offset + 2));
            // The length is signed, so this also turns away negative values before the conversion
            // to unsigned. An option that fails here is passed over and the walk goes on.
            if (length > 0 && part.holds(offset + 4, unsigned(length))) {
                const std::size_t n = unsigned(length);
                // A buffer that is large enough is reused: with a space of 300 and 3 new bytes
                // just m_size changes.
                if (!info.m_data || n > info.m_space) {
                    unsigned char* fresh = static_cast<unsigned char*>(info.m_allocator.allocateNoThrow(n));
                    if (!fresh) return;  // the previous context stays
                    if (info.m_data) info.m_allocator.deallocate(info.m_data);
                    info.m_data = fresh;
                    info.m_space = n;
                }
                std::memcpy(info.m_data, part.getReadData() + offset + 4, n);
                info.m_size = n;
                return;
            }
        }
        if (part.nextOption() != PI_OK) return;
    }
}

TransactionAction ReplySegment::getTransactionActionByRequestAndFunctionCode(MessageType requestMessageType,
                                                                             short functionCode) {
    // The message type comes first: closing a result set may carry the function code of a select,
    // yet it starts no read transaction.
    switch (requestMessageType) {
    case MessageType_Nil:
    case MessageType_Prepare:
    case MessageType_CloseResultSet:
    case MessageType_DropStatementID: return TA_NONE;
    default: break;
    }
    // A write is not derived from the function code; codes not listed give TA_NONE.
    switch (functionCode) {
    case FunctionCode_Select:
    case FunctionCode_Explain:
    case FunctionCode_DBProcedureCall:
    case FunctionCode_DBProcedureCallWithResultSet:
    case FunctionCode_Fetch:
    case FunctionCode_ReadLOB:
    case FunctionCode_FindLOB: return TA_READTRANS;
    case FunctionCode_Commit: return TA_COMMIT;
    case FunctionCode_Rollback: return TA_ROLLBACK;
    default: return TA_NONE;
    }
}

TransactionAction ReplySegment::getAutoCommitTransactionAction(TransactionAction action) {
    return action == TA_ROLLBACK || action == TA_CLOSE_SESSION ? action : TA_COMMIT;
}

namespace {

// Any action but a plain TA_ROLLBACK becomes a commit in auto-commit mode, including
// TA_CLOSE_SESSION.
TransactionAction applyAutoCommit(bool isAutoCommitRequest, TransactionAction action) {
    if (!isAutoCommitRequest) return action;
    return action == TA_ROLLBACK ? TA_ROLLBACK : TA_COMMIT;
}

}  // namespace

TransactionAction ReplySegment::getTransactionAction(bool isAutoCommitRequest, bool prepareNonTransactional,
                                                     bool& ddlAutoCommit, unsigned executionFlags,
                                                     MessageType requestMessageType,
                                                     const ReplyErrorSink& error) const {
    TransactionFlagPart flags(FindPart(PartKind_TransactionFlags));
    if (!flags.isEmpty()) {
        TransactionAction action = TA_NONE;
        const bool writeStarted = flags.getBoolOption(TransactionFlag_WriteTransactionStarted);
        if (flags.getBoolOption(TransactionFlag_RolledBack))
            action = writeStarted ? TA_ROLLBACK_WITH_WRITETRANS
                     : flags.isNoWriteTransactionStarted() ? TA_ROLLBACK_WITH_READTRANS
                                                           : TA_ROLLBACK;
        // A commit overrides a rollback in the same reply: rolled back, committed and write
        // started together give TA_COMMIT_WITH_WRITETRANS. The start flags count by themselves
        // just when neither has set an action.
        if (flags.getBoolOption(TransactionFlag_Committed))
            action = writeStarted ? TA_COMMIT_WITH_WRITETRANS
                     : flags.isNoWriteTransactionStarted() ? TA_COMMIT_WITH_READTRANS
                                                           : TA_COMMIT;
        else if (action == TA_NONE)
            action = writeStarted ? TA_WRITETRANS
                     : flags.getBoolOption(TransactionFlag_NoWriteTransactionStarted) ? TA_READTRANS
                                                                                       : TA_NONE;
        // Placed last so that a closing session outweighs the actions found above.
        if (flags.getBoolOption(TransactionFlag_SessionClosingTransactionErrror)) action = TA_CLOSE_SESSION;
        OptionValue ddl;
        // The caller's value changes just when the option is present; an option without a value
        // sets it to false.
        if (flags.findOption(TransactionFlag_DDLCommitModeChanged, 1, ddl)) ddlAutoCommit = ddl.value && ddl.value[0];
        return applyAutoCommit(isAutoCommitRequest, action);
    }
    int code = 0;
    ErrorLevelEnum severity = ErrorLevel_Error;
    if (error.currentError(code, severity) && code != 0) {
        // After a real error the function code says nothing about the transaction, so it is not
        // consulted. A warning without auto-commit falls through to the normal rules.
        if (severity != ErrorLevel_Warning) return applyAutoCommit(isAutoCommitRequest, TA_NONE);
        if (isAutoCommitRequest) return TA_COMMIT;
    }
    // Returns without the auto-commit rule, so a prepare gives no TA_COMMIT even in auto-commit
    // mode.
    if (executionFlags & ExecutionFlagPrepare) return prepareNonTransactional ? TA_NONE : TA_READTRANS;
    return applyAutoCommit(isAutoCommitRequest,
                           getTransactionActionByRequestAndFunctionCode(requestMessageType, getFunctionCode()));
}

}  // namespace KELDOR
