// The error reply of a server-driven exchange: the statement's error entries
// in an error part, sent on the physical connection of the server's request.
#include "Interfaces/KELDOR/impl/itab/ExchangeErrorReply.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::ErrorPart;

// One entry per error of `saved`, as many as fit; entries beyond the stored
// list (counted while memory was short) go as the memory error.
void exchangeErrorReplyEntries(const Error& saved, ErrorPart& part) {
    const ErrorDetailsHandle list = saved.getErrorDetails();
    const std::uint64_t count = saved.getErrorCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        Communication::Protocol::PI_Retcode added;
        if (list && i < list->size()) {
            const ErrorDetails& d = (*list)[static_cast<std::size_t>(i)];
            char sqlstate[5];
            std::memcpy(sqlstate, d.getSQLState(), sizeof sqlstate);
            added = part.addError(d.getErrorCode(), static_cast<unsigned>(d.getPosition()),
                                  static_cast<unsigned>(d.getMessage().size()),
                                  Communication::Protocol::ErrorLevel_Error,
                                  sqlstate, d.getMessage().data());
        } else {
            const char* text = Error::MEMORY_ALLOCATION_FAILED_MESSAGE;
            added = part.addError(Error::MEMORY_ALLOCATION_FAILED_CODE, 0, static_cast<unsigned>(std::strlen(text)),
                                  Communication::Protocol::ErrorLevel_Error, "HY001", text);
        }
        if (added != Communication::Protocol::PI_OK) break;
    }
}

}  // namespace

KELDOR_Retcode sendExchangeErrorReply(PreparedStatement& statement, Error& error,
                                      Communication::Protocol::MessageTypeEnum messageType, ReplyPacket& reply) {
    Connection& connection = *statement.getConnection();
    ubxc::allocator& allocator = *statement.getAllocator();
    // The exchange records the server's answer in `error`; the client's own
    // error is what the caller reports, so it is kept aside and put back.
    Error saved(statement.runtime().createSpinlock(allocator), allocator);
    saved.assign(error);
    RequestPacket request(allocator);
    const KELDOR_Retcode got = connection.getRequestPacket(request, error, 0);
    if (got != KELDOR_OK) {
        error.assign(saved);
        return got;
    }
    const int physical = reply.m_cstamp;
    const bool scrollInsensitive = statement.requestsScrollInsensitive();
    Communication::Protocol::RequestSegment segment =
        request.addSegment(messageType, connection.isAutoCommit(), scrollInsensitive, connection, physical, true);
    ErrorPart part(segment.isEmpty() ? Communication::Protocol::Part()
                                     : segment.addPart(Communication::Protocol::PartKind_Error));
    if (part.isEmpty()) {
        error.assign(saved);
        error.setRuntimeError(statement, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    if (saved.getErrorCount() == 0 || saved.getErrorCode() == 0) saved.setRuntimeError(statement, KELDOR_ERR_STREAM_ERROR);
    exchangeErrorReplyEntries(saved, part);
    segment.ClosePart(part);

    reply.release();
    bool receiveFailed = false;
    const KELDOR_Retcode rc = connection.sqlaexecute(
        physical, request, reply,
        Connection::ExecutionFlags(Connection::EXECUTE_STREAMCONTEXT | Connection::EXECUTE_COMMAND), error,
        receiveFailed);
    // A reply that could not be exchanged (a shortage on the way, a lost
    // session) leaves its failure behind the client's error: the caller
    // learns that the server's answer never came.
    if (rc != KELDOR_OK) saved.add(error);
    error.assign(saved);
    return rc;
}

}  // namespace KELDOR
