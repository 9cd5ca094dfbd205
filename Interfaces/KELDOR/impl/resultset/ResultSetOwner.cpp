// The owner of result sets on its connection's runtime and allocator.
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR {

ResultSetOwner::ResultSetOwner(Connection& connection)
    : ConnectionItem(&connection), RuntimeItem(connection.runtime(), connection.allocator()) {}

}  // namespace KELDOR
