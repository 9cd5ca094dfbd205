// The server's connect options applied to the connection, the features the
// application asks for by property, the map of negotiated features, the
// distribution mode granted by the server and the primary connection.
#include <cstdio>
#include <cstdlib>

#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "Encoding/WellFormedUtf8.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::DistributionMode;
using KELDOR_StringEncodingType::Encoding::Ascii;

// Values go into the property map as decimal text, since properties hold strings. The longest long
// long, -9223372036854775808, takes 20 characters plus the terminator, so 24 bytes never truncate.
void setNumber(ConnectProperties& p, const char* key, long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    p.setProperty(key, text, Ascii);
}

// The encoding in which a connect property's value is the application's
// text. A value the application tagged keeps its encoding. An ASCII-tagged
// value holds the application's bytes, UTF-8 from the Python module: read
// as UTF-8 when it is that, so that it names the characters the
// communication URL carries; other bytes stay single characters each.
KELDOR_StringEncodingType::Encoding textEncodingOf(const EncodedString& value) {
    if (value.encoding() != Ascii) return value.encoding();
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.buffer());
    // The whole value has to be well formed: a single stray byte turns all of it back to Ascii.
    // The bytes C3 A9 come out as UTF8 and name one character, a lone E9 stays Ascii. Plain 7-bit
    // text is also well-formed UTF-8 and so is reported as UTF8.
    return isWellFormedUtf8(bytes, bytes + value.length()) ? KELDOR_StringEncodingType::UTF8 : Ascii;
}

}  // namespace

