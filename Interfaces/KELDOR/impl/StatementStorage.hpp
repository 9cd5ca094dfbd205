// The record behind a statement handle: its place in its connection
// handle's statement list and the handle it belongs to.
#pragma once

#include "Interfaces/KELDOR/impl/ProfileList.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "ubx/impl/memory.hpp"

// Allocated from the statement's allocator by the statement handle's
// constructor, freed by its destructor.
class KELDOR_StatementStorage : public KELDOR::ProfileListItem<KELDOR_StatementStorage> {
public:
    KELDOR_StatementStorage(KELDOR::Statement* statement, void* self);
    KELDOR_StatementStorage(const KELDOR_StatementStorage&) = delete;
    KELDOR_StatementStorage& operator=(const KELDOR_StatementStorage&) = delete;

    // The library statement of the handle named by m_self; null without one.
    KELDOR::Statement* getStatement() const;

    ubxc::allocator* m_allocator;
    bool m_prepared = false;  // the handle is a prepared statement
    void* m_self;             // the handle this record belongs to
};

// The statement list of one connection handle.
using KELDOR_StatementList = KELDOR::ProfileList<KELDOR_StatementStorage>;
