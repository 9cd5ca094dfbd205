// The connection object: construction, reset, release, destruction, the
// error entry points and the profile counters.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

#include <chrono>
#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Sets up, resets and tears down a connection, and keeps its event counters. The public
// constructors delegate to the MembersOnly constructor, which leaves the lock pointers null, and
// then run construct, which creates the locks and calls init for the starting state. kill breaks
// the sessions and runs init again; release closes them and leaves the logon data in place. The
// destructor ends the sessions before it destroys the locks, skipping those construct never
// created. The table below is indexed by isolation level, so levels 0 and 1 both give READ
// COMMITTED.
const char* const Connection::isolationLevels[IsolationLevelCount] = {"READ COMMITTED", "READ COMMITTED",
                                                                     "REPEATABLE READ", "SERIALIZABLE"};

void ConnectionProfile::resetCounters() {
    for (auto& c : m_counter_8) c = 0;
    for (auto& c : m_counter_4) c = 0;
}

// exchange(0) reads and zeroes a counter in one step, so an event another thread counts meanwhile
// lands in this submission or stays for the next. With a counter at 5 and counts[i] at 2,
// counts[i] becomes 7 and the counter 0.
void ConnectionProfile::submitCounters(uint64_t* large, unsigned* counts) {
    for (int i = 0; i < LARGE_COUNTER_COUNT; ++i) large[i] += m_counter_8[i].exchange(0);
    for (int i = 0; i < COUNTER_COUNT; ++i) counts[i] += m_counter_4[i].exchange(0);
}

// The counterpart of submitCounters: both arrays must be in enum order and hold
// LARGE_COUNTER_COUNT and COUNTER_COUNT entries, since the loops read that many.
void ConnectionProfile::addCounters(const uint64_t* large, const unsigned* counts) {
    for (int i = 0; i < LARGE_COUNTER_COUNT; ++i) m_counter_8[i] += large[i];
    for (int i = 0; i < COUNTER_COUNT; ++i) m_counter_4[i] += counts[i];
}

Connection::Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator,
                       LocationManager* locations, SessionServices* services, MembersOnly)
    : ConnectionItem(this, runtime, allocator), RuntimeItem(runtime, allocator), m_environment(environment),
      m_locationmanager(locations), m_services(services), m_physical_connections(this, allocator),
      m_properties(allocator), m_clientInfo(allocator, m_physical_connections), m_SID(allocator),
      m_hostname(allocator), m_currentlocation(allocator), m_databasename(allocator), m_username(allocator),
      m_password(allocator), m_connecturi(allocator), m_currentschema(allocator),
      m_cursorprefix("SQLCURS_", KELDOR_StringEncodingType::Ascii, allocator), m_statementcontext(allocator),
      m_transaction(allocator), m_statementpile(allocator), m_keepalive_results(allocator), m_lastcommerr(allocator), m_ignored_server_warnings(allocator) {}

Connection::Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator, bool& ok,
                       LocationManager* locations, SessionServices* services)
    : Connection(environment, runtime, allocator, locations, services, MembersOnly{}) {
    // ok is read as well as written: it must be true on entry, or construct returns before it
    // creates any lock.
    construct(ok, "Connection::Connection", true);
}

Connection::Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator)
    : Connection(environment, runtime, allocator, nullptr, nullptr, MembersOnly{}) {
    bool ok = true;
    construct(ok, "Connection::Connection", true);
}

Connection::Connection(const Connection* other, bool& ok)
    : Connection(other->m_environment, other->runtime(), other->allocator(), other->m_locationmanager,
                 other->m_services, MembersOnly{}) {
    // Must come before the copies below: construct runs init, whose resetSettings would put the
    // system index back to 0 and the distribution mode to off. The false keeps a clone out of the
    // connection count.
    construct(ok, "Connection::Connection(clone)", false);
    m_systemindex = other->m_systemindex.load();
    m_distributionmode = other->m_distributionmode.load();
    m_distribute_update_statements = other->m_distribute_update_statements.load();
    m_distribution_no_serversupport = other->m_distribution_no_serversupport.load();
}

