// The result set's row set object: creation by concurrency, destruction,
// and the LOBs it hosts. The row set of an updatable result set serves as
// LOB host too, so that its LOB columns are read, filled and closed like
// those of a read-only one.
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

template <class T>
T* createRowSetOn(ResultSet& rs, ubxc::allocator& allocator) {
    void* memory = allocator.allocate(sizeof(T));
    if (memory == nullptr) throw ubxc::bad_alloc();
    try {
        return new (memory) T(rs);
    } catch (...) {
        allocator.deallocate(memory);
        throw;
    }
}

void destroyRowSetOn(RowSet*& rowset, ubxc::allocator& allocator) {
    if (rowset == nullptr) return;
    rowset->~RowSet();
    allocator.deallocate(rowset);
    rowset = nullptr;
}

}  // namespace

void ResultSet::createRowSetObject() {
    if (m_concurrency == KELDOR_Statement::CONCUR_READ_ONLY)
        m_rowset = createRowSetOn<RowSet>(*this, RuntimeItem::allocator());
    else
        m_upd_rowset = createRowSetOn<UpdatableRowSet>(*this, RuntimeItem::allocator());
}

void ResultSet::destroyRowSetObject() {
    destroyRowSetOn(m_rowset, RuntimeItem::allocator());
    RowSet* updatable = m_upd_rowset;
    destroyRowSetOn(updatable, RuntimeItem::allocator());
    m_upd_rowset = nullptr;
}

RowSet* ResultSet::updatableRowSetAsRowSet() const { return m_upd_rowset; }

RowSet* ResultSet::lobHostRowSet() const {
    return m_rowset != nullptr ? m_rowset : static_cast<RowSet*>(m_upd_rowset);
}

ReadLOBHost* ResultSet::getGetvalHost() {
    RowSet* host = lobHostRowSet();
    return host == nullptr ? nullptr : static_cast<ReadLOBHost*>(host);
}

void ResultSet::closeRowSetLOBs() {
    if (RowSet* host = lobHostRowSet()) {
        host->closeReadLOBs();
        host->clearReadLOBs();
    }
}

void ResultSet::clearRowSetLOBs() {
    if (RowSet* host = lobHostRowSet()) host->clearReadLOBs();
}

void ResultSet::closeRowSetReadLOBs() {
    if (RowSet* host = lobHostRowSet()) host->closeReadLOBs();
}

void ResultSet::closeAndClearRowSetLOBs() {
    if (RowSet* host = lobHostRowSet()) {
        host->closeReadLOBs();
        host->clearLOBs();
    }
}

void ResultSet::resetRowSetOffset() {
    if (RowSet* host = lobHostRowSet()) {
        host->m_offset = 1;
        host->m_readtoend = false;
    }
}

}  // namespace KELDOR
