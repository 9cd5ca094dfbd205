// The connection's creation of its prepared statements; the connection
// releases them as it releases every statement.
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/StatementObjectCreation.hpp"

namespace KELDOR {

PreparedStatement* Connection::createPreparedStatement() {
    return newStatementObject<PreparedStatement>("Connection::createPreparedStatement", PREPAREDSTATEMENTCOUNT_ENV);
}

}  // namespace KELDOR
