// Physical connection set: copy-on-write maps by id and by volume, the
// anchor session, and the operations over all sessions.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"

#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// Holds the runtime's lock object for one scope, also when an exception passes.
class Locked {
public:
    // The pointer is dereferenced without a test, so a guard may only be made once the set has its
    // lock object.
    explicit Locked(Runtime::Spinlock* lock) : m_lock(lock) { m_lock->lock(); }
    ~Locked() { m_lock->unlock(); }
    // A copied guard would unlock a second time for a single lock call, so copying is ruled out.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Runtime::Spinlock* m_lock;
};

}  // namespace

PhysicalConnectionSet::PhysicalConnectionSet(ErrorOwner* owner, ubxc::allocator& allocator)
    : m_owner(owner), m_allocator(allocator), m_spinlock(nullptr) {
    new (m_empty_connections, allocator) ConnectionMap(allocator);
    new (m_empty_connections_by_volume, allocator) VolumeMap(allocator);
    // Both published pointers start on the shared empty maps and are never null, which lets every
    // reader and writer dereference them without a test.
    m_connections = m_empty_connections;
    m_connections_by_volume = m_empty_connections_by_volume;
    m_spinlock = owner->errorRuntime().createSpinlock(allocator);
}

PhysicalConnectionSet::~PhysicalConnectionSet() {
    // closeAll needs the lock, so the lock object is deleted last. After breakAll the sessions are
    // not closed here; the set just drops its references to them.
    if (m_spinlock != nullptr) {
        if (!m_broken) closeAll();
        m_spinlock->deleteLock();
    }
}

void PhysicalConnectionSet::recreateSpinLock() {
    // The old lock is not taken first: at the fork it may have been held by a thread that does not
    // exist in the child, and then nobody would ever release it.
    if (m_spinlock != nullptr) m_spinlock = m_owner->errorRuntime().createSpinlock(m_allocator);
}

ubxc::smart_ptr<ConnectionMap> PhysicalConnectionSet::getConnectionsCopy(const ubxc::smart_ptr<ConnectionMap>& src) {
    ubxc::smart_ptr<ConnectionMap> copy;
    // Only the map is duplicated. Its entries are counted pointers, so the old and the new map
    // share the same session objects.
    new (copy, m_allocator) ConnectionMap(*src, m_allocator);
    return copy;
}

ubxc::smart_ptr<VolumeMap> PhysicalConnectionSet::getConnectionsByVolumeCopy(const ubxc::smart_ptr<VolumeMap>& src) {
    ubxc::smart_ptr<VolumeMap> copy;
    new (copy, m_allocator) VolumeMap(*src, m_allocator);
    return copy;
}

ubxc::smart_ptr<ConnectionMap> PhysicalConnectionSet::getConnectionsRef() const {
    // The returned pointer is copied before the guard is destroyed, so its count is raised under
    // the lock. The caller can then walk the map unlocked while writers publish newer ones.
    Locked guard(m_spinlock);
    return m_connections;
}

ubxc::smart_ptr<VolumeMap> PhysicalConnectionSet::volumeSnapshot() const {
    Locked guard(m_spinlock);
    return m_connections_by_volume;
}

void PhysicalConnectionSet::addConnection(const PhysicalConnectionPtr& connection) {
    // The lock is held from the copying to the publishing. If two writers copied the same map, the
    // one that published last would drop the other's change.
    Locked guard(m_spinlock);
    ubxc::smart_ptr<ConnectionMap> connections = getConnectionsCopy(m_connections);
    const ClientConnectionID id = connection->getClientConnectionID();
    auto existing = connections->find(id);
    // An id that is already present gets the new session in place of the old one.
    if (existing != connections->end()) existing->second = connection;
    else connections->insert(id, connection);
    ubxc::smart_ptr<VolumeMap> volumes = getConnectionsByVolumeCopy(m_connections_by_volume);
    const VolumeID v = connection->getVolumeID();
    auto previous = volumes->find(v);
    // A volume leads to one session, the latest. With session 1 on volume 7, adding session 2 on
    // volume 7 abandons session 1 and turns 7 -> 1 into 7 -> 2; session 1 stays in the map by id
    // and is still found there. UnknownVolume is handled like any other volume, so two sessions
    // without a learned volume displace each other too.
    if (previous != volumes->end()) {
        auto replaced = connections->find(previous->second);
        // The new session is already in the copy at this point, so adding the same session again
        // finds itself here; the pointer comparison keeps it from being abandoned.
        if (replaced != connections->end() && replaced->second.get() != connection.get())
            replaced->second->abandon();
        volumes->erase(previous);
    }
    volumes->insert(v, id);
    // Both fields change only after the two copies are complete, so an allocation failure further
    // up leaves both published maps as they were.
    m_connections = connections;
    m_connections_by_volume = volumes;
}

