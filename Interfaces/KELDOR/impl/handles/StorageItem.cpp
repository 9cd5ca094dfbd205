// The environment handle's record: its connection list and the release of
// all connections it still lists.
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/runtime/LockedProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"

// Keeps an environment's connections in a list and creates and releases them through the library
// environment. Creating or releasing a connection runs under the lifecycle mutex, while list
// changes go through the locked list helpers, so the two locks are taken separately. Teardown
// drains the list one record at a time.
KELDOR_EnvironmentItemStorage::KELDOR_EnvironmentItemStorage(KELDOR::Environment* environment,
                                                             KELDOR::Runtime* runtime)
    : m_item(environment), m_connectionlist(runtime) {
    if (runtime->getConcurrencyModel() == KELDOR::Runtime::CONCURRENCY_MULTI_THREADED) {
        KELDOR::createListLock(m_connectionlist, runtime->global_allocator());
        try {
            runtime->createMutex(m_lifecycle_lock, runtime->global_allocator());
        } catch (...) {
            // No destructor runs for a record that is not made.
            KELDOR::dismantleLocked(m_connectionlist, runtime->global_allocator());
            throw;
        }
    }
}

// Releases no connections itself; that is left to releaseAllConnections().
KELDOR_EnvironmentItemStorage::~KELDOR_EnvironmentItemStorage() {
    KELDOR::Runtime& runtime = *m_connectionlist.getRuntime();
    KELDOR::dismantleLocked(m_connectionlist, runtime.global_allocator());
    // The lifecycle mutex stays null unless the runtime is multi-threaded.
    if (m_lifecycle_lock != nullptr) runtime.destroyMutex(m_lifecycle_lock, runtime.global_allocator());
}

KELDOR::Connection* KELDOR_EnvironmentItemStorage::newConnection() {
    KELDOR::MutexScope guard(*m_connectionlist.getRuntime(), m_lifecycle_lock);
    return m_item->getConnection();
}

void KELDOR_EnvironmentItemStorage::releaseConnection(KELDOR::Connection* connection) {
    KELDOR::MutexScope guard(*m_connectionlist.getRuntime(), m_lifecycle_lock);
    m_item->releaseConnection(connection);
}

void KELDOR_EnvironmentItemStorage::append(KELDOR_ConnectionItemStorageForConnection& record) {
    KELDOR::appendLocked(m_connectionlist, record);
}

void KELDOR_EnvironmentItemStorage::unlink(KELDOR_ConnectionItemStorageForConnection& record) {
    KELDOR::removeLocked(m_connectionlist, record);
}

KELDOR_ConnectionItemStorageForConnection* KELDOR_EnvironmentItemStorage::takeOldest() {
    // The list is typed by the base item; the downcast holds because append() admits only
    // connection records.
    return static_cast<KELDOR_ConnectionItemStorageForConnection*>(KELDOR::takeFirstLocked(m_connectionlist));
}

void KELDOR_EnvironmentItemStorage::releaseAllConnections() {
    // Without an environment, releaseConnection() would call through a null pointer.
    if (m_item == nullptr) return;
    // The list mutex is not held while a connection is destroyed.
    while (KELDOR_ConnectionItemStorageForConnection* record = takeOldest()) {
        // The record is already unlinked, so skipping it still moves the loop on.
        if (record->item() == nullptr) continue;
        // Connection and handle are read out first, because the record goes with the handle's
        // storage below.
        KELDOR::Connection* connection = record->getConnection();
        KELDOR_Connection* handle = record->connectionHandle();
        KELDOR::handles::destroyStorage(*handle);
        connection->detachHandle();
        // Takes the lifecycle mutex anew for each connection, so other threads can create or
        // release connections between rounds.
        releaseConnection(connection);
    }
}