void Connection::construct(bool& ok, const char* traceName, bool countConnection) {
    TracedCall call(m_environment, traceName);
    if (!ok) return;
    // A connection that could not be built says why, whichever of its
    // objects found no memory.
    m_executing_connection_lock = m_runtime.createSpinlock(allocator());
    if (m_executing_connection_lock == nullptr) {
        m_error.addMemoryAllocationFailed(1);
        ok = false;
        return;
    }
    // Needs m_executing_connection_lock, which init takes to reset the executing connection; hence
    // that spinlock is created ahead of the other locks.
    init(true, true, true);
    m_rng.sRand(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()));
    const bool mutexesCreated = createMutexObjects();  // records its own shortage
    m_spinlock = m_runtime.createSpinlock(allocator());
    m_keptAliveLOBs = newKeptAliveLOBs(*this);
    ok = mutexesCreated && m_spinlock != nullptr && m_keptAliveLOBs != nullptr;
    // createMutexObjects has already recorded its own failure, so this adds an error only when the
    // mutexes exist but the spinlock or the LOB object does not. Either way one shortage is
    // recorded once.
    if (mutexesCreated && !ok) m_error.addMemoryAllocationFailed(1);
    if (ok && countConnection) countEvent(CONNECTIONCOUNT_ENV);
}

bool Connection::createMutexObjects() {
    void** handles[] = {&m_sqlaexecute_lock, &m_status_lock, &m_packetcache_lock, &m_serialize_conn,
                        &m_statementpile_lock};
    // Stops at the first failure. If the third mutex cannot be created, the first two stay for the
    // destructor to destroy, and the remaining handles are still null.
    for (void** handle : handles) {
        m_runtime.createMutex(*handle, allocator());
        if (*handle == nullptr) {
            m_error.addMemoryAllocationFailed(1);
            return false;
        }
    }
    return true;
}

Connection::~Connection() {
    {
        TracedCall call(m_environment, "Connection::~Connection");
        if (m_physical_connections.isConnected()) {
            // A close that runs out of memory (for the request that ends the
            // transaction, or the client info it carries) leaves the sessions
            // to breakAll below: the destructor lets no exception out. Both
            // the library's and the C++ runtime's shortage are std::bad_alloc.
            try {
                // doCommit is false, so destroying a connected connection does not ask for its
                // open transaction to be committed.
                close(false, false, false);
            } catch (const std::bad_alloc&) {
            }
        } else {
            clearError();
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
                *os << ubxc::endl
                    << "::RELEASE CONNECTION " << currenttime << " [" << static_cast<const void*>(this) << "]"
                    << ubxc::endl;
            }
        }
        // Runs on both paths, after a close that succeeded, one that ran out of memory, and when
        // nothing was connected.
        m_physical_connections.breakAll();
    }
    m_executing_connection.reset();
    // Done while the mutexes still exist, because the status mutex guards these LOBs. The pointer
    // is null if construct gave up early.
    destroyKeptAliveLOBs(*this, m_keptAliveLOBs);
    for (void** handle : {&m_sqlaexecute_lock, &m_status_lock, &m_packetcache_lock, &m_serialize_conn,
                          &m_statementpile_lock}) {
        if (*handle != nullptr) m_runtime.destroyMutex(*handle, allocator());
    }
    // The exchange takes the buffer out of the member, so it has one owner when it is freed.
    if (void* packet = m_cachedpacket.exchange(nullptr)) allocator().deallocate(packet);
    if (m_spinlock != nullptr) m_spinlock->deleteLock();
    if (m_executing_connection_lock != nullptr) m_executing_connection_lock->deleteLock();
}

// With resetConnectData false the logon data, properties and evaluated settings survive, and only
// the running state is reset. The first flag is unused.
void Connection::init(bool, bool resetConnectData, bool endTransaction) {
    if (resetConnectData) {
        MutexScope status(m_runtime, m_status_lock);  // a cancel copies the logon data
        for (EncodedString* s : {&m_SID, &m_hostname, &m_databasename, &m_password, &m_username, &m_connecturi,
                                 &m_currentschema, &m_currentlocation})
            s->clear(KELDOR_StringEncodingType::Ascii);
        m_properties.clear();
        m_clientInfo.clear();
        m_connecttimeout = m_nodeconnecttimeout = m_communicationtimeout = 0;
        m_connection_reconnecting = false;
        m_ignored_server_warnings.clear();
        m_requestedisolation = 1;
        // A reconnect evaluates the settings again to what they are: it
        // keeps them meanwhile, for the calls of the other threads.
        resetSettings();
    }
    m_accumulate_parseids = true;
    m_cancellationpoint = false;
    m_connection_closing = false;
    {
        // The executing connection is shared with other threads, so even dropping the reference
        // needs the spinlock.
        SpinlockScope guard(m_executing_connection_lock);
        m_executing_connection.reset();
    }
    // The requested level is reset only with the connect data. After a request for level 3, init
    // without that reset leaves this at 1 and m_requestedisolation at 3, so the asked level is not
    // forgotten.
    m_isolationlevel = 1;
    m_cancelWithDisconnect = false;
    if (endTransaction) m_transaction.end();
    if (void* packet = m_cachedpacket.exchange(nullptr)) allocator().deallocate(packet);
}

