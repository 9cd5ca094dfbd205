// Names the classes whose members the connection-state sweep lists, so that
// the debug information of this file, compiled with -g and every class
// described in full, holds their layouts. Nothing calls into it.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/ConnectionLOBServices.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"

namespace keldor::test::state {

// One object of each class the walk starts from or goes on to through a
// pointer; the members of the rest come with them.
KELDOR::Connection* describedConnection;
KELDOR::ConnectionLOBServices* describedLOBServices;
KELDOR::PhysicalConnection* describedPhysicalConnection;

}  // namespace keldor::test::state
