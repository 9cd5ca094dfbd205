// What the allocation failure sweeps of the handles share: a call's reply,
// its errors, the shortage they report, the test's failed expectations, and the
// LOB written through putData with the value read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"

namespace keldor::test {

// What a call reports: whether it refused, and the item whose errors say
// why (null: the call has no error of its own to read).
struct Reply {
    bool refused;
    KELDOR_ConnectionItem* reporter;
};
inline Reply retcode(KELDOR_Retcode rc, KELDOR_ConnectionItem* reporter) { return {rc == KELDOR_NOT_OK, reporter}; }
// A call with no way to report a shortage: only its effect is judged.
inline constexpr Reply Silent = {false, nullptr};

// The errors an item reports, "code/SQLSTATE text; " each.
inline std::string errorsOf(KELDOR_ConnectionItem* item) {
    std::string all;
    KELDOR_ErrorHndl& error = item->error();
    do {
        if (error.getErrorCode() != 0)
            all += std::to_string(error.getErrorCode()) + "/" + error.getSQLState() + " " + error.getErrorText() + "; ";
    } while (error.nextError() == KELDOR_OK);
    return all;
}

// True when the errors include the shortage of memory: -10760 or an error
// with the SQLSTATE of a failed allocation.
inline bool reportsShortage(const std::string& errors) {
    return errors.find("-10760/") != std::string::npos || errors.find("/HY001") != std::string::npos;
}

// The failed expectations of the running test so far.
inline int failedExpectations() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
    return failed;
}

// Executes ps, whose LOB parameter is bound to lob, and writes "abcd" into
// the LOB through putData before closing it.
inline KELDOR_Retcode putAbcd(KELDOR_PreparedStatement* ps, KELDOR_LOB& lob) {
    KELDOR_Retcode rc = ps->execute();
    KELDOR_Length n = 4;
    if (rc == KELDOR_OK) rc = lob.putData(const_cast<char*>("abcd"), &n);
    if (rc == KELDOR_OK) rc = lob.close();
    return rc;
}

// The first column of the first row of a query, read as a short binary text.
inline std::string firstBinary(KELDOR_Statement* q, const char* sql) {
    q->execute(sql);
    KELDOR_ResultSet* back = q->getResultSet();
    char value[16] = {};
    KELDOR_Length n = 0;
    if (back != nullptr && back->next() == KELDOR_OK)
        back->getObject(1, KELDOR_HOSTTYPE_BINARY, value, &n, sizeof value - 1, false);
    q->clearResultSet();
    return std::string(value);
}

} // namespace keldor::test
