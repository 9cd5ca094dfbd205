// The topology of a reply taken into the location manager, the standby
// and port-forwarding checks, and the connection's distribution trace.
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::OptionValue;
using Communication::Protocol::load;
using Record = LocationManager::TopologyUpdateRecord;

// Takes the topology rows of a server reply into the location manager and writes a connection's
// state as trace text. Each row becomes one record, and the records reach the manager only after
// the rows have been read, so an own row with a foreign port can still drop them together. That
// mismatch sets m_ignoretopology, which makes later updates return at once. The value helpers turn
// a missing or too short option into 0 or false, so a damaged option does not read past its bytes.
int32_t intValue(const OptionValue& o) { return o.value != nullptr && o.length >= 4 ? load<int32_t>(o.value) : 0; }
double doubleValue(const OptionValue& o) { return o.value != nullptr && o.length >= 8 ? load<double>(o.value) : 0.0; }
bool boolValue(const OptionValue& o) { return o.value != nullptr && o.length >= 1 && *o.value != 0; }

// One option of a topology row into the record.
void applyOption(Record& r, const OptionValue& o, int& numIndexServers, ubxc::basic_ostream<char>* debug) {
    // Options a row leaves out keep the defaults of the record. Host and tenant are taken as the
    // option's own pointer with its length, so the bytes must stay in place until the record has
    // been used.
    switch (o.key) {
    case Communication::Protocol::TopologyInformation_HostName:
        r.host = o.value;
        r.hostLength = o.value != nullptr ? o.length : 0;
        break;
    case Communication::Protocol::TopologyInformation_HostPortNumber: r.port = intValue(o); break;
    case Communication::Protocol::TopologyInformation_TenantName:
        r.tenant = o.value;
        r.tenantLength = o.value != nullptr ? o.length : 0;
        break;
    case Communication::Protocol::TopologyInformation_LoadFactor: r.loadFactor = doubleValue(o); break;
    case Communication::Protocol::TopologyInformation_VolumeID: r.volumeid = static_cast<VolumeID>(intValue(o)); break;
    case Communication::Protocol::TopologyInformation_IsMaster: r.isMaster = boolValue(o); break;
    case Communication::Protocol::TopologyInformation_IsCurrentSession: r.isOwn = boolValue(o); break;
    case Communication::Protocol::TopologyInformation_ServiceType:
        r.serviceType = static_cast<Communication::Protocol::ServiceType>(intValue(o));
        // Counted while reading, for own and other rows alike: two index servers and one
        // statistics server give 2.
        if (r.serviceType == Communication::Protocol::ServiceType_IndexServer) ++numIndexServers;
        break;
    case Communication::Protocol::TopologyInformation_IsStandby: r.isStandby = boolValue(o); break;
    default:
        // An unknown key is skipped, not treated as an error, so the other options of the row
        // still count.
        if (debug != nullptr) *debug << "Unknown topology option: " << static_cast<int>(o.key) << ubxc::endl;
    }
}

}  // namespace