// Works at two levels. Each physical connection gets its server connection ID; only the primary
// one goes on to set the members that describe the whole Connection, which getConnectionFeatures
// later reports. forceReconnect is at most raised through updateDistributionMode and never
// cleared, so the caller has to initialise it.
KELDOR_Retcode Connection::evaluateConnectOptions(const PhysicalConnectionPtr& pconn,
                                                  Communication::Protocol::ConnectOptionsPart& part,
                                                  int numIndexServers, bool& forceReconnect, bool isPrimary) {
    using namespace Communication::Protocol;
    TracedCall call(m_environment, "Connection::evaluateConnectOption");
    ubxc::basic_ostream<char>* detail = get_tracestream(this, TRACE_SQL);
    ubxc::basic_ostream<char>* distribution = get_tracestream(this, TRACE_DISTRIBUTION);
    // Stays 0 when the server sent no options, and the data format check at the end relies on
    // that.
    unsigned char engineFormat = 0;
    if (part.isEmpty()) {
        if (detail != nullptr) *detail << "*** NO VALID CONNECT OPTION REPL ***" << ubxc::endl;
        // A secondary connection without options is refused before any connection-wide member is
        // touched. The primary one carries on with the defaults below.
        if (!isPrimary) return call.result(KELDOR_NOT_OK);
        m_dataformatversion = 0;
        // 32767 records per batch is the limit without options. With options, the limit is only
        // raised, when large bulk operations are supported, and otherwise keeps its current value.
        m_maxNumberOfRecordsInBatch = 0x7FFF;
        m_distributionmode = DistributionMode_Off;
        m_cachedviewts = false;
    } else {
        int serverConnectionId = -1;
        // Resetting to -1 on failure means an unusable option never leaves a half-valid ID behind.
        // getConnectionFeatures uses the same -1 when there is no primary connection.
        if (part.getConnectionID(serverConnectionId) != PI_OK) serverConnectionId = -1;
        if (distribution != nullptr) {
            *distribution << "SERVER CONNECTION ID: " << serverConnectionId << ubxc::endl
                          << "CLIENT CONNECTION ID: " << pconn->getClientConnectionID() << ubxc::endl
                          << "VOLUME ID: " << pconn->getVolumeID() << ubxc::endl;
        }
        pconn->setServerConnectionID(serverConnectionId);
        if (detail != nullptr) {
            *detail << "::CONNECTION REPLY " << ubxc::endl;
            pconn->sqlTrace(*detail);
        }
        // A secondary connection is done once its ID is stored. Everything below changes state
        // shared by the whole Connection, so letting a secondary reply through would overwrite
        // what was negotiated on the primary.
        if (!isPrimary) return call.result(KELDOR_OK);
        if (!part.getCompleteArrayExecution())
            m_error.setRuntimeError(*this, KELDOR_ERR_WRONG_KERNEL_VERSION_S, "complete array execution not enabled");
        // The engine format is needed only for the check at the end of this method, while the data
        // format is kept in a member and reported to the application.
        engineFormat = static_cast<unsigned char>(part.getEngineDataFormat());
        m_dataformatversion = static_cast<unsigned char>(part.getDataFormat());
        if (detail != nullptr) *detail << "ENGINE DATA FORMAT VERSION: " << static_cast<int>(engineFormat) << ubxc::endl;
        if (part.getSupportsLargeBulkOperations()) {
            // The largest signed 32-bit value, which in effect lifts the record limit.
            m_maxNumberOfRecordsInBatch = 2147483647;
            if (detail != nullptr) *detail << "LARGE BULK OPERATIONS SUPPORTED" << ubxc::endl;
        }
        m_ignoreunknownparts = part.getIgnoreUnknownParts();
        if (m_ignoreunknownparts && detail != nullptr) *detail << "SERVER IGNORES UNKNOWN SEGMENT PARTS" << ubxc::endl;
        m_quibvarcharmode = part.getQuibVarcharMode();
        if (m_quibvarcharmode && detail != nullptr) *detail << "QUIB VARCHAR MODE ENABLED" << ubxc::endl;
        int mode = 0;
        // Both conditions must hold: the server returned a mode and the application did not ask to
        // ignore the topology. In the latter case the server's mode is discarded even if it was
        // read successfully.
        if (part.getIntOption(ConnectOption_ClientDistributionMode, mode) == PI_OK && !m_ignoretopology) {
            if (distribution != nullptr)
                *distribution << "DISTRIBUTION MODE NEGOTIATED IS: "
                              << ConnectProperties::DistributionModeToString(static_cast<DistributionMode>(mode))
                              << ubxc::endl;
            updateDistributionMode(static_cast<DistributionMode>(mode), numIndexServers, forceReconnect);
        } else {
            // Also set when the topology is ignored by request, so getConnectionFeatures reports
            // DistributionNoServerSupport in both cases; only the trace tells them apart.
            m_distribution_no_serversupport = true;
            // Assigned directly and not through updateDistributionMode, so switching off here
            // neither requests a reconnect nor rewrites the Distribution entry in m_properties.
            m_distributionmode = DistributionMode_Off;
            if (distribution != nullptr)
                *distribution << (m_ignoretopology ? "DISTRIBUTION IS NOT SUPPORTED BECAUSE IGNORETOPOLOGY IS ENABLED"
                                                   : "DISTRIBUTION IS NOT SUPPORTED BY THE SERVER")
                              << ubxc::endl;
        }
        // The server can only veto splitting. When it agrees, the member keeps the value it had
        // before, so splitting is on only if both sides want it.
        if (!part.getSplitBatchCommands()) m_splitbatchcommands = false;
        else if (m_splitbatchcommands && detail != nullptr) *detail << "BATCH COMMAND SPLIT ENABLED" << ubxc::endl;
        if (detail != nullptr)
            *detail << "TRANSACTION STATUS DETECTED BY FLAGS AND FUNCTION CODE (READ TRANS)" << ubxc::endl;
        if (part.getBooleanOption(ConnectOption_FdaEnabled)) {
            m_fdaenabled = true;
            if (detail != nullptr) *detail << "FAST DATA ACCESS SUPPORTED" << ubxc::endl;
            // Table parameters are considered only once fast data access is granted; without it
            // the option is not even looked at.
            if (part.getItabParameterSupported()) {
                m_quibitabparameter = true;
                if (detail != nullptr) *detail << "QUIB ITAB AS PARAMETER SUPPORTED" << ubxc::endl;
            }
        }
        // Assigned in both directions, unlike the options handled by the table below, which can
        // only switch a member on.
        m_scrollableresultset = part.getBooleanOption(ConnectOption_ScrollableResultSet);
        if (detail != nullptr)
            *detail << (m_scrollableresultset ? "SCROLLABLE RESULT SET SUPPORTED"
                                              : "SCROLLABLE RESULT SET REJECTED BY SERVER")
                    << ubxc::endl;
        // Pairs an option with the member it switches on and its trace line. A further option of
        // this kind needs just one more row, provided its member is a std::atomic<bool>.
        struct Flag { ConnectOptionsEnum option; std::atomic<bool>* member; const char* line; };
        const Flag flags[] = {
            {ConnectOption_ClientInfoNullValueSupported, &m_clientinfo_nullvaluesupported,
             "SERVER CAN HANDLE NULL VALUES FOR CLIENT INFO"},
            {ConnectOption_NonTransactionalPrepare, &m_preparenontransactional, "PREPARE DOES NOT START TRANSACTION"},
            {ConnectOption_ImplicitLobStreaming, &m_implicitlobstreaming, "IMPLICIT LOB STREAMING SUPPORTED"},
        };
        for (const Flag& f : flags) {
            // An option the server did not grant leaves its member as it was; it is not set to
            // false.
            if (!part.getBooleanOption(f.option)) continue;
            *f.member = true;
            if (detail != nullptr) *detail << f.line << ubxc::endl;
        }
        if (part.getEndiannes() == 0) {
            m_isServerBigEndian = true;
            if (detail != nullptr) *detail << "SERVER IS BIG ENDIAN" << ubxc::endl;
        }
        m_cachedviewts = part.getBooleanOption(ConnectOption_CachedViewProperty);
        if (detail != nullptr)
            *detail << (m_cachedviewts ? "CACHED VIEW TIMESTAMPS SUPPORTED" : "CACHED VIEW TIMESTAMPS REJECTED BY SERVER")
                    << ubxc::endl;
        if (distribution != nullptr)
            *distribution << "DISTRIBUTION: " << ConnectProperties::DistributionModeToString(m_distributionmode)
                          << ubxc::endl;
    }
    // A data format above what the server's engine speaks cannot be used.
    if (const char* requested = m_properties.getProperty(PropertyKey::DataFormatSupport, nullptr)) {
        const unsigned n = static_cast<unsigned char>(std::strtol(requested, nullptr, 10));
        // Requests up to 2 pass whatever the engine speaks, and so does text that is not a number,
        // which strtol turns into 0. A request of 5 against an engine format of 4 fails. If the
        // option part was empty, the engine format is 0 and every request above 2 fails.
        if (n > 2 && n > engineFormat) {
            m_error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_WRONGDATAFORMAT_II, static_cast<int>(engineFormat),
                                    static_cast<int>(n));
            return call.result(KELDOR_NOT_OK);
        }
    }
    return call.result(KELDOR_OK);
}

