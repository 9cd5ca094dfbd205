// The runtime side of a connection-owned object, and the connection as far
// as its items need it today: its runtime, allocator, trace controller and
// whether it has a connected session. The connection's own work (connect
// properties, sessions, requests, transactions) joins it as it is built.
#pragma once

#include "Interfaces/KELDOR/impl/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/Runtime.hpp"
#include "Interfaces/KELDOR/impl/TraceController.hpp"

namespace KELDOR {

class TraceController;

// An object that allocates from, and reaches services through, a runtime.
class RuntimeItem {
public:
    RuntimeItem(Runtime& runtime, ubxc::allocator& allocator) : m_runtime(runtime), m_allocator(allocator) {}
    Runtime& runtime() const { return m_runtime; }
    ubxc::allocator& allocator() const { return m_allocator; }

protected:
    Runtime& m_runtime;
    ubxc::allocator& m_allocator;
};

class Connection : public ConnectionItem, public RuntimeItem {
public:
    // environment is the trace controller through which the connection and
    // its items reach the trace settings; it must outlive the connection.
    Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator)
        : ConnectionItem(this, runtime, allocator), RuntimeItem(runtime, allocator), m_environment(environment) {}

    TraceController& getEnvironment() const { return m_environment; }
    // Whether the connection has a connected session.
    virtual bool isConnected() const { return false; }

protected:
    TraceController& m_environment;
};

} // namespace KELDOR
