// The storage records behind the exported handles: what a handle needs
// beyond its one pointer (the library object it stands for, the small
// handles it hands out by address) and the lists through which an
// environment handle reaches its connection handles and a connection
// handle its statement handles.
#pragma once

#include "Interfaces/KELDOR/impl/environment/Environment.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"

namespace KELDOR::handles {
class StorageTesting;
}  // namespace KELDOR::handles

// The record of a handle of a connection's object; allocated from the
// item's allocator and destroyed through this base.
class KELDOR_ConnectionItemStorage {
public:
    explicit KELDOR_ConnectionItemStorage(KELDOR::ConnectionItem* item) : m_item(item) {}
    virtual ~KELDOR_ConnectionItemStorage() = default;
    KELDOR_ConnectionItemStorage(const KELDOR_ConnectionItemStorage&) = delete;
    KELDOR_ConnectionItemStorage& operator=(const KELDOR_ConnectionItemStorage&) = delete;

    // The library object the handle stands for; null without one.
    KELDOR::ConnectionItem* item() const { return m_item; }
    // The handles the handle hands out by address.
    KELDOR_ErrorHndl& errorHandle() { return m_error; }
    KELDOR_ClientInfo& clientInfoHandle() { return m_clientInfo; }

private:
    KELDOR::ConnectionItem* m_item;
    KELDOR_ClientInfo m_clientInfo;  // filled by getClientInfo()
    KELDOR_ErrorHndl m_error;        // pointed at the item's error by error()
};

// The record of a connection handle; its list links place it in its
// environment's connection list, along which the environment's profile
// collects the connection's counters. It owns the statement handles in its
// statement list, whose mutex (multi-threaded runtime only) is held only
// while links change.
class KELDOR_ConnectionItemStorageForConnection : public KELDOR_ConnectionItemStorage,
                                                  public KELDOR::ConnectionListItem {
public:
    KELDOR_ConnectionItemStorageForConnection(KELDOR::Connection* connection, KELDOR_Connection* self);
    // Releases every listed statement, then the list's mutex.
    ~KELDOR_ConnectionItemStorageForConnection() override;

    KELDOR::Connection* getConnection() const { return connection; }
    KELDOR_Connection* connectionHandle() const { return m_self; }

    void appendStatement(KELDOR_StatementStorage& record);
    void unlinkStatement(KELDOR_StatementStorage& record);
    // Destroys every listed statement handle, oldest first, and releases
    // its library statement.
    void releaseAllStatements();

private:
    friend class KELDOR::handles::StorageTesting;

    KELDOR_StatementList m_statements;
    KELDOR_Connection* m_self;

    // The oldest listed record, unlinked; null when the list is empty.
    KELDOR_StatementStorage* takeOldestStatement();
};

// The record of an environment handle, allocated from the runtime's global
// allocator. The connection list has a mutex only with the multi-threaded
// runtime; it is held only while links change. A second mutex (also only
// multi-threaded) serialises the environment's creation and release of
// connections, which the environment leaves to its owner; it is never
// taken while the list mutex is held.
class KELDOR_EnvironmentItemStorage {
public:
    KELDOR_EnvironmentItemStorage(KELDOR::Environment* environment, KELDOR::Runtime* runtime);
    ~KELDOR_EnvironmentItemStorage();
    KELDOR_EnvironmentItemStorage(const KELDOR_EnvironmentItemStorage&) = delete;
    KELDOR_EnvironmentItemStorage& operator=(const KELDOR_EnvironmentItemStorage&) = delete;

    // The environment's getConnection and releaseConnection, serialised.
    KELDOR::Connection* newConnection();
    void releaseConnection(KELDOR::Connection* connection);

    void append(KELDOR_ConnectionItemStorageForConnection& record);
    void unlink(KELDOR_ConnectionItemStorageForConnection& record);
    // Releases every listed connection, oldest first; their handles stay
    // with the application without storage.
    void releaseAllConnections();

    // The library environment; null without one.
    KELDOR::Environment* environment() const { return m_item; }
    // The list the library environment collects connection counters along.
    KELDOR::ProfileList<KELDOR::ConnectionListItem>& connectionList() { return m_connectionlist; }
    // The profile handle the environment handle hands out by address.
    KELDOR_Profile& profileHandle() { return m_profile; }

private:
    KELDOR::Environment* m_item;
    KELDOR::ProfileList<KELDOR::ConnectionListItem> m_connectionlist;
    KELDOR_Profile m_profile;
    void* m_lifecycle_lock = nullptr;

    // The oldest listed record, unlinked; null when the list is empty.
    KELDOR_ConnectionItemStorageForConnection* takeOldest();
};
