// The per-row statuses and errors of the rows one batch stream carries in an
// array execution: filled as rows go into a request, updated from the
// reply's rows-affected values, merged into the stream's total and collected
// by the execution context at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

class ConnectionItem;

// Statuses follow the server's rows-affected convention: n >= 0 rows
// affected, -2 done without a count, -3 failed (also the value of a row
// that is in a request and not yet confirmed).
class RowStatusCollection {
public:
    static constexpr int32_t ROW_FAILED = -3;
    static constexpr int32_t ROW_NO_COUNT = -2;

    using RowInfo = std::pair<int64_t, int32_t>;
    using StatusMap = ubxc::map<int64_t, int32_t>;
    using ErrorMap = ubxc::map<int64_t, Error*>;

    RowStatusCollection(Runtime& runtime, ubxc::allocator& allocator);
    ~RowStatusCollection();
    RowStatusCollection(const RowStatusCollection&) = delete;
    RowStatusCollection& operator=(const RowStatusCollection&) = delete;

    // A row put into a request: status -3 until the reply tells.
    void addRow(int64_t row);
    // A clean reply holding one value per sent row.
    void updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part);
    // A reply that carries errors: failed rows take the reply's error
    // entries in order (when they run out: the shortage where entries found
    // no memory to be stored, else -10511); rows beyond the part's values
    // fail with -10915.
    void updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part, const Error& error,
                            ConnectionItem& item);
    // The whole request failed: the first row carries error, the others
    // -10512; a row that has an error already keeps it.
    void expand(const Error& error, ConnectionItem& item);
    // Appends other's rows and takes over its errors (a row's first error
    // stays); other's owner must then forget them (forgetRows).
    void merge(RowStatusCollection& other);
    // First entry of a row wins, in both maps; the errors are lent.
    void collect(StatusMap& rowinfo, ErrorMap& errors, bool& oom);
    // Releases every error held.
    void clearErrorMap();
    // Empties the collection without releasing its errors (they were merged).
    void forgetRows();

    bool empty() const { return m_rowinfo.empty(); }
    std::size_t sentRows() const { return m_sent_rows; }
    const ubxc::vector<RowInfo>& rows() const { return m_rowinfo; }
    const ErrorMap& errors() const { return m_errors; }
    bool outOfMemory() const { return m_oom; }

    // Error objects of batch rows: own lock from the runtime, storage from
    // the allocator; released the same way.
    static Error* createRowError(Runtime& runtime, ubxc::allocator& allocator);
    static void releaseRowError(Error* error, ubxc::allocator& allocator);

    // The count of values of a rows-affected part (either count field).
    static int valueCount(const Communication::Protocol::RowsAffectedPart& part);
    // Value i of a rows-affected part (signed 32-bit little-endian).
    static int32_t valueAt(const Communication::Protocol::RowsAffectedPart& part, std::size_t i);

private:
    // Stores error for row, releasing one stored before.
    void storeError(int64_t row, Error* error);

    Runtime& m_runtime;
    ubxc::allocator& m_allocator;
    ubxc::vector<RowInfo> m_rowinfo;
    std::size_t m_sent_rows = 0;
    ErrorMap m_errors;
    bool m_oom = false;
};

}  // namespace KELDOR
