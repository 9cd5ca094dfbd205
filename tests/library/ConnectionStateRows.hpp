// The connection-state sweep: the data members of a logical connection
// (KELDOR::Connection) and of the objects it owns, each reached by a pair
// of public calls on two threads of one connection, or excluded with its
// reason. The list comes from the class layouts in the debug information
// of ConnectionLayout.cpp, walked by the rule below, so that a new member
// shows up without being listed by hand.
//
// The walk: the members of the connection and of its bases; those of an
// object it embeds by value, when that object's class is the library's own
// (KELDOR::) and no value type (kValueTypes: a text, a time stamp, a token,
// each read and written as a whole); and those of the objects it owns
// through a pointer (kOwnedPointees). A member is named by its path from
// the connection, a member of a base class with the base's name:
//
//   Connection.m_autocommit
//   Connection.ConnectionItem::m_allocator
//   Connection.m_clientInfo.ConnectProperties::m_properties
//   Connection.m_keptAliveLOBs->LOBHost::m_lobs
//   Connection.m_physical_connections.m_connections[]->m_lock
//
// Rows are process-state rows (ProcessStateRows.hpp: a process of their
// own, threads for the sweep's time, each checking what it reads) whose
// threads share one connection, logged on to the loopback test server that
// the sweep started (its address in KELDOR_STATE_SERVER). A row also names
// the public calls it makes: ThreadSanitizer's deadlock detector reports a
// lock-order inversion once both orders have run in one process, so every
// public call of the connection and of its LOB handles must be taken by a
// row on one connection.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "ProcessStateRows.hpp"

class KELDOR_Connection;
class KELDOR_Environment;

namespace keldor::test::state {

struct ConnectionRow {
    std::string name;                  // unique among the rows of both sweeps
    std::vector<std::string> members;  // every member the pair of calls reaches
    std::vector<std::string> calls;    // the public calls, "KELDOR_Connection::commit/0"
    std::function<void(RowRun&)> run;  // set-up, run.go(), final checks
};

// A member, or a public call, that no pair of calls on two threads need
// reach, with its reason.
struct ConnectionExclusion {
    std::string member;
    std::string reason;
};

// The members of the connection by the walk above, read from the layout
// object's debug information; on failure nothing, with the reason in error.
std::vector<std::string> connectionMembers(const std::string& layoutFile, std::string& error);

// A connection logged on to the sweep's server, and the environment it
// belongs to; released with the object. The statements a row makes on it
// are released with it too.
class SweepConnection {
public:
    // Logs on with the connect properties given.
    explicit SweepConnection(std::initializer_list<std::pair<const char*, const char*>> properties = {});
    ~SweepConnection();
    SweepConnection(const SweepConnection&) = delete;
    SweepConnection& operator=(const SweepConnection&) = delete;

    KELDOR_Connection& operator*() const { return *m_connection; }
    KELDOR_Connection* operator->() const { return m_connection; }
    // Why the logon failed; "" once logged on.
    const std::string& failure() const { return m_failure; }
    // Logs on again after a close.
    bool connect();

private:
    KELDOR_Environment* m_environment = nullptr;
    KELDOR_Connection* m_connection = nullptr;
    std::vector<std::pair<std::string, std::string>> m_properties;
    std::string m_failure;
};

// The server's address, user and password that rows log on with.
const char* sweepServerUser();
const char* sweepServerPassword();

std::vector<ConnectionRow> connectionRows();
std::vector<ConnectionExclusion> connectionExclusions();
// The public calls that no row need take, with the reason.
std::vector<ConnectionExclusion> callExclusions();

}  // namespace keldor::test::state
