// The exported moves of the Python module's absolute and relative.
#include "Interfaces/KELDOR/internal/KELDOR_Scroll.hpp"

#include "Interfaces/KELDOR/impl/errors/ClientErrorTable.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

namespace {

// The move ran past an end the cursor already stood at: the refusals that
// leave it there.
bool refusedAtAnEnd(const KELDOR::Error& error) {
    const int code = error.getErrorCode();
    return code == KELDOR::internal::findErrorData(KELDOR::KELDOR_ERR_RESULTSET_BEFOREFIRST).errorcode ||
           code == KELDOR::internal::findErrorData(KELDOR::KELDOR_ERR_RESULTSET_AFTERLAST).errorcode;
}

template <class Move>
KELDOR_Retcode scroll(KELDOR_ResultSet& handle, Move&& move) {
    if (KELDOR::handles::isNull(&handle)) return KELDOR_INVALID_OBJECT;
    auto* resultset = static_cast<KELDOR::ResultSet*>(KELDOR::handles::itemOf(handle));
    if (resultset == nullptr) return KELDOR_INVALID_OBJECT;
    // A move that throws (a shortage) fails with its error recorded: the
    // handle itself is valid.
    return KELDOR::handles::guarded(*resultset, KELDOR_NOT_OK, [&] {
        const KELDOR_Retcode rc = move(*resultset);
        if (rc != KELDOR_NOT_OK || !refusedAtAnEnd(resultset->applicationCheckError())) return rc;
        resultset->applicationCheckError().clear();
        return KELDOR_NO_DATA_FOUND;
    });
}

} // namespace

KELDOR_Retcode KELDOR_ScrollAbsolute(KELDOR_ResultSet& handle, long row) {
    return scroll(handle, [row](KELDOR::ResultSet& r) { return row == 0 ? r.moveBeforeFirst() : r.absolute(row); });
}

KELDOR_Retcode KELDOR_ScrollRelative(KELDOR_ResultSet& handle, long offset) {
    return scroll(handle, [offset](KELDOR::ResultSet& r) { return r.relative(offset); });
}
