// Stand-ins for the row set object until row sets, their LOB hosts and the
// filling of bound row sets exist: a result set has no row set object, so
// there are no LOBs to close or clear, and a row-set fill is refused.
#include "Interfaces/KELDOR/impl/ResultSet.hpp"

namespace KELDOR {

void ResultSet::createRowSetObject() {}

void ResultSet::destroyRowSetObject() {
    m_rowset = nullptr;
    m_upd_rowset = nullptr;
}

RowSet* ResultSet::updatableRowSetAsRowSet() const { return nullptr; }

ReadLOBHost* ResultSet::getGetvalHost() { return nullptr; }

void ResultSet::closeRowSetLOBs() {}

void ResultSet::clearRowSetLOBs() {}

void ResultSet::closeRowSetReadLOBs() {}

void ResultSet::closeAndClearRowSetLOBs() {}

void ResultSet::resetRowSetOffset() {}

KELDOR_Retcode ResultSet::fillRowsWithData(uint32_t, uint32_t) {
    m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "row set fill", "ResultSet", __LINE__);
    return KELDOR_NOT_OK;
}

}  // namespace KELDOR
