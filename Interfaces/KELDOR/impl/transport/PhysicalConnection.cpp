// Physical connection: the communication URL, open and logon through the
// session services, serialised exchanges and the client's connect errors.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// A session with one server location is opened, logged on, used for exchanges and closed here,
// with the runtime doing the network work behind m_services. open builds the URL and obtains
// m_session_handle; authenticate needs that handle and reads the session id and packet count from
// the reply; request and receive then exchange data until close releases the handle. These steps
// share the handle and the recursive m_lock. The fork count stored at construction decides whether
// the current process may still use the session.
constexpr size_t MinimumPacketSize = 1048576;

// Assembles eight bytes from the highest index down, so the result depends neither on the host's
// byte order nor on the alignment of p. The bytes 01 02 00 00 00 00 00 00 give 0x0201, which is
// 513.
uint64_t readLE64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The connection's trace stream for level while that flag is on.
ubxc::basic_ostream<char>* flagStream(const ErrorOwner* owner, TraceFlag level) {
    // The cheap process-wide test comes first, so that with tracing off the owner is not asked for
    // its target. Callers take null to mean that no trace text is to be built.
    if (!anyTraceEnabled()) return nullptr;
    const TraceTarget target = traceTargetOf(owner);
    if (target.flags == nullptr || (target.flags->flags & static_cast<unsigned>(level)) == 0) return nullptr;
    return get_tracestream(owner, level);
}

// The value of the first property whose key equals key ignoring case, as
// the channel reads the URL's arguments; null when there is none.
const EncodedString* argumentOf(const ConnectProperties& properties, const char* key) {
    // The first match wins when keys differ only in case. The returned pointer belongs to
    // properties and is valid only as long as that entry is.
    for (auto it = properties.begin(); it != properties.end(); ++it)
        if (Grundix::strcasecmp(it->first.c_str(), key) == 0) return it->second.get();
    return nullptr;
}

// An absent property, a null value and an empty value all count as false; only a non-empty text
// reaches isTrueText.
bool isTrueArgument(const EncodedString* value) {
    const char* text = value != nullptr && value->length() > 0 ? value->buffer() : nullptr;
    return text != nullptr && ConnectProperties::isTrueText(text);
}

// The host that the application's host list names for location, else the
// host connected to (a node known from the topology alone). Names that the
// process learned for the location from earlier connects or a topology
// never replace the application's own.
ubxc::basic_string<char> hostNamedFor(Location& location, const EncodedString& hostList,
                                      ubxc::allocator& allocator) {
    ubxc::basic_string<char> text(allocator);
    hostList.convert(text, KELDOR_StringEncodingType::UTF8);
    // Cuts the text at its first NUL, so that a terminator or anything after it counted in the
    // converted length does not reach the parser as part of a host name.
    text.assign(text.c_str(), std::strlen(text.c_str()));
    LocationList named(allocator);
    LocationManager::parseLocations(named, text, 0);
    // The match is by target and the answer is the host as the application spelled it, so two
    // spellings of one server keep the one from the list. The first matching entry wins.
    for (size_t i = 0; i < named.size(); ++i)
        if (location.isSameTarget(named[i]->getPrimaryHostPort())) return named[i]->getHost();
    return location.copyHostNameUsedForConnect(allocator);
}

}  // namespace

// The environment is read once, at the first call, so later changes to it have no effect. The
// variable's presence alone counts, even with an empty value.
bool tcpTimestampsOn() {
    static const bool on = std::getenv("ZRNSQL_TCPTIMESTAMPS_OFF") == nullptr;
    return on;
}

// The location is taken as given and may be null; getConnectionURL then reports the missing host.
// The fork count is read through the parameter because m_services is declared last and is not yet
// bound when m_process_stamp is initialised.
PhysicalConnection::PhysicalConnection(int clientconnection_id, ErrorOwner* owner, const EncodedString& namedHost,
                                       LocationManager& locationManager, int systemindex, LocationPtr location, Error&,
                                       SessionServices& services)
    : RuntimeItem(owner->errorRuntime(), owner->errorAllocator()), m_owner(owner), m_namedhost(namedHost),
      m_location(location),
      m_clientconnection_id(clientconnection_id), m_locationmanager(&locationManager),
      m_systemindex(static_cast<unsigned>(systemindex)), m_process_stamp(services.getForkCount()), m_services(services) {}

