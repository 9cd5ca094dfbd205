// What statement execution asks of the bulk table transfer: whether a reply
// is one of its requests, serving them, and writing a table parameter. The
// transfer itself is not built yet; until it is, these answer that no reply
// is a table or stream request and refuse table parameters (-10808).
#pragma once

#include "Interfaces/KELDOR/impl/ResultSetShm.hpp"
#include "Interfaces/KELDOR/impl/StatementID.hpp"
#include "Interfaces/KELDOR/impl/support/ClientRetcode.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"

namespace KELDOR {

class ConnectionItem;
class Error;

namespace BulkTransferHooks {

// The reply's first segment asks for application table data (function code 24).
bool isItabWrite(const ReplyPacket& replypacket);
// The serving operations report their failures in error for citem.
KELDOR_Retcode handleItabWrite(ConnectionItem& citem, Error& error, const StatementID& statementid,
                               ReplyPacket& replypacket);
// Adds the parts of the application table bound as parameter parameterIndex (0-based).
KELDOR_Retcode writeItabParameter(ConnectionItem& citem, Error& error, RequestPacket& requestpacket,
                                  Communication::Protocol::RequestSegment& segment, unsigned int parameterIndex);

}  // namespace BulkTransferHooks
}  // namespace KELDOR
