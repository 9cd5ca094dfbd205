// The base of every object that belongs to one connection: its own error
// object (with a lock from the connection's runtime), the owning connection,
// the allocator to allocate from, and the mark that a reconnect of the
// connection invalidated the object. Its checks are how public operations
// refuse to work on a closed or re-established session.
//
// An item is used by one thread at a time; only its error's published
// details are guarded.
#pragma once

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Encoding/ClientRetcode.hpp"

namespace KELDOR {

class Connection;
class ReadLOBHost;
class WriteLOBHost;

class ConnectionItem : public ErrorOwner {
public:
    // connection must not be null and its runtime part must be built.
    explicit ConnectionItem(Connection* connection);
    virtual ~ConnectionItem();
    ConnectionItem(const ConnectionItem&) = delete;
    ConnectionItem& operator=(const ConnectionItem&) = delete;

    // The objects that own this item's open LOBs; none here.
    virtual ReadLOBHost* getGetvalHost() { return nullptr; }
    virtual WriteLOBHost* getPutvalHost() { return nullptr; }
    // Marks the item invalidated by a reconnect of its connection.
    virtual void onReconnect() { m_reconnected = true; }

    Connection* getConnection() const { return m_connection; }
    ubxc::allocator* getAllocator() const { return m_allocator; }

    void clearError() const { m_error.clear(); }
    // KELDOR_OK while the connection has a connected session; else records
    // "Session not connected".
    KELDOR_Retcode assertOpen();
    // KELDOR_OK unless a reconnect invalidated the item; then records
    // "Session has been reconnected.". Neither checks that the connection
    // is open.
    KELDOR_Retcode assertOpenNotReconnected();
    KELDOR_Retcode assertNotReconnected() const;
    void clearReconnectState() { m_reconnected = false; }
    bool isReconnected() const { return m_reconnected; }

    // The error as the public interface reads it.
    Error& applicationCheckError() const;

    // What the item's error reaches of it: the item's allocator, the
    // connection's runtime and trace controller.
    ubxc::allocator& errorAllocator() const override { return *m_allocator; }
    Runtime& errorRuntime() const override;
    TraceController* errorTraceController() const override;
    Error& checkedError() const override { return applicationCheckError(); }

protected:
    // For the connection itself, whose runtime part is not built yet when
    // this base is.
    ConnectionItem(Connection* self, Runtime& runtime, ubxc::allocator& allocator);

    // Recording an error is not a change of the item's state.
    mutable Error m_error;
    Connection* m_connection;
    ubxc::allocator* m_allocator;
    bool m_reconnected;

private:
    KELDOR_Retcode checkReconnected(const char* scope, const char* method) const;
    ubxc::basic_ostream<char>* reconnectTraceStream() const;
};

// Where the trace of a connection and of its items goes: the connection's
// environment. Found by the call tracing's templates.
TraceController* traceControllerOf(const Connection* connection);
TraceController* traceControllerOf(const ConnectionItem* item);
TraceTarget traceTargetOf(const Connection* connection);
TraceTarget traceTargetOf(const ConnectionItem* item);

} // namespace KELDOR
