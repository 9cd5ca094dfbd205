// The find-LOB exchange: the request built from a read-LOB, its dispatch,
// and the found position read back from the reply.
#include "Interfaces/KELDOR/impl/lob/LOBSearch.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// The encoding a text pattern arrives in, by the LOB's data host type.
KELDOR_StringEncodingType::Encoding patternEncoding(KELDOR_HostType hosttype) {
    return hosttype == KELDOR_HOSTTYPE_UCS2           ? KELDOR_StringEncodingType::UCS2
           : hosttype == KELDOR_HOSTTYPE_UCS2_SWAPPED ? KELDOR_StringEncodingType::UCS2Swapped
           : hosttype == KELDOR_HOSTTYPE_UTF8         ? KELDOR_StringEncodingType::UTF8
                                                      : KELDOR_StringEncodingType::Ascii;
}

KELDOR_Retcode sendSearch(Connection& connection, ConnectionItem& item, Error& error, Conversion::ReadLOB& readlob,
                          int target, const LOBSearch& search, ReplyPacket& reply) {
    RequestPacket packet(connection.allocator());
    KELDOR_Retcode rc = connection.getRequestPacket(packet, error, 0);
    if (rc != KELDOR_OK) return rc;
    RequestSegment segment =
        packet.addSegment(MessageType_FindLOB, connection.isAutoCommit(), false, connection, target, true);
    if (segment.getRawSegment() == nullptr) {
        error.setRuntimeError(item, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    FindLOBRequestPart part(segment.AddPart(PartKind_FindLOBRequest, 0));
    // A start below 1 searches from the value's start, as a read from
    // position 0 reads from there: the server is never sent a negative offset.
    const KELDOR_Length start = search.start < 1 ? 1 : search.start;
    rc = search.hosttype == KELDOR_HOSTTYPE_BINARY
             ? readlob.addFindBLOBRequest(part, search.pattern, search.patternLength, start, search.size, error)
             : readlob.addFindCLOBRequest(part, search.pattern, search.patternLength, patternEncoding(search.hosttype),
                                          start, search.size, error);
    if (rc != KELDOR_OK) return rc;
    segment.ClosePart(part);
    bool receiveFailed = false;
    return connection.sqlaexecute(
        target, packet, reply,
        Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND), error,
        receiveFailed);
}

// The 0-based offset of the match in the reply, or -1 for none (no
// segment, no answer part, or an answer without offsets). False when the
// answer part is there but its count and data disagree: a negative count,
// or data that is not exactly the offsets counted.
bool readFoundOffset(ReplyPacket& reply, long& found) {
    found = -1;
    ReplySegment first(reply.GetFirstSegment());
    if (first.getRawSegment() == nullptr) return true;
    FindLOBReplyPart answer(first.FindPart(PartKind_FindLOBReply));
    if (answer.isEmpty()) return true;
    const int count = answer.getArgumentCount();
    if (count < 0 || uint64_t(answer.getBufferLength()) != uint64_t(count) * 8) return false;
    if (count == 0) return true;
    return answer.getNextOffset(found) == PI_OK;
}

}  // namespace

void traceSearchPattern(Ostream& os, const LOBSearch& search) {
    const uint64_t bytes =
        search.pattern != nullptr && search.patternLength > 0 ? uint64_t(search.patternLength) : 0;
    if (search.hosttype == KELDOR_HOSTTYPE_BINARY)
        os << tracehex{search.pattern, bytes};
    else
        os << keldor_traceencodedstring{patternEncoding(search.hosttype), static_cast<const char*>(search.pattern),
                                        int64_t(bytes), static_cast<uint64_t>(-1)};
}

bool acceptsSearchPattern(const void* pattern, KELDOR_Length patternLength, int column, ConnectionItem& item,
                          Error& error) {
    if (patternLength < 0) {
        error.setRuntimeError(item, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, column, int(patternLength));
        return false;
    }
    if (pattern == nullptr && patternLength != 0) {
        error.setRuntimeError(item, KELDOR_ERR_NULL_PARAMETERADDR_I, column);
        return false;
    }
    return true;
}

KELDOR_Retcode findInLOB(Connection& connection, ConnectionItem& item, Error& error, Conversion::ReadLOB& readlob,
                         int target, const LOBSearch& search, LOBSearchErrorReport report, KELDOR_Length& position) {
    RequestHold hold(connection);
    ReplyPacket reply;
    const KELDOR_Retcode rc = sendSearch(connection, item, error, readlob, target, search, reply);
    // A reply with warnings only answers the search like any other: the
    // position is read, and the warnings stay on the error.
    if (!KELDOR_Succeeded(rc)) return rc;
    if (error) return report == LOBSearchErrorReport::AnyErrorFails ? KELDOR_NOT_OK : error.getReturnCode();
    long found = -1;
    if (!readFoundOffset(reply, found)) {
        error.setRuntimeError(item, KELDOR_ERR_INVALID_REPLYPACKET);
        return KELDOR_NOT_OK;
    }
    if (found == -1) return KELDOR_NO_DATA_FOUND;
    // Any other position outside the value is no answer to the search.
    if (!readlob.holdsFoundOffset(found)) {
        error.setRuntimeError(item, KELDOR_ERR_INVALID_REPLYPACKET);
        return KELDOR_NOT_OK;
    }
    position = KELDOR_Length(found) + 1;
    readlob.setUseAbsoluteOffset(true);
    return KELDOR_OK;
}

}  // namespace KELDOR
