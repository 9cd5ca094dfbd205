// What the allocation failure sweeps of the handles share: the tables and
// connection they start from, a call's reply, its errors, the shortage they
// report, the test's failed expectations, and the LOB written through
// putData with the value read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "tests/support/Hex.hpp"

namespace keldor::test {

// Readies a logged-on connection for a sweep, committed: <prefix>_keys
// with the rows (1, 'one'), (2, 'two'), (3, 'three'), <prefix>_lobs with
// row 1 holding a BLOB of blobLength letters a to z over and over, and
// whatever `more` makes. Fatal failures end the caller's set-up.
inline void prepareSweepTables(KELDOR_Connection& c, KELDOR_Statement& admin, const std::string& prefix,
                               int blobLength, const std::vector<std::string>& more = {}) {
    std::string blob;
    for (int i = 0; i < blobLength; ++i) blob += static_cast<char>('a' + i % 26);
    std::vector<std::string> statements = {
        "DROP TABLE IF EXISTS " + prefix + "_keys",
        "DROP TABLE IF EXISTS " + prefix + "_lobs",
        "CREATE TABLE " + prefix + "_keys (k INTEGER NOT NULL, t NVARCHAR(20))",
        "CREATE TABLE " + prefix + "_lobs (k INTEGER, b BLOB)",
        "INSERT INTO " + prefix + "_keys VALUES (1, 'one'), (2, 'two'), (3, 'three')",
        "INSERT INTO " + prefix + "_lobs VALUES (1, X'" + toHex(blob) + "')"};
    statements.insert(statements.end(), more.begin(), more.end());
    for (const std::string& sql : statements)
        ASSERT_EQ(KELDOR_OK, admin.execute(sql.c_str())) << sql << ": " << admin.error().getErrorText();
    // The connection does not commit on its own: without this, the first
    // rollback of a row would take the tables' rows with it.
    ASSERT_EQ(KELDOR_OK, c.commit()) << c.error().getErrorText();
}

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
