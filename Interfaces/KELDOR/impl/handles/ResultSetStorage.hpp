// The record behind a result set handle: the statement handle that made
// it, the row set, updatable row set and metadata handles it hands out by
// address, and its place in the statement's chain of earlier result sets.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "ubx/impl/memory.hpp"

// Allocated from the result set's allocator by the result set handle's
// constructor, freed by its destructor. Constructing it may throw (the row
// set handles' records); nothing is left behind then.
class KELDOR_ResultSetStorage {
public:
    KELDOR_ResultSetStorage(KELDOR_Statement* statement, KELDOR::ResultSet* resultset);
    KELDOR_ResultSetStorage(const KELDOR_ResultSetStorage&) = delete;
    KELDOR_ResultSetStorage& operator=(const KELDOR_ResultSetStorage&) = delete;

    // The statement handle that made the result set.
    KELDOR_Statement* statementHandle() const { return m_statement; }
    // The result set's allocator, which holds this record.
    ubxc::allocator* allocator() const { return m_allocator; }
    // The handles the result set handle hands out by address.
    KELDOR_RowSet& rowSetHandle() { return m_rowset; }
    KELDOR_UpdatableRowSet& updatableRowSetHandle() { return m_upd_rowset; }
    KELDOR_ResultSetMetaData& resultSetMetaDataHandle() { return m_columninfo; }
    // The next earlier result set handle of the statement; null at the end.
    KELDOR_ResultSet* nextEarlierResultSet() const { return m_next; }
    void setNextEarlierResultSet(KELDOR_ResultSet* next) { m_next = next; }

private:
    KELDOR_Statement* m_statement;
    ubxc::allocator* m_allocator;
    KELDOR_RowSet m_rowset;
    KELDOR_UpdatableRowSet m_upd_rowset;
    KELDOR_ResultSetMetaData m_columninfo;
    KELDOR_ResultSet* m_next = nullptr;  // the next earlier result set handle
};