// The connection's distribution trace stream while its flag 0x400 is on.
ubxc::basic_ostream<char>* PhysicalConnectionSet::distributionStream() const {
    // The cheap global test comes first, so that an untraced call does not look up the owner's
    // trace target. Callers take a null result as trace off.
    if (!anyTraceEnabled()) return nullptr;
    const TraceTarget target = traceTargetOf(m_owner);
    if (target.flags == nullptr || (target.flags->flags & TRACE_DISTRIBUTION) == 0) return nullptr;
    return get_tracestream(m_owner, TRACE_DISTRIBUTION);
}

void PhysicalConnectionSet::addAnchorConnection(const PhysicalConnectionPtr& connection) {
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(m_owner, frame, "PhysicalConnectionSet::addAnchorConnection", TRACE_CALL);
    }
    // An existing anchor is only reported in the trace; the new one replaces it either way.
    if (ubxc::basic_ostream<char>* os = distributionStream()) {
        *os << (m_anchor_connection != 0 ? "INTERNAL ERROR: ADDING ANCHOR CONNECTION; REPLACING EXISTING ANCHOR!"
                                         : "ADDING ANCHOR CONNECTION")
            << ubxc::endl;
    }
    // Added first: a set that ran out of memory keeps its old anchor
    // rather than naming a session it does not hold.
    addConnection(connection);
    m_anchor_connection = connection->getClientConnectionID();
    m_anchor_volume = connection->getVolumeID();
}

void PhysicalConnectionSet::removeConnection(ClientConnectionID id) {
    Locked guard(m_spinlock);
    // An unknown id returns before the map is copied, so it costs no allocation.
    if (m_connections->find(id) == m_connections->end()) return;
    ubxc::smart_ptr<ConnectionMap> connections = getConnectionsCopy(m_connections);
    connections->erase(id);
    // The volume map and the anchor fields are left alone. They may go on naming the removed id,
    // which is why getConnectionByVolumeID checks its result against the map by id.
    m_connections = connections;
}

// Publishes the empty maps built with the set: a close that finds no memory
// still empties the set, so that no closed session answers for it.
void PhysicalConnectionSet::clearAllConnectionCollections() {
    Locked guard(m_spinlock);
    m_connections_by_volume = m_empty_connections_by_volume;
    m_connections = m_empty_connections;
}

void PhysicalConnectionSet::closeAll() {
    Locked guard(m_spinlock);
    m_anchor_connection = 0;
    m_anchor_volume = UnknownVolume;
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(m_owner, frame, "PhysicalConnectionSet::closeAll", TRACE_CALL);
        if (ubxc::basic_ostream<char>* os = distributionStream()) {
            internal::trace_ts now;
            internal::settrace_ts(now);
            *os << "::CLOSE ALL PHYSICAL CONNECTIONS " << now << ubxc::endl;
        }
    }
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    // Each session is closed while still listed; the empty maps are published after the walk.
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it) {
        // With an external trace writer this line is written whatever the flags.
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(m_owner, TRACE_DISTRIBUTION))
            *os << "CLOSING SERVER CONNECTION ID: " << it->second->getServerConnectionID() << ubxc::endl;
        it->second->close();
    }
    clearAllConnectionCollections();
}

void PhysicalConnectionSet::breakAll() {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    // The calls run on a snapshot without the set's lock, and entries without a session are
    // skipped. The sessions stay in the maps, but m_broken stops the destructor from closing them.
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it)
        if (it->second->hasSession()) it->second->breakConnection();
    m_broken = true;
}

