// The exported whole-row read of a result set handle's current row.
#include "Interfaces/KELDOR/internal/KELDOR_RowRead.hpp"

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"

namespace {

// The cast relies on a KELDOR_ResultSet handle holding a ResultSet as its item. The result is null
// for a handle without an item, so each caller tests it.
KELDOR::ResultSet* resultSetOf(const KELDOR_ResultSet& handle) {
    return static_cast<KELDOR::ResultSet*>(KELDOR::handles::itemOf(handle));
}

} // namespace

bool KELDOR_BeginRowRead(KELDOR_ResultSet& handle) {
    if (KELDOR::handles::isNull(&handle)) return false;
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    if (resultset == nullptr) return false;
    return KELDOR::handles::guarded(*resultset, false, [&] {
        // An updatable result set reads through its own row set: getObject
        // serves it.
        KELDOR::RowSet* rowset = resultset->getRowSet();
        // False covers several cases the caller cannot tell apart: no row set, an updatable result
        // set, a refusal by beginRowRead, or an exception caught by guarded.
        return rowset != nullptr && rowset == resultset->readOnlyRowSet() && rowset->beginRowRead();
    });
}

KELDOR_Retcode KELDOR_ReadRowValue(KELDOR_ResultSet& handle, int column, KELDOR_HostType type, void* buffer,
                                   KELDOR_Length* lengthindicator, KELDOR_Length size) {
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    if (resultset == nullptr || resultset->readOnlyRowSet() == nullptr) return KELDOR_NOT_OK;
    // The row set takes size before type and the indicator last, an order that differs from this
    // function's own parameters.
    return resultset->readOnlyRowSet()->readRowValue(column, buffer, size, type, lengthindicator);
}

KELDOR_Retcode KELDOR_ReadRowText(KELDOR_ResultSet& handle, int column, const char** text, KELDOR_Length* length) {
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    if (resultset == nullptr || resultset->readOnlyRowSet() == nullptr || text == nullptr || length == nullptr)
        return KELDOR_NOT_OK;
    // Starting from null means that a read which sets no pointer hands the caller a null text,
    // since *text is written whatever the return code.
    const unsigned char* bytes = nullptr;
    const KELDOR_Retcode rc = resultset->readOnlyRowSet()->readRowText(column, &bytes, length);
    *text = reinterpret_cast<const char*>(bytes);
    return rc;
}

bool KELDOR_NextRowInMemory(KELDOR_ResultSet& handle) {
    if (KELDOR::handles::isNull(&handle)) return false;
    KELDOR::ResultSet* resultset = resultSetOf(handle);
    // Without a read-only row set the answer is false, the same as when no further row is in
    // memory.
    return resultset != nullptr && resultset->readOnlyRowSet() != nullptr && resultset->readOnlyRowSet()->nextRowInMemory();
}
