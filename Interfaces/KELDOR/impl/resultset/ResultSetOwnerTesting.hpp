// The owner of the result sets, fetch information and chunks that tests
// build by hand: on a connection's runtime and allocator, with a cursor
// name from the connection as a statement takes one. Test-only,
// header-only.
#pragma once

#include "Encoding/EncodedString.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"

namespace keldor::test {

class TestResultSetOwner : public KELDOR::ResultSetOwner {
public:
    explicit TestResultSetOwner(KELDOR::Connection& connection)
        : ResultSetOwner(connection), m_cursorname(connection.allocator()) {
        connection.getNextCursorName(m_cursorname);
    }
    const KELDOR::EncodedString& getCursorNameString() const override { return m_cursorname; }

private:
    KELDOR::EncodedString m_cursorname;
};

}  // namespace keldor::test