PhysicalConnectionPtr PhysicalConnectionSet::getConnection(ClientConnectionID id) {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    auto it = snapshot->find(id);
    // An unknown id gives a null pointer. A found session is returned counted, so it outlives its
    // removal from the set for as long as the caller holds it.
    return it == snapshot->end() ? PhysicalConnectionPtr() : it->second;
}

bool PhysicalConnectionSet::isValid(ClientConnectionID id) const {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    auto it = snapshot->find(id);
    // An abandoned session still counts as valid; only a missing entry or a null pointer does not.
    return it != snapshot->end() && it->second;
}

VolumeID PhysicalConnectionSet::getVolumeID(ClientConnectionID id) const {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    auto it = snapshot->find(id);
    return it == snapshot->end() || !it->second ? UnknownVolume : it->second->getVolumeID();
}

ClientConnectionID PhysicalConnectionSet::getConnectionByVolumeID(VolumeID volume) const {
    ubxc::smart_ptr<ConnectionMap> connections = getConnectionsRef();
    ubxc::smart_ptr<VolumeMap> volumes = volumeSnapshot();
    auto it = volumes->find(volume);
    // The two snapshots are taken under separate locks, and removeConnection leaves volume entries
    // behind. If volume 7 leads to id 2 but id 2 is not in the first snapshot, the answer is 0,
    // meaning no connection.
    if (it == volumes->end() || connections->find(it->second) == connections->end()) return 0;
    return it->second;
}

ClientConnectionID PhysicalConnectionSet::getFirstAvailableConnection() {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it)
        if (!it->second->isAbandoned()) return it->first;
    return 0;
}

void PhysicalConnectionSet::getClientConnectionIDs(ClientConnectionIDSet& ids) {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    // The ids are added to what the caller's set already holds; it is not cleared first.
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it) ids.insert(it->first);
}

size_t PhysicalConnectionSet::getPacketSize() const {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    // The first session in map order speaks for the whole set, and an empty set answers 1048576.
    return snapshot->empty() ? DefaultPacketSize : snapshot->begin()->second->getPacketSize();
}

bool PhysicalConnectionSet::isConnected() const {
    // Asked on every value a result set reads: the short walk runs under
    // the lock instead of on a counted snapshot, which would cost two
    // atomic reference count changes per call.
    Locked guard(m_spinlock);
    for (auto it = m_connections->begin(); it != m_connections->end(); ++it)
        if (it->second->hasSession()) return true;
    return false;
}

void PhysicalConnectionSet::getAnchorConnectionLocationString(EncodedString& s) {
    PhysicalConnectionPtr anchor = getConnection(m_anchor_connection);
    // Without an anchor, or once it has been removed, the lookup gives null and the caller's
    // string stays unchanged.
    if (anchor && anchor->getLocation()) anchor->getLocation()->getPrimaryLocationString(s);
}

void PhysicalConnectionSet::signalChangeOfClientInfo() {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    // This marks the sessions present in the snapshot; one added afterwards is not marked by this
    // call.
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it) it->second->m_sendClientInfo = true;
}

void PhysicalConnectionSet::signalChangeOfPrimarySession() {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it) it->second->m_sendPrimaryChangedMessage = true;
}

void PhysicalConnectionSet::distTrace(ubxc::basic_ostream<char>& os) {
    ubxc::smart_ptr<ConnectionMap> snapshot = getConnectionsRef();
    os << " PHYSICAL CONNECTION SET TRACE" << ubxc::endl;
    os << "  ANCHOR CONNECTION ID: " << m_anchor_connection << ubxc::endl;
    os << "  ANCHOR VOLUME ID    : " << m_anchor_volume << ubxc::endl;
    // The count and the sessions listed below come from one snapshot, so they agree even while a
    // writer changes the set.
    os << "  # PHYSICAL CONNS    : " << static_cast<unsigned long>(snapshot->size()) << ubxc::endl;
    for (auto it = snapshot->begin(); it != snapshot->end(); ++it) {
        os << "  ------" << ubxc::endl;
        it->second->sqlTrace(os);
    }
}

}  // namespace KELDOR