KELDOR_Retcode Connection::updateTopology(PhysicalConnectionPtr& pconn, ReplySegment& segment, int& numIndexServers) {
    TracedCall call(m_environment, "Connection::updateTopology");
    // Stands before the reset of numIndexServers, so the caller's count is left as it was when the
    // topology is ignored.
    if (m_ignoretopology) {
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_DISTRIBUTION))
            *os << "IGNORING TOPOLOGY UPDATE" << ubxc::endl;
        return call.result(KELDOR_OK);
    }
    // From here on the count describes this reply only: one without a topology part reports 0.
    numIndexServers = 0;
    if (segment.isEmpty()) return call.result(KELDOR_OK);
    Communication::Protocol::TopologyInformationPart part(
        segment.FindPart(Communication::Protocol::PartKind_TopologyInformation));
    if (part.isEmpty() || m_locationmanager == nullptr) return call.result(KELDOR_OK);
    ubxc::basic_ostream<char>* debug = get_tracestream(this, TRACE_DEBUG);
    if (debug != nullptr) m_locationmanager->traceTopology(m_systemindex);

    // Collected first and applied later, so a port mismatch found in a later row leaves the
    // location manager untouched by the earlier ones.
    ubxc::vector<Record> records(allocator());
    // Without a location the port is 0, and an own row with a real port then counts as a mismatch.
    const unsigned short clientPort = pconn->getLocation() ? pconn->getLocation()->getPort() : 0;
    part.rewind();
    for (int row = 0; row < part.getArgumentCount(); ++row) {
        // After the rewind the first row is already current, so only later rows move on. If the
        // move fails, the rows read so far are still applied.
        if (row > 0 && part.nextLine() != Communication::Protocol::PI_OK) break;
        Record r;
        OptionValue o;
        while (part.readOption(o) == Communication::Protocol::PI_OK) applyOption(r, o, numIndexServers, debug);
        // Compared only once the row is complete, since its options may come in any order.
        // Example: the client connected to port 40000 and the server calls itself 30015.
        if (r.isOwn && r.port != clientPort) {
            // Behind port forwarding the reported ports are not ours: keep
            // the original host and port, and no distribution, for good.
            m_ignoretopology = true;
            // Set before the properties are written, because the DISTRIBUTION text below is
            // derived from this member.
            m_distributionmode = Communication::Protocol::DistributionMode_Off;
            {
                MutexScope status(m_runtime, m_status_lock);  // a cancel copies the properties
                // The decision also goes into the connect properties, because a reconnect
                // evaluates the settings from them again and would otherwise undo it.
                m_properties.setProperty(PropertyKey::IgnoreTopology, "1", KELDOR_StringEncodingType::Ascii);
                m_properties.setProperty(PropertyKey::Distribution,
                                         ConnectProperties::DistributionModeToString(m_distributionmode),
                                         KELDOR_StringEncodingType::Ascii);
            }
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_DISTRIBUTION)) {
                *os << "IGNORING TOPOLOGY UPDATE IN PORT FORWARDING ENVIRONMENT - FOUND DIFFERENT SERVER PORT ("
                    << r.port << ") FROM CLIENT PORT (" << clientPort << ") UPON CONNECT" << ubxc::endl
                    << "DISABLING DISTRIBUTION AND SYSTEM REPLICATION (WILL USE ORIGINAL HOST/PORTS)" << ubxc::endl;
            }
            // Still a success: the session works with its original host and port, and the
            // collected records are dropped.
            return call.result(KELDOR_OK);
        }
        records.push_back(r);
    }
    if (debug != nullptr) {
        if (pconn->getLocation()) *debug << "CONNECTED TO: " << *pconn->getLocation() << ubxc::endl;
        *debug << "=== UPDATE RECORDS: (" << records.size() << ")" << ubxc::endl;
        for (size_t i = 0; i < records.size(); ++i) *debug << records[i] << ubxc::endl;
    }
    bool changed = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.isOwn) {
            // Rows applied before this one stay in the location manager. A volume option shorter
            // than four bytes also reads as 0 and ends here.
            if (r.volumeid == 0) return call.result(KELDOR_NOT_OK);  // a standby answered
            // A local handle is passed and then stored back, so a location the manager puts into
            // it becomes the one of this connection.
            LocationPtr location = pconn->getLocation();
            // The |= evaluates the call for each record. A short-circuit || would skip the updates
            // after the first change.
            changed |= m_locationmanager->updateTopology(m_systemindex, r, location);
            pconn->setLocation(location);
            if (location && location->getVolumeID() != r.volumeid) pconn->updateLocation(r.volumeid);
        } else {
            // The locations of other hosts matter to the manager only, so the handle it may fill
            // is thrown away.
            LocationPtr scratch;
            changed |= m_locationmanager->updateTopology(m_systemindex, r, scratch);
        }
    }
    if (changed && debug != nullptr) m_locationmanager->traceTopology(m_systemindex);
    return call.result(KELDOR_OK);
}

