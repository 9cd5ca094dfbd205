// Test-only access to the state of LOB handles, read-LOBs and write-LOBs
// that no caller outside the LOB layer sets: a handle's status, locator and
// position, a read-LOB kept alive for a result set, a finished write-LOB.
#pragma once

#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"

namespace KELDOR {

struct LOBTesting {
    static void setStatus(LOB& lob, LOB::Status status) { lob.m_status = status; }
    static void setLocator(LOB& lob, const LocatorID& locator) { lob.m_locator = locator; }
    static void setPosition(LOB& lob, KELDOR_Length position) { lob.m_position = position; }
    // A write-LOB whose data went out in full.
    static void finish(Conversion::WriteLOB& writelob) { writelob.m_finished = true; }
    static void keepAlive(Conversion::ReadLOB& readlob, const ResultSetID& resultset) {
        readlob.m_resultsetid = resultset;
        readlob.m_keepalive = true;
    }
};

}  // namespace KELDOR
