// The environment: connections created and released, trace options passed
// to the runtime, and its place in the runtime's environment list.
#include "Interfaces/KELDOR/impl/environment/Environment.hpp"

#include <new>

#include "ubx/base/new.hpp"

#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"

namespace KELDOR {

// Sets up tracing first and joins the runtime's environment list last. From the moment it is in
// that list, Profile::collect can reach it from another thread, so nothing may be left to
// initialise after the append.
Environment::Environment(Runtime* runtime)
    : TraceController(*runtime), RuntimeItem(*runtime, runtime->global_allocator()),
      m_creatingthread(runtime->getCurrentThreadID()), m_locationmanager(*runtime), m_services(*runtime) {
    // Comes before openCallStackRoot, which opens nothing while anyTraceEnabled() is false.
    runtime->updateTraceFlags(AnyTraceEnabled);
    openCallStackRoot();
    {
        // The frame has its own block so that the constructor's trace entry ends before the list
        // lock is taken.
        CallStackInfo frame;
        if (anyTraceEnabled()) trace_enter(static_cast<TraceController*>(this), frame, "Environment::Environment", 1);
    }
    Runtime::EnvironmentList& list = runtime->environments();
    MutexScope guard(*runtime, list.getLock());
    list.append(*this);
}

// Leaves in the reverse order: finalize, hand over the counters, leave the list, close the trace
// root. Running out of memory in finalize is swallowed, because an exception leaving a destructor
// ends the program and the remaining steps must still run.
Environment::~Environment() {
    try {
        finalize();
    } catch (const ubxc::bad_alloc&) {
        // Nothing to flush it with.
    }
    {
        Runtime::EnvironmentList& list = RuntimeItem::m_runtime.environments();
        MutexScope guard(RuntimeItem::m_runtime, list.getLock());
        // Under the lock Profile::collect also adds and resets them with.
        submitCounters(RuntimeItem::m_runtime.profile().counters());
        // Under the same hold of the lock as the submit above, so a collector finds the counts
        // either still in this environment or already in the runtime's totals, never in both or in
        // neither.
        list.remove(*this);
    }
    closeCallStackRoot();
}

void Environment::openCallStackRoot() {
    if (!anyTraceEnabled()) return;
    Runtime::TaskTraceContext* context = traceflags();
    // A thread without a trace context has nowhere to attach a root, and one with a current entry
    // is already inside a traced call, so a root is opened only at the bottom of the thread's call
    // stack.
    if (context == nullptr || context->currentEntry != nullptr) return;
    m_callstackroot.openRoot(context, RuntimeItem::m_runtime.getTraceContext());
}

void Environment::closeCallStackRoot() {
    // Only the creating thread's own context, while it lives, sees the
    // root's exit record; any other thread's context is not the root's, and
    // at exit the creating thread's context may be gone already.
    if (!m_callstackroot.isActive()) return;
    const bool creatingThread = RuntimeItem::m_runtime.getCurrentThreadID() == m_creatingthread;
    m_callstackroot.closeRoot(creatingThread ? traceflags() : nullptr);
}

// Returns a connection built in memory from usedAllocator, or null if the constructor reports
// failure through ok. An exception from the constructor is passed on after the block is freed. The
// result has to go back through releaseConnection, which destroys it and frees the block.
Connection* Environment::getConnection(ubxc::allocator& usedAllocator) {
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(static_cast<TraceController*>(this), frame, "Environment::getConnection", 1);
    }
    bool ok = true;
    // Stays outside the try: if the allocation itself throws, there is no block to give back.
    void* block = usedAllocator.allocate(sizeof(Connection));
    Connection* connection;
    try {
        connection = new (block) Connection(*this, RuntimeItem::m_runtime, usedAllocator, ok, &m_locationmanager, &m_services);
    } catch (...) {
        usedAllocator.deallocate(block);
        throw;
    }
    if (!ok) {
        // Here the constructor has finished, so the destructor must run before the block is freed.
        // In the catch above it must not, since the language has already destroyed the parts that
        // were built.
        connection->~Connection();
        usedAllocator.deallocate(block);
        connection = nullptr;
    }
    return trace_return(connection, holder, 1);
}

void Environment::releaseConnection(Connection* connection) {
    CallStackInfo frame;
    if (anyTraceEnabled()) trace_enter(static_cast<TraceController*>(this), frame, "Environment::releaseConnection", 1);
    if (connection == nullptr) return;
    {
        // Profile::collect reads and resets these counters under the
        // runtime's environment-list lock. The caller holds no connection
        // list lock here, so the order list lock, then connection list
        // lock that the collector keeps is not reversed.
        Runtime::EnvironmentList& list = RuntimeItem::m_runtime.environments();
        MutexScope guard(RuntimeItem::m_runtime, list.getLock());
        // Has to precede the destructor: the counts move into this environment's own counters and
        // so survive the connection until the next collect.
        collectCountersOf(*connection);
    }
    // Fetched before the destructor runs, because the connection is asked for its allocator and
    // cannot be asked once destroyed.
    ubxc::allocator& a = connection->RuntimeItem::allocator();
    connection->~Connection();
    a.deallocate(connection);
}