PhysicalConnection::PhysicalConnection(int clientconnection_id, ErrorOwner* owner, const EncodedString& namedHost,
                                       LocationManager& locationManager, int systemindex, unsigned volumeid,
                                       Error& error, SessionServices& services)
    : RuntimeItem(owner->errorRuntime(), owner->errorAllocator()), m_owner(owner), m_namedhost(namedHost),
      m_clientconnection_id(clientconnection_id), m_locationmanager(&locationManager),
      m_systemindex(static_cast<unsigned>(systemindex)), m_process_stamp(services.getForkCount()), m_services(services) {
    locationManager.getAddress(m_systemindex, volumeid, m_location);
    // A failed lookup does not throw: the object exists without a location, and the caller learns
    // of it from error alone. A later open fails with the same error.
    if (!m_location) error.setRuntimeError(*owner, KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
}

// close does nothing without a session, so an earlier explicit close is harmless. With one it
// traces through the owner and calls the services, so both must still be alive here.
PhysicalConnection::~PhysicalConnection() { close(); }

KELDOR_Retcode PhysicalConnection::getConnectionURL(ubxc::basic_string<char>& url, const EncodedString& sid,
                                                    const ConnectProperties& properties, Error& error) {
    if (!m_location) {
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
        return KELDOR_NOT_OK;
    }
    EncodedString host(m_allocator);
    m_location->getPrimaryNetworkHost(host);
    // Host and system identifier are encoded like the properties: a "/",
    // "?" or "&" in them must not start the path or the arguments early.
    url = "omra:remote://";
    encodeUrlComponent(url, host.buffer(), static_cast<size_t>(host.length()), true);
    url.append("/");
    if (sid.buffer() != nullptr) encodeUrlComponent(url, sid.buffer(), static_cast<size_t>(sid.length()));
    if (!properties.empty()) url.append("?");
    // Only the text up to the "?" is traced; the properties follow masked.
    const size_t tracedLength = url.size();
    // Separators go before every pair but the first, so the list has no trailing "&" and the
    // certificate name below can be appended with its own.
    bool first = true;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!first) url.append("&");
        // Encoded, so that no value can add or replace an argument.
        encodeUrlComponent(url, it->first.c_str(), it->first.size());
        url.append("=");
        encodeUrlComponent(url, it->second->buffer(), static_cast<size_t>(it->second->length()));
        first = false;
    }
    // The name the server's certificate must carry when the application
    // gives none: the host it named for this connect. (ENCRYPT is a
    // property, so the URL has its "?" already.)
    using Keys = Crypto::Configuration;
    // Only a missing property triggers the default. One that is present with an empty value counts
    // as given, because argumentOf returns its entry rather than null.
    if (isTrueArgument(argumentOf(properties, Keys::cSslEncrypt)) &&
        argumentOf(properties, Keys::cSslHostNameInCertificate) == nullptr) {
        const ubxc::basic_string<char> named = hostNamedFor(*m_location, m_namedhost, m_allocator);
        url.append("&");
        url.append(Keys::cSslHostNameInCertificate);
        url.append("=");
        encodeUrlComponent(url, named.c_str(), named.size());
    }
    if (ubxc::basic_ostream<char>* os = flagStream(m_owner, TRACE_CALL))
        *os << "location=" << *m_location << ubxc::endl;
    if (ubxc::basic_ostream<char>* os = flagStream(m_owner, TRACE_SQL)) {
        const ubxc::basic_string<char> hostText(host.buffer(), static_cast<size_t>(host.length()), m_allocator);
        // An unset network address marks a first connection. open stores the address only after a
        // successful connect, so this line can appear again after failed attempts.
        if (!m_location->isNetworkAddressSet()) *os << "FIRST CONNECTION TO SERVER " << hostText.c_str() << ubxc::endl;
        *os << "TCP/IP CONNECT DONE TO: " << hostText.c_str() << ubxc::endl;
        if (!properties.empty()) {
            *os << "CONNECTION URL: ";
            // The write stops just behind the "?", before any property value. The properties are
            // then printed by their own operator, and a certificate name added above appears in
            // neither.
            os->write(url.c_str(), static_cast<long>(tracedLength));
            *os << ubxc::endl << properties;
        }
    }
    return KELDOR_OK;
}

