// The connect sequence: properties completed, candidate locations tried in
// order within the time-outs, a database-name redirection followed, the
// logon and the server's answer evaluated, and the whole attempt restarted
// when the answer shows the wrong server. One restart counter caps the
// redirections and the other restarts.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "Grundix/StringFunctions.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using KELDOR_StringEncodingType::Encoding::Ascii;
// The test runs before the count goes up, so counters 0 to 3 let four redirections pass and the
// fifth answer, met with the counter at 4, ends the connect.
constexpr int MaxRedirections = 4;  // a redirection is allowed while the counter is at most 3
// restartOrFail counts first and compares afterwards, so from a fresh counter two restarts pass
// (1, then 2) and the third (3) fails. The counter is shared with the redirections: after two of
// those no other restart is left.
constexpr int MaxOtherRestarts = 2;

// A stopwatch limit from milliseconds where 0 means none.
unsigned limitOf(unsigned milliseconds) { return milliseconds == 0 ? support::StopWatch::NoTimeout : milliseconds; }

}  // namespace

// One call of connect: its stopwatch, restart counter and the error of the
// previous location, and one method per step of an attempt.
class ConnectSequence {
public:
    // The connection and the properties are held by reference, so both must outlive the sequence;
    // connect keeps it as a local for the one call. The error of the previous location gets a
    // spinlock of its own.
    ConnectSequence(Connection& c, const ConnectProperties& properties, bool reconnect, int* clientConnectionID)
        : c(c), m_properties(properties), m_reconnect(reconnect), m_clientConnectionID(clientConnectionID),
          m_lastConnectError(c.runtime().createSpinlock(c.allocator()), c.allocator()) {}

    // Takes the result of the steps before the sequence, such as the key evaluation, and hands
    // anything but KELDOR_OK straight back without trying a location.
    KELDOR_Retcode run(KELDOR_Retcode rc);

private:
    // Between the steps Connected only means "go on": tryLocations answers it with an empty pconn
    // too. Restart sends run into a new attempt, and Failed requires that the connection's error
    // is already set.
    enum class Outcome { Restart, Failed, Connected };

    // One pass from the location list to the logon. It leaves every restart decision to run by
    // returning Restart and never loops itself.
    Outcome attempt();
    Outcome tryLocations(const LocationList& locations, PhysicalConnectionPtr& pconn);
    Outcome redirectByDatabaseName(PhysicalConnectionPtr& pconn);
    Outcome logOn(PhysicalConnectionPtr& pconn);
    // Restarts counted against the limit, else fails with "no reachable host".
    Outcome restartOrFail(int limit);
    // Replaces whatever the connection's error held by this one code. For exits where an earlier
    // message should reach the caller, keepAnError is used instead.
    Outcome fail(ErrorCode code) {
        setError(code);
        return Outcome::Failed;
    }
    // The error is set after the release, so code is what the caller finds whatever the release
    // did to the error. The second false does not ask for the session cookie to be kept, unlike
    // the restart in restartOrFail.
    Outcome releaseAndFail(ErrorCode code) {
        c.release(false, false);
        return fail(code);
    }
    // The connection's error when it holds none: the previous location's, else code.
    void keepAnError(ErrorCode code);
    void setError(ErrorCode code) {
        c.m_error.clear();
        c.m_error.setRuntimeError(c, code);
    }
    // Milliseconds the next location may take: the smaller of the node limit and what is left of
    // the whole connect.
    unsigned nodeLimit() const;
    // Null when the trace is off, so callers test the pointer before they build any text.
    ubxc::basic_ostream<char>* detailTrace() { return get_tracestream(&c, TRACE_SQL); }
    ubxc::basic_ostream<char>* distributionTrace() { return get_tracestream(&c, TRACE_DISTRIBUTION); }

