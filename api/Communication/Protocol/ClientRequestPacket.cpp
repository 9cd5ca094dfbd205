// Opening request segments with the session context, statement context,
// client info and profile parts.
#include "api/Communication/Protocol/ClientRequestPacket.hpp"

#include "api/Communication/Protocol/ConnectionParts.hpp"

#include <cstdio>
#include <cstring>

namespace KELDOR {

using namespace Communication::Protocol;

// The buffer has to come from `allocator`, because the destructor and attach() hand it back there.
// `size` is kept in full for capacity() and the check in moveTo(), but reset() receives it as an
// unsigned, so it must fit in 32 bits.
RequestPacket::RequestPacket(void* buffer, unsigned long size, ubxc::allocator& allocator)
    : Communication::Protocol::RequestPacket(static_cast<RawPacket*>(buffer)), m_allocator(allocator), m_size(size) {
    reset(static_cast<unsigned>(size));
}

RequestPacket::~RequestPacket() {
    if (rawPacket) m_allocator.deallocate(rawPacket);
}

void RequestPacket::attach(void* buffer, unsigned long size) {
    // Attaching the buffer already held must not free it, since it is about to be used again.
    if (rawPacket && rawPacket != buffer) m_allocator.deallocate(rawPacket);
    rawPacket = static_cast<RawPacket*>(buffer);
    // The byte order belongs to the object and not to the buffer, so it is put back before reset()
    // starts the new message.
    packetEndianness = Endianness_LittleEndian;
    m_size = size;
    reset(static_cast<unsigned>(size));
}

void* RequestPacket::detach() {
    // With the pointer cleared, the destructor and a later attach() find nothing to free, which
    // leaves the caller as the only owner. The zero size makes moveTo() refuse this packet as a
    // target for a message.
    void* buffer = rawPacket;
    rawPacket = nullptr;
    m_size = 0;
    return buffer;
}

bool RequestPacket::isAutoCommit() const {
    // Only the first segment decides; a packet without segments does not count as auto-commit.
    const RequestSegment segment = getFirstSegment();
    return !segment.isEmpty() && segment.isCommitImmediately();
}

bool RequestPacket::moveTo(RequestPacket& target) const {
    // Two packets on the same buffer need no copy, and a source without a buffer has nothing to
    // copy; both count as success.
    if (rawPacket == target.rawPacket) return true;
    std::uint64_t length = 0;
    if (rawPacket) {
        unsigned varpart = getVarpartLength();
        // The length field is stored in the message's byte order and must be turned before it is
        // added: 256 written in the other order reads as 65536 here.
        if (foreignOrder()) varpart = byteswap32(varpart);
        // The sum is made in 64 bits so that a large varpart plus the header cannot wrap round and
        // pass the size check below.
        length = std::uint64_t(layout::PacketHeaderSize) + varpart;
    }
    if (length == 0) return true;
    if (!target.rawPacket || length > target.m_size) return false;
    std::memcpy(target.rawPacket, rawPacket, length);
    return true;
}

RequestSegment RequestPacket::addSegment(MessageTypeEnum messageType, bool commitImmediately, bool scrollInsensitive,
                                         RequestContext& connection, int clientConnectionId,
                                         bool addStatementContext) {
    // runTraced takes a plain function and one untyped pointer, so the arguments and the result
    // travel in this local struct. The function given to it captures nothing and reaches
    // everything through that pointer.
    struct Call {
        RequestPacket& packet;
        MessageTypeEnum messageType;
        bool commitImmediately, scrollInsensitive;
        RequestContext& connection;
        int clientConnectionId;
        bool addStatementContext;
        RequestSegment segment;
    } call{*this, messageType, commitImmediately, scrollInsensitive, connection, clientConnectionId,
           addStatementContext, RequestSegment()};
    connection.runTraced(
        "RequestPacket::addSegment",
        [](void* context) {
            Call& c = *static_cast<Call*>(context);
            c.segment = c.packet.openSegment(c.messageType, c.commitImmediately, c.scrollInsensitive, c.connection,
                                             c.clientConnectionId, c.addStatementContext);
        },
        &call);
    return call.segment;
}

// Does the work of addSegment. The order sets the order of the parts in the segment: session
// context, statement context, client info, profile. A part that finds no room is left out and the
// request goes on; only a client info entry that fails turns the result into an empty segment.
RequestSegment RequestPacket::openSegment(MessageTypeEnum messageType, bool commitImmediately, bool scrollInsensitive,
                                          RequestContext& connection, int clientConnectionId,
                                          bool addStatementContext) {
    RequestSegment segment = Communication::Protocol::RequestPacket::addSegment(messageType);
    PhysicalSession* target = connection.findSession(clientConnectionId);
    if (segment.isEmpty()) return segment;
    segment.setCommitImmediately(commitImmediately);

    // A request bound to no particular connection (id 0) skips the session context. For a bound
    // one whose session is not found, the segment goes back at once, without any of the later
    // parts.
    if (connection.isSessionContextHandlingNecessary() && clientConnectionId != 0) {
        if (!target) return segment;
        bool abandon = false;
        // The context is built only while the session's flag asks for it. A false result alone
        // does not stop the request; `abandon` must be set too.
        if (target->m_sendPrimaryChangedMessage && !addSessionContext(segment, connection, *target, abandon) &&
            abandon)
            return segment;
    }
    if (addStatementContext && messageType != MessageType_QUIBStream) addStatementContextPart(segment, connection);
    if (scrollInsensitive) segment.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
    if (target && target->m_sendClientInfo && !addClientInfo(segment, connection, *target)) return RequestSegment();
    if (connection.ignoreUnknownParts()) addProfile(segment);
    return segment;
}

// Tells the target session which connections are the anchor and the primary. False with `abandon`
// unset means there was nothing to send or no room, and the request carries on; false with
// `abandon` set means an id is known but its session was not found. In both cases the flag stays
// set, so a later request tries again.
bool RequestPacket::addSessionContext(RequestSegment& segment, RequestContext& connection, PhysicalSession& target,
                                      bool& abandon) {
    char line[160];
    const bool trace = connection.distributionTraceOn();
    ubxc::basic_string<char> primaryHost(allocator()), anchorHost(allocator());
    if (trace) {
        std::snprintf(line, sizeof line, "SENDING CURRENT SESSION CONTEXT TO SESSION WITH ID %llu",
                      static_cast<unsigned long long>(target.endpoint(primaryHost).sessionId));
        connection.traceDistribution(line);
    }
    const int anchor = connection.anchorConnectionId();
    const int primary = connection.primaryConnectionId();
    if (anchor == 0 || primary == 0) {
        if (trace) {
            std::snprintf(line, sizeof line, "ANCHOR  CONN ID: %d", anchor);
            connection.traceDistribution(line);
            std::snprintf(line, sizeof line, "PRIMARY CONN ID: %d", primary);
            connection.traceDistribution(line);
        }
        return false;
    }
    PhysicalSession* anchorSession = connection.findSession(anchor);
    PhysicalSession* primarySession = connection.findSession(primary);
    if (!anchorSession || !primarySession) {
        if (trace) {
            std::snprintf(line, sizeof line, "ANCHOR  CONN ID: %d, anchorConn: %p", anchor,
                          static_cast<void*>(anchorSession));
            connection.traceDistribution(line);
            std::snprintf(line, sizeof line, "PRIMARY CONN ID: %d, primaryConn: %p", primary,
                          static_cast<void*>(primarySession));
            connection.traceDistribution(line);
        }
        abandon = true;
        return false;
    }
    // Each endpoint gets its own host string, as both hosts are needed together when the part is
    // written.
    const SessionEndpoint anchorEnd = anchorSession->endpoint(anchorHost);
    const SessionEndpoint primaryEnd = primarySession->endpoint(primaryHost);
    if (trace) {
        std::snprintf(line, sizeof line, "ANCHOR  CONN IS: %d SESSION ID: %llu", anchorEnd.serverConnectionId,
                      static_cast<unsigned long long>(anchorEnd.sessionId));
        connection.traceDistribution(line);
        std::snprintf(line, sizeof line, "PRIMARY CONN IS: %d SESSION ID: %llu", primaryEnd.serverConnectionId,
                      static_cast<unsigned long long>(primaryEnd.sessionId));
        connection.traceDistribution(line);
    }
    SessionContextPart part(segment.addPart(PartKind_SessionContext));
    if (part.isEmpty()) return false;  // no room: the next request tries again
    part.addPrimarySessionInfo(primaryEnd.serverConnectionId, primaryEnd.host, primaryEnd.hostLength,
                               primaryEnd.port, anchorEnd.serverConnectionId, anchorEnd.host, anchorEnd.hostLength,
                               anchorEnd.port);
    segment.ClosePart(part);
    target.m_sendPrimaryChangedMessage = false;
    return true;
}

void RequestPacket::addStatementContextPart(RequestSegment& segment, RequestContext& connection) {
    const StatementContextInfo& context = connection.statementContext();
    if (context.m_size == 0) return;
    Part part = segment.addPart(PartKind_StatementContext);
    if (part.isEmpty()) return;
    // The count and length before writing are kept so that a partly written entry can be taken
    // back.
    const int count = part.getArgumentCount();
    const unsigned length = part.getBufferLength();
    // The entry is one byte for the key, one for the type, two for the length and then the data,
    // so a context of 20 bytes takes 24. The length field is a signed 16-bit value, hence the
    // limit of 32767.
    const bool written = context.m_size <= 32767 && part.AddInt1(StatementContext_StatementSequenceInfo) == PI_OK &&
                         part.AddInt1(TypeCode_BSTRING) == PI_OK &&
                         part.AddInt2(static_cast<short>(context.m_size)) == PI_OK &&
                         part.AddData(context.m_data, static_cast<unsigned>(context.m_size)) == PI_OK;
    if (written) {
        part.AddArgumentCount();
    } else {
        // Without this, the bytes of an unfinished entry would stay in the part. The part itself
        // is still closed and remains in the segment with its earlier count.
        part.setArgumentCount(count);
        part.setLength(static_cast<int>(length));
    }
    segment.ClosePart(part);
}

bool RequestPacket::addClientInfo(RequestSegment& segment, RequestContext& connection, PhysicalSession& target) {
    const std::size_t entries = connection.clientInfoCount();
    Part part = segment.addPart(PartKind_ClientInfo);
    // Having no room for the part, or no entries, is not an error: the request goes out and the
    // session's flag stays set.
    if (part.isEmpty() || entries == 0) {
        if (!part.isEmpty()) segment.ClosePart(part);
        return true;
    }
    const bool nullSupported = connection.clientInfoNullValueSupported();
    for (std::size_t i = 0; i < entries; ++i) {
        const ClientInfoEntry entry = connection.clientInfoAt(i);
        if (part.AddVariableFieldData(reinterpret_cast<const unsigned char*>(entry.name->buffer()),
                                      static_cast<unsigned>(entry.name->length())) != PI_OK)
            return false;
        // An empty value is sent as NULL only if the connection supports that; otherwise it goes
        // as a string of length zero.
        const bool isNull = entry.value->isEmpty() && nullSupported;
        // The field's length is the length of the CESU-8 bytes written into it.
        const long long length = isNull ? 0 : entry.value->byteLengthInEncoding(KELDOR_StringEncodingType::CESU8);
        if (length < 0 || length > 0x7FFFFFFF) return false;
        // The field is reserved at its exact final size, which is why the length was asked for in
        // CESU-8: a character beyond the basic plane takes 6 bytes there, against 4 in UTF-8.
        char* field = reinterpret_cast<char*>(part.AddVariableField(static_cast<unsigned>(length), isNull));
        if (!field) return false;
        // A name and its value together count as one argument, which is how
        // ClientInfoPart::nextProperty reads them.
        part.AddArgumentCount();
        if (length != 0 && entry.value->encoding() == KELDOR_StringEncodingType::CESU8) {
            // Already CESU-8: the bytes go as they are (a conversion into the
            // same encoding keeps room for a terminator the field lacks).
            std::memcpy(field, entry.value->buffer(), static_cast<std::size_t>(length));
        } else if (length != 0) {
            long long written = 0;
            // A conversion that yields fewer bytes than were reserved would leave part of the
            // field unwritten, so the count must match exactly.
            if (entry.value->convert(field, KELDOR_StringEncodingType::CESU8, length, &written, nullptr, false) !=
                    KELDOR_OK ||
                written != length)
                return false;
        }
    }
    segment.ClosePart(part);
    // Cleared only once every entry is in, so a failure above leaves the client info due for the
    // next request.
    target.m_sendClientInfo = false;
    return true;
}

void RequestPacket::addProfile(RequestSegment& segment) {
    ProfilePart part(segment.addPart(PartKind_Profile));
    if (part.isEmpty()) return;
    // Both elements have the same shape, a key byte, a type byte and an 8-byte value, and both
    // carry -1. ProfilePart::addBigIntOption does not raise the argument count, so it is set by
    // hand below.
    if (part.AddInt1(ProfileElement_SendTime) == PI_OK && part.AddInt1(TypeCode_BIGINT) == PI_OK &&
        part.AddInt8(-1) == PI_OK)
        part.addBigIntOption(ProfileElement_ReceiveTime, -1);
    part.setArgumentCount(2);
    segment.ClosePart(part);
}

}  // namespace KELDOR