// Each setting is stored separately and without a lock, so a thread reading during the reset can
// see some old and some new values.
void Connection::resetSettings() {
    m_emptyTimestampIsNull = true;
    m_autocommit = false;
    m_ddlautocommit = true;
    m_preparenontransactional = false;
    m_implicitlobstreaming = false;
    m_reconnect = m_7bitascii = m_chopblanks_input = m_spaceoption = false;
    m_simulate_nodatafound = true;
    m_chopblanks = m_quibtimeformat = m_decfloatscale = m_mapdatatypes = m_disablequibtime = false;
    m_quibvarcharmode = m_ignoreunknownparts = false;
    m_splitbatchcommands = true;
    m_quibitabparameter = m_fdaenabled = false;
    m_decimalseparator = '.';
    m_splitbatchthreshold = 0;
    m_partitionselectionstrategy = STRATEGY_SELECTONE;
    m_client_sqlmode = KELDOR_INTERNAL;
    m_dataformatversion = 1;
    m_maxNumberOfRecordsInBatch = 0x7FFF;
    m_systemindex = 0;
    m_distributionmode = Communication::Protocol::DistributionMode_Off;
    m_distribution_no_serversupport = false;
    m_kernelversion = 0;
    m_scrollableresultset = m_clientinfo_nullvaluesupported = m_isassociatedwithconnection = false;
}

KELDOR_Retcode Connection::release(bool, bool forReconnect) {
    TracedCall call(m_environment, "Connection::release");
    m_physical_connections.closeAll();
    // The session cookie outlives the closed sessions only when a reconnect is to follow.
    if (!forReconnect) m_sessioncookie.clear();
    return call.result(KELDOR_OK);
}

// Unlike release, this also wipes the logon data and settings, so a new session needs the full
// connect data again.
void Connection::kill() {
    m_physical_connections.breakAll();
    init(true, true, true);
}

void Connection::setError(const Error& error) {
    MutexScope guard(m_runtime, m_status_lock);
    m_error.assign(error);
}

void Connection::clearError() const {
    MutexScope guard(m_runtime, m_serialize_conn);
    // The qualified name calls the base class version; unqualified, the method would call itself
    // without end.
    ConnectionItem::clearError();
}

void Connection::offerTableTypeCache(void* cache) {
    MutexScope serialize(m_runtime, m_serialize_conn);
    // Test and store share one hold of the mutex, so of two threads offering at once only one
    // succeeds. The destructor does not free the cache.
    if (m_TableTypeCache == nullptr) m_TableTypeCache = cache;
}

void* Connection::getTableTypeCache() {
    MutexScope serialize(m_runtime, m_serialize_conn);
    return m_TableTypeCache;
}

bool Connection::isSessionContextHandlingNecessary() const {
    // The comparison relies on the numeric order of the DistributionMode values, so a new mode's
    // position decides whether it counts here.
    return m_isassociatedwithconnection || m_distributionmode > Communication::Protocol::DistributionMode_Connection;
}

ReplyErrorSettings Connection::replyErrorSettings() const {
    ReplyErrorSettings settings;
    // The pointer is borrowed from the vector and holds only until the list changes, for instance
    // when init clears it. An empty list gives null, as it has no element 0 to point at.
    settings.ignoredWarnings = m_ignored_server_warnings.empty() ? nullptr : &m_ignored_server_warnings[0];
    settings.ignoredWarningCount = m_ignored_server_warnings.size();
    settings.sendSqlInCESU8 = m_sendSqlInCESU8;
    return settings;
}

}  // namespace KELDOR