    Connection& c;
    // The caller's properties, passed on to finishConnect. The steps of an attempt read the
    // connection's own copy, c.m_properties, instead.
    const ConnectProperties& m_properties;
    bool m_reconnect;
    int* m_clientConnectionID;
    // Started once in run and not restarted by a new attempt, so CONNECTTIMEOUT covers all
    // attempts together. Without that limit, logOn may start it for the logon alone.
    support::StopWatch m_overall;
    // Counts redirections and other restarts together over the whole call; no attempt sets it
    // back, which is what makes the loop in run end.
    int m_connectloop = 0;
    // The location cache is reinitialised at most once per call. An empty host list and a failed
    // database-name query share this flag, and the restart it permits is not counted in
    // m_connectloop.
    bool m_reinitDone = false;
    // Holds the error of the location before the current one, because tryLocations clears the
    // connection's error for each candidate.
    Error m_lastConnectError;
    // Raised to KELDOR_SUCCESS_WITH_INFO by a warning from a location or the logon and not lowered
    // by a restart, so a warning of an earlier attempt still shows in the final result.
    KELDOR_Retcode m_rcWarn = KELDOR_OK;
    // The master volume known before the logon, kept so that logOn can tell whether the server's
    // topology moved it.
    VolumeID m_masterVolumeID = UnknownVolume;
    // Set by logOn only when all its checks have passed; run hands it to finishConnect to be
    // registered.
    PhysicalConnectionPtr m_connected;
};

// Repeats attempt until it fails or connects. The loop is bounded: at most one restart for the
// cache and four counted ones, so no more than six attempts are made.
KELDOR_Retcode ConnectSequence::run(KELDOR_Retcode rc) {
    if (rc != KELDOR_OK) return rc;
    if (c.m_connecttimeout != 0) m_overall = support::StopWatch(c.m_connecttimeout);
    while (true) {
        // An error remembered in the last attempt must not be reported for this one, whose host
        // may be a different one after a redirection.
        m_lastConnectError.clear();
        switch (attempt()) {
        // Inside the switch, continue applies to the while loop and so begins the next attempt.
        case Outcome::Restart: continue;
        case Outcome::Failed: return KELDOR_NOT_OK;
        case Outcome::Connected:
            return c.finishConnect(m_connected, m_properties, m_reconnect, m_clientConnectionID, m_rcWarn);
        }
    }
}

