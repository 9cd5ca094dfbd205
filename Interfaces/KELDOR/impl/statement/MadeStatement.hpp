// A statement for a test bed: the connection's createStatement, with a
// statement it could not make reported as the failure of the test, which
// the connection's error explains (-10760 when memory ran out).
#pragma once

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

namespace keldor::test {

inline KELDOR::Statement* madeStatement(KELDOR::Connection& connection) {
    KELDOR::Statement* statement = connection.createStatement();
    if (statement == nullptr)
        ADD_FAILURE() << "no statement: " << connection.applicationCheckError().getErrorCode() << " "
                      << connection.applicationCheckError().getErrorText(static_cast<std::size_t>(-1));
    return statement;
}

}  // namespace keldor::test
