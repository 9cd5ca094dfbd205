// The rows of a two-column test table (an integer key k and a text t) read
// through the public handles as "k:t,k:t" in key order. Header-only, for
// the handle tests that judge a call by what it left in a table.
#pragma once

#include <string>

#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"

namespace keldor::test {

// Runs the query on statement q; "error <code>" when the query is refused
// or its result cannot be read, so that no failure reads as an empty table.
inline std::string keyTextRows(KELDOR_Statement* q, const char* tableName) {
    const std::string sql = std::string("SELECT k, t FROM ") + tableName + " ORDER BY k";
    if (q->execute(sql.c_str()) != KELDOR_OK) return "error " + std::to_string(q->error().getErrorCode());
    std::string all;
    KELDOR_ResultSet* r = q->getResultSet();
    if (r == nullptr) return "error " + std::to_string(q->error().getErrorCode());
    KELDOR_Retcode moved;
    while ((moved = r->next()) == KELDOR_OK) {
        int k = 0;
        char t[32] = {};
        KELDOR_Length n = 0;
        r->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &n, 4, false);
        r->getObject(2, KELDOR_HOSTTYPE_UTF8, t, &n, sizeof t, true);
        all += (all.empty() ? "" : ",") + std::to_string(k) + ":" + (n < 0 ? "<null>" : t);
    }
    if (moved != KELDOR_NO_DATA_FOUND) return "error " + std::to_string(r->error().getErrorCode());
    return all;
}

}  // namespace keldor::test
