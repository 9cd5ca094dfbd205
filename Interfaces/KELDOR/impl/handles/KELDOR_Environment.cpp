// The exported environment handle: builds the environment over a runtime,
// creates and releases connection handles, and hands out the trace
// settings and the process-wide profile counters.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"

using KELDOR::handles::isNull;

namespace {
const char* const LibraryVersion = "libKELDORZRN 1.00.120.112.1538422909";
KELDOR_VersionIdRange SupportedFdaVersion = {0, 0, 0};

// Builds a T from allocator; null when that fails.
template <class T, class... Args>
T* make(ubxc::allocator& allocator, Args&&... args) noexcept {
    void* block = nullptr;
    try {
        block = allocator.allocate(sizeof(T));
        return new (block) T(static_cast<Args&&>(args)...);
    } catch (...) {
        if (block != nullptr) allocator.deallocate(block);
        return nullptr;
    }
}

template <class T>
void destroyObject(T* object, ubxc::allocator& allocator) {
    object->~T();
    allocator.deallocate(object);
}

// The environment behind a handle; null for a null handle and for one
// whose construction failed.
KELDOR::Environment* builtEnvironment(const KELDOR_Environment* handle) {
    if (isNull(handle) || handle->m_eitem == nullptr) return nullptr;
    return handle->m_eitem->environment();
}
} // namespace

KELDOR_Environment::KELDOR_Environment(KELDOR::Runtime* runtime) : m_eitem(nullptr) {
    if (runtime == nullptr) return;
    ubxc::allocator& allocator = runtime->global_allocator();
    KELDOR::Environment* environment = make<KELDOR::Environment>(allocator, runtime);
    if (environment == nullptr) return;
    m_eitem = make<KELDOR_EnvironmentItemStorage>(allocator, environment, runtime);
    if (m_eitem == nullptr) {
        destroyObject(environment, allocator);
        return;
    }
    environment->setConnectionList(&m_eitem->connectionList());
}

KELDOR_Environment::~KELDOR_Environment() {
    if (m_eitem == nullptr || m_eitem->environment() == nullptr) return;
    KELDOR::Environment* environment = m_eitem->environment();
    ubxc::allocator& allocator = environment->RuntimeItem::allocator();
    m_eitem->releaseAllConnections();
    environment->setConnectionList(nullptr);
    destroyObject(m_eitem, allocator);
    m_eitem = nullptr;
    destroyObject(environment, allocator);
}

KELDOR_Connection* KELDOR_Environment::createConnection() {
    KELDOR::Environment* built = builtEnvironment(this);
    if (built == nullptr) return nullptr;
    KELDOR::Environment& environment = *built;
    KELDOR::Connection* connection = nullptr;
    try {
        connection = m_eitem->newConnection();
    } catch (...) {
        return nullptr;
    }
    if (connection == nullptr) return nullptr;
    // The handle comes from the environment's allocator, so that a handle
    // left behind by the environment's destruction can still be freed there.
    KELDOR_Connection* handle = make<KELDOR_Connection>(environment.RuntimeItem::allocator(), connection);
    if (handle == nullptr || handle->m_citem == nullptr) {
        if (handle != nullptr) destroyObject(handle, environment.RuntimeItem::allocator());
        m_eitem->releaseConnection(connection);
        return nullptr;
    }
    connection->attachHandle(handle);
    m_eitem->append(*static_cast<KELDOR_ConnectionItemStorageForConnection*>(handle->m_citem));
    return handle;
}

void KELDOR_Environment::releaseConnection(KELDOR_Connection* connection) {
    KELDOR::Environment* environment = builtEnvironment(this);
    if (environment == nullptr) return;
    if (connection == nullptr || connection->m_citem == nullptr) return;
    auto* record = static_cast<KELDOR_ConnectionItemStorageForConnection*>(connection->m_citem);
    KELDOR::Connection* implementation = record->getConnection();
    // A connection of another environment is in that one's list, under
    // that one's mutex, and its memory is not this environment's: leave it
    // alone.
    if (implementation == nullptr || &implementation->getEnvironment() != environment) return;
    m_eitem->unlink(*record);
    destroyObject(connection, m_eitem->environment()->RuntimeItem::allocator());
    implementation->detachHandle();
    m_eitem->releaseConnection(implementation);
}

const char* KELDOR_Environment::getLibraryVersion() { return LibraryVersion; }

void KELDOR_Environment::setTracewriter(void (*callback)(const char* text, unsigned long long length)) {
    KELDOR::Environment* environment = builtEnvironment(this);
    if (environment == nullptr) return;
    environment->RuntimeItem::runtime().setExternalTracewriter(callback);
}

// A properties handle whose map could not be made has nothing to give or
// take: the settings stay as they are.
void KELDOR_Environment::getTraceOptions(KELDOR_ConnectProperties& options) {
    KELDOR::Environment* environment = builtEnvironment(this);
    if (environment == nullptr || isNull(&options) || options.m_prop == nullptr) return;
    try {
        environment->getTraceOptions(*options.m_prop);
    } catch (...) {
    }
}

void KELDOR_Environment::setTraceOptions(const KELDOR_ConnectProperties& options) {
    KELDOR::Environment* environment = builtEnvironment(this);
    if (environment == nullptr || isNull(&options) || options.m_prop == nullptr) return;
    try {
        environment->setTraceOptions(*options.m_prop);
    } catch (...) {
    }
}

void KELDOR_Environment::getSupportedFdaVersions(VersionIdRanges*& ranges) {
    // The ranges go into the caller's record; without one there is nowhere
    // to write them.
    if (ranges == nullptr) return;
    ranges->count = 1;
    ranges->versionIdRanges = &SupportedFdaVersion;
}

KELDOR_Profile* KELDOR_Environment::getProfile() {
    if (builtEnvironment(this) == nullptr) return nullptr;
    m_eitem->profileHandle().m_profile = &m_eitem->environment()->RuntimeItem::runtime().profile();
    return &m_eitem->profileHandle();
}

uint64_t KELDOR_Profile::getCounter(KELDOR_ProfileCountValues index) {
    if (isNull(this) || m_profile == nullptr || index < 0 || index >= KELDOR_PROFILE_MAX) return 0;
    return m_profile->getCounter(index);
}

void KELDOR_Profile::collectCounters() {
    if (isNull(this) || m_profile == nullptr) return;
    m_profile->collect();
}

void KELDOR_Profile::resetCounters() {
    if (isNull(this) || m_profile == nullptr) return;
    m_profile->reset();
}
