// The statement handle's construction and destruction over its records.
// Its other methods follow with the statement handle's interface.
#include "Interfaces/KELDOR/impl/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/Statement.hpp"
#include "Interfaces/KELDOR/impl/StatementStorage.hpp"

KELDOR_StatementStorage::KELDOR_StatementStorage(KELDOR::Statement* statement, void* self)
    : m_allocator(statement->getAllocator()), m_self(self) {}

KELDOR::Statement* KELDOR_StatementStorage::getStatement() const {
    auto* handle = static_cast<const KELDOR_Statement*>(m_self);
    if (handle == nullptr) return nullptr;
    return static_cast<KELDOR::Statement*>(KELDOR::handles::itemOf(*handle));
}

// Without storage for the record the handle has none (m_cstmt null); the
// connection handle then gives the statement back and reports the shortage.
KELDOR_Statement::KELDOR_Statement(KELDOR::Statement* statement)
    : KELDOR_ConnectionItem(statement, false, nullptr), m_cstmt(nullptr), m_wrContext(nullptr) {
    if (statement == nullptr) return;
    ubxc::allocator& allocator = *statement->getAllocator();
    try {
        void* block = allocator.allocate(sizeof(KELDOR_StatementStorage));
        m_cstmt = new (block) KELDOR_StatementStorage(statement, this);
    } catch (const std::bad_alloc&) {
        m_cstmt = nullptr;
    }
}

KELDOR_Statement::~KELDOR_Statement() {
    if (m_cstmt != nullptr) {
        ubxc::allocator* allocator = m_cstmt->m_allocator;
        m_cstmt->~KELDOR_StatementStorage();
        allocator->deallocate(m_cstmt);
        m_cstmt = nullptr;
    }
}
