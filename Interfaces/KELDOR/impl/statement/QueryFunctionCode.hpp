// Which function codes name a statement that returns a result set.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

// A select, a select for update, or a procedure call with a result set.
constexpr bool isQueryFunctionCode(int code) {
    using namespace Communication::Protocol;
    return code == FunctionCode_Select || code == FunctionCode_SelectForUpdate ||
           code == FunctionCode_DBProcedureCallWithResultSet;
}

}  // namespace KELDOR
