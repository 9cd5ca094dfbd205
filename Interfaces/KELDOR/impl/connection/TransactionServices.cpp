// The connection's side of its transaction record: starting and joining
// before a command is sent, and the reply's transaction action and flags.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

const char* actionName(TransactionAction action) {
    static const char* const names[] = {"TA_NONE",
                                        "TA_WRITETRANS",
                                        "TA_READTRANS",
                                        "TA_COMMIT",
                                        "TA_ROLLBACK",
                                        "TA_CLOSE_SESSION",
                                        "TA_COMMIT_WITH_READTRANS",
                                        "TA_COMMIT_WITH_WRITETRANS",
                                        "TA_ROLLBACK_WITH_READTRANS",
                                        "TA_ROLLBACK_WITH_WRITETRANS"};
    const unsigned index = static_cast<unsigned>(action);
    return index < sizeof names / sizeof names[0] ? names[index] : "TA_INVALID";
}

}  // namespace

ClientConnectionID Connection::startTransaction(int connectionId, bool isForWriteCommand, Error&) {
    TracedCall call(m_environment, "Connection::startTransaction");
    (void)isForWriteCommand;
    const bool changed = updatePrimaryConnection(connectionId);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        if (changed) *os << "TRANSACTION: PRIMARY CHANGED" << ubxc::endl << m_transaction;
        else *os << "TRANSACTION: NO CHANGE OF PRIMARY SESSION" << ubxc::endl;
    }
    return connectionId;
}

ClientConnectionID Connection::joinToCurrentTransaction(int connectionId, bool isForWriteCommand, Error& error) {
    TracedCall call(m_environment, "Connection::joinToCurrentTransaction");
    RequestHold hold(*this);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "ADD CONNECTION " << connectionId << " TO TRANSACTION" << ubxc::endl << m_transaction;
    switch (m_transaction.state) {
    case READ_TRANSACTION: return joinToReadTransaction(connectionId, isForWriteCommand, error);
    case WRITE_TRANSACTION: return joinToWriteTransaction(connectionId, isForWriteCommand, error);
    default: return startTransaction(connectionId, isForWriteCommand, error);
    }
}

ClientConnectionID Connection::joinToReadTransaction(int connectionId, bool isForWriteCommand, Error&) {
    TracedCall call(m_environment, "Connection::joinToReadTransaction");
    if (isForWriteCommand) {
        updatePrimaryConnection(connectionId);
        m_transaction.switchToWriteTransaction(connectionId);
        return connectionId;
    }
    if (!m_transaction.isTransactionParticipant(connectionId)) {
        m_transaction.onJoinToReadTransaction(connectionId);
    } else if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "TRANSACTION: " << connectionId << " IS ALREADY MEMBER" << ubxc::endl;
    }
    return connectionId;
}

ClientConnectionID Connection::joinToWriteTransaction(int connectionId, bool, Error& error) {
    TracedCall call(m_environment, "Connection::joinToWriteTransaction");
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (m_transaction.isWriteTransactionParticipant(connectionId)) {
        if (os != nullptr) *os << "TRANSACTION: " << connectionId << " IS ALREADY MEMBER" << ubxc::endl;
        return connectionId;
    }
    if (m_transaction.token.isEmpty() && xaStart(error) != KELDOR_OK) {
        if (os != nullptr) *os << "TRANSACTION: XASTART FAILED" << ubxc::endl;
        return 0;
    }
    if (xaJoin(connectionId, error) != KELDOR_OK) {
        if (os != nullptr) *os << "TRANSACTION: XAJOIN FAILED" << ubxc::endl;
        return 0;
    }
    if (os != nullptr) *os << "TRANSACTION: XAJOIN OF " << connectionId << ubxc::endl << m_transaction;
    return connectionId;
}

// The record follows the server: a transaction that a reply says started
// on a physical connection while the record holds none started there, also
// when the record chose another primary (or was ended) after the request
// went out. The statement ran; the record must not turn it into an error.
void Connection::followReplyToPrimary(int connectionId) {
    if (m_transaction.state == NO_TRANSACTION && m_transaction.primaryConnection != connectionId)
        startTransaction(connectionId, false, m_error);
}

