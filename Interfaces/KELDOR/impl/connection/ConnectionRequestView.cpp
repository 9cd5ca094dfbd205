// The connection as its request packets see it: the physical sessions to
// address, the statement context to echo and the client info to send.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

SessionEndpoint PhysicalConnection::endpoint(ubxc::basic_string<char>& hostStorage) const {
    SessionEndpoint e;
    e.serverConnectionId = m_server_connection_id;
    e.sessionId = m_sessionid;
    if (m_location) {
        Location::Names names(hostStorage.get_allocator());
        m_location->copyNames(names);
        hostStorage.assign(names.host.c_str(), names.host.size());
        e.host = hostStorage.c_str();
        e.hostLength = static_cast<unsigned>(hostStorage.size());
        e.port = names.port;
    }
    return e;
}

PhysicalSession* Connection::findSession(int clientConnectionId) {
    // The set keeps the physical connection alive while the request is
    // built; it is only removed by reconnect and close, which do not run
    // while this connection builds a request.
    return m_physical_connections.getConnection(clientConnectionId).get();
}

std::size_t Connection::clientInfoCount() {
    ConnectionItem::clearError();
    m_clientInfo.snapshot(m_clientinfo_names, m_clientinfo_values);
    return m_clientinfo_names.size();
}

ClientInfoEntry Connection::clientInfoAt(std::size_t index) const {
    ClientInfoEntry entry;
    if (index < m_clientinfo_names.size()) {
        entry.name = m_clientinfo_names[index].get();
        entry.value = m_clientinfo_values[index].get();
    }
    return entry;
}

bool Connection::distributionTraceOn() const { return get_tracestream(this, TRACE_SQL) != nullptr; }

void Connection::traceDistribution(const char* line) {
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) *os << line << ubxc::endl;
}

void Connection::runTraced(const char* scope, TracedStep step, void* context) {
    TracedCall call(m_environment, scope);
    step(context);
}

}  // namespace KELDOR
