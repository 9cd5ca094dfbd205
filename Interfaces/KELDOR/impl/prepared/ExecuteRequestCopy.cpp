// Rebuilding an Execute request for another physical connection.
#include "Interfaces/KELDOR/impl/prepared/ExecuteRequestCopy.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "api/Communication/Protocol/Layout.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

KELDOR_Retcode copyRequestPart(RequestSegment& segment, const Part& part) {
    const unsigned length = part.getBufferLength();
    Part copy = segment.AddPart(part.getPartKind(), length);
    if (copy.isEmpty()) return KELDOR_NOT_OK;
    // The copy keeps its own buffer size (the room left in this packet).
    const unsigned size = copy.getBufferSize();
    std::memcpy(copy.getRawPart(), part.getRawPart(), layout::PartHeaderSize + size_t(length));
    copy.setBufferSize(size);
    return segment.ClosePart(copy) == PI_OK ? KELDOR_OK : KELDOR_NOT_OK;
}

namespace {

// The parts that hold the statement's input: the parameters, and a table
// parameter's row image and first chunk. A request sent again without
// them would run the statement without its table.
bool carriesInput(PartKindEnum kind) {
    return kind == PartKind_Parameters || kind == PartKind_Fda_Request_Metadata ||
           kind == PartKind_Itab_ResultChunk;
}

}  // namespace

KELDOR_Retcode copyExecuteRequest(Connection& connection, int connectionid,
                                  const StatementID& statementid, bool autocommit,
                                  bool scrollInsensitive,
                                  const Communication::Protocol::RequestPacket& source,
                                  RequestPacket& requestpacket) {
    RequestPacket fresh(requestpacket.allocator());
    Error spare(connection.runtime().createSpinlock(connection.allocator()),
                connection.allocator());
    // The new request needs room for every part it copies.
    const unsigned size = static_cast<unsigned>(
        requestpacket.capacity() > connection.getPacketSize() ? requestpacket.capacity() : 0);
    if (connection.getRequestPacket(fresh, spare, size) != KELDOR_OK ||
        fresh.getRawPacket() == nullptr)
        return KELDOR_NOT_OK;
    RequestSegment segment = fresh.addSegment(MessageType_Execute, autocommit, scrollInsensitive,
                                              connection, connectionid, false);
    if (segment.isEmpty()) return KELDOR_NOT_OK;
    if (segment.AddStatementIDPart(statementid.m_statementid) != PI_OK) return KELDOR_NOT_OK;
    if (source.isEmpty()) return KELDOR_NOT_OK;
    const RequestSegment old = source.getFirstSegment();
    if (old.isEmpty()) return KELDOR_NOT_OK;
    for (Segment::PartIterator it = old.begin(); !it.atEnd(); ++it) {
        if (!carriesInput(it->getPartKind())) continue;
        if (copyRequestPart(segment, *it) != KELDOR_OK) return KELDOR_NOT_OK;
    }
    return fresh.moveTo(requestpacket) ? KELDOR_OK : KELDOR_NOT_OK;
}

}  // namespace KELDOR