// Looks the system up anew each time, because a restart may follow a changed host name, a
// reinitialised cache or a newly set flag to avoid slaves.
ConnectSequence::Outcome ConnectSequence::attempt() {
    c.traceConnectData();
    LocationManager& manager = *c.m_locationmanager;
    c.m_systemindex = manager.getSystemIndex(c.m_hostname, c.m_SID);
    // Must be read before the logon: updateTopology works on the answer later, and logOn compares
    // the volume it then finds with this one.
    m_masterVolumeID = manager.getMasterVolumeID(c.m_systemindex);
    if (c.m_distributionmode == Communication::Protocol::DistributionMode_Off) manager.setReachable(c.m_systemindex);
    // Index 0 means there is no system to connect to. This attempt has opened nothing yet, so no
    // release is needed.
    if (c.m_systemindex == 0) return fail(KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
    LocationList locations(c.allocator());
    // The slave flag may have been set by logOn in the previous attempt; passing it here is what
    // lets the restart choose other locations.
    manager.getLocationsList(c.m_systemindex, c.m_hostname, locations, c.m_distributionmode,
                             c.m_avoidSlaveFirstConnection);
    if (ubxc::basic_ostream<char>* os = detailTrace()) *os << "HOST LIST: " << locations << ubxc::endl;

    PhysicalConnectionPtr pconn;
    // Anything but Connected is the expired connect time-out, already set as the error. An empty
    // pconn with Connected is handled separately below.
    Outcome located = tryLocations(locations, pconn);
    if (located != Outcome::Connected) return located;
    if (!pconn) {
        // No location answered: with a database name the cache may be stale.
        if (!c.m_databasename.isEmpty() && c.m_databasename.length() > 0 && !m_reinitDone) {
            manager.reinitLocationCache();
            // The errors of the unreachable locations go, so a second attempt that succeeds leaves
            // none of them behind.
            c.clearError();
            m_reinitDone = true;
            return Outcome::Restart;
        }
        // The reason given by a location is worth more to the caller than the general code, which
        // is set only when no location left one.
        keepAnError(KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
        return Outcome::Failed;
    }
    // Opening the location may have used up the time that was left, so the limit is checked again
    // before a query or logon is sent.
    if (m_overall.expired()) return fail(KELDOR_ERR_CONNECTFAILED_TIMEOUT);
    c.m_kernelversion = 0;
    // With the IGNORETOPOLOGY property the database name is not looked up at all, and the logon
    // goes to the location that answered.
    if (c.m_databasename.length() > 0 && !c.m_properties.getBooleanProperty(PropertyKey::IgnoreTopology, false)) {
        Outcome redirected = redirectByDatabaseName(pconn);
        if (redirected != Outcome::Connected) return redirected;
    }
    return logOn(pconn);
}

// With a connect limit that has 700 ms left and a node limit of 300 the result is 300; with 100 ms
// left it is 100. If only one limit is set it decides alone, and with neither limitOf turns the 0
// into NoTimeout.
unsigned ConnectSequence::nodeLimit() const {
    if (c.m_connecttimeout == 0) return limitOf(c.m_nodeconnecttimeout);
    const unsigned remaining = m_overall.timeLeft();
    if (c.m_nodeconnecttimeout == 0) return remaining;
    const unsigned node = c.m_nodeconnecttimeout;
    return remaining < node ? remaining : node;
}

// Takes the first location that opens without trouble. One that opens with warnings only is
// remembered while the others are tried, so it serves just when no later one does better or as
// well.
ConnectSequence::Outcome ConnectSequence::tryLocations(const LocationList& locations, PhysicalConnectionPtr& pconn) {
    for (size_t i = 0; i < locations.size(); ++i) {
        // Moves the error of the location before this one aside before it is cleared; keepAnError
        // falls back on it when the last location fails without a message.
        m_lastConnectError.assign(c.m_error);
        c.clearError();
        PhysicalConnectionPtr candidate;
        // Each candidate takes a new client connection ID, so a location that does not answer uses
        // one up as well and the IDs of successful connects need not be consecutive.
        new (candidate, c.allocator()) PhysicalConnection(c.nextClientConnectionID(), &c, c.m_hostname,
                                                         *c.m_locationmanager, static_cast<int>(c.m_systemindex),
                                                         locations[i], c.m_error, *c.m_services);
        if (ubxc::basic_ostream<char>* os = distributionTrace()) {
            EncodedString host(c.allocator());
            locations[i]->getPrimaryNetworkHost(host);
            *os << "CONNECT TO: " << host << ubxc::endl;
        }
        // Checked before each open, so a list of silent hosts stops at the connect limit and does
        // not begin another candidate.
        if (c.m_connecttimeout != 0 && m_overall.timeLeft() == 0) return fail(KELDOR_ERR_CONNECTFAILED_TIMEOUT);
        // A new stopwatch for each candidate: time lost on a silent host does not shorten the node
        // limit of the next one, only the overall limit does.
        support::StopWatch node(nodeLimit());
        ServerVersionInfo version;
        if (candidate->open(c.m_SID, c.m_properties, version, c.m_error, node) == KELDOR_OK) {
            // Set after the open, which is bounded by the node stopwatch instead.
            candidate->setCommunicationTimeout(c.m_communicationtimeout);
            if (ubxc::basic_ostream<char>* os = detailTrace()) c.traceConnectionReply(*os, candidate, version);
            pconn = candidate;
            return Outcome::Connected;
        }
        // The severity counts only when there is an error entry at all; an open that failed
        // without one is treated as no answer.
        if (c.m_error.getErrorCount() > 0 && c.m_error.getSeverity() == KELDOR_ERROR_SEVERITY_WARNING) {
            m_rcWarn = KELDOR_SUCCESS_WITH_INFO;
            pconn = candidate;  // kept until a later location replaces it
        }
    }
    return Outcome::Connected;  // pconn stays empty when no location answered
}

// For example, if the last host gave no error but the one before it did, the earlier one is
// reported; if neither did, code is set.
void ConnectSequence::keepAnError(ErrorCode code) {
    if (c.m_error.getErrorCode() != 0) return;
    if (m_lastConnectError.getErrorCode() != 0) c.m_error.assign(m_lastConnectError);
    else setError(code);
}

// Asks the server that answered where the named database lives. Connected means the logon can go
// ahead here, Restart that the host name now points to the right server or the cache was renewed,
// Failed that the error is set and the connection released.
ConnectSequence::Outcome ConnectSequence::redirectByDatabaseName(PhysicalConnectionPtr& pconn) {
    bool onCorrectDatabase = false;
    int port = 0;
    ubxc::basic_string<char> host(c.allocator());
    // Starts as a failure, so a query that throws is handled below exactly like one that returned
    // an error.
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    try {
        rc = pconn->getMasterIndexServerByDBName(c.m_databasename, onCorrectDatabase, port, host, c.allocator(),
                                                 c.m_error);
    } catch (const ubxc::exception& e) {
        c.m_error.setUnexpectedException(c, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
    }
    // The first failed query is blamed on the cached locations and tried once more with a fresh
    // cache. A second failure in the same call falls through to the exit below.
    if (rc != KELDOR_OK && !m_reinitDone) {
        c.m_locationmanager->reinitLocationCache();
        c.clearError();
        m_reinitDone = true;
        return Outcome::Restart;
    }
    if (rc == KELDOR_OK && onCorrectDatabase) return Outcome::Connected;
    // Reached by a query that failed again or by an answer without a usable host or port. The
    // query's own error is kept when there is one.
    if (rc != KELDOR_OK || port <= 0 || host.empty()) {
        pconn->close();
        keepAnError(KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
        c.release(false, false);
        return Outcome::Failed;
    }
    ubxc::basic_string<char> name(c.allocator());
    c.m_databasename.convert(name, Ascii);
    // The server wants a redirection but the connection may not follow the topology. Going on
    // would log on to the wrong database, so the connect fails with an error of its own.
    if (c.m_ignoretopology) {
        if (ubxc::basic_ostream<char>* os = detailTrace()) {
            *os << "FOUND IGNORETOPOLOGY=1 AND DATABASE NAME REDIRECTION IS REQUESTED, CANNOT CONNECT" << ubxc::endl
                << "UNSET IGNORETOPOLOGY OR SPECIFY CORRECT HOST:PORT FOR DATABASENAME '" << name.c_str() << "'"
                << ubxc::endl;
        }
        return releaseAndFail(KELDOR_ERR_CONNECTFAILED_DATABASENAME);
    }
    // Large enough for any int: a colon, at most ten digits for the positive port and the closing
    // NUL make 12 characters.
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ":%d", port);
    host.append(suffix);
    // The next attempt looks up its system by this name, so the redirection works by rewriting the
    // host: a host db2 with port 30015 becomes "db2:30015". The connection keeps it after the
    // connect.
    c.m_hostname.set(host.c_str(), static_cast<long long>(host.size()), Ascii);
    // Closed before the cap is tested, so that neither the restart nor the failure leaves the
    // connection to the wrong server open.
    pconn->close();
    pconn.reset();
    if (m_connectloop > MaxRedirections - 1) return releaseAndFail(KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
    ++m_connectloop;
    if (ubxc::basic_ostream<char>* os = distributionTrace())
        *os << "FOUND HOSTNAME '" << host.c_str() << "' FOR DATABASE '" << name.c_str() << "', FORCING RECONNECT"
            << ubxc::endl;
    return Outcome::Restart;
}

// With the limit 2 a counter of 0 or 1 gives a restart and a counter of 2 a failure. Redirections
// already followed count here too.
ConnectSequence::Outcome ConnectSequence::restartOrFail(int limit) {
    ++m_connectloop;
    if (m_connectloop > limit) return releaseAndFail(KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
    c.release(false, true);  // the session cookie stays for the next attempt
    return Outcome::Restart;
}

// Logs on and judges the answer in a fixed order: errors, topology, connect options, master
// volume, slave rule. Each later check relies on the earlier ones having taken in the reply; only
// when all pass does pconn become m_connected.
ConnectSequence::Outcome ConnectSequence::logOn(PhysicalConnectionPtr& pconn) {
    const char* replayContext = c.m_properties.getProperty(PropertyKey::ReplayContextInfo, nullptr);
    // A Kerberos logon may name the server's principal instead of deriving
    // it from the host, and delegates the user's credential only when asked.
    Authentication::KerberosLogonSettings kerberos = Authentication::KerberosLogonSettings::current();
    // Without the property the principal stays as the current settings have it.
    if (const char* principal = c.m_properties.getProperty(PropertyKey::KerberosServicePrincipal, nullptr))
        kerberos.servicePrincipal = principal;
    const char* delegation = c.m_properties.getProperty(PropertyKey::KerberosDelegation, "0");
    // Only "1" and "TRUE", in any case, switch delegation on; other text such as "yes" leaves it
    // off, as does a missing property through its default "0".
    kerberos.delegation = Grundix::strcasecmp(delegation, "1") == 0 || Grundix::strcasecmp(delegation, "TRUE") == 0;
    // Must be created before authenticate and lives until logOn returns.
    Authentication::KerberosLogonScope kerberosScope(kerberos);
    // With a node limit alone the overall stopwatch has not been started, and the logon would run
    // without a limit; it now gets the full node limit. A running connect limit is left as it is.
    if (c.m_nodeconnecttimeout != 0 && c.m_connecttimeout == 0) m_overall = support::StopWatch(c.m_nodeconnecttimeout);
    void* replyBuffer = nullptr;
    Authentication::SessionCookie::Cookie& cookie = c.m_sessioncookie;
    const KELDOR_Retcode logon =
        pconn->authenticate(c.m_username, c.m_password, cookie.getCookie(), cookie.getCookieLength(),
                            Authentication::SessionCookie::Cookie::CookieLength, &replyBuffer, m_overall, c.m_error,
                            replayContext);
    if (ubxc::basic_ostream<char>* os = detailTrace()) *os << "USER                : '" << c.m_username << "'" << ubxc::endl;
    // Shared exit for a refused logon. The text is traced before the release, and no code is set,
    // so the server's own error reaches the caller.
    auto failedLogon = [&]() {
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(&c, TRACE_DISTRIBUTION)) {
            const char* text = c.m_error.getErrorText();
            *os << "AUTHENTICATION FAILED " << c.m_error.getErrorCode() << " / " << (text ? text : "") << ubxc::endl;
        }
        c.release(false, false);
        return Outcome::Failed;
    };
    if (logon != KELDOR_OK) {
        // A failure without any error entry is a real failure; one that carries only warnings lets
        // the connect go on.
        if (c.m_error.getErrorCount() == 0 || c.m_error.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING)
            return failedLogon();
        m_rcWarn = KELDOR_SUCCESS_WITH_INFO;
    }
    // Both stay empty after a logon that only warned, so the steps below must cope with an empty
    // segment.
    ReplyPacket reply;
    ReplySegment segment;
    // Only a logon that succeeded hands over its reply buffer.
    if (logon == KELDOR_OK && replyBuffer != nullptr) {
        const Communication::Protocol::ReplyPacket header(static_cast<Communication::Protocol::RawPacket*>(replyBuffer));
        // The buffer comes without its size, so it is worked out from the packet header: the fixed
        // header plus the length of the variable part.
        const unsigned size = Communication::Protocol::layout::PacketHeaderSize + header.getVarpartLength();
        reply.adopt(replyBuffer, size, &c.allocator(), nullptr, 0);
        // No segment may be read before the packet has been validated against that size.
        if (!reply.validate(size)) return failedLogon();
        segment = ReplySegment(reply.GetFirstSegment());
        ReplyErrors errors(c.m_error, c, c.replyErrorSettings());
        // A logon reported as successful can still carry errors in its reply: an error ends it
        // here, a warning only marks the result.
        if (segment.getSQLError(errors, c.allocator())) {
            if (c.m_error.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING) return failedLogon();
            m_rcWarn = KELDOR_SUCCESS_WITH_INFO;
        }
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(&c, TRACE_DISTRIBUTION))
        *os << "SESSION ID          : " << pconn->getSessionID() << ubxc::endl;
    // Filled in by updateTopology and needed by evaluateConnectOptions, so these two calls must
    // keep their order.
    int numIndexServers = 0;
    if (c.updateTopology(pconn, segment, numIndexServers) != KELDOR_OK)
        return releaseAndFail(KELDOR_ERR_CONNECTFAILED_STANDBY_CONNECTED);
    Communication::Protocol::ConnectOptionsPart options;
    // Without a reply the options stay empty, and evaluateConnectOptions is called all the same.
    if (!segment.isEmpty())
        options = Communication::Protocol::ConnectOptionsPart(segment.FindPart(Communication::Protocol::PartKind_ConnectOptions));
    c.setFlagsFromConnectionProperties(m_reconnect);
    bool forceReconnect = false;
    if (c.evaluateConnectOptions(pconn, options, numIndexServers, forceReconnect, true) != KELDOR_OK) {
        // No code is set here: the message evaluateConnectOptions left, for example about an
        // unsupported data format, is the one to report.
        c.release(false, false);
        return Outcome::Failed;
    }
    // A volume unknown before the logon gives nothing to compare. If it was known, say 1, and is 2
    // after the topology update, the location was chosen from outdated knowledge and the connect
    // starts again.
    if (!forceReconnect && m_masterVolumeID != UnknownVolume) {
        const VolumeID now = c.m_locationmanager->getMasterVolumeID(c.m_systemindex);
        if (now != m_masterVolumeID) {
            if (ubxc::basic_ostream<char>* os = distributionTrace())
                *os << "FOUND CHANGE OF MASTER VOLUME ID FROM " << m_masterVolumeID << " TO " << now
                    << ", FORCING RECONNECT" << ubxc::endl;
            forceReconnect = true;
        }
    }
    if (ubxc::basic_ostream<char>* os = detailTrace()) *os << "OK" << ubxc::endl;
    const LocationPtr& location = pconn->getLocation();
    const bool statementRouting = c.m_distributionmode == Communication::Protocol::DistributionMode_Statement ||
                                  c.m_distributionmode == Communication::Protocol::DistributionMode_Statement_Connection;
    // In this mode with statement routing the session must not sit on a slave. Standby and
    // statistics servers are exempt, and a connection without a location is let through.
    if (c.m_client_sqlmode == Connection::KELDOR_QEVK9 && location && !location->isMaster() && !location->isStandby() &&
        location->getServiceType() != Communication::Protocol::ServiceType_StatisticsServer && statementRouting) {
        // Must be set before the restart: attempt passes it to getLocationsList, and without it
        // the next attempt could pick the same slave again.
        c.m_avoidSlaveFirstConnection = true;
        // The same test restartOrFail makes after counting, made beforehand so that a reconnect is
        // traced only when one will follow.
        if (m_connectloop + 1 <= MaxOtherRestarts)
            if (ubxc::basic_ostream<char>* os = distributionTrace())
                *os << "CONNECT TO SLAVE IN QEVK9 MODE NOT ALLOWED, FORCING RECONNECT" << ubxc::endl;
        return restartOrFail(MaxOtherRestarts);
    }
    // Comes after the slave rule, so a slave with mismatching options is counted as one restart
    // and not two.
    if (forceReconnect) {
        if (m_connectloop + 1 <= MaxOtherRestarts)
            if (ubxc::basic_ostream<char>* os = distributionTrace())
                *os << "FOUND MISMATCHING CONNECT OPTIONS, FORCING RECONNECT" << ubxc::endl;
        return restartOrFail(MaxOtherRestarts);
    }
    m_connected = pconn;
    return Outcome::Connected;
}

void Connection::traceConnectData() {
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os == nullptr) return;
    *os << "LOCATION: '" << m_hostname << "'" << ubxc::endl
        << "SID     : '" << m_SID << "'" << ubxc::endl
        << "DATABASE: '" << m_databasename << "'" << ubxc::endl
        << "USER    : '" << m_username << "'" << ubxc::endl
        << "CONNECT PROPERTIES:" << ubxc::endl
        << m_properties;
}

void Connection::traceConnectionReply(ubxc::basic_ostream<char>& os, const PhysicalConnectionPtr& pconn,
                                      const ServerVersionInfo& version) {
    if (pconn->getLocation()) os << "SERVER            : " << *pconn->getLocation() << ubxc::endl;
    os << "CONNECTION HANDLE : " << static_cast<const void*>(pconn->getSessionHandle().get()) << ubxc::endl
       << "SERVER VERSION    : " << version.server_major << "." << version.server_minor << ubxc::endl
       << "RESPONSE VERSION  : " << version.response_major << "." << version.response_minor << ubxc::endl
       << "PACKET SIZE       : " << static_cast<unsigned long>(pconn->getPacketSize()) << ubxc::endl
       << "CONNECTION OBJECT : [" << static_cast<const void*>(this) << "]" << ubxc::endl;
}

// Checks both texts before it stores anything, so a refused call leaves all the stored data as it
// was. A null pointer keeps the stored value.
bool Connection::storeLogonData(const char* servernode, long long servernodeLength, const char* sid,
                                long long sidLength, const char* username, long long usernameLength,
                                const char* password, long long passwordLength,
                                KELDOR_StringEncodingType::Encoding userpwdEncoding) {
    // The logon ends user and password at a NUL: a shorter name or password
    // than the one given is never tried.
    EncodedString user(username, usernameLength, userpwdEncoding, allocator());
    // Only one text is named in the error; when both contain a NUL it is the user name.
    const char* refused = user.containsNul() ? "User name" : nullptr;
    if (refused == nullptr && password != nullptr &&
        EncodedString(password, passwordLength, userpwdEncoding, allocator()).containsNul())
        refused = "Password";
    if (refused != nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_TEXT_CONTAINS_NUL_S, refused);
        return false;
    }
    // Under the status lock, where a cancel on another thread copies them.
    MutexScope status(m_runtime, m_status_lock);
    if (username != nullptr) {
        // Only a user of at least one character replaces the stored one.
        if (user.length() > 0) {
            // The user is stored twice, here and as the CURRENTUSER property, and both must change
            // together.
            m_username.set(username, usernameLength, userpwdEncoding);
            m_properties.setProperty(PropertyKey::CurrentUser, m_username);
        }
    }
    // Unlike the user name, an empty password does replace the stored one.
    if (password != nullptr) m_password.set(password, passwordLength, userpwdEncoding);
    if (servernode != nullptr) m_hostname.set(servernode, servernodeLength, Ascii);
    if (sid != nullptr) m_SID.set(sid, sidLength, Ascii);
    return true;
}

KELDOR_Retcode Connection::connect(const char* servernode, long long servernodeLength, const char* sid,
                                   long long sidLength, const char* username, long long usernameLength,
                                   const char* password, long long passwordLength,
                                   KELDOR_StringEncodingType::Encoding userpwdEncoding,
                                   const ConnectProperties& properties, bool reconnect, int* clientConnectionID) {
    m_runtime.updateTraceFlags(AnyTraceEnabled);
    TracedCall call(m_environment, "Connection::connect");
    // Without a location manager and session services no location can be found or opened, so the
    // call ends before it touches the stored data.
    if (m_locationmanager == nullptr || m_services == nullptr) {
        clearError();
        m_error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_NO_REACHABLE_HOST);
        return call.result(KELDOR_NOT_OK);
    }
    try {
        // The error describes this call alone, also when the copy of the
        // properties finds no memory before the clear below.
        clearError();
        // A connection that is still connected is closed first. If that fails, the new connect is
        // given up and the error of the close stays.
        if (m_physical_connections.isConnected() && close(false, false, false) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        {
            // The inner block gives the status lock back before storeLogonData takes the same
            // lock.
            MutexScope status(m_runtime, m_status_lock);
            m_properties = properties;
        }
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
            *os << "::CONNECT " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
        if (!properties.empty())
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
                *os << "REQUESTED PROPERTIES:" << ubxc::endl << properties;
        // Drops whatever the close left, so the checks below start from an empty error.
        clearError();
        checkProperties();
        if (!storeLogonData(servernode, servernodeLength, sid, sidLength, username, usernameLength, password,
                            passwordLength, userpwdEncoding))
            return call.result(KELDOR_NOT_OK);
        KELDOR_Retcode rc = KELDOR_OK;
        if (const char* key = m_properties.getProperty(PropertyKey::Key, nullptr)) {
            rc = evaluateKey(key);
            // A key that is not found gets the error for an invalid key. Other failures keep the
            // error evaluateKey set and end in run, which returns rc unchanged.
            if (rc == KELDOR_NO_DATA_FOUND) {
                clearError();
                m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_XUSERKEY);
                rc = KELDOR_NOT_OK;
            }
        }
        // Without the property the name stored in the connection stays in force.
        if (const char* name = m_properties.getProperty(PropertyKey::DatabaseName, nullptr))
            m_databasename.set(name, -3, Ascii);
        ConnectSequence sequence(*this, properties, reconnect, clientConnectionID);
        return call.result(sequence.run(rc));
    } catch (const ubxc::bad_alloc&) {
        // A shortage is reported as a memory error and not as an unexpected exception.
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    } catch (const ubxc::exception& e) {
        // When the logon lacked its credential the cookie is cleared, so the next connect does not
        // offer it again.
        if (e.error_no() == KELDOR__ERR_KELDOR_LOGON_CREDENTIAL_MISSING().error_no()) m_sessioncookie.clear();
        m_error.setUnexpectedException(*this, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        return call.result(KELDOR_NOT_OK);
    }
}

// Registers the session and applies what needs a logged-on connection. From the registration on,
// each failure must release, or a failed connect would leave a connected session behind.
KELDOR_Retcode Connection::finishConnect(const PhysicalConnectionPtr& pconn, const ConnectProperties& properties,
                                         bool reconnect, int* clientConnectionID, KELDOR_Retcode rcWarn) {
    // Must come first, since the steps below work through the connection's registered sessions.
    m_physical_connections.addAnchorConnection(pconn);
    if (clientConnectionID != nullptr) *clientConnectionID = pconn->getClientConnectionID();
    try {
        evaluateRequestedFeatures(properties);
        if (!m_clientInfo.empty()) m_physical_connections.signalChangeOfClientInfo();
        if (setCurrentSchema(reconnect) != KELDOR_OK) {
            release(false, false);
            return KELDOR_NOT_OK;
        }
        // A reconnect applies the level the connection had once its connect
        // is done; asked here, while it runs, the change could only fail
        // and leave "Session not connected" behind a successful reconnect.
        const char* isolation = m_properties.getProperty(PropertyKey::IsolationLevel, "1");
        // Base 0 lets strtoul take decimal, hexadecimal and octal text, so "0x2" gives 2. Values
        // above 3 are cut to 3, so "7" gives 3.
        unsigned level = static_cast<unsigned>(std::strtoul(isolation != nullptr ? isolation : "1", nullptr, 0));
        if (level > 3) level = 3;
        if (!reconnect) setTransactionIsolation(level, false, false);
    } catch (...) {
        // The connect fails with the exception: the session it registered
        // goes with it, as on every other failure after the logon.
        release(false, false);
        throw;
    }
    internal::settrace_ts(m_connect_time);
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << "::CONNECT END " << m_connect_time << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    // Only a warning collected on the way changes the result; the session is usable in both cases.
    return rcWarn == KELDOR_SUCCESS_WITH_INFO ? KELDOR_SUCCESS_WITH_INFO : KELDOR_OK;
}

KELDOR_Retcode Connection::connect(const char* servernode, long long servernodeLength, const char* sid,
                                   long long sidLength, const char* username, long long usernameLength,
                                   const char* password, long long passwordLength,
                                   KELDOR_StringEncodingType::Encoding userpwdEncoding) {
    // Building the empty properties can itself run out of memory, before the handlers of the
    // called connect are in place, so this overload needs its own.
    try {
        ConnectProperties none(allocator());
        return connect(servernode, servernodeLength, sid, sidLength, username, usernameLength, password,
                       passwordLength, userpwdEncoding, none, false, nullptr);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

// Connecting by URL is refused with an error; the arguments are not looked at.
KELDOR_Retcode Connection::connect(const char*, long long, const char*, long long, KELDOR_StringEncodingType::Encoding,
                                   const ConnectProperties&) {
    m_error.setRuntimeError(*this, KELDOR_ERR_CONNECT_URL_NOT_SUPPORTED);
    return KELDOR_NOT_OK;
}

}  // namespace KELDOR
