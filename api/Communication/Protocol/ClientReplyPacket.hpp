// The client's reply message and its reading: errors and warnings, the
// statement context to echo, and the transaction action of an exchange.
#pragma once

#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "api/Communication/Protocol/Packet.hpp"

namespace KELDOR {

// The effect of one exchange on the client's view of the transaction.
enum TransactionAction {
    TA_NONE = 0,
    TA_WRITETRANS = 1,
    TA_READTRANS = 2,
    TA_COMMIT = 3,
    TA_ROLLBACK = 4,
    TA_CLOSE_SESSION = 5,
    TA_COMMIT_WITH_READTRANS = 6,
    TA_COMMIT_WITH_WRITETRANS = 7,
    TA_ROLLBACK_WITH_READTRANS = 8,
    TA_ROLLBACK_WITH_WRITETRANS = 9,
};

// Execution flag of a request that prepares a statement.
inline constexpr unsigned ExecutionFlagPrepare = 0x10;

// Holds one received reply and what is needed to give its buffer back:
// to the connection's packet cache when set, else to the allocator.
class ReplyPacket : public Communication::Protocol::ReplyPacket {
public:
    ReplyPacket() = default;
    ~ReplyPacket() { release(); }
    ReplyPacket(const ReplyPacket&) = delete;
    ReplyPacket& operator=(const ReplyPacket&) = delete;

    // Takes over a received buffer of `size` bytes.
    void adopt(void* buffer, unsigned size, ubxc::allocator* allocator, PacketCache* connection, int cstamp);
    void release();

    ubxc::allocator* m_allocator = nullptr;
    PacketCache* m_connection = nullptr;
    int m_cstamp = 0;
    unsigned m_size = 0;
};

class ReplySegment : public Communication::Protocol::ReplySegment {
public:
    ReplySegment() = default;
    explicit ReplySegment(const Communication::Protocol::ReplySegment& segment)
        : Communication::Protocol::ReplySegment(segment) {}

    // True when this is an error segment whose entries went into `error`
    // (a single ignored warning excepted).
    bool getSQLError(ReplyErrorSink& error, ubxc::allocator& allocator) const;
    void getStatementContext(StatementContextInfo& info) const;
    TransactionAction getTransactionAction(bool isAutoCommitRequest, bool prepareNonTransactional,
                                           bool& ddlAutoCommit, unsigned executionFlags,
                                           Communication::Protocol::MessageType requestMessageType,
                                           const ReplyErrorSink& error) const;
    static TransactionAction getTransactionActionByRequestAndFunctionCode(
        Communication::Protocol::MessageType requestMessageType, short functionCode);
    // The action as an auto-commit request sees it: a rollback and a closed
    // session stay, everything else counts as a commit.
    static TransactionAction getAutoCommitTransactionAction(TransactionAction action);
};

}  // namespace KELDOR
