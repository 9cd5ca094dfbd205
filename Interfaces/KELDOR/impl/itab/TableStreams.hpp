// Serving the server's table-stream requests during the execute of a
// prepared statement: input streams read from the application's stream
// procedures, output streams handed to them, one answer message per reply.
#pragma once

#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace KELDOR {

class Error;
class PreparedStatement;
class QUIBStreamHandle;

// One pass over the stream requests of an execute. Borrows the statement
// and the error object its failures go into; both must outlive it. Runs on
// the statement's thread like every other exchange of the statement.
class TableStreamService {
public:
    TableStreamService(PreparedStatement& statement, Error& error) : m_statement(statement), m_error(error) {}
    TableStreamService(const TableStreamService&) = delete;
    TableStreamService& operator=(const TableStreamService&) = delete;

    // The reply's first segment carries stream requests (function code 21).
    static bool isStreamReply(const ReplyPacket& reply);
    // 1-based position of the first stream parameter bound to tableId, or -1.
    int tableParameterIndex(int tableId) const;
    // Answers stream requests until a reply carries none; that reply stays
    // in `reply` for the execute. KELDOR_NOT_OK (or the translator's result)
    // after an error reply has told the server of a client failure.
    KELDOR_Retcode serve(ReplyPacket& reply);
    // Tells the server of the statement's error in a stream message.
    KELDOR_Retcode sendStreamError(ReplyPacket& reply);

private:
    // Outcome of serving one reply.
    enum class Served { Answered, NoRequests, Failed };

    // Fills the answer to one reply; `failure` holds the result on Failed.
    Served answerReply(ReplyPacket& reply, RequestPacket& request, KELDOR_Retcode& failure);
    // Reads a request part into handle; false with the client error set
    // (the mask does not fit, or no parameter streams that table).
    bool readRequest(const Communication::Protocol::Part& part, QUIBStreamHandle& handle, int& parameter);
    // Space the still unserved requests keep free in the answer.
    bool reserveSpace(const Communication::Protocol::ReplySegment& segment, unsigned long& space);
    KELDOR_Retcode serveInput(const Communication::Protocol::Part& part, Communication::Protocol::RequestSegment& answer,
                              unsigned long& space, ReplyPacket& reply);
    KELDOR_Retcode serveOutput(const Communication::Protocol::Part& part, const Communication::Protocol::Part& data,
                               Communication::Protocol::RequestSegment& answer, ReplyPacket& reply);
    void traceInput(const QUIBStreamHandle& handle);
    void traceOutput(int tableId);
    // The error reply and KELDOR_NOT_OK, for failures after the client error is set.
    KELDOR_Retcode refuse(ReplyPacket& reply);

    PreparedStatement& m_statement;
    Error& m_error;
};

}  // namespace KELDOR
