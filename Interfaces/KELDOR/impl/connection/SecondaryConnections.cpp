// Further physical connections of a logged-on connection: one per server
// volume, opened on demand with the anchor's credentials and cookie.
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Builds a physical connection to one volume, logs it on and enters it in m_physical_connections,
// from which getOrOpenConnection serves later requests for that volume. The order is fixed:
// locate, open, authenticate, read the logon reply, update the topology, evaluate the connect
// options, then register. Failures are described in the caller's error object and returned as id
// 0, which getOrOpenConnection likewise treats as no connection.
ClientConnectionID Connection::openConnection(VolumeID volumeID, Error& error) {
    TracedCall call(m_environment, "Connection::openConnection");
    // The PhysicalConnection constructor below dereferences both pointers, so they must be checked
    // before it runs.
    if (m_systemindex == 0 || m_locationmanager == nullptr || m_services == nullptr) {
        error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
        return call.result(0);
    }
    // UnknownVolume is exempt because two unknown volumes comparing equal does not show that the
    // request means the anchor.
    if (volumeID == m_physical_connections.getAnchorVolumeID() && volumeID != UnknownVolume) {
        error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_INTERNAL_SS, "reconnect",
                              "Cannot reconnect anchor connection");
        return call.result(0);
    }
    try {
        PhysicalConnectionPtr pconn;
        new (pconn, allocator()) PhysicalConnection(nextClientConnectionID(), this, m_hostname, *m_locationmanager,
                                                    static_cast<int>(m_systemindex), volumeID, error, *m_services);
        // The volume has no known location (the error says so). An error
        // the caller's object held before, from an earlier attempt, is no
        // reason to leave this volume untried.
        if (!pconn->getLocation()) return call.result(0);
        // One limit for the open and the logon.
        const unsigned limit = m_nodeconnecttimeout != 0 ? m_nodeconnecttimeout : m_connecttimeout;
        // The same stopwatch goes to open and authenticate, so time spent opening is no longer
        // available for the logon. With m_nodeconnecttimeout 0 and m_connecttimeout 5000 the limit
        // is 5000; with both 0 there is none.
        support::StopWatch stopwatch(limit != 0 ? limit : support::StopWatch::NoTimeout);
        ServerVersionInfo version;
        if (pconn->open(m_SID, m_properties, version, error, stopwatch) != KELDOR_OK) return call.result(0);
        ubxc::basic_ostream<char>* distribution = get_tracestream_force(this, TRACE_DISTRIBUTION);
        if (distribution != nullptr) {
            *distribution << "::SECONDARY CONNECT " << currenttime << " [" << static_cast<const void*>(this) << "]"
                          << ubxc::endl;
            traceConnectionReply(*distribution, pconn, version);
        }
        // Only traces and yields 0; the caller's error object must already hold the failure when
        // this is called.
        auto failed = [&](const Error& reported) {
            if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
                const char* text = reported.getErrorText();
                *os << "AUTHENTICATION FAILED " << reported.getErrorCode() << " / " << (text ? text : "")
                    << ubxc::endl;
            }
            return call.result(0);
        };
        void* replyBuffer = nullptr;
        if (pconn->authenticate(m_username, m_password, m_sessioncookie.getCookie(),
                                m_sessioncookie.getCookieLength(), Authentication::SessionCookie::Cookie::CookieLength,
                                &replyBuffer, stopwatch, error, nullptr) != KELDOR_OK)
            return failed(error);
        // Set only after the logon, which runs under the stopwatch instead; 0 leaves the
        // connection's own setting as it is.
        if (m_communicationtimeout != 0) pconn->setCommunicationTimeout(m_communicationtimeout);
        ReplyPacket reply;
        ReplySegment segment;
        bool warningsOnly = false;
        if (replyBuffer != nullptr) {
            const Communication::Protocol::ReplyPacket header(static_cast<Communication::Protocol::RawPacket*>(replyBuffer));
            // The header is read first because the buffer arrives without a length: a varpart
            // length of 200 gives PacketHeaderSize + 200, the size the packet is then validated
            // against.
            const unsigned size = Communication::Protocol::layout::PacketHeaderSize + header.getVarpartLength();
            reply.adopt(replyBuffer, size, &allocator(), nullptr, 0);
            if (!reply.validate(size)) {
                error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
                return failed(error);
            }
            segment = ReplySegment(reply.GetFirstSegment());
            // The reply's own entries decide, not what `error` held before.
            Error logon(m_runtime.createSpinlock(allocator()), allocator());
            ReplyErrors errors(logon, *this, replyErrorSettings());
            if (segment.getSQLError(errors, allocator())) {
                // Merged before the severity check, so the caller also receives mere warnings,
                // with which the connection carries on.
                error.add(logon);
                if (logon.hasErrorAboveWarning()) return failed(logon);
                warningsOnly = true;
            }
        }
        if (distribution != nullptr) *distribution << "SESSION ID        : " << pconn->getSessionID() << ubxc::endl;
        int numIndexServers = 0;
        // Must precede evaluateConnectOptions, which takes the numIndexServers passed here.
        // Without a logon reply the segment is still empty at this point.
        if (updateTopology(pconn, segment, numIndexServers) != KELDOR_OK) {
            release(false, false);
            error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_STANDBY_CONNECTED);
            return call.result(0);
        }
        Communication::Protocol::ConnectOptionsPart options;
        // An empty segment has no parts to search, so options then stays default-constructed.
        if (!segment.isEmpty())
            options = Communication::Protocol::ConnectOptionsPart(
                segment.FindPart(Communication::Protocol::PartKind_ConnectOptions));
        bool forceReconnect = false;
        evaluateConnectOptions(pconn, options, numIndexServers, forceReconnect, false);
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) *os << "OK" << ubxc::endl;
        if (distribution != nullptr) distTrace(*distribution);
        // Registered only after every step that can reject the connection, so a failed logon never
        // leaves an entry that a lookup by volume could find.
        m_physical_connections.addConnection(pconn);
        // The flag belongs to the single physical connection, so a new one must be marked even if
        // others have already sent the client info.
        if (!m_clientInfo.empty()) pconn->m_sendClientInfo = true;
        return call.result(warningsOnly ? 0 : pconn->getClientConnectionID());
    } catch (const ubxc::bad_alloc&) {
        // Exhausted memory is reported through its own call rather than as an unexpected
        // exception; either way the caller gets 0 instead of a throw.
        error.addMemoryAllocationFailed(1);
        return call.result(0);
    } catch (const ubxc::exception& e) {
        error.setUnexpectedException(*this, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        return call.result(0);
    }
}

// Returns the id of the volume's registered connection, or opens one if there is none.
ClientConnectionID Connection::getOrOpenConnection(VolumeID volumeId) {
    TracedCall call(m_environment, "Connection::getOrOpenConnection");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "volumeId=" << volumeId << ubxc::endl;
    const ClientConnectionID known = m_physical_connections.getConnectionByVolumeID(volumeId);
    // An id alone is not enough: the connection behind it must still be obtainable, otherwise a
    // new one is opened.
    if (known != 0 && m_physical_connections.getConnection(known)) return call.result(known);
    // This error object is local, so a failed attempt reaches the caller only as id 0, without
    // code or text.
    Error attempt(m_runtime.createSpinlock(allocator()), allocator());
    return call.result(openConnection(volumeId, attempt));
}

}  // namespace KELDOR
