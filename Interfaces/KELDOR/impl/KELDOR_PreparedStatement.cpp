// The exported prepared statement handle: its second record with the two
// metadata handles. Its methods follow with the prepared statement.
#include "Interfaces/KELDOR/impl/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/StatementStorage.hpp"

KELDOR_PreparedStatement::~KELDOR_PreparedStatement() {
    if (m_pcstmt == nullptr) return;
    ubxc::allocator* allocator = m_pcstmt->m_allocator;
    m_pcstmt->~KELDOR_PreparedStatementStorage();
    allocator->deallocate(m_pcstmt);
    m_pcstmt = nullptr;
}
