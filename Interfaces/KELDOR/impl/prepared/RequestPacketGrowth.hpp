// Growing a request packet that is being filled, up to the largest packet
// the wire can carry, without losing the part being written; handing such
// a packet from one packet object to another.
#pragma once

#include <cstdint>

#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"

namespace KELDOR {

class ConnectionItem;
class Error;

// Moves the packet into a buffer `sizeToAdd` bytes larger (rounded up to a
// multiple of 8), keeping every byte written so far, the open part among
// them; `segment` and `part` are pointed into the new buffer. The sum is
// taken in 64 bits. A packet that would pass `limit` (at most
// MaxRequestPacketSize) is left as it was: KELDOR_ERR_PACKET_EXHAUSTED
// (-10901) on `error`, KELDOR_NOT_OK. Memory exhaustion leaves the packet
// as it was too, with a memory allocation failure in `error`.
KELDOR_Retcode growRequestPacket(RequestPacket& packet,
                                 Communication::Protocol::RequestSegment& segment,
                                 Communication::Protocol::Part& part, uint64_t sizeToAdd,
                                 uint64_t limit, ConnectionItem& item, Error& error);

// Moves a request being built from one packet object to another, buffer
// and header included; views into it (segment, parts) stay valid. `to`
// gives up a buffer it held.
void moveRequestPacket(RequestPacket& from, RequestPacket& to);

}  // namespace KELDOR
