// The error reply of a server-driven exchange: the client tells the server
// why it cannot go on, so that the server can end its side of the statement.
#pragma once

#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

class Error;
class PreparedStatement;

// Sends the entries of `error` (or "QUIB stream handling error" when it
// holds none) in an error part of a message of `messageType` on the
// physical connection that delivered `reply`; the server's answer lands in
// `reply`. `error` keeps its entries whatever the server answers. Returns
// the exchange's result.
KELDOR_Retcode sendExchangeErrorReply(PreparedStatement& statement, Error& error,
                                      Communication::Protocol::MessageTypeEnum messageType, ReplyPacket& reply);

}  // namespace KELDOR
