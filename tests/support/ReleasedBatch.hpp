// A batch prepared statement handle given back to its connection at the end
// of the scope, or earlier by release(), also when an assertion ends the
// test early: the connection does not list such handles, so nothing else
// would free it. Header-only.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"

namespace keldor::test {

class ReleasedBatch {
public:
    ReleasedBatch(KELDOR_Connection* connection, KELDOR_BatchPreparedStatement* batch)
        : m_connection(connection), m_batch(batch) {}
    ReleasedBatch(const ReleasedBatch&) = delete;
    ReleasedBatch& operator=(const ReleasedBatch&) = delete;
    ~ReleasedBatch() { release(); }
    void release() {
        if (m_connection != nullptr && m_batch != nullptr) m_connection->releaseStatement(m_batch);
        m_batch = nullptr;
    }

private:
    KELDOR_Connection* m_connection;
    KELDOR_BatchPreparedStatement* m_batch;
};

}  // namespace keldor::test