// Expects error to be filled already and m_connect_time to be stamped by open. A failed logon
// therefore prints the time of the open before it, not the time of the logon.
void PhysicalConnection::traceOpenFailed(Error& error) {
    // Also written to an external trace writer, whatever the flags.
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(m_owner, TRACE_DISTRIBUTION)) {
        const char* text = error.getErrorText();
        *os << "::PHYSICAL CONNECTION OPEN " << m_connect_time << " FAILED " << error.getErrorCode() << " / "
            << (text != nullptr ? text : "") << ubxc::endl;
    }
}

// Both open and authenticate call this, so a full connect leaves two lines with the same time and
// object address.
void PhysicalConnection::traceOpened() {
    if (ubxc::basic_ostream<char>* os = flagStream(m_owner, TRACE_DISTRIBUTION)) {
        *os << "::PHYSICAL CONNECTION OPEN " << m_connect_time << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl;
    }
}

// Turns the runtime's error into a client error. A nonzero code is reported with its text and the
// place, such as "(h:30015)", or "()" without a location; with code 0 only the text is passed on.
void PhysicalConnection::reportRuntimeFailure(Error& error, const Runtime::Error& rte) {
    if (rte.errorcode != 0) {
        ubxc::basic_string<char> where("(", m_allocator);
        if (m_location) {
            // The names are copied out in one call, because a topology update on another
            // connection may rename the location while the message is being built.
            Location::Names names(m_allocator);
            m_location->copyNames(names);
            where.append(names.host.c_str());
            where.append(":");
            // A port has at most five digits, so 65535 and its NUL take six bytes; snprintf bounds
            // the write in any case.
            char port[8];
            std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(names.port));
            where.append(port);
        }
        where.append(")");
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_INTERNAL_SIS, "RTE", rte.errorcode, rte.errortext,
                              where.c_str());
    } else {
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_INTERNAL_SS, "RTE", rte.errortext);
    }
}

KELDOR_Retcode PhysicalConnection::open(const EncodedString& sid, const ConnectProperties& connectProperties,
                                        ServerVersionInfo& versionInfo, Error& error, support::StopWatch& stopwatch) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Dropping the old handle first means that each failure below leaves the object without a
    // session, which hasSession and authenticate then see.
    m_session_handle.reset();
    ubxc::basic_string<char> url(m_allocator);
    if (getConnectionURL(url, sid, connectProperties, error) != KELDOR_OK) return KELDOR_NOT_OK;
    Runtime::Error rte;
    // The size goes in as the minimum and may come back changed by the services.
    m_packetsize = MinimumPacketSize;
    bool opened = m_services.openSession(url.c_str(), m_session_handle, m_packetsize, versionInfo, rte,
                                         stopwatch.remainingOrNone());
    // Never let the size fall below the minimum, since authenticate allocates its request buffer
    // from it: 65536 is raised to 1048576, while 4194304 stays.
    if (m_packetsize < MinimumPacketSize) m_packetsize = MinimumPacketSize;
    // Stamped before the result is looked at, because the success line and the failure line both
    // print this time.
    internal::settrace_ts(m_connect_time);
    if (!opened) {
        // A handle that a failed openSession may have filled in must not make the connection look
        // open.
        m_session_handle.reset();
        // A timeout has its own client error, so that callers can tell it from other runtime
        // failures, which carry the runtime's code and text.
        if (rte.errorcode == KELDOR__ERR_KELDOR_CONNECT_TIMEOUT().error_no())
            error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_TIMEOUT);
        else reportRuntimeFailure(error, rte);
        traceOpenFailed(error);
        return KELDOR_NOT_OK;
    }
    traceOpened();
    // The address is asked for only while the location has none. An empty answer stores nothing,
    // so the next successful open asks again.
    if (m_locationmanager != nullptr && m_location && !m_location->isNetworkAddressSet()) {
        ubxc::basic_string<char> address(m_allocator);
        m_services.getNetworkAddress(m_session_handle, address);
        if (!address.empty()) m_locationmanager->setRemoteAddress(m_systemindex, m_location, address);
    }
    if (m_location) m_location->markReachable();
    return KELDOR_OK;
}