// Profile::collect follows this list pointer under the environment-list lock, so it is replaced
// under the same lock.
void Environment::setConnectionList(ProfileList<ConnectionListItem>* connections) {
    Runtime::EnvironmentList& list = RuntimeItem::m_runtime.environments();
    MutexScope guard(RuntimeItem::m_runtime, list.getLock());
    EnvironmentProfile::setConnectionList(connections);
}

// Returns whether the runtime acted on the error code. Only then can the trace settings have
// changed, so only then are the flags refreshed.
bool Environment::traceError(int errorcode, Connection*) {
    if (!RuntimeItem::m_runtime.traceError(errorcode)) return false;
    RuntimeItem::m_runtime.updateTraceFlags(AnyTraceEnabled);
    return true;
}

void Environment::setTraceOptions(const ConnectProperties& traceoptions) {
    PropertyMap map(m_allocator);
    for (const auto& entry : traceoptions) {
        const EncodedString* value = entry.second.get();
        // A property without a value is passed on as an empty string, so its key still reaches the
        // runtime and no null pointer does.
        map.setProperty(entry.first.c_str(), value != nullptr && value->buffer() != nullptr ? value->buffer() : "");
    }
    RuntimeItem::m_runtime.setTraceOptions(map);
    // Follows the new options, since flags refreshed before them would still reflect the old
    // settings.
    RuntimeItem::m_runtime.updateTraceFlags(AnyTraceEnabled);
}

void Environment::getTraceOptions(ConnectProperties& traceoptions) {
    PropertyMap map(m_allocator);
    RuntimeItem::m_runtime.getTraceOptions(map);
    // The whole answer first: one that finds no memory leaves the caller's
    // properties as they were, never a part of the settings.
    ConnectProperties answer(traceoptions.getAllocator());
    for (const auto& entry : map) answer.put(entry.first.c_str(), entry.second.c_str());
    traceoptions = answer;
}

// ---------------------------------------------------------------- counters

namespace {

// The row of KELDOR_ProfileCountValues each connection counter is added to.
constexpr KELDOR_ProfileCountValues LargeRows[ConnectionProfile::LARGE_COUNTER_COUNT] = {
    KELDOR_SENDSIZE, KELDOR_RECEIVESIZE, KELDOR_DATAREADSIZE, KELDOR_DATAWRITESIZE, KELDOR_LONGDATAREADSIZE,
    KELDOR_LONGDATAWRITESIZE};
// Position i must name the row for the connection's counter i. An entry left out would still
// compile: the last element would become zero, which is the ALLOCATECOUNT row, and the counters
// after the gap would be added to the wrong rows.
constexpr KELDOR_ProfileCountValues CountRows[ConnectionProfile::COUNTER_COUNT] = {
    KELDOR_CONNECTIONCOUNT,    KELDOR_COMMITCOUNT,          KELDOR_ROLLBACKCOUNT,
    KELDOR_SETISOLATIONCOUNT,  KELDOR_SENDCOUNT,            KELDOR_CANCELCOUNT,
    KELDOR_STATEMENTCOUNT,     KELDOR_PREPAREDSTATEMENTCOUNT, KELDOR_NOTSELECTFETCHOPTIMIZED,
    KELDOR_DROPPARSEIDCOUNT,   KELDOR_DROPCURSORCOUNT,      KELDOR_DROPLONGDESCCOUNT,
    KELDOR_PREPARECOUNT,       KELDOR_PARSEINFOHITCOUNT,    KELDOR_PARSINFOMISSCOUNT,
    KELDOR_PARSEAGAINCOUNT,    KELDOR_PARSEINFOSQUEEZECOUNT, KELDOR_EXECUTECOUNT,
    KELDOR_INSERTCOUNT,        KELDOR_UPDATECOUNT,          KELDOR_SELECTCOUNT,
    KELDOR_CALLDBPROCEDURECOUNT, KELDOR_DELETECOUNT,        KELDOR_FETCHCOUNT,
    KELDOR_SQLERRORCOUNT,      KELDOR_ROWNOTFOUNDCOUNT,     KELDOR_FETCHROWCOUNT,
    KELDOR_DISTRIBUTEDTRANSCOUNT};

} // namespace

void EnvironmentProfile::resetCounters() {
    for (auto& c : m_counter_8) c = 0;
    for (auto& c : m_counter_4) c = 0;
}

