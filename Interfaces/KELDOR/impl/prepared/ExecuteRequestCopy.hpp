// Rebuilding an Execute request for another physical connection: a new
// statement id, the parameters parts of the first request copied byte for
// byte, and nothing else of it.
#pragma once

#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"

namespace KELDOR {

class Connection;

// Appends a byte copy of `part` (header and data) to `segment`; KELDOR_NOT_OK
// when the segment has no room for it.
KELDOR_Retcode copyRequestPart(Communication::Protocol::RequestSegment& segment,
                               const Communication::Protocol::Part& part);

// Replaces `requestpacket` by an Execute request for `connectionid` with
// `statementid` and the input of the first segment of `source` (the
// request itself, or a copy kept before it was sent): its parameters parts
// (kind 32) and a table parameter's parts (kinds 60 and 56), in their
// order. The statement id, LOB flags and statement context parts of the
// old request are dropped (the sender adds the statement context before
// each send). The new segment takes the auto-commit and
// scroll-insensitive settings given. KELDOR_NOT_OK, with `requestpacket`
// unchanged, when any step fails; errors go to a spare error object, so the
// caller's error still tells why the request is sent again.
KELDOR_Retcode copyExecuteRequest(Connection& connection, int connectionid,
                                  const StatementID& statementid, bool autocommit,
                                  bool scrollInsensitive,
                                  const Communication::Protocol::RequestPacket& source,
                                  RequestPacket& requestpacket);

}  // namespace KELDOR
