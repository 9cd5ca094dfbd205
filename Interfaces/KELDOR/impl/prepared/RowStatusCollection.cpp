// Row statuses and row errors of one batch stream (see RowStatusCollection.hpp).
#include "Interfaces/KELDOR/impl/prepared/RowStatusCollection.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// Tracks the outcome of each row sent in a batch and owns the error objects of failed rows. Rows
// enter as failed, and a reply then overwrites their statuses by position, or a failure of the
// whole request marks them all. The result can be merged into another collection, after which the
// source must forget its rows, and is finally lent out through maps. Running out of memory while
// merging or collecting sets a flag that stays set instead of throwing.
RowStatusCollection::RowStatusCollection(Runtime& runtime, ubxc::allocator& allocator)
    : m_runtime(runtime), m_allocator(allocator), m_rowinfo(allocator), m_errors(allocator) {}

// Errors lent out by collect die here, so the collection must outlive their use.
RowStatusCollection::~RowStatusCollection() { clearErrorMap(); }

Error* RowStatusCollection::createRowError(Runtime& runtime, ubxc::allocator& allocator) {
    void* storage = allocator.allocate(sizeof(Error));
    Runtime::Spinlock* lock = nullptr;
    // Creating the lock or constructing the error may throw; the raw storage is then given back
    // before the exception goes on.
    try {
        lock = runtime.createSpinlock(allocator);
        return new (storage) Error(lock, allocator);
    } catch (...) {
        allocator.deallocate(storage);
        throw;
    }
}

void RowStatusCollection::releaseRowError(Error* error, ubxc::allocator& allocator) {
    if (error == nullptr) return;
    // The object was built by placement new, so it is destroyed explicitly and its storage freed
    // separately.
    error->~Error();
    allocator.deallocate(error);
}

int RowStatusCollection::valueCount(const Communication::Protocol::RowsAffectedPart& part) {
    if (part.isEmpty()) return 0;
    const int count = part.getArgumentCount();
    // Never more values than the part's bytes hold.
    const int stored = static_cast<int>(part.getBufferLength() / 4);
    // Clamps the count to 0 up to what is stored: a part of 10 bytes claiming 5 values yields 2.
    return count < 0 ? 0 : (count > stored ? stored : count);
}

int32_t RowStatusCollection::valueAt(const Communication::Protocol::RowsAffectedPart& part, std::size_t i) {
    // There is no bounds check here; callers keep i below valueCount.
    return part.getInt4(static_cast<int>(i * 4));
}

void RowStatusCollection::addRow(int64_t row) {
    m_rowinfo.push_back(RowInfo(row, ROW_FAILED));
    // Counts only rows added here; rows taken over by merge do not raise it.
    ++m_sent_rows;
}

void RowStatusCollection::updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part) {
    const std::size_t values = static_cast<std::size_t>(valueCount(part));
    // Values match rows by position, not by row number, so rows must be added in the order they
    // are sent.
    for (std::size_t i = 0; i < m_rowinfo.size(); ++i) m_rowinfo[i].second = i < values ? valueAt(part, i) : 0;
}

// Takes ownership of error in every case: if the insert throws, the error is released before the
// exception is passed on.
void RowStatusCollection::storeError(int64_t row, Error* error) {
    auto found = m_errors.find(row);
    if (found != m_errors.end()) {
        releaseRowError(found->second, m_allocator);
        found->second = error;
        return;
    }
    try {
        m_errors.insert(row, error);
    } catch (...) {
        releaseRowError(error, m_allocator);
        throw;
    }
}

