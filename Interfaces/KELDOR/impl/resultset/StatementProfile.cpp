// Resetting a statement's counters and handing them to the connection's.
#include "Interfaces/KELDOR/impl/resultset/StatementProfile.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR {

void StatementProfile::resetCounters() {
    for (uint64_t& c : m_counter_8) c = 0;
    for (unsigned int& c : m_counter_4) c = 0;
}

void StatementProfile::submitCounters(uint64_t* counter_8, unsigned int* counter_4) {
    // The connection counts SQL errors and rows not found by itself.
    m_counter_4[SQLERRORCOUNT_STMT] = 0;
    m_counter_4[ROWNOTFOUNDCOUNT_STMT] = 0;
    for (int i = 0; i < LARGE_PROFILE_COUNTER_COUNT; ++i) counter_8[i + ConnectionProfile::DATAREADSIZE_ENV] += m_counter_8[i];
    counter_4[ConnectionProfile::NOTSELECTFETCHOPTIMIZED_ENV] += m_counter_4[NOTSELECTFETCHOPTIMIZED_STMT];
    for (int i = PREPARECOUNT_STMT; i < PROFILE_COUNTER_COUNT; ++i)
        counter_4[i + ConnectionProfile::PREPARECOUNT_ENV - PREPARECOUNT_STMT] += m_counter_4[i];
    resetCounters();
}

}  // namespace KELDOR