KELDOR_Retcode Connection::updateTransactionStatus(int connectionId, TransactionAction action, Error& localError,
                                                   bool& receiveFailed) {
    TracedCall call(m_environment, "Connection::updateTransactionStatus");
    RequestHold hold(*this);
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os != nullptr) *os << "TRANSACTION ACTION " << actionName(action) << ubxc::endl << m_transaction;
    try {
        switch (action) {
        case TA_NONE:
            if (os != nullptr) *os << "TRANSACTION NOT UPDATED:" << ubxc::endl << m_transaction;
            return call.result(KELDOR_OK);
        case TA_WRITETRANS:
            followReplyToPrimary(connectionId);
            m_transaction.onWriteTransactionStarted(connectionId);
            break;
        case TA_READTRANS:
            followReplyToPrimary(connectionId);
            m_transaction.onReadTransactionStarted(connectionId);
            break;
        case TA_COMMIT: onCommit(); break;
        case TA_ROLLBACK: onRollback(); break;
        case TA_COMMIT_WITH_READTRANS:
        case TA_COMMIT_WITH_WRITETRANS:
        case TA_ROLLBACK_WITH_READTRANS:
        case TA_ROLLBACK_WITH_WRITETRANS: {
            const bool write = action == TA_COMMIT_WITH_WRITETRANS || action == TA_ROLLBACK_WITH_WRITETRANS;
            if (action == TA_COMMIT_WITH_READTRANS || action == TA_COMMIT_WITH_WRITETRANS) onCommit();
            else onRollback();
            startTransaction(connectionId, write, localError);
            if (write) m_transaction.onWriteTransactionStarted(connectionId);
            else m_transaction.onReadTransactionStarted(connectionId);
            break;
        }
        case TA_CLOSE_SESSION: {
            receiveFailed = true;
            release(false, false);
            if (!m_connection_closing && m_reconnect) {
                const TransactionStatus state = m_transaction.state;
                const uint32_t commands = m_transaction.commandsInTransaction;
                int newID = 0;
                if (reconnect(connectionId, newID) == KELDOR_OK) {
                    if (state != WRITE_TRANSACTION || commands == 0) {
                        m_transaction.end();
                        localError.clear();
                        localError.setRuntimeError(*this, KELDOR_ERR_SESSION_RECONNECTED);
                        if (ubxc::basic_ostream<char>* dist = get_tracestream_force(this, TRACE_DISTRIBUTION))
                            *dist << "::RECONNECT ERROR SET - updateTransactionStatus - " << currenttime << " ["
                                  << static_cast<const void*>(this) << "]" << ubxc::endl;
                    }
                    m_error.assign(localError);
                    return call.result(KELDOR_NOT_OK);
                }
            }
            break;
        }
        }
    } catch (const ubxc::bad_alloc&) {
        // A record that found no memory is no invalid state: the reply's
        // outcome is unknown for want of memory, and says so.
        localError.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    } catch (const ubxc::exception& e) {
        localError.setUnexpectedException(*this, e, KELDOR_ERR_INVALID_TRANSACTION_STATE_SIIS);
        return call.result(KELDOR_NOT_OK);
    }
    if (os != nullptr) *os << "TRANSACTION UPDATED:" << ubxc::endl << m_transaction;
    return call.result(KELDOR_OK);
}

// Under autocommit the reply of a failed command commits: the transaction
// that the join began for the command ends with it, and the next command
// starts from a clean record instead of a write transaction that no request
// of it ever reached. A write transaction that was open before the command
// holds the work of earlier requests, which no request of this command
// ended on the server: it stays open, so that the commit or rollback that
// follows goes to its primary session and ends that work. Without
// autocommit that reply changes nothing, and neither does this.
void Connection::settleUnsentCommand(bool writeTransactionWasOpen) {
    TracedCall call(m_environment, "Connection::settleUnsentCommand");
    RequestHold hold(*this);
    if (!m_autocommit || writeTransactionWasOpen || m_transaction.state == NO_TRANSACTION) return;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "TRANSACTION ACTION " << actionName(TA_COMMIT) << " OF A COMMAND NOT SENT" << ubxc::endl
            << m_transaction;
    onCommit();
}

void Connection::updateTransactionFlags(TransactionFlagPart& flags) {
    if (flags.isEmpty()) return;
    // The entry must lie within the argument count the part announces.
    flags.rewindOptions();
    for (int argument = 0; argument < flags.getArgumentCount(); ++argument) {
        const unsigned offset = flags.currentOffset();
        if (offset >= flags.getBufferLength()) return;
        if (flags.getInt1(static_cast<int>(offset)) == TransactionFlag_DDLCommitModeChanged) {
            const OptionValue entry = flags.optionAt(offset, 1);
            m_ddlautocommit = entry.value != nullptr && entry.value[0] != 0;
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
                *os << "::DDL AUTOCOMMIT: " << (m_ddlautocommit ? "ON" : "OFF") << ubxc::endl;
            return;
        }
        if (flags.nextOption() != PI_OK) return;
    }
}

void Connection::onCommit() {
    countEvent(COMMITCOUNT_ENV);
    m_transaction.end();
}

void Connection::onRollback() {
    countEvent(ROLLBACKCOUNT_ENV);
    m_transaction.end();
    tellStatementsRolledBack();
}

}  // namespace KELDOR
