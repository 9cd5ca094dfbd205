// The environment: the root object an application creates over a runtime.
// It creates and releases connections, gives them the landscape they share
// and their session services, passes trace options to the runtime, and
// keeps the counters of released connections until the process profile
// collects them.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"

namespace KELDOR {

// An entry of a list of live connections whose counters an environment
// collects; the owner of the connections keeps the list. A plain list
// link with the connection it stands for.
struct ConnectionListItem : public ProfileListItem<ConnectionListItem> {
    explicit ConnectionListItem(Connection* c) : connection(c) {}
    Connection* connection;
};

// The counters of an environment, laid out like a connection's: 6 sizes and
// 28 counts, each added to one row of KELDOR_ProfileCountValues.
class EnvironmentProfile {
public:
    void resetCounters();
    // Adds the counters into counters[KELDOR_PROFILE_MAX], then resets them.
    void submitCounters(uint64_t* counters);
    // Moves the counters of the live connections in the connection list into these.
    void collectCounters();
    // Moves the counters of one connection into these.
    void collectCountersOf(ConnectionProfile& connection);

    void countEvent(ConnectionProfile::Counter c, unsigned n = 1) { m_counter_4[c] += n; }
    unsigned eventCount(ConnectionProfile::Counter c) const { return m_counter_4[c]; }
    // The live connections, kept by the environment's owner (null: none).
    void setConnectionList(ProfileList<ConnectionListItem>* connections) { m_connections = connections; }

private:
    ProfileList<ConnectionListItem>* m_connections = nullptr;
    uint64_t m_counter_8[ConnectionProfile::LARGE_COUNTER_COUNT] = {};
    unsigned m_counter_4[ConnectionProfile::COUNTER_COUNT] = {};
};

// Created and destroyed by one owner; several threads may ask it for
// connections when the owner serialises creation and release. It is listed
// in its runtime's environment list from construction to destruction.
class Environment : public TraceController,
                    public RuntimeItem,
                    public ProfileListItem<Environment>,
                    public EnvironmentProfile {
public:
    // `runtime` must outlive the environment.
    explicit Environment(Runtime* runtime);
    ~Environment() override;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // A connection allocated from usedAllocator; null when its construction
    // reports failure (nothing is kept then).
    Connection* getConnection(ubxc::allocator& usedAllocator);
    Connection* getConnection() { return getConnection(m_allocator); }
    // Keeps the connection's counters and destroys it.
    void releaseConnection(Connection* connection);

    bool traceError(int errorcode, Connection* connection) override;
    void setTraceOptions(const ConnectProperties& traceoptions);
    void getTraceOptions(ConnectProperties& traceoptions);

    LocationManager& getLocationManager() { return m_locationmanager; }

    // Sets the live connections (null: none) under the runtime's
    // environment-list lock, which Profile::collect holds while it walks
    // them: once this returns, no collect walks a list withdrawn here.
    void setConnectionList(ProfileList<ConnectionListItem>* connections);

private:
    // Opens the root call frame of the creating thread while it has no
    // open frame; closeCallStackRoot ends it.
    void openCallStackRoot();
    void closeCallStackRoot();

    CallStackInfo m_callstackroot;
    Execution::ThreadID m_creatingthread;
    LocationManager m_locationmanager;
    ChannelSessionServices m_services;
};

} // namespace KELDOR
