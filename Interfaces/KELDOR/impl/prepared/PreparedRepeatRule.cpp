// The resend rule of prepared statements.
#include "Interfaces/KELDOR/impl/prepared/PreparedRepeatRule.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"

namespace KELDOR {

bool isRepeatablePreparedCommand(const Connection& connection,
                                 Communication::Protocol::FunctionCodeEnum functioncode,
                                 bool receiveFailed) {
    using namespace Communication::Protocol;
    if (connection.getTransaction().getState() == WRITE_TRANSACTION) return false;
    if (connection.getTransactionIsolation() > 1) return false;
    if (!receiveFailed) return true;
    // This case is tested apart because the line below would let DDL through whenever plain
    // auto-commit is off.
    if (functioncode == FunctionCode_DDL && connection.isDDLAutoCommit()) return false;
    // With auto-commit on and the reply lost, an INSERT may already be committed, so sending it
    // again could store its row twice.
    return !connection.isAutoCommit() || isQueryFunctionCode(functioncode);
}

}  // namespace KELDOR