// Compares the new mode with the current one, then brings the property and the member into line.
// The member has to be assigned last, because both tests work on the old value.
void Connection::updateDistributionMode(DistributionMode distributionMode, int numIndexServers, bool& forceReconnect) {
    TracedCall call(m_environment, "Connection::updateDistributionMode");
    if (ubxc::basic_ostream<char>* os = call.arguments())
        *os << "distributionMode=" << static_cast<int>(distributionMode) << ubxc::endl;
    const DistributionMode old = m_distributionmode;
    // Only a change in the lowest bit forces a reconnect, and only if the number of index servers
    // is not 1. Going from 0 to 1 gives 0 ^ 1 = 1, bit set, reconnect; going from 1 to 3 gives 1 ^
    // 3 = 2, bit clear, the connection stays.
    if (numIndexServers != 1 && ((old ^ distributionMode) & 1) != 0) {
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
            *os << "::UPDATE DISTRIBUTION MODE " << currenttime << " [" << static_cast<const void*>(this) << "]"
                << ubxc::endl
                << "CHANGED FROM " << ConnectProperties::DistributionModeToString(old) << " TO "
                << ConnectProperties::DistributionModeToString(distributionMode) << " WITH " << numIndexServers
                << " indexservers, FORCING RECONNECT" << ubxc::endl;
        }
        forceReconnect = true;
    }
    // An unchanged mode skips the lock and the rewrite of the property.
    if (distributionMode != old) {
        MutexScope status(m_runtime, m_status_lock);  // a cancel copies the properties
        m_properties.setProperty(PropertyKey::Distribution,
                                 ConnectProperties::DistributionModeToString(distributionMode), Ascii);
    }
    m_distributionmode = distributionMode;
}

// Takes the spatial switch from the argument but the session variables from m_properties, which
// therefore must be filled before the call. The variables are passed on to m_clientInfo under
// their names without the prefix.
void Connection::evaluateRequestedFeatures(const ConnectProperties& connectProperties) {
    m_spatialsupport = connectProperties.getBooleanProperty(PropertyKey::SpatialTypes, false);
    // Bound as a reference to the array so that sizeof yields its length including the terminator.
    // A plain pointer would make sizeof return the pointer size and break both uses below.
    constexpr auto& prefix = PropertyKey::SessionVariablePrefix;
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        // With a prefix of four characters sizeof is 5, so four characters are compared and the
        // variable name starts at offset 4. A key shorter than the prefix does not match.
        if (it->first.compare(0, sizeof prefix - 1, prefix) != 0) continue;
        const EncodedString& value = *it->second;
        // An empty value is handed over as a null pointer, not as an empty string. Its encoding is
        // then fixed to Ascii, as there are no bytes to examine.
        m_clientInfo.setProperty(it->first.c_str() + sizeof prefix - 1, value.isEmpty() ? nullptr : value.buffer(),
                                 value.isEmpty() ? Ascii : textEncodingOf(value));
    }
}