// Walks rows and error entries with two cursors, where only a row reported as -3 uses up an entry.
// With values 1, -3, -2, -3 and entries warning, A, B, the second row gets A and the fourth gets
// B.
void RowStatusCollection::updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part,
                                             const Error& error, ConnectionItem& item) {
    const std::size_t values = static_cast<std::size_t>(valueCount(part));
    ErrorDetailsHandle details = error.getErrorDetails();
    // A reply without details counts as having no entries, which leads failed rows to the
    // fallbacks below.
    const std::size_t entries = details ? details->size() : 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_rowinfo.size(); ++i) {
        RowInfo& entry = m_rowinfo[i];
        if (i >= values) {
            // The reply left this row out: it did not run as far as the
            // client can tell, so it fails like a short count does.
            entry.second = ROW_FAILED;
            Error* rowerror = createRowError(m_runtime, m_allocator);
            rowerror->setRuntimeError(item, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, static_cast<int>(values),
                                      static_cast<int>(m_sent_rows));
            storeError(entry.first, rowerror);
            continue;
        }
        const int32_t value = valueAt(part, i);
        entry.second = value;
        if (value != ROW_FAILED) continue;
        Error* rowerror = createRowError(m_runtime, m_allocator);
        // Warnings of the reply belong to no row.
        while (next < entries && (*details)[next].getSeverity() == KELDOR_ERROR_SEVERITY_WARNING) ++next;
        // Copies the entry into the row's own error object, since each stored error is released
        // separately.
        if (next < entries) {
            const ErrorDetails& d = (*details)[next];
            rowerror->addSQLError(d.getErrorCode(),
                                  static_cast<Communication::Protocol::ErrorLevelEnum>(d.getSeverity()),
                                  d.getPosition(), d.getSQLState(), d.getMessage().c_str(), d.getMessage().size(),
                                  KELDOR_StringEncodingType::UTF8);
        } else if (error.getErrorCount() > entries) {
            // The reply's entries that found no memory to be stored: the
            // row's own error is among them, and the row reports the shortage.
            rowerror->addMemoryAllocationFailed(1);
        } else {
            rowerror->setRuntimeError(item, KELDOR_ERR_NO_ERROR_FOR_ROWNUM);
        }
        storeError(entry.first, rowerror);
        ++next;
    }
}

// Overwrites even statuses that a reply had already set. The given error goes to position 0 only:
// for rows 5, 6 and 7 with an error already at 6, row 5 gets the copy, 6 keeps its own and 7
// reports the abort.
void RowStatusCollection::expand(const Error& error, ConnectionItem& item) {
    if (m_rowinfo.empty()) return;
    for (std::size_t i = 0; i < m_rowinfo.size(); ++i) {
        RowInfo& entry = m_rowinfo[i];
        entry.second = ROW_FAILED;
        if (m_errors.find(entry.first) != m_errors.end()) continue;
        Error* rowerror = createRowError(m_runtime, m_allocator);
        if (i == 0) {
            rowerror->assign(error);
        } else {
            rowerror->setRuntimeError(item, KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR);
        }
        storeError(entry.first, rowerror);
    }
}

// Errors taken over are later released through this collection's allocator, so both collections
// must use the same one.
void RowStatusCollection::merge(RowStatusCollection& other) {
    try {
        // Geometric growth: a stream merges once per request.
        const size_t needed = m_rowinfo.size() + other.m_rowinfo.size();
        // At least doubles the capacity: with 100 slots, needing 101 reserves 200, while needing
        // 250 reserves 250.
        if (needed > m_rowinfo.capacity()) m_rowinfo.reserve(needed > 2 * m_rowinfo.capacity() ? needed : 2 * m_rowinfo.capacity());
        for (const RowInfo& entry : other.m_rowinfo) m_rowinfo.push_back(entry);
    } catch (const ubxc::bad_alloc&) {
        m_oom = true;
    }
    // Every error of other is either taken over or released here, so that
    // forgetRows on other never leaks.
    for (auto it = other.m_errors.begin(); it != other.m_errors.end(); ++it) {
        Error* error = it->second;
        // Cleared so that a later clearErrorMap on other cannot release the same error twice;
        // releasing null does nothing.
        it->second = nullptr;
        // Once memory has run out, the remaining errors are dropped and the flag alone reports the
        // loss.
        if (m_oom || m_errors.find(it->first) != m_errors.end()) {
            releaseRowError(error, m_allocator);
            continue;
        }
        try {
            m_errors.insert(it->first, error);
        } catch (const ubxc::bad_alloc&) {
            m_oom = true;
            releaseRowError(error, m_allocator);
        }
    }
}

// Hands out the stored pointers themselves, so the receiver must not release them.
void RowStatusCollection::collect(StatusMap& rowinfo, ErrorMap& errors, bool& oom) {
    try {
        for (const RowInfo& entry : m_rowinfo) rowinfo.insert(entry.first, entry.second);
        for (auto it = m_errors.begin(); it != m_errors.end(); ++it) errors.insert(it->first, it->second);
    } catch (const ubxc::bad_alloc&) {
        m_oom = true;
    }
    // Also passes on a shortage from an earlier merge; oom is never reset to false, so one flag
    // can gather several collections.
    if (m_oom) oom = true;
}

void RowStatusCollection::clearErrorMap() {
    for (auto it = m_errors.begin(); it != m_errors.end(); ++it) {
        releaseRowError(it->second, m_allocator);
        it->second = nullptr;
    }
    m_errors.clear();
}

// Correct only after merge has taken or released the errors; otherwise clearErrorMap must run
// first, or they leak. The out-of-memory flag is kept.
void RowStatusCollection::forgetRows() {
    m_rowinfo.clear();
    m_sent_rows = 0;
    m_errors.clear();
}

}  // namespace KELDOR