// Counts by walking the list under its own lock, so the cost grows with the number of statements.
size_t ConnectionProfile::statementCount() const {
    if (m_statements == nullptr) return 0;
    MutexScope guard(*m_statements->getRuntime(), m_statements->getLock());
    size_t count = 0;
    const ProfileListItem<KELDOR_StatementStorage>& head = m_statements->getHead();
    // The list is a ring whose head is no statement: the walk starts behind it and ends on coming
    // back to it. An empty ring has head.next equal to the head and gives 0.
    for (const ProfileListItem<KELDOR_StatementStorage>* i = head.next; i != &head; i = i->next) ++count;
    return count;
}

ubxc::basic_ostream<char>& Connection::distTrace(ubxc::basic_ostream<char>& o) {
    o << "==CONNECTION TRACE - " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    // Read once, so the state line and the branch below agree even if the connection drops in
    // between.
    const bool connected = m_physical_connections.isConnected();
    o << "  LAST KNOWN STATE    : " << (connected ? "CONNECTED" : "DISCONNECTED") << ubxc::endl;
    if (connected) {
        o << "  CONNECTED AT        : " << m_connect_time << ubxc::endl;
        if (m_disconnect_time.isset) o << "  LAST DISCONNECTED AT: " << m_disconnect_time << ubxc::endl;
        const ClientConnectionID anchor = m_physical_connections.getAnchorConnectionID();
        PhysicalConnectionPtr anchorConnection = m_physical_connections.getConnection(anchor);
        // Both are needed: an ID can be set while its physical connection is no longer found, and
        // the pointer is used below.
        if (anchor != 0 && anchorConnection) {
            o << "  SERVER CONNECTION ID: " << anchorConnection->getServerConnectionID() << ubxc::endl;
            o << "  CLIENT CONNECTION ID: " << anchor << ubxc::endl;
        } else {
            o << "  SERVER CONNECTION ID: [INVALID ID]" << ubxc::endl;
            o << "  CLIENT CONNECTION ID: [INVALID ID]" << ubxc::endl;
        }
        const ClientConnectionID primary = getPrimaryConnection();
        if (primary != 0) o << "  PRIMARY CONNECTION ID: " << primary << ubxc::endl;
        else o << "  PRIMARY CONNECTION ID: [INVALID ID]" << ubxc::endl;
        const unsigned level = getTransactionIsolation();
        // Keeps the index inside the name table: a level at or above the count prints the last
        // name, while the number in brackets still shows the real level.
        const unsigned named = level < IsolationLevelCount ? level : IsolationLevelCount - 1;
        o << "  ISOLATION LEVEL     : " << isolationLevels[named] << " (" << level << ")" << ubxc::endl;
        o << "  DISTRIBUTION MODE   : " << ConnectProperties::DistributionModeToString(m_distributionmode)
          << ubxc::endl;
        o << "  IGNORE TOPOLOGY?    : " << (m_ignoretopology ? "YES" : "NO") << ubxc::endl;
        o << "  TRANSACTION STATUS  : " << m_transaction.getState() << ubxc::endl;
        // A transaction counts as distributed as soon as it holds a token, whatever its state.
        o << "  DISTRIBUTED TRANS?  : " << (m_transaction.getToken().isEmpty() ? "NO" : "YES") << ubxc::endl;
        o << "  # OF STATEMENTS     : " << statementCount() << ubxc::endl;
        if (m_error.getErrorCode() != 0)
            o << "  CURRENT SQL ERROR   : " << m_error.getErrorCode() << " / " << m_error.getErrorText()
              << ubxc::endl;
        m_physical_connections.distTrace(o);
    } else {
        o << "  CONNECTED AT        : " << m_connect_time << ubxc::endl;
        o << "  DISCONNECTED AT     : " << m_disconnect_time << ubxc::endl;
        if (m_error.getErrorCode() != 0)
            o << "  LAST SQL ERROR      :" << m_error.getErrorCode() << " / " << m_error.getErrorText() << ubxc::endl;
    }
    o << "==END CONNECTION TRACE" << ubxc::endl;
    return o;
}

}  // namespace KELDOR