// Translates from the connection's counter order to the rows of KELDOR_ProfileCountValues, then
// clears. With 5 in m_counter_8[0], the KELDOR_SENDSIZE row grows by 5, and a second call adds 0.
// Callers hold the environment-list lock.
void EnvironmentProfile::submitCounters(uint64_t* counters) {
    for (int i = 0; i < ConnectionProfile::LARGE_COUNTER_COUNT; ++i) counters[LargeRows[i]] += m_counter_8[i];
    for (int i = 0; i < ConnectionProfile::COUNTER_COUNT; ++i) counters[CountRows[i]] += m_counter_4[i];
    resetCounters();
}

// Gathers from the connections that are still open; counts of released ones are already here
// through releaseConnection. Without a connection list there is nothing to visit, and those
// earlier counts stay for the next submit.
void EnvironmentProfile::collectCounters() {
    if (m_connections == nullptr) return;
    MutexScope guard(*m_connections->getRuntime(), m_connections->getLock());
    m_connections->forEach(
        [this](ConnectionListItem& item) {
            // Runs before the hand-over below, so that whatever the connection gathers here is
            // part of what it submits.
            item.connection->collectCounters();
            collectCountersOf(*item.connection);
        });
}

// The arrays keep the connection's own counter order at this stage; the mapping to profile rows
// happens only in EnvironmentProfile::submitCounters.
void EnvironmentProfile::collectCountersOf(ConnectionProfile& connection) {
    connection.submitCounters(m_counter_8, m_counter_4);
}

// Moves counts up in two steps, from the connections to their environment and from there into the
// totals. The environment-list lock is held throughout and each connection-list lock is taken
// inside it, an order that other code taking both has to keep.
void Profile::collect() {
    MutexScope guard(*m_environments->getRuntime(), m_environments->getLock());
    bool first = true;
    m_environments->forEach([&](Environment& environment) {
        // These two rows are absent from LargeRows and CountRows, so no environment adds to them.
        // They are cleared once per pass, and stay as they are when there is no environment at
        // all.
        if (first) {
            m_counter[KELDOR_ALLOCATECOUNT] = 0;
            m_counter[KELDOR_DEALLOCATECOUNT] = 0;
            first = false;
        }
        environment.collectCounters();
        environment.submitCounters(m_counter);
    });
}

void Profile::reset() {
    // One hold of the (re-entrant) lock over both steps: environments that
    // go hand their counts in under it, before or after the clearing.
    MutexScope guard(*m_environments->getRuntime(), m_environments->getLock());
    // Collecting first empties the counters of the environments and connections. If only the
    // totals were cleared, counts from before the reset would come back with the next collect.
    collect();
    for (auto& c : m_counter) c = 0;
}

// The names stand in the order of the enumeration, so a new value needs its name at the same
// position. An entry missing at the end would compile and yield a null pointer.
const char* profilecountvalues_tostr(KELDOR_ProfileCountValues value) {
    static const char* const names[KELDOR_PROFILE_MAX] = {
        "ALLOCATECOUNT",     "DEALLOCATECOUNT",        "CONNECTIONCOUNT",         "COMMITCOUNT",
        "ROLLBACKCOUNT",     "SETISOLATIONCOUNT",      "SENDCOUNT",               "SENDSIZE",
        "RECEIVESIZE",       "CANCELCOUNT",            "STATEMENTCOUNT",          "PREPAREDSTATEMENTCOUNT",
        "NOTSELECTFETCHOPTIMIZED", "DROPPARSEIDCOUNT", "DROPCURSORCOUNT",         "DROPLONGDESCCOUNT",
        "PREPARECOUNT",      "PARSEINFOHITCOUNT",      "PARSINFOMISSCOUNT",       "PARSEAGAINCOUNT",
        "PARSEINFOSQUEEZECOUNT", "EXECUTECOUNT",       "INSERTCOUNT",             "UPDATECOUNT",
        "SELECTCOUNT",       "CALLDBPROCEDURECOUNT",   "DELETECOUNT",             "FETCHCOUNT",
        "SQLERRORCOUNT",     "ROWNOTFOUNDCOUNT",       "FETCHROWCOUNT",           "DATAREADSIZE",
        "DATAWRITESIZE",     "LONGDATAREADSIZE",       "LONGDATAWRITESIZE",       "DISTRIBUTEDTRANSCOUNT"};
    // Converted to a signed int so that one test refuses values below zero as well as those from
    // KELDOR_PROFILE_MAX up.
    const int index = static_cast<int>(value);
    return index >= 0 && index < KELDOR_PROFILE_MAX ? names[index] : "UNKNOWN";
}

} // namespace KELDOR