// Builds the answer from a copy of the connect properties overlaid with the negotiated state held
// in members. Without a connection the caller gets KELDOR_NOT_OK and just a few of the properties.
// The hold is declared outside the try block, so it lasts through the catch handler too.
KELDOR_Retcode Connection::getConnectionFeatures(ConnectProperties& properties) {
    RequestHold hold(*this);
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << "::GET CONNECTION FEATURES " << currenttime << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl;
    try {
        if (!m_physical_connections.isConnected()) {
            for (const char* key : {PropertyKey::CompleteArrayExecution, PropertyKey::CurrentUser,
                                    PropertyKey::DataFormatSupport, PropertyKey::Distribution,
                                    PropertyKey::LargeNumberOfParameterSupport, PropertyKey::Reconnect}) {
                // Copies the value together with its encoding. A property that was never set is
                // skipped, and whatever the caller's map holds under that key stays.
                if (const EncodedString* value = m_properties.getValue(key)) properties.setProperty(key, *value);
            }
            m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
            return KELDOR_NOT_OK;
        }
        // Replaces the content of the caller's map, so it has to come before all the settings
        // below, which override the requested values with the negotiated ones.
        properties = m_properties;
        properties.setProperty(PropertyKey::CompleteArrayExecution, "1", Ascii);
        properties.setProperty(PropertyKey::Distribution, "OFF", Ascii);
        setNumber(properties, PropertyKey::DataFormatSupport, m_dataformatversion);
        // Taken from the member because evaluateConnectOptions can switch distribution off without
        // updating the property copied above.
        properties.setProperty(PropertyKey::Distribution,
                               ConnectProperties::DistributionModeToString(m_distributionmode), Ascii);
        if (m_distribution_no_serversupport)
            properties.setProperty(PropertyKey::DistributionNoServerSupport, "1", Ascii);
        properties.setProperty(PropertyKey::DecimalPrecisionAsLength, "1", Ascii);
        properties.setProperty(PropertyKey::ExternalTrace, "1", Ascii);
        EncodedString server(allocator());
        // The server name comes from the anchor connection, whereas the connection ID further down
        // comes from the primary one. Either lookup may yield nothing and is tested before use.
        PhysicalConnectionPtr anchor = m_physical_connections.getConnection(m_physical_connections.getAnchorConnectionID());
        if (anchor && anchor->getLocation()) {
            // Copied under the location's lock: a topology update may rename it.
            Location::Names names(allocator());
            anchor->getLocation()->copyNames(names);
            server.set(names.host.c_str(), -3, Ascii);
            // The port is appended only if known: host "hosta" with port 30015 gives
            // "hosta:30015", with port 0 just "hosta".
            if (names.port != 0) {
                char port[20];
                std::snprintf(port, sizeof port, ":%d", names.port);
                server.append(port, -3);
            }
        } else {
            server.set("", 0, Ascii);
        }
        properties.setProperty(PropertyKey::CurrentlyConnectedServer, server);
        // Features written under an if like this one appear only when enabled; when disabled, the
        // key keeps whatever the copied properties had. Those written with setBooleanProperty are
        // set either way.
        if (m_quibvarcharmode) properties.setProperty(PropertyKey::QuibVarcharMode, "1", Ascii);
        if (m_splitbatchcommands) properties.setProperty(PropertyKey::SplitBatchCommands, "1", Ascii);
        static const char* const strategies[] = {"UNKNOWN", "FIRSTFIT", "ROUNDROBIN", "SELECTONE"};
        // Read once into a local, so the range check and the array index use the same value.
        // Anything outside 1 to 3 selects entry 0, "UNKNOWN".
        const int s = m_partitionselectionstrategy;
        properties.setProperty(PropertyKey::PartitionSelectStrategy, strategies[s >= 1 && s <= 3 ? s : 0], Ascii);
        if (m_fdaenabled) properties.setProperty(PropertyKey::FdaEnabled, "1", Ascii);
        if (m_quibitabparameter) properties.setProperty(PropertyKey::QuibItabParameter, "1", Ascii);
        PhysicalConnectionPtr primary = m_physical_connections.getConnection(getPrimaryConnection());
        setNumber(properties, PropertyKey::ConnectionId, primary ? primary->getServerConnectionID() : -1);
        properties.setBooleanProperty(PropertyKey::ScrollableResult, m_scrollableresultset);
        properties.setBooleanProperty(PropertyKey::NonTransactionalPrepare, m_preparenontransactional);
        properties.setBooleanProperty(PropertyKey::CachedViewTs, m_cachedviewts);
        properties.setBooleanProperty(PropertyKey::IgnoreTopology, m_ignoretopology);
        setNumber(properties, PropertyKey::IsolationLevel, m_isolationlevel);
        // Traced last so that the output shows the map exactly as the caller receives it.
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
            *os << "CONNECTION FEATURES: " << ubxc::endl << properties;
        return KELDOR_OK;
    } catch (const ubxc::bad_alloc&) {
        // Running out of memory becomes a return code instead of an exception. The caller's map
        // may be partly filled by then and should not be relied on.
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

}  // namespace KELDOR
