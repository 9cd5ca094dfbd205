// The members of a logical connection, and the public calls, that the
// connection-state sweep leaves out, each with its reason.
#include "ConnectionStateRows.hpp"

namespace keldor::test::state {

// Names are spelled as connectionMembers builds them: the path to the object, the declaring class
// with "::" when it is a base, then the member. The qualifier keeps
// Connection.ConnectionItem::m_allocator and Connection.RuntimeItem::m_allocator apart, which
// would otherwise be one name, and the walk drops a name it has already seen.
std::vector<ConnectionExclusion> connectionExclusions() {
    std::vector<ConnectionExclusion> out;
    const char* construction =
        "set when the object is built, before any other thread can reach it, and never written again: the "
        "allocator, runtime, environment and services it works with, and the objects it owns or belongs to";
    // Leaving out a pointer does not leave out what it points to. The walk lists m_keptAliveLOBs
    // and then goes on through "->", so m_keptAliveLOBs->m_connection needs an entry of its own,
    // and LOBHost::m_lobs behind the same pointer stays with the rows. "[]->" stands for each
    // session in m_connections.
    for (const char* member :
         {"Connection.ConnectionItem::m_allocator", "Connection.ConnectionItem::m_connection",
          "Connection.ConnectionItem::m_error.m_allocator", "Connection.RuntimeItem::m_allocator",
          "Connection.RuntimeItem::m_runtime", "Connection.m_environment", "Connection.m_locationmanager",
          "Connection.m_services", "Connection.m_keptAliveLOBs", "Connection.m_keptAliveLOBs->m_connection",
          "Connection.m_physical_connections.m_allocator", "Connection.m_physical_connections.m_owner",
          "Connection.m_properties.m_allocator", "Connection.m_clientInfo.ConnectProperties::m_allocator",
          "Connection.m_clientInfo.m_physicalConns", "Connection.m_statementcontext.m_allocator",
          "Connection.m_transaction.m_allocator",
          "Connection.m_physical_connections.m_connections[]->RuntimeItem::m_allocator",
          "Connection.m_physical_connections.m_connections[]->RuntimeItem::m_runtime",
          "Connection.m_physical_connections.m_connections[]->m_owner",
          "Connection.m_physical_connections.m_connections[]->m_services",
          "Connection.m_physical_connections.m_connections[]->m_locationmanager",
          "Connection.m_physical_connections.m_connections[]->m_namedhost",
          "Connection.m_physical_connections.m_connections[]->m_clientconnection_id",
          "Connection.m_physical_connections.m_connections[]->m_systemindex",
          "Connection.m_physical_connections.m_connections[]->m_process_stamp"})
        out.push_back({member, construction});
    const char* emptyMaps = "the empty maps built with the set and never changed (every change of the set copies its "
                            "maps): a clearing publishes them under the set's spin lock, which the sweep's rows of "
                            "m_connections and m_connections_by_volume take";
    out.push_back({"Connection.m_physical_connections.m_empty_connections", emptyMaps});
    out.push_back({"Connection.m_physical_connections.m_empty_connections_by_volume", emptyMaps});
    // Only the prefix is fixed; m_cursorcount changes and belongs to the row that makes and
    // releases statements.
    out.push_back({"Connection.m_cursorprefix",
                   "the prefix of cursor names, set when the connection is built and only read (getNextCursorName)"});
    // This reason holds only while a reconnect leaves the member alone; m_distributionmode, which
    // a reconnect evaluates again, is in kReconnect instead.
    out.push_back({"Connection.m_distribute_update_statements",
                   "set when the connection is built (a cancel's clone copies it from the connection it cancels "
                   "for) and only read by the choice of a session; nothing but tests changes it"});
    const char* handle = "set when the application's handle of the connection is made and cleared when it is "
                         "released (KELDOR_Environment::createConnection, releaseConnection), while no other "
                         "thread can use the connection";
    out.push_back({"Connection.m_keldor_connection", handle});
    // The other members of this base that the sweep names, m_counter_4 and m_counter_8, change
    // with requests and are in kExchange.
    out.push_back({"Connection.ConnectionProfile::m_statements", handle});
    // The walk does not go into statements, so their own flags of this name never appear in its
    // list.
    out.push_back({"Connection.ConnectionItem::m_reconnected",
                   "the connection's own flag is never set: a reconnect marks its statements (onReconnect through "
                   "markStatementsReconnected), whose flags are their own"});
    // Only the generator is left out; m_rng_lock itself is listed by the row of every public call.
    // A new user of the generator must take that lock too, or this reason fails.
    out.push_back({"Connection.m_rng",
                   "the generator of the partition strategies, drawn from only under m_rng_lock, whose users are "
                   "nextRandomLocationIndex and getRandomVolumeID (PhysicalSelection.cpp); seeded when the "
                   "connection is built"});
    return out;
}

// The number after the slash counts the arguments, so overloads of equal count share one name:
// connect/5 is both the form ending in an encoding and the one ending in properties. An entry here
// therefore speaks for every overload with its count.
std::vector<ConnectionExclusion> callExclusions() {
    return {
        {"KELDOR_Connection::KELDOR_Connection/1",
         "made only by the environment (createConnection), before any thread has the handle"},
        {"KELDOR_Connection::~KELDOR_Connection/0",
         "destroyed only by the environment (releaseConnection), after the application's last call"},
        {"KELDOR_LOB::KELDOR_LOB/0", "the application's own empty handle: it names no LOB and takes no lock"},
    };
}

}  // namespace keldor::test::state