// Needs a session from open. On success *reply passes to the caller, who must free it with the
// same allocator, and username holds the name the session reports, which may differ from the one
// passed in.
KELDOR_Retcode PhysicalConnection::authenticate(EncodedString& username, const EncodedString& password, char* cookie,
                                                size_t cookieLength, size_t cookieCapacity, void** reply,
                                                support::StopWatch& stopwatch, Error& error,
                                                const char* replayContextInfo) {
    if (!m_session_handle) {
        error.setRuntimeError(*m_owner, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return KELDOR_NOT_OK;
    }
    // A spent time budget ends the logon before any Kerberos settings or buffer are prepared. What
    // remains of it is passed to the services below.
    if (stopwatch.expired()) {
        error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_TIMEOUT);
        return KELDOR_NOT_OK;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A Kerberos logon authenticates the server as the host the application
    // named for this connect (unless a service principal is set), as TLS
    // checks its certificate: never a name learned for the location. Found
    // before the request buffer is taken, which nothing may leave behind.
    Authentication::KerberosLogonSettings kerberos = Authentication::KerberosLogonSettings::current();
    if (m_location) kerberos.targetHost = hostNamedFor(*m_location, m_namedhost, m_allocator).c_str();
    // This object must stay alive until the services' authenticate call has returned, so it is a
    // named local and not a temporary.
    Authentication::KerberosLogonScope kerberosScope(kerberos);
    size_t requestSize = m_packetsize ? m_packetsize : MinimumPacketSize;
    void* request = m_allocator.allocateNoThrow(requestSize);
    if (request == nullptr) {
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    Runtime::Error rte;
    Runtime::TraceContext* trace = m_owner != nullptr ? m_owner->errorTraceController() : nullptr;
    bool ok = m_services.authenticate(m_session_handle, username, password, cookie, cookieLength, cookieCapacity,
                                      request, requestSize, reply, stopwatch.remainingOrNone(), m_allocator, trace,
                                      rte, replayContextInfo);
    // The reply may be built in the request buffer itself. On failure, or when the reply is
    // another block, the buffer is freed here; when both are the same block it now belongs to the
    // caller. *reply is not read after a failure.
    if (!ok || *reply != request) m_allocator.deallocate(request);
    if (!ok) {
        // The limit can run out in the session layer or in the network layer below it, each with
        // its own code; both become the same client timeout.
        if (rte.errorcode == KELDOR__ERR_KELDOR_CONNECT_TIMEOUT().error_no() ||
            rte.errorcode == Network__ERR_NETWORK_CONNECT_TIMEOUT().error_no())
            error.setRuntimeError(*m_owner, KELDOR_ERR_CONNECTFAILED_TIMEOUT);
        else reportRuntimeFailure(error, rte);
        traceOpenFailed(error);
        return KELDOR_NOT_OK;
    }
    traceOpened();
    const char* name = nullptr;
    size_t length = 0;
    KELDOR_StringEncodingType::Encoding encoding;
    m_session_handle->getUserName(name, length, encoding);
    try {
        username.set(name, static_cast<long long>(length), encoding);
    } catch (const ubxc::bad_alloc&) {
        // The reply is the caller's only on success: a logon whose user
        // name finds no memory hands it back here and answers the shortage.
        m_allocator.deallocate(*reply);
        *reply = nullptr;
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    // The header fields are read without a length check here, so a successful reply must hold at
    // least 12 bytes: the session id in bytes 0 to 7 and the packet count in bytes 8 to 11.
    const unsigned char* header = static_cast<const unsigned char*>(*reply);
    m_sessionid = readLE64(header);
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 would not fit an int. The bytes 2C 01 00 00 give 300, which nextPacketCount returns
    // first and then increments.
    m_packetcount = static_cast<uint32_t>(header[8] | header[9] << 8 | header[10] << 16 | uint32_t(header[11]) << 24);
    return KELDOR_OK;
}

// A child process shares the parent's socket: its traffic would mix with
// the parent's on the wire. The refusal is a definite "Session not
// connected", never an empty error a caller could take for success.
bool PhysicalConnection::refuseInForkedChild(Runtime::Error& error) {
    error.setFromException(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED()));
    return false;
}

bool PhysicalConnection::request(void** requestData, size_t* requestDataLength, size_t numDataPieces,
                                 Runtime::Error& error) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!isForkCountValid()) return refuseInForkedChild(error);
    // Stays -1 when the services fail before measuring a time, so an earlier send's duration is
    // not taken for this one's.
    m_last_sendtime = -1;
    bool sent = m_services.request(m_session_handle, requestData, requestDataLength, numDataPieces,
                                   m_communicationtimeout, m_last_sendtime, error);
    // Only a successful send moves the wall-clock stamp, so the trace block shows the last send
    // that worked.
    if (sent && tcpTimestampsOn()) internal::settrace_ts(m_last_sendtimestamp);
    return sent;
}

