// Test access to a connection handle's record: the white-box tests of the
// handles read which statement handles its statement list holds.
#pragma once

#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"

namespace KELDOR::handles {

class StorageTesting {
public:
    static KELDOR_StatementList& statementList(KELDOR_ConnectionItemStorageForConnection& record) {
        return record.m_statements;
    }
};

}  // namespace KELDOR::handles
