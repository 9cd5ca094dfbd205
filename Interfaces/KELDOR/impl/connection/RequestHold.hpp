// The hold of a connection's request mutex by one request path: taken at
// the path's entry and kept from the choice of the physical connection
// through the exchange to the reply's transaction bookkeeping, so that the
// requests of several threads on one connection never interleave between
// choosing a session and recording what the reply says about it. The mutex
// is re-entrant: a path that calls another keeps one hold. A null
// connection holds nothing.
#pragma once

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR {

class RequestHold {
public:
    explicit RequestHold(Connection& connection) : RequestHold(&connection) {}
    explicit RequestHold(Connection* connection)
        : m_runtime(connection != nullptr ? &connection->runtime() : nullptr),
          m_mutex(connection != nullptr ? connection->m_sqlaexecute_lock : nullptr) {
        if (m_mutex != nullptr) m_runtime->lockMutex(m_mutex);
    }
    ~RequestHold() {
        if (m_mutex != nullptr) m_runtime->releaseMutex(m_mutex);
    }
    RequestHold(const RequestHold&) = delete;
    RequestHold& operator=(const RequestHold&) = delete;

private:
    Runtime* m_runtime;
    void* m_mutex;
};

}  // namespace KELDOR
