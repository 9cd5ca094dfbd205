// The tenant-database lookup of a physical connection: which node serves a
// database, asked with one DBConnectInfo request on an open session.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace KELDOR {

namespace {

namespace P = Communication::Protocol;

constexpr unsigned LookupBufferSize = 1024;

// Failures in the reply's layout leave by exception, while failed requests and server errors come
// back as a return code, so a caller of the lookup must be ready for both. LookupBuffers gives the
// memory back as the stack unwinds.
[[noreturn]] void protocolError() { ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_PROTOCOL_ERROR())); }

// Buffers this lookup allocated or received, all returned on every way out.
class LookupBuffers {
public:
    explicit LookupBuffers(ubxc::allocator& allocator) : m_allocator(allocator) {}
    // The reply may sit in the request's own buffer. Comparing the two pointers keeps that block
    // from being deallocated twice, and the null tests cover an exit before either was set.
    ~LookupBuffers() {
        if (reply != nullptr && reply != request) m_allocator.deallocate(reply);
        if (request != nullptr) m_allocator.deallocate(request);
    }
    LookupBuffers(const LookupBuffers&) = delete;
    LookupBuffers& operator=(const LookupBuffers&) = delete;

    void* request = nullptr;
    void* reply = nullptr;

private:
    ubxc::allocator& m_allocator;
};

// Length of an option's value from its type byte; -1 ends the reading.
long valueLength(unsigned char type, const unsigned char* value, const unsigned char* end) {
    switch (type) {
    case 3: return 4;
    case 4: case 7: return 8;
    case 28: return 1;
    case 29: case 30: case 33: {
        if (value + 2 > end) return -1;
        short length = static_cast<short>(value[0] | value[1] << 8);
        return length < 0 ? -1 : 2 + length;
    }
    default: return -1;
    }
}

}  // namespace

// Builds the request in a local buffer, exchanges it for one reply, then walks the options of the
// reply's DBConnectInfo part. The outputs port and onCorrectDatabase are reset first, so an early
// failure leaves 0 and false. The host is touched only when the reply holds a host option, so its
// earlier content survives otherwise.
KELDOR_Retcode PhysicalConnection::getMasterIndexServerByDBName(const EncodedString& dbname, bool& onCorrectDatabase,
                                                                int& port, ubxc::basic_string<char>& host,
                                                                ubxc::allocator& allocator, Error& error) {
    port = 0;
    onCorrectDatabase = false;
    LookupBuffers buffers(allocator);
    buffers.request = allocator.allocateNoThrow(LookupBufferSize);
    if (buffers.request == nullptr) {
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    P::RequestPacket packet(static_cast<P::RawPacket*>(buffers.request));
    packet.reset(LookupBufferSize);
    P::RequestSegment segment = packet.addSegment(P::MessageType_DBConnectInfo);
    P::DBConnectInfoPart part(segment.AddPart(P::PartKind_DBConnectInfo, 0));
    // A null name buffer is replaced by an empty literal, so addDatabaseName gets a valid pointer.
    // An empty part and a name that does not fit both end here, before anything is sent.
    if (part.isEmpty() || part.addDatabaseName(dbname.buffer() ? dbname.buffer() : "",
                                               static_cast<unsigned long>(dbname.length())) != P::PI_OK) {
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_DATABASENAME);
        return KELDOR_NOT_OK;
    }
    segment.ClosePart(part);
    // The variable part's length leaves out the packet header, so the header size is added to get
    // the number of bytes to send. This is computed after ClosePart, when the part is finished.
    size_t requestLength = packet.getVarpartLength() + P::layout::PacketHeaderSize;
    Runtime::Error rte;
    void* piece = buffers.request;
    // The request buffer is offered as the place for the reply, with its full size. The pointer is
    // passed by address and read again afterwards, so the code below must use buffers.reply and
    // not assume it still equals buffers.request.
    buffers.reply = buffers.request;
    size_t replyLength = LookupBufferSize;
    if (!request(&piece, &requestLength, 1, rte) || !receive(&buffers.reply, replyLength, allocator, rte)) {
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_INTERNAL_SS, "RTE", rte.errortext);
        return KELDOR_NOT_OK;
    }
    P::ReplyPacket reply(static_cast<P::RawPacket*>(buffers.reply));
    // Validation with the received length comes before the first segment is looked at, because the
    // steps below follow sizes and counts taken from the reply itself.
    if (!reply.validate(static_cast<unsigned>(replyLength))) protocolError();
    ReplySegment first(reply.GetFirstSegment());
    // Warnings alone do not stop the answer from being read.
    if (first.getSegmentKind() == P::SegmentKind_Error && reportsErrorAboveWarning(first)) {
        // The sink carries the server's error into the caller's error object. This must happen
        // before returning, as the reply bytes it is read from are released on the way out.
        ReplyErrors sink(error, *m_owner, ReplyErrorSettings{});
        first.getSQLError(sink, allocator);
        return KELDOR_NOT_OK;
    }
    P::Part info = first.FindPart(P::PartKind_DBConnectInfo);
    if (info.isEmpty()) return KELDOR_NOT_OK;
    const unsigned char* data = info.getReadData(0);
    // Reads in the loop are checked against this bound, since the argument count and the lengths
    // inside the options come from the reply.
    const unsigned char* end = data + info.getBufferLength();
    const unsigned char* option = data;
    for (int i = 0; i < info.getArgumentCount(); ++i) {
        // An option starts with a key byte and a type byte. Fewer than two bytes left, while the
        // count still promises an option, is a protocol error.
        if (option + 2 > end) protocolError();
        const unsigned char key = option[0], type = option[1];
        const unsigned char* value = option + 2;
        switch (key) {
        case P::DBConnectInfo_Host: {
            // The host is a two-byte little-endian length followed by its characters: 05 00
            // announces five. A length that is zero, negative or runs past the end clears the host
            // instead of raising an error.
            short length = value + 2 <= end ? static_cast<short>(value[0] | value[1] << 8) : 0;
            if (length > 0 && value + 2 + length <= end) host.assign(reinterpret_cast<const char*>(value + 2), size_t(length));
            else host.clear();
            break;
        }
        case P::DBConnectInfo_Port:
            // The port is assembled from four little-endian bytes, independent of the client's
            // byte order and alignment: 39 75 00 00 gives 0x7539, which is 30009. With fewer than
            // four bytes left it becomes 0.
            port = value + 4 <= end ? int(uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
                                          uint32_t(value[3]) << 24)
                                    : 0;
            break;
        case P::DBConnectInfo_OnCorrectDatabase:
            onCorrectDatabase = value < end && *value != 0;
            break;
        default:
            // An unknown key is refused, not skipped, so a new option in the reply needs its own
            // case here before the lookup accepts it.
            protocolError();
        }
        long length = valueLength(type, value, end);
        // The last option normally ends exactly at end and leaves the loop here. An unreadable
        // length also stops the walk quietly, and the values gathered so far are returned with
        // KELDOR_OK.
        if (length < 0 || value + length >= end) break;
        option = value + length;
    }
    return KELDOR_OK;
}

}  // namespace KELDOR
