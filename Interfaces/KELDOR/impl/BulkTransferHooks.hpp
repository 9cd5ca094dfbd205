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

// The reply's first segment carries table-stream requests (function code 21).
bool isQUIBStreamPacket(const ReplyPacket& replypacket);
// The serving operations report their failures in error for citem.
KELDOR_Retcode handleQUIBStreams(ConnectionItem& citem, Error& error, ReplyPacket& replypacket);

}  // namespace BulkTransferHooks
}  // namespace KELDOR
