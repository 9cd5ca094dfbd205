// The records behind a statement handle: its place in its connection
// handle's statement list, the handle it belongs to and the handles of its
// result sets and table transfers; and the prepared statement's record
// with its two metadata handles.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "ubx/impl/memory.hpp"

// Allocated from the statement's allocator by the statement handle's
// constructor, freed by its destructor.
class KELDOR_StatementStorage : public KELDOR::ProfileListItem<KELDOR_StatementStorage> {
public:
    // self: the statement handle (for a prepared statement its statement
    // part, which is the same object).
    KELDOR_StatementStorage(KELDOR::Statement* statement, KELDOR_Statement* self, bool prepared = false);
    KELDOR_StatementStorage(const KELDOR_StatementStorage&) = delete;
    KELDOR_StatementStorage& operator=(const KELDOR_StatementStorage&) = delete;

    // The library statement of the handle named by m_self; null without one.
    KELDOR::Statement* getStatement() const;
    KELDOR_Statement* statementHandle() const { return static_cast<KELDOR_Statement*>(m_self); }
    // The prepared statement handle; null unless m_prepared.
    KELDOR_PreparedStatement* preparedHandle() const {
        return m_prepared ? static_cast<KELDOR_PreparedStatement*>(statementHandle()) : nullptr;
    }
    // The statement's allocator, which holds this record and its handles.
    ubxc::allocator* allocator() const { return m_allocator; }

    // The current result set handle; null until one is made.
    KELDOR_ResultSet* currentResultSet() const { return m_resultset; }
    void setCurrentResultSet(KELDOR_ResultSet* handle) { m_resultset = handle; }
    // The earlier result set handles, newest first; null when there are none.
    KELDOR_ResultSet* earlierResultSets() const { return m_previous_resultsets; }
    // Puts the current result set handle in front of the earlier ones,
    // where it stays usable until destroyDependentHandles().
    void retireCurrentResultSet();
    // Destroys the result set handles, current and earlier, and the table
    // transfer handles.
    void destroyDependentHandles();

    // The table transfer handles, made on first request; null until then.
    KELDOR_ResultSetShm* resultSetShm() const { return m_resultsetshm; }
    void setResultSetShm(KELDOR_ResultSetShm* handle) { m_resultsetshm = handle; }
    KELDOR_ItabWriter* itabWriter() const { return m_itabwriter; }
    void setItabWriter(KELDOR_ItabWriter* handle) { m_itabwriter = handle; }
    KELDOR_ItabReader* itabReader() const { return m_itabreader; }
    void setItabReader(KELDOR_ItabReader* handle) { m_itabreader = handle; }

private:
    ubxc::allocator* m_allocator;
    KELDOR_ResultSet* m_resultset = nullptr;            // the current result set handle
    KELDOR_ResultSet* m_previous_resultsets = nullptr;  // earlier ones, newest first
    KELDOR_ResultSetShm* m_resultsetshm = nullptr;
    KELDOR_ItabWriter* m_itabwriter = nullptr;
    KELDOR_ItabReader* m_itabreader = nullptr;
    bool m_prepared = false;  // the handle is a prepared statement
    void* m_self;             // the handle this record belongs to
};

// The statement list of one connection handle.
using KELDOR_StatementList = KELDOR::ProfileList<KELDOR_StatementStorage>;

// The prepared statement handle's second record, from the statement's
// allocator; its metadata handles are re-pointed on every request.
class KELDOR_PreparedStatementStorage {
public:
    explicit KELDOR_PreparedStatementStorage(ubxc::allocator* allocator) : m_allocator(allocator) {}
    KELDOR_PreparedStatementStorage(const KELDOR_PreparedStatementStorage&) = delete;
    KELDOR_PreparedStatementStorage& operator=(const KELDOR_PreparedStatementStorage&) = delete;

    // The statement's allocator, which holds this record.
    ubxc::allocator* allocator() const { return m_allocator; }
    // The metadata handles the prepared statement handle hands out by address.
    KELDOR_ParameterMetaData& parameterMetaDataHandle() { return m_paraminfo; }
    KELDOR_ResultSetMetaData& resultSetMetaDataHandle() { return m_columninfo; }

    // The descriptions these handles show go with the statement's parse
    // info (at the next prepare, or at an execution that prepares again on
    // a new session and loses or replaces it) and, for the result set of a
    // procedure, with that result set (at the next execution). A handle
    // whose description goes describes nothing until it is asked for again.
    void forgetDescriptions() {
        m_paraminfo.m_metadata = nullptr;
        m_columninfo.m_metadata = nullptr;
    }
    void forgetResultDescriptionUnless(const KELDOR::ResultSetMetaData* lasting) {
        if (m_columninfo.m_metadata != lasting) m_columninfo.m_metadata = nullptr;
    }

private:
    ubxc::allocator* m_allocator;
    KELDOR_ParameterMetaData m_paraminfo;
    KELDOR_ResultSetMetaData m_columninfo;
};