bool PhysicalConnection::receive(void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                                 Runtime::Error& error) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Checked before the services touch the socket: a child that read here would take bytes meant
    // for the parent.
    if (!isForkCountValid()) return refuseInForkedChild(error);
    m_last_receivetime = -1;
    bool received = m_services.receive(m_session_handle, replyData, replyDataLength, allocator, m_communicationtimeout,
                                       m_last_receivetime, error);
    if (received && tcpTimestampsOn()) internal::settrace_ts(m_last_receivetimestamp);
    return received;
}

// Waits for the mutex, so it cannot interrupt an exchange running in another thread;
// breakConnection is the call for that.
void PhysicalConnection::abort() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_services.abortCommunication(m_session_handle);
}

// The handle stays set, so hasSession remains true until close releases it.
void PhysicalConnection::breakConnection() { m_services.breakCommunication(m_session_handle); }

void PhysicalConnection::close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_session_handle) return;
    internal::settrace_ts(m_disconnect_time);
    if (ubxc::basic_ostream<char>* os = flagStream(m_owner, TRACE_DISTRIBUTION)) {
        *os << "::PHYSICAL CONNECTION CLOSE " << m_disconnect_time << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl;
    }
    if (isForkCountValid()) {
        // The release error is dropped because close has no way to report it, and the handle is
        // given up whether or not the release succeeded.
        Runtime::Error ignored;
        m_services.releaseSession(m_session_handle, ignored);
    } else {
        // A forked child shares the parent's socket: a TLS close
        // notification from here would end the parent's session. Only the
        // child's descriptor goes, before the channel is released.
        m_services.breakCommunication(m_session_handle);
    }
    // Done on both paths; it makes a repeated close, including the one in the destructor, return
    // early.
    m_session_handle.reset();
}

// Only the location is looked up again. A session already open stays as it is, and the next URL is
// built from the new location.
void PhysicalConnection::updateLocation(unsigned volumeId) {
    if (m_locationmanager != nullptr) m_locationmanager->getAddress(m_systemindex, volumeId, m_location);
}

void PhysicalConnection::sqlTrace(ubxc::basic_ostream<char>& os) const {
    // One copy of the names serves the whole block, so host, address and port come from the same
    // state even if the location is renamed meanwhile.
    Location::Names names(m_allocator);
    if (m_location) m_location->copyNames(names);
    os << "  PHYSICAL CONNECTION - [" << static_cast<const void*>(this) << "]";
    // Abandoned is tested first and hides whether a handle is still held; no times are printed for
    // it.
    if (m_abandoned) {
        os << "  [ABANDONED]" << ubxc::endl;
    } else if (m_session_handle) {
        os << (names.master ? "  [CONNECTED - MASTER]" : "  [CONNECTED]") << ubxc::endl;
        os << "  CONNECTED AT        : " << m_connect_time << ubxc::endl;
        // A connected session has a disconnect time only if it was closed and opened again.
        if (m_disconnect_time.isset) os << "  LAST DISCONNECTED AT: " << m_disconnect_time << ubxc::endl;
    } else {
        os << "  [DISCONNECTED]" << ubxc::endl;
        os << "  CONNECTED AT        : " << m_connect_time << ubxc::endl;
        os << "  DISCONNECTED AT     : " << m_disconnect_time << ubxc::endl;
    }
    if (m_location) {
        os << "  NETWORK HOST        : " << names.networkHost.c_str() << ubxc::endl;
        os << "  NETWORK ADDRESS     : " << names.networkAddress.c_str() << ubxc::endl;
        os << "  NETWORK PORT        : " << static_cast<unsigned>(names.port) << ubxc::endl;
    }
    os << "  SERVER CONNECTION ID: " << m_server_connection_id << ubxc::endl;
    os << "  CLIENT CONNECTION ID: " << m_clientconnection_id << ubxc::endl;
    if (m_location) os << "  VOLUME ID           : " << m_location->getVolumeID() << ubxc::endl;
    os << "  SESSION ID          : " << m_sessionid << ubxc::endl;
    if (tcpTimestampsOn()) {
        if (m_last_sendtimestamp.isset) os << "  LAST SEND TIME      : " << m_last_sendtimestamp << ubxc::endl;
        if (m_last_receivetimestamp.isset) os << "  LAST RECEIVE TIME   : " << m_last_receivetimestamp << ubxc::endl;
    }
}

}  // namespace KELDOR
