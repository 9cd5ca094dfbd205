// Test access to a connection handle's record: the white-box tests of the
// handles read which statement handles its statement list holds.
#pragma once

#include <vector>

#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"

namespace KELDOR::handles {

class StorageTesting {
public:
    // The statement handles in the connection handle's list, oldest first.
    static std::vector<KELDOR_Statement*> statementHandles(KELDOR_Connection* connection) {
        auto& record = *static_cast<KELDOR_ConnectionItemStorageForConnection*>(connection->m_citem);
        std::vector<KELDOR_Statement*> handles;
        record.m_statements.forEach(
            [&](KELDOR_StatementStorage& listed) { handles.push_back(listed.statementHandle()); });
        return handles;
    }
};

}  // namespace KELDOR::handles
